#!/usr/bin/env bash
# tests/layout_test.sh - the three Itanium builds lay out the classes as clang would.
# usage: layout_test.sh SOURCE_DIR
# The layout probe of the classes (tests/layout_probe.py) is compiled by the g++
# of each Itanium build (g++, g++ -m32, i686-w64-mingw32-g++-posix) and by clang
# for the same triple; each pair must agree on every fact. (The target and 32-bit
# Linux may lay a class out apart, as a double does: the README then draws a
# column for each.) A compiler
# that is missing leaves its pair unchecked: a skip, or a failure with CI=true.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skipped="" parts=""
probe=$work/layout_probe.cpp
python3 "$src/tests/layout_probe.py" "$src" "$probe" || { echo "FAIL: no layout probe of $src/model" >&2; exit 1; }

# The probe's facts as this compiler gives them, in $work/NAME.facts. A compiler
# that cannot compile it fails the test: counted here, not in a subshell.
facts() {  # NAME COMPILER...
    local name=$1
    shift
    if ! "$@" -std=c++20 -fno-access-control -I"$src" -c "$probe" -o "$work/$name.o" 2>"$work/$name.err" ||
        ! sh "$src/tests/layout_facts.sh" "$work/$name.o" >"$work/$name.facts" 2>>"$work/$name.err"; then
        fail "$name: $* cannot compile the probe: $(head -c 400 "$work/$name.err")"
        return 1
    fi
}

# The compilers, looked up as every test looks a tool up: one that is missing
# leaves its pair unchecked, and its own line (a skip, or with CI=true a failure)
# says what installs it.
lookup() {  # the status of a lookup of tests/skip.sh: found, or not (counted)
    case $1 in
        0) return 0 ;;
        77) looked_up_missing=yes ;;
        *) failures=$((failures + 1)) ;;
    esac
    return 1
}
looked_up_missing=""
witness="" mingw=""
sh "$src/tests/skip.sh" --need g++ run layout.witness || exit
sh "$src/tests/skip.sh" --need clang++ clang "layout.witness's clang witness"; lookup $? && witness=yes
sh "$src/tests/skip.sh" --need i686-w64-mingw32-g++-posix mingw "layout.witness's mingw pair"; lookup $? && mingw=yes

# clang takes mingw-w64's C++ library and C headers for the target's triple.
mingw_includes=()
if [ -n "$mingw" ]; then
    while read -r dir; do
        case $dir in */include/c++* | */i686-w64-mingw32/include) mingw_includes+=(-isystem "$dir") ;; esac
    done < <(i686-w64-mingw32-g++-posix -x c++ -E -v /dev/null 2>&1 |
        sed -n '/search starts here:/,/End of search/p' | sed 's/^ *//')
fi

declare -A gxx
while read -r build part triple compiler; do
    [ "$build" != mingw ] || [ -n "$mingw" ] || continue
    # A compiler is there when it can link a program of the C++ library's (for
    # the target, a .exe): g++ -m32 without its 32-bit libraries cannot.
    # shellcheck disable=SC2086 # the compiler and its flags, one word each
    if ! printf '#include <cstdio>\nint main() { std::puts(""); }\n' |
        $compiler -x c++ - -o "$work/link.out" >/dev/null 2>&1; then
        skipped="$skipped${skipped:+; }the $build pair needs $compiler"
        parts="$parts $part"
        continue
    fi
    # shellcheck disable=SC2086
    facts "$build" $compiler || continue
    gxx[$build]=$(cat "$work/$build.facts")
    [ -n "$witness" ] || continue
    extra=()
    [ "$build" = mingw ] && extra=(-nostdinc++ "${mingw_includes[@]}")
    facts "$build-clang" clang++ --target="$triple" "${extra[@]}" || continue
    witness=$(cat "$work/$build-clang.facts")
    if [ "$witness" = "${gxx[$build]}" ]; then
        echo "$build: clang agrees with $compiler: $(tr '\n' ' ' <<<"$witness")"
    else
        fail "$build: clang says $(tr '\n' ' ' <<<"$witness"), $compiler $(tr '\n' ' ' <<<"${gxx[$build]}")"
    fi
done <<'BUILDS'
default run x86_64-linux-gnu g++
m32 m32 i686-linux-gnu g++ -m32
mingw mingw i686-w64-mingw32 i686-w64-mingw32-g++-posix
BUILDS

[ "$failures" -eq 0 ] || exit 1
# shellcheck disable=SC2086 # one word a part
[ -z "$skipped" ] || exec sh "$src/tests/skip.sh" "layout.witness checked only part: $skipped" $parts
# A missing compiler's skip has been said by its lookup.
[ -z "$looked_up_missing" ] || exit 77
echo "PASS: clang lays out the classes as each Itanium build does"
