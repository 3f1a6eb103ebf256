#!/usr/bin/env bash
# tests/variants_concurrent_test.sh - two configures of one build tree at once both end well, and leave every variant's copy with its patch.
# usage: variants_concurrent_test.sh SOURCE_DIR CMAKE [CMAKE-ARGUMENTS...]
# A scratch build tree of the project is configured alone, then, round after
# round, by two configures started together (as script/test beside script/readme
# would): neither may fail in variants/, the copies of the classes and the record
# of the variants (<tree>/variants/) must be as the configure alone made them,
# and nothing of either configure's scratch space may be left in the tree.
set -u
src=$1 cmake=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
options=("$@")

"$cmake" -S "$src" -B "$tree" "${options[@]}" >"$work/alone.log" 2>&1 ||
    { echo "FAIL: the project does not configure: $(tail -5 "$work/alone.log")" >&2; exit 1; }
mkdir "$work/alone"
cp "$tree/variants/catalogue.json" "$work/alone/" 2>/dev/null || fail "the configure records no variants"
copies=0
for copy in "$tree"/variants/*/model; do
    name=$(basename "$(dirname "$copy")")
    cp -r "$copy" "$work/alone/$name"
    copies=$((copies + 1))
done
[ "$copies" -gt 0 ] || fail "the configure alone makes no copy of the classes"

rounds=5
for round in $(seq "$rounds"); do
    "$cmake" -S "$src" -B "$tree" "${options[@]}" >"$work/first.log" 2>&1 &
    first=$!
    "$cmake" -S "$src" -B "$tree" "${options[@]}" >"$work/second.log" 2>&1
    second=$?
    wait "$first"
    for run in first:$? second:$second; do
        [ "${run#*:}" -eq 0 ] && continue
        said="round $round: the ${run%:*} configure ends with status ${run#*:}: $(grep -m1 -A3 'CMake Error' "$work/${run%:*}.log" | tr -s '\n ' ' ')"
        # CMake's own modules write some files through one temporary name
        # (configure_file in CTest's and CPack's): two configures at once
        # sometimes fail there, before or after the variants, which this does
        # not count; the copies below must be right all the same.
        if grep -q '^CMake Error at variants/' "$work/${run%:*}.log"; then
            fail "$said"
        else
            echo "NOTE: $said" >&2
        fi
    done
    [ ! -e "$work/alone/catalogue.json" ] || cmp -s "$tree/variants/catalogue.json" "$work/alone/catalogue.json" ||
        fail "round $round: the record of the variants is not the one the configure alone wrote"
    for copy in "$work"/alone/*/; do
        name=$(basename "$copy")
        diff -r "$copy" "$tree/variants/$name/model" >/dev/null ||
            fail "round $round: the copy of $name is not the one the configure alone made"
    done
    leftover=$(find "$tree/variants" -maxdepth 1 -name '.configure-*' -printf '%f ')
    [ -z "$leftover" ] || fail "round $round: the configures leave $leftover"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $rounds rounds of two configures at once, $copies copies each with its patch"
