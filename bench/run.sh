#!/usr/bin/env bash
# bench/run.sh - what one run costs, start to exit, beside a plain C program that does the same.
# usage: bench/run.sh [--check] [--runs N]
#   --check   also fail unless the program meets its targets: at most 1.10 times the
#             reference's instructions, one write to a non-terminal stdout, at most
#             1.2 times its peak memory
#   --runs N  timed runs of each program for hyperfine (default 500)
# It builds the program and the reference in the default preset, plus the program
# with the shared C++ runtime for comparison, and prints a Markdown table. Each is
# measured as a copy in one folder under a name of the same length, with an empty
# environment: the start-up's work grows with the environment and the path.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
runs=500
while [ $# -gt 0 ]; do
    case $1 in
        --check) check=true; shift ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: bench/run.sh [--check] [--runs N]" >&2; exit 2 ;;
    esac
done

for tool in valgrind strace hyperfine /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing; install the tools with: $(sh script/bootstrap --command bench)" >&2
        exit 1
    fi
done

log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$work" "$log"' EXIT
build() {
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "bench: build failed: $*" >&2; exit 1; }
}
reference=$work/c-reference
program=$work/demo-static
shared=$work/demo-shared
# Each tree is built and its programs copied under its lock (script/lock), so
# that no other run relinks them in between.
# shellcheck disable=SC2016 # expanded by the inner shell
build sh script/lock build/default sh -c 'cmake --preset default &&
    cmake --build --preset default --target inheritance-demo bench-reference &&
    cp build/default/bench/bench-reference "$1" && cp build/default/app/inheritance-demo "$2"' sh "$reference" "$program"
# shellcheck disable=SC2016 # expanded by the inner shell
build sh script/lock build/bench-shared sh -c 'cmake -S . -B build/bench-shared -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DDEMO_STATIC_RUNTIME=OFF && cmake --build build/bench-shared --target inheritance-demo &&
    cp build/bench-shared/app/inheritance-demo "$1"' sh "$shared"
programs=("$reference" "$program" "$shared")

# Instructions from the first one of the loader to exit; the same count every run
# of the same file under the same environment.
instructions() {
    env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Write calls to descriptor 1 when stdout is a file, then when it is a pipe.
writes() {
    strace -f -qq -e trace=write -o "$work/trace" "$1" >"$work/out"
    local to_file to_pipe
    to_file=$(grep -cE '(^|^[0-9]+ +)write\(1,' "$work/trace" || true)
    strace -f -qq -e trace=write -o "$work/trace" "$1" | cat >/dev/null
    to_pipe=$(grep -cE '(^|^[0-9]+ +)write\(1,' "$work/trace" || true)
    echo "$to_file $to_pipe"
}

# Peak resident set in KiB, the median of nine runs.
peak() {
    for _ in 1 2 3 4 5 6 7 8 9; do
        env -i /usr/bin/time -f %M -o "$work/peak" "$1" >/dev/null
        cat "$work/peak"
    done | sort -n | sed -n 5p
}

declare -A count file pipe memory mean spread
for p in "${programs[@]}"; do
    count[$p]=$(instructions "$p")
    read -r "file[$p]" "pipe[$p]" <<<"$(writes "$p")"
    memory[$p]=$(peak "$p")
done

# All three in one hyperfine run, so that the machine's drift touches each alike.
hyperfine -N --style none --warmup 20 --runs "$runs" --export-csv "$work/times.csv" \
    "${programs[@]}" >/dev/null 2>&1
while IFS=, read -r command m s _; do
    [ "$command" = command ] && continue
    mean[$command]=$m
    spread[$command]=$s
done <"$work/times.csv"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" -v d="$2" 'BEGIN { printf "%.3f ± %.3f", s * 1000, d * 1000 }'; }

r=$reference
echo "| measure (one run, start to exit) | C reference | inheritance-demo | ratio | with shared libstdc++ | ratio |"
echo "|---|---|---|---|---|---|"
echo "| instructions (callgrind) | ${count[$r]} | ${count[$program]} | $(ratio "${count[$program]}" "${count[$r]}") | ${count[$shared]} | $(ratio "${count[$shared]}" "${count[$r]}") |"
echo "| writes to stdout: a file / a pipe | ${file[$r]} / ${pipe[$r]} | ${file[$program]} / ${pipe[$program]} | | ${file[$shared]} / ${pipe[$shared]} | |"
echo "| peak resident memory, KiB (median of 9) | ${memory[$r]} | ${memory[$program]} | $(ratio "${memory[$program]}" "${memory[$r]}") | ${memory[$shared]} | $(ratio "${memory[$shared]}" "${memory[$r]}") |"
echo "| wall time, ms (mean ± sd of $runs) | $(ms "${mean[$r]}" "${spread[$r]}") | $(ms "${mean[$program]}" "${spread[$program]}") | $(ratio "${mean[$program]}" "${mean[$r]}") | $(ms "${mean[$shared]}" "${spread[$shared]}") | $(ratio "${mean[$shared]}" "${mean[$r]}") |"
echo "| binary size, bytes | $(stat -c %s "$r") | $(stat -c %s "$program") | | $(stat -c %s "$shared") | |"

if $check; then
    failed=0
    awk -v a="${count[$program]}" -v b="${count[$r]}" 'BEGIN { exit !(a <= 1.10 * b) }' ||
        { echo "bench: instructions exceed 1.10 times the reference" >&2; failed=1; }
    if [ "${file[$program]}" != 1 ] || [ "${pipe[$program]}" != 1 ]; then
        echo "bench: the output left in more than one write" >&2
        failed=1
    fi
    awk -v a="${memory[$program]}" -v b="${memory[$r]}" 'BEGIN { exit !(a <= 1.2 * b) }' ||
        { echo "bench: peak memory exceeds 1.2 times the reference" >&2; failed=1; }
    [ "$failed" -eq 0 ] && echo "bench: every target met"
    exit "$failed"
fi
