#!/bin/sh
# cmake/wine-run.sh - runs a Windows program under Wine with a prefix of its own.
# usage: wine-run.sh PREFIX [PROGRAM.exe [ARGUMENTS...]]
# With no program it only makes the prefix. It works from an empty environment
# too: it sets what Wine needs itself, and passes on little else (below).
prefix=$1
shift
case $prefix in
    /*) ;;
    *) prefix=$PWD/$prefix ;;  # Wine takes only an absolute prefix
esac
: "${PATH:=/usr/local/bin:/usr/bin:/bin}"
: "${HOME:=$prefix}"
# Wine gets only what it needs of the caller's environment, as the program reads
# none of it. Wine hands its whole environment on to the helpers it starts
# (wineboot, and through it the prefix's services): an environment that leaves
# too little room below the system's limit for their start makes Wine write
# "err:environ:run_wineboot failed to start wineboot" on the program's stderr,
# and some runs hang, with every other run in the prefix waiting for them. Kept:
# the user and the locale, which Wine reads, this project's own variables
# (DEMO_*: script/trace marks its processes with one), and the settings of the
# tests' copy of the program that fails an allocation (FAILALLOC_*,
# tests/failnew.cpp), the one program run here that reads its environment. Not
# kept: TMPDIR, where Wine would put its server's socket, so that a run with
# another one would start a second server for the same prefix. (The rest is
# unset here rather than left out by env -i, whose arguments would take room of
# their own.)
for name in $(env | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)=.*/\1/p'); do
    case $name in
        PATH | HOME | USER | LOGNAME | LANG | LC_* | DEMO_* | FAILALLOC_*) ;;
        *) unset "$name" ;;
    esac
done
# A program that crashes ends there, with the crash's status and Wine's one line
# on stderr: Wine's crash debugger would otherwise start, take its time, and
# write its dump where it can, the program's stdout among them. Only a run of the
# debugger itself (script/trace) keeps it.
overrides="mscoree,mshtml=;winedbg.exe=d"
[ "${1:-}" = winedbg ] && overrides="mscoree,mshtml="
# Wine's own lines stay off, but for those that say why a program cannot start:
# a DLL it needs is missing (module), its command line is too long (environ).
# A test may ask for more in DEMO_WINEDEBUG, in WINEDEBUG's form (warn+heap: the
# heap's word on a block freed at an address that it never gave).
channels=-all,err+module,err+environ${DEMO_WINEDEBUG:+,$DEMO_WINEDEBUG}
export PATH HOME WINEPREFIX="$prefix" WINEDEBUG="$channels" WINEDLLOVERRIDES="$overrides"
# Wine's start-up opens files of its own on the lowest free descriptors and would
# hand them to the program as its standard handles. A closed one gets the null
# device opened read-only instead, so that the program's writes fail as they do
# on a closed stream.
for n in 0 1 2; do
    [ -e "/proc/$$/fd/$n" ] && continue
    case $n in
        0) exec 0</dev/null ;;
        1) exec 1</dev/null ;;
        2) exec 2</dev/null ;;
    esac
done
# From a folder that has been deleted, Debian's wine script would add its own
# complaint to the program's stderr; the program reads no files, so it runs from /.
# (The shell that runs this script has already written its one line about it.)
/bin/pwd >/dev/null 2>&1 || cd / || exit 1
# The first run makes the prefix; a lock keeps parallel tests from making it twice:
# those that waited for it find the prefix made (a slow machine takes most of a
# minute to make it, and would take that again for each of them).
# Debian's wineserver starts with -p0: it ends with its last program, and the
# next program boots it and Wine's services again, about 1 s of processor each.
# One that stays 15 s after its last program serves a whole test run (wineserver
# -p says 0 where it started one). Wine's services live as long as it does and
# keep the handles of the program that booted them, which would hold a reader of
# that program's output, and the lock (hence -o), that long: a program of our own
# boots them, with none. The server that made the prefix is let end first: one
# kept on from the making started another services.exe for every later program.
mkdir -p "$prefix"
# shellcheck disable=SC2016 # expanded by the inner shell
flock -o "$prefix" sh -c '
    if [ ! -f "$1/system.reg" ]; then wine wineboot --init; wineserver -w; fi
    ! wineserver -p15 || wine cmd /c exit' sh "$prefix" </dev/null >/dev/null 2>&1
[ $# -gt 0 ] || exit 0
exec wine "$@"
