#!/usr/bin/env bash
# A compressed resource library against glib-compile-resources' compressed
# resource, in one run, on a tree every machine with g++ has alike: the C++ and
# Linux headers (/usr/include/c++/<N>, linux and asm-generic, copied first).
#   - loadable bytes: `size -t` of the library's archive (bytes, paths, table,
#     dictionary) against that of glib's resource compiled by gcc -O2; the
#     decoders are shared libraries and counted on neither side;
#   - the build: the library's, from a fresh configure to the archive (CMake,
#     Ninja, every core), against glib's generate and gcc's compile;
#   - the restore into an empty folder, against tar -x of the same tree;
#   - the man pages (already gzip'd, default /usr/share/man): how many files a
#     compressed unit stores as they are, and that none is stored bigger.
# Medians of interleaved rounds, warm cache.
#   compress_bench.sh [--tools BUILD_DIR] [--rounds N] [--man TREE]
# Needs cmake, ninja, g++, gcc, tar, glib-compile-resources and gio's headers
# (libglib2.0-dev), and zstd's (libzstd-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tools=$here/build rounds=3 man=/usr/share/man
while [ $# -gt 0 ]; do
  case $1 in
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --man) man=$2; shift 2 ;;
    *) echo "usage: $0 [--tools BUILD_DIR] [--rounds N] [--man TREE]" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
elapsed() { local start; start=$(now); "$@" >/dev/null 2>&1; awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'; }

cxx_headers=$(ls -d /usr/include/c++/[0-9]* | sort -V | tail -1)
tree=$work/tree
mkdir -p "$tree"
cp -rL "$cxx_headers" "$tree/c++" && cp -rL /usr/include/linux "$tree/linux" && cp -rL /usr/include/asm-generic "$tree/asm-generic"
echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes ($cxx_headers, linux, asm-generic)"

# glib's resource of every file, compressed.
{
  echo '<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/h">'
  (cd "$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | sed 's|.*|<file compressed="true">&</file>|')
  echo '</gresource></gresources>'
} > "$work/res.xml"
glib_build() {
  glib-compile-resources --sourcedir="$tree" --generate-source --target="$work/res.c" "$work/res.xml" &&
    gcc -O2 $(pkg-config --cflags gio-2.0) -c "$work/res.c" -o "$work/res.o"
}

# The library, as a project builds it.
project=$work/project
mkdir -p "$project"
cat > "$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(headers LANGUAGES CXX)
add_executable(ambergel::ambergel IMPORTED)
set_target_properties(ambergel::ambergel PROPERTIES IMPORTED_LOCATION "$tools/ambergel")
add_executable(ambergel::deps IMPORTED)
set_target_properties(ambergel::deps PROPERTIES IMPORTED_LOCATION "$tools/ambergel-deps")
include("$here/cmake/ambergelUnit.cmake")
ambergel_add_library(headers COMPRESS zstd SOURCES "$tree")
add_executable(restore restore.cpp)
target_link_libraries(restore PRIVATE headers)
EOF
cat > "$project/restore.cpp" <<'EOF'
#include "_headers.hpp"
int main(int, char** argv) { return recreate_headers::recreate_tree(argv[1], nullptr) ? 0 : 1; }
EOF
ours_build() {
  rm -rf "$project/build"
  cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C "$project/build" headers
}

glib_times=() ours_times=()
for _ in $(seq "$rounds"); do
  glib_times+=("$(elapsed glib_build)")
  ours_times+=("$(elapsed ours_build)")
done
ninja -C "$project/build" >/dev/null
glib_time=$(printf '%s\n' "${glib_times[@]}" | median) ours_time=$(printf '%s\n' "${ours_times[@]}" | median)
glib_size=$(size -t "$work/res.o" | awk 'END { print $4 }')
ours_size=$(size -t "$project/build/libheaders.a" | awk 'END { print $4 }')

# The restore into an empty folder, against tar -x.
tar -C "$tree" -cf "$work/tree.tar" .
restore_times=() tar_times=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/out" && restore_times+=("$(elapsed "$project/build/restore" "$work/out")")
  rm -rf "$work/out" && mkdir "$work/out" && tar_times+=("$(elapsed tar -C "$work/out" -xf "$work/tree.tar")")
done
"$project/build/restore" "$work/restored" && diff -r "$tree" "$work/restored" >/dev/null || { echo "the restore differs" >&2; exit 1; }
restore_time=$(printf '%s\n' "${restore_times[@]}" | median) tar_time=$(printf '%s\n' "${tar_times[@]}" | median)

printf '\n%-44s %12s %12s %8s\n' "" "ambergel" "peer" "ratio"
row() { printf '%-44s %12s %12s %8.3f  (aim %s)\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { print a / b }')" "$4"; }
row "loadable bytes (size -t)" "$ours_size" "$glib_size" "<= 0.8"
row "build from the configure, s (glib: generate+cc)" "$ours_time" "$glib_time" "<= 1.5"
row "restore into an empty folder, s (tar -x)" "$restore_time" "$tar_time" "<= 1.2"

# The man pages: no file is stored bigger than it is.
"$tools/ambergel-table" -s --compress zstd --name man "$man" "$work/man"
python3 - "$work/man/_man.cpp" <<'EOF'
import re, sys
stored = grown = frames = 0
for line in open(sys.argv[1], encoding="latin-1"):
    m = re.match(r'    \{\{".*", \d+\}, \{bytes_\w+, (\d+)\}, 0x[0-9a-f]+ULL, \w+, (\w+), (\d+)\},$', line)
    if not m:
        continue
    kept, compressed, own = int(m.group(1)), m.group(2) == "true", int(m.group(3))
    stored += 1
    frames += compressed
    grown += kept > own
print("man pages: %d files, %d stored as frames, %d as they are, %d grown" % (stored, frames, stored - frames, grown))
sys.exit(1 if grown else 0)
EOF
