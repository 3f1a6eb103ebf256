#!/usr/bin/env bash
# tests/dispatch_test.sh - reads the built program's instructions: every virtual call goes through a table.
# usage: dispatch_test.sh OBJDUMP PROGRAM ANIMAL_SIZE
# main must make its five virtual calls (three speak, two whoAmI) through a
# register loaded from a table, and call no speak or whoAmI directly; the entry
# that the Dog's Interf part's table holds for whoAmI must move `this` back by
# the size of the Animal part and only then go on to Dog::whoAmI.
set -u
objdump=$1 program=$2 animal_size=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

disassembly=$("$objdump" -d --no-show-raw-insn "$program") || { echo "FAIL: cannot disassemble $program" >&2; exit 1; }
format=$("$objdump" -f "$program" | sed -n 's/.*file format //p')
# Where a member function receives `this`: the first argument register on
# x86_64, the first stack argument on 32-bit Linux, ecx (thiscall) on Windows.
case $format in
    elf64-x86-64) this='%rdi' ;;
    elf32-i386) this='0x4\(%esp\)' ;;
    pei-i386) this='%ecx' ;;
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

# The Interf part's entry: the non-virtual thunk, named for the distance it steps.
thunk=$(grep -oE '<_?_ZThn[0-9]+_N3Dog6whoAmIEv>:' <<<"$disassembly" | head -n 1)
thunk=${thunk#<}
thunk=${thunk%>:}
if [ -z "$thunk" ]; then
    fail "no entry that steps from the Interf part back to the Dog (_ZThn…_N3Dog6whoAmIEv)"
else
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
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: main dispatches its 5 virtual calls through tables"
