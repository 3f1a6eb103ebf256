#!/usr/bin/env bash
# tests/trace_test.sh - runs script/trace on a built program and checks its numbers against line 8.
# usage: trace_test.sh SOURCE_DIR ANIMAL_SIZE PROGRAM [WINE_PREFIX]
# The debugger must see five calls go through tables; the second whoAmI must
# enter the Interf part's entry with line 8's first value as `this`, reach
# Dog::whoAmI with line 8's second, and leave 7 in the Dog's stamp, one pointer
# behind its Interf part. Line 8 is the one the program printed, or on the
# target (whose stdout does not reach winedbg) the one main passed to printf.
set -u
src=$1 animal_size=$2 program=$3 prefix=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in gdb ${prefix:+wine}; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        part=default
        [ "$tool" = wine ] && part=mingw
        exec sh "$src/tests/skip.sh" "binary.trace cannot run: $tool is missing" "$part"
    fi
done

sh "$src/script/trace" --program "$program" ${prefix:+--wine "$prefix"} >"$work/trace" 2>&1 ||
    { cat "$work/trace" >&2; echo "FAIL: script/trace failed" >&2; exit 1; }
cat "$work/trace"

# An address as a number, whichever way the build writes it.
number() { local h=${1#0x}; echo $((16#$h)); }
address='(0x)?[0-9A-Fa-f]+'

if [ -n "$prefix" ]; then
    line8=$(sed -nE 's/^line 8 as main passes it to printf: //p' "$work/trace")
else
    # The eighth line the program wrote, as the trace shows it.
    line8=$(sed -n '/^What the program wrote:$/,$p' "$work/trace" | sed -n 9p | sed 's/^ *//')
    [ "$(sed -nE 's/^line 8 as main passes it to printf: //p' "$work/trace")" = "$line8" ] ||
        fail "printf was given other values than line 8 shows: $line8"
fi
[[ $line8 =~ ^($address)\ ($address)$ ]] || { echo "FAIL: no line 8 in the trace: '$line8'" >&2; exit 1; }
first=$(number "${BASH_REMATCH[1]}") second=$(number "${BASH_REMATCH[3]}")

grep -qx 'calls dispatched through a table: 5' "$work/trace" || fail "the debugger did not see five calls through tables"
# In main's order: the call, the part whose vptr was read, the function reached
# (glob patterns).
calls=$(grep -E '^[a-z]+->' "$work/trace" | sed -E 's/ +/ /g')
expected='animal->speak(); Animal part*-> Animal::speak() const *
dog->speak(); Animal part*-> Dog::speak() const *
cat->speak(); Animal part*-> Cat::speak() const *
interf->whoAmI(); Interf part*-> TestInterf::whoAmI() *
interf->whoAmI(); Interf part*vtable for Dog \[6\] -> non-virtual thunk to Dog::whoAmI() *'
[ "$(wc -l <<<"$calls")" -eq 5 ] || fail "the trace lists $(wc -l <<<"$calls") calls, expected 5"
while IFS=$'\t' read -r pattern call; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ $call == $pattern ]] || fail "expected a call like '$pattern', the trace shows '$call'"
done < <(paste -d '\t' <(cat <<<"$expected") <(cat <<<"$calls"))

# this on entry, as numbers, for the thunk and for the method it leads to.
this_of() { grep -E -e "$1" "$work/trace" | head -n 1 | sed -nE 's/.* this ((0x)?[0-9A-Fa-f]+) .*/\1/p'; }
thunk=$(this_of '-> non-virtual thunk to Dog::whoAmI')
method=$(this_of '^ +this -= [0-9]+ +-> Dog::whoAmI')
if [ -z "$thunk" ] || [ -z "$method" ]; then
    fail "the trace does not follow the second whoAmI into Dog::whoAmI"
else
    [ "$(number "$thunk")" -eq "$first" ] || fail "the entry's this is $thunk, line 8's first value is not"
    [ "$(number "$method")" -eq "$second" ] || fail "Dog::whoAmI's this is $method, line 8's second value is not"
    [ $(($(number "$thunk") - $(number "$method"))) -eq "$animal_size" ] ||
        fail "the step back is not the Animal part's $animal_size bytes"
fi

stamp=$(sed -nE 's/^ +stamp: ([0-9]+) at ((0x)?[0-9A-Fa-f]+), .*/\1 \2/p' "$work/trace")
read -r value at <<<"$stamp"
if [ -z "$stamp" ]; then
    fail "the trace does not read the stamp back"
else
    [ "$value" = 7 ] || fail "the Dog's stamp holds $value, expected 7"
    # The Interf part's vptr, then stamp: one pointer (half the Animal part) in.
    [ $(($(number "$at") - second)) -eq $((animal_size + animal_size / 2)) ] ||
        fail "the stamp read back at $at is not the Interf part's, one pointer behind its vptr"
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the debugger saw the five calls and the step back that line 8 shows"
