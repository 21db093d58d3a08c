#!/usr/bin/env bash
# A compressed resource library under CMake: ambergel_add_library(COMPRESS zstd)
# of a folder and a generated file, linked by a program that reads every file
# with read() and restores the tree exactly. The dictionary is trained by the
# first build and kept: an edit rewrites the unit with the same dictionary, and
# only a configure trains it again. A unit that asks for parts is refused.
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
ambergel_add_library(site COMPRESS zstd PREFIX static SOURCES web)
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

# Parts are refused, in one line naming the setting.
sed -i 's/ambergel_add_library(site COMPRESS zstd/ambergel_add_library(site COMPRESS zstd PART_SIZE 8/' "$project/CMakeLists.txt"
out=$(cmake "$project/build" 2>&1) && fail "COMPRESS with PART_SIZE 8 was taken"
tr -s " \n" "  " <<<"$out" | grep -q "a compressed unit is one unit; give PART_SIZE 0 or none" || fail "the refusal said: $out"
echo "ok: $said"
