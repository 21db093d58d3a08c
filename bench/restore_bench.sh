#!/usr/bin/env bash
# The table form's restore against the disk and against peers, in one run:
#   - into an empty folder: the restore, tar -x of the same tree, and the floor
#     (a C program at -O2 that makes each folder and opens, writes and closes
#     each file, from the bytes in memory);
#   - with nothing changed: the restore, rsync -a of the same tree (where
#     installed), and the floor (one open, read and digest of each file);
#   - with 1 % of the files changed: the restore, rsync -a, and the floor (the
#     read of every file and the write of those that differ).
# Trees: a real one (default /usr/share/man, copied first) and 100,000 tiny files
# in 1,000 folders. Each unit is one table unit compiled as ambergel_add_unit
# compiles it: the data at -O0, the code (restore, find) at -O2 where the
# companion writes it apart (--code), else at -O0 with the data; its program at
# -O2. --before BUILD_DIR adds the restore of another build's companion beside
# it. Then find() of every path, in nanoseconds a call. Medians of interleaved
# rounds, warm cache.
#
#   restore_bench.sh [--tools BUILD_DIR] [--before BUILD_DIR] [--work DIR] [--tree TREE]
#                    [--rounds N] [--cxx CXX]
# Needs a C and a C++ compiler, python3 and tar; rsync for its rows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tools=$here/build before="" work=${TMPDIR:-/tmp}/ambergel-restore-bench tree=/usr/share/man rounds=5 cxx=g++
while [ $# -gt 0 ]; do
  case $1 in
    --tools) tools=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --work) work=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    *) echo "usage: $0 [--tools DIR] [--before DIR] [--work DIR] [--tree TREE] [--rounds N] [--cxx CXX]" >&2; exit 2 ;;
  esac
done
rm -rf "$work" && mkdir -p "$work"
trap 'status=$?; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"; [ $status = 0 ] || echo "restore_bench.sh: failed" >&2' EXIT

# The floor: "write MANIFEST BLOB DEST", "read MANIFEST DEST" and "update MANIFEST
# BLOB DEST". The manifest holds, a file a line, "<offset> <size> <digest> <path>";
# the blob holds the bytes one file after another.
cat > "$work/floor.c" <<'EOF'
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char last_folder[4096];

static void make_parents(char* path) {
    char* slash = strrchr(path, '/');
    if (!slash) return;
    *slash = 0;
    if (strcmp(path, last_folder) != 0) {
        for (char* p = path + 1; *p; ++p)
            if (*p == '/') { *p = 0; mkdir(path, 0777); *p = '/'; }
        mkdir(path, 0777);
        strcpy(last_folder, path);
    }
    *slash = '/';
}

static int write_file(const char* path, const char* bytes, size_t n) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w <= 0) { close(fd); return -1; }
        bytes += w; n -= (size_t)w;
    }
    return close(fd);
}

static uint64_t digest_file(const char* path) {
    static char buffer[65536];
    uint64_t h = 0xcbf29ce484222325ULL;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < got; ++i) h = (h ^ (unsigned char)buffer[i]) * 0x100000001b3ULL;
    close(fd);
    return h;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const char* mode = argv[1];
    FILE* manifest = fopen(argv[2], "r");
    const char* blob = NULL;
    const char* dest = argv[argc - 1];
    if (strcmp(mode, "read") != 0) {
        int fd = open(argv[3], O_RDONLY);
        struct stat st;
        fstat(fd, &st);
        blob = st.st_size ? mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : "";
    }
    char line[8192], path[8192];
    unsigned long long offset, size, digest;
    int n = 0;
    size_t dest_len = strlen(dest);
    while (fgets(line, sizeof line, manifest)) {
        line[strcspn(line, "\n")] = 0;
        if (sscanf(line, "%llu %llu %llx %n", &offset, &size, &digest, &n) != 3) return 3;
        memcpy(path, dest, dest_len);
        path[dest_len] = '/';
        strcpy(path + dest_len + 1, line + n);
        if (strcmp(mode, "write") == 0) {
            make_parents(path);
            if (write_file(path, blob + offset, size) != 0) { perror(path); return 1; }
        } else {
            uint64_t h = digest_file(path);
            if (strcmp(mode, "update") == 0 && h != digest && write_file(path, blob + offset, size) != 0) return 1;
        }
    }
    return 0;
}
EOF
cc -O2 -o "$work/floor" "$work/floor.c"

