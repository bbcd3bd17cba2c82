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
# One instruction set on every build machine, not the builder's own (`-march=native`, ggml's
# default): a package built on a machine with AVX-512 died of an illegal instruction elsewhere.
# Without it ggml's CPU code takes AVX2, FMA, F16C, BMI2 and SSE 4.2, which the engines check for
# before their first call (EngineDevice::cpuUnsupported); the rest of the program needs none.
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
# The GPU backend: the engines take the first GPU Vulkan offers and fall back to the CPU. Off in
# the sanitizer and fuzz builds, whose runs stay on the CPU.
option(TALVARON_VULKAN "Build the engines' Vulkan backend" OFF)
set(GGML_VULKAN ${TALVARON_VULKAN} CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)

# The engines compile with the release flags in every preset, the path maps of optimised builds
# included: unoptimised they make the engine tests minutes long, and with one command line for
# all gcc presets the compiler cache builds them once per machine, not once per preset (a cold
# CI run builds five trees). Their own debugging is not ours to do.
set(_engine_saved_c_flags_debug "${CMAKE_C_FLAGS_DEBUG}")
set(_engine_saved_cxx_flags_debug "${CMAKE_CXX_FLAGS_DEBUG}")
set(CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_RELEASE}")
set(CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_RELEASE}")
get_directory_property(_engine_saved_options COMPILE_OPTIONS)
add_compile_options(${TALVARON_PATH_MAP_FLAGS})

# ggml stamps the commit of the checkout around it, ours (the tarball has none), into its objects:
# every commit of ours would compile them again. It reads "unknown" instead.
find_program(TALVARON_TRUE_PROGRAM true REQUIRED)
set(GIT_EXE "${TALVARON_TRUE_PROGRAM}" CACHE FILEPATH "Stands in for git in the engine tree" FORCE)
add_subdirectory("${TALVARON_ENGINE_DIR}" "${CMAKE_BINARY_DIR}/engines/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# ggml turns on libstdc++'s assertions in debug builds (a definition of its folders, which each
# subfolder copies), which would part its objects from the release ones.
function(_talvaron_engine_release_only dir)
    get_property(_defs DIRECTORY "${dir}" PROPERTY COMPILE_DEFINITIONS)
    list(REMOVE_ITEM _defs "$<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>")
    set_property(DIRECTORY "${dir}" PROPERTY COMPILE_DEFINITIONS "${_defs}")
    get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(_sub ${_subdirs})
        _talvaron_engine_release_only("${_sub}")
    endforeach()
endfunction()
_talvaron_engine_release_only("${TALVARON_ENGINE_DIR}")
# ggml's backend switches (GGML_USE_CPU, GGML_USE_VULKAN) matter to its registry alone, no header
# reads them; handed on, they would part whisper's and llama's objects between the presets with
# and without Vulkan.
get_target_property(_ggml_interface_defs ggml INTERFACE_COMPILE_DEFINITIONS)
if(_ggml_interface_defs)
    list(FILTER _ggml_interface_defs EXCLUDE REGEX "^GGML_USE_")
    set_target_properties(ggml PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_ggml_interface_defs}")
endif()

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
    # The key follows the sources' contents: a patched generator or shader configures the tree
    # again, before the generator it rebuilds runs through the cache.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_shader_sources})
    configure_file("${CMAKE_SOURCE_DIR}/cmake/shader-cache.in" "${CMAKE_BINARY_DIR}/shader-cache" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_property(DIRECTORY "${TALVARON_ENGINE_DIR}/ggml/src/ggml-vulkan"
        PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_BINARY_DIR}/shader-cache")
endif()

# The llama.cpp core in a folder of its own, so that it takes the engines' flags too.
add_subdirectory("${CMAKE_SOURCE_DIR}/cmake/llama" "${CMAKE_BINARY_DIR}/engines/llama")

set(CMAKE_C_FLAGS_DEBUG "${_engine_saved_c_flags_debug}")
set(CMAKE_CXX_FLAGS_DEBUG "${_engine_saved_cxx_flags_debug}")
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_engine_saved_options}")

# The fuzz targets parse text and never run an engine, and their libraries compile in batches
# (unity builds), where the linker takes a whole batch for one object a target needs: the sources
# that call into the engines are left out of the fuzz build, so a cold fuzz build compiles no
# engine with clang, and tests/fuzz stands in for the one entry into them the batches reach.
function(talvaron_engine_sources target)
    if(NOT TALVARON_FUZZ)
        target_sources(${target} PRIVATE ${ARGN})
    endif()
endfunction()

function(talvaron_link_engines target)
    if(NOT TALVARON_FUZZ)
        target_link_libraries(${target} PRIVATE ${ARGN})
    endif()
endfunction()
