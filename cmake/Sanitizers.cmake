# Sanitizers for our code only: included after the engines, whose targets and directory keep the
# plain flags (instrumented ggml makes the engine tests crawl and reports only on its own code).
set(TALVARON_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")
if(TALVARON_SANITIZE)
    add_compile_options(-fsanitize=${TALVARON_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${TALVARON_SANITIZE})
endif()
if(TALVARON_SANITIZE MATCHES "thread")
    # Boost.Asio's fenced blocks (in headers our WebSocket code includes) use atomic_thread_fence,
    # which GCC warns about under the thread sanitizer; the fences are Asio's, not ours.
    add_compile_options(-Wno-tsan)
endif()
# libFuzzer: coverage on our code (the engines, included before, stay plain); tests/fuzz links the
# fuzzer's main into each target.
option(TALVARON_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)
if(TALVARON_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TALVARON_FUZZ needs clang (the fuzz preset uses clang-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
