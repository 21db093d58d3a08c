#!/usr/bin/env bash
# Where GoogleTest is missing (simulated), the tool still configures and builds,
# while a configure that asks for the tests fails instead of skipping them.
#   configure_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
# Unoptimized: what is proven is that it configures and builds, not how fast it runs.
cmake -S "$source_dir" -B "$work/tool" "$no_gtest" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$work/tool" --target ambergel -j4 >/dev/null
"$work/tool/ambergel" -s "$source_dir/examples/data/config.json" "$work/gen"
[ -f "$work/gen/_config.cpp" ] || { echo "FAIL: the tool built without tests made no unit"; exit 1; }
if out=$(cmake -S "$source_dir" -B "$work/tests" "$no_gtest" -DAMBERGEL_TESTS=ON 2>&1); then
  echo "FAIL: a configure that asked for the tests passed without GoogleTest"
  exit 1
fi
grep -q "GTest" <<<"$out" || { echo "FAIL: the configure failed for another reason:"; echo "$out"; exit 1; }
echo "ok"
