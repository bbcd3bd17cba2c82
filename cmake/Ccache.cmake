find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # Paths relative to the checkout and no working directory in the hash: a fresh clone elsewhere
    # (CI) hits the objects an earlier build left in the cache.
    # Six presets' objects (debug, asan, tsan, release, bench, fuzz) pass ccache's default 5 GB,
    # and an evicted object is a compile again in the next CI run.
    set(_ccache_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1
        CCACHE_MAXSIZE=15G "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()
