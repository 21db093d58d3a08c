#!/usr/bin/env bash
# A tree too big for one unit, cut into parts by ambergel_add_unit, in one form of
# units (AMBERGEL_TEST_FORMAT: table, by default, or seed) with one generator.
# Under Ninja, first: a part is written right after the sort, and the aggregate
# compiles from the sort alone, at the target's own settings. The first build:
# the part count, a big file in a part of its own that starts first, one run of
# the tool a part, and, for table units, one sorted table in pieces with one
# file type. Then a table of changes that no build may miss, each
# followed by the check of what it ran and compiled (from the verbose build log),
# the restored bytes, status lines and returns against the same tree as one unit
# (PART_SIZE 0), and a no-op. Then the trees around the threshold, a change of
# part size, a tree that outgrows one unit, and private names in the clash check.
#   split_tree_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
format=${AMBERGEL_TEST_FORMAT:=table}
export AMBERGEL_TEST_FORMAT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
big=$project/big
mkdir -p "$big/sub/deeper" "$big/empty" "$project/at" "$project/above" "$project/grows" "$work/outside"
for i in $(seq 1 24); do printf 'file %s\n' "$i" > "$big/f$i.txt"; done
for i in $(seq 1 6); do printf 'deep %s\n' "$i" > "$big/sub/deeper/d$i"; done
for name in 'we$ird name.txt' 'semi;colon' 'br[ack' 'clo]se' 'hash#x' 'quo"te' 'back\slash' $'line\nfeed' '-dash'; do
  printf '%s\n' "$name" > "$big/sub/$name"
done
head -c 40000 /dev/urandom > "$big/large.bin"   # more than half a part in either form: a part of its own
: > "$big/empty.txt"
printf 'same\n' > "$big/copy one"
printf 'same\n' > "$big/sub/copy;two"           # identical contents in two parts
ln -s f1.txt "$big/link-to-file"
ln -s sub "$big/link-to-folder"
ln -s missing "$big/dangling"
printf 'outside\n' > "$work/outside/data.txt"
ln -s "$work/outside/data.txt" "$big/sub/outside link"
for i in $(seq 1 8); do printf 'at %s\n' "$i" > "$project/at/a$i"; done       # costs 8: one unit
for i in $(seq 1 11); do printf 'above %s\n' "$i" > "$project/above/b$i"; done # costs 11: parts
for i in $(seq 1 4); do printf 'grows %s\n' "$i" > "$project/grows/g$i"; done

# "whole FOLDER" restores big as one unit; "FOLDER" restores every tree, big in
# parts, and for table units first walks big's files() and find()s each.
accessor=""
if [ "$format" = table ]; then
  accessor='std::size_t n = 0, misses = 0;
    for (const recreate_big::file& f : recreate_big::files()) {
        ++n;
        if (recreate_big::find(f.path) != &f) ++misses;
    }
    std::cout << "files " << n << " size " << recreate_big::files().size() << " misses " << misses << " absent "
              << (recreate_big::find("sub") == nullptr) << (recreate_big::find("nope") == nullptr) << "\n";'
