// quillmail test support: a makeboard board whose caller downloads a mail packet
// and uploads a reply packet through the real door chain (dosbatch, quillrun,
// pkarc, pkxarc) at the local console, and quillmail run as a program. Header
// only.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/board_run.h"
#include "support/program_run.h"
#include "support/pty_session.h"

constexpr int CHAIN_WAIT_MS = 20000;
constexpr const char* CHAIN_CALLER = "JOHN DOE";  // USERS record 2: conferences 0, 1 and 3
constexpr int CHAIN_CALLER_RECORD = 2;

struct QuillmailRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline QuillmailRun run_quillmail(const std::vector<std::string>& args) {
  ProgramRun run;
  run.argv = {std::string(QUILL_BIN) + "/quillmail"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.timeout_ms = 60000;
  QuillmailRun r;
  if (!run_program(run) || run.timed_out) {
    r.err = "quillmail did not run to its end";
    return r;
  }
  r.exit_code = run.exit_code;
  r.out = run.out;
  r.err = run.err;
  return r;
}

class MailChain : public BoardRun {
 public:
  void make_chain_board(const std::string& name, int messages = 40) {
    ASSERT_NO_FATAL_FAILURE(make_root(name));
    board.caller = CHAIN_CALLER_RECORD;
    board.messages = messages;
    board.logon_minute = 10 * 60;
    board.reply_packet = false;
    ASSERT_NO_FATAL_FAILURE(make_board());
    std::filesystem::create_directories(root + "/MAIL");
    std::filesystem::create_directories(root + "/UP");
  }

  // Ends the door's session so that the next call can start.
  void fresh_session() {
    pty_stop(session);
    session.pid = -1;
    session.output.clear();
    session.mark = 0;
    session.exited = false;
    session.exit_code = -1;
  }

  // The caller downloads with the selection typed (for example "0 F 100 N N"); the
  // packet lands in <root>/MAIL/SAMPLE.ml, whose host path is returned.
  std::string download(const std::string& selection) {
    std::string packet = root + "/MAIL/SAMPLE.ml";
    start_door_file();
    if (!pty_wait_raw(session, CHAIN_WAIT_MS)) {
      ADD_FAILURE() << "the door never took the keyboard" << screen_tail();
      return "";
    }
    pty_send(session, "D\r" + selection + "\r");
    // The door ends for the hand-off; the archiver's packet shows the restarted
    // door is on its way, and its terminal set-up that it is ready for keys.
    if (!pty_wait_until(
            session, [&] { return std::filesystem::exists(door("work1/SAMPLE.ml")); },
            CHAIN_WAIT_MS) ||
        !pty_wait_until(
            session, [&] { return !std::filesystem::exists(door("sub1.bat")) || session.exited; },
            CHAIN_WAIT_MS) ||
        !pty_wait_raw(session, CHAIN_WAIT_MS)) {
      ADD_FAILURE() << "no packet was built" << screen_tail();
      return "";
    }
    pty_send(session, "\rC:\\MAIL\\\rQ\r");
    if (!pty_wait_exit(session, 2 * CHAIN_WAIT_MS) || session.exit_code != 0 ||
        !std::filesystem::exists(packet)) {
      ADD_FAILURE() << "the packet did not reach C:\\MAIL" << screen_tail();
      return "";
    }
    fresh_session();
    return packet;
  }

  // The caller uploads the reply packet at host path rep (copied to C:\UP\SAMPLE.REP)
  // with U; returns the door's trace of the call.
  std::string upload(const std::string& rep) {
    std::filesystem::copy_file(rep, root + "/UP/SAMPLE.REP",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(door("DEBUG1.OUT"));
    start_door_file();
    if (!pty_wait_raw(session, CHAIN_WAIT_MS)) {
      ADD_FAILURE() << "the door never took the keyboard" << screen_tail();
      return "";
    }
    pty_send(session, "U\r\rC:\\UP\\\r");
    if (!pty_wait_until(
            session, [&] { return std::filesystem::exists(door("up1")); }, CHAIN_WAIT_MS) ||
        !pty_wait_until(
            session, [&] { return !std::filesystem::exists(door("up1")) || session.exited; },
            CHAIN_WAIT_MS) ||
        !pty_wait_raw(session, CHAIN_WAIT_MS)) {
      ADD_FAILURE() << "the reply packet was not taken" << screen_tail();
      return "";
    }
    pty_send(session, "Q\r");
    if (!pty_wait_exit(session, 2 * CHAIN_WAIT_MS) || session.exit_code != 0)
      ADD_FAILURE() << "the door did not end well" << screen_tail();
    fresh_session();
    return pty_file_text(door("DEBUG1.OUT"));
  }
};
