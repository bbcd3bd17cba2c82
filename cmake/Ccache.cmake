find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # Six presets' objects (debug, asan, tsan, release, bench, fuzz) pass ccache's default 5 GB,
    # and an evicted object is a compile again in the next CI run.
    configure_file("${CMAKE_SOURCE_DIR}/cmake/ccache-launcher.in" "${CMAKE_BINARY_DIR}/ccache-launcher" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launcher")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launcher")
endif()
