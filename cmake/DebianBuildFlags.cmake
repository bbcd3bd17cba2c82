# Debian's build flags for the programs we ship (the release preset, which the package is built
# from): dpkg-buildflags with every hardening feature, so calls are fortified, stacks protected and
# relocations bound and read-only before main. Our code gets them; the engines, included before,
# keep the command line they share with every other preset, so that a machine compiles them once
# (relocations are bound and read-only for the whole program either way). Left out:
# -g and -O2 (the build type chooses) and the path maps of the current folder, which would change
# the flags, and so every ccache key, with the folder a build is started from; SourcePaths maps
# the checkout instead.
option(TALVARON_DEB_BUILDFLAGS "Build with dpkg-buildflags' flags, hardening included" OFF)
if(TALVARON_DEB_BUILDFLAGS)
    find_program(TALVARON_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT TALVARON_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "TALVARON_DEB_BUILDFLAGS needs dpkg-buildflags (Debian's dpkg-dev)")
    endif()
    foreach(_kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                "DEB_${_kind}_MAINT_STRIP=-g -O2" "${TALVARON_DPKG_BUILDFLAGS}" --get ${_kind}
            OUTPUT_VARIABLE _deb_${_kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    string(APPEND CMAKE_C_FLAGS " ${_deb_CPPFLAGS} ${_deb_CFLAGS}")
    string(APPEND CMAKE_CXX_FLAGS " ${_deb_CPPFLAGS} ${_deb_CXXFLAGS}")
    foreach(_kind EXE SHARED MODULE)
        string(APPEND CMAKE_${_kind}_LINKER_FLAGS " ${_deb_LDFLAGS}")
    endforeach()
    message(STATUS "Debian build flags: ${_deb_CPPFLAGS} ${_deb_CXXFLAGS} | ${_deb_LDFLAGS}")
endif()
