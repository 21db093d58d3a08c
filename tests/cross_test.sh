#!/usr/bin/env bash
# A consumer cross-built from Linux: one program with a table unit of a tree in
# parts, a seed unit of the same tree and one of a file, which restores them all
# below a folder, reads every file with find(), and compares the bytes with the
# tree's.
#   windows  MinGW-w64, run under Wine; ambergel through add_subdirectory, so the
#            configure builds the companion for this machine (with CXXFLAGS set
#            for the target only, which the copy must not take) and builds none
#            of ambergel's programs for Windows;
#   aarch64  64-bit ARM Linux, and
#   s390x    big-endian s390x Linux, run under qemu-user; an installed ambergel,
#            found under the toolchain's find root through ambergel_DIR.
# In each, the companion's rules run the build machine's copy, with no emulator
# in front. Each target is skipped where its compiler or runner is missing; the
# test is skipped (77) when every target is.
#   cross_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || true)
trap '{ [ -n "$wine" ] && [ -d "$WINEPREFIX" ] && wineserver -k; } >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

# The tree: folders, an empty file, one past a restore's read, UTF-8 names.
tree=$work/consumer/tree
mkdir -p "$tree/img/icons" "$tree/docs" "$tree/données"
for i in $(seq 1 12); do printf 'file %d\n' "$i" > "$tree/docs/f$i.txt"; done
head -c 70000 /dev/urandom > "$tree/img/big.bin"
head -c 3000 /dev/urandom > "$tree/img/icons/a.png"
printf 'café\n' > "$tree/données/café.txt"
: > "$tree/empty"
(cd "$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) > "$work/consumer/paths.txt"

cat > "$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
if(AMBERGEL_SOURCE)
  add_subdirectory("${AMBERGEL_SOURCE}" ambergel)
else()
  find_package(ambergel 1 REQUIRED)
endif()
add_executable(app main.cpp)
ambergel_add_unit(app tree PART_SIZE 8 FORMAT table)
ambergel_add_unit(app tree NAME seeded FORMAT seed)
ambergel_add_unit(app note.txt FORMAT seed)
EOF
printf 'a note\n' > "$work/consumer/note.txt"
cat > "$work/consumer/main.cpp" <<'EOF'
// Restores both units below argv[1] and reads each path of the list argv[2] with
// find(), comparing the bytes with the file below the tree argv[3].
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include "_note.hpp"
#include "_seeded.hpp"
#include "_tree.hpp"
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string out = argv[1];
    recreate_tree::recreate_tree(out + "/table", nullptr);
    recreate_seeded::recreate_tree(out + "/seed");
    recreate_note::recreate_file(out);
    std::ifstream paths(argv[2]);
    int found = 0, wrong = 0;
    for (std::string path; std::getline(paths, path);) {
        const recreate_tree::file* f = recreate_tree::find(path);
        if (!f) continue;
        ++found;
        std::ifstream in(std::filesystem::u8path(std::string(argv[3]) + "/" + path), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || bytes != f->bytes.view()) ++wrong;
    }
    std::cout << "found " << found << " of " << recreate_tree::files().size() << ", " << wrong << " wrong, missing "
              << (recreate_tree::find("docs/missing") ? "found" : "null") << "\n";
}
EOF

