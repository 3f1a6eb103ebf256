#!/bin/sh
# tests/layout_facts.sh - the layout that tests/layout_probe.cpp's compiler left in its object file.
# usage: layout_facts.sh OBJECT [NAME]
# Prints every fact as a "name value" line, or the value of NAME alone: pointer,
# animal, dog, cat (sizes), name, stamp (offsets in a Dog), interf-stamp (stamp's
# offset in the Interf part), animal-part and interf (the Animal and the Interf
# part's offsets in a Dog).
# Exits 1, saying why, when the object holds no facts or NAME is not one of them.
object=$1
facts=$(grep -ao 'LAYOUT:[a-z0-9=,-]*;' "$object" 2>/dev/null | head -n 1)
[ -n "$facts" ] || { echo "layout_facts: no layout facts in $object" >&2; exit 1; }
all=$(echo "${facts#LAYOUT:}" | tr ',;' '\n' | awk -F= 'NF == 2 { print $1, $2 + 0 }')
if [ $# -lt 2 ]; then
    echo "$all"
    exit 0
fi
value=$(echo "$all" | awk -v name="$2" '$1 == name { print $2 }')
[ -n "$value" ] || { echo "layout_facts: no fact '$2' in $object" >&2; exit 1; }
echo "$value"
