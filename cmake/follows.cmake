# cmake/follows.cmake - demo_not_following(), demo_roots_not_following(): the sources that name a class, or a member, that the classes no longer hold.
# A source of tests/ or mistakes/ that names what model/ no longer holds (a class
# renamed) is not built: its test says so in one line (tests/follows_classes.py),
# instead of the compiler's errors from a file that the edit did not touch.

# demo_follows_lines(VAR ARG...): tests/follows_classes.py's lines for ARG, run
# by the project's interpreter and kept in DEMO_KEPT_DIR where there is one, as
# a list; empty where no interpreter is here or the reading fails.
function(demo_follows_lines var)
    if(NOT DEFINED DEMO_PYTHON)
        include(${PROJECT_SOURCE_DIR}/cmake/python.cmake)
    endif()
    set(lines "")
    if(DEMO_PYTHON)
        set(kept "")
        if(DEMO_KEPT_DIR)
            set(kept --kept ${DEMO_KEPT_DIR})
        endif()
        execute_process(COMMAND ${DEMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/follows_classes.py ${kept} ${ARGN}
            OUTPUT_VARIABLE lines RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            set(lines "")
        endif()
        string(REPLACE "\n" ";" lines "${lines}")
    endif()
    set(${var} "${lines}" PARENT_SCOPE)
endfunction()

# demo_not_following(VAR SOURCES ... OPTIONS ...): sets VAR to those of SOURCES
# that name what the classes no longer hold, and DEMO_WHY_<source as a C
# identifier> to the line that says so.
function(demo_not_following var)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OPTIONS")
    set(found "")
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/model/*.h)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers} ${arg_SOURCES})
    demo_follows_lines(lines ${PROJECT_SOURCE_DIR} ${arg_SOURCES} -- ${arg_OPTIONS})
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^\t]+)\t(.+)$")
            list(APPEND found ${CMAKE_MATCH_1})
            string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
            set(DEMO_WHY_${id} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        endif()
    endforeach()
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# demo_says_not_following(NAME SOURCE): a test NAME that fails with SOURCE's line.
function(demo_says_not_following name source)
    string(MAKE_C_IDENTIFIER "${source}" id)
    add_test(NAME ${name} COMMAND sh -c "echo \"FAIL: $1\" >&2; exit 1" - "${DEMO_WHY_${id}}")
endfunction()

# demo_roots_not_following(VAR SOURCE CLASSES_ROOT COPY_ROOT...): the copies of
# CLASSES_ROOT's classes that SOURCE does not follow (the program's main on a
# variant's copy), each with DEMO_NAMES_<copy as a C identifier> (what nothing
# declares) and DEMO_CLASSES_<copy as a C identifier> (CLASSES_ROOT's classes).
function(demo_roots_not_following var source classes)
    set(found "")
    if(ARGN)
        demo_follows_lines(lines --each ${source} ${classes} ${ARGN})
    endif()
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^\t]+)\t([^\t]+)\t(.*)$")
            list(APPEND found ${CMAKE_MATCH_1})
            string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
            set(DEMO_NAMES_${id} "${CMAKE_MATCH_2}" PARENT_SCOPE)
            set(DEMO_CLASSES_${id} "${CMAKE_MATCH_3}" PARENT_SCOPE)
        endif()
    endforeach()
    set(${var} ${found} PARENT_SCOPE)
endfunction()
