# whisper.cpp, its ggml (CPU, and Vulkan with TALVARON_VULKAN) and the llama.cpp core from the same
# source tree, as static libraries sharing one ggml. scripts/fetch-engines puts the tree in third_party/.
set(TALVARON_ENGINE_DIR "${CMAKE_SOURCE_DIR}/third_party/whisper.cpp" CACHE PATH "whisper.cpp source tree")
if(NOT EXISTS "${TALVARON_ENGINE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "Engine source tree missing at ${TALVARON_ENGINE_DIR}: run scripts/fetch-engines")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
# The GPU backend: the engines take the first GPU Vulkan offers and fall back to the CPU. Off in
# the sanitizer and fuzz builds, whose runs stay on the CPU.
option(TALVARON_VULKAN "Build the engines' Vulkan backend" OFF)
set(GGML_VULKAN ${TALVARON_VULKAN} CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)

# The engines are slow without optimisation, even in a debug build of ours.
set(_engine_saved_c_flags_debug "${CMAKE_C_FLAGS_DEBUG}")
set(_engine_saved_cxx_flags_debug "${CMAKE_CXX_FLAGS_DEBUG}")
set(CMAKE_C_FLAGS_DEBUG "-O2 -g0")
set(CMAKE_CXX_FLAGS_DEBUG "-O2 -g0")

add_subdirectory("${TALVARON_ENGINE_DIR}" "${CMAKE_BINARY_DIR}/engines/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

set(_llama_dir "${TALVARON_ENGINE_DIR}/examples/talk-llama")
file(GLOB _llama_sources CONFIGURE_DEPENDS
    "${_llama_dir}/llama*.cpp" "${_llama_dir}/unicode*.cpp" "${_llama_dir}/models/*.cpp")
add_library(talvaron_llama STATIC ${_llama_sources})
target_include_directories(talvaron_llama SYSTEM PUBLIC "${_llama_dir}")
target_compile_features(talvaron_llama PUBLIC cxx_std_17)
target_link_libraries(talvaron_llama PUBLIC ggml)
target_compile_options(talvaron_llama PRIVATE -w $<$<CONFIG:Debug>:-O2 -g0>)

set(CMAKE_C_FLAGS_DEBUG "${_engine_saved_c_flags_debug}")
set(CMAKE_CXX_FLAGS_DEBUG "${_engine_saved_cxx_flags_debug}")
