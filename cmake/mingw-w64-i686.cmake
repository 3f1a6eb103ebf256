# cmake/mingw-w64-i686.cmake - the target: a PE32 console program for x86 Windows,
# cross-built with Debian's mingw-w64 (its POSIX-threads flavour, which has std::mutex
# for GoogleTest) and run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain's runtime (libstdc++, libgcc, winpthread) goes into the .exe, so
# the program needs no DLL beyond those every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# CTest runs every test program under Wine, with a prefix of the project's own: in
# the build tree, or where DEMO_WINE_PREFIX says (the presets share one between
# the Windows builds, which Wine lets many programs use at once).
set(DEMO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine's prefix for the tests and script/trace")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${DEMO_WINE_PREFIX})
