#!/usr/bin/env bash
# bench/explain-time.sh - how long script/explain takes on a few cores: a one-file program of about 100 lines, then again unchanged.
# usage: bench/explain-time.sh [--cores LIST] [--runs N] [FILE.cpp]
#   --cores LIST  the cores to pin script/explain to, as taskset takes them (default 0,1)
#   --runs N      fresh folders to time (default 3); each is then explained a second time
#   FILE.cpp      the program (default examples/smartphone/smartphone.cpp, three
#                 bases, 94 lines)
# Each run copies the program into a folder of its own outside the project and
# explains it there, pinned to LIST, all four builds with their runs and traces:
# "fresh" with no build of it yet, "again" with the program unchanged, which is
# not built, run or traced again. Each line gives the wall time and the busy
# time of those cores from /proc/stat, which counts Wine's server and services
# too (they detach from the command and escape `time`), and whatever else runs
# on those cores: keep them otherwise idle. The machine must be set up already
# (script/bootstrap), Wine's prefix made (build/wine-prefix, which the test
# command and the first explain make): neither is timed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=0,1
runs=3
program=examples/smartphone/smartphone.cpp
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -*) echo "usage: bench/explain-time.sh [--cores LIST] [--runs N] [FILE.cpp]" >&2; exit 2 ;;
        *) program=$1; shift ;;
    esac
done
command -v taskset >/dev/null || { echo "bench: taskset is missing (util-linux)" >&2; exit 1; }
sh script/bootstrap --check >/dev/null 2>&1 ||
    { echo "bench: this machine is not set up; run $(sh script/bootstrap --command) first" >&2; exit 1; }
[ -f "$program" ] || { echo "bench: no program at $program" >&2; exit 1; }
# Wine's prefix is made before the clock starts, as script/explain itself makes it.
sh cmake/wine-run.sh "$PWD/build/wine-prefix"

# shellcheck source=bench/cores.bash disable=SC1091 # read from the project's root, where this script has moved
. bench/cores.bash
hz=$(getconf CLK_TCK)
explain=$PWD/script/explain

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One timed explain in FOLDER: "LABEL wall busy status".
timed() {  # LABEL FOLDER
    local before after start end status=0
    before=$(busy)
    start=$(date +%s.%N)
    (cd "$2" && taskset -c "$cores" "$explain" "${program##*/}" -o page >"$work/$1.log" 2>&1) || status=$?
    end=$(date +%s.%N)
    after=$(busy)
    awk -v label="$1" -v s="$start" -v e="$end" -v b="$before" -v a="$after" -v hz="$hz" -v st="$status" \
        'BEGIN { printf "%-10s %6.1f s wall %6.1f s busy on the cores  status %d\n", label, e - s, (a - b) / hz, st }'
    [ "$status" -eq 0 ] || { tail -n 30 "$work/$1.log" >&2; return 1; }
}

echo "script/explain $program ($(wc -l <"$program") lines) on cores $cores, HEAD $(git rev-parse --short HEAD)"
for run in $(seq "$runs"); do
    folder=$work/learner-$run
    mkdir "$folder"
    cp "$program" "$folder/"
    timed "fresh-$run" "$folder"
    timed "again-$run" "$folder"
    rm -rf "$folder"
done
