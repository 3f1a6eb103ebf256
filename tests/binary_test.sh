#!/usr/bin/env bash
# tests/binary_test.sh - runs the real program as a process and checks its bytes and exit status.
#
# usage: binary_test.sh CASE [--animal-size N] [--line-end lf|crlf] [--hex-digits N]
#                            [--failalloc LIBRARY] [--reason optional] -- COMMAND...
# COMMAND runs the program (with an emulator in front where one is needed).
# Exit 0 passes, 77 is a skip, anything else fails with the reason on stderr.
set -u

case_name=$1
shift
animal_size=16 line_end=lf hex_digits="" failalloc="" reason=required
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
        --animal-size) animal_size=$2 ;;
        --line-end) line_end=$2 ;;
        --hex-digits) hex_digits=$2 ;;
        --failalloc) failalloc=$2 ;;
        --reason) reason=$2 ;;
        *) echo "binary_test: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
shift
[ $# -gt 0 ] || { echo "binary_test: no command after --" >&2; exit 2; }
program=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL [$case_name${variant:+, $variant}]: $*" >&2
    failures=$((failures + 1))
}

# With CI=true nothing may be skipped.
skip() {
    echo "SKIP [$case_name]: $*"
    [ "${CI:-}" = true ] && exit 1
    exit 77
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
# first, exceeding the Dog's by the size of the Animal part that comes before it.
check_normal_run() {
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ ! -s "$work/err" ] || fail "stderr is not empty: $(head -c 300 "$work/err")"

    local line8
    line8=$(sed -n 8p "$work/out")
    line8=${line8%$'\r'}
    local digits='[0-9A-Fa-f]+'
    [ -n "$hex_digits" ] && digits="[0-9A-Fa-f]{$hex_digits}"
    local prefix='(0x)?'
    [ -n "$hex_digits" ] && prefix='()'
    if [[ $line8 =~ ^$prefix($digits)\ $prefix($digits)$ ]]; then
        local interf=$((16#${BASH_REMATCH[2]})) dog=$((16#${BASH_REMATCH[4]}))
        [ "$interf" -ne "$dog" ] || fail "line 8 shows one address twice: $line8"
        [ $((interf - dog)) -eq "$animal_size" ] ||
            fail "line 8: Interf part at $((interf - dog)) bytes from the Dog, expected $animal_size: $line8"
    else
        fail "line 8 is not two addresses in the expected form: '$line8'"
        line8="(two addresses)"
    fi

    local line
    : >"$work/expected"
    for line in "alien evil spider cyborg" "rata rata xsy xsy" "dog" "hau hau" "cat" \
        "miau nyau" "I am TestInterf()" "$line8" "I am Dog()"; do
        printf '%s%s' "$line" "$eol" >>"$work/expected"
    done
    cmp -s "$work/expected" "$work/out" ||
        fail "stdout differs from the nine lines:$(diff <(od -c "$work/expected") <(od -c "$work/out") | head -n 20)"
}

# One line on stderr that matches $1, and exit status 1.
check_failed_run() {
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    local lines
    lines=$(wc -l <"$work/err")
    [ "$lines" -eq 1 ] || fail "stderr has $lines lines, expected 1: $(head -c 300 "$work/err")"
    tr -d '\r' <"$work/err" | grep -Eq "$1" || fail "stderr does not match '$1': $(head -c 300 "$work/err")"
}

# A write error names the C library's reason, where the library gives one.
write_error='^inheritance-demo: write error: .+$'
[ "$reason" = optional ] && write_error='^inheritance-demo: write error(: .+)?$'

case $case_name in
    output)
        run -- ; check_normal_run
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
    full-device)
        [ -w /dev/full ] || skip "no /dev/full here"
        timeout 60 "${program[@]}" >/dev/full 2>"$work/err"
        status=$?
        check_failed_run "$write_error"
        ;;
    closed-stdout)
        timeout 60 "${program[@]}" >&- 2>"$work/err"
        status=$?
        check_failed_run "$write_error"
        ;;
    out-of-memory-*)
        nth=${case_name#out-of-memory-}
        # Animal and Cat are the Animal part alone; a Dog adds an Interf part of the
        # same size (its table pointer and stamp, padded to pointer alignment).
        sizes=("" "$animal_size" "$((2 * animal_size))" "$animal_size")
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
        command -v valgrind >/dev/null || skip "valgrind is not installed (apt-get install valgrind)"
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
