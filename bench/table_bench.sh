#!/usr/bin/env bash
# Table units as a consumer builds them (ambergel_add_unit, Release, Ninja, every
# core, default settings), beside seed units and beside peers of another kind,
# all in one run on this machine:
#   - a real tree (default /usr/share/man, copied first): the full build counted
#     from the configure, and the rebuild after an edit of one file, against
#     glib-compile-resources' generate, compile and link of the same tree (and
#     its edit: regenerate, recompile, relink); per compiler;
#   - one file of 64 MiB of random bytes: its table unit's compile (time, peak
#     memory) against clang-19's #embed of the same bytes;
#   - 100,000 tiny files: configure and full build;
#   - generating the real tree's unit in each form (the tool alone).
# For each build, what 2 cores would take by the same steps: the larger of the
# longest step and the sum of all steps over 2 (from .ninja_log).
#
#   table_bench.sh [--tools BUILD_DIR] [--work DIR] [--tree TREE] [--compilers "g++ clang++"]
#                  [--seed] [--quick]
#
# --seed also builds the real tree and the 100,000 files as seed units (minutes).
# --quick: the real tree and the 64 MiB file only, with g++.
# Needs cmake, ninja, python3, /usr/bin/time; glib-compile-resources (Debian's
# libglib2.0-dev-bin, libglib2.0-dev) and clang-19 where their rows are wanted.
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/build_helpers.sh"  # consumer_head
tools=$here/build work=${TMPDIR:-/tmp}/ambergel-table-bench tree=/usr/share/man compilers="g++ clang++"
seed=0 quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --work) work=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --compilers) compilers=$2; shift 2 ;;
    --seed) seed=1; shift ;;
    --quick) quick=1; compilers=g++; shift ;;
    *) echo "usage: $0 [--tools BUILD_DIR] [--work DIR] [--tree TREE] [--compilers LIST] [--seed] [--quick]" >&2
       exit 2 ;;
  esac
done
rm -rf "$work" && mkdir -p "$work"
trap 'status=$?; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"; [ $status = 0 ] || echo "table_bench.sh: failed (status $status)" >&2' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 |"); printf '%-58s %10s s  %12s  %s\n' "$1" "$2" "$3" "$4"; }
# Seconds of the largest step, and what 2 cores would take: max(longest, sum / 2).
two_cores() {
  awk -F'\t' '!/^#/ { d = ($2 - $1) / 1000; if (!(($1, $2, $5) in seen)) { seen[$1, $2, $5] = 1; sum += d; if (d > top) top = d } }
              END { t = sum / 2; if (top > t) t = top; printf "%.1f s on 2 cores", t }' "$1/.ninja_log"
}
# Peak memory of the largest compile in a verbose Ninja build, from GNU time's
# wrapper around each compile (CMAKE_CXX_COMPILER_LAUNCHER).
peak_compile() { sort -n "$1" 2>/dev/null | tail -1 | awk '{ printf "largest compile %.0f MB", $1 / 1024 }'; }

launcher=$work/measure.sh
cat > "$launcher" <<EOF
#!/usr/bin/env bash
exec /usr/bin/time -a -o "$work/rss.\$\$" -f %M "\$@"
EOF
chmod +x "$launcher"
collect_rss() { cat "$work"/rss.* 2>/dev/null > "$1" || true; rm -f "$work"/rss.*; }

# A consumer project embedding $2 in form $3 with compiler $4, built from the
# configure; prints the wall time and leaves the build in $1.
consumer_build() {
  local dir=$1 source=$2 form=$3 cxx=$4 start
  mkdir -p "$dir/project"
  AMBERGEL_TEST_FORMAT=$form consumer_head "$here" "$tools" > "$dir/project/CMakeLists.txt"
  cat >> "$dir/project/CMakeLists.txt" <<EOF
add_executable(app main.cpp)
ambergel_add_unit(app "$source" NAME data)
EOF
  printf '#include "_data.hpp"\nint main(int, char** argv) { return recreate_data::recreate_tree(argv[1]) ? 0 : 1; }\n' \
    > "$dir/project/main.cpp"
  rm -f "$work"/rss.*
  start=$(now)
  cmake -S "$dir/project" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
  cmake --build "$dir/build" >/dev/null
  since "$start"
  collect_rss "$dir/rss"
}
edit_build() {
  local dir=$1 file=$2 start
  printf 'x' >> "$file"
  start=$(now)
  cmake --build "$dir/build" >/dev/null
  since "$start"
}

