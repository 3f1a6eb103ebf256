#!/usr/bin/env bash
# tests/trace_test.sh - runs script/trace on a built program and checks its records against line 8 and the compiler.
# usage: trace_test.sh SOURCE_DIR itanium|microsoft LAYOUT_OBJECT OBJDUMP PRESET PROGRAM [WINE_PREFIX]
# Where PROGRAM is the one that configure preset PRESET builds, script/trace runs
# as the README writes it, `script/trace --json PRESET` from the project's root
# (for the host and the target, from / too, at the same time). Otherwise (PRESET
# "-") it traces PROGRAM itself; either way once for this test and script/readme alike.
# The records must hold as many calls as main's instructions make through a
# register. Each call's `this` must be its object's part whose pointer was read,
# the label of each of the Dog's parts must agree with where the compiler put
# the Interf part, and the call through the Interf pointer must reach its method
# with the Dog's own address in the Itanium ABI (by steps that add up to line
# 8's difference) and with the Interf part's in Microsoft's; a call through it
# of a method that the Dog does not override, with the part's in both. The
# Dog's own method must store 7 in the Dog's stamp, where the compiler put it
# (tests/trace_check.py checks the records). Line 8 is the one the
# program printed, or on Windows (whose stdout does not reach winedbg) the one
# main passed to printf; its difference must be the compiler's offset of the
# Interf part. The report printed from the records must say which of line 8's
# values each `this` is. From main's start to its return, the program must
# read nothing of its environment.
set -u
src=$1 abi=$2 layout=$3 objdump=$4 preset=$5 program=$6 prefix=${7:-}
# The classes of the two pointers that main prints on line 8 (a Dog and its
# Interf part), how far apart they lie, and where the part's stamp lies in the
# whole: the layout probe (tests/layout_probe.py) as this build's compiler built it.
# shellcheck source=tests/layout_facts.bash
. "$src/tests/layout_facts.bash" "$layout"
interf_offset=$(fact printed-apart) || exit 2
stamp_offset=$(fact printed-field:stamp) || exit 2
whole=$(facts printed-whole: | sed 's/^printed-whole:\([^ ]*\) .*/\1/')
part=$(facts printed-part: | sed 's/^printed-part:\([^ ]*\) .*/\1/')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL${label:+ [$label]}: $*" >&2; failures=$((failures + 1)); }

sh "$src/tests/skip.sh" --need gdb default binary.trace || exit
[ -z "$prefix" ] || sh "$src/tests/skip.sh" --need wine mingw binary.trace || exit

# main's calls through a register or through memory a register points at, read
# from its instructions; an import's slot (call *0xADDRESS) is not a table.
# llvm-objdump (the clang builds') writes a displacement in decimal, GNU objdump
# in hex.
disassembly=$("$objdump" -d --no-show-raw-insn "$program") || { echo "FAIL: cannot disassemble $program" >&2; exit 1; }
main_body=$(awk '$2 == "<main>:" || $2 == "<_main>:" { on = 1; next } on && /^$/ { exit } on' <<<"$disassembly")
[ -n "$main_body" ] || { echo "FAIL: no main in $program" >&2; exit 1; }
dispatched=$(grep -cE 'call[lq]?[[:space:]]+\*(%|-?(0x[0-9a-f]+|[0-9]+)?\(%)' <<<"$main_body")

# Checks one trace's records, in the file $1, joined onto the program's static
# facts (script/demo/calls.py); its failures come out one a line.
# (-B: it leaves no bytecode of the scripts in the source tree.)
check() {
    python3 -B "$src/tests/trace_check.py" "$1" "$abi" "$dispatched" "$interf_offset" "$stamp_offset" \
        "$program" "$objdump" "$whole" "$part"
}

built=$src/build/$preset/app/inheritance-demo
[ -n "$prefix" ] && built=$built.exe
if [ "$preset" != - ] && [ "$program" -ef "$built" ]; then
    # As the README writes it, from the project's root: script/facts.py runs it
    # and keeps its records beside the program, where script/readme takes them
    # (and this test, run again) while the program and the trace's readers are
    # the same. The host's and the target's also run from another folder at the
    # same time, every time, as two people might: one builds while the other
    # waits, then both run the program under the debugger at once.
    python3 -B "$src/script/facts.py" --trace-preset "$preset" >"$work/root" 2>"$work/root.err" &
    runs=("script/trace $preset:$!:$work/root")
    if [ "$preset" = default ] || [ "$preset" = mingw ]; then
        (cd / && "$src/script/trace" --json "$preset") >"$work/elsewhere" 2>"$work/elsewhere.err" &
        runs+=("from /:$!:$work/elsewhere")
    fi
