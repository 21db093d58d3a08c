#!/usr/bin/env bash
# The flash a memory-only table unit costs a Cortex-M3 beyond its files' bytes
# and paths, against `xxd -i` arrays of the same files, by arm-none-eabi-size.
#   bench/flash_bench.sh [BUILD_DIR]   (default: build)
# A tree of 63 files of 1 to 3,000 random bytes in six folders, the same every run.
set -euo pipefail
build_dir=${1:-build}
table=$(realpath "$build_dir/ambergel-table")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cflags=(-mcpu=cortex-m3 -mthumb -Os -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -c)

python3 - "$work/tree" <<'PY'
import os, random, sys
rng = random.Random(63)
root = sys.argv[1]
folders = ["", "img", "img/icons", "fonts", "web", "web/js"]
for i in range(63):
    path = os.path.join(root, folders[i % 6], "f%02d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 3000))))
PY
files=$(cd "$work/tree" && find . -type f | sed 's|^\./||' | sort)
count=$(wc -l <<<"$files")
payload=$(cd "$work/tree" && while read -r f; do echo $(( $(stat -c %s "$f") + 1 + ${#f} + 1 )); done <<<"$files" |
          paste -sd+ | bc)

"$table" -s --no-restore "$work/tree" "$work/gen"
arm-none-eabi-g++ "${cflags[@]}" "$work/gen/_tree.cpp" -o "$work/unit.o"
(cd "$work/tree" && while read -r f; do xxd -i "$f"; done <<<"$files") > "$work/xxd.c"
sed -i 's/^unsigned/const unsigned/' "$work/xxd.c"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -c -x c "$work/xxd.c" -o "$work/xxd.o"

total() { arm-none-eabi-size -A "$1" | awk '$1 ~ /^\.(text|rodata|data)/ { s += $2 } END { print s }'; }
unit=$(total "$work/unit.o") xxd=$(total "$work/xxd.o")
code=$(arm-none-eabi-size -A "$work/unit.o" | awk '$1 ~ /^\.text/ { s += $2 } END { print s }')
echo "files: $count; their bytes and paths with a NUL each: $payload bytes"
arm-none-eabi-size -A "$work/unit.o" | awk '$2 > 0 && $1 ~ /^\./'
echo "the unit: $unit bytes; beyond the bytes and paths: $((unit - payload)) ($(( (unit - payload - code) / count )) a file, code $code)"
echo "xxd -i arrays: $xxd bytes"
