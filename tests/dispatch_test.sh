#!/usr/bin/env bash
# tests/dispatch_test.sh - reads the built program's instructions: every virtual call goes through a table.
# usage: dispatch_test.sh itanium|microsoft OBJDUMP NM PROGRAM LAYOUT_OBJECT [CLASSES_ROOT]
# The operations are what the program's tables hold. main must call none of them
# directly (but a destructor, which ends a local object's life), and call
# through a register or a table's slot as often as its source makes virtual
# calls, which clang counts in main's syntax tree where clang is here. In the
# Itanium ABI each entry that adjusts `this` (a thunk) must step it by the
# offset of one of its class's parts, as a constant or as the table's own vcall
# offset, before it goes on to its method. In Microsoft's a method takes `this`
# as the part whose table first holds it; an entry in another part's table (an
# adjustor) steps `this` back by a constant, from that part to one of its
# class's parts, before it goes on to the method. Only a class with a virtual
# base has entries with a vtordisp, which step nothing else. Each table's locator gives the offset of
# one of its class's parts, and each store of a constant in a class's own
# methods lands on one of its fields, counted from the part that the method
# takes as `this`. The classes, their parts' and their fields' offsets come from
# LAYOUT_OBJECT, the layout probe of the classes' sources (tests/layout_probe.py)
# as this build's compiler built it. CLASSES_ROOT is the folder whose model/ PROGRAM was built
# from, the project's own unless given.
set -u
abi=$1 objdump=$2 nm=$3 program=$4 layout=$5
here=$(dirname "$0")
classes=${6:-$(dirname "$here")}
# shellcheck source=tests/layout_facts.bash
. "$here/layout_facts.bash" "$layout"
pointer=$(fact pointer) || exit 2
# The offsets of a class's parts, and of its fields, in a whole object of it.
parts_of() { facts "part:$1" | awk -v c="$1" '{ split(substr($1, 6), p, ">") } p[1] == c { print $2 }' | sort -nu | xargs; }
vptrs_of() { facts "vptr:$1" | awk -v c="$1" '{ split(substr($1, 6), p, ">") } p[1] == c { print $2 }' | sort -nu | xargs; }
fields_of() { facts "field:$1" | awk -v c="$1" '{ split(substr($1, 7), p, "[>.]") } p[1] == c { print $2 }' | sort -nu | xargs; }
is_in() {  # VALUE LIST
    local one
    for one in $2; do [ "$one" -eq "$1" ] && return 0; done
    return 1
}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The two dumps, a megabyte or two each, stay in files: awk reads them there,
# where a shell variable passed through <<< is written out anew at each use.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
disassembly=$work/disassembly contents=$work/contents
"$objdump" -d --no-show-raw-insn "$program" >"$disassembly" || { echo "FAIL: cannot disassemble $program" >&2; exit 1; }
format=$("$objdump" -f "$program" | sed -n 's/.*file format //p')
# Where a member function receives `this`: the first argument register on
# x86_64, the first stack argument on 32-bit Linux, ecx (thiscall) on Windows.
case $format in
    elf64-x86-64) this='%rdi' ;;
    elf32-i386) this='0x4\(%esp\)' ;;
    pei-i386 | coff-i386) this='%ecx' ;;
    *) echo "FAIL: no rule for the file format '$format'" >&2; exit 1 ;;
esac
symbols=$("$nm" "$program") || { echo "FAIL: cannot read the symbols of $program" >&2; exit 1; }
"$objdump" -s "$program" >"$work/dump" || { echo "FAIL: cannot dump $program" >&2; exit 1; }
# No table lies in the code, its unwinding tables, its relocations or the debug
# information, which are most of the dump: the rest is read.
awk '/^Contents of section / { skip = $4 ~ /^[.](text|debug|zdebug|eh_frame|rela?[.])/ } !skip' "$work/dump" >"$contents"
space='[[:space:]]+'

