#!/usr/bin/env bash
# A split tree's consumer as its user lives with it (ambergel_add_unit, Release,
# Ninja, every core, default settings, g++), step by step, for this checkout and,
# with --before, for another one beside it in the same run, rounds interleaved:
# the full build counted from the configure, a no-op, an edit of one file, an
# addition, a removal and a renamed folder. Peers in the same run:
# glib-compile-resources' generate, compile and link of the same tree, and Ninja's
# no-op on a plain build.ninja that lists every file as an input of one edge.
# Trees: 100,000 files of up to 20 bytes in 1,000 folders, and a copy of a real
# tree (default /usr/share/man).
#
#   consumer_steps_bench.sh [--before SOURCE_DIR] [--tools BUILD_DIR] [--rounds N]
#                           [--real TREE] [--form table|seed] [--trees "tiny real"] [--work DIR]
#                           [--cxx g++|clang++]
# (--cxx clang++ compiles the units with clang++ and the peer's C with clang.)
#
# SOURCE_DIR is another checkout whose tools are built in SOURCE_DIR/build;
# BUILD_DIR holds this checkout's (default: build). Prints medians, in seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/build_helpers.sh"  # consumer_head
tools=$here/build before="" rounds=3 real=/usr/share/man form=table which="tiny real" cxx=g++
work=${TMPDIR:-/tmp}/ambergel-steps-bench
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --real) real=$2; shift 2 ;;
    --form) form=$2; shift 2 ;;
    --trees) which=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    *) echo "usage: $0 [--before SOURCE_DIR] [--tools BUILD_DIR] [--rounds N] [--real TREE] [--form table|seed] [--trees LIST] [--work DIR] [--cxx g++|clang++]" >&2
       exit 2 ;;
  esac
done
cc=gcc
[ "$cxx" = clang++ ] && cc=clang
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Versions: name, source folder, tools folder.
versions=("now|$here|$tools")
[ -n "$before" ] && versions=("before|$before|$before/build" "${versions[@]}")

trees=()
if [[ " $which " == *" tiny "* ]]; then
  python3 - "$work/tiny" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(29)
for i in range(100000):
    folder = os.path.join(root, "d%03d" % (i % 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%06d.txt" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(0, 20)))
PY
  trees+=(tiny)
fi
if [[ " $which " == *" real "* ]] && [ -d "$real" ]; then
  cp -a "$real" "$work/real"
  trees+=(real)
fi

declare -A times
record() { times["$1"]+="$2 "; }

# One consumer of tree $2 with the tools of version $1, every step timed.
steps() {
  local name=$1 tree=$2 source tools_dir dir start folder file
  IFS='|' read -r name source tools_dir <<<"$1"
  dir=$work/$name-$tree
  rm -rf "$dir" && mkdir -p "$dir/project"
  cp -a "$work/$tree" "$dir/tree"
  AMBERGEL_TEST_FORMAT=$form consumer_head "$source" "$tools_dir" > "$dir/project/CMakeLists.txt"
  printf 'add_executable(app main.cpp)\nambergel_add_unit(app "%s" NAME data)\n' "$dir/tree" >> "$dir/project/CMakeLists.txt"
  printf '#include "_data.hpp"\nint main(int, char** argv) { return recreate_data::recreate_tree(argv[1]) ? 0 : 1; }\n' \
    > "$dir/project/main.cpp"
  step() {  # label, then the change as a command
    local label=$1
    shift
    "$@"
    start=$(now)
    cmake --build "$dir/build" >/dev/null
    record "$name $tree $label" "$(since "$start")"
  }
  start=$(now)
  cmake -S "$dir/project" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$dir/build" >/dev/null
  record "$name $tree full build" "$(since "$start")"
  step "no-op" true
  folder=$(find "$dir/tree" -mindepth 1 -maxdepth 1 -type d | sort | awk 'NR == 3')
  file=$(find "$folder" -type f | sort | head -1)
  step "edit" sh -c "printf x >> '$file'"
  step "addition" sh -c "printf added > '$folder/added.txt'"
  step "removal" rm "$file"
  step "renamed folder" mv "$folder" "$folder.renamed"
  "$dir/build/app" "$dir/out" >/dev/null
  diff -r "$dir/tree" "$dir/out" >/dev/null || { echo "the restored $tree differs for $name" >&2; exit 1; }
  rm -rf "$dir"
}

glib() {
  local tree=$1 g=$work/glib-$1 start
  command -v glib-compile-resources >/dev/null || return 0
  rm -rf "$g" && mkdir -p "$g"
  start=$(now)
  gresource_xml "$work/$tree" > "$g/tree.gresource.xml"
  printf '#include <gio/gio.h>\nGResource* tree_get_resource(void);\nint main(void) { return tree_get_resource() ? 0 : 1; }\n' > "$g/main.c"
  glib-compile-resources --sourcedir="$work/$tree" --generate-source --target="$g/tree.c" "$g/tree.gresource.xml"
  $cc -O2 -c "$g/tree.c" -o "$g/tree.o" $(pkg-config --cflags gio-2.0)
  $cc -O2 "$g/main.c" "$g/tree.o" -o "$g/app" $(pkg-config --cflags --libs gio-2.0)
  record "glib $tree full build" "$(since "$start")"
}

# Ninja alone, on one edge whose inputs are every file of the tree.
bare_ninja() {
  local tree=$1 n=$work/ninja-$1 start
  rm -rf "$n" && mkdir -p "$n"
  python3 - "$work/$tree" > "$n/build.ninja" <<'EOF'
import os, sys
print("rule stamp\n  command = touch $out\nbuild out.stamp: stamp", end="")
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(folder, name)
        print(" $\n  " + path.replace("$", "$$").replace(" ", "$ ").replace(":", "$:"), end="")
print()
EOF
  ninja -C "$n" >/dev/null
  start=$(now)
  ninja -C "$n" >/dev/null
  record "ninja $tree no-op" "$(since "$start")"
}

for round in $(seq "$rounds"); do
  for tree in "${trees[@]}"; do
    for version in "${versions[@]}"; do steps "$version" "$tree"; done
    glib "$tree"
    bare_ninja "$tree"
  done
done

printf '| tree | step |'
for version in "${versions[@]}"; do printf ' %s |' "${version%%|*}"; done
printf ' peer |\n|---|---|'
for _ in "${versions[@]}"; do printf -- '---|'; done
printf -- '---|\n'
for tree in "${trees[@]}"; do
  for label in "full build" "no-op" "edit" "addition" "removal" "renamed folder"; do
    printf '| %s | %s |' "$tree" "$label"
    for version in "${versions[@]}"; do printf ' %s |' "$(tr ' ' '\n' <<<"${times["${version%%|*} $tree $label"]}" | grep . | median)"; done
    peer=""
    [ "$label" = "full build" ] && [ -n "${times["glib $tree full build"]:-}" ] &&
      peer="glib-compile-resources $(tr ' ' '\n' <<<"${times["glib $tree full build"]}" | grep . | median)"
    [ "$label" = "no-op" ] && peer="bare ninja $(tr ' ' '\n' <<<"${times["ninja $tree no-op"]}" | grep . | median)"
    printf ' %s |\n' "$peer"
  done
done