fi
cat > "$project/main.cpp" <<EOF
#include <iostream>
#include <string>
#include "_above.hpp"
#include "_above_one.hpp"
#include "_at.hpp"
#include "_big.hpp"
#include "_grows.hpp"
#include "_whole.hpp"
int main(int argc, char** argv) {
    if (argc == 3) return recreate_whole::recreate_tree(argv[2]) ? 0 : 1;
    if (argc != 2) return 2;
    const std::string out = argv[1];
    $accessor
    const auto report = [](const char* name, bool any) { std::cout << name << " " << any << "\n"; };
    report("big", recreate_big::recreate_tree(out + "/big"));
    report("at", recreate_at::recreate_tree(out + "/at"));
    report("above", recreate_above::recreate_tree(out + "/above"));
    report("above_one", recreate_above_one::recreate_tree(out + "/above_one"));
    report("grows", recreate_grows::recreate_tree(out + "/grows"));
}
EOF
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<'EOF'
add_executable(app main.cpp)
target_compile_options(app PRIVATE -Wall -Wextra -Wpedantic -Werror)
set(BIG_PART_SIZE 8 CACHE STRING "")
ambergel_add_unit(app big PART_SIZE ${BIG_PART_SIZE})
ambergel_add_unit(app big NAME whole PART_SIZE 0)
ambergel_add_unit(app at PART_SIZE 8)
ambergel_add_unit(app above PART_SIZE 8)
ambergel_add_unit(app above NAME above_one PART_SIZE 0)
ambergel_add_unit(app grows PART_SIZE 8)
# Settings given after the calls, and through a library: the aggregate of a tree
# in parts compiles with them all, as the target's own sources do.
add_library(usage INTERFACE)
target_compile_definitions(usage INTERFACE FROM_USAGE=1)
target_include_directories(usage INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/at")
target_link_libraries(app PRIVATE usage)
target_compile_definitions(app PRIVATE FROM_APP=1)
set_target_properties(app PROPERTIES CXX_STANDARD 20 POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
EOF

cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null
units=$project/build/ambergel/app
private=$project/build/.ambergel
log=""
fail() { echo "FAIL ($format, $generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
build() { log=$(cmake --build "$project/build" --verbose 2>&1) || fail "build failed"; }
parts_compiled() { compiled | tr ' ' '\n' | grep -c '^_ambergel_big_part[0-9]*\.cpp\.o$' || true; }
sorts() { grep -cE -- "/ambergel-deps partition " <<<"$log" || true; }
# The files the tool embeds from big: regular files and links to files (not the
# files behind a link to a folder), a name holding a line feed counted once.
count_files() { find "$big/" -xtype f -printf x | wc -c; }
bump() { bump_after "$project/build" "$@"; }
expect_noop() {
  build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  [ -z "$(compiled)" ] || fail "no-op build after $1 compiled $(compiled)"
  if [[ $generator == Ninja* ]]; then
    [ -z "$(other_steps)" ] || fail "no-op build after $1 did more than check the trees"
  fi
  local split
  split=$(find "$private" -maxdepth 1 -name '*.plan' | wc -l)
  [ "$(sorts)" = "$split" ] || fail "a no-op build sorted the $split split trees $(sorts) times, not once each"
}
# The restored trees equal the sources (empty folders, links to folders and
# dangling links are not restored, as for one unit); big's status lines are one
# unit's, in the same order for a table tree, whose parts are one table in
# pieces, and a seed tree's part after part; a second restore writes nothing.
check_restore() {
  local files order=cat
  rm -rf "$work/out" "$work/whole"
  status=$("$project/build/app" "$work/out") || fail "restore failed after $1"
  if [ "$format" = table ]; then
    files=$(count_files)
    grep -qx "files $files size $files misses 0 absent 11" <<<"$status" || { echo "$status"; fail "the accessor after $1"; }
  fi
  diff -r -x empty -x link-to-folder -x dangling "$big" "$work/out/big" > "$work/diff" 2>&1 ||
    { cat "$work/diff"; fail "big differs after $1"; }
  cmp "$big/f1.txt" "$work/out/big/link-to-file" || fail "the link to a file is not restored after $1"
  for t in at above grows; do diff -r "$project/$t" "$work/out/$t" >/dev/null || fail "$t differs after $1"; done
  grep -qx "big 1" <<<"$status" || { echo "$status" | tail; fail "the first restore returned false after $1"; }
  whole=$("$project/build/app" whole "$work/whole") || fail "the whole unit's restore failed after $1"
  [ "$format" = table ] || order=sort
  [ "$(grep "^\[ambergel\] \"$work/out/big/" <<<"$status" | sed "s#$work/out/big#X#" | $order)" = \
    "$(grep '^\[' <<<"$whole" | sed "s#$work/whole#X#" | $order)" ] ||
    fail "the parts' status lines differ from one unit's after $1"
  again=$("$project/build/app" "$work/out") || fail "second restore failed after $1"
  grep -qx "big 0" <<<"$again" || fail "the second restore returned true after $1"
  [ "$(grep -c ': unchanged (hash match)$' <<<"$again")" = "$(grep -c '^\[ambergel\]' <<<"$status")" ] ||
    fail "the second restore wrote something after $1"
}

if [[ $generator == Ninja* ]]; then
  # Under Ninja a part is written as soon as the trees are checked (big's check
  # is its sort), and the aggregate compiles from the checks alone, while the
  # parts are written.
  targets=$(ninja -C "$project/build" -t targets all)
  part0=$(grep -oE '^ambergel/app/_ambergel_big_part0\.cpp' <<<"$targets")
  aggregate=$(grep -oE '^CMakeFiles/[^:]*/_big\.cpp\.o' <<<"$targets")
  log=$(ninja -C "$project/build" -v "$part0" 2>&1) || fail "part 0 alone did not build"
  [ "$(tool_runs)" = 1 ] && [ -z "$(compiled)" ] && [ "$(other_steps | grep -vc 'ambergel-deps part ')" = 0 ] ||
    fail "part 0 waited for more than the checks: $(sorts) sorts, $(tool_runs) runs, compiled [$(compiled)]"
  log=$(ninja -C "$project/build" -v "$aggregate" 2>&1) || fail "the aggregate alone did not build"
  [ "$(tool_runs)" = 0 ] && [ "$(compiled)" = _big.cpp.o ] ||
    fail "the aggregate waited for the parts: $(tool_runs) runs, compiled [$(compiled)]"
fi
build
if [[ $generator == Ninja* ]]; then
  # (An object library is position independent as -fPIC, where an executable's
  # own objects are -fPIE: both link into the program.)
  flags() { grep -E -- " -c [^ ]*/$1\$" <<<"$log" | sed -E 's/^\[[0-9/]+\] //; s/ -MD .*//; s/ -fPIE / -fPIC /'; }
  [ -n "$(flags main.cpp)" ] && [ "$(flags main.cpp)" = "$(flags _above.cpp)" ] ||
    fail "the aggregate compiles otherwise than the target: [$(flags _above.cpp)], not [$(flags main.cpp)]"
fi
parts=$(ls "$units" | grep -c '^_ambergel_big_part[0-9]*\.hpp$' || true)
[ "$parts" -ge 4 ] || fail "big was cut into $parts parts"
grep -q "recreate_ambergel_big_part0::" "$units/_big.cpp" || fail "the aggregate does not span the parts"
[ "$(parts_compiled)" = "$parts" ] || fail "the first build compiled $(parts_compiled) of $parts parts"
# A run of the tool for each part, for above's two parts, and for whole, at, above_one and grows
# (under Ninja, part 0 of big ran before).
runs=$((parts + 6))
[[ $generator == Ninja* ]] && runs=$((runs - 1))
[ "$(tool_runs)" = $runs ] || fail "the first build ran the tool $(tool_runs) times, not $runs"
grep -q '^own 0 large.bin$' "$private/recreate_big.plan" || fail "large.bin has no part of its own"
if [[ $generator == Ninja* ]]; then
  # Ninja starts ready steps in the order of its file, which follows the order of
  # the target's sources: the big file's part comes first.
  ranges=$(sed -n 's/^ranges //p' "$private/recreate_big.plan")
  first=$(grep -oE '^build [^:]*_ambergel_big_part[0-9]+\.cpp\.o:' "$project/build/build.ninja" | head -1)
  [[ $first == *"_ambergel_big_part$ranges.cpp.o:" ]] || fail "the first part to compile is not the big file's: $first"
fi
if [ "$format" = table ]; then
  # A part shares the aggregate's types under one guard, and includes no more than they need.
  for header in _big.hpp _ambergel_big_part0.hpp; do
    grep -q '^#ifndef AMBERGEL_TYPES_recreate_big$' "$units/$header" || fail "$header does not share the tree's types"
  done
  if grep -qE '^#include <(string|iterator|iosfwd)>' "$units/_ambergel_big_part0.hpp"; then
    fail "a part includes headers its tables do not need"
  fi
fi
check_restore "the first build"
expect_noop "the first build"

# The changes: each is made, then a build runs the tool and compiles at most
# `most` parts of big (exactly `exact`, where given) besides the whole unit, and
# nothing else; then the restore and a no-op.
parts_dir=$private/recreate_big.parts
held_file() { head -n 1 "$parts_dir/ambergel_big_part$1.list" | cut -d: -f2-; }
change() {
  case $1 in
    edit) printf 'FILE 7\n' > "$big/f7.txt"; bump "$big/f7.txt" ;;  # the same size
    edit-awkward) printf 'edited\n' >> "$big/sub/we\$ird name.txt"; bump "$big/sub/we\$ird name.txt" ;;
    edit-backslash) printf 'edited\n' >> "$big/sub/back\\slash"; bump "$big/sub/back\\slash" ;;
    edit-large) printf 'edited\n' >> "$big/large.bin"; bump "$big/large.bin" ;;
    addition) printf 'new\n' > "$big/sub/deeper/new file"; bump "$big/sub/deeper" ;;
    removal) rm "$big/f3.txt"; bump "$big" ;;
    part-emptied)  # every file of part 1's range: its depfiles then list no file of the tree
      python3 - "$parts_dir/ambergel_big_part1.list" "$big" <<'PY'
