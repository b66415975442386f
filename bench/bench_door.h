// What the benchmarks that start the real door share: a sample board in a fresh
// temporary directory for a caller at the local console, and the options that
// start quillrun on it as the node batch file does, on a pseudo-terminal.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sampleboard/sample_board.h"
#include "tests/support/pty_session.h"

// A board for JOHN DOE with no keyboard limit and no reply packet in
// /tmp/quill-bench-<name>-XXXXXX; false (after saying why) when it cannot be written.
inline bool make_bench_board(const char* name, BoardOptions& board) {
  std::string pattern = std::string("/tmp/quill-bench-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  board.directory = pattern;
  board.caller = 2;  // JOHN DOE
  board.keyboard_limit = 0;
  board.reply_packet = false;
  std::string error;
  if (!write_sample_board(board, error)) {
    std::fprintf(stderr, "bench_%s: %s\n", name, error.c_str());
    return false;
  }
  return true;
}

// quillrun quill1.cnf C:\PCB in the board's door directory, drive C: the board,
// with none of the test's clock, line, shell or trace variables.
inline PtyOptions bench_door_options(const std::string& board_root, const std::string& door_dir) {
  PtyOptions o;
  o.env = {{"QUILL_DRIVE_C", board_root}, {"TERM", "xterm"}};
  o.unset_env = {"QUILL_CLOCK", "QUILL_CLOCK_RATE", "QUILL_COM1",
                 "QUILL_COM2",  "COMSPEC",          "LINDEBUG"};
  o.argv = {std::string(QUILL_BIN) + "/quillrun", "quill1.cnf", SAMPLE_PCB_DIRECTORY};
  o.cwd = door_dir;
  return o;
}

// Milliseconds of the monotonic clock, and the median of a set of timings.
inline double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
