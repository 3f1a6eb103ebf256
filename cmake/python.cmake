# cmake/python.cmake - the interpreter that the tests start, found once: demo_python_for_tests() gives it to a folder's tests.
# The tests and the scripts they run start python3 hundreds of times a run. Where
# a version manager's shim stands first on PATH (pyenv's costs a quarter of a
# second of each start, Debian's python3 a fiftieth), they get the interpreter
# that the shim runs, first on their PATH: the same python3, started once each.
set(DEMO_PYTHON_PATH "")
find_program(DEMO_PYTHON3 python3)
if(DEMO_PYTHON3)
    execute_process(COMMAND ${DEMO_PYTHON3} -c "import os, sys; print(os.path.dirname(sys.executable))"
        OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    get_filename_component(python_found ${DEMO_PYTHON3} DIRECTORY)
    if(status EQUAL 0 AND EXISTS ${python_dir}/python3 AND NOT python_dir STREQUAL python_found)
        set(DEMO_PYTHON_PATH "PATH=path_list_prepend:${python_dir}")
    endif()
endif()

# Called at the end of a folder's CMakeLists.txt: every test it added so far.
function(demo_python_for_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(DEMO_PYTHON_PATH AND tests)
        set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION ${DEMO_PYTHON_PATH})
    endif()
endfunction()
