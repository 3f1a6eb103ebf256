#!/usr/bin/env bash
# tests/binary_test.sh - runs the real program as a process and checks its bytes and exit status.
#
# usage: binary_test.sh CASE --layout OBJECT [--line-end lf|crlf] [--address REGEX]
#                            [--part PART] [--failalloc LIBRARY] [--stdout-mode LIBRARY]
#                            -- COMMAND...
# COMMAND runs the program (with an emulator in front where one is needed).
# --layout names the object file of the layout probe (tests/layout_probe.py)
# built by this build's compiler: the sizes and offsets the checks expect come
# from there.
# --address is how this build's printf writes one %p, as an extended regular
# expression. --part names the part of script/packages that holds this build's
# tools, for a skip's install hint. --failalloc and --stdout-mode name the
# libraries to preload (failalloc.c, stdoutmode.c); without them the cases that
# need them use what the program has.
# Exit 0 passes, 77 is a skip, anything else fails with the reason on stderr.
set -u

case_name=$1
shift
layout="" line_end=lf address='(0x)?[0-9A-Fa-f]+' part=default failalloc="" stdout_mode=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
        --layout) layout=$2 ;;
        --line-end) line_end=$2 ;;
        --address) address=$2 ;;
        --part) part=$2 ;;
        --failalloc) failalloc=$2 ;;
        --stdout-mode) stdout_mode=$2 ;;
        *) echo "binary_test: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
shift
[ $# -gt 0 ] || { echo "binary_test: no command after --" >&2; exit 2; }
program=("$@")
# How far apart the two pointers lie that main prints on line 8 (the part that
# it converts the whole to), and the sizes of main's creations, in its order:
# what the program's nine lines and its run show (tests/main_shows.py).
# shellcheck source=tests/layout_facts.bash
. "$(dirname "$0")/layout_facts.bash" "$layout"
# Where main no longer does that, the fact missing says so in one line.
interf_offset=$(fact printed-apart) || exit 2
sizes=("")
while read -r _ size; do sizes+=("$size"); done < <(facts created: | sort -t: -k2 -n)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fault that the case's other variants of the run meet again (each way of
# buffering, each input) is said once, where it is first met.
said=""
fail() {
    failures=$((failures + 1))
    case $said in *$'\n'"$*"$'\n'*) return ;; esac
    said+=$'\n'"$*"$'\n'
    echo "FAIL [$case_name${variant:+, $variant}]: $*" >&2
}

# MESSAGE [PART]: ends the test as skipped; with CI=true nothing may be skipped.
skip() {
    exec sh "$(dirname "$0")/skip.sh" "binary.$case_name cannot run: $1" "${2:-}"
}

# Runs the program with its stdout, stderr and status in $work; the words before
# "--" go to env, those after it to the program. A program that waits for input
# is stopped after a minute and fails with status 124.
run() {
    local env_words=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do env_words+=("$1"); shift; done
    shift
    timeout 60 env "${env_words[@]}" "${program[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
}

eol=$'\n'
[ "$line_end" = crlf ] && eol=$'\r\n'

