#!/usr/bin/env bash
# tests/readme_run.sh - runs the README's command for one build, as written, from the project's root.
# usage: readme_run.sh SOURCE_DIR PRESET
# The command is the one in the README's table of builds that runs PRESET's
# workflow (`cmake --workflow --preset build` for default, `build-PRESET` for the
# others), then the program: WORKFLOW && RUN. It runs whole, as bash runs it,
# with one stand-in: the test's own build has just built this tree, so cmake is
# a stub that checks it is asked for a workflow that CMakePresets.json has, the
# one that builds PRESET's program. What RUN writes and its status are then the
# program's, for binary_test.sh to check.
set -u
src=$1 preset=$2
workflow=build-$preset
[ "$preset" = default ] && workflow=build
command=$(grep -oE "\`cmake --workflow --preset [^ ]+ && [^\`]+\`" "$src/README.md" |
    grep -F -- "--preset $workflow &&" | head -n 1)
command=${command//\`/}
[ -n "$command" ] || { echo "readme_run: the README shows no command that runs the $workflow workflow" >&2; exit 2; }
cd "$src" || exit 2
cmake --workflow --list-presets 2>/dev/null | grep -qx "  \"$workflow\"" ||
    { echo "readme_run: CMakePresets.json has no workflow $workflow" >&2; exit 2; }

stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
cat >"$stubs/cmake" <<EOF
#!/bin/sh
[ "\$*" = "--workflow --preset $workflow" ] && exit 0
echo "readme_run: the README's command asks cmake for '\$*', not the $workflow workflow" >&2
exit 2
EOF
chmod +x "$stubs/cmake"
PATH=$stubs:$PATH bash -c "$command"