cp -a "$tree" "$work/tree"
files=$(find "$work/tree" -type f | wc -l)
mib=$(du -s --apparent-size -B1M "$work/tree" | cut -f1)
edited=$(find "$work/tree" -type f -name '*.gz' | sort | awk 'NR == 1')
[ -n "$edited" ] || edited=$(find "$work/tree" -type f | sort | awk 'NR == 1')
echo "== $tree: $files files, $mib MiB, on $(nproc) cores"

for cxx in $compilers; do
  t=$(consumer_build "$work/table-$cxx" "$work/tree" table "$cxx")
  row "$tree, table units, $cxx: full build from configure" "$t" "$(peak_compile "$work/table-$cxx/rss")" \
      "$(two_cores "$work/table-$cxx/build")"
  t=$(edit_build "$work/table-$cxx" "$edited")
  row "$tree, table units, $cxx: edit of one file" "$t" "" ""
  if [ $seed = 1 ]; then
    t=$(consumer_build "$work/seed-$cxx" "$work/tree" seed "$cxx")
    row "$tree, seed units, $cxx: full build from configure" "$t" "$(peak_compile "$work/seed-$cxx/rss")" \
        "$(two_cores "$work/seed-$cxx/build")"
    t=$(edit_build "$work/seed-$cxx" "$edited")
    row "$tree, seed units, $cxx: edit of one file" "$t" "" ""
  fi
  if command -v glib-compile-resources >/dev/null; then
    cc=gcc
    [ "$cxx" = clang++ ] && cc=clang
    g=$work/glib-$cxx
    mkdir -p "$g"
    gresource_xml "$work/tree" > "$g/tree.gresource.xml"
    printf '#include <gio/gio.h>\nGResource* tree_get_resource(void);\nint main(void) { return tree_get_resource() ? 0 : 1; }\n' > "$g/main.c"
    glib_build() {
      glib-compile-resources --sourcedir="$work/tree" --generate-source --target="$g/tree.c" "$g/tree.gresource.xml"
      /usr/bin/time -o "$g/rss" -f %M $cc -O2 -c "$g/tree.c" -o "$g/tree.o" $(pkg-config --cflags gio-2.0)
      $cc -O2 "$g/main.c" "$g/tree.o" -o "$g/app" $(pkg-config --cflags --libs gio-2.0)
    }
    start=$(now); glib_build; t=$(since "$start")
    row "$tree, glib-compile-resources + $cc: generate, compile, link" "$t" \
        "compile $(awk '{ printf "%.0f MB", $1 / 1024 }' "$g/rss")" ""
    printf 'x' >> "$edited"
    start=$(now); glib_build; t=$(since "$start")
    row "$tree, glib-compile-resources + $cc: edit of one file" "$t" "" ""
  fi
done