# A function's instructions, from its symbol to the blank line after it.
body() { awk -v name="<$1>:" '$2 == name { on = 1; next } on && /^$/ { exit } on' "$disassembly"; }

# Every table, read from the dump of the program's sections (16 bytes a line, in
# groups of four): for each pointer-sized word from the table's symbol up to the
# next symbol, "TABLE ADDRESS VALUE SYMBOL KIND", the value as a signed number
# and the symbol that it points at with nm's letter for it, or "- -".
case $abi in
    itanium) table_names='^_*_ZT[VC]' ;;
    microsoft) table_names='^[?][?]_7' ;;
    *) echo "FAIL: no ABI '$abi'" >&2; exit 1 ;;
esac
tables=$(awk -v size="$pointer" -v names="$table_names" '
    function hex(text, i, v) {
        v = 0
        for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return v
    }
    function flip(w) { return substr(w, 7, 2) substr(w, 5, 2) substr(w, 3, 2) substr(w, 1, 2) }
    FILENAME == "-" {
        if ($3 ~ /^[.]/ || NF < 3) next
        a = hex(tolower($1))
        if (!(a in symbol) || $2 ~ /^[TtWw]$/) { symbol[a] = $3; kind[a] = $2 }
        if ($3 ~ names) { table[a] = $3 }
        n++; at[n] = a
        next
    }
    /^ [0-9a-f]+ / {
        base = hex($1)
        for (g = 2; g <= 5; g++) if (length($g) == 8) word[base + (g - 2) * 4] = hex(flip($g))
    }
    END {
        for (i = 1; i <= n; i++) {
            start = at[i]
            if (!(start in table) || done[start]++) continue
            for (j = i + 1; j <= n && at[j] <= start; j++);
            end = j <= n ? at[j] : start
            for (a = start; a < end && (a in word); a += size) {
                v = word[a]
                if (size == 8) { h = word[a + 4]; v = (h >= 2^31 ? h - 2^32 : h) * 2^32 + v }
                else if (v >= 2^31) v -= 2^32
                printf "%s %d %d %s %s\n", table[start], a, v, (v in symbol ? symbol[v] : "-"), (v in kind ? kind[v] : "-")
            }
        }
    }' - "$contents" < <(sort <<<"$symbols"))
[ -n "$tables" ] || { echo "FAIL: no tables in $program" >&2; exit 1; }
# The operations: the address of every function that a table points at.
operations=$(awk '$5 ~ /^[TtWw]$/ { print $3 }' <<<"$tables" | sort -u)
# A symbol's address, as a number.
address_of() {
    local at
    at=$(awk -v name="$1" '$3 == name { print $1; exit }' <<<"$symbols")
    [ -n "$at" ] && echo $((16#$at))
}
# The 4-byte word at ADDRESS (a number), as a signed number.
word() {
    local value
    value=$(awk -v line="$(printf '%x' $(($1 & ~15)))" -v group=$((($1 & 15) / 4 + 2)) '
        { sub(/^ +/, ""); a = $1; sub(/^0+/, "", a) } a == line && length($group) == 8 {
            w = $group; printf "%s%s%s%s\n", substr(w, 7, 2), substr(w, 5, 2), substr(w, 3, 2), substr(w, 1, 2); exit }' \
        "$contents")
    [ -n "$value" ] || return 1
    value=$((16#$value))
    [ "$value" -ge $((1 << 31)) ] && value=$((value - (1 << 32)))
    echo "$value"
}

main_body=$(body main)
[ -n "$main_body" ] || main_body=$(body _main)
[ -n "$main_body" ] || { echo "FAIL: no main in $program" >&2; exit 1; }
# A call through a register or through memory a register points at; an import's
# slot (call *0xADDRESS, or through %rip) is not a table. GNU objdump and
# llvm-objdump (the clang build's) differ in spacing, suffixes and how they write
# numbers.
dispatched=$(grep -E "call[lq]?$space\*(%|-?(0x[0-9a-f]+|[0-9]+)?\(%)" <<<"$main_body" | grep -cv '(%rip)')
# A complete or base object's destructor (Itanium's D1 and D2; a table holds D0
# and D1) is called directly where a local object's life ends: no virtual call.
bound=$(grep -oE "call[lq]?$space(0x)?[0-9a-f]+ <[^>]*>" <<<"$main_body" | while read -r _ at callee; do
    case $callee in *D[12]Ev'>') continue ;; esac
    grep -qxF "$((16#${at#0x}))" <<<"$operations" && echo "$callee"
done | sort -u)
[ -z "$bound" ] || fail "main calls an operation of a table directly: $(tr '\n' ' ' <<<"$bound")"
# The virtual calls that main's source makes, as clang reads the source.
source=$(dirname "$here")/app/main.cpp
if expected=$(python3 "$here/virtual_calls.py" "$classes" "$source"); then
    [ "$dispatched" -eq "$expected" ] ||
        fail "main makes $dispatched calls through a table, its source $expected virtual calls"
elif [ "${CI:-}" = true ]; then
    fail "main's virtual calls cannot be counted in its source without clang++ (script/packages' clang part) and python3"
else
    [ "$dispatched" -gt 0 ] || fail "main makes no call through a table"
fi

# The class of a method's Itanium name (_ZThn16_N3geo6Circle4areaEv: geo::Circle),
# from its nested name: its names but the last, or all where an operator ends it.
itanium_class() {
    local rest=$1 names=() length
    rest=${rest#*_N}
    rest=${rest##[rVK]}
    rest=${rest##[rVK]}
    while [[ $rest =~ ^([0-9]+)(.*)$ ]]; do
        length=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]}
        names+=("${rest:0:length}")
        rest=${rest:length}
    done
    [ "${rest:0:1}" = E ] && unset 'names[-1]'
    local IFS=:
    local joined=${names[*]}
    echo "${joined//:/::}"
}

itanium() {
    local thunk target step entry moves goes slot ap vcall hex minus class parts
    while read -r thunk; do
        [ -n "$thunk" ] || continue
        entry=$(body "$thunk")
        class=$(itanium_class "$thunk")
        parts=$(parts_of "$class")
        if [ -z "$parts" ] && has_fact "size:$class"; then
            echo "$thunk: the probe has no whole $class, its step is not compared"
            continue
        fi
        [ -n "$parts" ] || { fail "$thunk is a method of $class, which is no class of the sources"; continue; }
        case $thunk in
            *_ZThn*)
                # _ZThn<N>_<method>: a constant step of N bytes, sub $N or add $-N on `this`.
                target=${thunk%%_ZThn*}_Z${thunk#*_ZThn*_}
                step=${thunk#*_ZThn}
                step=${step%%_*}
                is_in "$step" "$parts" || fail "$thunk steps $step bytes, which is no part's offset (the $class's: $parts)"
                hex=$(printf '%x' "$step")
                minus=$(printf '%x' $(((1 << 32) - step)))
                moves=$(grep -nE "(sub[lq]?$space\\\$(0x$hex|$step)|add[lq]?$space\\\$(0x(f{8})?$minus|-$step)), ?$this\$" <<<"$entry" | head -n 1)
                ;;
            *_ZTv*)
                # _ZTv<V>_n<M>_<method>: this steps by the vcall offset that lies M
                # bytes before the address point of the table that holds the entry,
                # the slot after the type information before it.
                target=${thunk%%_ZTv*}_Z${thunk#*_ZTv*_n*_}
                step=${thunk#*_ZTv*_n}
                step=${step%%_*}
                # add -M(%vptr) to this, or load it first (clang without optimising).
                moves=$(grep -nE "(add|mov)[lq]?$space-(0x$(printf '%x' "$step")|$step)\(%[a-z0-9]+\), ?%" <<<"$entry" | head -n 1)
                slot=$(awk -v t="$thunk" '$4 == t { print $2; exit }' <<<"$tables")
                ap=$(awk -v s="${slot:-0}" '$2 < s && $4 ~ /_ZTI/ { ap = $2 } END { print ap }' <<<"$tables")
                vcall=$(awk -v at=$((${ap:-0} + pointer - step)) '$2 == at { print $3; exit }' <<<"$tables")
                if [ -z "$slot" ] || [ -z "$ap" ] || [ -z "$vcall" ]; then
                    fail "$thunk: no table holds it, after a type information and its vcall offset"
                else
                    is_in $((-vcall)) "$parts" ||
                        fail "$thunk steps by the vcall offset $vcall, which is no part's offset (the $class's: $parts)"
                    step="the vcall offset $vcall"
                fi
                ;;
            *) fail "$thunk: no rule for this kind of entry"; continue ;;
        esac
        # Where it goes on to: the target's address under whichever of its names
        # objdump writes (D1 and D2 often share one), or, where the program has no
        # complete-object destructor (D1) of that name, the base-object one (D2):
        # clang folds the two into D2 where they are the same code.
        goes=$(address_of "$target")
        [ -z "$goes" ] && [[ $target == *D1Ev ]] && goes=$(address_of "${target%D1Ev}D2Ev")
        goes=$(awk -v at="${goes:--1}" -v space="$space" '
            $0 ~ "(jmp|call)[lq]?" space "(0x)?[0-9a-f]+ <" {
                for (k = 1; k < NF; k++) if ($k ~ /^(jmp|call)[lq]?$/) break
                v = $(k + 1); sub(/^0x/, "", v); n = 0
                for (i = 1; i <= length(v); i++) n = n * 16 + index("0123456789abcdef", substr(v, i, 1)) - 1
                if (n == at) { print NR ":" $0; exit }
            }' <<<"$entry")
        if [ -z "$moves" ]; then
            fail "$thunk does not move this ($this) by $step: $(tr '\n' ';' <<<"$entry")"
        elif [ -z "$goes" ]; then
            fail "$thunk does not go on to $target (its body may have been merged in): $(tr '\n' ';' <<<"$entry")"
        elif [ "${moves%%:*}" -gt "${goes%%:*}" ]; then
            fail "$thunk reaches $target before it moves this"
        else
            echo "$thunk: ${moves#*:} then ${goes#*:}" | tr -s ' \t' ' '
        fi
    done < <(awk '{ print $3 }' <<<"$symbols" | grep -E '^_*_ZT[hvc]' | sort -u)
}

# The method that a vtordisp thunk ?f@C@@$<access><vtordisp>@<step>@<rest> goes
# on to: ?f@C@@<access of a virtual method><rest>.
vtordisp_target() {
    local access rest
    rest=${1#*@@\$}
    case ${rest:0:1} in
        0 | 1) access=E ;;
        2 | 3) access=M ;;
        *) access=U ;;
    esac
    rest=${rest#*@}
    echo "${1%%@@*}@@$access${rest#*@}"
}

# The vbtable of class CLASS (MANGLED in its Microsoft name) whose pointer lies
# at PLACE in a whole object: ??_8C@@7B@ is the class's own, ??_8C@@7BX@@@ that
# of its part X; the first word of each is minus its pointer's offset in that part.
vbtable_at() {  # MANGLED CLASS PLACE
    local table part at
    while read -r table; do
        [ -n "$table" ] || continue
        part=${table#"??_8$1@@7B"}
        if [ "$part" = @ ]; then
            at=0
        else
            part=$(tr '@' '\n' <<<"${part%@@@}" | tac | paste -sd: | sed 's/:/::/g')
            has_fact "part:$2>$part" || continue
            at=$(fact "part:$2>$part")
        fi
        [ $((at - $(word "$(address_of "$table")"))) -eq "$3" ] && { echo "$table"; return; }
    done < <(awk -v t="??_8$1@@7B" 'index($3, t) == 1 { print $3 }' <<<"$symbols")
}

# Where each constant that METHOD stores lands, counted from its this: the
# displacement from a register, or, for a field of a virtual base, the
# displacement plus the step added to the vbtable's entry that gives the
# part's place. Clang without optimising writes the latter as
#   mov I(%vbtable), %r; add $A, %r; mov $C, K(%this,%r)
# where a class with several vbtables loads the one it reads from this,
#   mov J(%this), %r, its pointer J bytes from the part at OFFSET.
stores() {  # METHOD MANGLED_CLASS CLASS OFFSET
    local k r i a j vbtable previous=""
    vbtable=$(awk -v t="??_8$2@@7B" 'index($3, t) == 1 { print $3 }' <<<"$symbols")
    body "$1" | while read -r line; do
        if [[ $line =~ mov[lq]?[[:space:]]+\$(0x)?[0-9a-f]+,\ ?(-?(0x)?[0-9a-f]*)\(%e[a-d]x\)$ ]]; then
            k=${BASH_REMATCH[2]}
            echo $((${k:-0}))
        elif [[ $line =~ mov[lq]?[[:space:]]+\$(0x)?[0-9a-f]+,\ ?(-?(0x)?[0-9a-f]*)\(%e[a-d]x,\ ?(%e[a-d]x)\)$ ]]; then
            k=${BASH_REMATCH[2]} r=${BASH_REMATCH[4]}
            i=$(grep -oE "mov[lq]?$space(0x)?[0-9a-f]*\($r\), ?$r" <<<"$previous" | tail -n 1 | sed -E "s/mov[lq]?$space//; s/\(.*//")
            a=$(grep -oE "add[lq]?$space\\\$(0x)?[0-9a-f]+, ?$r" <<<"$previous" | tail -n 1 | sed -E "s/.*\\\$//; s/,.*//")
            j=$(grep -oE "mov[lq]?$space-?(0x)?[0-9a-f]*\(%e[a-d]x\), ?$r" <<<"$previous" | grep -vF "($r)" |
                tail -n 1 | sed -E "s/mov[lq]?$space//; s/\(.*//")
            if [ -n "$vbtable" ] && [ "$(wc -l <<<"$vbtable")" -gt 1 ] && [ -n "$j" ]; then
                vbtable=$(vbtable_at "$2" "$3" $(($4 + j)))
            fi
            if [ -n "$vbtable" ] && [ "$(wc -l <<<"$vbtable")" -eq 1 ] && [ -n "$i" ]; then
                echo $(($(word $(($(address_of "$vbtable") + ${i:-0}))) + ${a:-0} + ${k:-0}))
            else
                echo unread
            fi
        fi
        previous+="$line"$'\n'
    done
}

# A number in a Microsoft name: 0 to 9 for 1 to 10, else hex digits A to P
# ended by @ (M@ is 12).
ms_number() {
    local text=$1 value=0
    if [[ $text =~ ^[0-9] ]]; then
        echo $((${text:0:1} + 1))
        return
    fi
    while [[ $text =~ ^([A-P])(.*)$ ]]; do
        value=$((value * 16 + $(printf '%d' "'${BASH_REMATCH[1]}") - 65))
        text=${BASH_REMATCH[2]}
    done
    echo "$value"
}

# Whether THUNK, in a table of CLASS, steps this back STEP bytes from the
# table's part to another part of the class, on %ecx, before it goes on to
# TARGET; one line that says how, or a failure.
steps_back() {  # THUNK CLASS STEP TARGET
    local held offset parts moves goes
    # The table that holds it says which part it comes from, by its locator one
    # entry before it, whose second word is the part's offset.
    held=$(awk -v t="$1" '$4 == t { print $1; exit }' <<<"$tables")
    [ -n "$held" ] || { fail "$1: no table holds it"; return; }
    offset=$(word $(($(word $(($(address_of "$held") - 4))) + 4)))
    parts=$(parts_of "$2")
    if [ -z "$parts" ] && has_fact "size:$2"; then
        echo "$1: the probe has no whole $2, its step is not compared"
        return
    fi
    is_in $((offset - $3)) "$parts" ||
        fail "$1 steps this back $3 bytes from the part at $offset, to no part of the $2 (at $parts)"
    # sub or add of the constant, or (after a vtordisp) lea -N(this, -vtordisp).
    moves=$(grep -nE "((sub[lq]?$space\\\$(0x$(printf '%x' "$3")|$3)|add[lq]?$space\\\$(0x$(printf '%x' $(((1 << 32) - $3)))|-$3))|lea[lq]?$space-(0x$(printf '%x' "$3")|$3)\([^)]*\)), ?%ecx\$" <<<"$(body "$1")" | head -n 1)
    goes=$(body "$1" | grep -nF "<$4>" | head -n 1)
    if [ -z "$moves" ] || [ -z "$goes" ] || [ "${moves%%:*}" -gt "${goes%%:*}" ]; then
        fail "$1 does not step this (%ecx) back $3 bytes, then go on to $4: $(body "$1" | tr '\n' ';')"
    else
        echo "$1: ${moves#*:} then ${goes#*:}" | tr -s ' \t' ' '
        adjusted=$((adjusted + 1))
    fi
}

microsoft() {
    # Thunks: Itanium's _ZTh/_ZTv have no place here; Microsoft's adjustors
    # (?f@C@@WM@BEXXZ: an access letter G, H, O, P, W or X, then the step) go
    # on to the method under its own access letter (E, F, M, N, U or V), and
    # vtordisp thunks (?f@C@@$4…), which only a class with a virtual base (a
    # vbtable ??_8C@@7B…) needs.
    local names thunk class target step letter
    adjusted=0
    names=$(awk '{ print $3 }' <<<"$symbols" | sort -u)
    while read -r thunk; do
        [ -n "$thunk" ] || continue
        fail "$thunk is an entry of the Itanium ABI"
    done < <(grep -E '^_?_ZT[hv]' <<<"$names")
    while read -r thunk; do
        [ -n "$thunk" ] || continue
        class=${thunk#*@}
        class=${class%%@@*}
        class=$(tr '@' '\n' <<<"$class" | tac | paste -sd: | sed 's/:/::/g')
        step=${thunk#*@@?}
        step=$(ms_number "$step")
        if [[ ${thunk#*@@?} =~ ^[0-9](.*)$ ]]; then
            target=${BASH_REMATCH[1]}
        else
            target=${thunk#*@@?}
            target=${target#*@}
        fi
        letter=${thunk#*@@}
        letter=${letter:0:1}
        target="${thunk%%@@*}@@$(tr GHOPWX EFMNUV <<<"$letter")$target"
        steps_back "$thunk" "$class" "$step" "$target"
    done < <(grep -E '^\?[^@]+@[^@]+(@[^@]+)*@@[GHOPWX]([0-9]|[A-P]+@)' <<<"$names")
    while read -r thunk; do
        [ -n "$thunk" ] || continue
        class=${thunk#*@}
        class=${class%%@@*}
        awk -v t="??_8$class@@7B" 'index($3, t) == 1 { found = 1 } END { exit !found }' <<<"$symbols" ||
            fail "$thunk adjusts this in $class, which has no virtual base"
        target=$(vtordisp_target "$thunk")
        # After the vtordisp, a constant (A for none): a step back from the
        # table's part, a virtual base, to the part the method takes as this.
        step=$(ms_number "${thunk#*@@\$*@}")
        if [ "$step" -ne 0 ]; then
            steps_back "$thunk" "$(tr '@' '\n' <<<"$class" | tac | paste -sd: | sed 's/:/::/g')" "$step" "$target"
        else
            body "$thunk" | grep -qF "<$target>" || fail "$thunk does not go on to $target"
        fi
    done < <(grep -E '^\?[^@]+@[^@]+@@\$[0-5]' <<<"$names")

    # Each table's locator lies one entry before it; its second word is the part's offset.
    local table at locator offset method store stores=0 mangled class parts fields tabled="" vptr
    declare -A offsets
    while read -r table; do
        [ -n "$table" ] || continue
        # The runtime's own type_info table has none: it is no class's of the program.
        [ -n "$(address_of "??_R4${table#\?\?_7}")" ] || continue
        at=$(address_of "$table")
        locator=$(word $((at - 4)))
        [ "$locator" = "$(address_of "??_R4${table#\?\?_7}")" ] ||
            { fail "the entry before $table is not its locator ??_R4${table#\?\?_7}"; continue; }
        offset=$(word $((locator + 4)))
        # ??_7Circle@geo@@6B...: the class geo::Circle, its names innermost first.
        mangled=${table#\?\?_7}
        mangled=${mangled%%@@*}
        class=$(tr '@' '\n' <<<"$mangled" | tac | paste -sd: | sed 's/:/::/g')
        parts=$(parts_of "$class") fields=$(fields_of "$class")
        if [ -z "$parts" ] && has_fact "size:$class"; then
            # An abstract class with a virtual base has no whole object to probe.
            echo "$table: the probe has no whole $class, its locator's offset $offset is not compared"
            continue
        elif [ -z "$parts" ]; then
            fail "$table is a table of $class, which is no class of the sources"
            continue
        fi
        is_in "$offset" "$parts" || fail "the locator of $table gives its part's offset as $offset, no part's (the $class's: $parts)"
        # A class's only table is its first table pointer's: at 0, or, where the
        # class has none of its own before its virtual base's, at that base.
        vptr=$(vptrs_of "$class")
        vptr=${vptr%% *}
        case $table in
            *'@@6B@') [ "$offset" -eq "${vptr:-0}" ] ||
                fail "the locator of $table, its class's only table, gives the offset $offset, not ${vptr:-0}" ;;
        esac
        tabled="$tabled $class"
        offsets[$class]="${offsets[$class]:-} $offset"
        # The class's own methods in this table take its part as this: each
        # constant they store lands on a field, counted from that part.
        while read -r method; do
            case $method in *'@@$'*) method=$(vtordisp_target "$method") ;; esac
            while read -r store; do
                [ -n "$store" ] || continue
                [ "$store" = unread ] && { fail "$method stores a constant where no rule here reads"; continue; }
                stores=$((stores + 1))
                is_in $((offset + store)) "$fields" ||
                    fail "$method stores at $((store)) bytes into its this, the part at $offset, where no field of the $class lies (at $fields)"
            done < <(stores "$method" "$mangled" "$class" "$offset")
        done < <(awk -v t="$table" -v c="@$mangled@@" '$1 == t && index($4, c) { print $4 }' <<<"$tables")
    done < <(grep -E '^\?\?_7' <<<"$names")
    [ -n "$tabled" ] || fail "no table of a class of the sources"
    # Where a part of a polymorphic class with no virtual base begins, one of its class's tables is pointed at.
    for class in $(tr ' ' '\n' <<<"$tabled" | sort -u); do
        for vptr in $(vptrs_of "$class"); do
            is_in "$vptr" "${offsets[$class]}" ||
                fail "the $class's tables' locators give the offsets${offsets[$class]}, but a part of it with a table pointer lies at $vptr"
        done
    done
    [ "$stores" -gt 0 ] || fail "no method in the classes' tables stores a constant into one of their fields"
    echo "the tables' locators of$(tr ' ' '\n' <<<"$tabled" | sort -u | xargs -I{} echo -n ' {}') give their parts' offsets; entries that step this by a constant: $adjusted, each back to a part; their methods store $stores constants on their fields"
}

case $abi in
    itanium) itanium ;;
    microsoft) microsoft ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "PASS: main makes its $dispatched virtual calls through tables and binds none"
