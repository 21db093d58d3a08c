#!/usr/bin/env bash
# One resource library linked by an app and its test program: the data is
# embedded and compiled once for both, both read it, an edit rebuilds the one
# unit and relinks both, and a clash of two units of one namespace says how to
# share a library.
#   shared_library_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
generator=$1 source_dir=$2 build_dir=$3
format=${AMBERGEL_TEST_FORMAT:-table}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project/assets/css" "$project/tests"
printf 'body {}\n' > "$project/assets/css/site.css"
printf '<html></html>\n' > "$project/assets/index.html"
cat > "$project/main.cpp" <<'EOF'
#include "_assets.hpp"
#include <iostream>
int main(int argc, char** argv) {
    if (argc == 2) return recreate_assets::recreate_tree(argv[1]) ? 0 : 1;
    std::cout << "app " << recreate_assets::files().size() << "\n";
}
EOF
cat > "$project/tests/app_test.cpp" <<'EOF'
#include "_assets.hpp"
#include <iostream>
int main() {
    std::cout << "test " << recreate_assets::files().size() << "\n";
    return recreate_assets::files().size() == 2 ? 0 : 1;
}
EOF
# The table form reads in memory; the seed form restores only.
if [ "$format" = seed ]; then
  sed -i 's/recreate_assets::files().size()/2/' "$project/main.cpp" "$project/tests/app_test.cpp"
fi
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<'EOF'
ambergel_add_library(assets SOURCES assets)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE assets)
add_subdirectory(tests)
EOF
printf 'add_executable(app_test app_test.cpp)\ntarget_link_libraries(app_test PRIVATE assets)\n' \
  > "$project/tests/CMakeLists.txt"

log=""
fail() { echo "FAIL ($format, $generator): $1"; echo "--- build log:"; echo "$log"; exit 1; }
cmake -S "$project" -B "$project/build" -G "$generator" >/dev/null || fail "the configure failed"
build() { log=$(cmake --build "$project/build" --verbose 2>&1) || fail "the build failed after $1"; }
units() { compiled | tr ' ' '\n' | grep -c '^_assets' || true; }

build "the first build"
[ "$(tool_runs)" = 1 ] || fail "the first build ran the tool $(tool_runs) times, not once"
[ "$("$project/build/app")" = "app 2" ] || fail "the app does not read the library's data"
[ "$("$project/build/tests/app_test")" = "test 2" ] || fail "the test program does not read the library's data"
"$project/build/app" "$work/out" >/dev/null || fail "the restore failed"
diff -r "$project/assets" "$work/out" || fail "the restored tree differs"
[ "$(units)" -ge 1 ] || fail "the unit was not compiled"
first=$(units)

printf 'body { margin: 0 }\n' > "$project/assets/css/site.css"
bump_after "$project/build" "$project/assets/css/site.css"
build "an edit"
[ "$(tool_runs)" = 1 ] || fail "an edit ran the tool $(tool_runs) times"
[ "$(compiled | tr ' ' '\n' | grep -c '^_assets.cpp.o$' || true)" = 1 ] ||
  fail "an edit compiled $(compiled), not the unit once"
grep -qE -- "-o (tests/)?app_test " <<<"$log" && grep -qE -- "-o app " <<<"$log" || fail "an edit did not relink both programs"
rm -rf "$work/out"
"$project/build/app" "$work/out" >/dev/null
diff -r "$project/assets" "$work/out" || fail "the edit was not restored"
build "a no-op"
[ -z "$(compiled)" ] && [ "$(tool_runs)" = 0 ] || fail "a no-op compiled $(compiled) or ran the tool"

# Two units of one namespace: the message names both sources and the way to share.
printf 'ambergel_add_unit(app assets)\n' >> "$project/CMakeLists.txt"
if out=$(cmake -S "$project" -B "$project/build" 2>&1); then fail "two units of one namespace were accepted"; fi
flat=$(tr '\n' ' ' <<<"$out" | tr -s ' ')
grep -qF "both give the namespace recreate_assets" <<<"$flat" && grep -qF "ambergel_add_library(<name> SOURCES <source>)" <<<"$flat" ||
  { echo "$out"; fail "the clash did not say how to share one library"; }
sed -i '$d' "$project/CMakeLists.txt"

# One unit of several sources under the names the program uses: a folder under
# a prefix, a file under its own name, and a file that a rule of the build writes,
# at its path below a whence (table units).
if [ "$format" = table ]; then
  printf 'MIT\n' > "$project/LICENSE"
  mkdir -p "$project/extra"
  printf 'more\n' > "$project/extra/more.txt"
  cat >> "$project/CMakeLists.txt" <<'EOF'
ambergel_add_library(site PREFIX static SOURCES assets)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/version.txt
  COMMAND ${CMAKE_COMMAND} -E echo_append 1.0 > ${CMAKE_CURRENT_BINARY_DIR}/version.txt)
ambergel_add_resources(site WHENCE ${CMAKE_CURRENT_BINARY_DIR} PREFIX gen SOURCES ${CMAKE_CURRENT_BINARY_DIR}/version.txt)
ambergel_add_resources(site SOURCES LICENSE)
ambergel_add_resources(site PREFIX static SOURCES extra)
add_executable(site_app site.cpp)
target_link_libraries(site_app PRIVATE site)
ambergel_add_library(memory RESTORE OFF SOURCES assets)
add_executable(memory_app memory.cpp)
target_link_libraries(memory_app PRIVATE memory)
EOF
  cat > "$project/memory.cpp" <<'EOF'
#include "_memory.hpp"
#include <iostream>
int main() { std::cout << recreate_memory::find("css/site.css")->bytes << recreate_memory::files().size() << "\n"; }
EOF
  cat > "$project/site.cpp" <<'EOF'
