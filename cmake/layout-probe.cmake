# cmake/layout-probe.cmake - demo_layout_probe(): the layout probe of a folder's classes and a main, an object library.
# tests/layout_probe.py writes the probe from the classes' syntax tree (clang++),
# before each build that follows a change of the classes; this build's compiler
# then computes every fact. The probe names fields that the classes keep to
# themselves: access is not checked in it.
# The interpreter by its own path, not a version manager's shim (cmake/python.cmake).
if(NOT DEFINED DEMO_PYTHON)
    include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)
endif()
# The main that the program is built from gives the sizes of its creations and
# the part that line 8 shows (tests/main_shows.py).
function(demo_layout_probe target classes_root main)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${classes_root}/model/*.h)
    add_custom_command(OUTPUT ${source}
        COMMAND ${DEMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/layout_probe.py ${classes_root} ${source} ${main}
        DEPENDS ${PROJECT_SOURCE_DIR}/tests/layout_probe.py ${PROJECT_SOURCE_DIR}/tests/main_shows.py
            ${PROJECT_SOURCE_DIR}/tests/virtual_calls.py ${headers} ${main}
        COMMENT "Writing the layout probe of ${classes_root}/model"
        VERBATIM)
    add_library(${target} OBJECT ${source})
    target_include_directories(${target} BEFORE PRIVATE ${classes_root})
    target_link_libraries(${target} PRIVATE warnings)
    target_compile_features(${target} PRIVATE $<TARGET_PROPERTY:model,INTERFACE_COMPILE_FEATURES>)
    target_compile_options(${target} PRIVATE -fno-access-control)
    # Written, not written by hand: clang-tidy reads the generator's classes elsewhere.
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "")
endfunction()
