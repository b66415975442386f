# The QWK packets are ZIP archives, written and read with libzip; their large
# files are deflated with zlib, in pieces side by side.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(quill_quillmail PUBLIC PkgConfig::LIBZIP PkgConfig::ZLIB)
