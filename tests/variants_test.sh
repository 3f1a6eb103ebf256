#!/usr/bin/env bash
# tests/variants_test.sh - each classroom variant applies exactly to the committed classes, says what to notice, and one that does not is named in one line.
# usage: variants_test.sh SOURCE_DIR CMAKE PATCH
# variants/committed.cmake gives the committed classes (a change in model/,
# staged or not, is not committed), and variants/apply.cmake, run as the
# configure step runs it, patches a scratch copy of them: every patch of
# variants/ must be made, change the copy and begin with its note (text before
# the first diff). On classes changed as a teacher changes them, each patch
# must not be made, and be named in one line with the file and line of its hunk
# that fails: every line of its hunks edited, only the first line of its first
# hunk (which patch takes with fuzz), or a line added above (which patch takes
# at an offset). On classes that hold its change already it must be in them,
# and its copy not written: nothing is applied in reverse. Applied again to
# unchanged classes it leaves every file of the copy as it was; after a change
# elsewhere in them it carries that change over. A variant that the committed
# classes do not make is named, and the test is a skip (with CI=true a failure).
set -u
src=$1 cmake=$2 patch=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# apply CASES: apply.cmake, included as the configure step includes it, for each
# line MODEL|PATCH|COPY of the file CASES, in one CMake run; each COPY.state and
# COPY.said get what it sets. result COPY: sets state and said from them.
cat >"$work/apply-all.cmake" <<'EOF'
file(STRINGS ${CASES} cases)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 MODEL)
    list(GET case 1 PATCH)
    list(GET case 2 COPY)
    set(SCRATCH ${COPY}.scratch)
    include(${APPLY})
    file(WRITE ${COPY}.state "${VARIANT_STATE}")
    file(WRITE ${COPY}.said "${VARIANT_SAID}")
endforeach()
EOF
apply() {
    "$cmake" -DPATCH_COMMAND="$patch" -DAPPLY="$src/variants/apply.cmake" -DCASES="$1" -P "$work/apply-all.cmake" \
        >"$work/apply.log" 2>&1
}
result() {
    state=error said=$(head -c 400 "$work/apply.log")
    [ -e "$1.state" ] || return 0
    IFS= read -r state <"$1.state" || true
    IFS= read -r said <"$1.said" || true
    # A second line of what it says stays in said, for the check of one line.
    [ "$(wc -l <"$1.said")" -eq 0 ] || said=$(cat "$1.said")
}

# The classes the patches are written against: model/ as committed, even where a
# lecture has changed it (variants/committed.cmake, as the configure step runs it).
"$cmake" -DSOURCE_DIR="$src" -DSCRATCH="$work/committed" -P "$src/variants/committed.cmake" >/dev/null ||
    { echo "FAIL: variants/committed.cmake cannot give the committed classes" >&2; exit 1; }
model=$src/model
[ -d "$work/committed/model" ] && model=$work/committed/model

# In a scratch checkout, what committed.cmake gives for each state of model/
# and app/main.cpp: "-" for the file itself, or the text of the one it writes
# (model/animal.h;app/main.cpp).
if command -v git >/dev/null 2>&1; then
    repo=$work/repo
    mkdir -p "$repo/model" "$repo/app"
    echo "class Animal {};" >"$repo/model/animal.h"
    echo "int main() {}" >"$repo/app/main.cpp"
    git() { command git -C "$repo" -c user.name=t -c user.email=t@t "$@"; }
    if ! { git init -q && git add model app && git commit -qm classes; }; then
        fail "cannot make a scratch checkout"
    fi
    while IFS='|' read -r how command wanted; do
        eval "$command" || fail "$how: cannot set the checkout up"
        rm -rf "$work/as-committed"
        "$cmake" -DSOURCE_DIR="$repo" -DSCRATCH="$work/as-committed" -P "$src/variants/committed.cmake" >/dev/null
        classes=- main=-
        [ -e "$work/as-committed/model" ] && classes=$(cat "$work/as-committed/model/animal.h")
        [ -e "$work/as-committed/app/main.cpp" ] && main=$(cat "$work/as-committed/app/main.cpp")
        given="$classes;$main"
        [ "$given" = "$wanted" ] || fail "committed.cmake, $how: gives '$given', not '$wanted'"
    done <<'EOF'
model/ as committed|:|-;-
changed, not staged|echo "class Animal { int legs; };" >"$repo/model/animal.h"|class Animal {};;-
changed and staged|git add model|class Animal {};;-
staged, the file as committed|git show HEAD:model/animal.h >"$repo/model/animal.h"|-;-
committed|echo "class Animal { int legs; };" >"$repo/model/animal.h" && git commit -qam legs|-;-
main calls what the edit adds|echo "class Animal { void run(); };" >"$repo/model/animal.h" && echo "int main() { Animal().run(); }" >"$repo/app/main.cpp"|class Animal { int legs; };;int main() {}
both committed|git commit -qam run|-;-
EOF
    unset -f git
fi

# first_hunk PATCH: the file (as the patch names it, model/...) and old line of
# its first hunk, in hunk_file and hunk_line.
first_hunk() {
    read -r hunk_file hunk_line < <(sed -n '/^diff --git /,$p' "$1" |
        sed -n 's|^+++ b/||p; s/^@@ -\([0-9]*\).*/\1/p' | head -2 | paste -sd ' ')
}

