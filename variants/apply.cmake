# variants/apply.cmake - one variant's copy of the classes: model/ patched as `git apply` would patch it.
# usage: cmake -DPATCH_COMMAND=patch -DPATCH=FILE -DMODEL=DIR -DCOPY=DIR -P variants/apply.cmake
#        (or include()d with those set)
# COPY/model/ becomes DIR (the project's model/) with FILE applied: in a scratch
# folder beside COPY, with no fuzz, then copied file by file where it differs, so
# that a configure that changes nothing leaves the copy, and what is built from
# it, as it was. A patch that does not apply is an error that names it.
get_filename_component(variant ${PATCH} NAME_WE)
set(scratch ${COPY}.scratch)
file(REMOVE_RECURSE ${scratch})
file(COPY ${MODEL} DESTINATION ${scratch})
execute_process(COMMAND ${PATCH_COMMAND} -p1 --batch --fuzz=0 --no-backup-if-mismatch -i ${PATCH}
    WORKING_DIRECTORY ${scratch} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "variants/${variant}.patch does not apply to model/:\n${said}")
endif()
file(GLOB_RECURSE patched RELATIVE ${scratch} ${scratch}/*)
foreach(file IN LISTS patched)
    get_filename_component(folder ${COPY}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${scratch}/${file} ${COPY}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${scratch})
