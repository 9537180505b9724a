#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. a check that the sources are formatted (.clang-format);
#   1. the test suite (unit, end-to-end, interoperability with the MCP reference servers,
#      the man page's examples, the shell completions in bash, zsh and fish);
#   1b. on Debian, the release and its package: built, installed with dpkg -i, checked
#      as installed, removed with dpkg -r (scripts/package-check.sh);
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the end-to-end tests (ctest label e2e) under ThreadSanitizer;
#   4. a warning-free build with clang 16 and libc++ (the standard library of macOS);
#   5. every fuzz target briefly on its seed corpus.
# `scripts/test.sh --quick` builds and runs the unit and end-to-end tests only: no setup, npm,
# format check, interop or packaging tests (scripts/check.sh FILTER is quicker still).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

step() { printf '\n=== %s\n' "$*"; }

if [ $quick = 1 ]; then
  step "build and test (unit, e2e)"
  BUILD_DIR=build scripts/build.sh
  ctest --test-dir build --output-on-failure -j2 -L 'unit|e2e'
  exit 0
fi

scripts/setup.sh --test
if [ -f modules/mcp/tests/interop/package-lock.json ]; then
  (cd modules/mcp/tests/interop && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; })
fi

step "format"
# The tree is kept formatted with the repository's .clang-format.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

step "build and test"
BUILD_DIR=build scripts/build.sh
ctest --test-dir build --output-on-failure -j2

if command -v dpkg >/dev/null 2>&1; then
  step "Debian package: build, install, check, remove"
  scripts/package-check.sh
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DVOREL_SANITIZE=address,undefined
ctest --test-dir build-asan --output-on-failure -j2

step "ThreadSanitizer (end-to-end)"
BUILD_DIR=build-tsan BUILD_TYPE=Debug scripts/build.sh -DVOREL_SANITIZE=thread
ctest --test-dir build-tsan --output-on-failure -j2 -L e2e

step "clang 16 with libc++"
CXX=clang++-16 BUILD_DIR=build-libcxx BUILD_TYPE=Release scripts/build.sh -DVOREL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++

if [ -x scripts/fuzz.sh ]; then
  step "fuzz smoke run"
  scripts/fuzz.sh 10
fi
