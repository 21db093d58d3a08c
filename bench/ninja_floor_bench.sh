#!/usr/bin/env bash
# What Ninja itself takes for a no-op over the 100,000 tiny files of
# consumer_steps_bench.sh, by the way a build file tells it of them, each a
# plain build.ninja of its own and nothing else (no CMake, no ambergel):
#   inputs     every file an input of one edge, in build.ninja;
#   deps log   200 edges of 500 files, read once from depfiles into Ninja's
#              deps log (`deps = gcc`), as a compile's headers are;
#   depfiles   200 edges of 500 files, each depfile read on every build, as
#              CMake 3.25 writes a custom command (`depfile =`, no `deps =`);
#   depfiles (800)  the same in 800 edges of 125 files;
# and beside them a consumer of the tree in table parts by the recipe for a
# hand-written Ninja file (ambergel-deps plan --ninja, g++), built once, whose
# no-op is the tree's check.
#
#   ninja_floor_bench.sh [--tools BUILD_DIR] [--runs N] [--work DIR]
#
# BUILD_DIR holds the tools (default: build). Prints each no-op's mean and its
# ratio to the inputs' (hyperfine), and the consumer's first build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tools=$here/build runs=10 work=${TMPDIR:-/tmp}/ambergel-ninja-floor
while [ $# -gt 0 ]; do
  case $1 in
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--tools BUILD_DIR] [--runs N] [--work DIR]" >&2; exit 2 ;;
  esac
done
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(29)
files = []
for i in range(100000):
    folder = os.path.join(work, "tiny", "d%03d" % (i % 1000))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "f%06d.txt" % i)
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(0, 20)))
    files.append(path)
files.sort()

def write(name, file, text):
    os.makedirs(os.path.join(work, name), exist_ok=True)
    with open(os.path.join(work, name, file), "w") as f:
        f.write(text)

write("inputs", "build.ninja", "rule touch\n  command = touch $out\nbuild out: touch " + " ".join(files) + "\n")
for name, edges, deps in (("deps-log", 200, "  deps = gcc\n"), ("depfiles", 200, ""), ("depfiles-800", 800, "")):
    per = (len(files) + edges - 1) // edges
    text = "rule dep\n  command = cp $out.src $out.d && touch $out\n  depfile = $out.d\n" + deps
    for k in range(edges):
        # The depfile each edge's command puts in place.
        write(name, "s%d.src" % k, "s%d: %s\n" % (k, " ".join(files[k * per:(k + 1) * per])))
        text += "build s%d: dep\n" % k
    write(name, "build.ninja", text)
PY

# The consumer: the tree beside its Ninja file, the objects in a folder of their own.
consumer=$work/consumer
mkdir -p "$consumer/gen"
cp -a "$work/tiny" "$consumer/tiny"
cat > "$consumer/build.ninja" <<EOF
builddir = build
ambergel_deps = $tools/ambergel-deps
rule cxx
  command = g++ -std=c++17 -O0 -w -Igen -MD -MF \$out.d -c \$in -o \$out
  depfile = \$out.d
  deps = gcc
rule link
  command = g++ -o \$out \$in \$objects
include gen/tiny.ninja
build build.ninja: phony gen/tiny.ninja
build build/main.o: cxx main.cpp || gen/_tiny.hpp
build build/app: link build/main.o | tiny_objects
  objects = \$tiny_objects
EOF
printf '#include "_tiny.hpp"\nint main() { return recreate_tiny::files().size() == 100000 ? 0 : 1; }\n' > "$consumer/main.cpp"
start=$(date +%s.%N)
(cd "$consumer" && "$tools/ambergel-deps" plan --ninja gen/tiny.ninja cxx build table 4096 tiny gen/tiny.plan \
   gen/tiny.resize tiny_part tiny gen && ninja >/dev/null)
first=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
"$consumer/build/app" || { echo "the consumer does not hold the tree" >&2; exit 1; }

for name in inputs deps-log depfiles depfiles-800; do
  ninja -C "$work/$name" >/dev/null
  ninja -C "$work/$name" | grep -q "no work to do" || { echo "$name: the second build did work" >&2; exit 1; }
done
# The consumer checks its tree on every build, and does nothing else.
ninja -C "$consumer" >/dev/null
if ninja -C "$consumer" | grep -E '^\[' | grep -vq 'Checking '; then
  echo "consumer: the second build did more than check the tree" >&2; exit 1
fi
hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" \
  -n inputs "ninja -C $work/inputs" -n "deps log" "ninja -C $work/deps-log" \
  -n depfiles "ninja -C $work/depfiles" -n "depfiles (800)" "ninja -C $work/depfiles-800" \
  -n "the recipe's consumer" "ninja -C $consumer" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
print("| build file | no-op (s) | against inputs |")
print("|---|---|---|")
for r in results:
    print("| %s | %.3f | %.2f × |" % (r["command"], r["mean"], r["mean"] / base))
PY
echo "the recipe's consumer: plan and first build $first s"
