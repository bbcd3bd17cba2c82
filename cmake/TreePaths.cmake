# Paths handed to the tests and benchmarks at compile time are relative to the build tree's root
# (tests/support/TreePaths.h resolves them): an absolute one differs from clone to clone, and each
# compile that carried one missed the cache in every fresh clone.
function(talvaron_tree_path out path)
    file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${path}")
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()
function(talvaron_tree_file out target)
    set(${out} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${CMAKE_BINARY_DIR}>" PARENT_SCOPE)
endfunction()
