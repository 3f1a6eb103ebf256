#!/usr/bin/env bash
# tests/packages_test.sh - each tool that a test or script/trace looks up comes from the part of script/packages it names.
# usage: packages_test.sh SOURCE_DIR
# The lookups are read where they are made: `skip.sh --need TOOL PART` in the
# tests and `need TOOL PART` in script/trace. For each, dpkg must name a package
# that owns the tool on PATH (a copy of it, or the file it links to), and that
# package must be listed in PART or be a dependency of one listed there, so that
# `script/bootstrap PART` installs it.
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
# The packages that own a file, without their architecture.
owners() { dpkg -S "$1" 2>/dev/null | sed 's/: .*//; s/, /\n/g' | sed 's/:[a-z0-9]*$//'; }
# A package's dependencies, one name a line.
depends() {
    dpkg-query -W -f '${Depends}, ${Pre-Depends}\n' "${1%:*}" 2>/dev/null |
        tr ',|' '\n' | sed 's/(.*//; s/:any//; s/ //g' | grep .
}

missing=""
while read -r tool part; do
    listed=$(packages_of "$part")
    [ -n "$listed" ] || { fail "$tool: no part '$part' in script/packages"; continue; }
    path=$(command -v "$tool") || { missing="$missing $tool ($part)"; continue; }
    # Every copy on PATH: another may come first (a Python of pyenv's, say), but
    # the one that the part installs must be among them.
    found=$(type -ap "$tool" | while read -r copy; do owners "$copy"; owners "$(readlink -f "$copy")"; done |
        sort -u)
    [ -n "$found" ] || { fail "$tool: dpkg names no package that owns $path or another $tool on PATH"; continue; }
    ok=""
    for package in $listed; do
        for owner in $found; do
            if [ "${package%:*}" = "$owner" ] || depends "$package" | grep -qx "$owner"; then
                ok="$package"
            fi
        done
    done
    if [ -n "$ok" ]; then
        echo "$tool: $(echo "$found" | tr '\n' ' ')from $ok, in part $part"
    else
        fail "$tool ($path) comes from $(echo "$found" | tr '\n' ' ')which part $part ($listed) does not install"
    fi
done <<<"$lookups"

[ "$failures" -eq 0 ] || exit 1
[ -z "$missing" ] || skip "these tools are not here to be checked:$missing"
echo "PASS: every tool the tests look up comes from the part their skip names"
