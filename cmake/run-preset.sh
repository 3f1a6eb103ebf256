#!/bin/sh
# cmake/run-preset.sh - configures, builds and tests one preset; run by CTest from the source tree.
# usage: run-preset.sh PRESET
# A build whose Debian packages are missing is skipped with the command that
# installs them (script/packages lists them); with CI=true it fails instead.
preset=$1
case $preset in
    clang | m32 | mingw)
        if ! why=$(sh script/bootstrap --check "$preset" 2>&1); then
            exec sh cmake/skip.sh "the $preset build is skipped: ${why#bootstrap: }"
        fi
        ;;
    asan)
        # The sanitizers' runtimes come with g++ itself.
        echo 'int main() { return 0; }' |
            g++ -fsanitize=address,undefined -x c++ - -o /dev/null >/dev/null 2>&1 ||
            exec sh cmake/skip.sh "the asan build is skipped: g++ cannot link the sanitizers' runtimes"
        ;;
esac
exec cmake --workflow --preset "$preset"
