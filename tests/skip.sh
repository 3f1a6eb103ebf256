#!/bin/sh
# tests/skip.sh - ends a test or a script that cannot run on this machine, saying why and what would install it.
# usage: skip.sh MESSAGE [PART...]
# MESSAGE says what cannot run and why; the PARTs of script/packages add the
# command that installs them, as this user would type it: from the project's
# root when called from inside the project (a test, or a script run there),
# from the folder it is called in otherwise.
# CTest shows a skipped test's output only in verbose mode, so the line also goes
# to $DEMO_SKIP_LOG when that is set, for script/test to print after the run.
# Exit 77 is the tests' skip. With CI=true nothing may be skipped: the test fails
# instead, and its line says so. The line goes to stderr, beside the errors of
# the script that called it.
#    or: skip.sh --need TOOL PART [--need TOOL PART]... WHAT [-- COMMAND...]
# This is how every test and script looks a tool up. It skips only when a TOOL is
# not on PATH ("WHAT cannot run: TOOL is missing"), naming every missing one and
# the PARTs that install them; otherwise it runs COMMAND, or returns 0.
# tests/packages_test.sh reads these lookups to check that PART's packages
# install TOOL.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --need ]; then
    tools="" parts=""
    while [ "${1:-}" = --need ]; do
        [ $# -ge 4 ] || { echo "usage: skip.sh --need TOOL PART [--need TOOL PART]... WHAT [-- COMMAND...]" >&2; exit 2; }
        if ! command -v "$2" >/dev/null 2>&1; then
            tools="$tools${tools:+, }$2"
            case " $parts " in *" $3 "*) ;; *) parts="$parts $3" ;; esac
        fi
        shift 3
    done
    what=$1
    shift
    if [ -z "$tools" ]; then
        [ "${1:-}" = -- ] || exit 0
        shift
        exec "$@"
    fi
    case $tools in
        *,*) tools="${tools%, *} and ${tools##*, } are missing" ;;
        *) tools="$tools is missing" ;;
    esac
    # shellcheck disable=SC2086 # one word a part
    set -- "$what cannot run: $tools" $parts
fi
line=$1
shift
if [ $# -gt 0 ] && [ -n "$1" ]; then
    from=$PWD
    case $PWD/ in "$root"/*) from=$root ;; esac
    line="$line; install it with: $(cd "$from" && sh "$root/script/bootstrap" --command "$@")"
fi
if [ "${CI:-}" = true ]; then
    echo "FAIL: $line (with CI=true nothing may be skipped)" >&2
    [ -z "${DEMO_SKIP_LOG:-}" ] || echo "failed: $line" >>"$DEMO_SKIP_LOG"
    exit 1
fi
echo "SKIP: $line" >&2
[ -z "${DEMO_SKIP_LOG:-}" ] || echo "skipped: $line" >>"$DEMO_SKIP_LOG"
exit 77
