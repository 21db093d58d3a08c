#!/usr/bin/env bash
# What no build may miss, in one unit form (AMBERGEL_TEST_FORMAT: table, by
# default, or seed) with one generator, each change followed by a build whose
# program restores the change and a build with no work:
#   - a one-unit tree, under its own name and under NAME, whose source link is
#     pointed at an older copy, and one replaced by an older copy (cp -a);
#   - a file added to a split tree at a set moment of its sort, after the walk
#     (the fault shim, AMBERGEL_SHIM, makes it as the sort publishes its walk);
#   - split trees whose names hold a space and a non-ASCII letter.
#   never_stale_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
format=${AMBERGEL_TEST_FORMAT:=table}
export AMBERGEL_TEST_FORMAT
shim=${AMBERGEL_SHIM:?the fault shim}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project/v1/sub" "$project/two/sub" "$project/my tree" "$project/données"
for i in 1 2 3; do
  printf 'v1 %s\n' "$i" > "$project/v1/sub/f$i"
  printf 'two %s\n' "$i" > "$project/two/sub/f$i"
done
ln -s v1 "$project/one"
mkdir "$work/copies"
# Older copies, with other bytes and every time set back.
cp -a "$project/v1" "$work/copies/v2"
printf 'v2, older\n' > "$work/copies/v2/sub/f2"
cp -a "$project/two" "$work/copies/two-old"
printf 'two, older\n' > "$work/copies/two-old/sub/f3"
find "$work/copies/v2" "$work/copies/two-old" -exec touch -h -d 2001-01-01 {} +
for i in $(seq 1 60); do
  mkdir -p "$project/tree/d$((i % 20))"
  printf 'file %s\n' "$i" > "$project/tree/d$((i % 20))/f$i.txt"
done
for i in $(seq 1 12); do
  printf 'my %s\n' "$i" > "$project/my tree/m$i"
  printf 'donnée %s\n' "$i" > "$project/données/d$i"
done

trees=(one one_named two two_named tree "my tree" données)
cat > "$project/main.cpp" <<'EOF'
#include <iostream>
#include <string>
#include "_données.hpp"
#include "_my tree.hpp"
#include "_one.hpp"
#include "_one_named.hpp"
#include "_tree.hpp"
#include "_two.hpp"
#include "_two_named.hpp"
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = std::string(argv[1]) + "/";
    recreate_one::recreate_tree(out + "one");
    recreate_one_named::recreate_tree(out + "one_named");
    recreate_two::recreate_tree(out + "two");
    recreate_two_named::recreate_tree(out + "two_named");
    recreate_tree::recreate_tree(out + "tree");
    recreate_my_tree::recreate_tree(out + "my tree");
    recreate_donn__es::recreate_tree(out + "données");
}
EOF
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<'EOF'
add_executable(app main.cpp)
target_compile_options(app PRIVATE -Wall -Wextra -Wpedantic -Werror)
ambergel_add_unit(app one PART_SIZE 0)
ambergel_add_unit(app one NAME one_named PART_SIZE 0)
ambergel_add_unit(app two PART_SIZE 0)
ambergel_add_unit(app two NAME two_named PART_SIZE 0)
ambergel_add_unit(app tree PART_SIZE 16)
ambergel_add_unit(app "my tree" PART_SIZE 8)
ambergel_add_unit(app données PART_SIZE 8)
EOF

log=""
fail() { echo "FAIL ($format, $generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null
build() { log=$(cmake --build "$project/build" --config Debug --verbose 2>&1) || fail "build failed after $1"; }
app=$project/build/app
[[ $generator == *Multi-Config ]] && app=$project/build/Debug/app
# The program restores what each source holds now; then a build has no work.
check() {
  rm -rf "$work/out"
  "$app" "$work/out" >/dev/null || fail "the restore failed after $1"
  local t src
  for t in "${trees[@]}"; do
    src=$project/${t%_named}
    diff -r "$src" "$work/out/$t" >/dev/null || fail "$t is not restored as it is now after $1"
  done
  build "$1, again"
  [ "$(tool_runs)" = 0 ] && [ -z "$(compiled)" ] || fail "the build after $1 ran the tool or compiled"
  if [[ $generator == Ninja* ]]; then grep -q "ninja: no work to do" <<<"$log" || fail "the build after $1 did work"; fi
}

build "the first build"
[ -f "$project/build/ambergel/app/_ambergel_my_tree_part1.cpp" ] || fail "my tree was not cut into parts"
[ -f "$project/build/ambergel/app/_ambergel_donn__es_part1.cpp" ] || fail "données was not cut into parts"
check "the first build"

ln -sfn "$work/copies/v2" "$project/one"
build "the source link pointed at an older copy"
check "the source link pointed at an older copy"

rm -rf "$project/two"
cp -a "$work/copies/two-old" "$project/two"
build "the tree replaced by an older copy"
check "the tree replaced by an older copy"

# A file added to a folder of the split tree after the sort walked it: as the sort
# publishes its walk, which it does under Ninja once a folder changed (Make sorts
# the whole tree on every build).
if [[ $generator == Ninja* ]]; then
  printf 'trigger\n' > "$project/tree/d7/trigger"
  bump_after "$project/build" "$project/tree/d7"
  log=$(LD_PRELOAD=$shim ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
        AMBERGEL_SHIM_ADD_AT_RENAME="ambergel_tree_partwalk:$project/tree/d7/late.txt" \
        cmake --build "$project/build" --config Debug --verbose 2>&1) || fail "the build with a file added late failed"
  [ -f "$project/tree/d7/late.txt" ] || fail "the shim added no file while the tree was sorted"
  grep -q "changed while it was embedded; the next build embeds it again" <<<"$log" ||
    fail "the sort did not see the file added after its walk"
  build "a file added during the sort"
  check "a file added during the sort"
fi
echo "ok: never stale, $format units with $generator"