shopt -s nullglob
patches=("$src"/variants/*.patch)
[ ${#patches[@]} -gt 0 ] || fail "no patches in variants/"
for file in "${patches[@]}"; do
    echo "$model|$file|$work/$(basename "$file" .patch)"
done >"$work/catalogue"
apply "$work/catalogue"
made=() notmade=()
for file in "${patches[@]}"; do
    name=$(basename "$file" .patch)
    note=$(sed -n '/^diff --git /q; p' "$file" | grep -c '[[:alpha:]]')
    [ "$note" -gt 0 ] || fail "$name: no note before its diff"
    result "$work/$name"
    case $state in
        made)
            made+=("$file")
            diff -r "$model" "$work/$name/model" >/dev/null && fail "$name: the copy of model/ is unchanged" ;;
        stale | in)
            notmade+=("$said")
            [ -z "$(ls -A "$work/$name" 2>/dev/null)" ] || fail "$name is not made, but its copy is written" ;;
        *) fail "$name: apply.cmake says '$state': $said" ;;
    esac
done
[ ${#made[@]} -gt 0 ] || fail "no variant is made from the committed classes"

# The classes changed as a teacher changes them, for each made patch: a row is
# a change of a scratch copy of model/ (a shell command), the state wanted, and
# the hunk it names ("first": the patch's first hunk, FILE:LINE; "any": one).
changes() {
    cat <<EOF
every line of its hunks edited|sed -i 's/^\(.*[[:alpha:]].*\)\$/\1 \/\/ edited/' model/*.h|stale|any
the first line of its first hunk edited (fuzz 1)|sed -i '${hunk_line}s/\$/ \/\/ edited/' $hunk_file|stale|first
a line added at the top (an offset of 1)|sed -i '1i // added' model/*.h|stale|first
its change in the classes already|"$patch" -s -p1 --fuzz=0 -i "$file"|in|-
EOF
}
: >"$work/changed"
# The same change, made once: one scratch copy of the classes a command.
declare -A classes
count=0
for file in "${made[@]}"; do
    name=$(basename "$file" .patch)
    first_hunk "$file"
    row=0
    while IFS='|' read -r how command wanted where; do
        row=$((row + 1))
        if [ -z "${classes[$command]:-}" ]; then
            count=$((count + 1))
            classes[$command]=$work/classes-$count
            mkdir "${classes[$command]}" && cp -r "$model" "${classes[$command]}/model"
            (cd "${classes[$command]}" && eval "$command") || fail "$name, $how: cannot change the classes"
        fi
        echo "${classes[$command]}/model|$file|$work/$name-$row" >>"$work/changed"
    done < <(changes)
done
apply "$work/changed"
for file in "${made[@]}"; do
    name=$(basename "$file" .patch)
    first_hunk "$file"
    row=0
    while IFS='|' read -r how command wanted where; do
        row=$((row + 1))
        result "$work/$name-$row"
        [ "$state" = "$wanted" ] || { fail "$name, $how: '$state', not '$wanted': $said"; continue; }
        [ ! -e "$work/$name-$row/model" ] || fail "$name, $how: its copy is written"
        case $said in *$'\n'*) fail "$name, $how: more than one line: $said" ;; esac
        case $wanted:$said in
            in:"variants/$name.patch is in the committed classes already"*) ;;
            stale:"variants/$name.patch does not apply to the committed classes: its hunk at $hunk_file:$hunk_line "*"refresh its diff"*) ;;
            stale:"variants/$name.patch does not apply to the committed classes: its hunk at model/"*"refresh its diff"*)
                [ "$where" = any ] || fail "$name, $how: does not name its first hunk: $said" ;;
            *) fail "$name, $how: says '$said'" ;;
        esac
    done < <(changes)
done

# Again over the copy, with the classes as they were: nothing is written.
file=${made[0]:-}
if [ -n "$file" ]; then
    name=$(basename "$file" .patch)
    cp -r "$model" "$work/model"
    # Classes may have a header that no patch touches: it is copied as it is.
    echo "// another family" >"$work/model/another.h"
    echo "$work/model|$file|$work/again" >"$work/again.case"
    apply "$work/again.case"
    cmp -s "$work/model/another.h" "$work/again/model/another.h" ||
        fail "$name: the classes' header that the patch does not touch is not in the copy"
    touch -d '2001-01-01' "$work/again/model"/*
    apply "$work/again.case"
    rewritten=$(find "$work/again/model" -type f -newermt '2001-01-02' -printf '%f ')
    [ -z "$rewritten" ] || fail "$name: applied again to unchanged classes, it rewrote $rewritten"
    # A change of the classes outside the patch's lines reaches the copy.
    echo "// changed" >>"$work/model/interf.h"
    echo "// changed" >>"$work/model/animal.h"
    # Its files are new, even where the classes' are old (a tar's, cp -p's):
    # what was built from the copy before is older than they are.
    touch -d '2001-01-01' "$work/model"/*
    apply "$work/again.case"
    if ! grep -q '^// changed$' "$work/again/model/interf.h" || ! grep -q '^// changed$' "$work/again/model/animal.h"; then
        fail "$name: a change of the classes does not reach the copy"
    fi
    # The two files changed; another header of the classes, unchanged, is not rewritten.
    old=$(find "$work/again/model" \( -name interf.h -o -name animal.h \) ! -newermt '2001-01-02' -printf '%f ')
    [ -z "$old" ] || fail "$name: the copy's ${old% }, rewritten, keeps the classes' old time"
fi
# Nothing of a run is left beside the copies.
leftover=$(find "$work" -maxdepth 1 -name '*.scratch*' -printf '%f ')
[ -z "$leftover" ] || fail "apply.cmake leaves $leftover"

[ "$failures" -eq 0 ] || exit 1
if [ ${#notmade[@]} -gt 0 ]; then
    printf '%s\n' "${notmade[@]}" >&2
    exec sh "$src/tests/skip.sh" "variants.apply: ${#notmade[@]} of ${#patches[@]} variants are not made from the committed classes (above)"
fi
echo "PASS: ${#patches[@]} variants apply exactly, each with its note; one that does not, or is in the classes, is named"
