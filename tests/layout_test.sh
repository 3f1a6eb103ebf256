#!/usr/bin/env bash
# tests/layout_test.sh - checks the README's pictures of a Dog and its tables against the compilers.
# usage: layout_test.sh SOURCE_DIR
#
# Each Itanium column is read from the g++ that builds that build (g++, g++ -m32,
# i686-w64-mingw32-g++-posix): its class dump for the tables and the bases, its
# offsetof for the two fields. clang's dumps of the same triples must agree, and
# clang's Microsoft-ABI dump gives the last column. The README's table of the
# three builds must give line 8's difference as each compiler lays it out. A
# column whose compiler is missing is left out and the test ends as skipped, or
# fails with CI=true; a compiler that is there and cannot compile the classes
# fails it, and so does every difference, whatever was skipped.
set -u
src=$1
readme=$src/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# What a missing compiler leaves unchecked, and the parts of script/packages that bring it.
skipped="" parts=""
skip() {  # WHAT PARTS
    local part
    skipped="$skipped${skipped:+; }$1"
    for part in $2; do
        case " $parts " in *" $part "*) ;; *) parts="$parts $part" ;; esac
    done
}
has() { command -v "$1" >/dev/null 2>&1; }

# The translation unit: a Dog created, so its tables are emitted, and its two
# fields' offsets as constants the assembly shows. offsetof needs no access here
# and a Dog is not standard-layout: both are fine for asking the compiler.
cat >"$work/dog.cpp" <<'EOF'
#include <cstddef>
#include "model/animal.h"
Dog* makeDog() { return new Dog; }
extern const std::size_t dogFields[] = {offsetof(Dog, name), offsetof(Dog, stamp)};
EOF
probe_flags=(-std=c++20 -I"$src" -fno-access-control -Wno-invalid-offsetof)

mingw_includes=()
if has i686-w64-mingw32-g++-posix; then
    # clang takes mingw-w64's C++ library and C headers; its own builtin headers
    # stand in for the compiler's private ones.
    while read -r dir; do
        case $dir in */include/c++* | */i686-w64-mingw32/include) mingw_includes+=(-isystem "$dir") ;; esac
    done < <(i686-w64-mingw32-g++-posix -x c++ -E -v /dev/null 2>&1 |
        sed -n '/search starts here:/,/End of search/p' | sed 's/^ *//')
fi

