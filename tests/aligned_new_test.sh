#!/usr/bin/env bash
# tests/aligned_new_test.sh - the runtime's aligned operator new and delete, seen by the program and by Wine's heap.
# usage: aligned_new_test.sh PROGRAM.exe -- LAUNCHER...
# The program (tests/aligned_new.cpp) checks each object's address and bytes
# itself. Whether each block goes back as the heap gave it is what Wine's heap
# says: its warnings, asked of the launcher here, name a block freed at an
# address the heap never gave. The launcher's run of a program that frees such
# a block must show one, so that a clean run is known to have been watched.
set -u
program=$1
shift
[ "${1:-}" = -- ] && shift
launcher=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

run() {
    DEMO_WINEDEBUG=warn+heap timeout 120 "${launcher[@]}" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

case="a block freed at the object's address"
run --free-wrongly
[ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(head -c 300 "$work/err")"
grep -Eq '^[0-9a-f]+:warn:heap:' "$work/err" ||
    fail "Wine's heap says nothing of it on stderr: $(head -c 300 "$work/err")"
echo "$case: $(grep -m 1 ':warn:heap:' "$work/err")"

case="the rows of over-aligned objects"
run
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ ! -s "$work/err" ] || fail "stderr is not empty: $(head -c 600 "$work/err")"
rows=$(grep -c ', each deleted' "$work/out")
[ "$rows" -eq 6 ] || fail "$rows rows written, expected 6: $(head -c 600 "$work/out")"
cat "$work/out"

[ "$failures" -eq 0 ] || exit 1
echo PASS