import os, sys
data, at = open(sys.argv[1], "rb").read(), 0
while at < len(data):  # "<length>:<path>\n" a file
    colon = data.index(b":", at)
    n = int(data[at:colon])
    os.remove(os.path.join(os.fsencode(sys.argv[2]), data[colon + 1:colon + 1 + n]))
    at = colon + 2 + n
PY
      local folders=()
      while IFS= read -r -d '' d; do folders+=("$d"); done < <(find "$big/" -type d -print0)
      bump "${folders[@]}" ;;
    rename) mv "$big/f4.txt" "$big/sub/f4 moved.txt"; bump "$big" "$big/sub" ;;
    folder-rename) mv "$big/sub/deeper" "$big/sub/deeper renamed"; bump "$big/sub" ;;
    touch) bump "$big/f9.txt" ;;
    outside-older)  # as mv, tar or rsync leave it: the folder that holds the target moved
      printf 'older, and outside\n' > "$work/new-data"
      touch -d '2001-01-01' "$work/new-data"
      mv "$work/new-data" "$work/outside/data.txt" ;;
    list-emptied)
      local held
      held=$(held_file 2)
      [ -f "$big/$held" ] || fail "the list of part 2 does not name a file of the tree: $held"
      : > "$parts_dir/ambergel_big_part2.list"
      printf 'edited after its list was emptied\n' >> "$big/$held" ;;
    list-removed) rm "$parts_dir/ambergel_big_part3.list" ;;
    aggregate-removed) rm "$units/_big.cpp" ;;
    header-removed) rm "$units/_big.hpp" ;;
    part-header-removed) rm "$units/_ambergel_big_part1.hpp" ;;
    plan-removed) rm "$private/recreate_big.plan" ;;
    copy-kept-times)  # a copy of a tree renamed elsewhere (tar, rsync -a), folders' times included
      cp -a "$big" "$work/copy"
      mv "$work/copy/f5.txt" "$work/copy/renamed.txt"
      touch -r "$big" "$work/copy"
      rm -rf "$big"
      cp -a "$work/copy" "$big" ;;
    made-link)
      mv "$big" "$work/copy3"
      ln -s "$work/copy3" "$big" ;;
    link-retargeted)
      cp -a "$work/copy3" "$work/copy2"
      mv "$work/copy2/f6.txt" "$work/copy2/renamed too.txt"
      touch -r "$work/copy3" "$work/copy2"
      ln -sfn "$work/copy2" "$big" ;;
    time-set-back)  # no time a build tool reads moved
      touch -r "$big/sub" "$work/sub-time"
      printf 'sneaked in\n' > "$big/sub/sneaked.txt"
      touch -r "$work/sub-time" "$big/sub" ;;
  esac
}
touched=0
# change | most parts | exact parts (- for any)
steps="
edit 1 1
edit-awkward 1 1
edit-backslash 1 1
addition 1 1
removal 1 1
part-emptied 1 1
rename 2 -
folder-rename 2 -
touch $touched $touched
edit-large 1 1
outside-older 1 -
list-emptied $parts -
list-removed $parts -
aggregate-removed 0 0
header-removed 0 -
part-header-removed 1 -
plan-removed $parts -
copy-kept-times $parts -
made-link $parts -
link-retargeted $parts -
time-set-back 1 -"
while read -r what most exact; do
  [ -n "$what" ] || continue
  change "$what"
  build
  [ -f "$units/_big.cpp" ] && [ -f "$units/_big.hpp" ] && [ -f "$private/recreate_big.plan" ] ||
    fail "$what: an internal file was not made again"
  grep -q "Configuring" <<<"$log" && [[ $what != *removed && $what != time-set-back ]] &&
    fail "$what made the build configure"
  [ "$(parts_compiled)" -le "$most" ] || fail "$what compiled $(parts_compiled) parts: $(compiled)"
  [ "$exact" = - ] || [ "$(parts_compiled)" = "$exact" ] || fail "$what compiled $(parts_compiled) parts, not $exact"
  # (A configure, as a removed plan asks for, may compile anything again under Make.)
  grep -q "Configuring" <<<"$log" ||
    [ -z "$(compiled | tr ' ' '\n' | grep -vE '^_ambergel_big_part|^_whole\.cpp\.o$|^_big\.cpp\.o$|^main\.cpp\.o$' || true)" ] ||
    fail "$what compiled more than big's units: $(compiled)"
  if [[ $what == edit* ]]; then
    [ "$(tool_runs)" = 2 ] || fail "$what ran the tool $(tool_runs) times, not for one part and the whole unit"
    grep -q "sorting .* again" <<<"$log" && fail "$what sorted the tree again"
  fi
  check_restore "$what"
  expect_noop "$what"
