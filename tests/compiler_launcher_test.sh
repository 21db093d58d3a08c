#!/usr/bin/env bash
# The parts of a split tree are plain compiles that compiler launchers serve:
#   ccache   after `ninja clean` of an unchanged tree, every compile is a cache hit
#            (from ccache's own statistics);
#   distcc   the parts compile on two distccd daemons on 127.0.0.1, standing in
#            for two hosts, and the program restores the same bytes.
# Skips (77) where the launcher is missing, and fails then under CI=true.
#   compiler_launcher_test.sh ccache|distcc SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
mode=$1 source_dir=$2 build_dir=$3
needs=$mode
[ "$mode" = distcc ] && needs="distcc distccd"
for program in $needs; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not installed"
    [ "${CI:-}" = true ] && { echo "FAIL: CI needs $program"; exit 1; }
    exit 77
  fi
done

work=$(mktemp -d)
chmod 755 "$work"
daemons=()
cleanup() {
  for pidfile in "${daemons[@]}"; do [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
project=$work/project
mkdir -p "$project/tree/a" "$project/tree/b"
for i in $(seq 1 40); do printf 'file %s\n' "$i" > "$project/tree/$([ $((i % 2)) = 0 ] && echo a || echo b)/f$i.txt"; done
cat > "$project/main.cpp" <<'EOF'
#include "_tree.hpp"
int main(int argc, char** argv) { return argc == 2 && recreate_tree::recreate_tree(argv[1]) ? 0 : 1; }
EOF
consumer_head "$source_dir" "$build_dir" > "$project/CMakeLists.txt"
printf 'add_executable(app main.cpp)\nambergel_add_unit(app tree PART_SIZE 8)\n' >> "$project/CMakeLists.txt"
fail() { echo "FAIL ($mode): $1"; exit 1; }
restores() {
  rm -rf "$work/out"
  "$project/build/app" "$work/out" >/dev/null || fail "the restore failed"
  diff -r "$project/tree" "$work/out" || fail "the restored tree differs"
}

case $mode in
ccache)
  export CCACHE_DIR=$work/ccache CCACHE_NOHASHDIR=1
  cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$project/build" >/dev/null || fail "the first build failed"
  parts=$(ls "$project/build/ambergel/app" | grep -c '^_ambergel_tree_part[0-9]*\.cpp$' || true)
  [ "$parts" -ge 4 ] || fail "the tree was cut into $parts parts"
  restores
  ccache -z >/dev/null
  cmake --build "$project/build" --target clean >/dev/null
  log=$(cmake --build "$project/build" --verbose 2>&1) || fail "the build after clean failed"
  grep -qE -- "/ambergel-deps part -s .* ambergel_tree_part0$" <<<"$log" || fail "the build after clean did not make the parts again"
  stats=$(ccache --print-stats)
  hits=$(awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }' <<<"$stats")
  misses=$(awk -F'\t' '$1 == "cache_miss" { print $2 }' <<<"$stats")
  # Every part, the aggregate and main.cpp.
  [ "$hits" = $((parts + 2)) ] && [ "$misses" = 0 ] ||
    { echo "$stats"; fail "$hits hits and $misses misses for $((parts + 2)) compiles"; }
  restores
  ;;
distcc)
  # distccd started as root runs as the distccd user: its log folder must be writable.
  mkdir -m 777 "$work/logs"
  base=$((20000 + RANDOM % 20000))
  hosts=""
  for port in $base $((base + 1)); do
    distccd --daemon --allow 127.0.0.1 --listen 127.0.0.1 --port "$port" --jobs 4 --log-level info \
      --log-file "$work/logs/$port.log" --pid-file "$work/logs/$port.pid"
    daemons+=("$work/logs/$port.pid")
    hosts="$hosts 127.0.0.1:$port/4"
  done
  for _ in $(seq 50); do [ -s "$work/logs/$((base + 1)).pid" ] && [ -s "$work/logs/$base.pid" ] && break; sleep 0.1; done
  # No compile on this machine: distcc fails where it cannot reach a daemon.
  export DISTCC_HOSTS=$hosts DISTCC_FALLBACK=0 DISTCC_DIR=$work/distcc
  mkdir "$DISTCC_DIR"
  cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=distcc >/dev/null
  log=$(cmake --build "$project/build" -j 8 2>&1) || { echo "$log" | tail -20; fail "the build through distcc failed"; }
  parts=$(ls "$project/build/ambergel/app" | grep -c '^_ambergel_tree_part[0-9]*\.cpp$' || true)
  done_here=0
  for port in $base $((base + 1)); do
    n=$(grep -c 'COMPILE_OK.*_ambergel_tree_part' "$work/logs/$port.log" || true)
    [ "$n" -gt 0 ] || { cat "$work/logs/$port.log"; fail "the daemon on port $port compiled no part"; }
    done_here=$((done_here + n))
  done
  [ "$done_here" = "$parts" ] || fail "the daemons compiled $done_here of $parts parts"
  restores
  ;;
*) echo "usage: $0 ccache|distcc SOURCE_DIR BUILD_DIR" >&2; exit 2 ;;
esac
echo "ok: the parts through $mode"
