// The transfers the matrix test and the soak benchmark run: each protocol's
// command lines for the door's dsz and the caller's lrzsz program, and the file
// that travels (every byte value and runs of the ones lines and protocols treat
// specially). Header only.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "outside/dsz_watch.h"

struct TransferProtocol {
  const char* name;
  WatchedProtocol watched;
  const char* send_words;     // the door's send command
  const char* receive_words;  // the door's receive command
  std::vector<std::string> caller_receive;
  std::vector<std::string> caller_send;  // the file is appended
  bool exact;                            // Xmodem pads the last block with Ctrl-Z
};

inline const TransferProtocol TRANSFER_PROTOCOLS[] = {
    {"Zmodem",
     WatchedProtocol::zmodem,
     "port 1 handshake both sz",
     "port 1 handshake both rz",
     {"rz", "-q", "-b"},
     {"sz", "-q", "-b"},
     true},
    {"Ymodem",
     WatchedProtocol::ymodem,
     "port 1 handshake both sb -k -g",
     "port 1 handshake both rb -g",
     {"rb", "-q", "-b"},
     {"sb", "-q", "-b", "-k"},
     true},
    {"Xmodem",
     WatchedProtocol::xmodem,
     "port 1 handshake both sx",
     "port 1 handshake both rx -c",
     {"rx", "-q", "-b", "-c", "QUILL.ML"},
     {"sx", "-q", "-b"},
     false},
    {"Xmodem1K",
     WatchedProtocol::xmodem,
     "port 1 handshake both sx -k",
     "port 1 handshake both rx -c -k",
     {"rx", "-q", "-b", "-c", "QUILL.ML"},
     {"sx", "-q", "-b", "-k"},
     false},
};

inline std::string transfer_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The blank-separated words of a command line.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Every byte value, runs of the ones lines and protocols treat specially, and
// random bytes; not a whole number of blocks.
inline std::string every_byte_file() {
  std::string data;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) data += char(b);
  for (char special : {'\xff', '\x18', '\x11', '\x13', '\x91', '\x93', '\r'})
    data += std::string(40, special);
  std::mt19937 gen(42);
  while (data.size() < 60001) data += char(gen());
  return data;
}

// The directories of one transfer: the door's work directory and the caller's,
// under a fresh /tmp/<tag>-XXXXXX (root), which the user removes.
struct TransferDirectories {
  std::filesystem::path root;
  std::string door_dir, caller_dir;
};
inline TransferDirectories make_transfer_directories(const std::string& tag) {
  std::string pattern = "/tmp/" + tag + "-XXXXXX";
  TransferDirectories d;
  d.root = mkdtemp(pattern.data());
  d.door_dir = (d.root / "work1").string();
  d.caller_dir = (d.root / "caller").string();
  std::filesystem::create_directory(d.door_dir);
  std::filesystem::create_directory(d.caller_dir);
  return d;
}
