# The terminal mirror draws with the wide-character ncurses.
target_link_libraries(quill_pc PUBLIC ncursesw)
