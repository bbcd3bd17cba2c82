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
