# cmake/runs-here.cmake - whether this machine can run the programs that this build makes.
# Nearly every test runs one of them (under the build's emulator, Wine, where it
# has one). A machine that cannot (a kernel that does not run 32-bit x86
# programs, say) gets the build all the same, and only the tests that read what
# it made (label static); whoever would run the rest (tests/run_preset.sh,
# script/readme, script/trace) says why in one line, from these two cache entries:
#   DEMO_RUNS_HERE         TRUE or FALSE
#   DEMO_RUNS_HERE_REASON  what the machine said when it was asked to run one
# A machine that could not is asked again at each configure.
if(DEMO_RUNS_HERE)
    return()
endif()
set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/runs-here)
file(WRITE ${dir}/runs-here.c "#include <stdio.h>\nint main(void) { puts(\"runs here\"); return 0; }\n")
try_compile(built ${dir}/build ${dir}/runs-here.c
    OUTPUT_VARIABLE said COPY_FILE ${dir}/runs-here${CMAKE_EXECUTABLE_SUFFIX})
if(NOT built)
    message(FATAL_ERROR "The C compiler cannot build a program that prints one line:\n${said}")
endif()
# Through bash: a shell, or CMake itself, would read a program that the kernel
# refuses as a script, and say only that its syntax is wrong.
set(program ${dir}/runs-here${CMAKE_EXECUTABLE_SUFFIX})
execute_process(COMMAND bash -c "exec \"$@\"" run ${CMAKE_CROSSCOMPILING_EMULATOR} ${program}
    OUTPUT_VARIABLE out ERROR_VARIABLE said RESULT_VARIABLE status)
string(STRIP "${out}" out)
# bash's words, without its own name and the program's: "cannot execute binary file: ...".
string(REGEX REPLACE "^run: line [0-9]+: " "" said "${said}")
string(REPLACE "${program}: " "" said "${said}")
string(STRIP "${said}" said)
if(status EQUAL 0 AND out STREQUAL "runs here")
    set(DEMO_RUNS_HERE TRUE CACHE INTERNAL "This machine runs the programs that this build makes")
    set(DEMO_RUNS_HERE_REASON "" CACHE INTERNAL "")
else()
    if(said STREQUAL "")
        set(said "it ended with status ${status} and wrote '${out}'")
    endif()
    string(REGEX REPLACE "\n.*" "" said "${said}")
    set(DEMO_RUNS_HERE FALSE CACHE INTERNAL "This machine runs the programs that this build makes")
    set(DEMO_RUNS_HERE_REASON "${said}" CACHE INTERNAL "What the machine said when it was asked to run one")
    message(WARNING "This machine cannot run the programs that this build makes, so their tests cannot "
        "run here (${said}). It is built all the same.")
endif()
