#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
if [ -f modules/mcp/tests/interop/package-lock.json ]; then
  (cd modules/mcp/tests/interop && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; })
fi
scripts/build.sh
ctest --test-dir build --output-on-failure -j2
