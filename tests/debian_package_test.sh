#!/usr/bin/env bash
# Builds the Debian package and the tarball from a build tree and checks the
# package with lintian; then installs it for real, runs the tool, builds the
# example project with find_package and no prefix, upgrades over it with a
# higher version and removes it (also when a step fails). Installing touches
# the system, so this runs only as root in CI (CI=true); elsewhere it skips.
#   debian_package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
if [ "${CI:-}" != true ] || [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: installs a package for real, so it runs only as root in CI (CI=true)"
  exit 77
fi
for program in cpack dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is missing"; exit 1; }
done
if dpkg-query -W ambergel >/dev/null 2>&1; then echo "FAIL: a package ambergel is installed already"; exit 1; fi

work=$(mktemp -d)
cleanup() {
  dpkg -r ambergel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
(cd "$work" && cpack -G "DEB;TGZ" --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >/dev/null 2>&1)
deb="$work/pkg/ambergel_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/pkg")"
ls "$work/pkg"/ambergel-"$version"-*.tar.gz >/dev/null || fail "no tarball"
# The tarball unpacks into a prefix: no usr/ level below its top folder.
listing=$(tar tzf "$work/pkg"/ambergel-"$version"-*.tar.gz)
grep -qE '^[^/]+/bin/ambergel$' <<<"$listing" || fail "the tarball has no top/bin/ambergel: $listing"
grep -qE '^[^/]+/libexec/ambergel/ambergel-deps$' <<<"$listing" || fail "the tarball has no libexec: $listing"
if grep -q '/usr/' <<<"$listing"; then fail "the tarball has a usr/ level: $listing"; fi

# The package's metadata and contents.
control=$(dpkg-deb -f "$deb")
for field in "Section: devel" "Suggests: cmake" "Depends: libc6" "Maintainer: " "Version: $version"; do
  grep -q "^$field" <<<"$control" || fail "control has no '$field': $control"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/ambergel ./usr/bin/ambergel-table ./usr/libexec/ambergel/ambergel-deps \
            ./usr/share/man/man1/ambergel.1.gz ./usr/share/man/man1/ambergel-table.1.gz \
            ./usr/share/doc/ambergel/copyright ./usr/share/doc/ambergel/changelog.gz \
            ./usr/lib/cmake/ambergel/ambergelConfig.cmake ./usr/lib/cmake/ambergel/ambergelUnit.cmake \
            ./usr/lib/cmake/ambergel/ambergelRules.cmake ./usr/lib/cmake/ambergel/ambergelLibrary.cmake ./usr/share/man/man1/ambergel-deps.1.gz; do
  grep -qF " $file" <<<"$contents" || fail "the package lacks $file"
done
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

dpkg -i "$deb" >/dev/null
printf 'packaged\n' > "$work/in.txt"
(cd "$work" && ambergel in.txt gen) | grep -qF '[ambergel] Generated: "gen/_in.cpp", "gen/_in.hpp"' || fail "the installed tool"
zcat /usr/share/man/man1/ambergel.1.gz | grep -q "^.SH NAME" || fail "the man page"
# The table form's command is on PATH, with its own help and version.
(cd "$work" && ambergel-table in.txt gen-table) | grep -qF '[ambergel] Generated: "gen-table/_in.cpp", "gen-table/_in.hpp"' ||
  fail "the installed table command"
ambergel-table --help | grep -qF "Usage: ambergel-table" || fail "ambergel-table --help"
[ "$(ambergel-table --version)" = "ambergel-table $version" ] || fail "ambergel-table --version"

# The example project finds the package with no prefix given.
cp -r "$source_dir/examples" "$work/example"
cmake -S "$work/example" -B "$work/example-build" >/dev/null
cmake --build "$work/example-build" >/dev/null
"$work/example-build/restore" "$work/out" >/dev/null
cmp "$source_dir/examples/data/config.json" "$work/out/config.json" || fail "the example restored other bytes"
grep -q "/usr/lib/cmake/ambergel" "$work/example-build/CMakeCache.txt" || fail "find_package found another ambergel"

# An upgrade to a higher version, then removal.
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/next" \
  -D CPACK_PACKAGE_VERSION="$version.1" >/dev/null 2>&1)
dpkg -i "$work/next/ambergel_${version}.1_${arch}.deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' ambergel)" = "$version.1" ] || fail "the upgrade did not take"
/usr/bin/ambergel -s "$work/in.txt" "$work/gen2" || fail "the upgraded tool"
dpkg -r ambergel >/dev/null
[ ! -e /usr/bin/ambergel ] && [ ! -e /usr/lib/cmake/ambergel ] || fail "removal left files behind"
echo "ok: ambergel_${version}_${arch}.deb"
