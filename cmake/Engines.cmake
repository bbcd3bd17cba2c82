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

# The shader generator's output goes through a cache shared by every preset and clone.
if(TALVARON_VULKAN)
    set(_shader_dir "${TALVARON_ENGINE_DIR}/ggml/src/ggml-vulkan/vulkan-shaders")
    file(GLOB_RECURSE _shader_sources LIST_DIRECTORIES false CONFIGURE_DEPENDS "${_shader_dir}/*")
    list(SORT _shader_sources)
    execute_process(COMMAND "${Vulkan_GLSLC_EXECUTABLE}" --version OUTPUT_VARIABLE _shader_identity
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    foreach(_shader ${_shader_sources})
        file(SHA256 "${_shader}" _digest)
        file(RELATIVE_PATH _name "${_shader_dir}" "${_shader}")
        string(APPEND _shader_identity "\n${_name} ${_digest}")
    endforeach()
    string(SHA256 TALVARON_SHADER_IDENTITY "${_shader_identity}")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/shader-cache.in" "${CMAKE_BINARY_DIR}/shader-cache" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_property(DIRECTORY "${TALVARON_ENGINE_DIR}/ggml/src/ggml-vulkan"
        PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_BINARY_DIR}/shader-cache")
endif()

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
