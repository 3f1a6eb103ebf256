#!/bin/sh
# cmake/run-preset.sh - configures, builds and tests one preset; run by CTest from the source tree.
# usage: run-preset.sh PRESET
# A build whose tools are missing is skipped (exit 77) with the command that
# installs them; with CI=true it fails instead.
preset=$1
has() { command -v "$1" >/dev/null 2>&1; }
# A Debian package that no command shows: looked up only where dpkg is.
lacks_package() { has dpkg && ! dpkg -s "$1" >/dev/null 2>&1; }
compiles() { echo 'int main() { return 0; }' | "$@" -x c++ - -o /dev/null >/dev/null 2>&1; }

missing=""
case $preset in
    clang)
        has clang++ || missing=" clang++"
        has clang-tidy || missing="$missing clang-tidy"
        install="apt-get install clang clang-tidy"
        ;;
    m32)
        compiles g++ -m32 || missing=" g++ -m32"
        lacks_package libc6-dbg:i386 && missing="$missing libc6-dbg:i386 (for valgrind)"
        install="dpkg --add-architecture i386 && apt-get update && apt-get install g++-multilib libc6-dbg:i386"
        ;;
    mingw)
        has i686-w64-mingw32-g++-posix || missing=" i686-w64-mingw32-g++-posix"
        has wine || missing="$missing wine"
        lacks_package wine32:i386 && missing="$missing wine32:i386"
        install="dpkg --add-architecture i386 && apt-get update && apt-get install g++-mingw-w64-i686 wine wine32:i386"
        ;;
    asan)
        compiles g++ -fsanitize=address,undefined || missing=" the sanitizer runtimes"
        install="apt-get install g++"
        ;;
esac

if [ -n "$missing" ]; then
    echo "Skipped: the $preset build needs$missing, which this machine lacks. Install with:"
    echo "    sudo sh -c '$install'"
    if [ "${CI:-}" = true ]; then
        exit 1
    fi
    exit 77
fi
exec cmake --workflow --preset "$preset"
