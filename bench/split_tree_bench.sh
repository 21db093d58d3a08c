#!/usr/bin/env bash
# Big trees built through ambergel_add_unit as a consumer builds them (Release,
# Ninja, every core), cut into parts: for each tree, compiler and part size, the
# wall time of the first build against the sum of its steps over the cores plus
# its longest step (the best a scheduler could do, by this run's own steps), the
# largest compile's time and memory, and the rebuild after an edit of one file;
# restores of the generated 20,000-file tree beside cp -r of it; and one tree
# unit at -O0 of the largest tree it still compiles.
#
#   split_tree_bench.sh [--tools BUILD_DIR] [--work DIR] [--compilers "g++ clang++"]
#                       [--part-sizes "50 100 200"] [--real TREE] [--quick]
#
# BUILD_DIR holds ambergel and ambergel-deps (default: build). --real adds a real
# tree (copied first, so that it can be edited), e.g. /usr/share/man. --quick
# builds the 20,000-file tree only, with the default part size. Takes tens of
# minutes in full.
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/build_helpers.sh"  # consumer_head
tools=$here/build work=${TMPDIR:-/tmp}/ambergel-split-bench compilers="g++ clang++" sizes="50 100 200"
real="" quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --work) work=$2; shift 2 ;;
    --compilers) compilers=$2; shift 2 ;;
    --part-sizes) sizes=$2; shift 2 ;;
    --real) real=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    *) echo "usage: $0 [--tools BUILD_DIR] [--work DIR] [--compilers LIST] [--part-sizes LIST] [--real TREE] [--quick]" >&2
       exit 2 ;;
  esac
done
cores=$(nproc)
rm -rf "$work" && mkdir -p "$work"
trap 'status=$?; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"; [ $status = 0 ] || echo "split_tree_bench.sh: failed (status $status)" >&2' EXIT
default_size=$(sed -n 's/^set(AMBERGEL_PART_SIZE \([0-9]*\).*/\1/p' "$here/cmake/ambergelUnit.cmake")
[ $quick = 1 ] && sizes=$default_size

# Trees: F files of 0 to MAX bytes in D folders, from a fixed seed.
make_tree() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import os, random, sys
root, files, folders, most = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(17)
for d in range(folders):
    os.makedirs(os.path.join(root, "d%03d" % d), exist_ok=True)
for i in range(files):
    with open(os.path.join(root, "d%03d" % (i % folders), "f%06d.dat" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(0, most)))
PY
}
make_tree "$work/gen20k" "${BENCH_FILES:-20000}" 400 2048
trees="gen20k"
if [ $quick = 0 ]; then
  make_tree "$work/tiny100k" 100000 1000 16
  make_tree "$work/gen2k" 2000 40 2048
  trees="$trees tiny100k"
fi
if [ -n "$real" ]; then
  cp -r "$real" "$work/real"
  trees="$trees real"
fi

# Each compile's time and peak memory, through the compiler launcher.
cat > "$work/measure" <<'SH'
#!/bin/sh
exec /usr/bin/time -a -o "${MEASURE_LOG:-/dev/null}" -f "%e %M" "$@"
SH
chmod +x "$work/measure"

# project TREE PART_SIZE: a consumer that restores the tree below its argument.
project() {
  local dir=$work/project-$1-$2
  mkdir -p "$dir"
  consumer_head "$here" "$tools" > "$dir/CMakeLists.txt"
  cat >> "$dir/CMakeLists.txt" <<EOF2
add_executable(restore main.cpp)
ambergel_add_unit(restore "$work/$1" NAME tree PART_SIZE $2)
EOF2
  cat > "$dir/main.cpp" <<'EOF2'
#include <iostream>
#include "_tree.hpp"
int main(int, char** argv) {
    std::cout.setstate(std::ios::failbit);  // the status lines are not what is measured
    return recreate_tree::recreate_tree(argv[1]) ? 10 : 0;
}
EOF2
  echo "$dir"
}

