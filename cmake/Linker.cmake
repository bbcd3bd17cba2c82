# The test programs each carry a few hundred MB of debug information; GNU ld takes about 15 s to
# write one, lld about 2 s. lld only where it is installed (scripts/packages.txt lists it).
find_program(TALVARON_LLD ld.lld)
if(TALVARON_LLD)
    add_link_options(-fuse-ld=lld)
endif()
