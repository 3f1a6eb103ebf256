#!/usr/bin/env bash
# tests/variants_test.sh - each classroom variant applies to the classes, says what to notice, and a stale one stops the configure step.
# usage: variants_test.sh SOURCE_DIR CMAKE PATCH
# variants/apply.cmake, run as the configure step runs it, on a scratch copy of
# model/: every patch of variants/ must change the copy and begin with its note
# (text before the first diff); applied again to an unchanged model/ it must
# leave every file of the copy as it was, and after a change of model/ it must
# carry that change over; a patch whose context model/ no longer has must fail,
# naming the patch.
set -u
src=$1 cmake=$2 patch=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

apply() {  # MODEL PATCH COPY
    "$cmake" -DPATCH_COMMAND="$patch" -DMODEL="$1" -DPATCH="$2" -DCOPY="$3" -P "$src/variants/apply.cmake"
}

# The classes the patches are written against: model/ as committed, even where a
# lecture has changed it (variants/committed.cmake, as the configure step runs it).
"$cmake" -DSOURCE_DIR="$src" -DSCRATCH="$work/committed" -P "$src/variants/committed.cmake" >/dev/null ||
    { echo "FAIL: variants/committed.cmake cannot give the committed classes" >&2; exit 1; }
model=$src/model
[ -d "$work/committed/model" ] && model=$work/committed/model

# In a checkout whose model/ a lecture has changed, the committed classes; in
# one whose model/ is as committed, none: model/ itself.
if command -v git >/dev/null 2>&1; then
    repo=$work/repo
    mkdir -p "$repo/model"
    echo "class Animal {};" >"$repo/model/animal.h"
    if ! { git -C "$repo" init -q && git -C "$repo" add model &&
        git -C "$repo" -c user.name=t -c user.email=t@t commit -qm classes; }; then
        fail "cannot make a scratch checkout"
    fi
    "$cmake" -DSOURCE_DIR="$repo" -DSCRATCH="$work/as-committed" -P "$src/variants/committed.cmake" >/dev/null
    [ ! -e "$work/as-committed/model" ] || fail "committed.cmake copies classes that are as committed"
    echo "class Animal { int legs; };" >"$repo/model/animal.h"
    "$cmake" -DSOURCE_DIR="$repo" -DSCRATCH="$work/as-committed" -P "$src/variants/committed.cmake" >/dev/null
    [ "$(cat "$work/as-committed/model/animal.h" 2>/dev/null)" = "class Animal {};" ] ||
        fail "committed.cmake does not give the committed classes of a changed model/"
fi

shopt -s nullglob
patches=("$src"/variants/*.patch)
[ ${#patches[@]} -gt 0 ] || fail "no patches in variants/"
for file in "${patches[@]}"; do
    name=$(basename "$file" .patch)
    note=$(sed -n '/^diff --git /q; p' "$file" | grep -c '[[:alpha:]]')
    [ "$note" -gt 0 ] || fail "$name: no note before its diff"
    if apply "$model" "$file" "$work/$name" >"$work/$name.log" 2>&1; then
        diff -r "$model" "$work/$name/model" >/dev/null && fail "$name: the copy of model/ is unchanged"
    else
        fail "$name does not apply: $(head -c 400 "$work/$name.log")"
    fi
done

# Again over the copy, with model/ as it was: nothing is written.
file=${patches[0]}
name=$(basename "$file" .patch)
cp -r "$model" "$work/model"
apply "$work/model" "$file" "$work/again" >/dev/null 2>&1
touch -d '2001-01-01' "$work/again/model"/*
apply "$work/model" "$file" "$work/again" >/dev/null 2>&1
rewritten=$(find "$work/again/model" -type f -newermt '2001-01-02' -printf '%f ')
[ -z "$rewritten" ] || fail "$name: applied again to an unchanged model/, it rewrote $rewritten"
# A change of model/ outside the patch's lines reaches the copy.
echo "// changed" >>"$work/model/interf.h"
echo "// changed" >>"$work/model/animal.h"
apply "$work/model" "$file" "$work/again" >/dev/null 2>&1
if ! grep -q '^// changed$' "$work/again/model/interf.h" || ! grep -q '^// changed$' "$work/again/model/animal.h"; then
    fail "$name: a change of model/ does not reach the copy"
fi

# Every line that a patch's hunks keep as context, changed: no patch applies.
for file in "${patches[@]}"; do
    name=$(basename "$file" .patch)
    rm -rf "$work/stale"
    cp -r "$model" "$work/stale"
    sed -i 's/^\(.*[[:alpha:]].*\)$/\1 \/\/ edited/' "$work/stale"/*.h
    if apply "$work/stale" "$file" "$work/stale-copy" >"$work/stale.log" 2>&1; then
        fail "$name applies to classes whose every line was edited"
    elif ! grep -q "variants/$name.patch does not apply" "$work/stale.log"; then
        fail "$name: the error does not name the patch: $(head -c 400 "$work/stale.log")"
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: ${#patches[@]} variants apply, each with its note; a stale one is named"
