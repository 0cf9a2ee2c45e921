# One set of warnings for every target of ours.
function(launcher_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
    # GCC 12 at -O3 warns inside std::string's own code (GCC bug 105329), where there is nothing of
    # ours to fix.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(LAUNCHER_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
