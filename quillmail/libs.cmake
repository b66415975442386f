# The QWK packets are ZIP archives, written and read with libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quill_quillmail PUBLIC PkgConfig::LIBZIP)
