#!/usr/bin/env bash
# tests/msvc_flags_test.sh - configures the project with clang-cl, as Visual Studio's cl would take it, and compiles main.
# usage: msvc_flags_test.sh SOURCE_DIR BUILD_DIR
# A compiler that speaks MSVC's flags must get the MSVC-style set (/W4, /Od, /Zi)
# and none of GCC's, and must compile the program with warnings as errors. Only
# the compile is tried: this machine has no Microsoft libraries to link with.
set -u
src=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# clang in MSVC's driver mode, as clang-cl; llvm-lib, lld-link and LLVM's other
# tools for Windows from LLVM's own folder, the one that llvm-lib links into.
sh "$src/tests/skip.sh" --need clang clang --need llvm-lib msabi \
    --need i686-w64-mingw32-g++-posix msabi build.msvc-flags || exit
llvm=$(dirname "$(readlink -f "$(command -v llvm-lib)")")
# clang takes its driver mode from the name it is called by: Debian's clang-cl is
# this link, but comes with clang's extra tools, not with clang itself.
tools=$build.tools
rm -rf "$tools"
mkdir -p "$tools"
ln -s "$(readlink -f "$(command -v clang)")" "$tools/clang-cl"
# mingw-w64's C headers and libstdc++'s headers stand in for Microsoft's, as in
# the msabi build; without them there is nothing to compile against.
gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-file-name=libgcc.a)")
headers="-imsvc $gcc_dir/include/c++ -imsvc $gcc_dir/include/c++/i686-w64-mingw32 -imsvc /usr/i686-w64-mingw32/include"
log=$build.log
rm -rf "$build"
{ cmake -S "$src" -B "$build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86 \
    -DCMAKE_C_COMPILER="$tools/clang-cl" -DCMAKE_CXX_COMPILER="$tools/clang-cl" \
    -DCMAKE_C_COMPILER_TARGET=i686-pc-windows-msvc -DCMAKE_CXX_COMPILER_TARGET=i686-pc-windows-msvc \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_AR="$llvm/llvm-lib" \
    -DCMAKE_LINKER="$llvm/lld-link" -DCMAKE_RC_COMPILER="$llvm/llvm-rc" -DCMAKE_MT="$llvm/llvm-mt" \
    -DCMAKE_CXX_FLAGS="$headers /clang:-fgnuc-version=12.2 -D_X86_ -D__USE_MINGW_ANSI_STDIO=0 /FIstdio.h" &&
    ninja -C "$build" -v app/CMakeFiles/inheritance-demo.dir/main.cpp.obj; } >"$log" 2>&1 ||
    fail "clang-cl did not compile the program: $(tail -n 20 "$log")"
command=$(grep -F -- '-c -- ' "$log" | grep -F main.cpp | tail -n 1)
for flag in /W4 /Od /Zi -WX; do
    grep -qF -- " $flag " <<<"$command " || fail "clang-cl was not given $flag: $command"
done
for flag in -Wall -Wextra -Wpedantic -O0 -gdwarf-4 -fno-allocation-dce; do
    ! grep -qF -- " $flag " <<<"$command " || fail "clang-cl was given GCC's $flag: $command"
done
echo "PASS: clang-cl compiles the program with warnings as errors and MSVC's flags: $command"
