// The reply upload command and its hand-off (see reply_intake.h).
#include "upload/reply_intake.h"

#include <vector>

#include "board/door_files.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/transfer_protocol.h"
#include "common/helpers.h"
#include "pc/dos.h"
#include "pc/host_files.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"
#include "upload/post_replies.h"
#include "upload/qwk_intake.h"

namespace {

// Fewer minutes than this left and nothing is received.
constexpr int16_t UPLOAD_MINUTES_NEEDED = 10;

void write_text_file(const std::string& name, const std::string& text) {
  int16_t handle = create_record_file(name);
  write_record_bytes(handle, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
  close_record_file(handle);
}

// The local console's copy: the caller names the packet's place, or the packet.
// A place without the packet is said and asked again; an empty answer, or A,
// gives up: the transfer has failed.
bool copy_local_packet() {
  const std::string packet = node_config.codename + ".REP";
  for (;;) {
    display_yellow("Where is the mail packet? ");
    input_line();
    // A call that ended at the question has sent nothing.
    if (door_state.logged_off) return false;
    std::string source = door_state.input_buffer;
    door_state.input_buffer.clear();  // the whole line was the answer
    const size_t first = source.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    if (source.find_last_not_of(' ') == first && source[first] == 'A') return false;
    if (source.back() == '\\') source.pop_back();
    if (source.find(packet) == std::string::npos) source += "\\" + packet;
    if (file_exists(source)) {
      copy_file(source, reply_packet_name());
      return true;
    }
    const std::string directory = directory_part(source);
    if (!directory_found(directory)) {
      display_line("Directory not found: " + directory);
    } else {
      display_line("No " + packet + " in " + directory);
    }
  }
}

// The protocol driver receives the packet; true when it reports a good transfer.
bool receive_with_driver(char protocol) {
  int p = protocol_index(protocol);
  if (p < 0) return false;  // the call ended at the protocol question
  const std::string tail =
      node_config.protocol_commands[p].receive_command + " " + reply_packet_name();
  uint8_t exit_code = 0;
  if (!run_protocol_driver(tail, exit_code)) return false;
  return exit_code == 0;
}

// True when the work directory holds a file besides the reply packet itself.
bool reply_packet_unpacked() {
  std::vector<HostEntry> entries;
  if (dos_host_list(door_core.work_directory.c_str(), entries) != DOS_OK) return false;
  const std::string packet = upper_case(node_config.codename + ".REP");
  for (const HostEntry& entry : entries)
    if (!entry.directory && upper_case(entry.name) != packet) return true;
  return false;
}

// A QWK reply packet (a ZIP archive) is read here, in this run, into the reply
// files the archiver would leave, and posted at once; a refused one is said and
// nothing of it is posted.
void post_qwk_reply() {
  const std::string packet = node_config.codename + ".REP";
  const WorkDirectoryGuard guard;
  std::string why;
  std::vector<QwkAreaChange> changes;
  if (!unpack_qwk_reply(reply_packet_name(), changes, why)) {
    caller_log(packet + " could not be unpacked: nothing was posted.", true);
    display_line(packet + ": " + why);
    caller_log(packet + ": " + why, false);
    empty_work_directory();
    newline();
    return;
  }
  apply_area_changes(changes);
  post_replies();
}

}  // namespace

std::string reply_packet_name() {
  return door_core.work_directory + "\\" + node_config.codename + ".REP";
}

void upload_command() {
  newline();
  if (file_exists(node_file_name("up"))) {
    // The archiver leaves the packet and writes nothing when it refuses it.
    if (file_exists(reply_packet_name()) && !reply_packet_unpacked()) {
      caller_log(node_config.codename + ".REP could not be unpacked: nothing was posted.", true);
      empty_work_directory();
      newline();
      return;
    }
    const WorkDirectoryGuard guard;
    post_replies();
    return;
  }
  char protocol = '*';
  if (!door_state.local_login) protocol = choose_protocol();
  // Colour codes depend on the colour sent before them: build the line in order.
  std::string line = cyan_code() + "Ready to receive " + node_config.codename + ".REP" + ".  ";
  line += yellow_code() + "Press <ENTER> to continue or A to abort -> ";
  display(line);
  input_line();
  next_command_word();
  if (!door_state.command_word.empty() && door_state.command_word[0] == 'A') return;
  newline();
  if (minutes_left() < UPLOAD_MINUTES_NEEDED) {
    caller_log("Sorry, not enough time for complete upload!", true);
    newline();
    return;
  }
  door_state.line_count = 1;
  // A copy the disk refuses leaves no piece of the packet behind.
  WorkDirectoryGuard guard;
  const bool good = door_state.local_login ? copy_local_packet() : receive_with_driver(protocol);
  guard.end();
  door_state.line_count = 1;
  if (good && file_exists(reply_packet_name())) {
    caller_log(node_config.codename + ".REP successfully received.", false);
    if (is_qwk_reply_packet(reply_packet_name())) {
      post_qwk_reply();
      return;
    }
    start_upload_handoff();
  }
  caller_log("Transfer unsuccessful!", true);
  delete_if_exists(reply_packet_name());
}

void start_upload_handoff() {
  const std::string& w = door_core.work_directory;
  write_text_file(node_file_name("sub", ".bat"), "pkxarc " + w + "\\" + node_config.codename +
                                                     ".rep " + w + "\r\n" + "quill" + node_text() +
                                                     "\r\n");
  write_text_file(node_file_name("up"), "delete me!\r\n");
  close_door();
}
