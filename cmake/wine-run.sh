#!/bin/sh
# cmake/wine-run.sh - runs a Windows program under Wine with a prefix of its own.
# usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# It works from an empty environment too: it sets what Wine needs itself.
prefix=$1
shift
case $prefix in
    /*) ;;
    *) prefix=$PWD/$prefix ;;  # Wine takes only an absolute prefix
esac
: "${PATH:=/usr/local/bin:/usr/bin:/bin}"
: "${HOME:=$prefix}"
export PATH HOME WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The first run makes the prefix; a lock keeps parallel tests from making it twice.
mkdir -p "$prefix"
if [ ! -f "$prefix/system.reg" ]; then
    flock "$prefix" wine wineboot --init </dev/null >/dev/null 2>&1
fi
exec wine "$@"
