#!/usr/bin/env bash
# The fast loop: rebuilds what changed in build/ (configuring it the first
# time) and runs the GoogleTest cases that match FILTER (--gtest_filter
# syntax, e.g. 'JsonRpc.*' or 'FaultMatrix.*:StdioTransport.*'). No setup,
# no npm, no format check: the interop cases need their node_modules already
# (scripts/test.sh or `npm ci` in modules/mcp/tests/interop installs them).
#   scripts/check.sh FILTER [more gtest flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/check.sh FILTER [gtest flags...]" >&2
  exit 2
fi
filter=$1
shift
dir="${BUILD_DIR:-build}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVOREL_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target mcp_tests
exec "$dir/modules/mcp/tests/mcp_tests" --gtest_filter="$filter" "$@"