done <<<"$steps"

# At the threshold: the tool's own unit, byte for byte.
if [ "$format" = seed ]; then
  "$build_dir/ambergel" -s "$project/at" "$work/by-hand" >/dev/null
else
  "$build_dir/ambergel-deps" unit -s --code _ambergel_at_code.cpp "$project/at" "$work/by-hand" >/dev/null
  cmp "$work/by-hand/_ambergel_at_code.cpp" "$units/_ambergel_at_code.cpp" || fail "the code of a tree at the threshold"
fi
cmp "$work/by-hand/_at.cpp" "$units/_at.cpp" && cmp "$work/by-hand/_at.hpp" "$units/_at.hpp" ||
  fail "the unit of a tree at the threshold is not the tool's own"
# Just above: in parts, with the same status lines and returns as one unit.
[ -f "$units/_ambergel_above_part1.cpp" ] || fail "above was not cut into parts"
if [ "$format" = seed ]; then
  "$build_dir/ambergel" -s "$project/above" "$work/by-hand" >/dev/null
  cmp "$work/by-hand/_above.hpp" "$units/_above.hpp" || fail "the aggregate's header differs from a unit's"
fi
status_set() { sed -n "s#^\[ambergel\] \"$work/out/$1/#[ambergel] \"#p" | sort; }
rm -rf "$work/out"
first=$("$project/build/app" "$work/out")
[ "$(status_set above <<<"$first")" = "$(status_set above_one <<<"$first")" ] || fail "status lines differ: $first"
grep -qx "above 1" <<<"$first" && grep -qx "above_one 1" <<<"$first" || fail "the first returns differ: $first"
printf 'changed\n' > "$work/out/above/b3"
printf 'changed\n' > "$work/out/above_one/b3"
second=$("$project/build/app" "$work/out")
[ "$(status_set above <<<"$second")" = "$(status_set above_one <<<"$second")" ] || fail "status lines differ: $second"
grep -qx "above 1" <<<"$second" && grep -qx "above_one 1" <<<"$second" || fail "the returns differ: $second"
grep -qF "[ambergel] \"$work/out/above/b3\": updated (hash changed)" <<<"$second" || fail "b3 was not updated"

