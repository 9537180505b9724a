#!/usr/bin/env bash
# Builds the release (scripts/release.sh), installs its Debian package on this
# machine with dpkg -i, checks the installed program as a user meets it, then
# removes it with dpkg -r and checks that nothing of it is left:
#   - the package declares libcurl4 and libc6;
#   - /usr/bin/vorel-mcp --describe; man -w vorel-mcp finds the page, which is
#     the repository's page, and the page's examples pass with the installed
#     binary against the bundled example server;
#   - scripts/demo.sh with the installed binary prints what it prints with the
#     built one;
#   - bash (through bash-completion), zsh and fish find the completions where
#     the package put them;
#   - the binary needs no glibc symbol newer than 2.35 (Ubuntu 22.04).
# The arm64 package (cross-built by release.sh on Debian amd64): its metadata,
# the same files as the amd64 one, an arm64 binary with the same glibc floor;
# where the arm64 emulator is registered (scripts/arm64.sh registers it) it is
# installed too, run, and removed.
# A package left behind by an interrupted run is removed first, and the
# package is removed again on any failure, so a second run starts clean.
# Debian only; needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
package=vorel-mcp
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }
remove() { if dpkg-query -W "$package" >/dev/null 2>&1; then $SUDO dpkg -r "$package" >/dev/null; fi; }
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "package-check: ok: $what"
  else
    echo "package-check: FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# The oldest glibc the binaries may need: Ubuntu 22.04's.
