# The C libraries behind platform/, as targets with the same names on every system:
# launcher::curl, launcher::sodium, launcher::zstd, launcher::zstd_decoder (zstd without its
# compressor, for the programs that only apply deltas) and launcher::odbc. On Linux they come from
# Debian's packages through pkg-config, and the one libzstd serves as both zstd targets. The Windows
# build takes the static libraries that scripts/windows-toolchain built (found on its
# CMAKE_PREFIX_PATH) and the system's odbc32.
if(WIN32)
    find_package(CURL REQUIRED CONFIG)
    add_library(launcher::curl ALIAS CURL::libcurl)

    find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
    find_library(SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
    add_library(launcher_sodium INTERFACE)
    target_include_directories(launcher_sodium INTERFACE ${SODIUM_INCLUDE_DIR})
    target_link_libraries(launcher_sodium INTERFACE ${SODIUM_LIBRARY})
    target_compile_definitions(launcher_sodium INTERFACE SODIUM_STATIC)
    add_library(launcher::sodium ALIAS launcher_sodium)

    find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
    find_library(ZSTD_DECODER_LIBRARY NAMES libzstd_decoder.a REQUIRED)
    add_library(launcher_zstd_decoder INTERFACE)
    target_include_directories(launcher_zstd_decoder INTERFACE ${ZSTD_INCLUDE_DIR})
    target_link_libraries(launcher_zstd_decoder INTERFACE ${ZSTD_DECODER_LIBRARY})
    add_library(launcher::zstd_decoder ALIAS launcher_zstd_decoder)
    # A program that makes deltas links both libraries. The decoder is built from the same sources
    # with the same definitions, so each of zstd's objects is taken once, from whichever library
    # comes first.
    find_library(ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)
    add_library(launcher_zstd INTERFACE)
    target_include_directories(launcher_zstd INTERFACE ${ZSTD_INCLUDE_DIR})
    target_link_libraries(launcher_zstd INTERFACE ${ZSTD_LIBRARY})
    add_library(launcher::zstd ALIAS launcher_zstd)

    add_library(launcher_odbc INTERFACE)
    target_link_libraries(launcher_odbc INTERFACE odbc32)
    add_library(launcher::odbc ALIAS launcher_odbc)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
    add_library(launcher::curl ALIAS PkgConfig::CURL)
    add_library(launcher::sodium ALIAS PkgConfig::SODIUM)
    add_library(launcher::zstd ALIAS PkgConfig::ZSTD)
    add_library(launcher::zstd_decoder ALIAS PkgConfig::ZSTD)
    add_library(launcher::odbc ALIAS PkgConfig::ODBC)
endif()
