// The method question of the mail download (see method_menu.h).
#include "board/method_menu.h"

#include "board/conference_table.h"
#include "board/message_base.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "runtime/caller_io.h"

// Asks the caller how mail of one conference is to be selected and tells which letters count as an
// answer. Only capitals are accepted, and both A and S are, since one menu line offers the two.
bool is_method_letter(char c) {
  switch (c) {
    case 'A':
    case 'F':
    case 'K':
    case 'L':
    case 'M':
    case 'S':
    case 'Y':
      return true;
    default:
      return false;
  }
}

// The number c indexes both the conference table and the last-read table, so it must be valid in
// each. The function returns right after input_line and leaves judging the answer to its caller.
void show_method_menu(uint16_t c) {
  show_base_statistics(conference_table.entries[c].path,
                       int32_t(pointer_value(last_read_table[c])));
  display_line(white_code() + "    Mail selection options : ");
  newline();
  display_line("    (Y)our mail since last time");
  display_line("    (A)ll mail (S)ince last time");
  display_line("    (F)irst x messages");
  display_line("    (L)ast x messages");
  display_line("    (K) Last x kilobytes of mail");
  display_line("    (M) First x kilobytes of mail");
  newline();
  display(yellow_code() + "Which one would you like for conference # " + number_text(c) + " -> ");
  input_line();
}
