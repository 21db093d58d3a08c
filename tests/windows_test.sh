#!/usr/bin/env bash
# The tool and the companion on Windows, cross-built with MinGW-w64 (the
# repository's toolchain file) and run under Wine, on a prefix and a server of
# this test's own:
#   1. the in-process tests (the I/O layer against the real Win32 calls, the
#      walk, names and literals, digests and byte arrays, the writers,
#      a rename that fails) and the walk and the sort over the in-memory double
#      of the layer;
#   2. ambergel.exe and ambergel-deps.exe unit on a tree of UTF-8 names, an empty
#      file and a 100 KiB one: the table unit byte for byte the Linux companion's,
#      the seed unit restoring the tree here; an unchanged rerun keeps every file,
#      a changed one replaces them and leaves no temporary;
#   3. the table unit compiled with MinGW g++ (warnings as errors, C++17 and
#      C++20) restores the tree under Wine, names and bytes exact, finds a
#      non-ASCII path in memory, and a second restore writes nothing;
#   4. a name that is not UTF-8 (a Linux name) makes the restore throw, naming it.
# Skipped (77) where MinGW-w64 or Wine is missing.
#   windows_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
wine=$(command -v wine64 || command -v wine || true)
if [ -z "$cxx" ] || [ -z "$wine" ] || ! command -v wineserver >/dev/null; then
  echo "skipped: MinGW-w64 g++ (posix threads) or Wine is not installed"
  exit 77
fi

work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }
# A Windows program's output, without the CR of its text mode.
run() { "$wine" "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'; }

# The Windows build lives beside this one and is configured once.
win=$build_dir/windows
if [ ! -f "$win/build.ninja" ]; then
  gtest_source=/usr/src/googletest
  [ -d "$gtest_source" ] || { echo "FAIL: no GoogleTest sources in $gtest_source (Debian's googletest)"; exit 1; }
  cmake -S "$source_dir" -B "$win" -G Ninja --toolchain "$source_dir/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DAMBERGEL_TESTS=ON -DAMBERGEL_GTEST_SOURCE="$gtest_source" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the MinGW-w64 configure failed"; }
fi
cmake --build "$win" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the MinGW-w64 build failed"; }
wineserver -p >/dev/null 2>&1 || true

echo "== 1. in-process tests under Wine"
(cd "$work" && run "$win/tests/ambergel_os_tests.exe" --gtest_brief=1) || fail "the in-process tests failed under Wine"
(cd "$work" && run "$win/tests/ambergel_memory_tests.exe" --gtest_brief=1) || fail "the walk and sort over memory failed under Wine"

echo "== 2. the programs under Wine"
tree=$work/tree
mkdir -p "$tree/日本" "$tree/sp ace" "$tree/données"
printf 'café\n' > "$tree/café.txt"
printf 'nihon' > "$tree/日本/語.bin"
printf 'plain\n' > "$tree/plain.txt"
printf 'q\n' > "$tree/sp ace/q.txt"
head -c 102400 /dev/urandom > "$tree/données/big.bin"   # past one read of the restore
: > "$tree/empty"
# Each file's identity and time, to tell a kept file from one written again.
stamps() { find "$@" -type f -printf '%p %i %T@\n' | sort; }
wine_units() {
  (cd "$work" && run "$win/ambergel.exe" -s tree seed && run "$win/ambergel.exe" -s tree/café.txt one &&
     run "$win/ambergel-deps.exe" unit -s --name data --code _data_code.cpp tree gen) ||
    fail "the Windows programs failed: see above"
}
wine_units
"$build_dir/ambergel-deps" unit -s --name data --code _data_code.cpp "$tree" "$work/linux-gen"
diff -r "$work/linux-gen" "$work/gen" || fail "the table unit written on Windows differs from Linux's"
[ -f "$work/one/_café.hpp" ] || fail "the file unit of café.txt is not _café.hpp: $(ls "$work/one")"
before=$(stamps "$work/seed" "$work/one" "$work/gen")
wine_units
[ "$(stamps "$work/seed" "$work/one" "$work/gen")" = "$before" ] || fail "an unchanged rerun wrote files again"
printf 'café au lait\n' > "$tree/café.txt"
wine_units
[ "$(stamps "$work/gen")" != "$(grep "$work/gen" <<<"$before")" ] || fail "a changed rerun kept the old unit"
[ -z "$(find "$work/seed" "$work/one" "$work/gen" -name '.ambergel-*')" ] || fail "a temporary was left behind"
"$build_dir/ambergel-deps" unit -s --name data --code _data_code.cpp "$tree" "$work/linux-gen"
diff -r "$work/linux-gen" "$work/gen" || fail "the changed table unit written on Windows differs from Linux's"
# The seed units, compiled here, restore the tree as Windows saw it.
cat > "$work/seed_main.cpp" <<'EOF'
#include "_tree.hpp"
int main(int, char** argv) { return recreate_tree::recreate_tree(argv[1]) ? 0 : 1; }
EOF
g++ -std=c++17 -O1 -I"$work/seed" -o "$work/seed_app" "$work/seed_main.cpp" "$work/seed/_tree.cpp"
(cd "$work" && ./seed_app seed-out >/dev/null) || fail "the seed unit written on Windows did not restore"
diff -r "$tree" "$work/seed-out" || fail "the seed unit written on Windows restores another tree"

