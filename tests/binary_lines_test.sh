#!/usr/bin/env bash
# tests/binary_lines_test.sh - a run whose lines differ from the nine is said in one line, which names the first that differs.
# usage: binary_lines_test.sh BINARY_TEST_OPTIONS... -- COMMAND...
# The program's own output, edited as a class renamed edits it (two lines
# apart), or with one line changed, or its last line missing, is replayed to
# tests/binary_test.sh's output case, again with its own form of an address, to
# its case of ignored input (three runs that meet the same fault) and to its
# stack sweep: each must fail in one line, said once whichever of its runs meet
# it, which names the first line that differs, what the run has there and what
# the nine lines have. The replay is this host's shell and cat, into which
# none of the build's libraries (--failalloc, --stdout-mode) is preloaded.
set -u
here=$(dirname "$0")
options=() own=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
        --failalloc | --stdout-mode) ;;
        --address) options+=("$1" "$2") ;;
        *) options+=("$1" "$2") own+=("$1" "$2") ;;
    esac
    shift 2
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$@" >"$work/lines" || { echo "FAIL: the program does not run: status $?" >&2; exit 1; }
# Its own lines pass the check, or the edits of them prove nothing: said in the check's one line.
# shellcheck disable=SC2016 # expanded by the replay's shell
said=$(bash "$here/binary_test.sh" output "${options[@]}" -- sh -c 'exec cat "$0"' "$work/lines" 2>&1 >/dev/null) ||
    { echo "FAIL: the program's own lines do not pass the check, so no edit of them is tried: ${said#FAIL }" >&2; exit 1; }


# how|sed script|the line named first
while IFS='|' read -r how edit first; do
    sed "$edit" "$work/lines" >"$work/edited"
    wanted=$(sed -n "${first}p" "$work/lines" | cat -A)
    got=$(sed -n "${first}p" "$work/edited" | cat -A)
    quoted=missing
    [ -z "$got" ] || quoted="\"$got\""
    # The replay ignores its arguments, its environment and its input, as the program does.
    # shellcheck disable=SC2016 # expanded by the replay's shell
    replay=(sh -c 'exec cat "$0"' "$work/edited")
    for check in "output" "output, its own form of an address" "ignores-input" "stack-limit"; do
        case $check in
            output,*) said=$(bash "$here/binary_test.sh" output "${own[@]}" -- "${replay[@]}" 2>&1 >/dev/null) ;;
            *) said=$(bash "$here/binary_test.sh" "$check" "${options[@]}" -- "${replay[@]}" 2>&1 >/dev/null) ;;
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