# What g++ says of a Dog, one "key value" line each: the bases' offsets, the size,
# the two fields, which table entry each part's vptr points at, and the entries.
gxx_facts() {
    local name=$1
    shift
    rm -f "$work"/*.class
    if ! "$@" "${probe_flags[@]}" -fdump-lang-class -S -o "$work/$name.s" "$work/dog.cpp" \
        -dumpdir "$work/" 2>"$work/$name.err"; then
        echo "$name: $* cannot compile the classes: $(head -c 400 "$work/$name.err")" >&2
        return 1
    fi
    local dump
    dump=$(find "$work" -maxdepth 1 -name '*.class' | head -n 1)
    [ -n "$dump" ] || { echo "$name: $* wrote no class dump" >&2; return 1; }
    awk '
        /^Vtable for Dog$/ { table = 1; next }
        table && /entries$/ { print "entries", $2; next }
        table && /^$/ { table = 0 }
        table {
            slot = $1; value = $2
            for (i = 3; i <= NF; i++) value = value " " $i
            sub(/^\(int \(\*\)\(\.\.\.\)\)/, "", value)
            if (n == 1) width = slot  # the second entry starts one pointer in
            entry[n++] = value
        }
        /^Class Animal$/ { animal = 1; next }
        animal && /^ +size=/ { sub(/size=/, "", $1); print "animal-size", $1; animal = 0 }
        /^Class Dog$/ { class = 1; next }
        class && /^ +size=/ { sub(/size=/, "", $1); print "size", $1 }
        # Each part starts with its table pointer: its offset is the pointer offset.
        class && /^Animal \(/ { print "animal-vptr", $3 }
        class && /^Interf \(/ { print "interf-vptr", $3; part = "interf" }
        class && /^Dog \(/ { part = "animal" }
        class && /vptr=/ { match($0, /\+ [0-9]+\)/); point[part] = substr($0, RSTART + 2, RLENGTH - 3) }
        class && /^$/ { class = 0 }
        END {
            for (i = 0; i < n; i++) print "entry" i, entry[i]
            print "animal-vptr-at", point["animal"] / width
            print "interf-vptr-at", point["interf"] / width
        }' "$dump"
    # The two offsetof constants, in the order they were written.
    awk '/^_?dogFields:/ { on = 1; next } on && /\.(long|quad)/ { print "field" (k++), $2 }
        on && !/\.(long|quad)/ { exit }' "$work/$name.s" |
        sed 's/^field0/name/; s/^field1/stamp/'
}

# The same facts from clang's dumps, for the Itanium triples.
clang_facts() {
    local name=$1 target=$2
    shift 2
    if ! clang++ --target="$target" "$@" "${probe_flags[@]}" -Xclang -fdump-record-layouts \
        -Xclang -fdump-vtable-layouts -c -o /dev/null "$work/dog.cpp" >"$work/$name.clang" 2>&1; then
        echo "$name: clang cannot lay out the classes for $target: $(head -c 400 "$work/$name.clang")" >&2
        return 1
    fi
    awk '
        /^Vtable for .Dog. \(/ { table = 1; gsub(/[()]/, "", $4); print "entries", $4; next }
        table && /^$/ { table = 0 }
        table && /vtable address --/ { split($0, w, /[(,)]/); mark = mark " " w[2] " " }
        table && /^ *[0-9]+ \| / {
            slot = $1; sub(/^ *[0-9]+ \| /, "")
            if (/^offset_to_top/) { gsub(/[^-0-9]/, ""); value = $0 }
            else if (/RTTI$/) value = "(& _ZTI3Dog)"
            else { sub(/^void /, ""); sub(/\(\).*/, ""); value = $0 }
            entry[slot] = value; last = slot
            if (mark ~ / Animal /) animal = slot
            if (mark ~ / Interf /) interf = slot
            mark = ""
            next
        }
        table && /this adjustment/ {
            match($0, /-[0-9]+/); n = substr($0, RSTART + 1, RLENGTH - 1)
            split(entry[last], q, "::")
            entry[last] = "Dog::_ZThn" n "_N3Dog" length(q[2]) q[2] "Ev"
        }
        /^ *0 \| class Dog$/ { record = 1; next }
        record && /sizeof=/ { match($0, /sizeof=[0-9]+/); print "size", substr($0, RSTART + 7, RLENGTH - 7); record = 0 }
        record && /\(Animal vtable pointer\)/ { print "animal-vptr", $1 }
        record && /\(Interf vtable pointer\)/ { print "interf-vptr", $1 }
        record && / name$/ { print "name", $1 }
        record && / stamp$/ { print "stamp", $1 }
        END {
            for (i = 0; i <= last; i++) print "entry" i, entry[i]
            print "animal-vptr-at", animal
            print "interf-vptr-at", interf
        }' "$work/$name.clang"
}

