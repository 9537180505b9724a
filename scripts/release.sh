#!/usr/bin/env bash
# Makes a release into dist/ from a Release build (in build-release/, or
# $BUILD_DIR):
#   vorel-mcp_VERSION_ARCH.deb                 the Debian package (where dpkg is)
#   vorel-mcp-VERSION-OS-MACHINE.tar.gz        bin/, share/ (man page, completions,
#                                              doc) as installed, README.md, LICENSE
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
# the same tree gives the same bytes.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
tar_flags=(--sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH")

if command -v dpkg-deb >/dev/null 2>&1; then
  (cd "$build" && cpack -G DEB -B "$stage/cpack" >/dev/null)
  cp "$stage"/cpack/*.deb dist/
fi

os=$(uname -s | tr '[:upper:]' '[:lower:]')
name="vorel-mcp-$version-$os-$(uname -m)"
cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
cp README.md LICENSE "$stage/$name/"
tar "${tar_flags[@]}" -C "$stage" -cf - "$name" | gzip -9n >"dist/$name.tar.gz"

src="vorel-mcp-$version-src.tar.gz"
[ -z "$(git status --porcelain)" ] ||
  echo "release: the tree has uncommitted changes; the source archive holds HEAD only" >&2
git archive --format=tar --prefix="vorel-mcp-$version/" HEAD | gzip -9n >"dist/$src"
src_sum=$(sha256sum "dist/$src" | cut -d' ' -f1)
base="${RELEASE_BASE_URL:-$(sed -n 's|^  url "\(.*\)/[^/]*"$|\1|p' "$formula")}"
sed -e "s|^  url \".*\"$|  url \"$base/$src\"|" -e "s|^  sha256 \".*\"$|  sha256 \"$src_sum\"|" \
  "$formula" >dist/vorel-mcp.rb

(cd dist && shopt -s nullglob && sha256sum -- *.deb *.tar.gz >SHA256SUMS)
echo "release: dist/ holds"
(cd dist && ls -l)
echo "glibc symbol versions the binary needs, newest: $(objdump -T "$build/modules/mcp/vorel-mcp" 2>/dev/null |
  grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)"
