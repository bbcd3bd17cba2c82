# Optimised builds carry no path of the checkout (__FILE__ in the engines' asserts): the absolute
# source folder and, since ccache hands the compiler paths relative to the build folder, the
# relative one both map to nothing. Debug builds of our code keep full paths for debuggers; the
# engines take the maps in every preset (Engines.cmake), so the function below, which adds them for
# our code, is called after the engines are in.
file(RELATIVE_PATH TALVARON_SOURCE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" TALVARON_SOURCE_FROM_BUILD "${TALVARON_SOURCE_FROM_BUILD}")
set(TALVARON_PATH_MAP_FLAGS "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(TALVARON_SOURCE_FROM_BUILD)
    list(APPEND TALVARON_PATH_MAP_FLAGS "-ffile-prefix-map=${TALVARON_SOURCE_FROM_BUILD}/=")
endif()
function(talvaron_path_maps_for_optimised_builds)
    foreach(_flag ${TALVARON_PATH_MAP_FLAGS})
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${_flag}>")
    endforeach()
endfunction()
