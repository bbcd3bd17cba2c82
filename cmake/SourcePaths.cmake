# Optimised builds carry no path of the checkout (__FILE__ in the engines' asserts): the absolute
# source folder and, since ccache hands the compiler paths relative to the build folder, the
# relative one both map to nothing. Debug builds keep full paths for debuggers.
file(RELATIVE_PATH _source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" _source_from_build "${_source_from_build}")
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>")
if(_source_from_build)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${_source_from_build}/=>")
endif()
