#!/usr/bin/env bash
# tests/packages_test.sh - each tool that a script or a test looks up comes from the part of script/packages it names.
# usage: packages_test.sh SOURCE_DIR
# Every script and test looks a tool up one way, `skip.sh --need TOOL PART`
# (in Python, the same words in a string), and those words are read where they
# are made: every file of script/ and tests/, but the scripts' own tests, whose
# lookups are of stubs. For each, the package that holds the tool as found on
# PATH (a copy of it, or the file it links to) must be one that installing PART
# brings: a package listed there, or one that those depend on, however deeply,
# so that `script/bootstrap PART` installs it.
set -u
src=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { exec sh "$src/tests/skip.sh" "packages.tools cannot run: $1" "${2:-}"; }
command -v dpkg-query >/dev/null 2>&1 || skip "this is not a Debian system (no dpkg-query)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lookup='--need [a-z][a-z0-9.+_-]* [a-z0-9]+( |"|$)'
lookups=$(cd "$src" && find script tests -type f ! -name '*.bats' -exec grep -hIE -- "$lookup" {} + |
    grep -vE '^ *#' | grep -oE -- "$lookup" | tr -d '"' | awk '{ print $2, $3 }' | sort -u)
[ -n "$lookups" ] || { echo "FAIL: no lookups found" >&2; exit 1; }
echo "lookups: $(tr '\n' ';' <<<"$lookups")"

packages_of() { awk -v part="$1" '$1 == part { $1 = ""; print }' "$src/script/packages"; }
# Every installed package and what it depends on, read once: "name dependency...",
# without versions and architectures (an alternative counts as a dependency).
dpkg-query -W -f '${binary:Package} ${Depends}, ${Pre-Depends}\n' |
    sed -E 's/\([^)]*\)//g; s/:[a-z0-9]+//g; s/[,|]/ /g' >"$work/depends"
# The chain of packages by which installing PACKAGES brings OWNER, or nothing.
chain() {  # OWNER PACKAGE...
    awk -v owner="$1" -v start="${*:2}" '
        { for (i = 2; i <= NF; i++) depends[$1] = depends[$1] " " $i }
        END {
            n = split(start, queue, " ")
            for (i = 1; i <= n; i++) { sub(/:.*/, "", queue[i]); from[queue[i]] = "" }
            for (head = 1; head <= n; head++) {
                p = queue[head]
                if (p == owner) {
                    path = p
                    while (from[p] != "") { p = from[p]; path = p " -> " path }
                    print path
                    exit
                }
                m = split(depends[p], next_, " ")
                for (j = 1; j <= m; j++)
                    if (!(next_[j] in from)) { from[next_[j]] = p; queue[++n] = next_[j] }
            }
        }' "$work/depends"
}

missing="" missing_parts=""
# Every copy of each tool on PATH, and the file each links to: another may come
# first (a Python of pyenv's, say), but the one that the part installs must be
# among them. "TOOL PART COPY" lines; a tool not on PATH is named as missing.
while read -r tool part; do
    [ -n "$(packages_of "$part")" ] || { fail "$tool: no part '$part' in script/packages"; continue; }
    command -v "$tool" >/dev/null 2>&1 || { missing="$missing $tool ($part)"; missing_parts="$missing_parts $part"; continue; }
    type -ap "$tool" | while read -r copy; do echo "$copy"; readlink -f "$copy"; done | sort -u |
        while read -r copy; do echo "$tool $part $copy"; done
done <<<"$lookups" >"$work/copies"
# The packages whose files hold each copy, asked of dpkg once for them all, as
# dpkg records them (merged /usr: also as /bin/...): "PATH PACKAGE" lines.
awk '{ print $3; if (sub(/^\/usr/, "", $3)) print $3 }' "$work/copies" | sort -u >"$work/paths"
xargs -d '\n' dpkg-query -S -- <"$work/paths" 2>/dev/null | grep -v '^diversion' |
    awk '{ at = index($0, ": "); n = split(substr($0, 1, at - 1), owners, ", ")
           for (i = 1; i <= n; i++) { sub(/:.*/, "", owners[i]); print substr($0, at + 2), owners[i] } }' >"$work/owners"
owners() { awk -v path="$1" -v merged="${1#/usr}" '$1 == path || $1 == merged { print $2 }' "$work/owners" | sort -u; }

while read -r tool part; do
    grep -q "^$tool $part " "$work/copies" || continue
    listed=$(packages_of "$part")
    found=""
    while read -r _ _ copy; do
        for owner in $(owners "$copy"); do
            # shellcheck disable=SC2086 # one word a package
            found=$(chain "$owner" $listed)
            [ -z "$found" ] || break 2
        done
    done < <(grep "^$tool $part " "$work/copies")
    if [ -n "$found" ]; then
        echo "$tool: from ${found##* }, which part $part installs ($found)"
    else
        fail "$tool ($(grep "^$tool $part " "$work/copies" | cut -d' ' -f3 | tr '\n' ' ')) comes from no package that part $part ($listed) installs"
    fi
done <<<"$lookups"

[ "$failures" -eq 0 ] || exit 1
# shellcheck disable=SC2046 # one word a part
[ -z "$missing" ] || exec sh "$src/tests/skip.sh" "packages.tools cannot run: these tools are not here to be checked:$missing" \
    $(tr ' ' '\n' <<<"$missing_parts" | awk 'NF && !seen[$0]++')
echo "PASS: every tool that the scripts and tests look up comes from the part their lookup names"
