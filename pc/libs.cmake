# The terminal mirror reads the terminal's description from the terminfo
# library (tinfo).
target_link_libraries(quill_pc PUBLIC tinfo)
