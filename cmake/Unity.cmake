# Our folders compile their sources in batches (CMake's unity builds): each file alone spent most
# of its compile parsing the same Qt, GoogleTest and standard headers, and a cold CI run compiles
# our code in four trees. The engines keep one compile per file (included before this is used).
option(TALVARON_UNITY "Compile our sources in batches, one compiler run per few files" ON)
set(TALVARON_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")

# Called at the top of a folder of ours: its targets, and those of the folders below, build in
# batches. A batch includes its sources by absolute path, which would put this checkout's path in
# every __FILE__ (GoogleTest's assertions, the journal's CODE_FILE) and so in the compiler cache's
# key; mapped to the path relative to the build tree (SourcePaths.cmake), it reads as a file
# compiled alone.
macro(talvaron_unity_here)
    if(TALVARON_UNITY)
        set(CMAKE_UNITY_BUILD ON)
        set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TALVARON_UNITY_BATCH})
        add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=${TALVARON_SOURCE_FROM_BUILD}/")
        # A batch includes its sources, so GCC takes a test fixture of an anonymous namespace
        # that a test derives from for a header's type; each source is still in one batch only.
        add_compile_options("$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    endif()
endmacro()

function(_talvaron_unity_folders dir out)
    set(all "${dir}")
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        _talvaron_unity_folders("${sub}" below)
        list(APPEND all ${below})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# Called at the end of such a folder, once its subfolders are added: a source that includes the X
# headers compiles alone, as their macros (Status, Bool, None, Success) break the Qt and standard
# headers of whatever follows it in a batch.
# Generated sources given as arguments compile alone too.
function(talvaron_unity_alone)
    if(NOT TALVARON_UNITY)
        return()
    endif()
    _talvaron_unity_folders("${CMAKE_CURRENT_SOURCE_DIR}" folders)
    # Our headers that include them count as they do.
    set(pattern "^#include <(X11|xcb)/")
    file(GLOB_RECURSE headers "${CMAKE_SOURCE_DIR}/src/*.h" "${CMAKE_SOURCE_DIR}/tests/*.h")
    foreach(header ${headers})
        file(STRINGS "${header}" matches REGEX "${pattern}")
        if(matches)
            get_filename_component(name "${header}" NAME)
            string(REPLACE "." "[.]" name "${name}")
            string(APPEND pattern "|^#include \"(.*/)?${name}\"")
        endif()
    endforeach()
    # A source of Beast and Asio code is mostly its own templates: in a batch it saves little and
    # holds the batch's other sources back behind the slowest compiles of the tree.
    string(APPEND pattern "|^#include <boost/")
    # The tests' main sits in a static library that the benchmarks link beside their own main: in a
    # batch, the support code they need would bring it along.
    string(APPEND pattern "|^int main\\(")
    # The build stamp changes with every configure (commit, time): its one reader misses the
    # compiler cache each time, and should not take seven other files with it.
    string(APPEND pattern "|^#include \"BuildStamp[.]h\"")
    file(GLOB_RECURSE sources "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    set(alone ${ARGN})
    foreach(source ${sources})
        file(STRINGS "${source}" matches REGEX "${pattern}")
        if(matches)
            list(APPEND alone "${source}")
        endif()
    endforeach()
    if(alone)
        set_source_files_properties(${alone} DIRECTORY ${folders} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()
