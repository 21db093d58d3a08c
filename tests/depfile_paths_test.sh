#!/usr/bin/env bash
# A consumer built with Ninja from a project folder and a build folder whose names
# hold NAME, at an old policy level (cmake_minimum_required 3.16): every file of
# an embedded tree, awkward names included, is tracked (its edit reruns the tool
# and the restored bytes follow), and a no-op build does no work. With NAME "#",
# configuring must fail with one line that says why.
#   depfile_paths_test.sh NAME SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
name=$1 source_dir=$2 build_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project="$work/project $name x"
build="$work/build $name x"
mkdir -p "$project/dol\$lar/sub"

files=('plain.txt' 'we$ird;name.txt' 'sp ace.txt' 'é.txt' "quo'te&amp" 'sub/pa(re)n%!.txt' 'sub/hash#x')
for f in "${files[@]}"; do printf '%s\n' "$f" > "$project/dol\$lar/$f"; done

cat > "$project/main.cpp" <<'EOF'
#include <string>
#include "_dol$lar.hpp"
int main(int argc, char** argv) { return argc == 2 && recreate_dol_lar::recreate_tree(argv[1]) ? 0 : 1; }
EOF
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
cat >> "$project/CMakeLists.txt" <<EOF
add_executable(app main.cpp)
ambergel_add_unit(app "dol\$lar")
EOF

if [ "$name" = "#" ]; then
  if out=$(cmake -S "$project" -B "$build" -G Ninja 2>&1); then echo "FAIL: a build folder with # configured"; exit 1; fi
  grep -qF 'which CMake does not allow in the path of a generated file' <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')" \
    || { echo "FAIL: configure said something else:"; echo "$out"; exit 1; }
  echo "ok: # refused at configure time"
  exit 0
fi

cmake -S "$project" -B "$build" -G Ninja >/dev/null
log=""
fail() { echo "FAIL (folder name $name): $1"; echo "--- build log:"; echo "$log"; exit 1; }
# What Ninja built is read from its own log, .ninja_log, whose new lines name each
# output a build made, however the command line quotes it.
built=""
# What a build made: the output of each compile and link in its verbose log.
ninja_build() {
  log=$(ninja -C "$build" -v 2>&1) || fail "build failed"
  built=$(grep -oE -- "-o ('[^']*'|\"[^\"]*\"|[^ ]+)" <<<"$log" | sed -E "s/^-o //; s/^['\"]//; s/['\"]$//" | sort -u || true)
  grep -q "not tracked" <<<"$log" && fail "a file is not tracked"
  return 0
}
# Ninja cannot read a compiler's depfile that names a path holding "'" or "&", so
# in such folders the program's own object and the unit's code (which includes
# headers from there too) recompile every time, and the program is linked again;
# the embed step and the unit's data must still do nothing.
expect_noop() {
  ninja_build
  [ "$(tool_runs)" = 0 ] || fail "no-op build after $1 ran the tool"
  grep -qF -- '_dol$lar.cpp.o' <<<"$built" && fail "no-op build after $1 recompiled the unit"
  if [[ $name == *[\'\&]* ]]; then
    [ -z "$(grep -vE '/main\.cpp\.o$|_code\.cpp\.o$|^app$' <<<"$built")" ] || fail "no-op build after $1 built: $built"
  else
    [ -z "$(other_steps)" ] || fail "no-op build after $1 did more than check the tree"
  fi
  return 0
}
bump() { bump_after "$build" "$@"; }
check_restore() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  "$build/app" "$work/out" >/dev/null || fail "restore failed after $1"
  diff -r "$project/dol\$lar" "$work/out" >/dev/null || fail "the restored tree differs after $1"
}

ninja_build
# (A build folder holding "$" takes Make's route, which Ninja, deciding up front,
# runs twice on a clean build: the header's rule, then the source's.)
[ "$(tool_runs)" -ge 1 ] || fail "the first build did not run the tool"
check_restore "the first build"
expect_noop "the first build"
for f in "${files[@]}"; do
  printf 'edited\n' >> "$project/dol\$lar/$f"
  bump "$project/dol\$lar/$f"
  ninja_build
  [ "$(tool_runs)" = 1 ] || fail "an edit of $(printf %q "$f") did not rerun the tool"
  grep -qF -- '_dol$lar.cpp.o' <<<"$built" || fail "an edit of $(printf %q "$f") did not recompile the unit"
  check_restore "an edit of $(printf %q "$f")"
  expect_noop "an edit of $(printf %q "$f")"
done
echo "ok: folders named with $name"
