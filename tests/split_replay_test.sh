#!/usr/bin/env bash
# A big tree cut into parts, in one unit form (AMBERGEL_TEST_FORMAT: table, by
# default, or seed) with one generator: what each build ran and compiled (from
# the verbose log), that a big file gets a part of its own and starts first, the
# restored bytes and status lines against the same tree as one unit (PART_SIZE
# 0), and, for table units, that the aggregate's files() and find() span every
# part with one file type. Then it replays what no build should miss: an edit, an
# added file, internals removed by hand, the tree replaced by a copy that kept
# its times, the tree made a link and the link retargeted, and a file added to a
# folder whose time was set back.
#   split_replay_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
format=${AMBERGEL_TEST_FORMAT:=table}
export AMBERGEL_TEST_FORMAT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project"
for i in $(seq 1 120); do
  mkdir -p "$project/tree/d$((i % 40))"
  printf 'file %s\n' "$i" > "$project/tree/d$((i % 40))/f$i.txt"
done
mkdir -p "$project/tree/wide"  # a folder that costs several parts' eighths spreads over parts
for i in $(seq 1 30); do printf 'wide %s\n' "$i" > "$project/tree/wide/w$i"; done
mkdir -p "$project/tree/d0/sub" "$project/tree/d1/sub" "$work/outside"
printf 'outside\n' > "$work/outside/data.txt"
ln -s "$work/outside/data.txt" "$project/tree/d2/outside link"
printf 'same\n' > "$project/tree/d0/sub/copy one"
printf 'same\n' > "$project/tree/d1/sub/copy;two"
: > "$project/tree/empty"
head -c 100000 /dev/urandom > "$project/tree/big.bin"   # more than half a part in either form

if [ "$format" = table ]; then
  cat > "$project/main.cpp" <<'EOF'
#include <iostream>
#include <string>
#include "_tree.hpp"
#include "_whole.hpp"
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::size_t n = 0, misses = 0;
    for (const recreate_tree::file& f : recreate_tree::files()) {
        ++n;
        if (recreate_tree::find(f.path) != &f) ++misses;
    }
    std::cout << "files " << n << " size " << recreate_tree::files().size() << " misses " << misses << " absent "
              << (recreate_tree::find("d0") == nullptr) << (recreate_tree::find("nope") == nullptr) << "\n";
    bool written = std::string(argv[1]) == "whole" ? recreate_whole::recreate_tree(argv[2])
                                                    : recreate_tree::recreate_tree(argv[2]);
    std::cout << "returned " << written << "\n";
}
EOF
else
  cat > "$project/main.cpp" <<'EOF'
#include <iostream>
#include <string>
#include "_tree.hpp"
#include "_whole.hpp"
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    bool written = std::string(argv[1]) == "whole" ? recreate_whole::recreate_tree(argv[2])
                                                    : recreate_tree::recreate_tree(argv[2]);
    std::cout << "returned " << written << "\n";
}
EOF
fi
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<'EOF'
add_executable(app main.cpp)
target_compile_options(app PRIVATE -Wall -Wextra -Wpedantic -Werror)
ambergel_add_unit(app tree PART_SIZE 16)
ambergel_add_unit(app tree NAME whole PART_SIZE 0)
EOF

cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null
units=$project/build/ambergel/app
log=""
fail() { echo "FAIL ($format, $generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
build() { log=$(cmake --build "$project/build" --verbose 2>&1) || fail "build failed"; }
parts_compiled() { compiled | tr ' ' '\n' | grep -c '^_ambergel_tree_part[0-9]*\.cpp\.o$' || true; }
files=$(find -L "$project/tree" -type f | wc -l)
check_restore() {
  rm -rf "$work/out"
  status=$("$project/build/app" tree "$work/out") || fail "restore failed after $1"
  if [ "$format" = table ]; then
    grep -qx "files $files size $files misses 0 absent 11" <<<"$status" || { echo "$status"; fail "the accessor after $1"; }
  fi
  grep -qx "returned 1" <<<"$status" || fail "the restore returned false after $1"
  diff -r "$project/tree" "$work/out" > "$work/diff" 2>&1 || { cat "$work/diff"; fail "the tree differs after $1"; }
  # The same lines as one unit's: in the same order for a table tree, whose
  # parts are one table in pieces; a seed tree's come part after part.
  rm -rf "$work/whole-out"
  whole=$("$project/build/app" whole "$work/whole-out") || fail "the whole unit's restore failed"
  local order=cat
  [ "$format" = table ] || order=sort
  [ "$(grep '^\[' <<<"$status" | sed "s#$work/out#X#" | $order)" = "$(grep '^\[' <<<"$whole" | sed "s#$work/whole-out#X#" | $order)" ] ||
    fail "the parts' status lines differ from one unit's after $1"
}
expect_noop() {
  build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  [ -z "$(compiled)" ] || fail "no-op build after $1 compiled $(compiled)"
  if [[ $generator == Ninja* && ${every_build:-} != ON ]]; then
    grep -q "ninja: no work to do" <<<"$log" || fail "no-op build after $1 did work"
  fi
}

build
parts=$(ls "$units" | grep -c '^_ambergel_tree_part[0-9]*\.hpp$' || true)
[ "$parts" -ge 4 ] || fail "the tree was cut into $parts parts"
[ "$(parts_compiled)" = "$parts" ] || fail "the first build compiled $(parts_compiled) of $parts parts"
[ "$(tool_runs)" = $((parts + 1)) ] || fail "the first build ran the tool $(tool_runs) times, not $((parts + 1))"
grep -q '^own 0 big.bin$' "$project/build/.ambergel/recreate_tree.plan" || fail "big.bin has no part of its own"
if [ "$format" = table ]; then
  grep -q 'recreate_ambergel_tree_part0::files' "$units/_tree.cpp" || fail "the aggregate does not chain the parts"
  # A part shares the aggregate's types under one guard, and includes no more than they need.
  for header in _tree.hpp _ambergel_tree_part0.hpp; do
    grep -q '^#ifndef AMBERGEL_TYPES_recreate_tree$' "$units/$header" || fail "$header does not share the tree's types"
  done
  if grep -qE '^#include <(string|iterator|iosfwd)>' "$units/_ambergel_tree_part0.hpp"; then
    fail "a part includes headers its tables do not need"
  fi
fi
check_restore "the first build"
# The part of the big file comes first: Ninja starts ready steps in the order of
# its file, which follows the order of the target's sources.
if [[ $generator == Ninja* ]]; then
  buckets=$(sed -n 's/^buckets //p' "$project/build/.ambergel/recreate_tree.plan")
  first=$(grep -oE '^build [^:]*_ambergel_tree_part[0-9]+\.cpp\.o:' "$project/build/build.ninja" | head -1)
  [[ $first == *"_ambergel_tree_part$buckets.cpp.o:" ]] || fail "the first part to compile is not the big file's: $first"
fi
expect_noop "the first build"

# An edit reruns one part and recompiles it alone (and the whole unit).
printf 'edited\n' >> "$project/tree/d2/f2.txt"
bump_after "$project/build" "$project/tree/d2/f2.txt"
build
[ "$(tool_runs)" = 2 ] || fail "an edit ran the tool $(tool_runs) times, not for one part and the whole unit"
grep -q "sorting .* again" <<<"$log" && fail "an edit sorted the tree again"
[ "$(parts_compiled)" = 1 ] || fail "an edit compiled $(parts_compiled) parts"
check_restore "an edit"
expect_noop "an edit"

# An added file lands in its part without a configure.
printf 'added\n' > "$project/tree/d3/added.txt"
bump_after "$project/build" "$project/tree/d3" "$project/tree"
build
files=$((files + 1))
grep -q "Configuring" <<<"$log" && fail "an added file made the build configure"
[ "$(parts_compiled)" = 1 ] || fail "an added file compiled $(parts_compiled) parts"
check_restore "an added file"
expect_noop "an added file"

# A folder renamed: its files share a part, so two parts change at most.
mv "$project/tree/d7" "$project/tree/d7 renamed"
bump_after "$project/build" "$project/tree"
build
[ "$(parts_compiled)" -le 2 ] || fail "a renamed folder compiled $(parts_compiled) parts"
check_restore "a renamed folder"
expect_noop "a renamed folder"

# A link to a file outside the tree, whose target is replaced by an older file
# (as mv, tar or rsync leave it): the folder that holds the target moved.
printf 'older, and outside\n' > "$work/new-data"
touch -d '2001-01-01' "$work/new-data"
mv "$work/new-data" "$work/outside/data.txt"
build
check_restore "an outside target replaced by an older file"
expect_noop "an outside target replaced by an older file"
# Internals removed by hand: a part's list emptied, and then a file it held
# edited; another part's list removed. The next build sorts the tree again and
# restores it whole.
parts_dir=$project/build/.ambergel/recreate_tree.parts
held=$(head -n 1 "$parts_dir/ambergel_tree_part1.list" | cut -d: -f2-)
[ -f "$project/tree/$held" ] || fail "the list of part 1 does not name a file of the tree: $held"
: > "$parts_dir/ambergel_tree_part1.list"
printf 'edited after its list was emptied\n' >> "$project/tree/$held"
build
check_restore "an emptied list"
expect_noop "an emptied list"
rm "$parts_dir/ambergel_tree_part2.list"
build
check_restore "a removed list"
expect_noop "a removed list"

# The tree replaced by a copy that keeps its times, folders' included, with one
# file renamed: the next build sorts it again.
cp -a "$project/tree" "$work/copy"
mv "$work/copy/d4/f4.txt" "$work/copy/d4/renamed.txt"
touch -r "$project/tree/d4" "$work/copy/d4"  # as a copy of a tree renamed elsewhere (tar, rsync -a)
rm -rf "$project/tree"
cp -a "$work/copy" "$project/tree"
build
check_restore "a copy that kept its times"
expect_noop "a copy that kept its times"
# The tree as a link, retargeted to another copy that keeps its times: sorted again.
cp -a "$project/tree" "$work/copy2"
mv "$work/copy2/d5/f5.txt" "$work/copy2/d5/renamed too.txt"
touch -r "$project/tree/d5" "$work/copy2/d5"
mv "$project/tree" "$work/copy3"
ln -s "$work/copy3" "$project/tree"
build
check_restore "the tree made a link"
ln -sfn "$work/copy2" "$project/tree"
build
check_restore "a retargeted link"
expect_noop "a retargeted link"

# A file added in place to a folder whose time is then set back: no time a build
# tool reads moved. Make's check reads the whole tree on every build; Ninja's
# needs AMBERGEL_CHECK_EVERY_BUILD, which checks each folder's change time.
if [[ $generator == Ninja* ]]; then
  cmake -S "$project" -B "$project/build" -DAMBERGEL_CHECK_EVERY_BUILD=ON >/dev/null
  every_build=ON
  build
  expect_noop "turning the folder check on"
fi
touch -r "$project/tree/d1" "$work/d1-time"
printf 'sneaked in\n' > "$project/tree/d1/sneaked.txt"
touch -r "$work/d1-time" "$project/tree/d1"
build
files=$((files + 1))
check_restore "a file added to a folder whose time was set back"
expect_noop "a file added to a folder whose time was set back"
echo "ok: $format units in $parts parts with $generator"
