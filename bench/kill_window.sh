#!/usr/bin/env bash
# How often SIGKILL leaves a mixed pair: runs the tool into one folder, with its
# source switching between a file and a folder of the same unit name (so that both
# the header and the source change each run), and kills each run after a random
# delay within the run's length. Prints how many kills left the old pair, the new
# pair, and a mix of the two.
#   bench/kill_window.sh TOOL [RUNS] [FOLDER]
# FOLDER (default: a new one below /var/tmp, on disk rather than tmpfs) is where the
# unit is written; the file system decides how long a rename takes.
set -euo pipefail
tool=$(realpath "$1")
runs=${2:-300}
work=${3:-$(mktemp -d /var/tmp/ambergel-kill.XXXXXX)}
mkdir -p "$work"
cd "$work"
rm -rf x x.bin gen
head -c $((1 << 20)) /dev/urandom >x.bin
mkdir -p x/sub
head -c $((1 << 20)) /dev/urandom >x/sub/data

kind() {  # which source the pair in gen/ came from: file, tree or mixed
    local h=tree s=tree
    grep -q recreate_file gen/_x.hpp && h=file
    grep -q 'bool recreate_file(' gen/_x.cpp && s=file
    if [[ $h == "$s" ]]; then echo "$h"; else echo mixed; fi
}

"$tool" -s x.bin gen
# A run's length in microseconds, from ten runs of each kind.
start=$(date +%s%N)
for _ in 1 2 3 4 5; do "$tool" -s x gen; "$tool" -s x.bin gen; done
span=$(( ($(date +%s%N) - start) / 10000 ))
old=0 new=0 mixed=0
for ((i = 0; i < runs; ++i)); do
    before=$(kind)
    if [[ $before == file ]]; then source=x; else source=x.bin; fi
    "$tool" -s "$source" gen &
    pid=$!
    delay=$(( RANDOM * 32768 + RANDOM ))
    sleep "$(printf '0.%06d' $(( delay % span )))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    after=$(kind)
    if [[ $after == mixed ]]; then
        mixed=$((mixed + 1))
        "$tool" -s x.bin gen  # a whole pair again for the next round
    elif [[ $after == "$before" ]]; then
        old=$((old + 1))
    else
        new=$((new + 1))
    fi
done
echo "run length ${span} us; of $runs kills: old pair $old, new pair $new, mixed $mixed"
