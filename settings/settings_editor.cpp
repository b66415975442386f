// The settings editor (C, L) and viewer (V) over the choices of the caller's
// record in quill.dat. The node lock is held only while the record is read or
// written, never while the caller is asked anything.
#include "settings/settings_editor.h"

#include <string_view>

#include "board/conference_table.h"
#include "board/message_base.h"
#include "board/method_menu.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

// Holds the caller's choices while the editor changes them, indexed by conference number. The
// editor fills it from the record, lets the dialogue alter one conference at a time and writes the
// whole array back at the end, so answers reach the disk only through that last step. Answers
// travel through door_state: input_buffer holds what is left of a typed line and command_word the
// word now being judged. A question is shown only when the buffer is empty, so words typed ahead
// answer later questions. Each question loop also ends on logged_off.
ConferenceChoice working_choices[SETTINGS_CONFERENCES];

namespace {

// Strips the update bit, leaving the bare method code that the switches below compare.
constexpr uint8_t METHOD_BITS = 0x7F;

// One key from the caller, upper case. A sysop's key at the console is no answer.
char single_key() {
  uint8_t key = get_key();
  while (key == no_key && !door_state.logged_off) key = get_key();
  if (key >= 'a' && key <= 'z') key = uint8_t(key - 'a' + 'A');
  return char(key);
}

// Any letter without a case of its own falls to the first-kilobytes method, so the caller must
// have checked the letter with is_method_letter before.
uint8_t method_of_answer(char letter) {
  switch (letter) {
    case 'Y':
      return METHOD_YOUR_MAIL;
    case 'A':
    case 'S':
      return METHOD_ALL_MAIL;
    case 'F':
      return METHOD_FIRST_MESSAGES;
    case 'L':
      return METHOD_LAST_MESSAGES;
    case 'K':
      return METHOD_LAST_KILOBYTES;
    default:
      return METHOD_FIRST_KILOBYTES;
  }
}

// Only the codes the door writes: 1 to 6, with or without the update bit.
bool known_method(uint8_t method) {
  const uint8_t code = method & METHOD_BITS;
  return code >= METHOD_YOUR_MAIL && code <= METHOD_FIRST_KILOBYTES &&
         (method == code || method == code + UPDATE_POINTER);
}

// The settings editor refuses A and S only while the pointer is 0.
bool pointer_not_zero(uint16_t c) { return pointer_value(last_read_table[c]) != 0; }

void show_current_setting(uint16_t c) {
  const ConferenceChoice& choice = working_choices[c];
  display_line("Current Settings for this conference : ");
  newline();
  display_line(choice_description(choice));
  newline();
  display("and your last-read pointers WILL ");
  // The update bit is added on top of the method code, so a value below UPDATE_POINTER is a choice
  // without it.
  if (choice.method < UPDATE_POINTER) display("NOT ");
  display_line("be updated.");
  newline();
}

}  // namespace

// The answer of a one-key question, echoed as a line.
char yes_no_key(std::string_view question) {
  display(question);
  const char key = single_key();
  if (key == 'Y') {
    display_line("Yes");
  } else if (key == 'N') {
    display_line("No");
  } else if (!door_state.logged_off) {
    display_line(std::string(1, key));  // the end-of-call code is no key to echo
  }
  return key;
}

bool yes_or_no(char key) { return key == 'Y' || key == 'N'; }

std::string choice_description(const ConferenceChoice& choice) {
  if (!known_method(choice.method)) return "";
  const std::string count = number_text(choice.count);
  switch (choice.method & METHOD_BITS) {
    case METHOD_YOUR_MAIL:
      return "You will recieve all of the mail addressed to you since last time.";
    case METHOD_ALL_MAIL:
      return "You will receive all of the mail since last time.";
    case METHOD_FIRST_MESSAGES:
      return "You will recieve the first " + count + " messages.";
    case METHOD_LAST_MESSAGES:
      return "You will recieve the last " + count + " messages.";
    case METHOD_LAST_KILOBYTES:
      return "You will recieve the last " + count + " kilobytes of mail.";
    // known_method has let only the six codes through, so the first-kilobytes method is the one
    // left here.
    default:
      return "You will recieve the first " + count + " kilobytes of mail.";
  }
}

