# Builds small Windows executables for the version-resource reader's tests with the MinGW binutils
# (Debian binutils-mingw-w64-x86-64 and -i686) and cpp, so that no Windows compiler is needed. It
# also builds Linux executables that carry such an executable as their version.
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
        # A relative RC is taken from SOURCE_DIR. An absolute one may be anywhere, such as beside the
        # files it includes.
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
    # The output is stripped so that the file ends where its last section does.
    add_custom_command(OUTPUT ${output}
        COMMAND ${PE_FIXTURE_${tool}_LD} -s -o ${output} ${objects} --entry=start --subsystem=windows
        DEPENDS ${depends}
        VERBATIM)
endfunction()

# elf_with_version(<output> ELF <Linux program> PE <program.exe> [DEPENDS <targets...>])
# Adds the command that copies the Linux program with the Windows executable as its section
# .winversion, where the Linux build reads a Linux program's version (update/VersionResource.h).
function(elf_with_version output)
    cmake_parse_arguments(ARG "" "ELF;PE" "DEPENDS" ${ARGN})
    get_filename_component(dir ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_OBJCOPY} --add-section .winversion=${ARG_PE} ${ARG_ELF} ${output}
        DEPENDS ${ARG_ELF} ${ARG_PE} ${ARG_DEPENDS}
        VERBATIM)
endfunction()

# elf_fixture(<output> ARCH <x86_64|i386> SOURCE_DIR <dir>)
# Adds the commands that build a bare Linux executable <output> from SOURCE_DIR/start.s with this
# machine's binutils.
function(elf_fixture output)
    cmake_parse_arguments(ARG "" "ARCH;SOURCE_DIR" "" ${ARGN})
    find_program(ELF_FIXTURE_AS as REQUIRED)
    find_program(ELF_FIXTURE_LD ld REQUIRED)
    if(ARG_ARCH STREQUAL "i386")
        set(as_flags --32)
        set(ld_flags -m elf_i386)
    endif()
    get_filename_component(dir ${output} DIRECTORY)
    set(start ${output}.start.o)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${ELF_FIXTURE_AS} ${as_flags} -o ${start} ${ARG_SOURCE_DIR}/start.s
        COMMAND ${ELF_FIXTURE_LD} ${ld_flags} -s -o ${output} ${start} --entry=start
        DEPENDS ${ARG_SOURCE_DIR}/start.s
        VERBATIM)
endfunction()