# Another part size moves files between parts: each is restored once, from its
# new part only.
parts=$(ls "$units" | grep -c '^_ambergel_big_part[0-9]*\.hpp$' || true)
cmake -DBIG_PART_SIZE=5 "$project/build" >/dev/null
build
[ -f "$units/_ambergel_big_part$parts.cpp" ] || fail "a smaller part size made no more parts"
check_restore "a change of part size"
files=$(count_files)
lines=$(grep -c "^\[ambergel\] \"$work/out/big/" <<<"$status")
[ "$lines" = "$files" ] || fail "$lines status lines for the $files files of big"
expect_noop "a change of part size"

# Made one unit again, and then parts again: no part is left behind, and every
# part comes back.
cmake -DBIG_PART_SIZE=0 "$project/build" >/dev/null
build
left=$(ls "$units" "$parts_dir" 2>/dev/null | grep '^_\?ambergel_big_part[0-9]' || true)
[ -z "$left" ] || fail "the tree made one unit left its parts behind: $left"
check_restore "the tree made one unit"
expect_noop "the tree made one unit"
cmake -DBIG_PART_SIZE=5 "$project/build" >/dev/null
build
[ -f "$units/_ambergel_big_part$parts.cpp" ] || fail "the tree cut into parts again has too few"
[ ! -e "$units/_ambergel_big_code.cpp" ] || fail "the one unit's code was left behind"
check_restore "the tree cut into parts again"
expect_noop "the tree cut into parts again"

