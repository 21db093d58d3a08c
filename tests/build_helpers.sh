# Shell helpers for the build-system tests; source it.

# Gives each FILE a time strictly later than everything below BUILD_DIR, so that
# coarse file times cannot hide a change (no future times, which would make Make
# rerun every time).
#   bump_after BUILD_DIR FILE...
bump_after() {
  local build=$1 newest f
  shift
  newest=$(find "$build" -type f -printf '%T@\n' | sort -n | tail -1)
  for f in "$@"; do
    for _ in $(seq 100); do
      touch -d "@$(date +%s.%N)" "$f"
      [ "$(awk -v a="$(stat -c %.9Y "$f")" -v b="$newest" 'BEGIN { print (a > b) }')" = 1 ] && break
      sleep 0.05
    done
  done
}

# The head of a consumer's CMakeLists.txt at policy level 3.16 that uses this
# build's tools and the function straight from the source tree, without an install,
# with units of the form AMBERGEL_TEST_FORMAT (table, the default, or seed).
#   consumer_head SOURCE_DIR BUILD_DIR
consumer_head() {
  cat <<EOF2
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES CXX)
set(AMBERGEL_FORMAT "${AMBERGEL_TEST_FORMAT:-table}" CACHE STRING "")
add_executable(ambergel::ambergel IMPORTED)
set_target_properties(ambergel::ambergel PROPERTIES IMPORTED_LOCATION "$2/ambergel")
add_executable(ambergel::deps IMPORTED)
set_target_properties(ambergel::deps PROPERTIES IMPORTED_LOCATION "$2/ambergel-deps")
include("$1/cmake/ambergelUnit.cmake")
EOF2
}

# What the build log in $log shows: the objects compiled (by file name, sorted,
# on one line) and the number of runs of the tool (either form's).
compiled() { grep -oE -- "-o [^ ]*\.dir/[^ ]+\.o" <<<"$log" | sed -E 's#.*/##' | sort | tr '\n' ' ' | sed 's/ $//'; }
tool_runs() { grep -cE -- "/ambergel -s |/ambergel-deps (unit|part|seed) -s " <<<"$log" || true; }
# The steps of a Ninja build's verbose log in $log other than the trees' checks
# (the companion's stamp, partition and check modes, which run on every build), a line
# each: none in a no-op.
other_steps() { grep -E '^\[[0-9]+/[0-9]+\] ' <<<"$log" | grep -vE -- '/ambergel-deps (stamp|partition|check) ' || true; }

# The peer's resource list of every file below ROOT, by path, on standard output:
#   gresource_xml ROOT
gresource_xml() {
  python3 - "$1" <<'PY'
import os, sys
from xml.sax.saxutils import escape
root = sys.argv[1]
print('<?xml version="1.0" encoding="UTF-8"?>\n<gresources>\n  <gresource prefix="/tree">')
for folder, _, names in sorted(os.walk(root)):
    for name in sorted(names):
        path = os.path.relpath(os.path.join(folder, name), root)
        if os.path.isfile(os.path.join(root, path)):
            print('    <file>%s</file>' % escape(path))
print('  </gresource>\n</gresources>')
PY
}
