#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet.
# Quick when everything is present. Debian (apt-get) or macOS (Homebrew).
#   scripts/setup.sh          build dependencies
#   scripts/setup.sh --release  also what scripts/release.sh needs to make the Debian package
#   scripts/setup.sh --test     also the test-only ones (Node.js for the interop servers,
#                               the shells and man for the packaging checks) and --release's
#   scripts/setup.sh --fuzz     on macOS: Homebrew's llvm, whose clang has libFuzzer
#                               (scripts/fuzz.sh installs its own on Debian)
#   scripts/setup.sh --arm64    on Debian: the arm64 cross compiler, the emulator and the
#                               arm64 libraries the build and the tests link (scripts/arm64.sh);
#                               adds the arm64 architecture to dpkg. Nothing on macOS.
set -euo pipefail

want_test=0
want_release=0
want_fuzz=0
want_arm64=0
case "${1:-}" in
  --test) want_test=1 want_release=1 ;;
  --release) want_release=1 ;;
  --fuzz) want_fuzz=1 ;;
  --arm64) want_arm64=1 ;;
esac

if [ "$(uname -s)" = "Darwin" ]; then
  # libcurl and its headers are the system's (the SDK's), as in the formula.
  # The test suite is built by default, as on Debian.
  pkgs=(cmake ninja cli11 nlohmann-json tomlplusplus googletest cpp-httplib pkgconf)
  if [ $want_test = 1 ]; then
    # clang-format checks the layout; openssl@3 for the HTTPS test server.
    pkgs+=(clang-format node openssl@3)
  fi
  # release.sh's archives: GNU tar makes them byte for byte reproducible.
  if [ $want_release = 1 ]; then pkgs+=(gnu-tar); fi
  # Apple's clang has no libFuzzer.
  if [ $want_fuzz = 1 ]; then pkgs+=(llvm); fi
  missing=()
  for p in "${pkgs[@]}"; do brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    brew install "${missing[@]}"
  fi
  exit 0
fi

pkgs=(g++ cmake ninja-build pkg-config libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
      libcurl4-openssl-dev libgtest-dev libgmock-dev libcpp-httplib-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ $want_test = 1 ]; then
  # clang 16 and libc++ for the portability build; clang-format checks the layout;
  # openssl makes test certificates.
  for p in clang-16 libc++-16-dev libc++abi-16-dev clang-format openssl procps; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
  # The completions are tested in their own shells, the man page with man and
  # groff, the Homebrew formula with ruby -c.
  for p in bash-completion zsh fish man-db ruby; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
if [ $want_release = 1 ]; then
  # cpack -G DEB computes Depends with dpkg-shlibdeps and finds binaries with file.
  for p in dpkg-dev file; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
if [ $want_arm64 = 1 ]; then
  # The cross compiler and the emulator are this machine's programs; libcurl (its
  # headers, and the library the HTTP tests open), GoogleTest and cpp-httplib are
  # arm64 builds beside the native ones (Debian's multiarch). CLI11,
  # nlohmann/json and toml++ (used header-only) are headers for every
  # architecture, installed above.
  for p in g++-aarch64-linux-gnu qemu-user-static libcurl4-openssl-dev:arm64 libgtest-dev:arm64 \
    libgmock-dev:arm64 libcpp-httplib-dev:arm64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture to dpkg" >&2
    $SUDO dpkg --add-architecture arm64
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
