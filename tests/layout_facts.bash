#!/usr/bin/env bash
# tests/layout_facts.bash - the layout probe's facts for a bash test, read once (tests/layout_facts.sh).
# usage: . layout_facts.bash OBJECT     then: value=$(fact NAME)
# Sourcing it reads every fact of OBJECT, or ends the test (status 2) with the
# reader's reason; fact NAME then prints one with no command run, and facts
# PREFIX every "name value" line whose name starts with PREFIX (part:C>), and
# has_fact NAME says whether there is one.
layout_object=$1
layout_facts=$(sh "$(dirname "${BASH_SOURCE[0]}")/layout_facts.sh" "$layout_object") || exit 2
fact() {
    local name value
    while read -r name value; do
        [ "$name" = "$1" ] && { echo "$value"; return 0; }
    done <<<"$layout_facts"
    echo "layout_facts: no fact '$1' in $layout_object, whose classes are$(sed -n 's/^size:\([^ ]*\) .*/ \1/p' <<<"$layout_facts" | tr -d '\n')" >&2
    exit 2
}
facts() {
    local name value
    while read -r name value; do
        [[ $name == "$1"* ]] && echo "$name $value"
    done <<<"$layout_facts"
    return 0
}
has_fact() {
    local name value
    while read -r name value; do
        [ "$name" = "$1" ] && return 0
    done <<<"$layout_facts"
    return 1
}
