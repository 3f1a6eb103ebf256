#!/bin/sh
# tests/run_preset.sh - configures, builds and tests one of the other builds; run by CTest from the source tree.
# usage: run_preset.sh PRESET
# Whether the build's tools are here is for its own configure step to tell: it
# finds the compilers and checks that they link, and the target's finds Wine.
# When it cannot, the build is skipped with CMake's reason and the command that
# installs the packages listed for it; with CI=true that is a failure.
preset=$1
# Configure, build and tests hold the tree's lock together (script/lock): no
# other run builds the tree, or reads its programs, in the meantime.
sh script/lock --held "build/$preset" || exec sh script/lock "build/$preset" sh "$0" "$@"
# The configure step's log, gone before anything is exec'd (which runs no exit
# trap), and on a signal.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The part of script/packages that installs this build's tools, where that
# would change anything: where they are all here, no install is offered.
install_part() {
    grep -q "^$preset " script/packages || return 0
    sh script/bootstrap --check "$preset" >/dev/null 2>&1 || echo "$preset"
}
# A tree whose configure step never finished keeps in its cache what that step
# found missing, and would fail the same way after an install: it starts afresh.
fresh=""
[ -f "build/$preset/build.ninja" ] || fresh=--fresh
# shellcheck disable=SC2086 # no word, or one
if ! cmake --preset "$preset" $fresh >"$log" 2>&1; then
    cat "$log"
    # CMake's first error, up to the end of its first sentence.
    reason=$(awk '/^CMake Error/ { on = 1; next } on && NF { $1 = $1; text = text (text ? " " : "") $0 }
        on && text ~ /[.]$/ { print text; exit }' "$log")
    rm -f "$log"
    exec sh tests/skip.sh "the $preset build cannot be set up here: ${reason%.}" "$(install_part)"
fi
cat "$log"
rm -f "$log"
# Configured once: the rest of the preset's workflow is its build and its tests.
cmake --build --preset "$preset" || exit
# A machine that cannot run what the build makes has it built, runs the tests
# that only read what it made (its instructions, tables and debug information:
# label static), and names the rest as what cannot run (cmake/runs-here.cmake).
entry() { sed -n "s/^$1:INTERNAL=//p" "build/$preset/CMakeCache.txt"; }
if [ "$(entry DEMO_RUNS_HERE)" = FALSE ]; then
    ctest --preset "$preset" -L '^static$' || exit
    exec sh tests/skip.sh "the $preset build's other tests cannot run here: this machine cannot run its programs ($(entry DEMO_RUNS_HERE_REASON))" "$(install_part)"
fi
exec ctest --preset "$preset"
