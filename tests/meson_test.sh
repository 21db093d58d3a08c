#!/usr/bin/env bash
# Builds examples/meson with Meson and Ninja against the tools of a build tree,
# with each form of units, and with a part size at which its tree fits one unit:
# restores both units (and reads a unit of the folder and a generated file under
# the program's names), edits the embedded file and a file of the folder, adds a
# file to the folder, rebuilds and sees the new bytes, then sees a no-op build.
# The project and build folders hold a "#", which CMake cannot build in.
# Skips where Meson is missing, but fails in CI (CI=true), which installs it.
#   meson_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
source_dir=$1 build_dir=$2
: "${AMBERGEL_SHIM:?the fault shim}"
if ! command -v meson >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "FAIL: meson is missing"; exit 1; fi
  echo "SKIPPED: meson is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; [ -n "${log:-}" ] && echo "$log"; exit 1; }

mkdir -p "$work/bin"
ln -s "$build_dir/ambergel" "$work/bin/ambergel"
ln -s "$build_dir/ambergel-deps" "$work/bin/ambergel-deps"
export PATH="$work/bin:$PATH"
for form in table seed; do
  rm -rf "$work/ex#amples" "$work/bu#ild"
  cp -r "$source_dir/examples" "$work/ex#amples"
  [ $form = table ] || sed -i "s/^embed = .*/embed = [ambergel]/; s/^words = \['table'/words = ['seed'/" \
    "$work/ex#amples/meson/meson.build"
  : > "$work/ex#amples/assets/__init__.py"  # an empty file, under the example's warning_level=3
  meson setup "$work/bu#ild" "$work/ex#amples/meson" >/dev/null
  build() { log=$(ninja -C "$work/bu#ild" -v 2>&1) || fail "the build failed"; }
  check_restore() {
    rm -rf "$work/out"
    "$work/bu#ild/restore" "$work/out" >/dev/null || fail "restore failed"
    cmp "$work/ex#amples/data/config.json" "$work/out/config.json" || fail "config.json differs"
    diff -r "$work/ex#amples/assets" "$work/out/assets" || fail "the tree differs"
    rm -rf "$work/out-parted"
    "$work/bu#ild/restore-parted" "$work/out-parted" >/dev/null || fail "the restore of the tree in parts failed"
    diff -r "$work/ex#amples/assets" "$work/out-parted" || fail "the tree in parts differs"
    # The unit of several sources, under the names the program looks up.
    [ "$("$work/bu#ild/site" gen/version.txt)" = "$("$build_dir/ambergel-deps" --version)" ] ||
      fail "the site does not hold the build's version.txt"
    "$work/bu#ild/site" static/css/site.css | cmp - "$work/ex#amples/assets/css/site.css" ||
      fail "the site's static/css/site.css differs"
  }
  parts() { ls "$work/bu#ild" | grep -c '^_ambergel_parted_part[0-9]*\.cpp$' || true; }
  parts_compiled() { grep -oE -- "-o [^ ]*_ambergel_parted_part[0-9]+\.cpp\.o" <<<"$log" | wc -l; }

  build
  check_restore
  grep -E -- "-o [^ ]*_assets\.cpp\.o" <<<"$log" | grep -q -- "-O0" || fail "the units are not built at -O0"
  [ "$(parts)" -ge 2 ] || fail "the tree to split is in $(parts) parts"
  build
  [ -z "$(other_steps)" ] || fail "a second build did work"
  # The tree in parts: an edit recompiles one part; a tree that outgrew its plan
  # has Meson set up again and builds more parts.
  printf 'edited in parts\n' >> "$work/ex#amples/assets/css/site.css"
  build
  [ "$(parts_compiled)" = 1 ] || fail "an edit compiled $(parts_compiled) parts"
  check_restore
  before=$(parts)
  for i in 1 2 3 4 5 6; do printf 'more %s\n' $i > "$work/ex#amples/assets/more$i.txt"; done
  bump_after "$work/bu#ild" "$work/ex#amples/assets"
  build
  grep -q "the next build configures its parts anew" <<<"$log" || fail "a tree that outgrew its plan went unseen"
  check_restore
  build
  grep -qE "Regenerating build files|--internal regenerate" <<<"$log" || fail "a tree that outgrew its plan was not set up again"
  [ "$(parts)" -gt "$before" ] || fail "a tree that outgrew its plan stayed in $(parts) parts"
  check_restore
  build
  [ -z "$(other_steps)" ] || fail "the build after the tree in parts grew did work"

  printf '{"edited": "by the meson test"}\n' > "$work/ex#amples/data/config.json"
  printf 'edited\n' >> "$work/ex#amples/assets/img/logo.svg"
  build
  check_restore
  printf 'added\n' > "$work/ex#amples/assets/added.txt"
  # The folder's time after the file's: where the clock ticks between the create and
  # the write, Ninja's restat records the folder's older time for an output, and
  # the next build runs the tool once more (recompiling nothing).
  bump_after "$work/bu#ild" "$work/ex#amples/assets"
  build
  check_restore
  grep -E -- "-o [^ ]*_assets\.cpp\.o" <<<"$log" | grep -q -- "-O0" || fail "the units are not built at -O0"
  build
  [ -z "$(other_steps)" ] || fail "the build after the edits is no no-op"
  # A file added while the unit is written (the fault shim adds it as the unit is
  # renamed into place): the build goes on, and the next one embeds it.
  printf 'edited again\n' >> "$work/ex#amples/assets/img/logo.svg"
  log=$(LD_PRELOAD=$AMBERGEL_SHIM ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
        AMBERGEL_SHIM_ADD_AT_RENAME="_assets.cpp:$work/ex#amples/assets/late.txt" ninja -C "$work/bu#ild" -v 2>&1) ||
    fail "the build with a file added while the unit was written failed"
  [ -f "$work/ex#amples/assets/late.txt" ] || fail "the shim added no file while the unit was written"
  build
  check_restore
  build
  [ -z "$(other_steps)" ] || fail "the build after a file added late is no no-op"
  grep -q "find(std::string_view path)" "$work/bu#ild/_assets.hpp" && unit_form=table || unit_form=seed
  [ $unit_form = $form ] || fail "the units are of the $unit_form form, not $form"
done

# The same file where the tree fits one unit: the same steps, one unit; then it
# grows past its part size and is set up again in parts.
rm -rf "$work/ex#amples" "$work/bu#ild"
cp -r "$source_dir/examples" "$work/ex#amples"
sed -i "s/^words = \['table', '2'/words = ['table', '40'/" "$work/ex#amples/meson/meson.build"
meson setup "$work/bu#ild" "$work/ex#amples/meson" >/dev/null || fail "setup failed where the tree fits one unit"
build
[ "$(parts)" = 0 ] || fail "a tree that fits one unit is in $(parts) parts"
check_restore
build
[ -z "$(other_steps)" ] || fail "the build after a one-unit tree's first is no no-op"
for i in $(seq 1 60); do printf 'more %s\n' "$i" > "$work/ex#amples/assets/grown$i.txt"; done
build
grep -q "the next build configures its parts anew" <<<"$log" || fail "a one-unit tree that outgrew its part went unseen"
check_restore
build
[ "$(parts)" -ge 2 ] || fail "a one-unit tree that outgrew its part stayed in $(parts) parts"
check_restore
build
[ -z "$(other_steps)" ] || fail "the build after the one-unit tree was cut into parts is no no-op"
echo "ok: meson $(meson --version), both forms, one unit and parts"
