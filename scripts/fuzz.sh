#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each one
# for SECONDS (default 60), one after the other.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Each target starts from its seed corpus (modules/mcp/fuzz/corpus/<target>/),
# copied into build-fuzz/fuzz-work/<target>/corpus/, where new inputs also go,
# and also runs the saved reproducers in modules/mcp/fuzz/regressions/<target>/
# (read only); crash reproducers land in build-fuzz/fuzz-work/<target>/artifacts/. Exits
# non-zero when any target finds a crash. Debian and macOS (Homebrew's llvm):
# installs what is missing. Elsewhere set FUZZ_CXX to a clang++ that ships libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(json_reader_fuzz registry_decode_fuzz registry_toml_fuzz event_stream_fuzz line_reader_fuzz tool_args_fuzz)
# The longest input each target is given (a function: macOS bash 3.2 has no
# associative arrays).
max_len() {
  case "$1" in
    json_reader_fuzz | event_stream_fuzz) echo 16384 ;;
    registry_decode_fuzz | registry_toml_fuzz | tool_args_fuzz) echo 8192 ;;
    line_reader_fuzz) echo 32768 ;;
    *) echo "" ;;
  esac
}

seconds="${1:-60}"
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]  (targets: ${all_targets[*]})" >&2
  exit 2
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [ -z "$(max_len "$t")" ]; then
    echo "fuzz: unknown target '$t' (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

# clang 14 and 16 from Debian 12 cannot use libstdc++ 12's <expected> (they
# define __cpp_concepts as 201907); clang 19 can.
clang_version="${FUZZ_CLANG_VERSION:-19}"
cxx="${FUZZ_CXX:-clang++-$clang_version}"
if [ "$(uname -s)" = "Darwin" ] && [ -z "${FUZZ_CXX:-}" ]; then
  # Apple's clang has no libFuzzer; Homebrew's llvm does.
  scripts/setup.sh --fuzz
  cxx="$(brew --prefix llvm)/bin/clang++"
fi
if [ "$(uname -s)" = "Linux" ] && command -v dpkg-query >/dev/null 2>&1; then
  scripts/setup.sh
  if [ -z "${FUZZ_CXX:-}" ]; then
    missing=()
    for p in "clang-$clang_version" "libclang-rt-$clang_version-dev"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
      SUDO=""
      [ "$(id -u)" = 0 ] || SUDO="sudo"
      echo "fuzz: installing ${missing[*]}" >&2
      $SUDO apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
    fi
  fi
fi
command -v "$cxx" >/dev/null 2>&1 || { echo "fuzz: $cxx not found (set FUZZ_CXX)" >&2; exit 1; }

build_dir=build-fuzz
# -O2 -g without NDEBUG: the library's own assertions stay on.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" -DVOREL_FUZZ=ON -DVOREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
passed=0
failed=()
for t in "${targets[@]}"; do
  work="$build_dir/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -f modules/mcp/fuzz/corpus/"$t"/* "$work/corpus/"
  dirs=("$work/corpus")
  [ -d "modules/mcp/fuzz/regressions/$t" ] && dirs+=("modules/mcp/fuzz/regressions/$t")
  log="$work/last-run.log"
  echo "fuzz: $t for ${seconds}s (max_len $(max_len "$t"), log $log)" >&2
  status=0
  "$build_dir/modules/mcp/fuzz/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict=modules/mcp/fuzz/json.dict -artifact_prefix="$work/artifacts/" \
    "${dirs[@]}" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $t passed: ${runs:-?} executions" >&2
  else
    failed+=("$t")
    echo "fuzz: $t FAILED (status $status) after ${runs:-?} executions; reproducer in $work/artifacts/" >&2
    grep -E "invariant failed|ERROR:|runtime error|exception escaped|SUMMARY|Test unit written" "$log" | head -10 >&2 || true
  fi
done
echo "fuzz: ${passed} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
