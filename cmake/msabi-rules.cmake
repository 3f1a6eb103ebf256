# cmake/msabi-rules.cmake - links the Microsoft-ABI objects through clang's mingw-w64
# driver: mingw-w64's start-up code and import libraries, lld, msvcrt.dll.
foreach(lang C CXX)
    # The later --target wins over the compile target that CMake puts first.
    set(CMAKE_${lang}_LINK_EXECUTABLE
        "<CMAKE_${lang}_COMPILER> --target=i686-w64-windows-gnu -fuse-ld=lld -static -nostdlib++ <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
    # The driver names mingw-w64's libraries itself; CMake's list is MSVC's.
    set(CMAKE_${lang}_STANDARD_LIBRARIES_INIT "")
endforeach()
# lld in mingw-w64's style makes a console program unless told otherwise.
set(CMAKE_CREATE_CONSOLE_EXE "")
