#!/usr/bin/env bash
# tests/layout_test.sh - checks the README's table of a Dog in memory against clang's own layout.
# usage: layout_test.sh SOURCE_DIR
# For x86_64 and 32-bit x86 it asks clang to dump the record layouts of the
# classes and compares each offset with the README's row for it.
set -u
src=$1
if ! command -v clang++ >/dev/null; then
    echo "SKIP: clang++ is not installed; install it with: sudo apt-get install clang"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "model/animal.h"\nstatic_assert(sizeof(Dog) > sizeof(Animal));\n' >"$work/dog.cpp"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The README row whose first cell is $1; prints its cells 3 and 4 (x86_64, x86).
readme_row() {
    awk -F'|' -v key="$1" '{ k = $2; gsub(/^ +| +$/, "", k) } k == key {
        a = $4; b = $5; gsub(/ /, "", a); gsub(/ /, "", b); print a, b; exit }' "$src/README.md"
}

column=0
for target in x86_64-linux-gnu i686-linux-gnu; do
    column=$((column + 1))
    if ! clang++ --target=$target -std=c++20 -I"$src" -fsyntax-only \
        -Xclang -fdump-record-layouts "$work/dog.cpp" >"$work/$target" 2>&1; then
        fail "clang cannot lay out the classes for $target: $(head -c 500 "$work/$target")"
        continue
    fi
    # The dump of Dog alone: from its header line to its size.
    sed -n '/^ *0 | class Dog$/,/sizeof=/p' "$work/$target" >"$work/dog-$target"
    animal_size=$(sed -n '/^ *0 | class Animal$/,/sizeof=/p' "$work/$target" |
        sed -n 's/.*sizeof=\([0-9]*\).*/\1/p' | head -n 1)
    offset() { sed -n "s/^ *\([0-9]*\) | *$1\$/\1/p" "$work/dog-$target" | head -n 1; }
    declare -A actual=(
        ["Animal vtable pointer"]=$(offset '(Animal vtable pointer)')
        ['`name`']=$(offset 'const char \* name')
        ["Interf vtable pointer"]=$(offset '(Interf vtable pointer)')
        ['`stamp`']=$(offset 'std::int32_t stamp')
        ['`sizeof(Dog)`']=$(sed -n 's/.*sizeof=\([0-9]*\).*/\1/p' "$work/dog-$target" | head -n 1)
    )
    for row in "Animal vtable pointer" '`name`' "Interf vtable pointer" '`stamp`' '`sizeof(Dog)`'; do
        read -r -a cells <<<"$(readme_row "$row")"
        shown=${cells[$((column - 1))]:-}
        [ -n "${actual[$row]}" ] || fail "$target: clang's dump has no $row"
        [ "$shown" = "${actual[$row]}" ] ||
            fail "$target: README shows $row at '$shown', clang lays it out at '${actual[$row]}'"
    done
    [ "${actual["Interf vtable pointer"]}" = "$animal_size" ] ||
        fail "$target: the Interf part starts at ${actual["Interf vtable pointer"]}, not at sizeof(Animal) = $animal_size"
    echo "$target: Interf part at $animal_size = sizeof(Animal), sizeof(Dog) = ${actual['`sizeof(Dog)`']}"
    unset actual
done
[ "$failures" -eq 0 ] || exit 1
