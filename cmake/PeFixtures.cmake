# Small Windows executables for the version-resource reader's tests, built with the MinGW binutils
# (Debian binutils-mingw-w64-x86-64 and -i686) and cpp, so no Windows compiler is needed.
find_program(PE_FIXTURE_CPP cpp REQUIRED)

# pe_fixture(<output.exe> ARCH <x86_64|i686> SOURCE_DIR <dir> [RC <file.rc>])
# Adds the commands that build <output.exe> from the one-instruction entry in SOURCE_DIR/start.s and,
# when given, the resource script RC. A custom target in the same folder must depend on the output.
function(pe_fixture output)
    cmake_parse_arguments(ARG "" "ARCH;SOURCE_DIR;RC" "" ${ARGN})
    set(prefix ${ARG_ARCH}-w64-mingw32-)
    string(TOUPPER ${ARG_ARCH} tool)
    find_program(PE_FIXTURE_${tool}_AS ${prefix}as REQUIRED)
    find_program(PE_FIXTURE_${tool}_LD ${prefix}ld REQUIRED)
    find_program(PE_FIXTURE_${tool}_WINDRES ${prefix}windres REQUIRED)

    get_filename_component(dir ${output} DIRECTORY)
    set(start ${output}.start.o)
    add_custom_command(OUTPUT ${start}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${PE_FIXTURE_${tool}_AS} -o ${start} ${ARG_SOURCE_DIR}/start.s
        DEPENDS ${ARG_SOURCE_DIR}/start.s
        VERBATIM)
    set(objects ${start})
    set(depends ${start})
    if(ARG_RC)
        # A relative RC lies in SOURCE_DIR; an absolute one may sit anywhere, beside the files it includes.
        if(NOT IS_ABSOLUTE ${ARG_RC})
            set(ARG_RC ${ARG_SOURCE_DIR}/${ARG_RC})
        endif()
        get_filename_component(rc_dir ${ARG_RC} DIRECTORY)
        set(resources ${output}.res.o)
        add_custom_command(OUTPUT ${resources}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${PE_FIXTURE_${tool}_WINDRES} --preprocessor=${PE_FIXTURE_CPP} --preprocessor-arg=-P
                    --include-dir=${rc_dir} ${ARG_RC} -O coff -o ${resources}
            WORKING_DIRECTORY ${rc_dir}
            DEPENDS ${ARG_RC}
            VERBATIM)
        list(APPEND objects ${resources})
        list(APPEND depends ${resources})
    endif()
    # Stripped, so the file ends where its last section does.
    add_custom_command(OUTPUT ${output}
        COMMAND ${PE_FIXTURE_${tool}_LD} -s -o ${output} ${objects} --entry=start --subsystem=windows
        DEPENDS ${depends}
        VERBATIM)
endfunction()
