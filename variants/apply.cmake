# variants/apply.cmake - one variant's copy of the classes: model/ patched where every hunk fits exactly.
# usage: cmake -DPATCH_COMMAND=patch -DPATCH=FILE -DMODEL=DIR -DCOPY=DIR [-DSCRATCH=DIR] -P variants/apply.cmake
#        (or include()d with those set)
# COPY/model/ becomes DIR (the classes; its files are the patch's model/) with
# FILE applied, when each hunk's lines stand in DIR at the line its header names:
# no fuzz and no offset, so that the diff a page shows is the change as made.
# The patch is applied in SCRATCH, a folder of this process's own (made and
# removed here), and each file that differs is renamed into COPY: a configure
# that changes nothing leaves the copy, and what is built from it, as it was, and
# one beside it never sees a file half written or without its patch.
# Sets VARIANT_STATE to one of
#   made   COPY holds the patched classes;
#   stale  a hunk does not fit (COPY is left as it was);
#   in     the change is in DIR already: its reverse applies with no fuzz
#          (COPY is left as it was; nothing is applied in reverse);
# VARIANT_SAID to the one line that says why it is not made (which a run as a
# script prints), and VARIANT_RECORD to both as a JSON object {"state": ..., "said": ...}.

# if() compares quoted strings as strings, also when run as a script.
cmake_policy(VERSION 3.25)

# The lines of a text as a list, each behind a "|" so that none is empty, and
# with the characters that a CMake list gives a meaning escaped by a control
# character that no source holds.
string(ASCII 1 variant_escape)
function(variant_lines text out)
    if(text STREQUAL "")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "${variant_escape}" "${variant_escape}e" text "${text}")
    string(REPLACE "\\" "${variant_escape}b" text "${text}")
    string(REPLACE ";" "${variant_escape}s" text "${text}")
    string(REPLACE "[" "${variant_escape}l" text "${text}")
    string(REPLACE "]" "${variant_escape}r" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";|" text "|${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Whether the lines that a hunk keeps and removes stand in its file at the line
# its header names; the first that does not, as FILE:LINE, in out ("" if all do).
function(variant_misfit patch model out)
    file(READ ${patch} text)
    variant_lines("${text}" lines)
    set(misfit "")
    set(started FALSE)
    set(left_old 0)
    set(left_new 0)
    foreach(line IN LISTS lines)
        if(left_old GREATER 0 OR left_new GREATER 0)
            # A line of the hunk: its mark, then its text (an empty line is context).
            string(LENGTH "${line}" length)
            set(mark " ")
            set(kept "|")
            if(length GREATER 1)
                string(SUBSTRING "${line}" 1 1 mark)
                string(SUBSTRING "${line}" 2 -1 kept)
                set(kept "|${kept}")
            endif()
            if(mark STREQUAL " ")
                list(APPEND want "${kept}")
                math(EXPR left_old "${left_old} - 1")
                math(EXPR left_new "${left_new} - 1")
                math(EXPR trail "${trail} + 1")
                if(NOT changed)
                    set(lead ${trail})
                endif()
            elseif(mark STREQUAL "-" OR mark STREQUAL "+")
                if(mark STREQUAL "-")
                    list(APPEND want "${kept}")
                    math(EXPR left_old "${left_old} - 1")
                else()
                    math(EXPR left_new "${left_new} - 1")
                endif()
                set(changed TRUE)
                set(trail 0)
            elseif(line MATCHES "^\\|${variant_escape}b")
                # "\ No newline at end of file" (its backslash escaped) is no line.
                continue()
            else()
                set(misfit "${path_named}:${old_start}")
                break()
            endif()
            if(left_old GREATER 0 OR left_new GREATER 0)
                continue()
            endif()
            # The hunk is whole: its lines against the file's at its line.
            set(fits FALSE)
            if(old_path STREQUAL "/dev/null")
                if(NOT new_path MATCHES "^model/(.+)$" OR NOT EXISTS ${model}/${CMAKE_MATCH_1})
                    set(fits TRUE)
                endif()
            elseif(old_path MATCHES "^model/(.+)$")
                set(name ${CMAKE_MATCH_1})
                if(EXISTS ${model}/${name})
                    file(READ ${model}/${name} text)
                    variant_lines("${text}" have)
                    list(LENGTH have lines_had)
                    list(LENGTH want lines_wanted)
                    math(EXPR first "${old_start} - 1")
                    if(first LESS 0)
                        set(first 0)
                    endif()
                    math(EXPR end "${first} + ${lines_wanted}")
                    if(lines_wanted EQUAL 0)
                        set(fits TRUE)
                    elseif(end LESS_EQUAL lines_had)
                        list(SUBLIST have ${first} ${lines_wanted} got)
                        # Fewer lines of context after the change than before it: the
                        # hunk ends where its file ends, as diff writes it.
                        if("${got}" STREQUAL "${want}" AND (trail GREATER_EQUAL lead OR end EQUAL lines_had))
                            set(fits TRUE)
                        endif()
                    endif()
                endif()
            endif()
            if(NOT fits)
                set(misfit "${path_named}:${old_start}")
                break()
            endif()
        elseif(line MATCHES "^\\|(diff |--- )")
            set(started TRUE)
            if(line MATCHES "^\\|--- ([^\t]*)")
                set(old_path "${CMAKE_MATCH_1}")
            endif()
        elseif(started AND line MATCHES "^\\|\\+\\+\\+ ([^\t]*)")
            set(new_path "${CMAKE_MATCH_1}")
            # -p1: the first folder of each name (git's a/ and b/) is dropped.
            foreach(side old_path new_path)
                if(NOT ${side} STREQUAL "/dev/null" AND ${side} MATCHES "^[^/]*/(.*)$")
                    set(${side} "${CMAKE_MATCH_1}")
                endif()
            endforeach()
            set(path_named ${old_path})
            if(old_path STREQUAL "/dev/null")
                set(path_named ${new_path})
            endif()
        elseif(started AND line MATCHES "^\\|@@ -([0-9]+)(,([0-9]+))? \\+([0-9]+)(,([0-9]+))? @@")
            set(old_start ${CMAKE_MATCH_1})
            set(left_old 1)
            set(left_new 1)
            if(NOT CMAKE_MATCH_3 STREQUAL "")
                set(left_old ${CMAKE_MATCH_3})
            endif()
            if(NOT CMAKE_MATCH_6 STREQUAL "")
                set(left_new ${CMAKE_MATCH_6})
            endif()
            set(want "")
            set(changed FALSE)
            set(lead 0)
            set(trail 0)
        endif()
    endforeach()
    # A hunk cut short by the end of the patch does not fit.
    if(misfit STREQUAL "" AND (left_old GREATER 0 OR left_new GREATER 0))
        set(misfit "${path_named}:${old_start}")
    endif()
    set(${out} "${misfit}" PARENT_SCOPE)
endfunction()

get_filename_component(variant ${PATCH} NAME_WE)
if(NOT SCRATCH)
    string(RANDOM LENGTH 12 run)
    set(SCRATCH ${COPY}.scratch-${run})
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/model)
file(COPY ${MODEL}/ DESTINATION ${SCRATCH}/model)
set(patch_options -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -i ${PATCH})

