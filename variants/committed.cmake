# variants/committed.cmake - the classes that the catalogue's patches are written against: model/ as committed.
# usage: cmake -DSOURCE_DIR=DIR -DSCRATCH=DIR -P variants/committed.cmake   (or include()d with those set)
# Sets MODEL to SOURCE_DIR/model where it is as git's HEAD holds it, or where the
# project is not a git checkout; otherwise writes HEAD's model/ to SCRATCH/model
# and sets MODEL to that. A change staged but not committed is not committed: the
# classes are HEAD's. Run as a script, it writes only, and says which it is.
# Likewise MAIN: SOURCE_DIR/app/main.cpp, or HEAD's written to SCRATCH/app/main.cpp
# where it differs, since a main that calls what only the edited classes have
# does not build against the committed ones.
set(MODEL ${SOURCE_DIR}/model)
set(MAIN ${SOURCE_DIR}/app/main.cpp)
file(REMOVE_RECURSE ${SCRATCH})
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD -- model
        RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
    if(changed EQUAL 1)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} ls-tree --name-only HEAD model/
            OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0 AND committed)
            set(MODEL ${SCRATCH}/model)
            file(MAKE_DIRECTORY ${MODEL})
            string(REPLACE "\n" ";" committed "${committed}")
            foreach(path IN LISTS committed)
                get_filename_component(header ${path} NAME)
                execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} show HEAD:${path}
                    OUTPUT_FILE ${MODEL}/${header})
            endforeach()
            message(STATUS "model/ differs from the repository's: the variants are made from its committed classes")
        endif()
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD -- app/main.cpp
        RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
    if(changed EQUAL 1)
        file(MAKE_DIRECTORY ${SCRATCH}/app)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} show HEAD:app/main.cpp
            OUTPUT_FILE ${SCRATCH}/app/main.cpp RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0)
            set(MAIN ${SCRATCH}/app/main.cpp)
            message(STATUS "app/main.cpp differs from the repository's: the variants are built with its committed main")
        endif()
    endif()
    # A commit changes the committed classes without touching model/: the files
    # that git moves at one (HEAD, its branch, the packed refs) make the copies again.
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} symbolic-ref -q HEAD
            OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(refs HEAD packed-refs ${branch})
        list(TRANSFORM refs PREPEND "--git-path;")
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --path-format=absolute ${refs}
            OUTPUT_VARIABLE refs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0)
            string(REPLACE "\n" ";" refs "${refs}")
            foreach(ref IN LISTS refs)
                if(EXISTS ${ref})
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ref})
                endif()
            endforeach()
        endif()
    endif()
endif()
