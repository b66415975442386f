// The door's main line and its main command loop.
#include "door/door_core.h"

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "download/download_dialogue.h"
#include "pc/dos.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"
#include "settings/packet_format.h"
#include "settings/settings_editor.h"
#include "upload/reply_intake.h"

namespace {

constexpr const char* VERSION = "2.72  ";

}  // namespace

// Both ways out end in close_door: a missing CONF.QUL stops the run before any node state is set
// up, and otherwise main_command_loop returns here after Q or once logged_off is set.
void door_main() {
  door_state.program_name = "Quillpost";
  door_core.is_sysop = false;
  if (!file_exists("CONF.QUL")) {
    display("\x1b[2J");
    newline();
    display_line(red_code() + "CANNOT LOCATE CONF.QUL!");
    newline();
    close_door();
  }
  door_core.node_number = door_state.pcboard_sys.node_number;
  // Node 0 counts as node 1, settled here before the work directory's name is built.
  if (door_core.node_number == 0) door_core.node_number = 1;
  door_core.work_directory = "work" + node_text();
  // A failed creation means, as a rule, that the directory is there already.
  if (dos_mkdir(door_core.work_directory.c_str()) == DOS_OK) {
    caller_log(door_core.work_directory + " directory created!", true);
  }
  unpack_conference_flags();
  main_command_loop();
  close_door();
}

// Start-up runs once, then each round serves the flag files first and the caller's commands after
// them.
void main_command_loop() {
  const std::string up_flag = node_file_name("up");
  const std::string down_flag = node_file_name("down");

  newline();
  // The flags as found at start; nothing before the first command changes them,
  // so the first round of the loop takes these instead of looking again.
  bool up_waiting = file_exists(up_flag);
  bool down_waiting = file_exists(down_flag);
  // Either flag makes this a reentry: the work directory keeps its contents and the greetings are
  // skipped. Without a flag the directory is emptied.
  door_core.reentry = up_waiting || down_waiting;
  if (door_core.reentry) {
    delete_if_exists(node_file_name("sub", ".bat"));
  } else {
    empty_work_directory();
    display_line(green_code() + "The Quillpost Door program, version " + VERSION);
    newline();
  }
  if (!door_core.reentry) {
    display_file("QuillWl", 1);
    if (door_state.graphics) display("\x1b[0;37;40m");
    newline();
  }
  load_conference_table();
  read_node_config();
  door_core.is_sysop = door_state.pcboard_sys.user_record == 1;
  if (door_core.is_sysop && !door_core.reentry) {
    newline();
    display(cyan_code());
    display_line("Welcome Quillpost SysOp!");
    newline();
  }
  display_line(cyan_code() + "Checking user data...");
  // Has to come before the first command, since it sets record_index and expert_mode, which the
  // prompt and toggle_expert_mode use.
  check_caller_record();
  if (!door_core.reentry) {
    newline();
    // Colour codes depend on the colour sent before them: build the line in order.
    std::string line = cyan_code() + "The codename for this board is ";
    line += blue_code() + node_config.codename;
    line += cyan_code() + ".";
    display_line(line);
  }

  bool first_round = true;
  while (!door_state.logged_off) {
    newline();
    bool known = first_round;  // the flags as found at start still hold
    first_round = false;
    if (known ? up_waiting : file_exists(up_flag)) {
      upload_command();
      delete_if_exists(up_flag);
      // The upload may have changed what is on disk, so the down flag is looked up anew even in
      // the first round, whatever down_waiting says.
      known = false;
    }
    if (known ? down_waiting : file_exists(down_flag)) {
      download_command();
      // The flag goes only after the command has returned. Left in place, it would start the same
      // download again next round.
      delete_if_exists(down_flag);
    }
    // An empty line brings the prompt back. Input already waiting in input_buffer skips the menu
    // and the prompt.
    while (door_state.input_buffer.empty() && !door_state.logged_off) {
      if (!door_core.expert_mode) display_file("Menu", 1);
      show_time_left(true);
      display("Quillpost Door Command -> ");
      input_line();
    }
    if (door_state.logged_off) continue;
    next_command_word();
    // Only the first character counts, so QUIT acts as Q. An empty word gives '\0', which matches
    // no case and starts another round.
    const char command = door_state.command_word.empty() ? '\0' : door_state.command_word[0];
    switch (command) {
      case '?':
      case 'H':
        door_core.expert_mode = false;  // for this run only; the stored setting stays
        show_help();
        break;
      case 'C':
      case 'L':
        settings_editor();
        break;
      case 'D':
      case 'R':
        download_command();
        break;
      case 'G':
        // Ends the loop through its condition, whereas Q returns at once and leaves logged_off as
        // it is.
        door_state.logged_off = true;
        door_state.start_code = 'g';
        break;
      case 'P':
        packet_format_command();
        break;
      case 'Q':
        return;
      case 'S':
      case 'U':
        upload_command();
        break;
      case 'V':
        view_settings();
        break;
      case 'X':
        toggle_expert_mode();
        break;
      default:
        break;
    }
  }
}

void show_help() { display_file("DOOR.HLP", 1); }

// Flips the run's value, not the stored one. With 1 stored, H sets the run to false, and X then
// turns it true and stores 1 again. The record is read afresh under the node lock, so its other
// fields go back as they are on disk.
void toggle_expert_mode() {
  door_core.expert_mode = !door_core.expert_mode;
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  record.expert_mode = door_core.expert_mode ? 1 : 0;
  write_settings_record(record_index, record);
  release_node_lock();
}
