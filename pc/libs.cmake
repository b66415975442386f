# The terminal mirror draws with the wide-character ncurses; its terminal
# database library is named too, for the statically linked door.
target_link_libraries(quill_pc PUBLIC ncursesw tinfo)
