# The format target rewrites every C++ file of ours as .clang-format says. The format-check target
# fails where a file differs and names the places. Debian 12's clang-format 14, which scripts/deps
# installs, is the reference, because another version may lay out the same code differently.
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT CLANG_FORMAT)
    return()
endif()
file(GLOB_RECURSE format_sources CONFIGURE_DEPENDS
    LIST_DIRECTORIES false
    ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h
    ${PROJECT_SOURCE_DIR}/gui/*.cpp ${PROJECT_SOURCE_DIR}/gui/*.h
    ${PROJECT_SOURCE_DIR}/login/*.cpp ${PROJECT_SOURCE_DIR}/login/*.h
    ${PROJECT_SOURCE_DIR}/packaging/*.cpp ${PROJECT_SOURCE_DIR}/packaging/*.h
    ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h
    ${PROJECT_SOURCE_DIR}/service/*.cpp ${PROJECT_SOURCE_DIR}/service/*.h
    ${PROJECT_SOURCE_DIR}/site/*.cpp ${PROJECT_SOURCE_DIR}/site/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
    ${PROJECT_SOURCE_DIR}/update/*.cpp ${PROJECT_SOURCE_DIR}/update/*.h)
add_custom_target(format COMMAND ${CLANG_FORMAT} -i ${format_sources}
    COMMENT "Formatting the sources" VERBATIM)
add_custom_target(format-check COMMAND ${CLANG_FORMAT} --dry-run --Werror ${format_sources}
    COMMENT "Checking the sources against .clang-format" VERBATIM)
