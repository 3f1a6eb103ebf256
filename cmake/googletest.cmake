# cmake/googletest.cmake - GoogleTest for the unit tests: the installed library, or built from sources.
# The distribution builds GoogleTest for this host and, as libgtest-dev:i386, for
# 32-bit Linux; the Windows builds compile it from the sources Debian ships with
# it. Afterwards
# GTest::gtest exists, or the unit tests wait until GoogleTest is installed.
set(DEMO_GTEST_SOURCE "" CACHE PATH "GoogleTest sources to build instead of the installed library")
if(DEMO_GTEST_SOURCE)
    if(EXISTS ${DEMO_GTEST_SOURCE}/CMakeLists.txt)
        set(BUILD_GMOCK OFF)
        set(INSTALL_GTEST OFF)
        add_subdirectory(${DEMO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
        # Its warnings are not ours to fix. It is only the harness: built without
        # optimisation, it compiles in half the time.
        set_target_properties(gtest PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
        target_compile_options(gtest PRIVATE -O0)
        if(NOT TARGET GTest::gtest)
            add_library(GTest::gtest ALIAS gtest)
        endif()
    endif()
else()
    find_package(GTest)
endif()