glibc_floor=2.35
# newest_glibc FILE: the newest GLIBC_ symbol version FILE needs (readelf reads
# every architecture's ELF files, objdump only this machine's).
newest_glibc() { readelf -V -W "$1" | grep -o 'GLIBC_[0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -n 1; }
# within_floor FILE: FILE needs glibc $glibc_floor at most.
within_floor() {
  local newest
  newest=$(newest_glibc "$1")
  echo "package-check: $1 needs glibc $newest"
  [ -n "$newest" ] && [ "$(printf '%s\n' "$newest" "$glibc_floor" | sort -V | tail -n 1)" = "$glibc_floor" ]
}

remove
BUILD_DIR=build-release BUILD_DIR_ARM64=build-release-arm64 scripts/release.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
deb=dist/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package-check: no $deb" >&2; exit 1; }
work=$(mktemp -d)
trap 'remove; rm -rf "$work"' EXIT

depends=$(dpkg-deb -f "$deb" Depends)
echo "package-check: Depends: $depends"
check "Depends names libcurl4" grep -q 'libcurl4 (>= ' <<<"$depends"
check "Depends names libc6 (>= $glibc_floor)" grep -q "libc6 (>= $glibc_floor)" <<<"$depends"
dpkg-deb -x "$deb" "$work/unpacked"
check "the packaged binary needs glibc $glibc_floor at most" within_floor "$work/unpacked/usr/bin/vorel-mcp"

$SUDO dpkg -i "$deb" >/dev/null
check "dpkg -i installed $package" installed
dpkg -L "$package" | sort >"$work/files"

bin=/usr/bin/vorel-mcp
built=build-release/modules/mcp/vorel-mcp
check "vorel-mcp --describe" cmp -s <("$bin" --describe) <("$built" --describe)
man_path=$(man -w vorel-mcp 2>/dev/null || true)
echo "package-check: man -w vorel-mcp: $man_path"
check "man -w finds the installed page" test "$man_path" = /usr/share/man/man1/vorel-mcp.1.gz
check "the installed page is the repository's" cmp -s <(zcat "$man_path") packaging/man/vorel-mcp.1
check "man renders the page" sh -c 'MANPAGER=cat MANWIDTH=80 man vorel-mcp 2>&1 | grep -q "^DELIBERATE BEHAVIOURS"'
check "the page's examples, installed binary" packaging/tests/man_examples_test.sh packaging/man/vorel-mcp.1 \
  "$bin" build-release/examples/vorel-demo-server examples/mcp-servers.json \
  "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)"

VOREL_MCP_BIN="$built" scripts/demo.sh >"$work/demo-built" 2>&1
VOREL_MCP_BIN="$bin" scripts/demo.sh >"$work/demo-installed" 2>&1
check "the demo with the installed binary prints what the built one does" \
  cmp -s "$work/demo-built" "$work/demo-installed"
check "the demo reached the example server" grep -q '^hello from vorel-mcp$' "$work/demo-installed"

# Each shell finds the installed completion by itself, from a registry here.
printf '{"servers":{"demo":{"transport":"stdio","command":["%s"]}}}\n' \
  "$PWD/build-release/examples/vorel-demo-server" >"$work/registry.json"
chmod 600 "$work/registry.json"
export VOREL_MCP_SERVERS="$work/registry.json"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  check "bash-completion loads the completion" bash --norc --noprofile -c \
    '. /usr/share/bash-completion/bash_completion; __load_completion vorel-mcp && complete -p vorel-mcp >/dev/null'
fi
check "zsh completes from the installed file" test \
  "$(zsh packaging/tests/zsh_complete.zsh /usr/share/zsh/vendor-completions "$work/zcompdump" 'vorel-mcp call demo ' | sort -u | paste -sd' ')" \
  = "add echo fail upper"
# zsh_complete.zsh puts the directory first on $fpath; a plain zsh must have it too.
check "zsh's own fpath holds vendor-completions" sh -c \
  'zsh -f -c "print -l \$fpath" | grep -qx /usr/share/zsh/vendor-completions'
# (fish --no-config would not look in vendor_completions.d; an empty HOME keeps
# this user's own fish configuration out.)
check "fish completes from the installed file" test \
  "$(HOME="$work" fish -c 'complete -C "vorel-mcp tools "' | cut -f1 | paste -sd' ')" = "demo"

$SUDO dpkg -r "$package" >/dev/null
check "dpkg -r removed $package" sh -c "! dpkg-query -W -f='\${Status}' $package 2>/dev/null | grep -q installed"
left=()
while IFS= read -r path; do
  [ -e "$path" ] || continue
  # Directories that other packages share (/usr/share/man/man1) stay.
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$work/files"
[ -e "/var/lib/dpkg/info/$package.list" ] && left+=("/var/lib/dpkg/info/$package.list")
check "nothing of the package is left" test ${#left[@]} -eq 0
[ ${#left[@]} -eq 0 ] || printf '  left: %s\n' "${left[@]}" >&2
check "man -w no longer finds the page" sh -c '! man -w vorel-mcp >/dev/null 2>&1'

# The arm64 package.
arm64_deb=dist/${package}_${version}_arm64.deb
if [ "$arm64_deb" != "$deb" ] && [ -f "$arm64_deb" ]; then
  check "arm64: Architecture is arm64" test "$(dpkg-deb -f "$arm64_deb" Architecture)" = arm64
  arm64_depends=$(dpkg-deb -f "$arm64_deb" Depends)
  echo "package-check: arm64: Depends: $arm64_depends"
  check "arm64: Depends is the amd64 package's" test "$arm64_depends" = "$depends"
  # Mode and path of every entry (sizes differ between architectures).
  check "arm64: the package holds the files the amd64 one holds" cmp -s \
    <(dpkg-deb -c "$deb" | awk '{print $1, $NF}') <(dpkg-deb -c "$arm64_deb" | awk '{print $1, $NF}')
  dpkg-deb -x "$arm64_deb" "$work/arm64"
  check "arm64: the packaged binary is an AArch64 program" sh -c \
    "readelf -h '$work/arm64/usr/bin/vorel-mcp' | grep -q 'Machine:.*AArch64'"
  check "arm64: the packaged binary needs glibc $glibc_floor at most" within_floor "$work/arm64/usr/bin/vorel-mcp"
  emulator=/proc/sys/fs/binfmt_misc/qemu-aarch64
  if [ -f "$emulator" ] && [ "$(head -n 1 "$emulator")" = enabled ] &&
    dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg -i "$arm64_deb" >/dev/null
    check "arm64: dpkg -i installed $package:arm64" sh -c \
      "dpkg-query -W -f='\${Status} \${Architecture}' $package | grep -q 'ok installed arm64'"
    check "arm64: vorel-mcp --describe under the emulator" cmp -s <("$bin" --describe) <("$built" --describe)
    check "arm64: man -w finds the installed page" test "$(man -w vorel-mcp 2>/dev/null)" = "$man_path"
    VOREL_MCP_BIN="$bin" scripts/demo.sh >"$work/demo-arm64" 2>&1
    check "arm64: the demo under the emulator prints what the amd64 build does" \
      cmp -s "$work/demo-built" "$work/demo-arm64"
    $SUDO dpkg -r "$package" >/dev/null
    check "arm64: dpkg -r removed $package" sh -c "! dpkg-query -W -f='\${Status}' $package 2>/dev/null | grep -q installed"
  else
    echo "package-check: arm64: not installed (the arm64 emulator is not registered): contents and metadata only"
  fi
fi

echo "package-check: $failures failed"
[ $failures -eq 0 ]
