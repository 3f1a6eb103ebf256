#!/usr/bin/env bash
# tests/package_test.sh - installs or packs a build, then runs the program from where it landed.
# usage: package_test.sh install|zip BUILD_DIR CPACK -- CHECK...
# install: cmake --install BUILD_DIR --prefix into a fresh folder; the program must
#          be in its bin/.
# zip:     cpack makes the zip; unpacked, it must hold the README and bin/ with the
#          program, under one folder.
# CHECK... runs with the program's path appended (binary_test.sh's output case).
set -u
mode=$1 build=$2 cpack=$3
shift 3
[ "${1:-}" = -- ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL [$mode]: $*" >&2; exit 1; }
program=inheritance-demo
[ -f "$build/app/$program.exe" ] && program=$program.exe

case $mode in
    install)
        cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 ||
            fail "cmake --install failed: $(tail -n 5 "$work/log")"
        root=$work/prefix
        ;;
    zip)
        (cd "$work" && "$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out") \
            >"$work/log" 2>&1 || fail "cpack failed: $(tail -n 5 "$work/log")"
        zips=("$work"/out/*.zip)
        if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
            fail "cpack made no single zip: $(ls "$work/out")"
        fi
        mkdir "$work/unpacked"
        (cd "$work/unpacked" && cmake -E tar xf "${zips[0]}") || fail "cannot unpack ${zips[0]}"
        tops=("$work"/unpacked/*)
        if [ ${#tops[@]} -ne 1 ] || [ ! -d "${tops[0]}" ]; then
            fail "the zip does not hold one folder"
        fi
        root=${tops[0]}
        [ -f "$root/README.md" ] || fail "the zip has no README.md at its top"
        contents=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
        [ "$contents" = "./README.md ./bin/$program " ] || fail "the zip holds $contents"
        echo "$(basename "${zips[0]}"): $contents"
        ;;
    *) echo "package_test: unknown mode $mode" >&2; exit 2 ;;
esac
[ -f "$root/bin/$program" ] || fail "no bin/$program after $mode"
[ -x "$root/bin/$program" ] || fail "bin/$program cannot be run after $mode: it is not executable"
"$@" "$root/bin/$program"
