#!/bin/sh
# tests/skip.sh - ends a test that cannot run on this machine, saying why and what would install it.
# usage: skip.sh MESSAGE [PART...]
# MESSAGE says what cannot run and why; the PARTs of script/packages add the
# command that installs them, as this user would type it from the project's root.
# CTest shows a skipped test's output only in verbose mode, so the line also goes
# to $DEMO_SKIP_LOG when that is set, for script/test to print after the run.
# Exit 77 is the tests' skip. With CI=true nothing may be skipped: the test fails
# instead, and its line says so.
#    or: skip.sh --need TOOL PART WHAT [-- COMMAND...]
# With --need it skips only when TOOL is not on PATH ("WHAT cannot run: TOOL is
# missing"); otherwise it runs COMMAND, or returns 0. tests/packages_test.sh
# reads these lines to check that PART's packages install TOOL.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --need ]; then
    tool=$2 part=$3 what=$4
    shift 4
    if command -v "$tool" >/dev/null 2>&1; then
        [ "${1:-}" = -- ] || exit 0
        shift
        exec "$@"
    fi
    set -- "$what cannot run: $tool is missing" "$part"
fi
line=$1
shift
[ -z "${1:-}" ] || line="$line; install it with: $(cd "$root" && sh script/bootstrap --command "$@")"
if [ "${CI:-}" = true ]; then
    echo "FAIL: $line (with CI=true nothing may be skipped)"
    [ -z "${DEMO_SKIP_LOG:-}" ] || echo "failed: $line" >>"$DEMO_SKIP_LOG"
    exit 1
fi
echo "SKIP: $line"
[ -z "${DEMO_SKIP_LOG:-}" ] || echo "skipped: $line" >>"$DEMO_SKIP_LOG"
exit 77