# The manifest and blob of a tree, for the floor (names with a line feed are left out).
manifest() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
root, out = sys.argv[1], sys.argv[2]
entries = []
for folder, dirs, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            entries.append(os.path.relpath(path, root))
entries.sort(key=lambda p: p.encode("utf-8", "surrogateescape"))
offset = 0
with open(out + ".blob", "wb") as blob, open(out + ".manifest", "w", encoding="utf-8", errors="surrogateescape") as m:
    for rel in entries:
        if "\n" in rel:
            continue
        data = open(os.path.join(root, rel), "rb").read()
        h = 0xcbf29ce484222325
        for b in data:
            h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
        blob.write(data)
        m.write("%d %d %x %s\n" % (offset, len(data), h, rel))
        offset += len(data)
EOF
}

# A restore program over the table unit of tree $2 that the companion $3 writes,
# built in $1.
program() {
  local dir=$1 source=$2 companion=$3
  mkdir -p "$dir"
  local objects=("$dir/main.o" "$dir/data.o")
  if "$companion" --help 2>&1 | grep -qF -- "--code"; then
    "$companion" unit -s --name data --code code.cpp "$source" "$dir"
    "$cxx" -std=c++17 -O2 -I"$dir" -c -o "$dir/code.o" "$dir/code.cpp"
    objects+=("$dir/code.o")
  else
    "$companion" unit -s --name data "$source" "$dir"
  fi
  # "restore FOLDER", or "find": every path found again, a round at a time, in ns a call.
  cat > "$dir/main.cpp" <<'EOF'
#include "_data.hpp"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
int main(int, char** argv) {
    if (std::strcmp(argv[1], "find") != 0) {
        recreate_data::recreate_tree(argv[1]);
        return 0;
    }
    std::vector<std::string> paths;
    for (const auto& f : recreate_data::files()) paths.emplace_back(f.path.data(), f.path.size());
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round)
        for (const std::string& p : paths) found += recreate_data::find(p) != nullptr;
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("%.0f\n", took.count() / static_cast<double>(found));
}
EOF
  "$cxx" -std=c++17 -O0 -w -c -o "$dir/data.o" "$dir/_data.cpp"
  "$cxx" -std=c++17 -O2 -I"$dir" -c -o "$dir/main.o" "$dir/main.cpp"
  "$cxx" -o "$dir/restore" "${objects[@]}"
}

now() { date +%s.%N; }
# Seconds that a command takes, its output thrown away.
timed() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
# Times the command into the samples file $1, in every round but the warm-up, 0.
sample() {
  local file=$1 t
  shift
  t=$(timed "$@")
  [ "$round" = 0 ] || echo "$t" >> "$file"
}
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

