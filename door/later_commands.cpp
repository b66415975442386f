// Stand-ins for the commands whose dialogues are not part of the door yet: the
// settings editor and viewer, the mail download and the reply upload. Each tells
// the caller so in one cyan line and returns to the main prompt.
#include "door/later_commands.h"

#include "runtime/caller_io.h"

namespace {

void not_available(const char* what) {
  newline();
  display_line(cyan_code() + what + " is not available yet.");
}

}  // namespace

void settings_editor() { not_available("The configuration editor"); }
void view_settings() { not_available("The configuration viewer"); }