# Builds the consumer for one target into $work/$name, runs it with RUNNER and
# checks the restored trees and the log; CONFIGURE holds the configure's options.
check_target() {
  local name=$1 runner=$2
  shift 2
  local build=$work/$name out=$work/$name-out log
  echo "== $name"
  cmake -S "$work/consumer" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name-configure.log" 2>&1 ||
    { cat "$work/$name-configure.log"; fail "$name: the configure failed"; }
  log=$(ninja -C "$build" -v 2>&1) || { echo "$log"; fail "$name: the build failed"; }
  grep -q 'ambergel-deps.* part ' <<<"$log" || fail "$name: the tree was not cut into parts: $log"
  if grep -E 'ambergel-deps' <<<"$log" | grep -qE 'wine|qemu'; then
    fail "$name: the companion ran under the target's emulator: $(grep -E 'wine|qemu' <<<"$log" | head -3)"
  fi
  mkdir -p "$out"
  local said
  said=$(cd "$work" && $runner "$build/app${suffix:-}" "$name-out" consumer/paths.txt consumer/tree 2>"$work/$name-run.log" |
         tr -d '\r' | tail -n 1) || { cat "$work/$name-run.log"; fail "$name: the program failed: $said"; }
  [ "$said" = "found $(wc -l <"$work/consumer/paths.txt") of $(wc -l <"$work/consumer/paths.txt"), 0 wrong, missing null" ] ||
    fail "$name: the program said: $said"
  diff -r "$tree" "$out/table" >/dev/null || fail "$name: the table unit's restore differs from the tree"
  cmp "$work/consumer/note.txt" "$out/note.txt" || fail "$name: the file's seed unit restored another file"
  # (On Windows a seed unit restores ASCII names only, as ambergel(1) says.)
  diff -r ${seed_diff:-} "$tree" "$out/seed" || fail "$name: the seed unit's restore differs from the tree"
  log=$(ninja -C "$build" -v 2>&1)
  grep -E '^\[[0-9]+/[0-9]+\]' <<<"$log" | grep -vqE 'ambergel-deps (stamp|partition) ' &&
    fail "$name: a no-op runs more than the checks: $log"
  echo "ok: $said"
  ran=$((ran + 1))
}
ran=0

# Windows, with ambergel inside the consumer.
mingw=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -n "$mingw" ] && [ -n "$wine" ] && command -v wineserver >/dev/null; then
  wineserver -p >/dev/null 2>&1 || true
  printf '#ifndef _WIN32\n#error the target flags reached the build machine copy\n#endif\n' > "$work/target_only.h"
  CXXFLAGS="-include $work/target_only.h" LDFLAGS="-static" suffix=.exe seed_diff="-x donn*" check_target windows "$wine" \
    --toolchain "$source_dir/cmake/mingw-w64.cmake" -DAMBERGEL_SOURCE="$source_dir"
  host=$work/windows/_ambergel_host/ambergel-deps
  [ "$(head -c 4 "$host" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "the companion's copy is not a program of this machine"
  [ -z "$(find "$work/windows" -name 'ambergel*.exe')" ] || fail "ambergel's programs were built for Windows: $(find "$work/windows" -name 'ambergel*.exe')"
  grep -q "$host part " <<<"$(ninja -C "$work/windows" -t commands app)" || fail "the rules do not run the copy by path"
  # Another compiler for the build machine configures the copy afresh.
  if clang=$(command -v clang++); then
    cmake "$work/windows" -DAMBERGEL_HOST_CXX="$clang" >"$work/windows-again.log" 2>&1 ||
      { cat "$work/windows-again.log"; fail "the configure with another compiler failed"; }
    grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$clang\$" "$work/windows/_ambergel_host/CMakeCache.txt" ||
      fail "the companion's copy kept its compiler: $(grep '^CMAKE_CXX_COMPILER:' "$work/windows/_ambergel_host/CMakeCache.txt")"
  fi
else
  echo "skipped windows: MinGW-w64 g++ (posix threads) or Wine is not installed"
fi

# Linux targets under qemu-user, with an installed ambergel.
prefix=$work/prefix
for arch in aarch64 s390x; do
  cxx=$(command -v $arch-linux-gnu-g++ || true) qemu=$(command -v qemu-$arch || true)
  if [ -z "$cxx" ] || [ -z "$qemu" ] || [ ! -d /usr/$arch-linux-gnu ]; then
    echo "skipped $arch: $arch-linux-gnu-g++ or qemu-$arch is not installed"
    continue
  fi
  [ -d "$prefix" ] || cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  cat > "$work/$arch.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_FIND_ROOT_PATH /usr/$arch-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $qemu -L /usr/$arch-linux-gnu)
EOF
  check_target "$arch" "$qemu -L /usr/$arch-linux-gnu" --toolchain "$work/$arch.cmake" \
    -Dambergel_DIR="$prefix/lib/cmake/ambergel"
done

[ "$ran" -gt 0 ] || { echo "skipped: no cross compiler with its runner is installed"; exit 77; }
echo "all passed ($ran targets)"