#include "_site.hpp"
#include <iostream>
int main() {
    for (const recreate_site::file& f : recreate_site::files()) std::cout << f.path << " ";
    const recreate_site::file* v = recreate_site::find("gen/version.txt");
    std::cout << (v ? v->bytes.view() : "none") << "\n";
}
EOF
  cmake -S "$project" -B "$project/build" >/dev/null || fail "the configure of several sources failed"
  build "several sources"
  [ "$("$project/build/site_app")" = "LICENSE gen/version.txt static/css/site.css static/index.html static/more.txt 1.0" ] ||
    fail "several sources read: $("$project/build/site_app")"
  [ "$("$project/build/memory_app")" = "body { margin: 0 }
2" ] || fail "the memory-only unit read: $("$project/build/memory_app")"
  grep -q "recreate_tree" "$project/build/ambergel/memory/_memory.hpp" && fail "RESTORE OFF kept the restore"
  grep -q "#include <string>" "$project/build/ambergel/memory/_memory.hpp" && fail "RESTORE OFF kept <string>"
  build "several sources, again"
  [ -z "$(compiled)" ] && [ "$(tool_runs)" = 0 ] || fail "a no-op of several sources compiled $(compiled) or ran the tool"
  printf '<html>2</html>\n' > "$project/assets/index.html"
  bump_after "$project/build" "$project/assets/index.html"
  build "an edit of one of several sources"
  [ "$(compiled | tr ' ' '\n' | grep -c '^_site.cpp.o$' || true)" = 1 ] || fail "an edit of a source compiled $(compiled)"
  [ "$(compiled | tr ' ' '\n' | grep -c '^_assets.cpp.o$' || true)" = 1 ] || fail "the edit missed the other library"
  # A file that a folder gains later and another source gives too: the check says so.
  printf 'other\n' > "$project/extra/index.html"
  if log=$(cmake --build "$project/build" 2>&1); then fail "a clash of two sources was built"; fi
  grep -qF "two sources give the path static/index.html: $project/assets and $project/extra" <<<"$log" ||
    fail "the clash of two sources was not named"
  rm "$project/extra/index.html"

  # Several sources cut into parts: an edit recompiles the one part that holds
  # the file, and a clash that a folder gains later stops the sort.
  mkdir -p "$project/many/d"
  for i in $(seq 10 49); do head -c 2000 /dev/zero | tr '\0' "$((i % 10))" > "$project/many/d/f$i"; done
  cat >> "$project/CMakeLists.txt" <<'EOF'
ambergel_add_library(parted PART_SIZE 8 SOURCES many)
ambergel_add_resources(parted SOURCES LICENSE)
ambergel_add_resources(parted WHENCE ${CMAKE_CURRENT_BINARY_DIR} PREFIX gen SOURCES ${CMAKE_CURRENT_BINARY_DIR}/version.txt)
add_executable(parted_app parted.cpp)
target_link_libraries(parted_app PRIVATE parted)
EOF
  cat > "$project/parted.cpp" <<'EOF'
#include "_parted.hpp"
#include <iostream>
int main(int argc, char** argv) {
    if (argc == 2) return recreate_parted::recreate_tree(argv[1]) ? 0 : 1;
    const recreate_parted::file* v = recreate_parted::find("gen/version.txt");
    const recreate_parted::file* l = recreate_parted::find("LICENSE");
    std::cout << recreate_parted::files().size() << " " << (v ? v->bytes.view() : "none") << " "
              << (l ? l->bytes.view() : "none");
}
EOF
  out=$(cmake -S "$project" -B "$project/build" 2>&1) || { echo "$out"; fail "the configure of several sources in parts failed"; }
  parts=$(sed -nE "s/.*parted's sources is cut into ([0-9]+) parts.*/\1/p" <<<"$out")
  [ "${parts:-0}" -gt 2 ] || { echo "$out"; fail "several sources were not cut into parts"; }
  build "several sources in parts"
  [ "$("$project/build/parted_app")" = "42 1.0 MIT" ] || fail "several sources in parts read: $("$project/build/parted_app")"
  rm -rf "$work/parted"
  "$project/build/parted_app" "$work/parted" >/dev/null || fail "the restore of several sources in parts failed"
  diff -r "$project/many/d" "$work/parted/d" && cmp "$project/LICENSE" "$work/parted/LICENSE" ||
    fail "several sources in parts restored other bytes"
  printf 'edited\n' > "$project/many/d/f23"
  bump_after "$project/build" "$project/many/d/f23"
  build "an edit of several sources in parts"
  [ "$(compiled | tr ' ' '\n' | grep -c '^_ambergel_parted_part[0-9]*.cpp.o$' || true)" = 1 ] ||
    fail "an edit of several sources in parts compiled $(compiled), not one part"
  [ "$("$project/build/parted_app")" = "42 1.0 MIT" ] || fail "the edit lost a file: $("$project/build/parted_app")"
  printf 'other\n' > "$project/many/LICENSE"
  if log=$(cmake --build "$project/build" 2>&1); then fail "a clash of two sources in parts was built"; fi
  grep -qF "two sources give the path LICENSE: $project/many and $project/LICENSE" <<<"$log" ||
    fail "the clash of two sources in parts was not named"
  rm "$project/many/LICENSE"
  build "the clash removed"
  build "several sources in parts, again"
  [ -z "$(compiled)" ] && [ "$(tool_runs)" = 0 ] || fail "a no-op of several sources in parts compiled $(compiled) or ran the tool"
fi
echo "ok: one library of $format units for two programs with $generator (first build compiled $first unit files)"
