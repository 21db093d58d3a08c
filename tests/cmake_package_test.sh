#!/usr/bin/env bash
# Builds a consumer project against ambergel with one generator and checks, from
# the verbose build log, what each incremental build compiled and whether the tool
# ran: an edit recompiles only its unit, a no-op build does nothing, the header's
# includers never recompile for a data edit, and awkward file names are tracked.
#   cmake_package_test.sh install|subdirectory|fetchcontent GENERATOR SOURCE_DIR BUILD_DIR [PREFIX]
# In install mode, PREFIX is an install of BUILD_DIR made once for all such runs;
# each run works on a copy of it (it touches the installed tool). The other two
# modes check what depends on how the package is found (the first build, a
# rebuilt tool, a unity build) and leave the rest to install mode.
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
mode=$1 generator=$2 source_dir=$3 build_dir=$4 installed=${5:-}
# Builds use the cores (the log's assertions do not depend on the order).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project"
cp -r "$source_dir/examples/data" "$source_dir/examples/assets" "$project/"

# The awkward names of a tree; every one must be tracked by the build.
awkward=('a;b.txt' 'sp ace.txt' 'dollar$x' 'hash#x' 'br[a]ck' "quo'te\"s" 'back\slash' $'\xff\xfe.bin'
         '-leading' 'colon:x' $'line\nfeed' 'odd;dir/inner.txt' $'bidi\u202e.txt')
for name in "${awkward[@]}"; do
  mkdir -p "$project/assets/$(dirname -- "$name")"
  printf '%s\n' "$name" > "$project/assets/$name"
done
mkdir -p "$project/void/sub"  # an empty tree
mkdir -p "$project/split/sub"  # a tree cut into three parts
for i in 1 2 3 4 5 6; do printf 'part %s\n' "$i" > "$project/split/$([ $i -gt 3 ] && echo sub/)s$i"; done
: > "$project/nothing.txt"    # an empty file

cat > "$project/main.cpp" <<'EOF'
#include <filesystem>
#include <string>
#include "_assets.hpp"
#include "_config.hpp"
#include "_nothing.hpp"
#include "_split.hpp"
#include "_void.hpp"
int answer();
int count();
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = argv[1];
    std::filesystem::create_directories(out);
    recreate_config::recreate_file(out);
    recreate_nothing::recreate_file(out);
    recreate_assets::recreate_tree(out + "/assets");
    recreate_void::recreate_tree(out + "/void");
    recreate_split::recreate_tree(out + "/split");
    return answer() + count() == 3 ? 0 : 1;
}
EOF
# Two more translation units that include the headers.
printf '#include "_config.hpp"\nint answer() { return 1; }\n' > "$project/a.cpp"
printf '#include "_assets.hpp"\n#include "_config.hpp"\nint count() { return 2; }\n' > "$project/b.cpp"

case $mode in
  install)
    if [ -n "$installed" ]; then
      cp -a "$installed" "$work/prefix"
    else
      cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    fi
    for f in bin/ambergel libexec/ambergel/ambergel-deps share/man/man1/ambergel.1.gz \
             lib/cmake/ambergel/ambergelConfig.cmake lib/cmake/ambergel/ambergelConfigVersion.cmake \
             lib/cmake/ambergel/ambergelUnit.cmake lib/cmake/ambergel/ambergelRules.cmake lib/cmake/ambergel/ambergelLibrary.cmake \
             share/man/man1/ambergel-deps.1.gz; do
      [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    find_it='find_package(ambergel 1 REQUIRED)'
    configure=(-DCMAKE_PREFIX_PATH="$work/prefix" -DAMBERGEL_FORMAT="${AMBERGEL_TEST_FORMAT:-table}")
    tool_source="$work/prefix/bin/ambergel $work/prefix/libexec/ambergel/ambergel-deps" ;;
  subdirectory)
    # A copy, so that the test can rebuild the tool by editing its sources.
    mkdir -p "$work/ambergel"
    (cd "$source_dir" && cp -r CMakeLists.txt cmake src man examples "$work/ambergel/")
    find_it="add_subdirectory(\"$work/ambergel\" ambergel)"
    configure=(-DAMBERGEL_FORMAT="${AMBERGEL_TEST_FORMAT:-table}")
    tool_source="$work/ambergel/src/tree_unit.cpp" ;;  # the renderer both programs link
  fetchcontent)
    # The README's FetchContent snippet, from a local git repository.
    mkdir -p "$work/ambergel"
    (cd "$source_dir" && cp -r CMakeLists.txt cmake src man examples "$work/ambergel/")
    git -C "$work/ambergel" init -q
    git -C "$work/ambergel" add -A
    git -C "$work/ambergel" -c user.name=test -c user.email=test@example.invalid commit -qm snapshot
    git -C "$work/ambergel" tag v1.0.0
    find_it="include(FetchContent)