# A tree that outgrows one unit: the build that sees it asks for a configure, and
# the next one makes the parts.
for i in $(seq 5 14); do printf 'grows %s\n' "$i" > "$project/grows/g$i"; done
bump "$project/grows"
build
grep -q "the tree grew too big for one unit" <<<"$log" || fail "growing past one unit went unnoticed"
build
[ -f "$units/_ambergel_grows_part1.cpp" ] || fail "the grown tree was not cut into parts"
check_restore "a tree grew past one unit"
expect_noop "a tree grew past one unit"

# Private names are claimed: another unit that would take a part's name is refused.
printf 'x\n' > "$project/other.txt"
printf 'ambergel_add_unit(app other.txt NAME ambergel_big_part0)\n' >> "$project/CMakeLists.txt"
if out=$(cmake -S "$project" -B "$project/build" 2>&1); then fail "a clash with a part's name was accepted"; fi
grep -qE "already generated for another source \(($big|$(readlink -f "$big"))\) and would be for $project/other.txt" \
  <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')" ||
  { echo "$out"; fail "the clash with a part was not named"; }
# ... and so are their namespaces, wherever the other unit is written.
sed -i '$d' "$project/CMakeLists.txt"
printf 'ambergel_add_unit(app other.txt NAME ambergel_big_part0 DESTINATION elsewhere)\n' >> "$project/CMakeLists.txt"
if out=$(cmake -S "$project" -B "$project/build" 2>&1); then fail "a clash with a part's namespace was accepted"; fi
grep -qF "give the namespace recreate_ambergel_big_part0" <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')" ||
  { echo "$out"; fail "the clash with a part's namespace was not named"; }
echo "ok: $format units of split trees with $generator"
