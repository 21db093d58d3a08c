#!/usr/bin/env bash
# Runs the Makefile and Ninja file of examples/, exactly as they stand (with
# each form of units), on a small project: a first build, an edit of the file and of a file in the folder
# (each rebuild recompiles that unit's object and the program restores the new
# bytes), an added file, and a no-op build.
#   plain_rules_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/build_helpers.sh"
source_dir=$1 build_dir=$2
shim=${AMBERGEL_SHIM:?the fault shim}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($tool${form:+, $form}): $1"; echo "--- output:"; echo "$log"; exit 1; }

# The example build files.
snippet() { case $1 in make) cat "$source_dir/examples/make/Makefile" ;; ninja) cat "$source_dir/examples/ninja/build.ninja" ;; esac; }

for run in make:table ninja:table make:seed ninja:seed; do
  tool=${run%:*} form=${run#*:}
  project="$work/$tool-$form"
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
  # The app's test links the same units.
  printf '#include "_assets.hpp"\n#include "_config.hpp"\nint main() { return 0; }\n' > "$project/app_test.cpp"
  if [ $tool = make ]; then
    snippet make > "$project/Makefile"
    [ -s "$project/Makefile" ] || fail "no examples/make/Makefile"
    embed="$build_dir/ambergel-deps unit"
    [ $form = table ] || embed="$build_dir/ambergel"
    app=app objdir=""
    build() {
      log=$(make -C "$project" AMBERGEL="$build_dir/ambergel" AMBERGEL_DEPS="$build_dir/ambergel-deps" EMBED="$embed" 2>&1) ||
        fail "make failed"
    }
    compiled() { grep -oE -- '-o [^ ]+\.o' <<<"$log" | sed 's/^-o //' | sort | tr '\n' ' ' | sed 's/ $//'; }
  else
    snippet ninja | sed -e "s#^ambergel = .*#ambergel = $build_dir/ambergel#" \
                        -e "s#^ambergel_deps = .*#ambergel_deps = $build_dir/ambergel-deps#" > "$project/build.ninja"
    [ $form = table ] || sed -i 's#^embed = .*#embed = $ambergel#' "$project/build.ninja"
    [ -s "$project/build.ninja" ] || fail "no examples/ninja/build.ninja"
    app=build/app objdir=build/
    build() { log=$(ninja -C "$project" -v 2>&1) || fail "ninja failed"; }
    compiled() { grep -oE -- '-o [^ ]+\.o' <<<"$log" | sed 's/^-o //' | sort | tr '\n' ' ' | sed 's/ $//'; }
  fi
  restored() { rm -rf "$work/out" && "$project/$app" "$work/out" >/dev/null && cat "$work/out/config.json" "$work/out/assets/sub/x;y.txt"; }
  noop() {
    build
    [ -z "$(compiled)" ] || fail "a no-op build compiled $(compiled)"
    if grep -qE -- "ambergel -s|unit -s" <<<"$log"; then fail "a no-op build ran the tool"; fi
    if [ $tool = ninja ]; then [ -z "$(other_steps)" ] || fail "a no-op build did more than check the tree"; fi
  }

  # A build, what it must compile, what the program then restores, then a no-op build.
  step() {
    local what=$1 objects=$2 bytes=$3
    build
    [ "$(compiled)" = "$objects" ] || fail "$what compiled [$(compiled)], expected [$objects]"
    [ "$(restored)" = "$bytes" ] || fail "$what: the program restored other bytes"
    noop
  }

  step "the first build" "$(printf '%s\n' "${objdir:-gen/}_assets.o" "${objdir:-gen/}_config.o" "${objdir}app_test.o" \
                                           "${objdir}main.o" | sort | tr '\n' ' ' | sed 's/ $//')" $'{"a": 1}\none'
  [ -x "$project/${objdir}app_test" ] || fail "the app's test was not linked"
  printf '{"a": 2}\n' > "$project/data/config.json"
  step "an edit of the file" "${objdir:-gen/}_config.o" $'{"a": 2}\none'
  printf 'two\n' > "$project/assets/sub/x;y.txt"
  step "an edit in the folder" "${objdir:-gen/}_assets.o" $'{"a": 2}\ntwo'
  printf 'new\n' > "$project/assets/sub/added.txt"
  bump_after "$project" "$project/assets/sub"  # see meson_test.sh: the folder's time after the file's
  step "an added file" "${objdir:-gen/}_assets.o" $'{"a": 2}\ntwo'
  [ "$(cat "$work/out/assets/sub/added.txt")" = new ] || fail "the added file was not restored"
  if [ $tool = ninja ]; then
    # A file added while the unit is written (the fault shim adds it as the unit
    # is renamed into place): the build goes on, and the next one embeds it.
    printf 'three\n' > "$project/assets/sub/x;y.txt"
    log=$(LD_PRELOAD=$shim ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
          AMBERGEL_SHIM_ADD_AT_RENAME="_assets.cpp:$project/assets/sub/late.txt" ninja -C "$project" -v 2>&1) ||
      fail "the build with a file added while the unit was written failed"
    [ -f "$project/assets/sub/late.txt" ] || fail "the shim added no file while the unit was written"
    step "the build after a file added while the unit was written" "${objdir:-gen/}_assets.o" $'{"a": 2}\nthree'
    [ "$(cat "$work/out/assets/sub/late.txt")" = "added late" ] || fail "the file added late was not restored"
  fi
  # A deleted unit file is made again by the next build.
  for gone in gen/_config.cpp gen/_assets.hpp; do
    rm "$project/$gone"
    build
    [ -f "$project/$gone" ] || fail "$gone was not made again"
    [ "$(restored | tail -1)" = "$(cat "$project/assets/sub/x;y.txt")" ] || fail "after $gone was deleted: the program restored other bytes"
    noop
  done
  if grep -q "find(std::string_view path)" "$project/gen/_assets.hpp"; then unit_form=table; else unit_form=seed; fi
  [ $unit_form = $form ] || fail "the units are of the $unit_form form"
  echo "ok: $tool, $form units"
done

# The README's Quick start after the build of the tools, run as printed with this
# build's ambergel-table, and its program as examples/quickstart.cpp holds it.
tool=quickstart
log=""
quick="$work/quickstart"
mkdir -p "$quick/build"
cp -r "$source_dir/examples" "$quick/examples"
ln -s "$build_dir/ambergel-table" "$quick/build/ambergel-table"
commands=$(awk '/^## Quick start/ { seen = 1 } seen && $0 == "```sh" { on = 1; next } on && $0 == "```" { exit } on' \
             "$source_dir/README.md" | sed -n '/^cmake -S \. -B build/,/^$/p' | tr -d '\\\n' | sed 's/^cmake[^&]*&&[^&]*&& *//')
[ -n "$commands" ] || fail "no Quick start in the README"
log=$(cd "$quick" && bash -c "$commands" 2>&1) || fail "the Quick start fails: $commands"
grep -qx "index.html holds $(wc -c < "$source_dir/examples/assets/index.html") bytes" <<<"$log" ||
  fail "the Quick start's program did not read index.html"
diff -r "$source_dir/examples/assets" "$quick/build/example-out" || fail "the Quick start restored another tree"
awk '/^## Quick start/ { seen = 1 } seen && $0 == "```cpp" { on = 1; next } on && $0 == "```" { exit } on' \
  "$source_dir/README.md" | cmp - "$source_dir/examples/quickstart.cpp" || fail "the README shows another quickstart.cpp"
echo "ok: the Quick start"

# The README's small consumer, compiled and run as printed.
tool=consumer
log=""
consumer="$work/consumer"
mkdir -p "$consumer"
awk '/^A small consumer:/ { seen = 1 } seen && $0 == "```cpp" { on = 1; next } on && $0 == "```" { exit } on' \
  "$source_dir/README.md" > "$consumer/main.cpp"
[ -s "$consumer/main.cpp" ] || fail "no small consumer in the README"
"$build_dir/ambergel" -s "$source_dir/examples/data/config.json" "$consumer/gen"
"$build_dir/ambergel" -s "$source_dir/examples/assets" "$consumer/gen"
log=$(c++ -std=c++17 -Wall -Wextra -Werror -I"$consumer/gen" -o "$consumer/app" "$consumer/main.cpp" \
        "$consumer/gen/_config.cpp" "$consumer/gen/_assets.cpp" 2>&1) || fail "it does not compile"
log=$(cd "$consumer" && ./app 2>&1) || fail "it does not run"
cmp "$source_dir/examples/data/config.json" "$consumer/out/config.json" || fail "out/config.json differs"
diff -r "$source_dir/examples/assets" "$consumer/out/www" || fail "out/www differs"
echo "ok: the small consumer"

# The recipes for a tree in parts: under make, examples/make/parts.mk added to
# the Makefile; under Ninja, examples/ninja/parts.ninja in place of the last
# lines of its Ninja file, after the README's plan command. The tree is cut into parts, an edit recompiles one part, a tree that
# grew is planned again (as make reads the Makefile; under Ninja by the build
# after the one that finds it, which reads the rules again), and one that shrank
# becomes one unit; each build restores the tree and is followed by a no-op.
after() {  # the first fenced block of language $2 after the line that holds $1
  awk -v mark="$1" -v lang="$2" 'index($0, mark) { seen = 1 }
       seen && $0 == "```" lang { on = 1; next } on && $0 == "```" { exit } on' "$source_dir/README.md"
}
for run in make:table make:seed ninja:table ninja:seed; do
  tool=${run%:*}-parts form=${run#*:}
  project="$work/$tool-$form"
  mkdir -p "$project/data" "$project/assets" "$project/big/a" "$project/big/b"
  printf '{"a": 1}\n' > "$project/data/config.json"
  printf 'one\n' > "$project/assets/x.txt"
  for i in $(seq 12); do printf 'file %s\n' "$i" > "$project/big/$([ $i -le 6 ] && echo a || echo b)/f$i.txt"; done
  printf '#include "_assets.hpp"\n#include "_config.hpp"\nint main() { return 0; }\n' > "$project/app_test.cpp"
  cat > "$project/main.cpp" <<'CPP'
#include <filesystem>
#include <string>
#include "_assets.hpp"
#include "_big.hpp"
#include "_config.hpp"
int main(int, char** argv) {
    std::filesystem::create_directories(argv[1]);
    recreate_config::recreate_file(argv[1]);
    recreate_assets::recreate_tree(std::string(argv[1]) + "/assets");
    recreate_big::recreate_tree(std::string(argv[1]) + "/big");
}
CPP
  if [ $tool = make-parts ]; then
    { snippet make
      cat "$source_dir/examples/make/parts.mk"; } > "$project/Makefile"
    grep -q "AMBERGEL_DEPS) plan" "$project/Makefile" || fail "no recipe for a tree in parts in the README"
    embed="$build_dir/ambergel-deps unit"
    [ $form = table ] || embed="$build_dir/ambergel"
    app=app replans=""
    build() {
      log=$(make -C "$project" AMBERGEL="$build_dir/ambergel" AMBERGEL_DEPS="$build_dir/ambergel-deps" EMBED="$embed" \
                 PARTS_FORM=$form PART_SIZE=4 2>&1) || fail "make failed"
    }
    noop() {
      build
      [ -z "$(compiled)" ] || fail "a no-op build after $1 compiled $(compiled)"
      if grep -qE -- "part -s|unit -s|ambergel -s" <<<"$log"; then fail "a no-op build after $1 ran the tool"; fi
    }
  else
    { snippet ninja | head -n -4
      cat "$source_dir/examples/ninja/parts.ninja"; } |
      sed -e "s#^ambergel = .*#ambergel = $build_dir/ambergel#" -e "s#^ambergel_deps = .*#ambergel_deps = $build_dir/ambergel-deps#" \
        > "$project/build.ninja"
    [ $form = table ] || sed -i 's#^embed = .*#embed = $ambergel#' "$project/build.ninja"
    grep -q "^include gen/big.ninja" "$project/build.ninja" || fail "no recipe for a tree in parts under Ninja in examples/ninja"
    plan=$(after "A big tree in parts under Ninja" sh)
    grep -q -- "plan --ninja" <<<"$plan" || fail "no plan command for a tree in parts under Ninja in the README"
    plan=$(sed -e "s#/usr/libexec/ambergel/ambergel-deps#$build_dir/ambergel-deps#" -e "s# table 4096 # $form 4 #" <<<"$plan")
    log=$(cd "$project" && bash -c "$plan" 2>&1) || fail "the plan command failed: $plan"
    app=build/app replans=1
    build() { log=$(ninja -C "$project" -v 2>&1) || fail "ninja failed"; }
    noop() { build; [ -z "$(other_steps)" ] || fail "a no-op build after $1 did more than check the tree"; }
  fi
  compiled() { grep -oE -- '-o [^ ]+\.o' <<<"$log" | sed 's/^-o //' | sort | tr '\n' ' ' | sed 's/ $//'; }
  parts() { ls "$project/gen" | grep -c '^_big_part[0-9]*\.cpp$' || true; }
  parts_compiled() { compiled | tr ' ' '\n' | grep -c '_big_part' || true; }
  check() {
    build
    [ "$(compiled)" = "$2" ] || fail "$1 compiled [$(compiled)], expected [$2]"
    rm -rf "$work/out" && "$project/$app" "$work/out" >/dev/null || fail "$1: the program failed"
    diff -r "$project/big" "$work/out/big" >/dev/null || fail "$1: the tree restored differs"
    noop "$1"
  }
  # A build after a change that makes the tree suit another plan: under Ninja the
  # build that finds it says so, and the next one plans again.
  replanned() {
    build
    [ -z "$replans" ] || { grep -q "the next build configures its parts anew" <<<"$log" || fail "$1 went unnoticed"; build; }
  }
  build
  first=$(parts)
  [ "$first" -ge 2 ] || fail "the tree is in $first parts"
  [ "$(parts_compiled)" = "$first" ] || fail "the first build compiled [$(compiled)]"
  check "the first build" ""
  printf 'edited\n' >> "$project/big/b/f9.txt"
  build
  [ "$(parts_compiled)" = 1 ] || fail "an edit compiled [$(compiled)], not one part"
  check "an edit" ""
  for i in $(seq 20 40); do printf 'more %s\n' "$i" > "$project/big/b/m$i.txt"; done
  bump_after "$project" "$project/big/b"
  replanned "the tree that grew"
  [ "$(parts)" -gt "$first" ] || fail "a tree that grew stayed in $(parts) parts"
  check "a tree that grew" ""
  rm -rf "$project"/big/b "$project"/big/a/f[1-4].txt
  bump_after "$project" "$project/big" "$project/big/a"
  replanned "the tree that shrank"
  [ "$(parts)" = 0 ] || fail "a tree that shrank to one unit stayed in $(parts) parts"
  check "a tree that shrank" ""
  printf 'edited again\n' >> "$project/big/a/f5.txt"
  build
  [ "$(compiled | tr ' ' '\n' | grep -c '_big\.o$')" = 1 ] || fail "an edit of the one unit compiled [$(compiled)]"
  check "an edit of the one unit" ""
  echo "ok: a tree in parts under ${tool%-parts}, $form units"
done

# The head of a hand-written build.ninja that includes a recipe: its compile
# rule, cxx (units in gen), and its link rule.
recipe_rules() {
  cat <<EOF
builddir = build
ambergel_deps = $build_dir/ambergel-deps
rule cxx
  command = c++ -std=c++17 -Igen -MD -MF \$out.d -c \$in -o \$out
  depfile = \$out.d
  deps = gcc
rule link
  command = c++ -o \$out \$in \$objects
EOF
}

# Awkward names in the paths that only the rules' own commands, depfiles and
# build lines carry: a tree whose name holds " ", "$", ":" and "'", and a folder
# for the plan, its resize file and the rules whose name holds " ", "$" and "'".
# (The Ninja file's own compile rule puts $in and $out into its command as they
# stand, so the units' and objects' folders keep plain names.)
tool=ninja-awkward form=table
project="$work/ninja-awkward"
odd="it's \$a: b" plans="it's \$a plans"
mkdir -p "$project/$odd tree/sub" "$project/$plans"
for i in $(seq 12); do printf 'odd %s\n' "$i" > "$project/$odd tree/sub/f$i"; done
cat > "$project/main.cpp" <<'CPP'
#include <string>
#include "_odd.hpp"
int main(int, char** argv) { return recreate_odd::recreate_tree(std::string(argv[1])) ? 0 : 1; }
CPP
log=$(cd "$project" && "$build_dir/ambergel-deps" plan --ninja "$plans/odd.ninja" cxx build table 4 "$odd tree" \
        "$plans/odd.plan" "$plans/odd.resize" odd_part odd gen 2>&1) || fail "the plan failed"
# (The program and Ninja's logs go to a folder of their own: the folder that
# holds the tree is watched.)
{ recipe_rules; cat <<EOF; } > "$project/build.ninja"
include it's\$ \$\$a\$ plans/odd.ninja
build build.ninja: phony it's\$ \$\$a\$ plans/odd.ninja
build build/main.o: cxx main.cpp || gen/_odd.hpp
build build/app: link build/main.o | odd_objects
  objects = \$odd_objects
EOF
build() { log=$(ninja -C "$project" -v 2>&1) || fail "ninja failed"; }
build
[ "$(ls "$project/gen" | grep -c '^_odd_part[0-9]*\.cpp$')" -ge 2 ] || fail "the awkward tree is not in parts"
rm -rf "$work/out" && "$project/build/app" "$work/out" >/dev/null && diff -r "$project/$odd tree" "$work/out" ||
  fail "the awkward tree restored differs"
build
[ -z "$(other_steps)" ] || fail "a no-op build of the awkward tree did more than check it"
printf 'edited\n' >> "$project/$odd tree/sub/f3"
build
[ "$(grep -oE -- '-o [^ ]+\.o' <<<"$log" | grep -c _odd_part)" = 1 ] || fail "an edit in the awkward tree compiled no part"
echo "ok: a tree in parts under ninja, awkward names"

# A unit of several sources through the recipe (--sources): a folder under a
# prefix and a file, in parts, then as one unit.
tool=ninja-sources
project="$work/ninja-sources"
mkdir -p "$project/web/js" "$project/plans"
for i in $(seq 12); do printf 'web %s\n' "$i" > "$project/web/js/m$i.js"; done
printf 'MIT\n' > "$project/LICENSE"
printf 'source %s\nprefix static\nsource %s\n' "$project/web" "$project/LICENSE" > "$project/plans/site.sources"
cat > "$project/main.cpp" <<'CPP'
#include <iostream>
#include <string>
#include "_site.hpp"
int main(int argc, char** argv) {
    if (argc == 2) return recreate_site::recreate_tree(std::string(argv[1])) ? 0 : 1;
    const recreate_site::file* l = recreate_site::find("LICENSE");
    std::cout << recreate_site::files().size() << " " << (l ? l->bytes.view() : "none");
}
CPP
plan_sources() {
  log=$(cd "$project" && "$build_dir/ambergel-deps" plan --ninja plans/site.ninja cxx build --sources table "$1" \
          plans/site.sources plans/site.plan plans/site.resize site_part site gen 2>&1) ||
    fail "the plan of several sources failed"
}
plan_sources 4
{ recipe_rules; cat <<EOF; } > "$project/build.ninja"
include plans/site.ninja
build build.ninja: phony plans/site.ninja
build build/main.o: cxx main.cpp || gen/_site.hpp
build build/app: link build/main.o | site_objects
  objects = \$site_objects
EOF
for shape in parts one; do
  build
  in_parts=$(ls "$project/gen" | grep -c '^_site_part[0-9]*\.cpp$' || true)
  if [ "$shape" = parts ]; then [ "$in_parts" -ge 2 ]; else [ "$in_parts" = 0 ]; fi ||
    fail "several sources planned as $shape are in $in_parts parts"
  [ "$("$project/build/app")" = "13 MIT" ] || fail "several sources ($shape) read: $("$project/build/app")"
  rm -rf "$work/out" && "$project/build/app" "$work/out" >/dev/null && diff -r "$project/web" "$work/out/static" ||
    fail "several sources ($shape) restored differ"
  printf 'edited %s\n' "$shape" >> "$project/web/js/m3.js"
  build
  [ "$(grep -oE -- '-o [^ ]+\.o' <<<"$log" | grep -c _site)" = 1 ] || fail "an edit of several sources ($shape) compiled $(compiled)"
  plan_sources 100000
done
echo "ok: several sources under ninja's recipe, in parts and as one unit"
