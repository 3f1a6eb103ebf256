#!/usr/bin/env bash
# tests/readme_run.sh - runs the README's command for one build, as written, from the project's root.
# usage: readme_run.sh SOURCE_DIR PRESET
# The command is the one in the README's table of builds that runs PRESET's
# workflow (`cmake --workflow --preset build` for default, `build-PRESET` for the
# others), then the program: WORKFLOW && RUN. The workflow runs first, its output
# kept aside and shown only if it fails; then RUN takes over this process, so that
# what it writes and its status are the program's (binary_test.sh checks them).
set -u
src=$1 preset=$2
workflow=build-$preset
[ "$preset" = default ] && workflow=build
command=$(grep -oE "\`cmake --workflow --preset $workflow && [^\`]+\`" "$src/README.md" | head -n 1)
command=${command//\`/}
[ -n "$command" ] || { echo "readme_run: the README shows no command that runs the $workflow workflow" >&2; exit 2; }
cd "$src" || exit 2
log=$(mktemp)
if ! bash -c "${command%% && *}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "readme_run: '${command%% && *}' failed" >&2
    exit 2
fi
rm -f "$log"
exec bash -c "${command#* && }"
