#!/usr/bin/env bash
# Builds the example project against ambergel (an install, or the source tree via
# add_subdirectory) with one generator, and checks restores and incremental builds.
#   cmake_package_test.sh install|subdirectory GENERATOR SOURCE_DIR BUILD_DIR
set -euo pipefail
mode=$1 generator=$2 source_dir=$3 build_dir=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/examples" "$work/project"

if [ "$mode" = install ]; then
  cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
  for f in bin/ambergel share/man/man1/ambergel.1 lib/cmake/ambergel/ambergelConfig.cmake \
           lib/cmake/ambergel/ambergelConfigVersion.cmake lib/cmake/ambergel/ambergelUnit.cmake; do
    [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
  done
  configure=(-DCMAKE_PREFIX_PATH="$work/prefix")
else
  configure=(-DAMBERGEL_SOURCE_DIR="$source_dir")
fi

cmake -S "$work/project" -B "$work/build" -G "$generator" "${configure[@]}" >/dev/null
build() { cmake --build "$work/build" 2>&1; }

# Restores into a fresh folder and compares with the project's data.
check_restore() {
  rm -rf "$work/out"
  "$work/build/restore" "$work/out" >/dev/null
  cmp "$work/project/data/config.json" "$work/out/config.json"
  # The regular files of the folder, by name and bytes (empty folders are not embedded).
  diff <(cd "$work/project/assets" && find . -type f | sort) <(cd "$work/out/assets" && find . -type f | sort)
  (cd "$work/project/assets" && find . -type f -exec cmp {} "$work/out/assets/{}" \;)
}

build >/dev/null
check_restore

# Nothing changed: nothing to do.
second=$(build)
if [ "$generator" = Ninja ]; then
  grep -q "ninja: no work to do" <<<"$second" || { echo "rebuild did work:"; echo "$second"; exit 1; }
fi
if grep -q "Embedding" <<<"$second"; then echo "rebuild ran ambergel:"; echo "$second"; exit 1; fi

# A new tool makes both units anew.
if [ "$mode" = install ]; then
  sleep 1
  touch "$work/prefix/bin/ambergel"
  fourth=$(build)
  [ "$(grep -c "Embedding" <<<"$fourth")" = 2 ] || { echo "a new tool did not rerun both units:"; echo "$fourth"; exit 1; }
fi

# Edit the file, edit one file of the folder, add one and delete one.
sleep 1  # coarse file times must see the change
printf '{"edited": true}\n' > "$work/project/data/config.json"
printf 'changed\n' >> "$work/project/assets/index.html"
mkdir -p "$work/project/assets/new"
printf 'new file\n' > "$work/project/assets/new/added.txt"
rm "$work/project/assets/img/logo.svg"
third=$(build)
grep -q "Embedding assets" <<<"$third" || { echo "the folder was not embedded again:"; echo "$third"; exit 1; }
check_restore
[ ! -e "$work/out/assets/img/logo.svg" ] || { echo "a deleted file came back"; exit 1; }

# A file added in a folder that is new since the last configure is tracked too.
sleep 1
printf 'edited later\n' > "$work/project/assets/new/added.txt"
build >/dev/null
check_restore

# Two sources with one unit name in one folder are refused at configure time.
cp "$work/project/CMakeLists.txt" "$work/CMakeLists.saved"
mkdir -p "$work/project/other" && printf 'x' > "$work/project/other/config.txt"
printf 'ambergel_add_unit(restore other/config.txt)\n' >> "$work/project/CMakeLists.txt"
if out=$(cmake -S "$work/project" -B "$work/build" 2>&1); then echo "configure accepted two units of one name"; exit 1; fi
grep -q "is already generated for another source" <<<"$out" || { echo "$out"; exit 1; }
cp "$work/CMakeLists.saved" "$work/project/CMakeLists.txt"

# A source that does not exist fails at configure time with a clear message.
printf 'ambergel_add_unit(restore missing.bin)\n' >> "$work/project/CMakeLists.txt"
if out=$(cmake -S "$work/project" -B "$work/build" 2>&1); then echo "configure accepted a missing source"; exit 1; fi
{ grep -q "ambergel_add_unit: source does not exist:" <<<"$out" && grep -q "missing.bin" <<<"$out"; } || { echo "$out"; exit 1; }
echo "ok: $mode with $generator"
