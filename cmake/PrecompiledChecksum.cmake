# ccache cannot key on a precompiled header itself: gcc writes a different file each time and
# names the tree's own paths in it, so every fresh clone would miss. With the checksum sloppiness
# (cmake/ccache-launcher.in) it reads `<header>.gch.sum` instead, written here from the compiler's
# identity and the header preprocessed with the owner's definitions and include folders, which
# is free of the tree's paths and changes whenever a header it reads does. Programs that reuse
# the header wait for it: add_dependencies(<program> <owner>_checksum).
function(talvaron_precompiled_checksum owner)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${owner}.dir")
    set(defs "$<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>")
    set(incs "$<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>")
    add_custom_target(${owner}_checksum
        COMMAND "${CMAKE_COMMAND}" -D "OUT=${dir}/cmake_pch.hxx.gch.sum" -D "HEADER=${dir}/cmake_pch.hxx"
                -D "COMPILER=${CMAKE_CXX_COMPILER}"
                -D "DEFS=$<JOIN:${defs},|>" -D "INCS=$<JOIN:${incs},|>"
                -P "${CMAKE_SOURCE_DIR}/cmake/WritePrecompiledChecksum.cmake"
        BYPRODUCTS "${dir}/cmake_pch.hxx.gch.sum"
        VERBATIM)
    add_dependencies(${owner}_checksum ${owner})
endfunction()
