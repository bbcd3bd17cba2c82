# Install layout and the Debian package. `talvaron` goes on PATH, the application under libexec;
# each finds the other through the relative path between the two folders.
include(GNUInstallDirs)

set(TALVARON_APP_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/talvaron")
file(RELATIVE_PATH _app_from_front_end "${CMAKE_INSTALL_FULL_BINDIR}"
    "${CMAKE_INSTALL_PREFIX}/${TALVARON_APP_INSTALL_DIR}")
file(RELATIVE_PATH _front_end_from_app "${CMAKE_INSTALL_PREFIX}/${TALVARON_APP_INSTALL_DIR}"
    "${CMAKE_INSTALL_FULL_BINDIR}")
target_compile_definitions(talvaron PRIVATE TALVARON_APP_FROM_FRONT_END="${_app_from_front_end}")
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/shell/LaunchAtLogin.cpp" TARGET_DIRECTORY tv_shell
    PROPERTIES COMPILE_DEFINITIONS "TALVARON_FRONT_END_FROM_APP=\"${_front_end_from_app}\"")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS talvaron RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS talvaron-app RUNTIME DESTINATION "${TALVARON_APP_INSTALL_DIR}")
install(TARGETS talvaron-verbs LIBRARY DESTINATION "${TALVARON_APP_INSTALL_DIR}")

set(_packaging "${CMAKE_SOURCE_DIR}/packaging")
set(_generated "${CMAKE_BINARY_DIR}/packaging")
set(TALVARON_RELEASE_DATE "2026-12-16")  # of the version in project(); the changelog has the same
configure_file("${_packaging}/com.talvaron.app.metainfo.xml.in" "${_generated}/com.talvaron.app.metainfo.xml" @ONLY)
configure_file("${_packaging}/talvaron.1.in" "${_generated}/talvaron.1" @ONLY)
install(FILES "${_packaging}/com.talvaron.app.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_generated}/com.talvaron.app.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${_packaging}/icons/com.talvaron.app.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${_packaging}/icons/com.talvaron.app-symbolic.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps")

# Debian wants the changelog and the manual page compressed without a time stamp, and the
# copyright file carries the licence of the engines compiled in.
file(STRINGS "${_packaging}/changelog" _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^talvaron \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}")
endif()
file(MAKE_DIRECTORY "${_generated}")
execute_process(COMMAND gzip -9nc "${_packaging}/changelog" OUTPUT_FILE "${_generated}/changelog.gz"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nc "${_generated}/talvaron.1" OUTPUT_FILE "${_generated}/talvaron.1.gz"
    COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${_generated}/talvaron.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
file(STRINGS "${TALVARON_ENGINE_DIR}/LICENSE" _engine_license_lines)
list(FILTER _engine_license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(TALVARON_ENGINE_LICENSE "")
foreach(_line IN LISTS _engine_license_lines)
    if(_line STREQUAL "")
        set(_line ".")
    endif()
    string(APPEND TALVARON_ENGINE_LICENSE " ${_line}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" TALVARON_ENGINE_LICENSE "${TALVARON_ENGINE_LICENSE}")
string(REGEX REPLACE "\n$" "" TALVARON_ENGINE_LICENSE "${TALVARON_ENGINE_LICENSE}")
configure_file("${_packaging}/copyright.in" "${_generated}/copyright" @ONLY)
install(FILES "${_generated}/changelog.gz" "${_generated}/copyright"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/talvaron")

# Installing (and so CPack) builds only what it installs, not the benchmarks beside it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvaron)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first voice dictation for Linux desktops")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Talvaron turns speech into text and types it into the focused field of any
application on an X11 desktop. It transcribes on this computer with an
on-device speech model, or streams to a cloud speech service of your choice,
and can polish the text before it is pasted.")
set(TALVARON_PACKAGE_MAINTAINER "The Talvaron developers <packages@talvaron.app>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TALVARON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://talvaron.app")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt draws SVG, every icon of ours, only through the plugins of its SVG module, which it loads at
# run time: no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The session services the program talks to, which no library dependency brings; keys are kept
# only by a Secret Service (Debian 12 has no virtual package for its providers).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, pulseaudio | pipewire-pulse, gnome-keyring | keepassxc")
set(CPACK_STRIP_FILES ON)
include(CPack)