std::string choice_method_text(const ConferenceChoice& choice) {
  if (!known_method(choice.method)) return "";
  const std::string count = number_text(choice.count);
  switch (choice.method & METHOD_BITS) {
    case METHOD_YOUR_MAIL:
      return "Your mail since last time";
    case METHOD_ALL_MAIL:
      return "All mail since last time";
    case METHOD_FIRST_MESSAGES:
      return "First " + count + " messages in the base";
    case METHOD_LAST_MESSAGES:
      return "Last " + count + " messages in the base";
    case METHOD_LAST_KILOBYTES:
      return "Last " + count + " kilobytes of mail in the base";
    default:
      return "First " + count + " kilobytes of mail in the base";
  }
}

void load_working_choices() {
  take_node_lock();
  const UserSettings record = read_settings_record(record_index);
  release_node_lock();
  for (int i = 0; i < SETTINGS_CONFERENCES; ++i) working_choices[i] = record.choices[i];
}

void store_working_choices() {
  take_node_lock();
  // The record is read again under the same lock as the write, so that its other fields keep what
  // is on disk now, not what was there when the editor started.
  UserSettings record = read_settings_record(record_index);
  for (int i = 0; i < SETTINGS_CONFERENCES; ++i) record.choices[i] = working_choices[i];
  write_settings_record(record_index, record);
  release_node_lock();
}

void choose_conference_method(uint16_t c) {
  const char letter = ask_method(c, pointer_not_zero);
  if (door_state.logged_off) return;

  ConferenceChoice& choice = working_choices[c];
  choice.method = method_of_answer(letter);
  door_state.command_word.clear();
  if (method_takes_count(letter)) choice.count = ask_count(letter);
  if (ask_pointer_update() == 'Y' && !door_state.logged_off)
    choice.method = uint8_t(choice.method + UPDATE_POINTER);
}

void settings_editor() {
  load_working_choices();
  newline();

  char answer = '\0';
  while (!yes_or_no(answer) && !door_state.logged_off) {
    newline();
    display_line("NOTE:");
    display_line("If you do NOT delete your previous configuration, you will be able to");
    display_line("modify it.");
    newline();
    answer = yes_no_key("Do you want to delete your previous configuration -> ");
  }
  if (answer == 'Y') {
    for (ConferenceChoice& choice : working_choices) choice.method = METHOD_NONE;
  }
  newline();

  while (!door_state.logged_off) {
    if (door_state.input_buffer.empty()) {
      display(yellow_code() + "Conference to work with (N to end; L to List) -> ");
      input_line();
      newline();
    }
    next_command_word();
    if (door_state.logged_off) break;
    const std::string word = door_state.command_word;
    const char first = first_of_command_word();
    if (first == '?' || first == 'L') {
      display_file(node_config.cnfn_path, 1);
      newline();
    }
    if (first == 'N') break;
    const uint16_t c = word_number(word);
    if (c == 0 && first != '0') continue;
    door_state.command_word.clear();
    if (!check_conference_access(c)) continue;

    newline();
    if (working_choices[c].method != METHOD_NONE) {
      show_current_setting(c);
      char remove = '\0';
      while (!yes_or_no(remove) && !door_state.logged_off) {
        remove = yes_no_key("Do you want to remove this conference from your configuration -> ");
      }
      if (remove == 'Y') {
        working_choices[c].method = METHOD_NONE;
      } else if (remove == 'N') {
        choose_conference_method(c);
      }
    } else {
      choose_conference_method(c);
    }
  }

  store_working_choices();
}

void view_settings() {
  take_node_lock();
  // Reads the record itself rather than working_choices, which is filled only when the editor
  // runs.
  const UserSettings record = read_settings_record(record_index);
  release_node_lock();

  newline();
  display_line(pad_right("Conf #", 10) + pad_right("Extraction Method", 40) + "L/R Update");
  newline();
  for (int i = 0; i < SETTINGS_CONFERENCES; ++i) {
    const ConferenceChoice& choice = record.choices[i];
    // Conferences without a choice get no row, so the table may consist of its heading alone.
    if (choice.method == METHOD_NONE) continue;
    display_line(pad_right(number_text(i), 10) + pad_right(choice_method_text(choice), 40) +
                 (choice.method > UPDATE_POINTER ? "Yes" : "No"));
  }
}