else
    # Its records are read once for the checks and the README alike: script/trace
    # --json --program, kept beside the program by script/facts.py.
    python3 -B "$src/script/facts.py" --trace "$program" ${prefix:+"$prefix"} >"$work/root" 2>"$work/root.err" &
    runs=("script/trace --program:$!:$work/root")
fi
for run in "${runs[@]}"; do
    IFS=: read -r label pid file <<<"$run"
    if wait "$pid"; then
        # (The check runs script/trace_report.py on them too, and keeps its report.)
        while read -r line; do fail "$line"; done < <(check "$file" 2>&1)
        cat "$file.report" 2>/dev/null
    else
        cat "$file" "$file.err" >&2
        fail "script/trace failed"
    fi
done
label=""

# The processes of the trace marked $1 that name the program: the debugger,
# Wine's debugger stub and the program itself, but not Wine's server and
# services, which stay a while for the prefix's other runs. Each process of the
# trace, Wine's included, carries the mark in its environment (DEMO_TRACE_TEST,
# as the Wine launcher passes on the project's variables). One line each,
# living ones only.
name=${program##*/}
running() {
    local file pid state command
    while read -r file; do
        pid=${file#/proc/} pid=${pid%/environ}
        state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
        [ "${state%% *}" != Z ] || continue
        # (A process that ends meanwhile takes its files with it.)
        command=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
        [[ $command == *"$name"* ]] || continue
        echo "$pid ${command:0:100}"
    done < <(grep -lsxzF "DEMO_TRACE_TEST=$1" /proc/[0-9]*/environ)
}
# Whether the program itself runs under that trace's debugger.
program_runs() {
    local pid first
    while read -r pid first _; do
        case $first in */"$name" | *\\"$name") return 0 ;; esac
    done < <(running "$1")
    return 1
}

# A trace stopped while the program runs under the debugger, by an interrupt
# to the whole job (a terminal's Ctrl-C) and by a TERM to script/trace alone (a
# kill, a parent's timeout), ends with the signal's status and one line, and
# leaves nothing of its own running, nor its temporary folder.
if [ "$preset" != - ] && [ "$program" -ef "$built" ]; then
    for how in INT:job:130 TERM:script:143; do
        IFS=: read -r signal target code <<<"$how"
        label="SIG$signal to the $target"
        tmp=$work/$signal
        mkdir "$tmp"
        seen=""
        for _ in 1 2 3; do
            set -m
            (cd "$src" && DEMO_TRACE_TEST=$tmp TMPDIR=$tmp exec script/trace --json "$preset") >"$tmp/out" 2>"$tmp/err" &
            pid=$!
            set +m
            for _ in $(seq 1500); do
                program_runs "$tmp" && { seen=1; break; }
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.02
            done
            [ -z "$seen" ] || break
            wait "$pid"
        done
        if [ -z "$seen" ]; then
            fail "the program never ran under the debugger: $(head -c 300 "$tmp/err")"
            kill -KILL -- -"$pid" 2>/dev/null
            continue
        fi
        if [ "$target" = job ]; then kill -s "$signal" -- -"$pid"; else kill -s "$signal" "$pid"; fi
        status=0
        wait "$pid" || status=$?
        left=$(running "$tmp")
        said=$(cat "$tmp/err")
        rm "$tmp/out" "$tmp/err"
        [ "$status" -eq "$code" ] || fail "exit status $status, expected $code"
        [ "$said" = "trace: stopped by SIG$signal" ] ||
            fail "stderr is not the one line 'trace: stopped by SIG$signal': $(head -c 300 <<<"$said")"
        [ -z "$left" ] || fail "left running: $(echo "$left" | tr '\n' ';')"
        [ -z "$(ls -A "$tmp")" ] || fail "left in its folder: $(ls -A "$tmp")"
        echo "$label: status $status, '$said', $(grep -c . <<<"$left") processes of the trace running after it"
        # What was left would run on: it ends here.
        for pid in $(echo "$left" | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
    done
    label=""
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the debugger saw main's $dispatched calls through tables, and line 8's two values where they belong"
