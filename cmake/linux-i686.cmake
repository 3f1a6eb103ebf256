# cmake/linux-i686.cmake - 32-bit x86 Linux on an x86_64 host (Debian's g++-multilib).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# The host's packages are 64-bit: look for libraries in the i386 directories.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
