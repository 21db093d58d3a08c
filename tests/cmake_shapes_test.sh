#!/usr/bin/env bash
# ambergel_add_unit in the shapes real projects have, with one generator and one
# form of units (AMBERGEL_TEST_FORMAT): calls
# from a subdirectory for targets of the parent and of a sibling directory, two
# files of one name told apart with NAME, top-level folder names holding ; # :,
# and what is refused at configure time (a source holding the build folder, a
# file whose name cannot name a unit). Asserts from the verbose build log what
# ran and what compiled, and the restored bytes.
#   cmake_shapes_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3 format=${AMBERGEL_TEST_FORMAT:-table}
# Parallel builds: two runs of the tool must never race in one folder.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project/sub" "$project/lib" "$project/data/de" "$project/data/fr" "$project/assets/img" \
         "$project/x;1" "$project/y#2" "$project/z:3"
printf '{"hello": "Hallo"}\n' > "$project/data/de/strings.json"
printf '{"hello": "Bonjour"}\n' > "$project/data/fr/strings.json"
printf 'config\n' > "$project/data/config.json"
printf '<svg/>\n' > "$project/assets/img/logo.svg"
printf 'index\n' > "$project/assets/index.html"
for d in 'x;1' 'y#2' 'z:3'; do printf '%s\n' "$d" > "$project/$d/f.txt"; done
# A folder whose path, not its own name, holds ";", and a file below it.
mkdir -p "$project/pa;rent/inner/deep"
printf 'inner\n' > "$project/pa;rent/inner/deep/i.txt"
printf 'gee\n' > "$project/pa;rent/g.txt"

cat > "$project/main.cpp" <<'EOF'
#include <filesystem>
#include <string>
#include "_assets.hpp"
#include "_config.hpp"
#include "_strings_de.hpp"
#include "_strings_fr.hpp"
#include "_x_1.hpp"
#include "_y_2.hpp"
#include "_z_3.hpp"
#include "_inner.hpp"
#include "_gee.hpp"
int from_lib();
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = argv[1];
    std::filesystem::create_directories(out + "/de");
    std::filesystem::create_directories(out + "/fr");
    recreate_config::recreate_file(out);
    recreate_strings_de::recreate_file(out + "/de");
    recreate_strings_fr::recreate_file(out + "/fr");
    recreate_assets::recreate_tree(out + "/assets");
    recreate_x_1::recreate_tree(out + "/x;1");
    recreate_y_2::recreate_tree(out + "/y#2");
    recreate_z_3::recreate_tree(out + "/z:3");
    recreate_inner::recreate_tree(out + "/inner");
    recreate_gee::recreate_file(out);
    return from_lib() == 7 ? 0 : 1;
}
EOF
cat > "$project/lib/lib.cpp" <<'EOF'
#include "_lib_data.hpp"
int from_lib() { return 7; }
bool restore_lib(const char* folder) { return recreate_lib_data::recreate_file(folder); }
EOF
printf 'lib data\n' > "$project/lib/lib_data.txt"
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<EOF
add_executable(app main.cpp)
target_compile_options(app PRIVATE -Wall -Wextra -Wpedantic -Werror)
add_subdirectory(lib)
add_subdirectory(sub)
target_link_libraries(app PRIVATE lib)
ambergel_add_unit(app data/de/strings.json NAME strings_de)
ambergel_add_unit(app data/fr/strings.json NAME strings_fr)
ambergel_add_unit(app "x;1")
ambergel_add_unit(app "y#2")
ambergel_add_unit(app "z:3")
ambergel_add_unit(app "pa;rent/inner")
ambergel_add_unit(app "pa;rent/g.txt" NAME gee)
EOF
printf 'add_library(lib STATIC lib.cpp)\n' > "$project/lib/CMakeLists.txt"
cat > "$project/sub/CMakeLists.txt" <<'EOF'
# Units for a target of the parent directory and one of a sibling directory.
ambergel_add_unit(app ../data/config.json)
ambergel_add_unit(app ../assets)
ambergel_add_unit(lib ../lib/lib_data.txt)
EOF

cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null
log=""
fail() { echo "FAIL ($generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
build() { log=$(cmake --build "$project/build" --verbose 2>&1) || fail "build failed"; }
bump() { bump_after "$project/build" "$@"; }
expect_noop() {
  build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  [ -z "$(compiled)" ] || fail "no-op build after $1 compiled $(compiled)"
  if [[ $generator == Ninja* ]]; then [ -z "$(other_steps)" ] || fail "no-op build after $1 did work"; fi
}
check_restore() {
  rm -rf "$work/out"
  status=$("$project/build/app" "$work/out") || fail "restore failed after $1"
  cmp "$project/data/config.json" "$work/out/config.json" || fail "config.json differs after $1"
  cmp "$project/data/de/strings.json" "$work/out/de/strings.json" || fail "de/strings.json differs after $1"
  cmp "$project/data/fr/strings.json" "$work/out/fr/strings.json" || fail "fr/strings.json differs after $1"
  diff -r "$project/assets" "$work/out/assets" >/dev/null || fail "assets differ after $1"
  for d in 'x;1' 'y#2' 'z:3'; do diff -r "$project/$d" "$work/out/$d" >/dev/null || fail "$d differs after $1"; done
  diff -r "$project/pa;rent/inner" "$work/out/inner" >/dev/null || fail "pa;rent/inner differs after $1"
  cmp "$project/pa;rent/g.txt" "$work/out/g.txt" || fail "g.txt differs after $1"
  grep -qxF "[ambergel] \"$work/out/de/strings.json\": created" <<<"$status" || fail "no status line for de: $status"
}

build
[ "$(tool_runs)" = 10 ] || fail "the first build ran the tool $(tool_runs) times, not once for each of 10 units"
check_restore "the first build"
if [ "$format" = table ]; then
  # A table unit's data compiles at its cheapest (-O0, no warnings); its code,
  # apart, at the target's own flags, warnings as errors included.
  data_line=$(grep -E -- "-o [^ ]*/_assets\.cpp\.o" <<<"$log")
  code_line=$(grep -E -- "-o [^ ]*/_ambergel_assets_code\.cpp\.o" <<<"$log") || fail "the code of _assets was not compiled"
  [ "$(grep -oE -- ' -O[0-3s]' <<<"$data_line" | tail -1)" = " -O0" ] || fail "the data is not compiled at -O0: $data_line"
  grep -qE -- ' -O0( |$)| -w( |$)' <<<"$code_line" && fail "the code is compiled as data is: $code_line"
  grep -qF -- "-Werror" <<<"$code_line" || fail "the code is not compiled at the target's flags: $code_line"
fi
expect_noop "the first build"

# An edit reaches the program and recompiles only its unit, wherever it was added.
for edit in data/config.json assets/img/logo.svg data/de/strings.json 'y#2/f.txt' 'pa;rent/g.txt' \
            'pa;rent/inner/deep/i.txt'; do
  printf 'edited\n' >> "$project/$edit"
  bump "$project/$edit"
  build
  [ "$(tool_runs)" = 1 ] || fail "an edit of $edit ran the tool $(tool_runs) times"
  case $edit in
    data/config.json) want=_config.cpp.o ;;
    assets/*) want=_assets.cpp.o ;;
    data/de/*) want=_ambergel_file_strings_de.cpp.o; [ "$format" = seed ] || want=_strings_de.cpp.o ;;
    *g.txt) want=_ambergel_file_gee.cpp.o; [ "$format" = seed ] || want=_gee.cpp.o ;;
    *i.txt) want=_inner.cpp.o ;;
    *) want=_y_2.cpp.o ;;
  esac
  [ "$(compiled)" = "$want" ] || fail "an edit of $edit compiled [$(compiled)], expected [$want]"
  check_restore "an edit of $edit"
  expect_noop "an edit of $edit"
done

# A unit file removed by hand is made again by the next build, a file under
# another name included.
gone_files=(_strings_de.cpp _strings_de.hpp _x_1.cpp)
[ "$format" = table ] && gone_files+=(_ambergel_x_1_code.cpp _ambergel_gee_code.cpp)
for gone in "${gone_files[@]}"; do
  rm "$project/build/ambergel/app/$gone"
  build
  [ -f "$project/build/ambergel/app/$gone" ] || fail "$gone was not made again"
  check_restore "a removed $gone"
  expect_noop "a removed $gone"
done

# A reconfigure keeps the links that units of another name are embedded through.
cmake "$project/build" >/dev/null
expect_noop "a reconfigure"

# Refused at configure time, in one message that says what to do.
cp "$project/CMakeLists.txt" "$work/CMakeLists.saved"
refused() {
  local setup=$1 expect=$2 out
  cp "$work/CMakeLists.saved" "$project/CMakeLists.txt"
  printf '%s\n' "$setup" >> "$project/CMakeLists.txt"
  if out=$(cmake -S "$project" -B "$project/build" 2>&1); then fail "configure accepted: $setup"; fi
  out=$(tr '\n' ' ' <<<"$out" | tr -s ' ')
  grep -qF -- "$expect" <<<"$out" || { echo "$out"; fail "configure said something else for: $setup"; }
}
printf 'x' > "$project/c;d.txt"
mkdir -p "$project/inside"
# (A table unit takes such a name with "_" for each of those bytes, as a folder does.)
[ "$format" = table ] || refused 'ambergel_add_unit(app "c;d.txt")' "name the unit with NAME, for example NAME c_d"
refused 'ambergel_add_unit(app .)' "embed a folder that does not contain the build folder or DESTINATION"
refused 'ambergel_add_unit(app assets DESTINATION ${CMAKE_CURRENT_SOURCE_DIR}/assets/gen NAME other)' \
  "holds $project/assets/gen, where the build writes"
refused 'ambergel_add_unit(app data/config.json NAME "a b")' 'NAME "a b": the unit name "a b" must start with'
refused 'ambergel_add_unit(app assets NAME big PART_SIZE 7378697629483820647)' 'PART_SIZE "7378697629483820647" must be a whole number from 0 to 1000000000'
refused 'ambergel_add_unit(app assets NAME big FORMAT tables)' 'FORMAT "tables" must be table or seed'
refused 'ambergel_add_unit(app data/config.json DESTINATION more)' "give one of the two a name of its own with NAME"
cp "$work/CMakeLists.saved" "$project/CMakeLists.txt"
echo "ok: shapes with $generator, $format units"