# The Microsoft ABI from clang: the record, and each part's vftable in the Dog.
msvc_facts() {
    if ! clang++ --target=i686-pc-windows-msvc -fno-ms-compatibility -nostdinc++ \
        "${mingw_includes[@]}" "${probe_flags[@]}" -Xclang -fdump-record-layouts \
        -Xclang -fdump-vtable-layouts -c -o /dev/null "$work/dog.cpp" >"$work/msvc.clang" 2>&1; then
        echo "msvc: clang cannot lay out the classes: $(head -c 400 "$work/msvc.clang")" >&2
        return 1
    fi
    awk '
        /^VFTable for .(Animal|Interf). in .Dog. \(/ {
            part = $3; gsub(/[^A-Za-z]/, "", part); table = 1
            gsub(/[(]/, "", $6); print tolower(part) "-entries", $6; next
        }
        table && /^ *[0-9]+ \| / {
            slot = $1; sub(/^ *[0-9]+ \| /, "")
            if (/RTTI$/) value = "type info Dog"
            else { sub(/^void /, ""); sub(/\(\).*/, ""); split($0, q, "::"); value = q[2] " " $0 }
            print tolower(part) "-entry" slot, value
            if (value !~ /^type info/ && !(part in point)) { point[part] = slot; print tolower(part) "-vptr-at", slot }
            next
        }
        table && /^$/ { table = 0 }
        /accessible via vfptr at offset/ { match($0, /offset [0-9]+/); via = substr($0, RSTART + 7, RLENGTH - 7) }
        via != "" && /Dog::whoAmI/ { print "whoAmI-via", via; via = "" }
        /^ *0 \| class Dog$/ { record = 1; next }
        record && /sizeof=/ { match($0, /sizeof=[0-9]+/); print "size", substr($0, RSTART + 7, RLENGTH - 7); record = 0 }
        record && /\(Animal vftable pointer\)/ { print "animal-vptr", $1 }
        record && /\(Interf vftable pointer\)/ { print "interf-vptr", $1 }
        record && / name$/ { print "name", $1 }
        record && / stamp$/ { print "stamp", $1 }' "$work/msvc.clang"
}

fact() { sed -n "s/^$2 //p" <<<"$1" | head -n 1; }

# An Itanium entry as the README writes it; two facts that differ become "A / B".
render_entry() {
    local a=$1 b=$2
    case $a in
        "(& _ZTI3Dog)") echo "type info Dog" ;;
        Dog::_ZThn*)
            local n m k
            n=${a#Dog::_ZThn}; n=${n%%_*}
            m=${b#Dog::_ZThn}; m=${m%%_*}
            k=$(sed -E 's/.*_N3Dog[0-9]+([A-Za-z]+)Ev$/\1/' <<<"$a")
            [ "$n" = "$m" ] || n="$n / $m"
            echo "$k this -= $n, then Dog::$k" ;;
        Dog::*) echo "${a#Dog::} $a" ;;
        *)
            [ "$a" = "$b" ] || a="$a / $b"
            echo "offset to top $a" ;;
    esac
}

# --- What the README shows --------------------------------------------------

# Three cells of the row whose first cell is $1, from cell $2 on: the record
# table's columns start at its cell 3, unless told otherwise.
readme_row() {
    awk -F'|' -v key="$1" -v from="${2:-3}" '{ k = $2; gsub(/^ +| +$/, "", k) } k == key {
        a = $(from + 1); b = $(from + 2); c = $(from + 3); gsub(/ /, "", a); gsub(/ /, "", b); gsub(/ /, "", c)
        print a, b, c; exit }' "$readme"
}
declare -A shown
while read -r key row; do
    read -r "shown[$key,x86_64]" "shown[$key,x86]" "shown[$key,msvc]" <<<"$(readme_row "$row")"
done <<'ROWS'
animal-vptr Animal vtable pointer
name `name`
interf-vptr Interf vtable pointer
stamp `stamp`
size `sizeof(Dog)`
ROWS

# The memory picture: the offsets at the edges of its boxes, left and right column.
picture_edges() {
    awk -v column="$1" '/^    x86_64 +32-bit x86/ { on = 1; next } on && !/^    / { exit }
        on && /\+-+\+ [0-9]+/ { n = 0; s = $0
            while (match(s, /\+-+\+ [0-9]+/)) { n++; v = substr(s, RSTART, RLENGTH); sub(/.* /, "", v)
                if (n == column) printf "%s ", v; s = substr(s, RSTART + RLENGTH) } }' "$readme"
}

# The tables picture, split where the Microsoft column starts; one "key value" line
# each, as the facts are.
table_picture() {
    awk -v side="$1" '
        /^    Itanium ABI: .*Microsoft ABI/ { cut = index($0, "Microsoft ABI"); on = 1 }
        !on { next }
        on && !/^    / && !/^$/ { exit }
        {
            half = side == "left" ? substr($0, 5, cut - 5) : substr($0, cut)
            if (match(half, /[0-9]+ entries/)) print "entries", substr(half, RSTART, RLENGTH - 8)
            if (match(half, /\[[0-9]+\]/)) {
                slot = substr(half, RSTART + 1, RLENGTH - 2)
                rest = substr(half, RSTART + RLENGTH)
                if (half ~ /Animal ->/) { print "animal-vptr-at", slot; part = "animal" }
                if (half ~ /Interf ->/) { print "interf-vptr-at", slot; part = "interf" }
                gsub(/ +/, " ", rest); sub(/^ /, "", rest); sub(/ $/, "", rest)
                key = side == "left" ? "entry" slot : part "-entry" slot
                if (side == "right" && slot == 0) pending = rest
                else { if (pending != "") { print (half ~ /Animal/ ? "animal" : "interf") "-entry0", pending; pending = "" }
                       print key, rest }
                last = key
            } else if (half ~ /[^ ]/ && last != "" && half !~ /ABI|entries/) {
                gsub(/ +/, " ", half); sub(/^ /, "", half); sub(/ $/, "", half)
                print last, "+" half
            }
        }' "$readme" | awk '{ k = $1; $1 = ""; sub(/^ /, "") }
        /^\+/ { sub(/^\+/, ""); v[k] = v[k] " " $0; next }
        !(k in v) { order[++n] = k } { v[k] = $0 } END { for (i = 1; i <= n; i++) print order[i], v[order[i]] }'
}