# What the programs print reads as Linux's does, byte for byte: UTF-8, and "\n"
# at each line's end, for the build tools that read it.
for words in "names tree/café.txt" "names tree --stem données" "unit tree/日本 gen-names"; do
  # shellcheck disable=SC2086
  here=$(cd "$work" && "$build_dir/ambergel-deps" $words 2>&1) || fail "ambergel-deps $words failed on Linux"
  # shellcheck disable=SC2086
  there=$(cd "$work" && "$wine" "$win/ambergel-deps.exe" $words 2>/dev/null | od -An -c) || fail "ambergel-deps.exe $words failed"
  [ "$there" = "$(printf '%s\n' "$here" | od -An -c)" ] || fail "ambergel-deps.exe $words printed: $there"
done

echo "== 3. the table unit built with MinGW-w64 and run under Wine"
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
                cafe && std::strcmp(cafe->bytes.data(), "caf\xc3\xa9 au lait\n") == 0);
    return recreate_data::recreate_tree(argv[1]) ? 0 : 1;
}
EOF
for standard in c++17 c++20; do
  exe=$work/app-$standard.exe
  "$cxx" -std=$standard -Wall -Wextra -Wpedantic -Werror -O2 -static -I"$work/gen" -o "$exe" \
    "$work/gen/main.cpp" "$work/gen/_data.cpp" "$work/gen/_data_code.cpp" || fail "MinGW g++ -std=$standard failed"
  out=out-$standard
  first=$(cd "$work" && run "$exe" "$out") || fail "the restore under Wine failed ($standard): $first"
  grep -q "^found 6 of 6, cafe 1" <<<"$first" || fail "find() under Wine ($standard): $first"
  [ "$(grep -c '": created$' <<<"$first")" = 6 ] || fail "the first restore did not create 6 files ($standard): $first"
  diff -r "$tree" "$work/$out" || fail "the tree restored under Wine differs ($standard)"
  again=$(cd "$work" && run "$exe" "$out") && fail "a second restore returned true ($standard): $again"
  [ "$(grep -c '": unchanged (hash match)$' <<<"$again")" = 6 ] || fail "a second restore wrote ($standard): $again"
done

echo "== 4. a name that is not UTF-8"
mkdir -p "$work/bad"
printf 'x' > "$work/bad/$(printf 'bad\377.bin')"
"$build_dir/ambergel-deps" unit -s --name bad "$work/bad" "$work/bad-gen"
cat > "$work/bad-gen/main.cpp" <<'EOF'
#include <iostream>
#include <system_error>
#include "_bad.hpp"
int main(int, char** argv) {
    try {
        recreate_bad::recreate_tree(argv[1]);
    } catch (const std::system_error& e) {
        std::cout << e.what() << "\n";
        return 3;
    }
    return 0;
}
EOF
"$cxx" -std=c++17 -Wall -Wextra -Werror -O1 -static -I"$work/bad-gen" -o "$work/bad.exe" \
  "$work/bad-gen/main.cpp" "$work/bad-gen/_bad.cpp" || fail "MinGW g++ failed on the unit of a non-UTF-8 name"
status=0
said=$(cd "$work" && run "$work/bad.exe" bad-out) || status=$?
[ "$status" = 3 ] || fail "the restore of a name that is not UTF-8 did not throw (status $status): $said"
LC_ALL=C grep -qa "cannot restore \"bad-out/bad.\.bin\", a name that is not UTF-8" <<<"$said" || fail "the error does not name it: $said"
[ -z "$(find "$work/bad-out" -type f 2>/dev/null)" ] || fail "a file was written under a garbled name"
echo "ok: the tool, the companion and their table units on Windows (Wine)"
