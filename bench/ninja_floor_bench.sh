#!/usr/bin/env bash
# What Ninja itself takes for a no-op over the 100,000 tiny files of
# consumer_steps_bench.sh, by the way a build file tells it of them, each a
# plain build.ninja of its own and nothing else (no CMake, no ambergel):
#   inputs     every file an input of one edge, in build.ninja;
#   deps log   200 edges of 500 files, read once from depfiles into Ninja's
#              deps log (`deps = gcc`), as a compile's headers are;
#   depfiles   200 edges of 500 files, each depfile read on every build, as
#              CMake 3.25 writes a custom command (`depfile =`, no `deps =`);
#   depfiles (800)  the same in 800 edges of 125 files.
#
#   ninja_floor_bench.sh [--runs N] [--work DIR]
#
# Prints each no-op's mean and its ratio to the inputs' (hyperfine).
set -euo pipefail
runs=10 work=${TMPDIR:-/tmp}/ambergel-ninja-floor
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--work DIR]" >&2; exit 2 ;;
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

def write(name, text):
    os.makedirs(os.path.join(work, name), exist_ok=True)
    with open(os.path.join(work, name, "build.ninja"), "w") as f:
        f.write(text)

write("inputs", "rule touch\n  command = touch $out\nbuild out: touch " + " ".join(files) + "\n")
for name, edges, deps in (("deps-log", 200, "  deps = gcc\n"), ("depfiles", 200, ""), ("depfiles-800", 800, "")):
    per = (len(files) + edges - 1) // edges
    text = "rule dep\n  command = cp $out.src $out.d && touch $out\n  depfile = $out.d\n" + deps
    for k in range(edges):
        with open(os.path.join(work, name + ".s%d" % k), "w") as f:
            f.write("s%d: %s\n" % (k, " ".join(files[k * per:(k + 1) * per])))
        text += "build s%d: dep\n" % k
    write(name, text)
    for k in range(edges):
        os.rename(os.path.join(work, name + ".s%d" % k), os.path.join(work, name, "s%d.src" % k))
PY

for name in inputs deps-log depfiles depfiles-800; do
  ninja -C "$work/$name" >/dev/null
  ninja -C "$work/$name" | grep -q "no work to do" || { echo "$name: the second build did work" >&2; exit 1; }
done
hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" \
  -n inputs "ninja -C $work/inputs" -n "deps log" "ninja -C $work/deps-log" \
  -n depfiles "ninja -C $work/depfiles" -n "depfiles (800)" "ninja -C $work/depfiles-800" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
print("| build file | no-op (s) | against inputs |")
print("|---|---|---|")
for r in results:
    print("| %s | %.3f | %.2f × |" % (r["command"], r["mean"], r["mean"] / base))
PY
