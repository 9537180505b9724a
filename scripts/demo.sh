#!/usr/bin/env bash
# Installs what is missing, builds, and shows vorel-mcp against the bundled
# example server registered in examples/mcp-servers.json. VOREL_MCP_BIN runs
# another vorel-mcp (an installed one) in place of the one built here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Only what the demo runs, the binary and the example server; not the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVOREL_WERROR=ON >/dev/null
cmake --build build --target vorel-mcp vorel-demo-server
export VOREL_MCP_SERVERS="$PWD/examples/mcp-servers.json"
bin="${VOREL_MCP_BIN:-build/modules/mcp/vorel-mcp}"
show() { printf '\n$ vorel-mcp %s\n' "$*"; "$bin" "$@" || printf '(exit status %d)\n' "$?"; }
show --describe
show list
show list --json
show tools demo
show call demo echo '{"text":"hello from vorel-mcp"}'
show call demo add '{"a":2,"b":40}' --json
show call demo fail