variant_misfit(${PATCH} ${MODEL} misfit)
set(VARIANT_STATE stale)
set(VARIANT_SAID "")
set(status "")
if(misfit STREQUAL "")
    execute_process(COMMAND ${PATCH_COMMAND} ${patch_options}
        WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
        set(VARIANT_STATE made)
    endif()
endif()
if(NOT VARIANT_STATE STREQUAL "made")
    # A teacher who applied the variant and committed it: its change is there
    # already (asked of the classes as they are, not of what patch left of them).
    file(REMOVE_RECURSE ${SCRATCH}/model)
    file(COPY ${MODEL}/ DESTINATION ${SCRATCH}/model)
    execute_process(COMMAND ${PATCH_COMMAND} -R --dry-run ${patch_options}
        WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE reverse OUTPUT_QUIET ERROR_QUIET)
    if(reverse EQUAL 0)
        set(VARIANT_STATE in)
        string(CONCAT VARIANT_SAID "variants/${variant}.patch is in the committed classes already: nothing is"
            " built from it, and its page variants/${variant}.md is left as it was")
    elseif(misfit STREQUAL "")
        string(CONCAT VARIANT_SAID "variants/${variant}.patch does not apply to the committed classes: patch"
            " refuses it (exit status ${status}); refresh its diff (README.md, \"Classroom variants\")")
    else()
        string(CONCAT VARIANT_SAID "variants/${variant}.patch does not apply to the committed classes: its hunk"
            " at ${misfit} no longer matches them; refresh its diff (README.md, \"Classroom variants\")")
    endif()
endif()

if(VARIANT_STATE STREQUAL "made")
    file(GLOB_RECURSE patched RELATIVE ${SCRATCH}/model ${SCRATCH}/model/*)
    foreach(file IN LISTS patched)
        set(from ${SCRATCH}/model/${file})
        set(to ${COPY}/model/${file})
        if(EXISTS ${to})
            file(SHA256 ${from} new)
            file(SHA256 ${to} old)
            if(new STREQUAL old)
                continue()
            endif()
        endif()
        get_filename_component(folder ${to} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        # A rename replaces the file whole, in one step; the file it puts there
        # is new, so that what was built from the one before is built again (the
        # scratch copy kept the classes' own times).
        file(TOUCH ${from})
        file(RENAME ${from} ${to})
    endforeach()
endif()
file(REMOVE_RECURSE ${SCRATCH})

string(REPLACE "\\" "\\\\" said "${VARIANT_SAID}")
string(REPLACE "\"" "\\\"" said "${said}")
string(JSON VARIANT_RECORD SET "{}" state "\"${VARIANT_STATE}\"")
string(JSON VARIANT_RECORD SET "${VARIANT_RECORD}" said "\"${said}\"")
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND VARIANT_SAID)
    message(NOTICE "${VARIANT_SAID}")
endif()
