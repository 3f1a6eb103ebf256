#!/bin/sh
# cmake/compiler-said.sh - runs one compile and keeps what the compiler said beside its object, as OBJECT.said.
# usage: compiler-said.sh COMPILER ARGUMENTS...   (a compiler launcher: CMake puts it first)
# script/explain shows a program's warnings on every run, also where its
# object was made by an earlier one: a build that is up to date says nothing.
object="" previous=""
for word in "$@"; do
    [ "$previous" = -o ] && object=$word
    previous=$word
done
[ -n "$object" ] || exec "$@"
"$@" 2>"$object.said"
status=$?
cat "$object.said" >&2
exit "$status"
