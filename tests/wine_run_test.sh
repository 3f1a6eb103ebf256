#!/usr/bin/env bash
# tests/wine_run_test.sh - the Wine launcher lets through Wine's reason when a program cannot start, and nothing else of Wine's.
# usage: wine_run_test.sh PROGRAM.exe -- LAUNCHER...
# cmake/wine-run.sh keeps Wine's own lines out of the program's stderr, but for
# those that say why a program cannot start. Each is provoked as it happens:
# a copy of the program whose import of msvcrt.dll names a DLL that no Windows
# has, and the program with a command line longer than Windows takes. Each must
# fail with Wine's line on stderr and nothing on stdout. And a caller's
# environment that fills the system's limit must not reach Wine's own helpers:
# each run that starts is clean.
set -u
program=$1
shift
[ "${1:-}" = -- ] && shift
launcher=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

# Runs the launcher; stdout, stderr and status land in $work.
run() {
    timeout 60 "${launcher[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}
expect() {  # REGEX: a failed start, with Wine's line matching REGEX
    [ "$status" -ne 0 ] || fail "exit status 0, expected a failure"
    [ "$status" -ne 124 ] || fail "the run did not end within 60 s"
    [ ! -s "$work/out" ] || fail "stdout is not empty: $(head -c 200 "$work/out")"
    grep -Eq -- "$1" "$work/err" || fail "stderr does not say '$1': $(head -c 400 "$work/err")"
}

case="a missing DLL"
grep -qaF msvcrt.dll "$program" || fail "$program names no msvcrt.dll to import"
# The same length, so that the copy's tables stay where they are.
LC_ALL=C sed 's/msvcrt\.dll/nosuch.dll/g' "$program" >"$work/missing-dll.exe"
run "$work/missing-dll.exe"
expect 'err:module:import_dll Library nosuch\.dll \(which is needed by .*missing-dll\.exe"?\) not found'
echo "$case: status $status, $(head -n 1 "$work/err")"

case="a command line too long"
# Windows takes 32767 characters, the program's path included.
long=$(head -c 40000 /dev/zero | tr '\0' x)
run "$program" "$long"
expect '^[0-9a-f]+:err:environ:build_command_line command line too long'
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
echo "$case: status $status, $(head -n 1 "$work/err")"

case="an environment that fills the system's limit"
# Wine hands its environment on to the helpers it starts: with the caller's
# whole environment, one that leaves Wine too little room for them ends in
# "could not exec the wine loader", or in "err:environ:run_wineboot failed to
# start wineboot" on stderr and runs that hang. The launcher passes on only
# what Wine needs, so each run that starts at all is clean. Variables of 100
# KiB fill the limit as far as they go; the size of one more is searched, the
# largest with which the launcher still starts, and the program runs with it
# and with each size 24 bytes smaller, down to 144 bytes smaller (the band in
# which Wine failed is some 90 bytes wide, just below that largest).
# The program's lines but line 8, whose addresses move with the environment
# (Windows keeps it on the heap).
lines() { sed 8d "$work/out" | od -c; }
run "$program"
expected_out=$(lines)
fill=$(head -c 102400 /dev/zero | tr '\0' f)
fills=()
# Runs COMMAND... with the fill and a variable of SIZE bytes; status and output in $work.
filled() {
    local size=$1
    shift
    (
        PAD=$(head -c "$size" /dev/zero | tr '\0' p)
        export "${fills[@]}" PAD
        exec timeout 60 "$@" >"$work/out" 2>"$work/err" </dev/null
    )
    status=$?
}
while filled 0 /bin/sh -c 'exit 0' "${launcher[@]}" "$program" && [ "$status" -eq 0 ]; do
    fills+=("FILL${#fills[@]}=$fill")
done
unset 'fills[-1]'
low=0 high=102400
while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    filled "$middle" /bin/sh -c 'exit 0' "${launcher[@]}" "$program"
    if [ "$status" -eq 0 ]; then low=$middle; else high=$middle; fi
done
started=0 clean=0
for size in $(seq $((low + 24)) -24 $((low - 144))); do
    filled "$size" "${launcher[@]}" "$program"
    grep -q 'Argument list too long' "$work/err" && continue
    started=$((started + 1))
    if [ "$status" -eq 0 ] && [ ! -s "$work/err" ] && [ "$(lines)" = "$expected_out" ]; then
        clean=$((clean + 1))
    else
        fail "with $size bytes more than $((${#fills[@]} * 102400)): status $status, $(wc -c <"$work/out") bytes on stdout, stderr: $(head -c 200 "$work/err")"
    fi
done
[ "$started" -gt 0 ] || fail "no run started"
echo "$case: $clean of $started runs clean, the largest with $low bytes more than $((${#fills[@]} * 102400))"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: Wine's reasons for a program that cannot start reach stderr, and nothing else of Wine's does"