# --- The compilers' word, column by column ----------------------------------

compare() {  # label shown actual
    [ "$2" = "$3" ] || fail "$1: README shows '$2', the compiler says '$3'"
}

# Runs a facts function and keeps what it printed in the variable named first. Its
# complaint is counted here: a failure inside $( ) would be counted in a subshell.
collect() {  # VARIABLE FUNCTION ARGUMENTS...
    local into=$1
    shift
    if "$@" >"$work/facts" 2>"$work/facts.err"; then
        printf -v "$into" '%s' "$(cat "$work/facts")"
        return 0
    fi
    fail "$(cat "$work/facts.err")"
    return 1
}

declare -A gxx
columns=() witness="" msvc=""
if has g++; then
    collect 'gxx[x86_64]' gxx_facts x86_64 g++ && columns+=(x86_64)
else
    skip "the x86_64 column needs g++" run
fi
# g++ -m32 is there when it can link a program; then it must lay out the classes.
if echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null >/dev/null 2>&1; then
    collect 'gxx[i686]' gxx_facts i686 g++ -m32 && columns+=(i686)
else
    skip "the 32-bit column needs g++ -m32" m32
fi
if has i686-w64-mingw32-g++-posix; then
    collect 'gxx[mingw]' gxx_facts mingw i686-w64-mingw32-g++-posix && columns+=(mingw)
    [ ${#mingw_includes[@]} -gt 0 ] || fail "i686-w64-mingw32-g++-posix names no include folders"
else
    skip "the target's column needs i686-w64-mingw32-g++-posix" mingw
fi

# The record table's column $2 and the memory picture's column $3 against facts $4.
check_record() {
    local label=$1 shown_column=$2 edge_column=$3 facts=$4 key
    for key in animal-vptr name interf-vptr stamp size; do
        compare "$label: $key" "${shown[$key,$shown_column]}" "$(fact "$facts" $key)"
    done
    compare "$label: the memory picture's edges" "$(picture_edges "$edge_column")" \
        "0 $(fact "$facts" name) $(fact "$facts" interf-vptr) $(fact "$facts" stamp) $(fact "$facts" size) "
}

for column in "${columns[@]}"; do
    facts=${gxx[$column]}
    if [ "$column" = x86_64 ]; then
        check_record "$column" x86_64 1 "$facts"
    else
        check_record "$column" x86 2 "$facts"
    fi
    # The Interf part lies behind the whole Animal part: line 8's difference.
    compare "$column: the Interf part's offset against sizeof(Animal)" "$(fact "$facts" animal-size)" \
        "$(fact "$facts" interf-vptr)"
    echo "$column: Interf part at $(fact "$facts" interf-vptr) = sizeof(Animal)," \
        "sizeof(Dog) = $(fact "$facts" size), $(fact "$facts" entries) table entries"
done

# The target and 32-bit Linux share one layout: the README has one column for both.
if [ -n "${gxx[i686]:-}" ] && [ -n "${gxx[mingw]:-}" ]; then
    compare "the target's facts against 32-bit Linux's" "${gxx[i686]}" "${gxx[mingw]}"
fi

# The Itanium tables: x86_64 and 32-bit x86 merged as the README writes them.
picture=$(table_picture left)
if [ -n "${gxx[x86_64]:-}" ]; then
    wide=${gxx[x86_64]} narrow=${gxx[i686]:-${gxx[x86_64]}}
    [ -n "${gxx[i686]:-}" ] || echo "(the 32-bit halves of the tables picture are not checked)"
    compare "Itanium: entries" "$(fact "$picture" entries)" "$(fact "$wide" entries)"
    for key in animal-vptr-at interf-vptr-at; do
        compare "Itanium: $key" "$(fact "$picture" $key)" "$(fact "$wide" $key)"
        compare "Itanium, 32-bit: $key" "$(fact "$picture" $key)" "$(fact "$narrow" $key)"
    done
    count=$(fact "$wide" entries)
    for ((i = 0; i < count; i++)); do
        a=$(fact "$wide" entry$i)
        b=$(fact "$narrow" entry$i)
        if [ -z "${gxx[i686]:-}" ]; then
            # Only the x86_64 half can be told; compare the picture's first value.
            expected=$(render_entry "$a" "$a")
            actual=$(sed -E 's| / -?[0-9]+||' <<<"$(fact "$picture" entry$i)")
        else
            expected=$(render_entry "$a" "$b")
            actual=$(fact "$picture" entry$i)
        fi
        compare "Itanium: entry [$i]" "$actual" "$expected"
    done
fi

# clang as a second witness: the same facts for each Itanium triple.
if has clang++; then
    declare -A triple=([x86_64]=x86_64-linux-gnu [i686]=i686-linux-gnu [mingw]=i686-w64-mingw32)
    for column in "${columns[@]}"; do
        extra=()
        [ "$column" = mingw ] && extra=(-nostdinc++ "${mingw_includes[@]}")
        collect witness clang_facts "$column" "${triple[$column]}" "${extra[@]}" || continue
        before=$failures
        for key in entries animal-vptr interf-vptr name stamp size animal-vptr-at interf-vptr-at \
            $(seq -f 'entry%g' 0 $(($(fact "${gxx[$column]}" entries) - 1))); do
            [ "$(fact "$witness" "$key")" = "$(fact "${gxx[$column]}" "$key")" ] ||
                fail "$column: clang says $key is '$(fact "$witness" "$key")', g++ '$(fact "${gxx[$column]}" "$key")'"
        done
        [ "$failures" -gt "$before" ] || echo "$column: clang agrees with g++"
    done
else
    skip "clang's second witness needs clang" clang
fi

# The Microsoft ABI, from clang.
if has clang++ && has i686-w64-mingw32-g++-posix; then
    if collect msvc msvc_facts; then
        before=$failures
        check_record msvc msvc 2 "$msvc"
        # Dog::whoAmI is reached through the Interf part's own vfptr: no thunk.
        compare "msvc: the part whose vfptr reaches Dog::whoAmI" "$(fact "$msvc" interf-vptr)" \
            "$(fact "$msvc" whoAmI-via)"
        ms_picture=$(table_picture right)
        compare "msvc: entries" "$(fact "$ms_picture" entries)" "$(fact "$msvc" animal-entries)"
        compare "msvc: entries of the Interf part" "$(fact "$ms_picture" entries)" "$(fact "$msvc" interf-entries)"
        for key in animal-vptr-at interf-vptr-at animal-entry0 animal-entry1 interf-entry0 interf-entry1; do
            compare "msvc: $key" "$(fact "$ms_picture" $key)" "$(fact "$msvc" $key)"
        done
        [ "$failures" -gt "$before" ] || echo "msvc: record and vftables as shown"
    fi
else
    lacking=""
    has clang++ || lacking=clang
    has i686-w64-mingw32-g++-posix || lacking="$lacking mingw"
    skip "the Microsoft column needs clang and i686-w64-mingw32-g++-posix" "$lacking"
fi

# The table of the three builds: line 8's difference is where each build's
# compiler puts the Interf part.
read -r -a differences <<<"$(readme_row "line 8's difference" 2)"
build_column=(x86_64 i686 mingw)
for i in 0 1 2; do
    column=${build_column[$i]}
    [ -n "${gxx[$column]:-}" ] || continue
    compare "the three builds: line 8's difference on $column" "${differences[$i]:-}" \
        "$(fact "${gxx[$column]}" interf-vptr)"
done

if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures of the README's facts differ from the compilers' word" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one word a part
[ -z "$skipped" ] || exec sh "$src/tests/skip.sh" "layout.readme checked only part: $skipped" $parts
echo "PASS: the README's pictures and tables agree with every compiler"
