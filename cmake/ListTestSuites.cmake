# Run after a test program's link (cmake -P): writes one CTest test per GoogleTest suite of it,
# each running that suite's cases in one process.
#   -D PROGRAM=<test program> -D OUT=<file to write> -D DIR=<working directory>
#   -D LABEL=<label> -D TIMEOUT=<seconds per case> -D LOCK=<resource lock or empty> -D XCB=<0|1>
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( |$)")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND suite)
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
    # Each case keeps its own bound; a hung suite still ends within the sanitizer preset's 20 minutes.
    math(EXPR timeout "${TIMEOUT} * ${cases_${suite}}")
    if(timeout GREATER 1200 AND NOT TIMEOUT GREATER 1200)
        set(timeout 1200)
    endif()
    # A suite whose every case skipped (no session for it, say) exits 77 (tests/support/TestMain.cpp)
    # and reads as skipped, not passed.
    set(props "LABELS ${LABEL} TIMEOUT ${timeout} WORKING_DIRECTORY [==[${DIR}]==] SKIP_RETURN_CODE 77")
    if(LOCK)
        string(APPEND props " RESOURCE_LOCK ${LOCK}")
    endif()
    if(XCB)
        string(APPEND props " ENVIRONMENT QT_QPA_PLATFORM=xcb")
    endif()
    string(APPEND text "add_test([==[${suite}.*]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                       "set_tests_properties([==[${suite}.*]==] PROPERTIES ${props})\n")
endforeach()
file(WRITE "${OUT}" "${text}")
