# Warnings apply to our own targets only; third-party code keeps its own flags.
if("$ENV{CI}" STREQUAL "true")
    set(_werror_default ON)
else()
    set(_werror_default OFF)
endif()
option(TALVARON_WERROR "Treat warnings in our own code as errors" ${_werror_default})

function(talvaron_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(TALVARON_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
