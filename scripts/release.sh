#!/usr/bin/env bash
# Makes a release into dist/ from a Release build (in build-release/, or
# $BUILD_DIR):
#   vorel-mcp_VERSION_ARCH.deb                 the Debian package (where dpkg is)
#   vorel-mcp-VERSION-OS-MACHINE.tar.gz        bin/, share/ (man page, completions,
#                                              doc) as installed, README.md, LICENSE
#   vorel-mcp_VERSION_arm64.deb and            on Debian amd64 also both for arm64 Linux,
#   vorel-mcp-VERSION-linux-aarch64.tar.gz     cross-built in build-release-arm64/ (or
#                                              $BUILD_DIR_ARM64); RELEASE_ARM64=0 leaves
#                                              them out
#   vorel-mcp-VERSION-src.tar.gz               the source at HEAD, for the Homebrew formula
#   vorel-mcp.rb                               the formula with that archive's checksum
#   SHA256SUMS                                 SHA-256 of each archive
# Set RELEASE_BASE_URL to where the source archive will be published, so the
# formula names it. Installs what is missing, like the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --release
build="${BUILD_DIR:-build-release}"
BUILD_DIR="$build" BUILD_TYPE=Release scripts/build.sh -DVOREL_BUILD_TESTS=OFF

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }
formula=packaging/homebrew/vorel-mcp.rb
grep -q "vorel-mcp-$version-src.tar.gz" "$formula" ||
  { echo "release: $formula does not name version $version" >&2; exit 1; }

rm -rf dist
mkdir -p dist
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# Archives carry the last commit's time, no user names, and sorted entries, so
# the same tree gives the same bytes. GNU tar does it all (gtar on macOS);
# with BSD tar the entries are listed in order and their times set first.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
gnu_tar=""
for t in gtar tar; do
  if command -v "$t" >/dev/null 2>&1 && "$t" --version 2>/dev/null | grep -q "GNU tar"; then
    gnu_tar="$t"
    break
  fi
done
# tar_dir DIR NAME: NAME (below DIR) as a tar stream on standard output.
tar_dir() {
  if [ -n "$gnu_tar" ]; then
    "$gnu_tar" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
      -C "$1" -cf - "$2"
  else
    local stamp
    stamp=$(date -u -r "$SOURCE_DATE_EPOCH" +%Y%m%d%H%M.%S 2>/dev/null ||
      date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M.%S)
    (cd "$1" && export TZ=UTC && find "$2" -exec touch -h -t "$stamp" {} + &&
      find "$2" -print | LC_ALL=C sort |
        COPYFILE_DISABLE=1 tar --uid 0 --gid 0 --numeric-owner -n -cf - -T -)
  fi
}
# sha256sum on Linux, shasum on macOS; the same output.
sha256() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$@"; else shasum -a 256 "$@"; fi
}

# package BUILD MACHINE: BUILD's Debian package (where dpkg is) and its
# archive for MACHINE (uname -m's name) into dist/.
package() {
  if command -v dpkg-deb >/dev/null 2>&1; then
    rm -rf "$stage/cpack"
    (cd "$1" && cpack -G DEB -B "$stage/cpack" >/dev/null)
    cp "$stage"/cpack/*.deb dist/
  fi
  local name
  name="vorel-mcp-$version-$(uname -s | tr '[:upper:]' '[:lower:]')-$2"
  cmake --install "$1" --prefix "$stage/$name" --strip >/dev/null
  cp README.md LICENSE "$stage/$name/"
  tar_dir "$stage" "$name" | gzip -9n >"dist/$name.tar.gz"
}
package "$build" "$(uname -m)"
binaries=("$build/modules/mcp/vorel-mcp")

# arm64 Linux, cross-built on Debian amd64 (cmake/aarch64-linux-gnu.cmake).
if [ "${RELEASE_ARM64:-1}" != 0 ] && [ "$(uname -s)" = Linux ] && command -v dpkg >/dev/null 2>&1 &&
  [ "$(dpkg --print-architecture)" = amd64 ]; then
  scripts/setup.sh --arm64
  build_arm64="${BUILD_DIR_ARM64:-build-release-arm64}"
  BUILD_DIR="$build_arm64" BUILD_TYPE=Release scripts/build.sh -DVOREL_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
  package "$build_arm64" aarch64
  binaries+=("$build_arm64/modules/mcp/vorel-mcp")
fi

src="vorel-mcp-$version-src.tar.gz"
[ -z "$(git status --porcelain)" ] ||
  echo "release: the tree has uncommitted changes; the source archive holds HEAD only" >&2
git archive --format=tar --prefix="vorel-mcp-$version/" HEAD | gzip -9n >"dist/$src"
src_sum=$(sha256 "dist/$src" | cut -d' ' -f1)
base="${RELEASE_BASE_URL:-$(sed -n 's|^  url "\(.*\)/[^/]*"$|\1|p' "$formula")}"
sed -e "s|^  url \".*\"$|  url \"$base/$src\"|" -e "s|^  sha256 \".*\"$|  sha256 \"$src_sum\"|" \
  "$formula" >dist/vorel-mcp.rb

(cd dist && shopt -s nullglob && sha256 -- *.deb *.tar.gz >SHA256SUMS)
echo "release: dist/ holds"
(cd dist && ls -l)
for binary in "${binaries[@]}"; do
  if [ "$(uname -s)" = "Darwin" ]; then
    # A Mach-O binary: the oldest macOS it runs on is in its load commands.
    echo "macOS the binary needs, at least: $(otool -l "$binary" 2>/dev/null | awk '$1 == "minos" {print $2; exit}')"
  else
    # readelf reads every architecture's version needs (objdump only its own).
    echo "glibc symbol versions $binary needs, newest: $(readelf -V -W "$binary" 2>/dev/null |
      grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)"
  fi
done
