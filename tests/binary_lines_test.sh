#!/usr/bin/env bash
# tests/binary_lines_test.sh - a run whose lines differ from the nine is said in one line, which names the first that differs.
# usage: binary_lines_test.sh BINARY_TEST_OPTIONS... -- COMMAND...
# The program's own output, edited as a class renamed edits it (two lines
# apart), or with one line changed, or its last line missing, is checked by
# tests/binary_test.sh's output case (each way of buffering, with the options
# given), again with its own form of an address, and by its stack sweep: each
# must fail in one line, said once whichever variants of the run meet it,
# which names the first line that differs, what the run has there and what the
# nine lines have.
set -u
here=$(dirname "$0")
options=() own=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1" "$2")
    [ "$1" = --address ] || own+=("$1" "$2")
    shift 2
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$@" >"$work/lines" || { echo "FAIL: the program does not run: status $?" >&2; exit 1; }
[ "$(wc -l <"$work/lines")" -eq 9 ] || { echo "FAIL: the program does not write nine lines" >&2; exit 1; }


# how|sed script|the line named first
while IFS='|' read -r how edit first; do
    sed "$edit" "$work/lines" >"$work/edited"
    wanted=$(sed -n "${first}p" "$work/lines" | cat -A)
    got=$(sed -n "${first}p" "$work/edited" | cat -A)
    quoted=missing
    [ -z "$got" ] || quoted="\"$got\""
    for check in "output" "output, its own form of an address" "stack-limit"; do
        case $check in
            output) said=$(bash "$here/binary_test.sh" output "${options[@]}" -- cat "$work/edited" 2>&1 >/dev/null) ;;
            output,*) said=$(bash "$here/binary_test.sh" output "${own[@]}" -- cat "$work/edited" 2>&1 >/dev/null) ;;
            *) said=$(bash "$here/binary_test.sh" "$check" "${options[@]}" -- cat "$work/edited" 2>&1 >/dev/null) ;;
        esac
        status=$?
        [ "$status" -ne 0 ] || { fail "$how, $check: the check passes"; continue; }
        [ "$(grep -c . <<<"$said")" -eq 1 ] || { fail "$how, $check: not one line: $said"; continue; }
        case $said in
            *"stdout differs from the nine lines: line $first is $quoted, expected \"$wanted\"") ;;
            *) fail "$how, $check: says '$said', not line $first ($quoted, expected \"$wanted\")" ;;
        esac
    done
done <<EOF2
two lines apart|3s/^[^\r]*/renamed/; 9s/^[^\r]*/I am renamed()/|3
one line|5s/^[^\r]*/renamed/|5
the last line missing|\$d|9
EOF2
[ "$failures" -eq 0 ] || exit 1
echo "PASS: each run that differs names its first line that differs"
