// The mail packet: building, the packing hand-off, sending (see packet_builder.h).
#include "download/packet_builder.h"

#include <cstring>
#include <vector>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/transfer_protocol.h"
#include "common/helpers.h"
#include "common/run_error.h"
#include "download/qwk_packet.h"
#include "pc/dos.h"
#include "platform/dos_services.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"

namespace {

std::string work_name(std::string_view name) {
  return door_core.work_directory + "\\" + std::string(name);
}

// Writes a small text file anew: each line followed by CR LF.
void write_text_file(const std::string& name, std::initializer_list<std::string> lines) {
  const int16_t handle = create_record_file(name);
  for (const std::string& line : lines) {
    const std::string text = line + "\r\n";
    write_record_bytes(handle, reinterpret_cast<const uint8_t*>(text.data()),
                       uint16_t(text.size()));
  }
  close_record_file(handle);
}

void write_entry(int16_t handle, const SelectionEntry& entry) {
  uint8_t bytes[SELECTION_ENTRY_SIZE];
  encode_record(entry, bytes);
  write_record_bytes(handle, bytes, SELECTION_ENTRY_SIZE);
}

// Extracts one conference of the selection through the writer; the number of
// messages picked.
int32_t extract_conference(const SelectionEntry& e, const MessageWriter& out) {
  const std::string& path =
      e.conference < MAX_CONFERENCES ? conference_table.entries[e.conference].path : "";
  record_extraction_high(e.conference, path);
  BlockFile base;
  block_open(base, path);
  block_seek(base, 1);
  display(cyan_code() + trim_right(conference_short_name(e.conference)) + " : ");
  const int32_t pointer = e.conference < SETTINGS_CONFERENCES
                              ? int32_t(pointer_value(last_read_table[e.conference]))
                              : 0;
  const std::string index_name = message_index_file_name(path);
  const int32_t count = int32_t(e.count);
  int32_t k = 0;
  switch (e.method_letter) {
    case 'A':
      k = extract_since(out, base, pointer, index_name);
      break;
    case 'F':
      k = extract_messages(out, base, count);
      break;
    case 'K':
      k = extract_last_kilobytes(out, base, count);
      break;
    case 'L':
      k = extract_last(out, base, count, index_name);
      break;
    case 'M':
      k = extract_first_kilobytes(out, base, count);
      break;
    case 'Y':
      k = extract_your_mail(out, base, pointer, index_name);
      break;
    default:
      break;
  }
  block_close(base);
  return k;
}

// The door's own packet: each conference into its conference file, which is
// left out of the packet when nothing was copied.
int32_t extract_into_conference_file(const SelectionEntry& e) {
  BlockFile conference_file;
  const std::string file_name = conference_file_name(e.conference);
  block_create(conference_file, file_name);
  // The filler block the reader passes over.
  const uint8_t filler[MESSAGE_BLOCK_SIZE] = {};
  block_write(conference_file, filler);
  const int32_t k = extract_conference(e, conference_file_writer(conference_file));
  block_close(conference_file);
  if (k < 1) delete_if_exists(file_name);
  return k;
}

}  // namespace

std::string mail_packet_name() { return work_name(node_config.codename + ".ml"); }
std::string list_file_name() { return work_name(node_config.codename + ".LST"); }
std::string conference_file_name(uint16_t conference) {
  return work_name(node_config.codename + "." + number_text(conference));
}
std::string queue_file_name() { return "queue." + node_text(); }

std::string pack_command_line() {
  return "pkarc m " + mail_packet_name() + " " + work_name(node_config.codename + ".*");
}

void build_packet(SelectionList& list) {
  const bool qwk = caller_packet_format() == PACKET_FORMAT_QWK;
  // A build that fails (a full disk) leaves nothing of itself in the work directory.
  WorkDirectoryGuard guard;
  const int16_t list_file = qwk ? int16_t(-1) : create_record_file(list_file_name());
  const int16_t queue_file = create_record_file(queue_file_name());
  start_extracted_highs();
  if (qwk) qwk_packet_begin();
  std::vector<uint16_t> taken;
  bool packet_has_messages = false;
  uint32_t total = 0;
  while (!selection_empty(list) && !door_state.logged_off) {
    SelectionEntry e = selection_pop(list);
    const int32_t k = qwk ? extract_conference(e, qwk_packet_writer(e.conference))
                          : extract_into_conference_file(e);
    total += uint32_t(k);
    if (uint16_t(total) >= node_config.max_messages) {
      newline();
      if (!selection_empty(list)) {
        display_line("Message Limit reached - Remaining Conferences Cancelled.");
        selection_clear(list);
      }
    }
    write_entry(queue_file, e);
    taken.push_back(e.conference);
    e.count = 1;
    if (k > 0) {
      if (!qwk) write_entry(list_file, e);
      packet_has_messages = true;
    }
  }
  close_record_file(queue_file);
  if (!qwk) close_record_file(list_file);
  if (qwk) {
    if (packet_has_messages) {
      qwk_packet_finish(taken);
    } else {
      qwk_packet_abandon();
    }
  }
  guard.end();
  if (!packet_has_messages) {
    empty_work_directory();
    return;
  }
  // The QWK packet is ready now: it is sent in this run, without a hand-off.
  if (qwk) {
    send_qwk_packet();
    return;
  }
  start_download_handoff();
}

