#!/bin/sh
# cmake/skip.sh - ends a test that cannot run on this machine, saying why.
# usage: skip.sh MESSAGE
# CTest shows a skipped test's output only in verbose mode, so the line also goes
# to $DEMO_SKIP_LOG when that is set: script/test prints that file after the run.
# Exit 77 is the tests' skip; with CI=true nothing may be skipped, so it fails.
echo "SKIP: $1"
[ -z "${DEMO_SKIP_LOG:-}" ] || echo "$1" >>"$DEMO_SKIP_LOG"
[ "${CI:-}" = true ] && exit 1
exit 77
