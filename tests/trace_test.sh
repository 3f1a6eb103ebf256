#!/usr/bin/env bash
# tests/trace_test.sh - runs script/trace on a built program and checks its numbers against line 8.
# usage: trace_test.sh SOURCE_DIR itanium|microsoft LAYOUT_OBJECT PRESET PROGRAM [WINE_PREFIX]
# Where PROGRAM is the one that configure preset PRESET builds, script/trace runs
# as the README writes it, `script/trace PRESET` from the project's root (for the
# host and the target, from / too, at the same time). Otherwise (PRESET "-") it
# traces PROGRAM itself.
# The debugger must see five calls go through tables. In the Itanium ABI the
# second whoAmI must enter the Interf part's entry with line 8's first value as
# `this` and reach Dog::whoAmI with line 8's second; in Microsoft's, Dog::whoAmI
# itself must get line 8's first value, with no step back. Either way the 7 must
# land in the Dog's stamp, where the compiler put it, and each row's
# label must say which of line 8's values its `this` is. Line 8 is the one the
# program printed, or on Windows (whose stdout does not reach winedbg) the one
# main passed to printf.
set -u
src=$1 abi=$2 layout=$3 preset=$4 program=$5 prefix=${6:-}
# The Interf part's offset in a Dog, and stamp's: tests/layout_probe.cpp as this
# build's compiler built it.
animal_size=$(sh "$src/tests/layout_facts.sh" "$layout" interf) || exit 1
stamp_offset=$(sh "$src/tests/layout_facts.sh" "$layout" stamp) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL${label:+ [$label]}: $*" >&2; failures=$((failures + 1)); }

sh "$src/tests/skip.sh" --need gdb default binary.trace || exit
[ -z "$prefix" ] || sh "$src/tests/skip.sh" --need wine mingw binary.trace || exit

