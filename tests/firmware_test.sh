#!/usr/bin/env bash
# A memory-only table unit (--no-restore) in firmware: it compiles warning-free
# freestanding for a Cortex-M3 at C++17 and C++20 and with the hosted compilers,
# needs no heap, no exceptions and no static initializer, keeps its table and
# bytes in read-only data, and a program of it, run on qemu-system-arm (an
# MPS2-AN385 board, semihosting for printf and the exit status), finds every
# path of a random tree with its bytes' digest, and no missing path. The same
# program, built by a CMake project for the board (a toolchain file of its own)
# that takes ambergel through add_subdirectory and calls ambergel_add_unit with
# RESTORE OFF, runs the same: the companion is built for this machine, and none
# of ambergel's programs for the board.
#   firmware_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
for tool in arm-none-eabi-g++ arm-none-eabi-nm arm-none-eabi-size qemu-system-arm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

# A random tree of 60 files in a few folders, and the program's list of them:
# each path with its FNV-1a digest, computed here.
python3 - "$work" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(40)
entries = []
for n in range(60):
    folder = rng.choice(["", "img", "img/icons", "text", "text/de", "z"])
    name = "%s%02d.%s" % (rng.choice(["a", "b", "long-name_"]), n, rng.choice(["txt", "bin", "png"]))
    rel = folder + "/" + name if folder else name
    data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 7, 100, 3000])))
    path = os.path.join(root, "tree", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    entries.append((rel, h))
with open(os.path.join(root, "expected.inc"), "w") as f:
    for rel, h in sorted(entries):
        f.write('    {"%s", 0x%016xULL},\n' % (rel, h))
PY
"$build_dir/ambergel-table" -s --no-restore "$work/tree" "$work/gen" || fail "the memory-only unit was not written"
header=$work/gen/_tree.hpp unit=$work/gen/_tree.cpp
grep -E '^#include <' "$header" "$unit" | grep -vE '<(cstddef|cstdint|string_view)>' &&
  fail "the memory-only unit includes more than <cstddef>, <cstdint> and <string_view>"
grep -q 'recreate_tree(' "$header" && fail "the memory-only unit declares a restore"

cat > "$work/main.cpp" <<'EOF'
#include "_tree.hpp"
#include <cstdint>
#include <cstdio>
struct expected {
    const char* path;
    std::uint64_t hash;
};
constexpr expected all[] = {
#include "expected.inc"
};
// A file's entry is two pointers and two lengths, all a firmware pays for it.
static_assert(sizeof(recreate_tree::file) <= 16, "a file's entry costs more than 16 bytes");
int main() {
    int found = 0, wrong = 0;
    for (const expected& e : all) {
        const recreate_tree::file* f = recreate_tree::find(e.path);
        if (!f) continue;
        ++found;
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char c : f->bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        if (h != e.hash) ++wrong;
    }
    const bool missing = recreate_tree::find("img/missing.png") == nullptr && recreate_tree::find("") == nullptr;
    std::printf("found %d of %d, %d wrong, missing %s\n", found, static_cast<int>(sizeof all / sizeof all[0]), wrong,
                missing ? "null" : "found");
    return found == static_cast<int>(sizeof all / sizeof all[0]) && wrong == 0 && missing ? 0 : 1;
}
EOF
cat > "$work/start.cpp" <<'EOF'
// The vector table at address 0: the stack's top (the end of the board's first
// 4 MiB of RAM) and the reset handler, which hands over to the C library's start.
extern "C" void _start();
extern "C" void reset_handler() { _start(); }
extern "C" const void* const vectors[] __attribute__((section(".vectors"), used)) = {
    reinterpret_cast<const void*>(0x00400000), reinterpret_cast<const void*>(&reset_handler)};
EOF

cpu=(-mcpu=cortex-m3 -mthumb -Os)
strict=(-ffreestanding -fno-exceptions -fno-rtti -Wall -Wextra -Werror)
for std in 17 20; do
  arm-none-eabi-g++ "${cpu[@]}" -std=c++$std "${strict[@]}" -c "$unit" -o "$work/unit$std.o" 2>&1 ||
    fail "the unit does not compile freestanding at C++$std"
done
for cxx in g++ clang++; do
  command -v $cxx >/dev/null || continue
  $cxx -std=c++17 -Wall -Wextra -Werror -c "$unit" -o "$work/hosted.o" -I"$work/gen" ||
    fail "the unit does not compile with $cxx"
done
undefined=$(arm-none-eabi-nm -u "$work/unit17.o")
grep -qE 'malloc|_Znw|_Zna|__cxa|_Unwind' <<<"$undefined" && fail "the unit needs: $undefined"
sections=$(arm-none-eabi-size -A "$work/unit17.o")
awk '$1 == ".data" && $2 != 0 { exit 1 }' <<<"$sections" || fail "the unit has data that is not read-only: $sections"
grep -q '\.init_array' <<<"$sections" && fail "the unit has a static initializer: $sections"

arm-none-eabi-g++ "${cpu[@]}" -std=c++17 -fno-exceptions -fno-rtti -Wall -Wextra -Werror -I"$work/gen" -I"$work" \
  --specs=rdimon.specs -Wl,--section-start=.vectors=0 \
  "$work/start.cpp" "$work/main.cpp" "$unit" -o "$work/firmware.elf" || fail "the firmware does not link"
out=$(timeout 60 qemu-system-arm -M mps2-an385 -nographic -semihosting -kernel "$work/firmware.elf") ||
  fail "the firmware failed on the board: $out"
[ "$out" = "found 60 of 60, 0 wrong, missing null" ] || fail "the firmware said: $out"
echo "ok: $out"

echo "== the same firmware from CMake, ambergel inside the project"
project=$work/project
mkdir -p "$project"
cp "$work/main.cpp" "$work/start.cpp" "$work/expected.inc" "$project/"
cp -r "$work/tree" "$project/tree"
cat > "$project/cortex-m3.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-m3 -mthumb -fno-exceptions -fno-rtti")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cat > "$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(firmware LANGUAGES CXX)
add_subdirectory("${AMBERGEL_SOURCE}" ambergel)
add_executable(firmware start.cpp main.cpp)
target_include_directories(firmware PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(firmware PRIVATE -Wall -Wextra -Werror)
target_link_options(firmware PRIVATE --specs=rdimon.specs -Wl,--section-start=.vectors=0)
ambergel_add_unit(firmware tree RESTORE OFF)
EOF
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel --toolchain "$project/cortex-m3.cmake" \
  -DAMBERGEL_SOURCE="$source_dir" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the firmware's configure failed"; }
ninja -C "$project/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the firmware's build failed"; }
built=$(find "$project/build" -path "$project/build/_ambergel_host" -prune -o -type d -name 'ambergel_*.dir' -print)
[ -z "$built" ] || fail "ambergel's programs were built for the board: $built"
out=$(timeout 60 qemu-system-arm -M mps2-an385 -nographic -semihosting -kernel "$project/build/firmware") ||
  fail "the CMake firmware failed on the board: $out"
[ "$out" = "found 60 of 60, 0 wrong, missing null" ] || fail "the CMake firmware said: $out"
echo "ok: $out"
