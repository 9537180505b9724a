#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. a check that the sources are formatted (.clang-format);
#   1. the test suite (unit, end-to-end, interoperability with the MCP reference servers,
#      the man page's examples, the shell completions in bash, zsh and fish);
#   1a. on Debian amd64, arm64 Linux: the program and the test program cross-built, the
#      unit and end-to-end tests run under qemu-user (scripts/arm64.sh; it says in one
#      line why it skips where the emulator cannot be registered);
#   1b. on Debian, the release and its package: built, installed with dpkg -i, checked
#      as installed, removed with dpkg -r; the arm64 package as well (scripts/package-check.sh);
#   1c. the program built against a second CLI11 release (2.7.2, the one Homebrew and
#      newer distributions ship), with the command-line tests run on that build;
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the end-to-end tests (ctest label e2e) under ThreadSanitizer;
#   4. a warning-free build with clang 16 and libc++ (the standard library of macOS);
#   5. every fuzz target briefly on its seed corpus.
# `scripts/test.sh --quick` builds and runs the unit and end-to-end tests only: no setup, npm,
# format check, interop or packaging tests (scripts/check.sh FILTER is quicker still).
# On macOS the native build (step 1) is already the clang and libc++ build, so
# step 4 is left out, as is step 1b; step 5 needs Homebrew's llvm
# (`scripts/setup.sh --fuzz`) and is skipped without it.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

step() { printf '\n=== %s\n' "$*"; }
darwin=0
[ "$(uname -s)" = "Darwin" ] && darwin=1
# FindOpenSSL does not look in Homebrew's keg-only openssl@3 by itself.
if [ $darwin = 1 ] && [ -z "${OPENSSL_ROOT_DIR:-}" ] && command -v brew >/dev/null 2>&1; then
  OPENSSL_ROOT_DIR="$(brew --prefix openssl@3 2>/dev/null || true)"
  export OPENSSL_ROOT_DIR
fi

# The command-line tests: the grammar (CommandLine), the program's entry, list,
# call and registry runs (Entry, List, Call, Registry), and tools and call
# against the scripted stdio server (ToolsCommand, CallCommand).
cli_tests='^(CommandLine|Entry|List|Call|Registry|ToolsCommand|CallCommand|DidYouMean)\.'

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

if [ $darwin = 0 ] && command -v dpkg >/dev/null 2>&1; then
  # Before the package: the release's arm64 build then finds its objects in ccache.
  step "arm64 Linux: cross-build, unit and end-to-end tests under the emulator"
  scripts/arm64.sh

  step "Debian package: build, install, check, remove"
  scripts/package-check.sh
fi

step "CLI11 2.7.2: build and command-line tests"
# A pristine CLI11 2.7.2 is kept beside the repository (../shared/deps, as in
# CI); VOREL_CLI11_NEW names another include folder. A clone without either
# skips the step.
cli11_new="${VOREL_CLI11_NEW:-../shared/deps/cli11-2.7.2/include}"
if [ -f "$cli11_new/CLI/CLI.hpp" ]; then
  cli11_new="$(cd "$cli11_new" && pwd)"
  BUILD_DIR=build-cli11 scripts/build.sh -DVOREL_CLI11_INCLUDE_DIR="$cli11_new"
  ctest --test-dir build-cli11 --output-on-failure -j2 -R "$cli_tests"
else
  echo "skipped: no CLI11 include folder at $cli11_new (set VOREL_CLI11_NEW)"
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DVOREL_SANITIZE=address,undefined
ctest --test-dir build-asan --output-on-failure -j2

step "ThreadSanitizer (end-to-end)"
BUILD_DIR=build-tsan BUILD_TYPE=Debug scripts/build.sh -DVOREL_SANITIZE=thread
ctest --test-dir build-tsan --output-on-failure -j2 -L e2e

if [ $darwin = 0 ]; then
  step "clang 16 with libc++"
  CXX=clang++-16 BUILD_DIR=build-libcxx BUILD_TYPE=Release scripts/build.sh -DVOREL_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
fi

step "fuzz smoke run"
if [ $darwin = 1 ] && ! { command -v brew >/dev/null 2>&1 && [ -x "$(brew --prefix llvm)/bin/clang++" ]; }; then
  echo "skipped: Apple's clang has no libFuzzer; run scripts/setup.sh --fuzz (Homebrew's llvm)"
else
  scripts/fuzz.sh 10
fi
