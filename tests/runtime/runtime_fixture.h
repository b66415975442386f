// A small PCBoard node for runtime tests: a fresh host directory as drive C:
// with PCB\PCBOARD.DAT, PCB\USERS and PCB\PCBOARD.SYS, the program started with
// chosen parameters on the virtual clock, and what the caller was sent captured
// through the debug trace.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/pc.h"
#include "platform/bios_screen.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"
#include "runtime/startup.h"
#include "support/temp_dir.h"

class RuntimeTest : public HostDirTest {
 public:
  RuntimeTest() : HostDirTest("runtime") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostDirTest::SetUp());
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("QUILL_DRIVE_C", dir.c_str(), 1);
    unsetenv("LINDEBUG");
    mkdir((dir + "/PCB").c_str(), 0755);
    while (key_pressed()) read_key();
  }
  void TearDown() override {
    close_trace_file();
    ASSERT_EQ(chdir("/"), 0);
    HostDirTest::TearDown();
  }

  // The program's parameters (pc_start), the virtual clock, then program start.
  void start_program(const std::vector<std::string>& params,
                     int64_t clock = pc_clock_from_parts(2026, 12, 22, 14, 0, 0)) {
    // The state reset forgets an open trace: close it first, so that no test
    // leaves a DOS handle behind for the tests after it.
    close_trace_file();
    std::vector<std::string> all = {"quillrun"};
    all.insert(all.end(), params.begin(), params.end());
    std::vector<char*> argv;
    for (std::string& p : all) argv.push_back(p.data());
    pc_start(int(argv.size()), argv.data());
    pc_clock_set_virtual(clock);
    program_start();
  }

  // The values of a small board: USERS, the caller log, no event, no graphics.
  static PcboardDat sample_dat() {
    PcboardDat dat;
    dat.version = PCBOARD_DAT_VERSION;
    dat.sysop_name = "THE SYSOP";
    dat.users_path = "C:\\PCB\\USERS";
    dat.caller_log_path = "C:\\PCB\\CALLER";
    dat.com_port = "COM1";
    dat.offhook_command = "ATH1";
    dat.node_text = "1";
    dat.archive_extension = ".ARC";
    dat.default_color_first = "0";
    dat.default_color_second = "37";
    dat.event_time = "00:00";
    dat.printer_number = "1";
    return dat;
  }
  void write_dat(const PcboardDat& dat) {
    std::vector<std::string> lines;
    encode_pcboard_dat(dat, lines);
    write_lines("PCB/PCBOARD.DAT", lines);
  }
  void write_lines(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    write_file(name, text);
  }

  // A caller logged in at the local console (record 2 of USERS).
  static PcboardSys sample_sys() {
    PcboardSys sys = blank_pcboard_sys();
    sys.printer_flag.set(false);
    sys.page_bell_flag.set(false);
    sys.alarm_flag.set(true);
    sys.graphics_mode = 'N';
    sys.user_record = 2;
    sys.first_name.set("JOHN");
    sys.full_name.set("JOHN DOE");
    sys.logon_minute = 14 * 60;
    sys.logon_time.set("14:00");
    sys.time_allowed = 60;
    sys.minutes_added = 0;
    sys.minutes_granted = 0;
    sys.minutes_credit = 0;
    sys.node_number = 1;
    return sys;
  }
  void write_sys(const PcboardSys& sys) {
    uint8_t bytes[PCBOARD_SYS_SIZE];
    encode_record(sys, bytes);
    write_file("PCB/PCBOARD.SYS", std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
  }

  // USERS records with a recognisable byte pattern in every kept field.
  static UsersRecord sample_user(int n) {
    uint8_t bytes[USERS_RECORD_SIZE];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 7 + n);
    UsersRecord u;
    decode_record(bytes, u);
    u.user_name.set("USER " + std::to_string(n));
    u.last_date_on.set("261221");
    u.page_length = 23;
    u.minutes_today = 10;
    return u;
  }
  void write_users(int count) {
    std::string all;
    for (int n = 1; n <= count; ++n) all += users_bytes(sample_user(n));
    write_file("PCB/USERS", all);
  }
  static std::string users_bytes(const UsersRecord& u) {
    uint8_t bytes[USERS_RECORD_SIZE];
    encode_record(u, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
  }

  // A whole board: PCBOARD.DAT, three USERS records, PCBOARD.SYS.
  void write_board(const PcboardDat& dat = sample_dat(), const PcboardSys& sys = sample_sys()) {
    write_dat(dat);
    write_users(3);
    write_sys(sys);
  }

  // A call at the local console (PCBOARD.SYS connect speed "Local"), started up,
  // with what is sent from then on captured.
  void start_call(const PcboardDat& dat = sample_dat(), const PcboardSys& sys = sample_sys(),
                  int64_t clock = pc_clock_from_parts(2026, 12, 22, 14, 0, 0)) {
    write_board(dat, sys);
    write_lines("quill1.cnf", {"HANDSHAKE", "SAMPLE"});
    start_program({"quill1.cnf", "C:\\PCB"}, clock);
    door_startup();
    begin_capture();
  }

  // What display sends from now on is collected in the trace file.
  void begin_capture() {
    close_trace_file();
    std::remove((dir + "/CAPTURE.OUT").c_str());
    door_state.trace_file_name = "CAPTURE.OUT";
    open_trace_file();
  }
  // What was sent since begin_capture (or the last call); collecting goes on.
  std::string sent() {
    close_trace_file();
    std::string text = read_file("CAPTURE.OUT");
    begin_capture();
    return text;
  }

  void write_file(const std::string& name, const std::string& content) const {
    make_file(name, content);
  }
  std::string read_file(const std::string& name) const { return file_content(name); }
  static size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }
};
