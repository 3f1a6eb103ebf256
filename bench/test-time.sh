#!/usr/bin/env bash
# bench/test-time.sh - how long the test command takes on a few cores: a fresh clone, then again in it.
# usage: bench/test-time.sh [--cores LIST] [--runs N] [--ctest-args ARGS]
#   --cores LIST  the cores to pin the test command to, as taskset takes them (default 0,1)
#   --runs N      fresh clones to time (default 1); each is then run a second time
# It clones the repository's HEAD into a temporary folder, runs `CI=true script/test`
# there pinned to LIST, and prints a line per run: the wall time, and the busy time
# of those cores from /proc/stat. The busy time counts every process, Wine's server
# and services among them, which detach from the test command and escape `time`;
# it also counts whatever else runs on those cores, so keep them otherwise idle.
# The machine must be set up already (script/bootstrap): an install is not timed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=0,1
runs=1
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: bench/test-time.sh [--cores LIST] [--runs N]" >&2; exit 2 ;;
    esac
done
command -v taskset >/dev/null || { echo "bench: taskset is missing (util-linux)" >&2; exit 1; }
sh script/bootstrap --check >/dev/null 2>&1 ||
    { echo "bench: this machine is not set up; run $(sh script/bootstrap --command) first" >&2; exit 1; }

# The busy jiffies of the listed cores: everything but idle and iowait.
busy() {
    taskset -c "$cores" true # rejects a list that names no core here
    awk -v list="$cores" '
        BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) {
            if (split(parts[i], range, "-") == 2) { for (c = range[1]; c <= range[2]; c++) want["cpu" c] = 1 }
            else want["cpu" parts[i]] = 1 } }
        $1 in want { total += $2 + $3 + $4 + $7 + $8 + $9 }
        END { print total }' /proc/stat
}
hz=$(getconf CLK_TCK)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One timed run of the test command in CLONE: "LABEL wall busy status".
timed() {  # LABEL CLONE
    local before after start end status=0
    before=$(busy)
    start=$(date +%s.%N)
    (cd "$2" && CI=true taskset -c "$cores" script/test >"$work/$1.log" 2>&1) || status=$?
    end=$(date +%s.%N)
    after=$(busy)
    awk -v label="$1" -v s="$start" -v e="$end" -v b="$before" -v a="$after" -v hz="$hz" -v st="$status" \
        'BEGIN { printf "%-12s %7.1f s wall %7.1f s busy on the cores  status %d\n", label, e - s, (a - b) / hz, st }'
    [ "$status" -eq 0 ] || { tail -n 30 "$work/$1.log" >&2; return 1; }
}

echo "CI=true script/test on cores $cores, HEAD $(git rev-parse --short HEAD)"
for run in $(seq "$runs"); do
    clone=$work/clone-$run
    git clone --quiet "$PWD" "$clone"
    timed "fresh-$run" "$clone"
    timed "again-$run" "$clone"
    rm -rf "$clone"
done
