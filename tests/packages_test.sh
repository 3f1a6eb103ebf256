#!/usr/bin/env bash
# tests/packages_test.sh - each tool that a test or script/trace looks up comes from the part of script/packages it names.
# usage: packages_test.sh SOURCE_DIR
# The lookups are read where they are made: `skip.sh --need TOOL PART` in the
# tests and `need TOOL PART` in script/trace. For each, a package listed in PART,
# or one that a listed package depends on, must hold the tool as found on PATH
# (a copy of it, or the file it links to), so that `script/bootstrap PART`
# installs it.
set -u
src=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { exec sh "$src/tests/skip.sh" "packages.tools cannot run: $1" "${2:-}"; }
command -v dpkg-query >/dev/null 2>&1 || skip "this is not a Debian system (no dpkg-query)"

lookup='(--need|^ *need) [a-z][a-z0-9.+_-]* [a-z0-9]+( |$)'
lookups=$(cd "$src" && grep -hE -- "$lookup" tests/*.sh tests/CMakeLists.txt script/trace | grep -vE '^ *#' |
    grep -oE -- "$lookup" | awk '{ print $2, $3 }' | sort -u)
[ -n "$lookups" ] || { echo "FAIL: no lookups found" >&2; exit 1; }

packages_of() { awk -v part="$1" '$1 == part { $1 = ""; print }' "$src/script/packages"; }
# A package's dependencies, one name a line.
depends() {
    dpkg-query -W -f '${Depends}, ${Pre-Depends}\n' "${1%:*}" 2>/dev/null |
        tr ',|' '\n' | sed 's/(.*//; s/:any//; s/ //g' | grep .
}

missing=""
while read -r tool part; do
    listed=$(packages_of "$part")
    [ -n "$listed" ] || { fail "$tool: no part '$part' in script/packages"; continue; }
    command -v "$tool" >/dev/null 2>&1 || { missing="$missing $tool ($part)"; continue; }
    # Every copy on PATH, and the file each links to: another may come first (a
    # Python of pyenv's, say), but the one that the part installs must be among them.
    copies=$(type -ap "$tool" | while read -r copy; do echo "$copy"; readlink -f "$copy"; done | sort -u)
    # The packages that installing the part brings: those listed and what they
    # depend on. Asking each for its files is far quicker than dpkg -S.
    owner=""
    for package in $listed $(for each in $listed; do depends "$each"; done | sort -u); do
        files=$(dpkg-query -L "${package%:*}" 2>/dev/null) || continue
        while read -r copy; do
            grep -qxF -- "$copy" <<<"$files" && owner=$package
        done <<<"$copies"
        [ -z "$owner" ] || break
    done
    if [ -n "$owner" ]; then
        echo "$tool: from $owner, which part $part installs"
    else
        fail "$tool ($(tr '\n' ' ' <<<"$copies")) comes from no package that part $part ($listed) installs"
    fi
done <<<"$lookups"

[ "$failures" -eq 0 ] || exit 1
[ -z "$missing" ] || skip "these tools are not here to be checked:$missing"
echo "PASS: every tool the tests look up comes from the part their skip names"
