# One set of warnings for every target of ours.
function(launcher_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
    if(LAUNCHER_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
