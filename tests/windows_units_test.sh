#!/usr/bin/env bash
# Table units on Windows: a unit that this build's companion writes, compiled
# with MinGW-w64 (warnings as errors, C++17 and C++20) and run under Wine,
# restores a tree of UTF-8 names byte for byte, finds them in memory, and a
# second restore writes nothing. Skipped (77) where MinGW-w64 or Wine is missing.
#   windows_units_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
wine=$(command -v wine64 || command -v wine || true)
if [ -z "$cxx" ] || [ -z "$wine" ]; then
  echo "skipped: MinGW-w64 g++ or Wine is not installed"
  exit 77
fi

work=$(mktemp -d)
# A Wine of our own: its prefix, and its server, which only this test stops.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

tree=$work/tree
mkdir -p "$tree/日本" "$tree/sp ace" "$tree/données"
printf 'café\n' > "$tree/café.txt"
printf 'nihon' > "$tree/日本/語.bin"
printf 'plain\n' > "$tree/plain.txt"
printf 'q\n' > "$tree/sp ace/q.txt"
head -c 70000 /dev/urandom > "$tree/données/big.bin"   # past one read of the restore
: > "$tree/empty"

"$build_dir/ambergel-deps" unit -s --name data --code _data_code.cpp "$tree" "$work/gen"
cat > "$work/gen/main.cpp" <<'EOF'
#include <cstdio>
#include <cstring>
#include "_data.hpp"
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::size_t n = 0;
    for (const recreate_data::file& f : recreate_data::files()) n += recreate_data::find(f.path) == &f;
    const recreate_data::file* cafe = recreate_data::find("caf\xc3\xa9.txt");
    std::printf("found %u of %u, cafe %d\n", static_cast<unsigned>(n),
                static_cast<unsigned>(recreate_data::files().size()),
                cafe && std::strcmp(cafe->bytes.data(), "caf\xc3\xa9\n") == 0);
    return recreate_data::recreate_tree(argv[1]) ? 0 : 1;
}
EOF
wineserver -p >/dev/null 2>&1 || true
for standard in c++17 c++20; do
  exe=$work/app-$standard.exe
  "$cxx" -std=$standard -Wall -Wextra -Wpedantic -Werror -O2 -static -I"$work/gen" -o "$exe" \
    "$work/gen/main.cpp" "$work/gen/_data.cpp" "$work/gen/_data_code.cpp" || fail "MinGW g++ -std=$standard failed"
  out=out-$standard
  # (Standard output in text mode: each line ends in CR LF there.)
  first=$(cd "$work" && "$wine" "$exe" "$out" 2>&1 | tr -d '\r') || fail "the restore under Wine failed ($standard): $first"
  grep -q "^found 6 of 6, cafe 1" <<<"$first" || fail "find() under Wine ($standard): $first"
  [ "$(grep -c '": created$' <<<"$first")" = 6 ] || fail "the first restore did not create 6 files ($standard): $first"
  diff -r "$tree" "$work/$out" || fail "the tree restored under Wine differs ($standard)"
  again=$(cd "$work" && "$wine" "$exe" "$out" 2>&1 | tr -d '\r') && fail "a second restore returned true ($standard): $again"
  [ "$(grep -c '": unchanged (hash match)$' <<<"$again")" = 6 ] || fail "a second restore wrote ($standard): $again"
done
echo "ok: table units restore UTF-8 names under Wine"
