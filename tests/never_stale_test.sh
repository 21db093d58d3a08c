#!/usr/bin/env bash
# What no build may miss, in one unit form (AMBERGEL_TEST_FORMAT: table, by
# default, or seed) with one generator, each change followed by a build whose
# program restores the change and a build with no work:
#   - a one-unit tree, under its own name and under NAME, whose source link is
#     pointed at an older copy, and one replaced by an older copy (cp -a);
#   - a file added at a set moment of a build: as the sort publishes its walk
#     (the fault shim, AMBERGEL_SHIM, makes it then), as a tree's check, a
#     part's run or a unit's run ends (a launcher of every custom command makes
#     it after the command, before the build tool records the command's
#     outputs), and during the configure;
#   - changes no time reveals: a dangling link whose target appears, a same-size
#     rewrite whose time is put back, a chmod;
#   - a file that outgrows its part, which has the tree planned again;
#   - split trees whose names hold a space and a non-ASCII letter;
# and a change beside the trees, after which a build checks them and does
# nothing else; and, under Ninja, the steps of a tiny tree's first build.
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
if(LATE_CONFIGURE)
  file(WRITE "${LATE_CONFIGURE}" "added during the configure\n")
endif()
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_CURRENT_SOURCE_DIR}/late.sh")
EOF
# Runs a build's command; where its words hold $LATE_AT, makes $LATE_FILE once
# the command is done, before the build tool records its outputs.
cat > "$project/late.sh" <<'EOF'
#!/usr/bin/env bash
"$@" && status=0 || status=$?
if [ -n "${LATE_AT:-}" ] && [[ " $* " == *"$LATE_AT"* ]] && [ ! -e "$LATE_FILE" ]; then
  printf 'added late\n' > "$LATE_FILE"
fi
exit "$status"
EOF
chmod +x "$project/late.sh"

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
  noop "$1"
}
# A build that checks the trees and does nothing else.
noop() {
  build "$1, again"
  [ "$(tool_runs)" = 0 ] && [ -z "$(compiled)" ] || fail "the build after $1 ran the tool or compiled"
  if [[ $generator == Ninja* ]]; then [ -z "$(other_steps)" ] || fail "the build after $1 did more than check"; fi
}
# A build during which FILE is added as the command whose words hold WORDS ends.
#   late_build WORDS FILE
late_build() {
  log=$(LATE_AT=$1 LATE_FILE=$2 cmake --build "$project/build" --config Debug --verbose 2>&1) ||
    fail "the build with $2 added late failed"
  [ -f "$2" ] || fail "no command of the build holds \"$1\""
}

build "the first build"
links=$(find "$project/build" -type l)
[ -z "$links" ] || fail "the build tree holds links for its trees: $links"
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
# publishes its walk.
printf 'trigger\n' > "$project/tree/d7/trigger"
bump_after "$project/build" "$project/tree/d7"
log=$(LD_PRELOAD=$shim ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
      AMBERGEL_SHIM_ADD_AT_RENAME="ambergel_tree_partwalk:$project/tree/d7/late.txt" \
      cmake --build "$project/build" --config Debug --verbose 2>&1) || fail "the build with a file added late failed"
[ -f "$project/tree/d7/late.txt" ] || fail "the shim added no file while the tree was sorted"
build "a file added during the sort"
check "a file added during the sort"

# Files added as a command of the build ends: the checks (the split tree's sort,
# the one-unit tree's stamp), and a part's or a unit's run, each run because a
# file of its tree was edited.
late_build "partition $project/build/.ambergel/recreate_tree.plan " "$project/tree/d11/late1"
build "a file added as the sort ended"
check "a file added as the sort ended"
late_build "$project/build/.ambergel/recreate_two.stamp " "$project/two/late1"
build "a file added as a check ended"
check "a file added as a check ended"
printf 'edited\n' >> "$project/tree/d3/f3.txt"
late_build "recreate_tree.parts " "$project/tree/d12/late2"
build "a file added as a part's run ended"
check "a file added as a part's run ended"
printf 'edited\n' >> "$project/two/sub/f1"
if [ "$format" = table ]; then run_words="--code _ambergel_two_code.cpp"; else run_words="/ambergel -s"; fi
late_build "$run_words $project/two " "$project/two/late2"
build "a file added as a unit's run ended"
check "a file added as a unit's run ended"
log=$(cmake -S "$project" -B "$project/build" -DLATE_CONFIGURE="$project/tree/d13/late3" 2>&1) ||
  fail "the configure that adds a file failed"