void start_download_handoff() {
  write_text_file(node_file_name("sub", ".bat"), {pack_command_line(), "quill" + node_text()});
  write_text_file(node_file_name("down"), {"delete me!"});
  close_door();
}

int32_t transfer_minutes(uint32_t size, std::string_view connect_speed) {
  int64_t speed = 0;
  for (char c : connect_speed) {
    if (c >= '0' && c <= '9') speed = speed * 10 + (c - '0');
  }
  if (speed == 1920) speed = 9600;
  const int64_t cps = speed / 10;
  if (cps < 1) return -1;
  // Both divisions round to the nearest whole number, halves upward.
  const int64_t seconds = (2 * int64_t(size) + cps) / (2 * cps);
  return int32_t((2 * seconds + 60) / 120);
}

bool transfer_fits(int32_t minutes, int32_t minutes_left) {
  // 1.2 * minutes + 3 <= minutes_left, in tenths so that it is exact.
  return 12 * int64_t(minutes) + 30 <= 10 * int64_t(minutes_left);
}

namespace {

struct PacketNames {
  std::string file;        // in the work directory
  std::string shown;       // C.ML or C.QWK
  std::string local_name;  // of the local caller's copy
};

// The caller at the local console takes the packet as a file. An empty answer,
// or A, gives up: the transfer has failed and nothing is copied.
bool copy_to_local_destination(const PacketNames& names) {
  for (;;) {
    if (door_state.input_buffer.empty()) {
      display(yellow_code() + "where do you want your mail packet -> ");
      input_line();
    }
    // A call that ended at the question has received nothing.
    if (door_state.logged_off) return false;
    next_command_word();
    std::string destination = door_state.command_word;
    if (destination.empty() || destination == "A") return false;
    if (destination.back() == '\\') destination.pop_back();
    const std::string target = destination.find(names.shown) != std::string::npos
                                   ? destination
                                   : destination + "\\" + names.local_name;
    // A mistyped directory is said and asked again, never the end of the door.
    const std::string directory = directory_part(target);
    if (!directory_found(directory)) {
      display_line("Directory not found: " + directory);
      door_state.input_buffer.clear();
      continue;
    }
    copy_file(names.file, target);
    display_line("Mail packet copied to " + target);
    newline();
    return true;
  }
}

bool send_with_dsz(char protocol, const PacketNames& names) {
  const int index = protocol_index(protocol);
  if (index < 0) return false;
  const std::string tail = node_config.protocol_commands[index].send_command + " " +
                           door_core.work_directory + "\\" + names.shown;
  uint8_t exit_code = 0;
  // A driver that cannot be started at all has sent nothing.
  if (!run_protocol_driver(tail, exit_code)) return false;
  return exit_code == 0;
}

// The restart job's steps for a packet: its file, the name the caller is shown
// (and DSZ is given) and the name the local caller's copy gets.
void send_named_packet(const PacketNames& names) {
  const std::string& packet = names.file;
  newline();
  // No packet (the archiver made none) is fatal.
  const int16_t handle = open_named_file(packet);
  const uint32_t size = record_file_size(handle);
  caller_log("Packet prepared (" + number_text(size) + " bytes) : " + names.shown, true);
  if (!door_state.local_login) {
    const std::string_view speed = door_state.pcboard_sys.connect_speed.view();
    const int32_t minutes = transfer_minutes(size, speed);
    close_record_file(handle);
    newline();
    // Without a usable connect speed no estimate can be made: the time limit of
    // the call still holds during the transfer.
    if (minutes >= 0) {
      if (!transfer_fits(minutes, minutes_left())) {
        display_line(red_code() + "Sorry, not enough time left for download of mail!");
        delete_if_exists(packet);
        delete_if_exists(queue_file_name());
        delete_extracted_highs();
        caller_log("User does not have enough time to download packet!", false);
        return;
      }
      display_line(cyan_code() + "Approximate time for download : " + number_text(minutes) +
                   " minutes.");
    }
  } else {
    close_record_file(handle);
  }
  newline();
  char protocol = '\0';
  if (!door_state.local_login) protocol = choose_protocol();

  // Shown even when words are waiting: the answer replaces them.
  std::string ready = cyan_code() + "Ready to send " + names.shown + ".  ";
  ready += yellow_code() + "Press (enter) to continue or (A)bort -> ";
  display(ready);
  input_line();
  next_command_word();
  if (!door_state.command_word.empty() && door_state.command_word[0] == 'A') {
    caller_log("User aborted transfer!", false);
    delete_if_exists(packet);
    return;
  }
  door_state.line_count = 1;
  const bool good =
      door_state.local_login ? copy_to_local_destination(names) : send_with_dsz(protocol, names);
  door_state.line_count = 1;
  if (good) {
    delete_if_exists(packet);
    record_transfer();
    caller_log("Packet successfully transmitted.", false);
    newline();
    display_line(cyan_code() + "Updating last read pointers...");
    newline();
    apply_pointer_updates();
  } else {
    caller_log("Transfer aborted!", true);
    delete_if_exists(packet);
    delete_if_exists(queue_file_name());
    delete_extracted_highs();
  }
}

}  // namespace

void send_packet() {
  send_named_packet(
      {mail_packet_name(), node_config.codename + ".ML", node_config.codename + ".ml"});
}

void send_qwk_packet() {
  send_named_packet(
      {qwk_packet_name(), node_config.codename + ".QWK", node_config.codename + ".QWK"});
}