rows=()
report() {  # case, tree, then "name=file of samples" pairs
  local what=$1 name=$2 line cells="" floor=""
  shift 2
  for pair in "$@"; do
    local label=${pair%%=*} file=${pair#*=}
    local m
    m=$(median < "$file")
    [ "$label" = floor ] && floor=$m
    cells+="$label $m s"
    [ -n "$floor" ] && [ "$label" != floor ] && cells+=" ($(awk -v a="$m" -v b="$floor" 'BEGIN { printf "%.2f", a / b }') × floor)"
    cells+="; "
  done
  line="| $what | $name | ${cells%; } |"
  rows+=("$line")
  echo "$line"
}

# 100,000 tiny files of up to 20 bytes in 1,000 folders.
mkdir -p "$work/tiny"
python3 - "$work/tiny" <<'EOF'
import os, random, sys
random.seed(1)
root = sys.argv[1]
for d in range(1000):
    os.makedirs(os.path.join(root, "d%d" % d))
    for f in range(100):
        with open(os.path.join(root, "d%d" % d, "f%d" % f), "wb") as out:
            out.write(os.urandom(random.randint(0, 20)))
EOF
cp -a "$tree" "$work/real"

for name in real tiny; do
  src=$work/$name
  manifest "$src" "$work/$name"
  tar -cf "$work/$name.tar" -C "$src" .
  program "$work/$name-after" "$src" "$tools/ambergel-deps"
  [ -n "$before" ] && program "$work/$name-before" "$src" "$before/ambergel-deps"
  forms=(after)
  [ -n "$before" ] && forms+=(before)
  rm -f "$work"/samples.*
  files=$(wc -l < "$work/$name.manifest")
  echo "== $name: $files files, $(du -s --apparent-size -B1M "$src" | cut -f1) MiB"

  # Into an empty folder.
  for round in $(seq 0 "$rounds"); do
    for form in "${forms[@]}"; do
      rm -rf "$work/out"
      sample "$work/samples.empty-$form" "$work/$name-$form/restore" "$work/out"
    done
    rm -rf "$work/out" && mkdir "$work/out"
    sample "$work/samples.empty-tar" tar -xf "$work/$name.tar" -C "$work/out"
    rm -rf "$work/out"
    sample "$work/samples.empty-floor" "$work/floor" write "$work/$name.manifest" "$work/$name.blob" "$work/out"
  done
  pairs=(floor="$work/samples.empty-floor" "tar -x=$work/samples.empty-tar")
  for form in "${forms[@]}"; do pairs+=("restore ($form)=$work/samples.empty-$form"); done
  report "into an empty folder" "$name" "${pairs[@]}"

  # Nothing changed, and 1 % changed (every hundredth file, in the manifest's order).
  rm -rf "$work/out"
  "$work/$name-after/restore" "$work/out" >/dev/null
  for round in $(seq 0 "$rounds"); do
    for form in "${forms[@]}"; do
      sample "$work/samples.same-$form" "$work/$name-$form/restore" "$work/out"
    done
    if command -v rsync >/dev/null; then
      sample "$work/samples.same-rsync" rsync -a "$src/" "$work/out/"
    fi
    sample "$work/samples.same-floor" "$work/floor" read "$work/$name.manifest" "$work/out"
  done
  pairs=(floor="$work/samples.same-floor")
  command -v rsync >/dev/null && pairs+=("rsync -a=$work/samples.same-rsync")
  for form in "${forms[@]}"; do pairs+=("restore ($form)=$work/samples.same-$form"); done
  report "nothing changed" "$name" "${pairs[@]}"

  change() { awk 'NR % 100 == 1 { sub(/^[^ ]+ [^ ]+ [^ ]+ /, ""); print }' "$work/$name.manifest" |
             while IFS= read -r rel; do printf 'x' >> "$work/out/$rel"; done; }
  for round in $(seq 0 "$rounds"); do
    for form in "${forms[@]}"; do
      change
      sample "$work/samples.some-$form" "$work/$name-$form/restore" "$work/out"
    done
    if command -v rsync >/dev/null; then
      change
      sample "$work/samples.some-rsync" rsync -a "$src/" "$work/out/"
    fi
    change
    sample "$work/samples.some-floor" "$work/floor" update "$work/$name.manifest" "$work/$name.blob" "$work/out"
  done
  pairs=(floor="$work/samples.some-floor")
  command -v rsync >/dev/null && pairs+=("rsync -a=$work/samples.some-rsync")
  for form in "${forms[@]}"; do pairs+=("restore ($form)=$work/samples.some-$form"); done
  report "1 % of files changed" "$name" "${pairs[@]}"

  for round in $(seq 0 "$rounds"); do
    for form in "${forms[@]}"; do
      ns=$("$work/$name-$form/restore" find)
      [ "$round" = 0 ] || echo "$ns" >> "$work/samples.find-$form"
    done
  done
  line="| find() of every path, ns a call | $name |"
  for form in "${forms[@]}"; do line+=" $form $(median < "$work/samples.find-$form");"; done
  rows+=("${line%;} |")
  echo "${line%;} |"
done

echo
echo "| case | tree | medians of $rounds rounds |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
