#!/usr/bin/env bash
# tests/layout_facts.bash - the layout probe's facts for a bash test, read once (tests/layout_facts.sh).
# usage: . layout_facts.bash OBJECT     then: value=$(fact NAME)
# Sourcing it reads every fact of OBJECT, or ends the test (status 2) with the
# reader's reason; fact NAME then prints one with no command run.
layout_object=$1
layout_facts=$(sh "$(dirname "${BASH_SOURCE[0]}")/layout_facts.sh" "$layout_object") || exit 2
fact() {
    local name value
    while read -r name value; do
        [ "$name" = "$1" ] && { echo "$value"; return 0; }
    done <<<"$layout_facts"
    echo "layout_facts: no fact '$1' in $layout_object" >&2
    exit 2
}
