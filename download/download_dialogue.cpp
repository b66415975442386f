// The mail download command and its selection dialogue (see download_dialogue.h).
#include "download/download_dialogue.h"

#include <string>

#include "board/conference_table.h"
#include "board/message_base.h"
#include "board/method_menu.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "download/packet_builder.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

namespace {

constexpr const char* NOT_OFFERED = "N/A";
// The dialogue compares whole member-list lines (up to 255 characters).
constexpr size_t MEMBER_LINE_CAPACITY = 255;

bool already_selected(const SelectionList& list, uint16_t c) {
  for (const SelectionNode* node = list.first; node != nullptr; node = node->next) {
    if (node->entry.conference == c) return true;
  }
  return false;
}

// The pointer check of the methods A and S: a pointer of 0, or one at (or raised
// to) the base's lowest number, cannot say what is new. The pointer is kept within
// the base's numbers for the rest of the run.
bool pointer_usable(uint16_t c) {
  int64_t r = pointer_value(last_read_table[c]);
  if (r == 0) return false;
  const BaseNumbers numbers = read_base_numbers(conference_table.entries[c].path);
  if (r > numbers.high_number) {
    r = numbers.high_number;
  } else if (r < numbers.low_number) {
    r = numbers.low_number;
  }
  set_pointer_value(last_read_table[c], r);
  return r != numbers.low_number;
}

}  // namespace

bool check_selection_access(const SelectionList& list, uint16_t c) {
  // A number beyond the table and a conference not offered: the table's own rule
  // shows the reason.
  if (int32_t(c) > conference_table.conference_count ||
      conference_table.entries[c].path == NOT_OFFERED) {
    return check_conference_access(c);
  }
  if (already_selected(list, c)) {
    display_line(red_code() + "You have already selected that conference!");
    newline();
    return false;
  }
  if (c >= 1 && c < REGISTERED_CONFERENCES) return check_conference_access(c);
  const std::string members = "private." + number_text(c);
  if (!file_found(members) || door_core.is_sysop || private_member(c, MEMBER_LINE_CAPACITY))
    return true;
  display_line(red_code() + "You are not registered in that conference!");
  newline();
  return false;
}

void select_mail(SelectionList& list) {
  for (;;) {
    if (door_state.input_buffer.empty()) {
      display(yellow_code() + "Conference to get (N to end; L to List) -> ");
      input_line();
      newline();
    }
    next_command_word();
    const std::string word = door_state.command_word;
    char first = first_of_command_word();
    if (first == '?' || first == 'L') {
      display_file(node_config.cnfn_path, 1);
      newline();
    }
    const uint16_t number = word_number(word);
    if (number == 0 && first != '0' && first != 'N' && first != 'C' && !door_state.logged_off)
      continue;
    // C alone takes the stored choices; a word with digits, such as CONF7 or C0,
    // names a conference.
    if (first == 'C' && word.find_first_of("0123456789") == std::string::npos) {
      load_saved_choices(list);
      first = 'N';
    }
    const int32_t c = first == 'N' ? -1 : int32_t(number);
    door_state.command_word.clear();

    bool accepted = c == -1 || (c >= 0 && check_selection_access(list, uint16_t(c)));
    if (!accepted && first != 'N' && !door_state.logged_off) continue;
    if (first == 'N') return;

    // The method, asked until a known letter comes, then its count and the
    // pointer question.
    const uint16_t conference = uint16_t(c);
    char method = ask_method(conference, pointer_usable);
    if (method == 'S') method = 'A';
    door_state.command_word.clear();
    const uint32_t count = method_takes_count(method) ? ask_count(method) : 0;
    const char update = ask_pointer_update();

    SelectionEntry entry;
    entry.update = update;
    entry.method_letter = method;
    entry.conference = conference;
    entry.count = count;
    entry.base_name = conference_short_name(conference);  // its first 8 characters
    selection_append(list, entry);
    if (door_state.logged_off) return;
  }
}

void download_command() {
  if (!door_core.reentry) newline();
  newline();
  if (file_exists(node_file_name("down"))) {
    send_packet();
    return;
  }
  SelectionList list;
  selection_clear(list);
  if (!door_core.reentry) newline();
  select_mail(list);
  newline();
  build_packet(list);
}