# The tool alone: each form's unit, best of 5, of the real tree, of 20,000 files
# of 1 KiB in 200 folders and of one 64 MiB file (the inputs of the throughput
# figures), alternating the two forms.
generate() {
  local label=$1 source=$2 mib form t
  mib=$(du -s --apparent-size -B1M "$source" | cut -f1)
  declare -A best=()
  for _ in 1 2 3 4 5; do
    for form in table seed; do
      rm -rf "$work/gen"
      start=$(now)
      if [ $form = table ]; then "$tools/ambergel-deps" unit -s "$source" "$work/gen"; else "$tools/ambergel" -s "$source" "$work/gen"; fi
      t=$(since "$start")
      best[$form]=$(awk -v a="$t" -v b="${best[$form]:-1e9}" 'BEGIN { print (a < b) ? a : b }')
      du -s --apparent-size -B1M "$work/gen" | cut -f1 > "$work/gen.$form"
    done
  done
  for form in table seed; do
    row "$label: generating its $form unit" "${best[$form]}" \
        "$(awk -v m="$mib" -v t="${best[$form]}" 'BEGIN { printf "%.0f MiB/s", (m < 1 ? 1 : m) / t }')" "$(cat "$work/gen.$form") MiB of text"
  done
}
python3 - "$work/kib" <<'EOF'
import os, sys
for d in range(200):
    folder = os.path.join(sys.argv[1], "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%02d" % f), "wb") as out:
            out.write(os.urandom(1024))
EOF
mkdir -p "$work/big"
head -c $((64 << 20)) /dev/urandom > "$work/big/big.bin"
generate "$tree" "$work/tree"
generate "20,000 files of 1 KiB" "$work/kib"
generate "64 MiB of random bytes" "$work/big/big.bin"

# One file of 64 MiB of random bytes.
"$tools/ambergel-deps" unit -s "$work/big/big.bin" "$work/big"
for cxx in $compilers; do
  flags=""
  [ "$cxx" = clang++ ] && flags=-stdlib=libc++
  start=$(now)
  /usr/bin/time -o "$work/big/rss" -f %M $cxx $flags -std=c++17 -O0 -c "$work/big/_big.cpp" -I"$work/big" -o "$work/big/big.o"
  t=$(since "$start")
  row "64 MiB of random bytes, table unit, $cxx -O0" "$t" "$(awk '{ printf "%.0f MB", $1 / 1024 }' "$work/big/rss")" ""
done
if command -v clang-19 >/dev/null; then
  printf 'const unsigned char data[] = {\n#embed "big.bin"\n};\nunsigned long size(void) { return sizeof data; }\n' \
    > "$work/big/embed.c"
  start=$(now)
  /usr/bin/time -o "$work/big/rss" -f %M clang-19 -std=c23 -O0 -c "$work/big/embed.c" -o "$work/big/embed.o"
  t=$(since "$start")
  row "64 MiB of random bytes, clang-19 #embed -O0" "$t" "$(awk '{ printf "%.0f MB", $1 / 1024 }' "$work/big/rss")" ""
fi

if [ $quick = 0 ]; then
  # 100,000 tiny files in 1,000 folders.
  python3 - "$work/tiny" <<'EOF'
import os, sys
root = sys.argv[1]
for d in range(1000):
    folder = os.path.join(root, "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%02d.txt" % f), "w") as out:
            out.write("file %d of folder %d\n" % (f, d))
EOF
  forms=table
  [ $seed = 1 ] && forms="table seed"
  for form in $forms; do
    mkdir -p "$work/tiny-$form/project"
    AMBERGEL_TEST_FORMAT=$form consumer_head "$here" "$tools" > "$work/tiny-$form/project/CMakeLists.txt"
    printf 'add_executable(app main.cpp)\nambergel_add_unit(app "%s" NAME data)\n' "$work/tiny" >> "$work/tiny-$form/project/CMakeLists.txt"
    printf '#include "_data.hpp"\nint main(int, char** argv) { return recreate_data::recreate_tree(argv[1]) ? 0 : 1; }\n' \
      > "$work/tiny-$form/project/main.cpp"
    start=$(now)
    cmake -S "$work/tiny-$form/project" -B "$work/tiny-$form/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    c=$(since "$start")
    cmake --build "$work/tiny-$form/build" >/dev/null
    t=$(since "$start")
    row "100,000 tiny files, $form units, g++: full build from configure" "$t" "configure $c s" \
        "$(two_cores "$work/tiny-$form/build")"
  done
fi

echo
echo "| what | wall | memory or rate | note |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
