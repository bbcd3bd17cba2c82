# Build stamp constants, fixed at configure time. Unknown values stay empty and read as the
# fallbacks BuildInfo documents.
find_package(Git QUIET)
set(TALVARON_GIT_SHA "")
set(TALVARON_GIT_DIRTY "")
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE TALVARON_GIT_SHA
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _sha_rc)
    if(NOT _sha_rc EQUAL 0)
        set(TALVARON_GIT_SHA "")
    else()
        execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _status ERROR_QUIET)
        if(_status STREQUAL "")
            set(TALVARON_GIT_DIRTY "0")
        else()
            set(TALVARON_GIT_DIRTY "1")
        endif()
    endif()
endif()
string(TIMESTAMP TALVARON_BUILD_TIMESTAMP "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file("${CMAKE_SOURCE_DIR}/src/base/BuildStamp.h.in" "${CMAKE_BINARY_DIR}/generated/BuildStamp.h" @ONLY)
