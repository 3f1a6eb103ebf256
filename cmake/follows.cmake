# cmake/follows.cmake - demo_not_following(), demo_roots_not_following(): the sources that name a class, or a member, that the classes no longer hold.
# A source of tests/ or mistakes/ that names what model/ no longer holds (a class
# renamed) is not built: its test says so in one line (tests/follows_classes.py),
# instead of the compiler's errors from a file that the edit did not touch.
# Sets VAR to those of SOURCES, and DEMO_WHY_<source as a C identifier> to the line.
function(demo_not_following var)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OPTIONS")
    set(found "")
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/model/*.h)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers} ${arg_SOURCES})
    if(NOT DEFINED DEMO_PYTHON)
        include(${PROJECT_SOURCE_DIR}/cmake/python.cmake)
    endif()
    if(DEMO_PYTHON)
        set(kept "")
        if(DEMO_KEPT_DIR)
            set(kept --kept ${DEMO_KEPT_DIR})
        endif()
        execute_process(COMMAND ${DEMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/follows_classes.py ${kept}
                ${PROJECT_SOURCE_DIR} ${arg_SOURCES} -- ${arg_OPTIONS}
            OUTPUT_VARIABLE lines RESULT_VARIABLE status)
        if(status EQUAL 0)
            string(REPLACE "\n" ";" lines "${lines}")
            foreach(line IN LISTS lines)
                if(line MATCHES "^([^\t]+)\t(.+)$")
                    list(APPEND found ${CMAKE_MATCH_1})
                    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
                    set(DEMO_WHY_${id} "${CMAKE_MATCH_2}" PARENT_SCOPE)
                endif()
            endforeach()
        endif()
    endif()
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
    find_program(DEMO_PYTHON3 python3)
    if(DEMO_PYTHON3 AND ARGN)
        set(kept "")
        if(DEMO_KEPT_DIR)
            set(kept --kept ${DEMO_KEPT_DIR})
        endif()
        execute_process(COMMAND ${DEMO_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/follows_classes.py ${kept}
                --each ${source} ${classes} ${ARGN}
            OUTPUT_VARIABLE lines RESULT_VARIABLE status)
        if(status EQUAL 0)
            string(REPLACE "\n" ";" lines "${lines}")
            foreach(line IN LISTS lines)
                if(line MATCHES "^([^\t]+)\t([^\t]+)\t(.*)$")
                    list(APPEND found ${CMAKE_MATCH_1})
                    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
                    set(DEMO_NAMES_${id} "${CMAKE_MATCH_2}" PARENT_SCOPE)
                    set(DEMO_CLASSES_${id} "${CMAKE_MATCH_3}" PARENT_SCOPE)
                endif()
            endforeach()
        endif()
    endif()
    set(${var} ${found} PARENT_SCOPE)
endfunction()
