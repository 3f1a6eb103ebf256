#!/usr/bin/env bash
# tests/dispatch_test.sh - reads the built program's instructions: every virtual call goes through a table.
# usage: dispatch_test.sh itanium|microsoft OBJDUMP NM PROGRAM LAYOUT_OBJECT
# main must make its five virtual calls (three speak, two whoAmI) through a
# register loaded from a table, and call no speak or whoAmI directly. In the
# Itanium ABI the entry that the Dog's Interf part's table holds for whoAmI must
# move `this` back by the size of the Animal part and only then go on to
# Dog::whoAmI. In Microsoft's that slot must hold Dog::whoAmI itself, no thunk or
# adjustor may exist, each of the Dog's tables must follow its locator with the
# part's offset, and Dog::whoAmI must store the 7 one pointer into the `this` it
# receives, the Interf part. The sizes come from LAYOUT_OBJECT, tests/layout_probe.cpp
# as this build's compiler built it.
set -u
abi=$1 objdump=$2 nm=$3 program=$4 layout=$5
# The Interf part's offset in a Dog, and stamp's in that part.
animal_size=$(sh "$(dirname "$0")/layout_facts.sh" "$layout" interf) || exit 1
stamp_in_part=$(sh "$(dirname "$0")/layout_facts.sh" "$layout" interf-stamp) || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

disassembly=$("$objdump" -d --no-show-raw-insn "$program") || { echo "FAIL: cannot disassemble $program" >&2; exit 1; }
format=$("$objdump" -f "$program" | sed -n 's/.*file format //p')
# Where a member function receives `this`: the first argument register on
# x86_64, the first stack argument on 32-bit Linux, ecx (thiscall) on Windows.
case $format in
    elf64-x86-64) this='%rdi' ;;
    elf32-i386) this='0x4\(%esp\)' ;;
    pei-i386 | coff-i386) this='%ecx' ;;
    *) echo "FAIL: no rule for the file format '$format'" >&2; exit 1 ;;
esac

# A function's instructions, from its symbol to the blank line after it.
body() { awk -v name="<$1>:" '$2 == name { on = 1; next } on && /^$/ { exit } on' <<<"$disassembly"; }

main_body=$(body main)
[ -n "$main_body" ] || main_body=$(body _main)
[ -n "$main_body" ] || { echo "FAIL: no main in $program" >&2; exit 1; }

# A call through a register or through memory a register points at; an import's
# slot (call *0xADDRESS) is not a table. GNU objdump and llvm-objdump (the clang
# build's) differ in spacing, suffixes and how they write numbers.
space='[[:space:]]+'
dispatched=$(grep -cE "call[lq]?$space\*(%|-?(0x[0-9a-f]+)?\(%)" <<<"$main_body")
[ "$dispatched" -eq 5 ] ||
    fail "main makes $dispatched calls through a table, expected 5 (three speak, two whoAmI)"
bound=$(grep -oE "call[lq]?$space(0x)?[0-9a-f]+ <[^>]*(speak|whoAmI)[^>]*>" <<<"$main_body")
[ -z "$bound" ] || fail "main binds a virtual call when it is compiled: $(tr '\n' ' ' <<<"$bound")"

