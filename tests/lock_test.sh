#!/usr/bin/env bash
# tests/lock_test.sh - a program relinked over and over while another run reads it: under a tree's lock (script/lock) each read finds it whole.
# usage: lock_test.sh SOURCE_DIR BUILD_DIR
# BUILD_DIR is a tree of its own, configured here as a user would. One loop
# relinks its program, each time from nothing, as the linker does (the old
# file goes first), under the tree's lock; a second runs the program and reads
# its headers under the same lock, as often as it can in the meantime. Without
# the lock most of those reads fail: the program is missing, not yet
# executable, or not yet a whole object file. A run under the lock calls the
# lock again without waiting for itself, and an interrupt ends a run that holds
# it, with the lock free and nothing left beside the tree but its lock file.
set -u
src=$1 build=$2
lock=$src/script/lock
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0
log=$build.log
program=$build/app/inheritance-demo
rm -rf "$build" "$build.lock"
{ cmake -S "$src" -B "$build" -G Ninja -DBUILD_TESTING=OFF &&
    cmake --build "$build" --target inheritance-demo; } >"$log" 2>&1 ||
    { echo "FAIL: the tree cannot be built: $(tail -n 20 "$log")" >&2; exit 1; }

relinks=10
(
    for _ in $(seq "$relinks"); do
        sh "$lock" "$build" sh -c 'rm -f "$1" && cmake --build "$2" --target inheritance-demo >/dev/null' sh \
            "$program" "$build" || exit
    done
) &
builder=$!
reads=0 torn=0
while kill -0 "$builder" 2>/dev/null; do
    reads=$((reads + 1))
    if ! sh "$lock" "$build" sh -c '"$1" >/dev/null && objdump -h "$1" >/dev/null' sh "$program" 2>>"$log"; then
        torn=$((torn + 1))
    fi
done
wait "$builder" || fail "the relinks failed: $(tail -n 5 "$log")"
# The reads must have run beside the relinks, not after them.
[ "$reads" -ge 3 ] || fail "only $reads reads ran beside $relinks relinks"
[ "$torn" -eq 0 ] || fail "$torn of $reads reads found the program missing or half made: $(grep . "$log" | tail -n 1)"

# A command run under the lock takes it again at once, and knows it holds it.
timeout 20 sh "$lock" "$build" sh "$lock" "$build" sh "$lock" --held "$build" ||
    fail "a command under the lock cannot take it again, or does not know it holds it"
! sh "$lock" --held "$build" || fail "the lock is said to be held where nothing holds it"

# An interrupt, as a terminal sends it to the run's process group, ends a run
# that holds the lock; the next run takes it at once.
set -m
sh "$lock" "$build" sleep 60 &
holder=$!
set +m
for _ in $(seq 100); do
    pgrep -g "$holder" -x sleep >/dev/null && break
    sleep 0.05
done
kill -INT -- "-$holder"
for _ in $(seq 100); do
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.05
done
if kill -0 "$holder" 2>/dev/null || pgrep -g "$holder" >/dev/null; then
    fail "an interrupt does not end a run that holds the lock"
    kill -KILL -- "-$holder" 2>/dev/null
fi
wait "$holder" 2>/dev/null
timeout 5 sh "$lock" "$build" true || fail "the lock is not free after the run that held it was interrupted"
left=""
for file in "$build"?*; do
    case ${file#"$build"} in .lock | .log) ;; *) left="$left ${file##*/}" ;; esac
done
[ -z "$left" ] || fail "left beside the tree:$left"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $reads reads beside $relinks relinks, each of a whole program; the lock nests, and is free after an interrupt"
