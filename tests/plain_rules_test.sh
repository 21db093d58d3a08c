#!/usr/bin/env bash
# Runs the README's Makefile and Ninja snippets, exactly as printed there, on a
# small project: a first build, an edit of the file and of a file in the folder
# (each rebuild recompiles that unit's object and the program restores the new
# bytes), an added file, and a no-op build.
#   plain_rules_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($tool): $1"; echo "--- output:"; echo "$log"; exit 1; }

# The first fenced block of a language in the README.
snippet() { awk -v lang="$1" '$0 == "```" lang { on = 1; next } on && $0 == "```" { exit } on' "$source_dir/README.md"; }

for tool in make ninja; do
  project="$work/$tool"
  mkdir -p "$project/data" "$project/assets/sub"
  printf '{"a": 1}\n' > "$project/data/config.json"
  printf 'one\n' > "$project/assets/sub/x;y.txt"
  cat > "$project/main.cpp" <<'CPP'
#include <filesystem>
#include <string>
#include "_assets.hpp"
#include "_config.hpp"
int main(int, char** argv) {
    std::filesystem::create_directories(argv[1]);
    recreate_config::recreate_file(argv[1]);
    recreate_assets::recreate_tree(std::string(argv[1]) + "/assets");
}
CPP
  if [ $tool = make ]; then
    snippet make > "$project/Makefile"
    [ -s "$project/Makefile" ] || fail "no make snippet in the README"
    build() { log=$(make -C "$project" AMBERGEL="$build_dir/ambergel" AMBERGEL_DEPS="$build_dir/ambergel-deps" 2>&1) || fail "make failed"; }
    compiled() { grep -oE -- '-o [^ ]+\.o' <<<"$log" | sed 's/^-o //' | sort | tr '\n' ' ' | sed 's/ $//'; }
  else
    snippet ninja | sed -e "s#^ambergel = .*#ambergel = $build_dir/ambergel#" \
                        -e "s#^ambergel_deps = .*#ambergel_deps = $build_dir/ambergel-deps#" > "$project/build.ninja"
    [ -s "$project/build.ninja" ] || fail "no ninja snippet in the README"
    build() { log=$(ninja -C "$project" -v 2>&1) || fail "ninja failed"; }
    compiled() { grep -oE -- '-o [^ ]+\.o' <<<"$log" | sed 's/^-o //' | sort | tr '\n' ' ' | sed 's/ $//'; }
  fi
  restored() { rm -rf "$project/out" && (cd "$project" && ./app out >/dev/null) && cat "$project/out/config.json" "$project/out/assets/sub/x;y.txt"; }
  noop() {
    build
    [ -z "$(compiled)" ] || fail "a no-op build compiled $(compiled)"
    if grep -q -- "ambergel -s" <<<"$log"; then fail "a no-op build ran the tool"; fi
    if [ $tool = ninja ]; then grep -q "ninja: no work to do" <<<"$log" || fail "a no-op build did work"; fi
  }

  build
  [ "$(compiled)" = "gen/_assets.o gen/_config.o main.o" ] || fail "first build compiled [$(compiled)]"
  [ "$(restored)" = $'{"a": 1}\none' ] || fail "first restore"
  noop

  printf '{"a": 2}\n' > "$project/data/config.json"
  build
  [ "$(compiled)" = "gen/_config.o" ] || fail "an edit of the file compiled [$(compiled)]"
  [ "$(restored)" = $'{"a": 2}\none' ] || fail "the edit of the file was not restored"
  noop

  printf 'two\n' > "$project/assets/sub/x;y.txt"
  build
  [ "$(compiled)" = "gen/_assets.o" ] || fail "an edit in the folder compiled [$(compiled)]"
  [ "$(restored)" = $'{"a": 2}\ntwo' ] || fail "the edit in the folder was not restored"
  noop

  printf 'new\n' > "$project/assets/sub/added.txt"
  build
  [ "$(compiled)" = "gen/_assets.o" ] || fail "an added file compiled [$(compiled)]"
  restored >/dev/null
  [ "$(cat "$project/out/assets/sub/added.txt")" = new ] || fail "the added file was not restored"
  noop
  echo "ok: $tool"
done
