#!/usr/bin/env bash
# tests/no_options_test.sh - configures the project as a user would, with no options, and checks the program.
# usage: no_options_test.sh SOURCE_DIR BUILD_DIR OBJDUMP
# What the README promises of a plain build: the C++ runtime is linked into the
# program, so the loader needs only the C library and its kin.
set -u
src=$1 build=$2 objdump=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
log=$build.log
{ cmake -S "$src" -B "$build" -G Ninja -DBUILD_TESTING=OFF &&
    cmake --build "$build" --target inheritance-demo; } >"$log" 2>&1 ||
    fail "the plain build failed: $(tail -n 20 "$log")"
needed=$("$objdump" -p "$build/app/inheritance-demo" | awk '$1 == "NEEDED" { print $2 }' | tr '\n' ' ')
grep -Eq '(^| )libc\.so' <<<"$needed" || fail "the program does not name the C library: $needed"
if grep -Eq '(^| )lib(stdc\+\+|gcc_s)' <<<"$needed"; then
    fail "built with no options, the program loads the shared C++ runtime: $needed"
fi
echo "PASS: with no options the program needs only $needed"