cmake -S "$project" -B "$project/build" -ULATE_CONFIGURE >/dev/null
build "a file added during the configure"
check "a file added during the configure"

# What no time reveals. A link that dangles, then leads to a file outside the
# tree; a same-size rewrite whose time is put back (as cp -p and touch -r leave
# it); a chmod, which changes no byte and compiles nothing.
ln -s ../../link-target "$project/two/sub/link"
build "a dangling link added"
printf 'the target\n' > "$project/link-target"
build "a dangling link's target appeared"
check "a dangling link's target appeared"
touch -r "$project/two/sub/f2" "$work/ref"
printf 'two X\n' > "$project/two/sub/f2"
touch -r "$work/ref" "$project/two/sub/f2"
build "a same-size rewrite whose time was put back"
check "a same-size rewrite whose time was put back"
chmod g+w "$project/two/sub/f3"
build "a chmod"
[ -z "$(compiled)" ] || fail "a chmod compiled $(compiled)"
check "a chmod"
# The executable bit is a table unit's data (the seed form keeps no mode).
chmod +x "$project/two/sub/f3"
build "a chmod +x"
if [ "$format" = table ]; then
  [ "$(compiled)" = "_two.cpp.o _two_named.cpp.o" ] || fail "a chmod +x compiled $(compiled)"
  check "a chmod +x"
  [ -x "$work/out/two/sub/f3" ] && [ ! -x "$work/out/two/sub/f2" ] || fail "the executable bit was not restored"
else
  [ -z "$(compiled)" ] || fail "a chmod +x compiled $(compiled)"
  check "a chmod +x"
fi

# A file that outgrows its part: the check says so, the next build plans the
# tree again.
head -c 200000 /dev/urandom > "$project/my tree/m5"
build "a file outgrew its part"
grep -q "the next build configures its parts anew" <<<"$log" || fail "a file that outgrew its part was not said"
build "the configure that a file outgrowing its part asked for"
check "a file outgrew its part"

# Two configurations of one Multi-Config build share the trees' stamps and
# units: built at once after edits in every tree, both restore the trees as they
# are, and then settle.
if [[ $generator == *Multi-Config ]]; then
  for t in one two tree "my tree" données; do
    f=$(find -L "$project/$t/" -type f | head -1)
    printf 'edited for two configurations\n' >> "$f"
  done
  logs=$work/configs
  mkdir -p "$logs"
  cmake --build "$project/build" --config Debug >"$logs/debug" 2>&1 & debug=$!
  cmake --build "$project/build" --config Release >"$logs/release" 2>&1 & release=$!
  wait "$debug" || { log=$(cat "$logs/debug"); fail "the Debug build beside a Release build failed"; }
  wait "$release" || { log=$(cat "$logs/release"); fail "the Release build beside a Debug build failed"; }
  log=$(cmake --build "$project/build" --config Release --verbose 2>&1) || fail "the Release build after both failed"
  rm -rf "$work/out"
  "$project/build/Release/app" "$work/out" >/dev/null || fail "the Release program failed"
  for t in "${trees[@]}"; do
    diff -r "$project/${t%_named}" "$work/out/$t" >/dev/null || fail "Release: $t is not restored as it is now"
  done
  build "two configurations built at once"
  check "two configurations built at once"
fi

# A change beside the trees is none of theirs.
printf 'a log\n' > "$project/build.log"
printf 'a temporary\n' > "$project/.main.cpp.swp"
noop "files created beside the trees"

# A three-file tree's first build: its check, its run, the compiles and the link.
if [ "$generator" = Ninja ]; then
  tiny=$work/tiny
  mkdir -p "$tiny/tree"
  for i in 1 2 3; do printf '%s\n' "$i" > "$tiny/tree/f$i"; done
  printf '#include "_tree.hpp"\nint main() { return 0; }\n' > "$tiny/main.cpp"
  consumer_head "$source_dir" "$build_dir" > "$tiny/CMakeLists.txt"
  printf 'add_executable(app main.cpp)\nambergel_add_unit(app tree)\n' >> "$tiny/CMakeLists.txt"
  cmake -S "$tiny" -B "$tiny/build" -G Ninja >/dev/null
  log=$(ninja -C "$tiny/build" -v 2>&1) || fail "the tiny tree's first build failed"
  steps=$(grep -cE '^\[[0-9]+/[0-9]+\] ' <<<"$log")
  objects=$(compiled | wc -w)
  [ "$steps" = $((2 + objects + 1)) ] || fail "the tiny tree's first build ran $steps steps for $objects objects"
fi
echo "ok: never stale, $format units with $generator"
