#!/usr/bin/env bash
# tests/wine_run_test.sh - the Wine launcher lets through Wine's reason when a program cannot start.
# usage: wine_run_test.sh PROGRAM.exe -- LAUNCHER...
# cmake/wine-run.sh keeps Wine's own lines out of the program's stderr, but for
# those that say why a program cannot start. Each is provoked as it happens:
# a copy of the program whose import of msvcrt.dll names a DLL that no Windows
# has, and the program with a command line longer than Windows takes. Each must
# fail with Wine's line on stderr and nothing on stdout.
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

[ "$failures" -eq 0 ] || exit 1
echo "PASS: Wine's reasons for a program that cannot start reach stderr"
