// Helpers of the archive tests: sample contents (packet-like files, text, runs of
// 90h, random bytes), a scratch directory, file access, and running pkarc,
// pkxarc, Debian's arc and nomarch with a bounded wait.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arc/arc_format.h"
#include "support/program_run.h"

using Bytes = std::vector<uint8_t>;

// Refusal reasons print as their texts in failure messages.
inline void PrintTo(ArcError e, std::ostream* os) { *os << arc_error_text(e); }

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Plain English-like text with CR LF line ends.
inline Bytes text_bytes(size_t n, unsigned seed) {
  static const char* words[] = {"the",    "reply",    "board",      "sysop",  "mail",
                                "packet", "offline",  "reader",     "caller", "thanks",
                                "about",  "modem",    "conference", "door",   "file",
                                "upload", "download", "hello",      "regards"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 19];
    s += (rng() % 12 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return bytes_of(s);
}

// A conference file of the mail packet: a filler block, then messages of a
// 128-byte header block and text blocks padded with blanks, lines ending in E3h.
inline Bytes packet_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(128, ' ');
  unsigned number = 100;
  while (out.size() < n) {
    ++number;
    char header[129];
    std::snprintf(header, sizeof header, " %-7u%-8s%-5s%-25s%-25s%-25s%-12s%-8u%6u%c     ", number,
                  "01-02-93", "12:34", "ALL", "JOHN Q CALLER", "RE: THE MEETING", "", number - 3,
                  3u, 225);
    out.insert(out.end(), header, header + 128);
    Bytes text = text_bytes(100 + rng() % 900, seed + number);
    for (uint8_t& c : text)
      if (c == '\r') c = 0xE3;
    text.resize((text.size() + 127) / 128 * 128, ' ');
    out.insert(out.end(), text.begin(), text.end());
  }
  out.resize(n);
  return out;
}

// FNV-1a of the bytes: a fingerprint of an archive or a member's data.
inline uint64_t fingerprint(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool read_file(const std::string& path, Bytes& bytes) {
  bytes.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

inline Bytes file_bytes(const std::string& path) {
  Bytes b;
  read_file(path, b);
  return b;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names in a directory (without . and ..), sorted.
inline std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file in dir whose name matches without regard to case ("" when none).
inline std::string find_any_case(const std::string& dir, const std::string& name) {
  for (const std::string& n : dir_names(dir)) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = std::toupper(n[i]) == std::toupper(name[i]);
    if (same) return dir + "/" + n;
  }
  return "";
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// A fresh scratch directory for one test, removed with everything in it afterwards.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/arc_test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path = name.data();
  }
  ~ScratchDir() {
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string sub(const std::string& name) const {
    std::string p = path + "/" + name;
    mkdir(p.c_str(), 0755);
    return p;
  }
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out, err;
};

// Runs argv[0] (searched in PATH when it has no slash) in cwd with extra
// environment variables, no standard input, and at most timeout_s seconds;
// limits are resource limits (RLIMIT_NOFILE, RLIMIT_AS, ...) set in the child.
using ResourceLimit = ProgramLimit;
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             int timeout_s = 60, const std::vector<ResourceLimit>& limits = {}) {
  ProgramRun run;
  run.argv = argv;
  run.search_path = true;
  run.cwd = cwd;
  run.env = env;
  run.unset_env = {"QUILL_DRIVE_C"};
  run.limits = limits;
  run.timeout_ms = timeout_s * 1000;
  run_program(run);
  RunResult r;
  r.exit_code = run.exit_code;
  r.out = run.out;
  r.err = run.err;
  return r;
}

inline std::string program(const char* name) { return std::string(QUILL_BIN) + "/" + name; }

// True when a program of that name is in PATH.
inline bool have_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string candidate = p.substr(i, j - i) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}
