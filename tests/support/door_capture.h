// The pieces the door's unit-test fixtures share: host files, a fresh directory
// as the DOS current directory, a local caller in a reset door_state, and what
// the caller is sent captured through the debug trace (trace.out). Header only.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

inline std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_host_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool host_file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Makes the directory <prefix>XXXXXX and makes it the DOS current directory.
inline void enter_new_directory(const std::string& prefix, std::string& dir) {
  std::string pattern = prefix + "XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  ASSERT_EQ(dos_chdir(dir.c_str()), DOS_OK);
}

// Drops the keys still waiting (a death test's parent keeps those it pushed).
inline void drop_waiting_keys() {
  uint16_t key = 0;
  while (bios_key_ready(key)) bios_read_key();
}

// A fresh door_state for a caller at the local console.
inline void start_local_caller() {
  reset_door_state();
  door_state.local_mode = true;
  door_state.local_login = true;
  door_state.start_code = 'K';
}

// What the caller is sent from now on goes to trace.out.
inline void start_trace_capture() {
  door_state.trace_file_name = "trace.out";
  door_state.debug_trace = true;
  open_trace_file();
}

// Everything sent to the caller since the capture began (or the last call);
// capturing goes on in a new trace.out.
inline std::string take_trace(const std::string& dir) {
  close_trace_file();
  std::string text = read_host_file(dir + "/trace.out");
  unlink((dir + "/trace.out").c_str());
  door_state.debug_trace = true;
  open_trace_file();
  return text;
}

// Ends the capture and leaves the test's directory (to /tmp).
inline void leave_directory() {
  close_trace_file();
  door_state.debug_trace = false;
  dos_chdir("/tmp");
}
