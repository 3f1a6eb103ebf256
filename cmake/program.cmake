# cmake/program.cmake - the flags that a program whose objects are read and traced is built with:
# the demonstration (app/) and a learner's own program (script/explain).

# Built without optimisation, and with the debugger's line tables (DWARF 4, which
# valgrind 3.19 reads; clang 14 would write DWARF 5): the optimisers
# bind a virtual call whose object they can see and fold an override into the
# entry that steps back from a second base; unoptimised, each call reads a
# table and that entry moves `this` before the override runs, as a debugger shows.
# MSVC-style drivers (Visual Studio's cl, clang-cl) take the same as /Od /Zi.
#
# Every new-expression stays a real heap allocation. The language lets an
# optimiser drop one whose object never escapes; the run is about objects on
# the heap, and an out-of-memory path is only real when each creation asks the
# heap. cl has no such flag (the program is built /Od there); clang-cl takes
# clang's flag through /clang:.
function(demo_program_options target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /Od /Zi)
    else()
        target_compile_options(${target} PRIVATE -O0 -gdwarf-4)
    endif()
    if(MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE /clang:-fno-assume-sane-operator-new)
    elseif(NOT MSVC)
        target_compile_options(${target} PRIVATE
            $<$<CXX_COMPILER_ID:GNU>:-fno-allocation-dce>
            $<$<CXX_COMPILER_ID:Clang>:-fno-assume-sane-operator-new>)
    endif()
endfunction()
