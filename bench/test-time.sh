#!/usr/bin/env bash
# bench/test-time.sh - how long the test command takes on a few cores: a fresh clone, then again in it.
# usage: bench/test-time.sh [--cores LIST] [--runs N] [--ctest-args ARGS]
#   --cores LIST  the cores to pin the test command to, as taskset takes them (default 0,1)
#   --runs N      fresh clones to time (default 1); each is then run a second time
#   --ctest-args ARGS  words to give script/test (and so ctest), e.g. "-R layout":
#                 a part of the run, timed alike
# It clones the repository's HEAD into a temporary folder, runs `CI=true script/test`
# there pinned to LIST, and prints a line per run: the wall time, and the busy time
# of those cores from /proc/stat. The busy time counts every process, Wine's server
# and services among them, which detach from the test command and escape `time`;
# it also counts whatever else runs on those cores, so keep them otherwise idle.
# Where it may make a control group (as root, cgroup v2 or v1's cpuacct), it also
# prints the processor time of the test command's own processes, detached ones
# included (a control group keeps every descendant, whoever its parent is now),
# and nothing else's: on a shared machine that is the figure to compare. It then
# waits (up to a minute) for the last of them, Wine's server, which stays a while
# after its last program.
# The machine must be set up already (script/bootstrap): an install is not timed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=0,1
runs=1
ctest_args=""
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --ctest-args) ctest_args=$2; shift 2 ;;
        *) echo "usage: bench/test-time.sh [--cores LIST] [--runs N] [--ctest-args ARGS]" >&2; exit 2 ;;
    esac
done
command -v taskset >/dev/null || { echo "bench: taskset is missing (util-linux)" >&2; exit 1; }
sh script/bootstrap --check >/dev/null 2>&1 ||
    { echo "bench: this machine is not set up; run $(sh script/bootstrap --command) first" >&2; exit 1; }

# shellcheck source=bench/cores.bash disable=SC1091 # read from the project's root, where this script has moved
. bench/cores.bash
hz=$(getconf CLK_TCK)

work=$(mktemp -d)
# A control group of this run's own, where one can be made: its folder, and
# the file that holds its processor time.
group="" usage=""
for try in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [ -f "$try/cgroup.controllers" ] && mkdir "$try/test-time-$$" 2>/dev/null; then
        group=$try/test-time-$$ usage=cpu.stat
        break
    fi
done
if [ -z "$group" ] && mkdir "/sys/fs/cgroup/cpuacct/test-time-$$" 2>/dev/null; then
    group=/sys/fs/cgroup/cpuacct/test-time-$$ usage=cpuacct.usage
fi
cleanup() {
    rm -rf "$work"
    [ -z "$group" ] || rmdir "$group" 2>/dev/null || true
}
trap cleanup EXIT
# The processor time of the group so far, in seconds.
group_time() {
    if [ "$usage" = cpu.stat ]; then
        awk '$1 == "usage_usec" { printf "%.1f", $2 / 1e6 }' "$group/cpu.stat"
    else
        awk '{ printf "%.1f", $1 / 1e9 }' "$group/cpuacct.usage"
    fi
}
# One timed run of the test command in CLONE: "LABEL wall busy [own] status".
timed() {  # LABEL CLONE
    local before after start end status=0 own="" own_before=0
    before=$(busy)
    [ -z "$group" ] || own_before=$(group_time)
    start=$(date +%s.%N)
    (
        [ -z "$group" ] || echo "$BASHPID" >"$group/cgroup.procs"
        # shellcheck disable=SC2086 # the words of --ctest-args
        cd "$2" && CI=true exec taskset -c "$cores" script/test $ctest_args
    ) >"$work/$1.log" 2>&1 || status=$?
    end=$(date +%s.%N)
    after=$(busy)
    if [ -n "$group" ]; then
        for _ in $(seq 600); do
            [ -n "$(cat "$group/cgroup.procs")" ] || break
            sleep 0.1
        done
        own=$(awk -v a="$(group_time)" -v b="$own_before" -v left="$(grep -c . "$group/cgroup.procs")" \
            'BEGIN { printf "%7.1f s of its own processes%s", a - b, left ? " (" left " still running)" : "" }')
    fi
    awk -v label="$1" -v s="$start" -v e="$end" -v b="$before" -v a="$after" -v hz="$hz" -v st="$status" -v own="$own" \
        'BEGIN { printf "%-12s %7.1f s wall %7.1f s busy on the cores %s  status %d\n", label, e - s, (a - b) / hz, own, st }'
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
