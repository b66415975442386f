# The QWK reply packets are read with libzip; the mail packets are written by
# the QWK library (qwk/).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quill_quillmail PUBLIC PkgConfig::LIBZIP)
