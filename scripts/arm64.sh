#!/usr/bin/env bash
# arm64 Linux on a Debian amd64 machine: cross-builds the program and the test
# program (Release, in build-arm64/ or $BUILD_DIR) and runs the unit and
# end-to-end tests under qemu-user, which the kernel starts for every arm64
# program (binfmt_misc), so the tests' child processes run emulated too.
#   scripts/arm64.sh      (scripts/test.sh runs it as its own step)
# Installs the cross compiler, the emulator and the arm64 libraries first
# (scripts/setup.sh --arm64). Where the emulator cannot be registered with the
# kernel (no binfmt_misc, no permission) it says so in one line and exits 0.
# Debian only: anywhere else it skips the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
skip() {
  echo "arm64: skipped: $*"
  exit 0
}
[ "$(uname -s)" = Linux ] && command -v dpkg >/dev/null 2>&1 || skip "Debian only"
[ "$(dpkg --print-architecture)" = amd64 ] || skip "cross-builds from amd64 only (this is $(dpkg --print-architecture))"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
scripts/setup.sh --arm64

# The kernel hands arm64 programs to the emulator once the entry is written
# to binfmt_misc (the line qemu-user-static installs for systemd-binfmt). The
# F flag opens the emulator now, so it also works inside a container.
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-aarch64
if [ ! -e "$entry" ]; then
  if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" >/dev/null 2>&1 ||
      skip "cannot mount binfmt_misc on $binfmt to register the arm64 emulator"
  fi
  $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf >$binfmt/register" 2>/dev/null ||
    skip "cannot register the arm64 emulator in $binfmt"
fi
[ "$(head -n 1 "$entry")" = enabled ] || skip "the arm64 emulator is registered but disabled ($entry)"
interpreter=$(sed -n 's/^interpreter //p' "$entry")
[ -x "$interpreter" ] || skip "the registered arm64 emulator $interpreter is not installed"

dir="${BUILD_DIR:-build-arm64}"
# Only what the unit and end-to-end tests run: the test program, the binary,
# the fake stdio server and the planted library (mcp_tests depends on them all).
start=$(date +%s)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOREL_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$dir" --target mcp_tests
built=$(date +%s)
"$dir/modules/mcp/vorel-mcp" --describe >/dev/null
echo "arm64: the cross-built vorel-mcp runs under $interpreter"
ctest --test-dir "$dir" --output-on-failure -j2 -L 'unit|e2e'
echo "arm64: cross-build $((built - start)) s, tests under the emulator $(($(date +%s) - built)) s"