# A word of the program's memory at ADDRESS (hex, no 0x, 4-aligned), as hex,
# from the dump of its sections: 16 bytes a line, in groups of four.
word() {
    local at=$((16#$1))
    awk -v line="$(printf '%x' $((at & ~15)))" -v group=$(((at & 15) / 4 + 2)) '
        { sub(/^ +/, ""); a = $1; sub(/^0+/, "", a) } a == line && length($group) == 8 {
            w = $group; printf "%s%s%s%s\n", substr(w, 7, 2), substr(w, 5, 2), substr(w, 3, 2), substr(w, 1, 2); exit }' \
        <<<"$contents"
}
address_of() { awk -v name="$1" '$3 == name { print $1; exit }' <<<"$symbols" | sed 's/^0*//'; }
same() { [ -n "$1" ] && [ -n "$2" ] && [ $((16#$1)) -eq $((16#$2)) ]; }

itanium() {
    # The Interf part's entry: the non-virtual thunk, named for the distance it steps.
    thunk=$(grep -oE '<_?_ZThn[0-9]+_N3Dog6whoAmIEv>:' <<<"$disassembly" | head -n 1)
    thunk=${thunk#<}
    thunk=${thunk%>:}
    if [ -z "$thunk" ]; then
        fail "no entry that steps from the Interf part back to the Dog (_ZThn…_N3Dog6whoAmIEv)"
        return
    fi
    step=${thunk#*_ZThn}
    step=${step%%_*}
    [ "$step" -eq "$animal_size" ] || fail "$thunk steps back $step bytes, expected $animal_size"
    entry=$(body "$thunk")
    hex=$(printf '%x' "$animal_size")
    minus=$(printf '%x' $(((1 << 32) - animal_size)))
    # sub $N or add $-N on `this`, before the jump (or call) to Dog::whoAmI.
    by="(sub[lq]?$space\\\$(0x$hex|$animal_size)|add[lq]?$space\\\$(0x(f{8})?$minus|-$animal_size))"
    moves=$(grep -nE "$by, ?$this\$" <<<"$entry" | head -n 1)
    goes=$(grep -nE "(jmp|call)[lq]?$space(0x)?[0-9a-f]+ <_?_ZN3Dog6whoAmIEv>" <<<"$entry" | head -n 1)
    if [ -z "$moves" ]; then
        fail "$thunk does not move this ($this) back by $animal_size: $(tr '\n' ';' <<<"$entry")"
    elif [ -z "$goes" ]; then
        fail "$thunk does not go on to Dog::whoAmI (its body may have been merged in): $(tr '\n' ';' <<<"$entry")"
    elif [ "${moves%%:*}" -gt "${goes%%:*}" ]; then
        fail "$thunk reaches Dog::whoAmI before it moves this"
    else
        echo "$thunk: ${moves#*:} then ${goes#*:}" | tr -s ' \t' ' '
    fi
}

microsoft() {
    # Thunks of either ABI: Itanium's _ZTh/_ZTv, Microsoft's adjustors
    # (?f@C@@W7AEXXZ: an access letter G, H, O, P, W or X, then the step) and
    # vtordisp thunks (?f@C@@$4…).
    local thunks
    thunks=$(awk '{ print $3 }' <<<"$symbols" | grep -E '^_?_ZT[hv]|^\?[^@]+@[^@]+@@([GHOPWX][0-9A-P]|\$[0-9A-R])' )
    [ -z "$thunks" ] || fail "the program holds entries that adjust this: $(tr '\n' ' ' <<<"$thunks")"
    # Each of the Dog's tables: its first slot, and the locator one entry before it.
    local part slot method locator offset expected
    for part in Animal Interf; do
        table=$(address_of "??_7Dog@@6B$part@@@")
        [ -n "$table" ] || { fail "no table of the Dog for its $part part (??_7Dog@@6B$part@@@)"; continue; }
        method='?whoAmI@Dog@@UAEXXZ' expected=$animal_size
        [ "$part" = Animal ] && method='?speak@Dog@@UBEXXZ' expected=0
        slot=$(word "$table")
        same "$slot" "$(address_of "$method")" ||
            fail "the Dog's $part table holds 0x$slot in its first slot, not $method"
        locator=$(word "$(printf '%x' $((16#$table - 4)))")
        same "$locator" "$(address_of "??_R4Dog@@6B$part@@@")" ||
            fail "the entry before the Dog's $part table is not its locator ??_R4Dog@@6B$part@@@"
        offset=$(word "$(printf '%x' $((16#$locator + 4)))")
        same "$offset" "$(printf '%x' "$expected")" ||
            fail "the locator of the Dog's $part table gives the part's offset as ${offset:-nothing}, expected $expected"
    done
    # Dog::whoAmI takes the Interf part as this: 7 goes one pointer into it.
    entry=$(body '?whoAmI@Dog@@UAEXXZ')
    grep -qE "mov[lq]?$space\\\$(0x)?7, ?(0x)?$stamp_in_part\(%e[a-d]x\)" <<<"$entry" ||
        fail "Dog::whoAmI does not store 7 at $stamp_in_part bytes into its this: $(tr '\n' ';' <<<"$entry")"
    echo "the Dog's Interf table holds ?whoAmI@Dog@@UAEXXZ itself; its locator says the part is $animal_size bytes in"
}

symbols=$("$nm" "$program") || { echo "FAIL: cannot read the symbols of $program" >&2; exit 1; }
contents=$("$objdump" -s "$program") || { echo "FAIL: cannot dump $program" >&2; exit 1; }
case $abi in
    itanium) itanium ;;
    microsoft) microsoft ;;
    *) echo "FAIL: no ABI '$abi'" >&2; exit 1 ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "PASS: main dispatches its 5 virtual calls through tables"