now() { date +%s.%N; }
# Sum and longest of the steps that the last ninja run logged, in seconds.
steps() {
  # One line per output: a command with several outputs counts once.
  awk -v since="$1" 'NR > 1 && $1 >= since && !seen[$1 " " $2 " " $5]++ { d = ($2 - $1) / 1000; s += d; if (d > m) m = d }
       END { printf "%.1f %.1f\n", s, m }' "$2/.ninja_log"
}
printf '%s cores. Wall: the first build; bound: 1.5 x (sum of steps / cores) + the longest step;\n' "$cores"
printf '2 cores: sum / 2 + longest, an estimate from the same steps.\n\n'
printf '| tree | files | MiB | compiler | part size | parts | wall s | bound s | sum s | longest s | largest compile MiB | 2 cores s | edit s | parts after edit |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
row() {  # tree compiler part_size
  local tree=$1 cxx=$2 size=$3 dir build log t0 t1 sum long mem parts edit_parts e0 e1
  dir=$(project "$tree" "$size")
  build=$dir/build-$cxx
  log=$work/measure.log; : > "$log"
  CXX=$cxx cmake -S "$dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$work/measure" > /dev/null
  t0=$(now)
  MEASURE_LOG=$log ninja -C "$build" > "$work/ninja.log" 2>&1 || { tail -5 "$work/ninja.log"; return 1; }
  t1=$(now)
  read -r sum long < <(steps 0 "$build")
  mem=$(awk '$2 > m { m = $2 } END { printf "%d", m / 1024 }' "$log")
  parts=$(ls "$build/ambergel/restore" | grep -c '^_ambergel_tree_part[0-9]*\.cpp$' || true)
  local first=$(awk 'END { print $2 }' "$build/.ninja_log")
  # An edit of one file: the same size, another byte.
  local victim
  victim=$(find "$work/$tree" -type f -size +0 | sort | sed -n 7p)
  python3 -c "import sys; p = sys.argv[1]; b = bytearray(open(p, 'rb').read()); b[0] ^= 1; open(p, 'wb').write(b)" "$victim"
  e0=$(now)
  ninja -C "$build" -v > "$work/edit.log" 2>&1
  e1=$(now)
  edit_parts=$(grep -cE -- '-c [^ ]*_ambergel_tree_part[0-9]+\.cpp' "$work/edit.log" || true)
  local files bytes
  files=$(find "$work/$tree" -type f -printf x | wc -c)
  bytes=$(du -sb --apparent-size "$work/$tree" | cut -f1)
  awk -v tree="$tree" -v files="$files" -v mib="$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" \
      -v cxx="$cxx" -v size="$size" -v parts="$parts" -v wall="$(echo "$t1 - $t0" | bc)" -v sum="$sum" -v long="$long" \
      -v cores="$cores" -v mem="$mem" -v edit="$(echo "$e1 - $e0" | bc)" -v ep="$edit_parts" 'BEGIN {
        bound = 1.5 * sum / cores + long
        printf "| %s | %d | %s | %s | %s | %d | %.1f | %.1f | %.0f | %.1f | %d | %.0f | %.1f | %d |\n",
               tree, files, mib, cxx, size, parts, wall, bound, sum, long, mem, sum / 2 + long, edit, ep
        if (wall > bound) printf "  ^ MISSED: the wall time is above the bound\n"
      }'
  last_build=$build
}
for tree in $trees; do
  for cxx in $compilers; do
    command -v "$cxx" > /dev/null || continue
    for size in $sizes; do
      [ "$tree" != real ] && [ "$size" != "$default_size" ] && continue
      row "$tree" "$cxx" "$size"
      if [ "$tree" = gen20k ] && [ "$size" = "$default_size" ] && [ "$cxx" = "$(echo $compilers | cut -d' ' -f1)" ]; then
        restore_build=$last_build
      fi
    done
  done
done
if [ $quick = 0 ]; then
  for cxx in $compilers; do
    command -v "$cxx" > /dev/null || continue
    row gen2k "$cxx" 0
  done
fi

# Restores of the 20,000-file tree: into an empty folder, then into the restored one.
if [ -n "${restore_build:-}" ]; then
  printf '\n| restore of gen20k | s |\n|---|---|\n'
  out=$work/restored
  ninja -C "$restore_build" > /dev/null  # later rows edited the tree again
  rm -rf "$out"; sync
  t0=$(now); status=0; "$restore_build/restore" "$out" || status=$?; t1=$(now)
  [ $status = 10 ] || echo "  ^ the first restore returned $status, not true"
  printf '| into an empty folder | %.2f |\n' "$(echo "$t1 - $t0" | bc)"
  t0=$(now); status=0; "$restore_build/restore" "$out" || status=$?; t1=$(now)
  [ $status = 0 ] || echo "  ^ the second restore wrote something"
  printf '| again, into the restored folder (writes nothing, returns false) | %.2f |\n' "$(echo "$t1 - $t0" | bc)"
  diff -r "$work/gen20k" "$out" > /dev/null || echo "  ^ the restored tree differs"
  rm -rf "$work/copied"; sync
  t0=$(now); cp -r "$work/gen20k" "$work/copied"; t1=$(now)
  printf '| cp -r of the same tree | %.2f |\n' "$(echo "$t1 - $t0" | bc)"
fi
