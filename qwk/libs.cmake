# The ZIP container of QWK packets: members are deflated and inflated with zlib.
# Linked by name, so that a static program takes the static library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QWK_ZLIB REQUIRED zlib)
target_include_directories(quill_qwk PUBLIC ${QWK_ZLIB_INCLUDE_DIRS})
target_link_directories(quill_qwk PUBLIC ${QWK_ZLIB_LIBRARY_DIRS})
target_link_libraries(quill_qwk PUBLIC ${QWK_ZLIB_LIBRARIES})