# The nine lines byte for byte; line 8 must hold two addresses, the Interf part's
# first, as far from the Dog's as the compiler puts the Interf part: the size of
# the Animal part before it, or nothing where Interf comes first. (Read with the
# shell's own words, no command: the stack sweep checks hundreds of runs.)
check_normal_run() {
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ ! -s "$work/err" ] || fail "stderr is not empty: $(head -c 300 "$work/err")"

    # read takes the output up to a NUL, and says whether it met one before the end.
    local output="" lines line8 nul=""
    IFS= read -r -d '' output <"$work/out" && nul=1
    mapfile -t lines <<<"$output"
    line8=${lines[7]:-}
    line8=${line8%$'\r'}
    if [[ $line8 =~ ^($address)\ ($address)$ ]]; then
        # The two words, whatever groups of its own --address holds.
        local interf dog
        read -r interf dog <<<"$line8"
        interf=$((16#${interf#0x})) dog=$((16#${dog#0x}))
        [ $((interf - dog)) -eq "$interf_offset" ] ||
            fail "line 8: Interf part at $((interf - dog)) bytes from the Dog, expected $interf_offset: $line8"
    else
        fail "line 8 is not two addresses in the expected form: '$line8'"
        line8="(two addresses)"
    fi

    local line expected=""
    for line in "alien evil spider cyborg" "rata rata xsy xsy" "dog" "hau hau" "cat" \
        "miau nyau" "I am TestInterf()" "$line8" "I am Dog()"; do
        expected+=$line$eol
    done
    if [ "$output" != "$expected" ] || [ -n "$nul" ]; then
        # One line: the first that differs, as cat -A shows it (\$ ends a line, ^M is CR, ^@ NUL).
        fail "stdout differs from the nine lines: $(awk '
            NR == FNR { want[FNR] = $0; next }
            !(FNR in want) || want[FNR] != $0 { at = FNR; got = "\"" $0 "\""; exit }
            { seen = FNR }
            END {
                if (!at) { at = seen + 1; got = "missing" }
                printf "line %d is %s, expected %s", at, got, (at in want ? "\"" want[at] "\"" : "no line")
            }' <(printf '%s' "$expected" | cat -A) <(cat -A "$work/out"))"
    fi
}

# One line on stderr that matches $1, and exit status 1.
check_failed_run() {
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    local lines
    lines=$(wc -l <"$work/err")
    [ "$lines" -eq 1 ] || fail "stderr has $lines lines, expected 1: $(head -c 300 "$work/err")"
    tr -d '\r' <"$work/err" | grep -Eq "$1" || fail "stderr does not match '$1': $(head -c 300 "$work/err")"
}

# A write error names the C library's reason.
write_error='^inheritance-demo: write error: .+$'

case $case_name in
    output)
        run -- ; check_normal_run
        # The same bytes whichever way stdout is buffered.
        if [ -n "$stdout_mode" ]; then
            for mode in full line none; do
                variant="$mode buffering"
                run LD_PRELOAD="$stdout_mode" STDOUT_BUFFERING="$mode" -- ; check_normal_run
            done
        fi
        ;;
    ignores-input)
        variant="arguments"
        run -- --help -x 'two words' ; check_normal_run
        variant="empty environment"
        run -i -- ; check_normal_run
        variant="stdin that never closes"
        mkfifo "$work/stdin"
        exec 3<>"$work/stdin"
        run -- <&3 ; check_normal_run
        exec 3>&-
        ;;
    write-error)
        # Each way a write fails, in each buffering mode: fully buffered, the flush
        # at exit meets the error; line-buffered or unbuffered, every line meets it
        # in its own puts, and the flush at exit finds nothing left to write.
        [ -w /dev/full ] || skip "there is no /dev/full here"
        modes=(as-the-runtime-sets-it)
        [ -n "$stdout_mode" ] && modes=(full line none)
        for device in full-device closed-stdout; do
            for mode in "${modes[@]}"; do
                variant="$device, $mode"
                setting=()
                [ -n "$stdout_mode" ] && setting=(LD_PRELOAD="$stdout_mode" STDOUT_BUFFERING="$mode")
                if [ "$device" = full-device ]; then
                    timeout 60 env "${setting[@]}" "${program[@]}" >/dev/full 2>"$work/err"
                else
                    timeout 60 env "${setting[@]}" "${program[@]}" >&- 2>"$work/err"
                fi
                status=$?
                check_failed_run "$write_error"
            done
        done
        ;;
    closed-handles)
        # Standard handles closed together: the write fails, and where stderr is
        # open it says why; either way the status is 1.
        for closed in "stdout and stderr" "stdin and stdout" "all three"; do
            variant="$closed closed"
            case $closed in
                "stdout and stderr") timeout 60 "${program[@]}" >&- 2>&- ;;
                "stdin and stdout") timeout 60 "${program[@]}" <&- >&- 2>"$work/err" ;;
                "all three") timeout 60 "${program[@]}" <&- >&- 2>&- ;;
            esac
            status=$?
            if [ "$closed" = "stdin and stdout" ]; then
                check_failed_run "$write_error"
            else
                [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
            fi
        done
        ;;
    memory-limit)
        # Memory that really runs out: a limit on the address space (ulimit -v), in
        # 4 KiB steps from one too small for the loader to the first at which the
        # program runs normally. Every run must end as one of three: the loader
        # refusing to start it (127), the out-of-memory failure, a normal run.
        # Each run has a minute, as in run: a program that loops when memory runs
        # out must fail, not hang the sweep. The limit is set inside the timeout,
        # so that it binds the program alone.
        limited() {
            # shellcheck disable=SC2016 # expanded by the inner shell
            timeout 60 sh -c 'ulimit -v "$1" && shift && exec "$@"' sh "$1" "${program[@]}" \
                </dev/null >"$work/out" 2>"$work/err"
            status=$?
        }
        # The window depends on the machine: find a limit that runs normally, then
        # one below it that the loader refuses.
        high=1024
        while limited "$high"; [ "$status" -ne 0 ]; do
            high=$((high * 2))
            [ "$high" -le 1048576 ] || { fail "no limit up to 1 GiB lets the program run"; break; }
        done
        low=$high
        while [ "$low" -gt 64 ]; do
            low=$((low - 64))
            limited "$low"
            [ "$status" -eq 127 ] && break
        done
        [ "$status" -eq 127 ] || fail "no limit below $high KiB makes the loader refuse the program"
        declare -A seen=([loader]=0 [out-of-memory]=0 [normal]=0)
        normal_in_a_row=0
        kib=$low
        while [ "$failures" -eq 0 ] && [ "$normal_in_a_row" -lt 16 ]; do
            variant="ulimit -v $kib"
            limited "$kib"
            case $status in
                0) check_normal_run; seen[normal]=$((seen[normal] + 1)) ;;
                1) check_failed_run '^inheritance-demo: out of memory$'
                   seen[out-of-memory]=$((seen[out-of-memory] + 1)) ;;
                127) seen[loader]=$((seen[loader] + 1)) ;;
                *) fail "exit status $status: $(head -c 300 "$work/err")" ;;
            esac
            [ "$status" -eq 0 ] || [ ! -s "$work/out" ] || fail "stdout is not empty"
            if [ "$status" -eq 0 ]; then
                normal_in_a_row=$((normal_in_a_row + 1))
            else
                normal_in_a_row=0
            fi
            kib=$((kib + 4))
        done
        variant=""
        echo "limits $low to $((kib - 4)) KiB: ${seen[loader]} refused by the loader," \
            "${seen[out-of-memory]} out of memory, ${seen[normal]} normal runs"
        [ "${seen[out-of-memory]}" -gt 0 ] ||
            fail "no limit reached the out-of-memory path, so the sweep proved nothing"
        ;;
    stack-limit)
        # A stack limit (ulimit -s) from one at which no run starts to one well past
        # the band in which some runs die, 4 KiB at a time, since the kernel counts
        # the limit in whole pages. The environment (2 KiB) and the arguments go on
        # the stack before the loader runs, and the stack's start is random, so
        # near the edge a run may die or not. Every run must end as one of two: a
        # normal run, or killed by SIGSEGV with nothing written. Below 8 KiB every
        # run dies; at 32 KiB every run is normal.
        # Each run is this shell's child, limited, then the program itself: no
        # helper runs under the limit, none in between. So the environment is set
        # here, for the whole sweep: the 2 KiB variable is all that is exported.
        # A run that hangs is the test's timeout.
        # shellcheck disable=SC2046 # one word a name
        export -n $(compgen -e)
        export ENVIRONMENT
        ENVIRONMENT=$(head -c 2048 /dev/zero | tr '\0' e)
        runs=50
        declare -A died
        for kib in 4 8 12 16 20 24 28 32; do
            variant="ulimit -s $kib"
            died[$kib]=0
            [ "$kib" -eq 32 ] && runs=200
            for ((i = 0; i < runs; i++)); do
                # The shell's own word on each death goes where the program's stderr goes.
                { (ulimit -s "$kib" && exec "${program[@]}") </dev/null >"$work/out"; } 2>"$work/err"
                status=$?
                case $status in
                    0) check_normal_run ;;
                    139) died[$kib]=$((died[$kib] + 1))
                        [ ! -s "$work/out" ] || fail "killed by SIGSEGV after writing: $(head -c 200 "$work/out")" ;;
                    *) fail "exit status $status: $(head -c 300 "$work/err")" ;;
                esac
                [ "$failures" -eq 0 ] || break 2
            done
        done
        variant=""
        echo "runs killed by SIGSEGV, by ulimit -s in KiB:$(for kib in 4 8 12 16 20 24 28 32; do
            printf ' %s: %s' "$kib" "${died[$kib]:-}"; done)"
        # A sweep ended by a fault of a run has said it; the counts are of no whole sweep.
        if [ "$failures" -eq 0 ]; then
            [ "${died[4]}" = 50 ] || fail "at ulimit -s 4 only ${died[4]} of 50 runs died: the limit did not bind"
            [ "${died[32]}" = 0 ] || fail "at ulimit -s 32, ${died[32]} of 200 runs died"
        fi
        ;;
    out-of-memory-*)
        nth=${case_name#out-of-memory-}
        # Without --failalloc the program itself carries the failing allocator.
        run ${failalloc:+LD_PRELOAD="$failalloc"} FAILALLOC_NTH="$nth" FAILALLOC_REPORT="$work/failed" --
        check_failed_run '^inheritance-demo: out of memory$'
        [ ! -s "$work/out" ] || fail "stdout is not empty"
        if [ -f "$work/failed" ]; then
            asked=$(tr -d '\r' <"$work/failed")
            [ "$asked" = "${sizes[$nth]}" ] ||
                fail "allocation $nth asked for $asked bytes, expected ${sizes[$nth]}"
        else
            fail "no allocation was failed: is the failing allocator in the program?"
        fi
        ;;
    memcheck)
        sh "$(dirname "$0")/skip.sh" --need valgrind default "binary.$case_name" || exit
        # valgrind needs the C library's symbols for the program's word size.
        if valgrind -q "${program[@]}" 2>&1 >/dev/null | grep -q 'mandatory for this platform'; then
            skip "valgrind cannot run this build's programs without the C library's debug symbols" "$part"
        fi
        # shellcheck disable=SC2054 # the commas belong to valgrind's lists of kinds
        program=(valgrind -q --error-exitcode=99 --leak-check=full
            --show-leak-kinds=definite,indirect,possible
            --errors-for-leak-kinds=definite,indirect,possible "${program[@]}")
        run -- ; check_normal_run
        ;;
    *)
        echo "binary_test: unknown case $case_name" >&2
        exit 2
        ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "PASS [$case_name]"
