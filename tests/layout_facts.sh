#!/bin/sh
# tests/layout_facts.sh - the layout that the layout probe's compiler left in its object file.
# usage: layout_facts.sh OBJECT [NAME]
# The probe is written from the classes' sources by tests/layout_probe.py, whose
# comment lists the facts. Prints every fact as a "name value" line (pointer,
# size:C, part:C>B, field:C>B.name), or the value of NAME alone.
# Exits 1, saying why, when the object holds no facts or NAME is not one of them;
# the second names the classes the facts are about.
object=$1
all=$(grep -ao '@@LAYOUT [^;= ]*=[0-9]*;' "$object" 2>/dev/null |
    awk '{ sub(/^@@LAYOUT /, ""); sub(/;$/, ""); at = index($0, "="); print substr($0, 1, at - 1), substr($0, at + 1) + 0 }')
if [ -z "$all" ]; then
    why=$(grep -ao '@@LAYOUT-NONE .*' "$object" 2>/dev/null | head -n 1 | sed 's/^@@LAYOUT-NONE //')
    echo "layout_facts: no layout facts in $object${why:+: $why}" >&2
    exit 1
fi
if [ $# -lt 2 ]; then
    echo "$all"
    exit 0
fi
value=$(echo "$all" | awk -v name="$2" '$1 == name { print $2 }')
[ -n "$value" ] || {
    echo "layout_facts: no fact '$2' in $object, whose classes are$(echo "$all" | sed -n 's/^size:\([^ ]*\) .*/ \1/p' | tr -d '\n')" >&2
    exit 1
}
echo "$value"
