# cmake/python.cmake - the interpreter that the tests start, found once: demo_python_for_tests() gives it to a folder's tests.
# The tests and the scripts they run start python3 about a thousand times a run,
# and need nothing but its standard library. They get the python3 that
# script/packages installs (Debian's, in /usr/bin) where it is there: a version
# manager's, first on PATH, costs more at each start (pyenv's shim a quarter of
# a second; the interpreter behind it, measured here, 0.06 s of processor where
# Debian's takes 0.02 s, since its site-packages import modules of their own at
# every start). Elsewhere they get the one first on PATH, by its own path where
# that is a shim. It stands first on the tests' PATH alone, as python3 in a
# folder of its own: the rest of /usr/bin does not move ahead of PATH.
set(DEMO_PYTHON_PATH "")
find_program(DEMO_SETUP_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(DEMO_PYTHON3 python3)
# What the build itself starts (the layout probes' writer, the check of which
# sources follow the classes): the same interpreter, by its own path.
set(DEMO_PYTHON ${DEMO_PYTHON3})
if(DEMO_SETUP_PYTHON3)
    set(DEMO_PYTHON ${DEMO_SETUP_PYTHON3})
elseif(DEMO_PYTHON3)
    execute_process(COMMAND ${DEMO_PYTHON3} -c "import sys; print(sys.executable)"
        OUTPUT_VARIABLE python_run OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(status EQUAL 0 AND EXISTS "${python_run}")
        set(DEMO_PYTHON ${python_run})
    endif()
endif()
if(DEMO_PYTHON AND NOT DEMO_PYTHON STREQUAL DEMO_PYTHON3)
    set(python_folder ${CMAKE_BINARY_DIR}/python)
    file(MAKE_DIRECTORY ${python_folder})
    # Put in place by a rename, for a second configure of this tree at once.
    set(link "")
    if(IS_SYMLINK ${python_folder}/python3)
        file(READ_SYMLINK ${python_folder}/python3 link)
    endif()
    if(NOT link STREQUAL DEMO_PYTHON)
        string(RANDOM LENGTH 12 run)
        file(CREATE_LINK ${DEMO_PYTHON} ${python_folder}/python3.${run} SYMBOLIC)
        file(RENAME ${python_folder}/python3.${run} ${python_folder}/python3)
    endif()
    set(DEMO_PYTHON_PATH "PATH=path_list_prepend:${python_folder}")
endif()

# Called at the end of a folder's CMakeLists.txt: every test it added so far.
function(demo_python_for_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(DEMO_PYTHON_PATH AND tests)
        set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION ${DEMO_PYTHON_PATH})
    endif()
endfunction()