# An address as a number, whichever way the build writes it.
number() { local h=${1#0x}; echo $((16#$h)); }
address='(0x)?[0-9A-Fa-f]+'

# Checks one trace's report, in the file $trace.
check() {
    local trace=$1 line8 first second calls expected second_call method thunk step stamp value at

    if [ -n "$prefix" ]; then
        line8=$(sed -nE 's/^line 8 as main passes it to printf: //p' "$trace")
    else
        # The eighth line the program wrote, as the trace shows it.
        line8=$(sed -n '/^What the program wrote:$/,$p' "$trace" | sed -n 9p | sed 's/^ *//')
        [ "$(sed -nE 's/^line 8 as main passes it to printf: //p' "$trace")" = "$line8" ] ||
            fail "printf was given other values than line 8 shows: $line8"
    fi
    [[ $line8 =~ ^($address)\ ($address)$ ]] || { fail "no line 8 in the trace: '$line8'"; return; }
    first=$(number "${BASH_REMATCH[1]}") second=$(number "${BASH_REMATCH[3]}")

    grep -qx 'calls dispatched through a table: 5' "$trace" || fail "the debugger did not see five calls through tables"
    # In main's order: the call, the part whose vptr was read, the function reached
    # (glob patterns).
    calls=$(grep -E '^[a-z]+->' "$trace" | sed -E 's/ +/ /g')
    second_call='Interf part*vtable for Dog \[6\] -> non-virtual thunk to Dog::whoAmI() *'
    [ "$abi" = microsoft ] && second_call='Interf part*vftable of Dog for Interf \[1\] -> Dog::whoAmI() *'
    expected="animal->speak(); Animal part*-> Animal::speak() const *
dog->speak(); Animal part*-> Dog::speak() const *
cat->speak(); Animal part*-> Cat::speak() const *
interf->whoAmI(); Interf part*-> TestInterf::whoAmI() *
interf->whoAmI(); $second_call"
    [ "$(wc -l <<<"$calls")" -eq 5 ] || fail "the trace lists $(wc -l <<<"$calls") calls, expected 5"
    while IFS=$'\t' read -r pattern call; do
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        [[ $call == $pattern ]] || fail "expected a call like '$pattern', the trace shows '$call'"
    done < <(paste -d '\t' <(cat <<<"$expected") <(cat <<<"$calls"))

    # The row of a function reached: `this` as a number, and the label after it.
    row_of() { grep -E -e "$1" "$trace" | head -n 1; }
    this_in() { sed -nE 's/.* this ((0x)?[0-9A-Fa-f]+) .*/\1/p' <<<"$1"; }
    # A row's `this` must be line 8's value $2 (first or second), and say so.
    check_row() {  # ROW first|second VALUE WHAT
        local this
        this=$(this_in "$1")
        if [ -z "$this" ]; then
            fail "the trace shows no this for $4"
            return
        fi
        [ "$(number "$this")" -eq "$3" ] || fail "$4's this is $this, which is not line 8's $2 value"
        [[ $1 == *", line 8's $2 value" ]] || fail "$4's row does not say that this is line 8's $2 value: $1"
    }
    if [ "$abi" = microsoft ]; then
        method=$(row_of '^interf->whoAmI\(\); .*-> Dog::whoAmI\(\)')
        check_row "$method" first "$first" "Dog::whoAmI"
        grep -q 'this -= ' "$trace" && fail "the trace shows a step back, which Microsoft's ABI does not take"
    else
        thunk=$(row_of '-> non-virtual thunk to Dog::whoAmI')
        method=$(row_of '^ +this -= [0-9]+ +-> Dog::whoAmI')
        if [ -z "$thunk" ] || [ -z "$method" ]; then
            fail "the trace does not follow the second whoAmI into Dog::whoAmI"
        else
            check_row "$thunk" first "$first" "the thunk"
            check_row "$method" second "$second" "Dog::whoAmI"
            step=$(sed -nE 's/^ +this -= ([0-9]+) .*/\1/p' <<<"$method")
            [ "$step" -eq $((first - second)) ] || fail "the trace says this -= $step, line 8's values differ by $((first - second))"
            [ "$step" -eq "$animal_size" ] || fail "the step back is not the Interf part's offset, $animal_size bytes"
        fi
    fi

    stamp=$(sed -nE 's/^ +stamp: ([0-9]+) at ((0x)?[0-9A-Fa-f]+), .*/\1 \2/p' "$trace")
    read -r value at <<<"$stamp"
    if [ -z "$stamp" ]; then
        fail "the trace does not read the stamp back"
    else
        [ "$value" = 7 ] || fail "the Dog's stamp holds $value, expected 7"
        # Where this build's compiler put stamp in a Dog.
        [ $(($(number "$at") - second)) -eq "$stamp_offset" ] ||
            fail "the stamp read back at $at is not at the Dog + $stamp_offset, where the compiler put it"
    fi
}

built=$src/build/$preset/app/inheritance-demo
[ -n "$prefix" ] && built=$built.exe
if [ "$preset" != - ] && [ "$program" -ef "$built" ]; then
    # As the README writes it. The host's and the target's also run from another
    # folder at the same time, as two people might: one builds while the other
    # waits, then both run the program under the debugger at once.
    (cd "$src" && script/trace "$preset") >"$work/root" 2>&1 &
    runs=("script/trace $preset:$!:$work/root")
    if [ "$preset" = default ] || [ "$preset" = mingw ]; then
        (cd / && "$src/script/trace" "$preset") >"$work/elsewhere" 2>&1 &
        runs+=("from /:$!:$work/elsewhere")
    fi
else
    sh "$src/script/trace" --program "$program" ${prefix:+--wine "$prefix"} >"$work/root" 2>&1 &
    runs=("script/trace --program:$!:$work/root")
fi
for run in "${runs[@]}"; do
    IFS=: read -r label pid file <<<"$run"
    if wait "$pid"; then
        cat "$file"
        check "$file"
    else
        cat "$file" >&2
        fail "script/trace failed"
    fi
done
label=""

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the debugger saw the five calls, and line 8's two values where they belong"
