# cmake/msabi-i686.cmake - the target in Microsoft's C++ ABI: clang compiles for
# i686-pc-windows-msvc with mingw-w64's C headers and libstdc++'s headers, and links
# through clang's mingw-w64 driver with mingw-w64's start-up code against msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_RC_COMPILER llvm-rc)

# mingw-w64's g++ says where its headers and libraries are; nothing of libstdc++'s
# library is linked, since it is built for the other ABI: only <new> and the <c...>
# wrappers are used.
execute_process(COMMAND i686-w64-mingw32-g++-posix -print-file-name=libgcc.a
    OUTPUT_VARIABLE DEMO_MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(DEMO_MINGW_GCC_DIR "${DEMO_MINGW_LIBGCC}" DIRECTORY)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# mingw-w64's headers want GNU C (-fgnuc-version) and the x86 macro (-D_X86_).
# libstdc++'s configuration for mingw-w64 would turn on mingw-w64's own printf,
# and a -D cannot stop it: stdio.h read first keeps printf as msvcrt.dll's.
# No exceptions: their runtime would be Microsoft's, which this machine lacks.
set(flags "-nostdlibinc -isystem ${DEMO_MINGW_GCC_DIR}/include/c++"
    "-isystem ${DEMO_MINGW_GCC_DIR}/include/c++/i686-w64-mingw32"
    "-isystem /usr/i686-w64-mingw32/include"
    "-fgnuc-version=12.2 -D_X86_ -D__USE_MINGW_ANSI_STDIO=0 -fno-exceptions")
string(JOIN " " flags ${flags})
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags} -include stdio.h")

# Linked by clang's mingw-w64 driver (cmake/msabi-rules.cmake), statically, so the
# .exe needs no DLL beyond those every Windows has.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/msabi-rules.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${DEMO_MINGW_GCC_DIR}")
# CMake would name a runtime library of Microsoft's toolchain (msvcrtd), which
# mingw-w64's start-up code replaces.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")

# CTest runs every test program under Wine, with a prefix of the project's own: in
# the build tree, or where DEMO_WINE_PREFIX says (the presets share one between
# the Windows builds, which Wine lets many programs use at once).
set(DEMO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine's prefix for the tests and script/trace")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${DEMO_WINE_PREFIX})
