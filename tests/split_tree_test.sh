#!/usr/bin/env bash
# A tree too big for one unit, cut into parts by ambergel_add_unit, with one
# generator: what each step compiles (from the verbose build log), that the one
# call restores every file with the status lines and return values of one unit,
# awkward names and links inside the parts, a tree just at the threshold kept as
# the tool's own unit, a tree that outgrows its unit, and private names in the
# clash check.
#   split_tree_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project/big/sub/deeper" "$project/big/empty" "$project/at" "$project/above" "$project/grows"
for i in $(seq 1 24); do printf 'file %s\n' "$i" > "$project/big/f$i.txt"; done
for i in $(seq 1 6); do printf 'deep %s\n' "$i" > "$project/big/sub/deeper/d$i"; done
for name in 'we$ird name.txt' 'semi;colon' 'br[ack' 'clo]se' 'hash#x' 'quo"te' 'back\slash' $'line\nfeed' '-dash'; do
  printf '%s\n' "$name" > "$project/big/sub/$name"
done
head -c 40000 /dev/urandom > "$project/big/large.bin"   # more than half a part: a part of its own
: > "$project/big/empty.txt"
ln -s f1.txt "$project/big/link-to-file"
ln -s sub "$project/big/link-to-folder"
ln -s missing "$project/big/dangling"
for i in $(seq 1 8); do printf 'at %s\n' "$i" > "$project/at/a$i"; done       # costs 8: one unit
for i in $(seq 1 11); do printf 'above %s\n' "$i" > "$project/above/b$i"; done # costs 11: parts
for i in $(seq 1 4); do printf 'grows %s\n' "$i" > "$project/grows/g$i"; done

cat > "$project/main.cpp" <<'EOF'
#include <iostream>
#include <string>
#include "_above.hpp"
#include "_above_one.hpp"
#include "_at.hpp"
#include "_big.hpp"
#include "_grows.hpp"
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = argv[1];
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
ambergel_add_unit(app at PART_SIZE 8)
ambergel_add_unit(app above PART_SIZE 8)
ambergel_add_unit(app above NAME above_one PART_SIZE 0)
ambergel_add_unit(app grows PART_SIZE 8)
EOF

cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null
units=$project/build/ambergel/app
log=""
fail() { echo "FAIL ($generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
build() { log=$(cmake --build "$project/build" --verbose 2>&1) || fail "build failed"; }
parts_compiled() { compiled | tr ' ' '\n' | grep -c '^_ambergel_big_part[0-9]*\.cpp\.o$' || true; }
sorts() { grep -cE -- "/ambergel-deps partition " <<<"$log" || true; }
bump() { bump_after "$project/build" "$@"; }
expect_noop() {
  build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  [ -z "$(compiled)" ] || fail "no-op build after $1 compiled $(compiled)"
  if [[ $generator == Ninja* ]]; then
    grep -q "ninja: no work to do" <<<"$log" || fail "no-op build after $1 did work"
  else
    local split
    split=$(find "$project/build/.ambergel" -maxdepth 1 -name '*.plan' | wc -l)
    [ "$(sorts)" = "$split" ] || fail "a no-op make sorted the $split split trees $(sorts) times, not once each"
  fi
}
# The restored trees equal the sources (empty folders, links to folders and
# dangling links are not restored, as for one unit).
check_restore() {
  rm -rf "$work/out"
  status=$("$project/build/app" "$work/out") || fail "restore failed after $1"
  diff -r -x empty -x link-to-folder -x dangling "$project/big" "$work/out/big" > "$work/diff" 2>&1 ||
    { cat "$work/diff"; fail "big differs after $1"; }
  cmp "$project/big/f1.txt" "$work/out/big/link-to-file" || fail "the link to a file is not restored after $1"
  for t in at above grows; do diff -r "$project/$t" "$work/out/$t" >/dev/null || fail "$t differs after $1"; done
  grep -qx "big 1" <<<"$status" || { echo "$status" | tail; fail "the first restore returned false after $1"; }
  again=$("$project/build/app" "$work/out") || fail "second restore failed after $1"
  grep -qx "big 0" <<<"$again" || fail "the second restore returned true after $1"
  [ "$(grep -c ': unchanged (hash match)$' <<<"$again")" = "$(grep -c '^\[ambergel\]' <<<"$status")" ] ||
    fail "the second restore wrote something after $1"
}

build
parts=$(ls "$units" | grep -c '^_ambergel_big_part[0-9]*\.hpp$' || true)
[ "$parts" -ge 4 ] || fail "big was cut into $parts parts"
[ -f "$units/_big.cpp" ] && grep -q "recreate_ambergel_big_part0::recreate_tree" "$units/_big.cpp" ||
  fail "no aggregate for big"
[ "$(parts_compiled)" = "$parts" ] || fail "the first build compiled $(parts_compiled) of $parts parts"
# One run of the tool for each part, for above's two parts, and for at, above_one, grows.
[ "$(tool_runs)" = $((parts + 5)) ] || fail "the first build ran the tool $(tool_runs) times, not $((parts + 5))"
check_restore "the first build"
expect_noop "the first build"

# At the threshold: the tool's own unit, byte for byte.
"$build_dir/ambergel" -s "$project/at" "$work/by-hand" >/dev/null
cmp "$work/by-hand/_at.cpp" "$units/_at.cpp" && cmp "$work/by-hand/_at.hpp" "$units/_at.hpp" ||
  fail "the unit of a tree at the threshold is not the tool's own"
# Just above: the same header as one unit's, the same status lines and returns.
"$build_dir/ambergel" -s "$project/above" "$work/by-hand" >/dev/null
cmp "$work/by-hand/_above.hpp" "$units/_above.hpp" || fail "the aggregate's header differs from a unit's"
[ -f "$units/_ambergel_above_part1.cpp" ] || fail "above was not cut into parts"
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

# Each step recompiles at most the part its file falls into.
step() {
  local what=$1 most=$2
  build
  last_parts=$(parts_compiled)
  [ "$last_parts" -le "$most" ] || fail "$what compiled $(parts_compiled) parts: $(compiled)"
  [ -z "$(compiled | tr ' ' '\n' | grep -v '^_ambergel_big_part' || true)" ] ||
    fail "$what compiled more than parts: $(compiled)"
  check_restore "$what"
  expect_noop "$what"
}
printf 'FILE 7\n' > "$project/big/f7.txt"; bump "$project/big/f7.txt"  # the same size
step "an edit" 1
[ "$last_parts" = 1 ] || fail "an edit compiled no part"
printf 'edited\n' >> "$project/big/sub/we\$ird name.txt"; bump "$project/big/sub/we\$ird name.txt"
step "an edit of an awkward name" 1
printf 'edited\n' >> "$project/big/sub/back\\slash"; bump "$project/big/sub/back\\slash"
step "an edit of a name with a backslash" 1
printf 'new\n' > "$project/big/sub/deeper/new file"; bump "$project/big/sub/deeper"
step "an addition" 1
rm "$project/big/f3.txt"; bump "$project/big"
step "a removal" 1
mv "$project/big/f4.txt" "$project/big/sub/f4 moved.txt"; bump "$project/big" "$project/big/sub"
step "a rename" 2
bump "$project/big/f9.txt"
if [[ $generator == Ninja* ]]; then step "a touch" 0; else step "a touch" 1; fi
printf 'edited\n' >> "$project/big/large.bin"; bump "$project/big/large.bin"
step "an edit of the large file" 1

# Internals removed by hand are made again by the next build: the aggregate, the plan.
for gone in "$units/_big.cpp" "$units/_big.hpp" "$project/build/.ambergel/recreate_big.plan"; do
  rm "$gone"
  build
  [ -f "$gone" ] || fail "$gone was not made again"
  check_restore "a removed $(basename "$gone")"
  expect_noop "a removed $(basename "$gone")"
done

# Another part size moves files between parts: each is restored once, from its
# new part only.
cmake -DBIG_PART_SIZE=5 "$project/build" >/dev/null
build
[ -f "$units/_ambergel_big_part$parts.cpp" ] || fail "a smaller part size made no more parts"
check_restore "a change of part size"
files=$(find "$project/big" -type f -printf x | wc -c)
lines=$(grep -c "^\[ambergel\] \"$work/out/big/" <<<"$status")
[ "$lines" = $((files + 1)) ] || fail "$lines status lines for the $files files and one link of big"
expect_noop "a change of part size"

# Made one unit again, and then parts again: no part is left behind, and every
# part comes back.
cmake -DBIG_PART_SIZE=0 "$project/build" >/dev/null
build
left=$(ls "$units" "$project/build/.ambergel/recreate_big.parts" 2>/dev/null | grep '^_\?ambergel_big_part[0-9]' || true)
[ -z "$left" ] || fail "the tree made one unit left its parts behind: $left"
check_restore "the tree made one unit"
expect_noop "the tree made one unit"
cmake -DBIG_PART_SIZE=5 "$project/build" >/dev/null
build
[ -f "$units/_ambergel_big_part$parts.cpp" ] || fail "the tree cut into parts again has too few"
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
grep -qE "already generated for another source \($project/big\) and would be for $project/other.txt" \
  <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')" ||
  { echo "$out"; fail "the clash with a part was not named"; }
echo "ok: split trees with $generator"
