#!/usr/bin/env bash
# A compressed resource library under CMake: ambergel_add_library(COMPRESS zstd)
# of a folder and a generated file, linked by a program that reads every file
# with read() and restores the tree exactly. The dictionary is trained by the
# first build and kept: an edit rewrites the unit with the same dictionary, and
# only a configure trains it again. The folder compressed in parts, as the tree's
# plan cuts it.
#   compressed_library_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }
[ -f /usr/include/zstd.h ] || { echo "skipped: zstd's headers (libzstd-dev) are not installed"; exit 77; }

project=$work/project
mkdir -p "$project/web/js"
for i in $(seq 1 30); do
  { for j in $(seq 1 $((i * 20))); do echo "function f$j(a, b) { return a + b * $i; }"; done; } > "$project/web/js/m$i.js"
done
printf '<html>site</html>\n' > "$project/web/index.html"
cat > "$project/main.cpp" <<'EOF2'
#include "_site.hpp"
#include <iostream>
int main(int argc, char** argv) {
    std::size_t frames = 0;
    for (const recreate_site::file& f : recreate_site::files()) {
        if (recreate_site::read(f).size() != f.size) return 1;
        frames += f.compressed;
    }
    const recreate_site::file* version = recreate_site::find("gen/version.txt");
    std::cout << recreate_site::files().size() << " files, " << frames << " frames, version "
              << (version ? recreate_site::read(*version) : "missing");
    return argc == 2 && !recreate_site::recreate_tree(argv[1], nullptr) ? 1 : 0;
}
EOF2
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<'EOF2'
add_custom_command(OUTPUT version.txt COMMAND ${CMAKE_COMMAND} -E echo 1.2.3 > version.txt VERBATIM)
ambergel_add_library(site COMPRESS zstd PART_SIZE 0 PREFIX static SOURCES web)
ambergel_add_resources(site PREFIX gen WHENCE ${CMAKE_CURRENT_BINARY_DIR} SOURCES ${CMAKE_CURRENT_BINARY_DIR}/version.txt)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE site)
EOF2

cmake -S "$project" -B "$project/build" -G Ninja >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the configure failed"; }
log=$(ninja -C "$project/build" -v 2>&1) || { echo "$log"; fail "the build failed"; }
said=$("$project/build/app" "$work/out") || fail "the program failed: $said"
[ "$said" = "32 files, 30 frames, version 1.2.3" ] || fail "the program said: $said"
diff -r "$project/web" "$work/out/static" || fail "the restored tree differs"
dictionary=$(find "$project/build/.ambergel" -name '*.dict')
[ -s "$dictionary" ] || fail "no dictionary was kept: $(ls "$project/build/.ambergel")"
stamp=$(stat -c %Y.%i "$dictionary")

echo "function added() {}" >> "$project/web/js/m3.js"
log=$(ninja -C "$project/build" -v 2>&1) || { echo "$log"; fail "the build after an edit failed"; }
[ "$(tool_runs)" = 1 ] || fail "an edit ran the tool $(tool_runs) times: $log"
[ "$(stat -c %Y.%i "$dictionary")" = "$stamp" ] || fail "an edit trained the dictionary again"
"$project/build/app" "$work/out" >/dev/null && diff -r "$project/web" "$work/out/static" ||
  fail "the edit was not restored"

cmake "$project/build" >/dev/null
[ ! -e "$dictionary" ] || fail "a configure kept the dictionary"
touch "$project/web/index.html"
ninja -C "$project/build" >/dev/null
[ -s "$dictionary" ] || fail "the build after a configure trained no dictionary"

# The same folder compressed in parts: the plan trains the dictionary, every
# part's frames are made with it, an edit compiles one part, and a configure
# that trains another dictionary has every part made again.
cat > "$project/parted.cpp" <<'EOF2'
#include "_parted.hpp"
int main(int, char** argv) {
    for (const recreate_parted::file& f : recreate_parted::files())
        if (recreate_parted::read(f).size() != f.size) return 1;
    return recreate_parted::recreate_tree(argv[1], nullptr) ? 0 : 1;
}
EOF2
cat >> "$project/CMakeLists.txt" <<'EOF2'
add_executable(parted parted.cpp)
ambergel_add_unit(parted web NAME parted COMPRESS zstd PART_SIZE 8)
EOF2
cmake "$project/build" >/dev/null || fail "the configure of the parts failed"
log=$(ninja -C "$project/build" -v 2>&1) || { echo "$log"; fail "the build of the parts failed"; }
parts=$(ls "$project/build/ambergel/parted" | grep -c '^_ambergel_parted_part[0-9]*\.hpp$' || true)
[ "$parts" -ge 2 ] || fail "the compressed tree is in $parts parts"
restored() { rm -rf "$work/parted" && "$project/build/parted" "$work/parted" && diff -r "$project/web" "$work/parted"; }
restored || fail "the compressed parts do not restore the tree"
compiled_parts() { grep -cE -- "-o [^ ]*_ambergel_parted_part[0-9]+\.cpp\.o" <<<"$log" || true; }
printf 'function more() {}\n' >> "$project/web/js/m30.js"
log=$(ninja -C "$project/build" -v 2>&1) || { echo "$log"; fail "the build after an edit failed"; }
[ "$(compiled_parts)" = 1 ] || fail "an edit compiled $(compiled_parts) parts"
restored || fail "the edit was not restored from the parts"
dictionary=$project/build/.ambergel/recreate_parted.plan.dict
before=$(md5sum <"$dictionary")
for i in 1 2 3 4 5; do seq 1 2000 | sed 's/^/let other_name_/' > "$project/web/js/m$i.js"; done
cmake "$project/build" >/dev/null
[ "$(md5sum <"$dictionary")" != "$before" ] || fail "the edit left the dictionary as it was"
log=$(ninja -C "$project/build" -v 2>&1) || { echo "$log"; fail "the build after a new dictionary failed"; }
[ "$(compiled_parts)" = "$(ls "$project/build/ambergel/parted" | grep -c '^_ambergel_parted_part[0-9]*\.hpp$')" ] ||
  fail "a new dictionary compiled $(compiled_parts) parts, not all"
restored || fail "the parts made with another dictionary do not restore the tree"
echo "ok: $said"