FetchContent_Declare(ambergel GIT_REPOSITORY \"file://$work/ambergel\" GIT_TAG v1.0.0)
FetchContent_MakeAvailable(ambergel)"
    configure=(-DAMBERGEL_FORMAT="${AMBERGEL_TEST_FORMAT:-table}")
    tool_source="" ;;
esac

cat > "$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
$find_it
add_executable(app main.cpp a.cpp b.cpp)
target_compile_features(app PRIVATE cxx_std_17)
target_compile_options(app PRIVATE -Wall -Wextra -Wpedantic -Werror)
set_property(TARGET app PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
ambergel_add_unit(app data/config.json)
ambergel_add_unit(app assets)
ambergel_add_unit(app void)
ambergel_add_unit(app nothing.txt)
ambergel_add_unit(app split PART_SIZE 2)
EOF

config=()
if [ "$generator" = "Ninja Multi-Config" ]; then
  config=(--config Release)
  cmake -S "$project" -B "$work/build" -G "$generator" "${configure[@]}" >/dev/null
  app="$work/build/Release/app"
else
  cmake -S "$project" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release "${configure[@]}" >/dev/null
  app="$work/build/app"
fi

log=""
build() { log=$(cmake --build "$work/build" "${config[@]}" --verbose 2>&1) || { echo "build failed:"; echo "$log"; exit 1; }; }
# The consumer's objects compiled by the last build (the aggregate of a tree in
# parts in its own object library under Ninja), by file name, sorted.
compiled() {
  grep -oE -- "-o [^ ]*(app|ambergel_code_[0-9a-f]+)\.dir/[^ ]+\.o" <<<"$log" | sed -E 's#.*/##' | sort | tr '\n' ' ' |
    sed 's/ $//'
}
fail() { echo "FAIL ($mode, $generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
expect_compiled() { [ "$(compiled)" = "$1" ] || fail "$2: compiled [$(compiled)], expected [$1]"; }
# A build with nothing changed runs neither the tool nor a compiler.
expect_noop() {
  build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  expect_compiled "" "no-op build after $1"
  if [[ $generator == Ninja* ]]; then [ -z "$(other_steps)" ] || fail "no-op build after $1 did work"; fi
}
bump() { bump_after "$work/build" "$@"; }

check_restore() {
  rm -rf "$work/out"
  "$app" "$work/out" >/dev/null || fail "restore failed"
  cmp "$project/data/config.json" "$work/out/config.json" || fail "config.json differs"
  cmp "$project/nothing.txt" "$work/out/nothing.txt" || fail "nothing.txt differs"
  diff <(cd "$project/assets" && find . -type f | sort) <(cd "$work/out/assets" && find . -type f | sort) \
    || fail "the restored tree has other files"
  (cd "$project/assets" && find . -type f -exec cmp {} "$work/out/assets/{}" \;) || fail "a restored file differs"
  diff -r "$project/split" "$work/out/split" >/dev/null || fail "the tree in parts differs"
}

all="_ambergel_split_part0.cpp.o _ambergel_split_part1.cpp.o _ambergel_split_part2.cpp.o _assets.cpp.o"
all="$all _config.cpp.o _nothing.cpp.o _split.cpp.o _void.cpp.o a.cpp.o b.cpp.o main.cpp.o"
build
expect_compiled "$all" "first build"
check_restore
# The units compile without optimization or LTO in a Release, IPO target.
unit_line=$(grep -E -- "-o [^ ]*_assets\.cpp\.o" <<<"$log")
[ "$(grep -oE -- ' -O[0-3s]' <<<"$unit_line" | tail -1)" = " -O0" ] || fail "the unit is not compiled at -O0: $unit_line"
if grep -q -- "-flto" <<<"$unit_line"; then
  [ "$(grep -oE -- ' -f(no-)?lto[^ ]*' <<<"$unit_line" | tail -1)" = " -fno-lto" ] || fail "the unit is compiled with LTO"
fi
grep -qE -- " -O[23]" <<<"$(grep -E -- "-o [^ ]*main\.cpp\.o" <<<"$log")" || fail "the target's own flags were lost"
# A tree in parts: the parts hold the data, at -O0; the aggregate holds the
# restore and find() that span them, at the target's own flags.
part_line=$(grep -E -- "-o [^ ]*_ambergel_split_part0\.cpp\.o" <<<"$log")
[ "$(grep -oE -- ' -O[0-3s]' <<<"$part_line" | tail -1)" = " -O0" ] || fail "a part is not compiled at -O0: $part_line"
aggregate_line=$(grep -E -- "-o [^ ]*/_split\.cpp\.o" <<<"$log")
grep -qE -- " -O[23]" <<<"$aggregate_line" && [ "$(grep -oE -- ' -O[0-3s]' <<<"$aggregate_line" | tail -1)" != " -O0" ] ||
  fail "the aggregate of a tree in parts is not compiled at the target's flags: $aggregate_line"
expect_noop "the first build"

# A rebuilt tool reruns every unit; under Ninja nothing recompiles.
if [ -n "$tool_source" ]; then
  bump $tool_source
  build
  [ "$(tool_runs)" = 7 ] || fail "a new tool did not rerun the four units and the three parts"
  if [[ $generator == Ninja* ]]; then expect_compiled "" "a new tool"; fi
  expect_noop "a new tool"
fi

# What follows depends on the rules alone, not on how the package was found:
# the other modes stop here, after the unity build.
if [ "$mode" != install ]; then
  # A unity build batches the target's own sources, never the units, and
  # ambergel's own sources stay out of it (FetchContent adds them alike).
  if [ "$mode" = subdirectory ] && [ "$generator" = Ninja ]; then
    cmake -S "$project" -B "$work/unity" -G Ninja -DCMAKE_UNITY_BUILD=ON >/dev/null
    cmake --build "$work/unity" >/dev/null 2>&1 || { cmake --build "$work/unity"; fail "the unity build failed"; }
  fi
  echo "ok: $mode with $generator"
  exit 0
fi

# An edit of the file recompiles that unit only (then relinks).
printf '{"edited": true}\n' > "$project/data/config.json"
bump "$project/data/config.json"
build
expect_compiled "_config.cpp.o" "an edit of config.json"
check_restore
expect_noop "an edit"

# A touch without a change reruns the tool and, under Ninja, recompiles nothing.
bump "$project/data/config.json" "$project/assets/index.html"
build
[ "$(tool_runs)" = 2 ] || fail "a touch did not rerun the tool for both units"
if [[ $generator == Ninja* ]]; then expect_compiled "" "a touch"; fi
expect_noop "a touch"

# Each awkward name is tracked: its edit recompiles the tree's unit, and only it.
# Ninja Multi-Config reads the same depfiles as Ninja: one name it spells and one
# it reaches through a link stand for the rest there.
edited=("${awkward[@]}")
if [ "$generator" = "Ninja Multi-Config" ]; then edited=('sp ace.txt' 'hash#x'); fi
for name in "${edited[@]}"; do
  printf 'edited\n' >> "$project/assets/$name"
  bump "$project/assets/$name"
  build
  expect_compiled "_assets.cpp.o" "an edit of $(printf %q "$name")"
  expect_noop "an edit of $(printf %q "$name")"
done
check_restore

# Adding and removing files anywhere in the tree recompiles only its unit.
printf 'added\n' > "$project/assets/img/added.txt"
bump "$project/assets/img"
build
expect_compiled "_assets.cpp.o" "an added file"
expect_noop "an added file"
mkdir -p "$project/assets/new/deeper"
printf 'new\n' > "$project/assets/new/deeper/file.txt"
bump "$project/assets"
build
expect_compiled "_assets.cpp.o" "a file in a new folder"
expect_noop "a file in a new folder"
printf 'edited later\n' > "$project/assets/new/deeper/file.txt"
bump "$project/assets/new/deeper/file.txt"
build
expect_compiled "_assets.cpp.o" "an edit in the new folder"
rm "$project/assets/img/logo.svg" "$project/assets/odd;dir/inner.txt"
bump "$project/assets/img" "$project/assets/odd;dir"
build
expect_compiled "_assets.cpp.o" "removed files"
check_restore
expect_noop "removed files"
printf 'void/x\n' > "$project/void/sub/x.txt"
bump "$project/void/sub"
build
expect_compiled "_void.cpp.o" "a file in the empty tree"
rm "$project/void/sub/x.txt"
bump "$project/void/sub"
build
expect_compiled "_void.cpp.o" "the empty tree again"
expect_noop "the empty tree again"

# A deleted generated file is made again.
for gone in _assets.hpp _assets.cpp _config.cpp _void.hpp _nothing.cpp _ambergel_split_part1.cpp _ambergel_split_part2.hpp; do
  rm "$work/build/ambergel/app/$gone"
  build
  [ -f "$work/build/ambergel/app/$gone" ] || fail "$gone was not made again"
  expect_noop "a deleted $gone"
done
check_restore

# clean, then a full build.
cmake --build "$work/build" "${config[@]}" --target clean >/dev/null
build
expect_compiled "$all" "the build after clean"
check_restore
expect_noop "the build after clean"

# Configure-time refusals: two units of one namespace (a-b and a_b in two
# targets), two sources of one unit file, a missing source.
cp "$project/CMakeLists.txt" "$work/CMakeLists.saved"
refused() {
  local setup=$1 expect=$2
  cp "$work/CMakeLists.saved" "$project/CMakeLists.txt"
  printf '%s\n' "$setup" >> "$project/CMakeLists.txt"
  if out=$(cmake -S "$project" -B "$work/build" 2>&1); then fail "configure accepted: $setup"; fi
  out=$(tr '\n' ' ' <<<"$out" | tr -s ' ')  # CMake wraps its messages
  grep -qF -- "$expect" <<<"$out" || { echo "$out"; fail "configure said something else for: $setup"; }
}
mkdir -p "$project/more"
printf '{}' > "$project/a-b.json"
printf '{}' > "$project/more/a_b.json"
printf 'x' > "$project/more/config.txt"
refused $'add_library(lib STATIC a.cpp)\nambergel_add_unit(lib a-b.json)\nambergel_add_unit(app more/a_b.json)' \
  "both give the namespace recreate_a_b; give one of the two a name of its own with NAME"
{ grep -qF "/a-b.json" <<<"$out" && grep -qF "/more/a_b.json" <<<"$out"; } || fail "the namespace message does not name both sources: $out"
refused 'ambergel_add_unit(app more/config.txt)' "is already generated for another source"
refused 'ambergel_add_unit(app missing.bin)' "ambergel_add_unit: source does not exist:"
refused 'ambergel_add_unit(app more/config.txt PUBLIC PRIVATE)' "give one of PUBLIC, PRIVATE and INTERFACE"
refused 'ambergel_add_library(res COMPRESS lz4 SOURCES more)' 'COMPRESS "lz4" is not a codec; give COMPRESS zstd'
refused 'ambergel_add_resources(app SOURCES more)' "app is not a library that ambergel_add_library made in this folder"
refused 'ambergel_add_library(res STATIC OBJECT SOURCES more)' "give STATIC or OBJECT, not both"
refused 'ambergel_add_library(res FORMAT table PART_SIZE 8x PREFIX p SOURCES more)' 'PART_SIZE "8x" must be a whole number'
refused 'ambergel_add_library(res FORMAT seed PREFIX p SOURCES more)' "is a table unit; give FORMAT table"
cp "$work/CMakeLists.saved" "$project/CMakeLists.txt"

# Trees that CMake's glob counts otherwise than the build does: names holding "\"
# (the glob misses them) and FIFOs (the glob counts them). The build that finds
# the plan wrong has the next one configure once, by the build's own count; after
# that the builds settle, and the trees are restored.
if [ "$generator" != "Ninja Multi-Config" ]; then
  mkdir -p "$project/slashes" "$project/fifos"
  for i in $(seq 1 20); do
    printf 'slash %s\n' "$i" > "$project/slashes/b\\$i"
    mkfifo "$project/fifos/p$i"
  done
  printf 'one file\n' > "$project/fifos/file"
  cat > "$project/counts.cpp" <<'EOF'
#include <string>
#include "_fifos.hpp"
#include "_slashes.hpp"
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    recreate_slashes::recreate_tree(std::string(argv[1]) + "/slashes");
    recreate_fifos::recreate_tree(std::string(argv[1]) + "/fifos");
}
EOF
  cat >> "$project/CMakeLists.txt" <<'EOF'
add_executable(counts counts.cpp)
ambergel_add_unit(counts slashes PART_SIZE 8)
ambergel_add_unit(counts fifos PART_SIZE 8)
EOF
  for round in 1 2 3; do build; done
  build
  grep -q "Configuring" <<<"$log" && fail "the counted trees configure on every build"
  [ "$(tool_runs)" = 0 ] || fail "the counted trees ran the tool on every build"
  # A tree in parts has a plan.
  [ -e "$work/build/.ambergel/recreate_slashes.plan" ] || fail "the tree of backslash names was never cut into parts"
  [ -e "$work/build/.ambergel/recreate_fifos.plan" ] && fail "the tree of one file and FIFOs is still in parts"
  rm -rf "$work/counted"
  "$work/build/counts" "$work/counted" >/dev/null || fail "the counted trees' restore failed"
  diff -r "$project/slashes" "$work/counted/slashes" >/dev/null || fail "the tree of backslash names differs"
  cmp "$project/fifos/file" "$work/counted/fifos/file" || fail "the tree of FIFOs differs"
fi

echo "ok: $mode with $generator"
