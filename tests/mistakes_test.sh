#!/usr/bin/env bash
# tests/mistakes_test.sh - runs one of mistakes/ and checks it against its row of the README's table.
# usage: mistakes_test.sh README COLUMN SOURCE LAYOUT_OBJECT -- COMMAND...
# SOURCE carries its row in comment lines (`// COLUMN: ...`): the line of code,
# which SOURCE must hold, and for each column the words the run must bear out,
# with sizes in braces ({animal}, {dog}: a class's name in lower case) taken
# from LAYOUT_OBJECT, the layout this build's compiler gives the classes. The README's row, whose first cell
# names SOURCE (`mistakes/NAME.cpp`), gives what script/readme measured: its
# COLUMN cell (host, sanitizers, target or msabi) holds the exit status and
# those of the words that the run bore out, and the run must bear them out
# again. A cell is parts separated by "; ", each one of:
#   status N             the exit status
#   "A", "B"             words that stdout or stderr holds
#   no "A"               words that neither holds
#   one address twice    a line of two equal words: line 8's two addresses alike
#   nothing on stderr, nothing on stdout
#   "A" on a terminal    words that a run with stdout on a terminal shows there
#                        (Windows' console, which Wine opens only on a terminal)
#   not seen: PART       a listed part that the run does not bear out (after a
#                        change of the classes); the run must still not bear it out
# Anything else in a cell fails the test, so an edit that the run does not bear out shows.
set -u
readme=$1 column=$2 source=$3 layout=$4
shift 4
# shellcheck source=tests/layout_facts.bash
. "$(dirname "$0")/layout_facts.bash" "$layout"
[ "${1:-}" = -- ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$(basename "$source")]: $*" >&2; failures=$((failures + 1)); }

case $column in
    host) index=4 ;;
    sanitizers) index=5 ;;
    target) index=6 ;;
    msabi) index=7 ;;
    *) echo "mistakes_test: unknown column $column" >&2; exit 2 ;;
esac
name=mistakes/$(basename "$source")
row=$(awk -F'|' -v key="\`$name\`" '{ k = $2; gsub(/^ +| +$/, "", k) } k == key { print; exit }' "$readme")
[ -n "$row" ] || { echo "FAIL: the README's table has no row for $name" >&2; exit 1; }
cell() { awk -F'|' -v i="$1" '{ c = $i; gsub(/^ +| +$/, "", c); print c }' <<<"$row"; }
# A field of the row that SOURCE carries, its continuation lines joined.
listed() {
    awk -v key="// $1: " 'index($0, key) == 1 { text = substr($0, length(key) + 1); on = 1; next }
        on && /^\/\/     / { sub(/^\/\/ +/, ""); text = text " " $0; next } { on = 0 }
        END { print text }' "$source"
}

code=$(listed code)
code=${code#\`}
code=${code%\`}
[ -n "$code" ] || fail "$name carries no line of code (// code: ...)"
# In the code itself, not in the comment that carries the row.
grep -v '^ *//' "$source" | grep -qF -- "$code" || fail "its row shows \`$code\`, which $name's code does not hold"
[ "$(cell 3)" = "\`$code\`" ] || fail "the README's row shows $(cell 3), $name carries \`$code\`"

# The words of this column, with this build's sizes.
words=$(listed "$column")
while read -r size value; do
    size=${size#size:}
    words=${words//\{${size,,}\}/$value}
done < <(facts size:)
[[ ! $words =~ \{[a-z_:]+\} ]] ||
    fail "$name names the size ${BASH_REMATCH[0]}, which is no class of the sources (their sizes: $(facts size: | tr '\n' ' '))"
said=$(cell "$index")
[[ ${said%%;*} =~ ^status\ [0-9]+$ ]] || fail "the $column cell does not start with the status: '$said'"
# script/readme keeps of those words what the run bore out: each part after the
# status must be one of them.
while IFS= read -r part; do
    part=${part#not seen: }
    case $part in
        "status "*) ;;
        \"*\"" on a terminal" | no\ \"*\" | "one address twice" | "nothing on stderr" | "nothing on stdout")
            [[ "; $words; " == *"; $part; "* ]] || fail "the README's $column cell says '$part', which $name does not list" ;;
        *)
            while IFS= read -r quoted; do
                [[ $words == *"$quoted"* ]] || fail "the README's $column cell quotes $quoted, which $name does not list (with this build's sizes)"
            done < <(grep -oE '"[^"]+"' <<<"$part") ;;
    esac
done < <(printf '%s\n' "${said//; /$'\n'}")

command=("$@")
timeout 60 "$@" </dev/null >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out" >"$work/out.lf"
cat "$work/out.lf" "$work/err" >"$work/all"
echo "status $status; stdout:"
cat "$work/out.lf"
echo "stderr:"
head -c 600 "$work/err"
echo

# Whether the run bears out one part of a cell; if not, why not, in $why.
bears() {
    local part=$1 words
    why=""
    case $part in
        "one address twice")
            grep -Eq '^([^ ]+) \1$' "$work/out.lf" || why="no line of stdout shows one address twice" ;;
        "nothing on stderr")
            [ ! -s "$work/err" ] || why="stderr is not empty" ;;
        "nothing on stdout")
            [ ! -s "$work/out" ] || why="stdout is not empty" ;;
        no\ \"*\")
            words=${part#no \"}
            words=${words%\"}
            ! grep -qF -- "$words" "$work/all" || why="the run wrote \"$words\"" ;;
        \"*\"" on a terminal")
            words=${part#\"}
            words=${words%\" on a terminal}
            # script(1) gives the run a terminal; its control sequences go.
            script -qec "$(printf '%q ' "${command[@]}") </dev/null 2>/dev/null" /dev/null 2>&1 |
                sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r' >"$work/terminal"
            grep -qF -- "$words" "$work/terminal" ||
                why="a run on a terminal showed: $(head -c 300 "$work/terminal")" ;;
        \"*\")
            [[ $part =~ ^\"[^\"]+\"(,\ \"[^\"]+\")*$ ]] || { why="'$part' is not a list of quoted words"; return 2; }
            while IFS= read -r words; do
                grep -qF -- "$words" "$work/all" || why="${why:+$why; }the run did not write \"$words\""
            done < <(grep -oE '"[^"]+"' <<<"$part" | sed 's/^"//; s/"$//')
            ;;
        *) why="'$part' is not a part that the test can check"; return 2 ;;
    esac
    [ -z "$why" ]
}

while IFS= read -r part; do
    case $part in
        "status "*)
            [ "$status" = "${part#status }" ] || fail "$column: the cell says '$part', the run ended with status $status" ;;
        "not seen: "*)
            # Listed words that the run no longer bears out, which script/readme
            # keeps and names: the run must still not bear them out.
            part=${part#not seen: }
            if [[ $part == \"* ]] && [[ $part != *" on a terminal" ]]; then
                while IFS= read -r quoted; do
                    ! bears "$quoted" || fail "$column: the cell says $quoted is not seen, the run wrote it"
                done < <(grep -oE '"[^"]+"' <<<"$part")
            else
                bears "$part"
                [ $? -eq 1 ] || fail "$column: the cell says '$part' is not seen, the run bears it out"
            fi
            ;;
        *) bears "$part" || fail "$column: the cell says '$part': $why" ;;
    esac
done < <(printf '%s\n' "${said//; /$'\n'}")

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $name on the $column build did what the README says"
