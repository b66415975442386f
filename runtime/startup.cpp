// Program start and door_startup: command line, local mode, PCBoard's files,
// line 1 of the node configuration file, the port, the status line, the derived
// names, the LINDEBUG trace and the event check.
#include "runtime/startup.h"

#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/pc.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_files.h"
#include "runtime/serial_port.h"
#include "runtime/sysop_console.h"
#include "runtime/time_exit.h"

namespace {

// The current directory of the current drive, as "C:\PCB\DOOR".
std::string current_directory() {
  std::string directory;
  dos_get_cwd(0, directory);
  std::string drive = std::string(1, char('A' + dos_get_drive())) + ":\\";
  return cut(drive + directory, START_TEXT_CAPACITY);
}

}  // namespace

void apply_port_mode_line() {
  door_state.home_directory = current_directory();
  serial_state.bios_serial = true;
  door_state.local_echo = true;
  if (door_state.config_file_name == "NONE") return;
  HandleText file;
  assign_handle_text(file, door_state.config_file_name);
  if (text_reset(file) != 0) cannot_open();
  std::string line;
  text_read_line(file, line, 255);
  // A file that opens but cannot be read is a run-time error, not an empty line.
  if (last_dos_error != DOS_OK) run_error(last_dos_error);
  upper_in_place(line);
  door_state.port_mode = line.empty() ? ' ' : line[0];
  if (!door_state.local_login) {
    if (door_state.port_mode == 'I' || door_state.port_mode == 'H')
      serial_state.bios_serial = false;
    if (door_state.port_mode == 'P') door_state.local_echo = false;
  }
  text_close(file);
}

namespace {

// Local mode: the sysop tests the door at the console as record 1 of USERS.
void local_defaults() {
  DoorState& s = door_state;
  PcboardSys& sys = s.pcboard_sys;
  s.start_code = 'K';
  s.home_directory = current_directory();
  s.connect_speed_text = "Local";
  s.full_name = "SYSOP";
  s.first_name = "SYSOP";
  sys.logon_time.set(time_text());
  sys.alarm_flag.set(true);
  sys.user_record = 1;
  sys.minutes_added = 0;
  sys.minutes_granted = 0;
  sys.minutes_credit = 0;
  sys.logon_minute = uint16_t(minutes_today());
  sys.time_allowed = 120;
  sys.current_conference = 0;
  sys.graphics_mode = 'N';
  s.graphics = false;
  read_pcboard_dat();
  load_caller_record();
  s.full_name = "SYSOP";
  if (s.pcboard_dat.local_graphics) {
    s.graphics = true;
    sys.graphics_mode = 'Y';
  }
}

}  // namespace

void program_start() {
  screen_take_over();
  reset_door_state();
  reset_queues();
  DoorState& s = door_state;
  s.debug_trace = false;
  s.last_accounting = seconds_today();
  s.config_file_name = cut(dos_param(1), START_TEXT_CAPACITY);
  s.system_directory = cut(dos_param(2), START_TEXT_CAPACITY);
  if (s.system_directory.size() == 3) s.system_directory.pop_back();
  s.parameter3 = cut(dos_param(3), 255);
  s.command_word = s.parameter3;
  s.start_code = s.parameter3.empty() ? '-' : s.parameter3[0];
  s.caller_log_name.clear();
  s.door_bat_name = make_path(s.system_directory, "$DOOR.BAT");
  s.door_log_name = make_path(s.system_directory, "$DOOR.LOG");
  s.door_nam_name = make_path(s.system_directory, "$DOOR.NAM");
  s.pcboard_sys_name = make_path(s.system_directory, "PCBOARD.SYS");
  std::string comspec;
  dos_get_env("COMSPEC", comspec);
  s.comspec = cut(comspec, START_TEXT_CAPACITY);
}

void door_startup() {
  DoorState& s = door_state;
  s.program_name = "Lintel";
  install_error_trap();
  const int count = dos_param_count();
  if (count < 2) {
    screen_line();
    // The usage lines go to the host's standard error too: started from a shell
    // without the screen, the sysop sees them at once.
    for (const char* line : {"Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]",
                             "Example: lintel lintel.cnf c:\\pcb2 LOCAL"}) {
      screen_line(line);
      pc_report_line(line);
    }
    error_exit(" Invalid command parameters");
  }
  s.local_mode = dos_param(count) == "LOCAL";
  if (!s.local_mode) {
    read_pcboard_sys();
    read_pcboard_dat();
    apply_port_mode_line();
    load_caller_record();
  } else {
    local_defaults();
  }
  set_text_attribute(NORMAL_VIDEO);
  open_port();
  check_carrier();
  status_line_start();
  derive_file_names();
  if (env_is_on("LINDEBUG")) open_trace_file();
  s.input_buffer.clear();
  s.command_word.clear();
  if (s.debug_trace)
    write_trace(date_text() + " " + time_text() + " (" + s.connect_speed_text + ") " + s.full_name +
                "\r\n");
  event_check();
}
