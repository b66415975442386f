// The method question of the mail download and its follow-up questions (see
// method_menu.h).
#include "board/method_menu.h"

#include <string>
#include <string_view>

#include "board/conference_table.h"
#include "board/message_base.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

// Only these capitals pass; the '\0' that ask_method starts with and its '*' for a refused answer
// both fail, so its loop goes on asking.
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

void show_method_menu(uint16_t c) {
  // c indexes both conference_table.entries and last_read_table unchecked, so callers must pass a
  // conference that both hold.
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

namespace {

// The prompt rule of the follow-up questions: the question is shown and a line
// read only when no typed-ahead word is waiting; then the next word is taken.
void ask(std::string_view question) {
  if (door_state.input_buffer.empty()) {
    display(yellow_code() + std::string(question));
    input_line();
  }
  // With a word waiting, as when the caller typed several answers on one line, neither question
  // nor line read happens and that word is the answer.
  next_command_word();
}

void refuse_method() {
  newline();
  display_line(red_code() +
               "Sorry, cannot use that option until you have reset your last-read pointer.");
  display_line("Try the (L)ast option.");
  newline();
}

}  // namespace

// Callers must test the result: when the call ends it can be '\0' (nothing was asked), '*' or some
// other character that is no method letter.
char ask_method(uint16_t c, PointerUsable pointer_usable) {
  char method = '\0';
  while (!door_state.logged_off) {
    if (door_state.input_buffer.empty()) show_method_menu(c);
    next_command_word();
    method = first_of_command_word();
    // This test has to come before is_method_letter, which would accept A and S and end the loop
    // with an unusable pointer.
    if ((method == 'A' || method == 'S') && !pointer_usable(c)) {
      refuse_method();
      // The refused word is dropped so that it does not linger as the current command word.
      door_state.command_word.clear();
      method = '*';
    }
    if (is_method_letter(method)) break;
  }
  return method;
}

bool method_takes_count(char method) {
  return method == 'F' || method == 'L' || method == 'K' || method == 'M';
}

uint16_t ask_count(char method) {
  // For F and L the number counts messages, for K and M kilobytes; other letters would get the
  // kilobyte question, so method_takes_count should be asked first.
  ask(method == 'F' || method == 'L' ? "Number of message numbers to get -> "
                                     : "Number kilobytes of message base to get -> ");
  const uint16_t count = word_number(door_state.command_word);
  door_state.command_word.clear();
  return count;
}

char ask_pointer_update() {
  char update = '\0';
  // Any other answer brings the question again; if the call has already ended, the loop is skipped
  // and '\0' comes back, which is neither Y nor N.
  while (!door_state.logged_off && update != 'N' && update != 'Y') {
    if (door_state.input_buffer.empty()) {
      newline();
      display(yellow_code() +
              "Would you like your last-read pointer updated in this conference? ->");
      input_line();
    }
    next_command_word();
    update = first_of_command_word();
  }
  door_state.command_word.assign(1, ' ');
  return update;
}
