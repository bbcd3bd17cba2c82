# The test programs each carry a few hundred MB of debug information; GNU ld takes about 15 s to
# write one, lld about 2 s. lld only where it is installed (scripts/packages.txt lists it).
find_program(TALVARON_LLD ld.lld)
if(TALVARON_LLD)
    add_link_options(-fuse-ld=lld)
    # Start-up, hot and unlikely code each in a run of pages of its own, as GNU ld's default
    # script has them: interleaved, each static initialiser paged in the 64 KiB around it at start
    # (1 MB of the program's code resident 2 s after start, of 4.1 MB).
    add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

# The program's code its start runs, first and in one run of pages (packaging/startup-order.txt,
# written by scripts/startup-order). Otherwise those few hundred KB lie spread over 8 MB of code,
# and each page the start touches brings the 64 KiB around it into memory: 3.9 MB resident.
# Release trees only: the section per function costs the test trees' compiles nothing to skip.
# Our code only (CMakeLists.txt adds the flag after the engines, which keep one command line for
# every preset); of the engines the start runs a few small functions.
set(TALVARON_STARTUP_ORDER "${CMAKE_SOURCE_DIR}/packaging/startup-order.txt")
if(TALVARON_LLD AND CMAKE_BUILD_TYPE STREQUAL "Release" AND EXISTS "${TALVARON_STARTUP_ORDER}")
    set(TALVARON_STARTUP_ORDER_OPTIONS
        "-Wl,--symbol-ordering-file=${TALVARON_STARTUP_ORDER}" "-Wl,--no-warn-symbol-ordering")
endif()
