#!/usr/bin/env bash
# tests/runtime_printf_test.sh - the target's line 8 comes from the Windows C runtime's printf.
# usage: runtime_printf_test.sh OBJDUMP NM PROGRAM.exe
# mingw-w64 links a formatter of its own into the program and routes printf to it;
# msvcrt.dll renders %p differently (upper case). The test reads main's calls and
# wants the one printf among them to jump straight into an import of the runtime.
set -u
objdump=$1 nm=$2 program=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

disassembly=$("$objdump" -d --no-show-raw-insn "$program") || fail "cannot disassemble $program"
imports=$("$nm" "$program") || fail "cannot read the symbols of $program"
calls=$(awk '/^[0-9a-f]+ <_main>:$/ { inside = 1; next } inside && /^$/ { exit }
    inside && /call/ { if (match($0, /<[^>]+>/)) print substr($0, RSTART + 1, RLENGTH - 2) }' \
    <<<"$disassembly")
[ -n "$calls" ] || fail "no calls found in _main"

direct=0
while read -r callee; do
    case $callee in
        *mingw*printf* | *Z6printf*) fail "main calls $callee, mingw-w64's own formatter" ;;
        *printf*) ;;
        *) continue ;;
    esac
    # An import thunk: one indirect jump through the slot the loader fills in.
    # GNU objdump writes it jmp *0xADDRESS, llvm-objdump jmpl *ADDRESS in decimal.
    slot=$(awk -v name="<$callee>:" '$2 == name { getline; if ($2 ~ /^jmpl?$/) print $3; exit }' \
        <<<"$disassembly")
    slot=${slot#\*}
    [[ $slot =~ ^[0-9]+$ ]] && slot=$(printf '%x' "$slot")
    slot=${slot#0x}
    if [ -n "$slot" ] && grep -Eq "^0*$slot [IR] __imp_" <<<"$imports"; then
        echo "main calls $callee, the C runtime's printf through its import slot 0x$slot"
        direct=$((direct + 1))
    fi
done <<<"$calls"
[ "$direct" -eq 1 ] || fail "main makes $direct calls to an imported printf, expected 1: $(tr '\n' ' ' <<<"$calls")"
