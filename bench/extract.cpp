// uses: download door runtime platform common pc
// Extracting a large message base (20000 messages of one to four text blocks,
// public, private, killed and read ones mixed as on a board) into a conference
// file, as a ratio against a plain sequential copy of the same base file through
// the same DOS calls, measured in the same run. Run by hand: build/bin/bench_extract.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "board/message_base.h"
#include "board/message_base_format.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "pc/dos.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"

namespace {

constexpr int MESSAGES = 20000;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const char* const NAMES[] = {"JOHN DOE", "SUE PARKER", "TOM BAKER", "DAVE NOLAN", "SYSOP", "ALL"};

// The base and its index, written with the base's own encoders.
void write_base(const std::string& directory) {
  std::string base(MESSAGE_BLOCK_SIZE, '\0');
  std::string index;
  int32_t block = 1;
  for (int k = 0; k < MESSAGES; ++k) {
    MessageHeader h{};
    h.status = k % 11 == 5 ? '*' : (k % 3 == 0 ? '-' : ' ');
    h.number = real_to_mbf(k + 1);
    h.reference = real_to_mbf(k % 5 == 0 ? k - 2 : 0);
    const int text_blocks = 1 + (k * 7) % 4;
    h.block_count = uint8_t(text_blocks + 1);
    set_header_text(h.date, 8, "03-05-91");
    set_header_text(h.time, 5, "12:34");
    set_header_text(h.to, 25, NAMES[(k / 3) % 6]);
    std::memset(h.kept_48, ' ', sizeof h.kept_48);
    set_header_text(h.from, 25, NAMES[(k * 5 + 1) % 6]);
    set_header_text(h.subject, 25, "Offline readers");
    set_header_text(h.password, 12, "");
    const bool killed = k % 17 == 16;
    h.active_flag = killed ? MESSAGE_KILLED : MESSAGE_ACTIVE;
    h.origin_flag = 'N';
    std::memset(h.kept_122, ' ', sizeof h.kept_122);
    uint8_t bytes[MESSAGE_BLOCK_SIZE];
    encode_message_header(h, bytes);
    base.append(reinterpret_cast<char*>(bytes), MESSAGE_BLOCK_SIZE);
    std::string text = "Message " + std::to_string(k + 1) + " of the benchmark base.";
    text.resize(size_t(text_blocks) * MESSAGE_BLOCK_SIZE, ' ');
    base += text;
    uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
    encode_message_index(killed ? missing_message_index() : make_message_index(block), record);
    index.append(reinterpret_cast<char*>(record), sizeof record);
    block += text_blocks + 1;
  }
  uint8_t header[MESSAGE_BLOCK_SIZE];
  encode_base_header(make_base_header(MESSAGES, 1, MESSAGES), header);
  base.replace(0, MESSAGE_BLOCK_SIZE, reinterpret_cast<char*>(header), MESSAGE_BLOCK_SIZE);
  std::ofstream(directory + "/MSGS", std::ios::binary) << base;
  std::ofstream(directory + "/MSGS.NDX", std::ios::binary) << index;
}

// The baseline: the base file copied in 8 KB pieces.
double plain_copy() {
  const double start = now_seconds();
  int16_t in = -1, out = -1;
  if (dos_open("MSGS", 0x40, in) != DOS_OK || dos_create("COPY", 0, out) != DOS_OK) std::exit(1);
  static uint8_t buffer[8192];
  for (;;) {
    uint16_t done = 0, written = 0;
    dos_read(in, buffer, sizeof buffer, done);
    if (done == 0) break;
    dos_write(out, buffer, done, written);
  }
  dos_close(in);
  dos_close(out);
  return now_seconds() - start;
}

// Method A from pointer 0: every message the caller may receive.
double extraction(int32_t& count) {
  const double start = now_seconds();
  BlockFile base, out;
  block_open(base, "MSGS");
  block_seek(base, 1);
  block_create(out, "OUT");
  count = extract_since(out, base, 0, "MSGS.NDX");
  block_close(out);
  block_close(base);
  return now_seconds() - start;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quill-bench-extract-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string directory = pattern;
  write_base(directory);
  if (dos_chdir(directory.c_str()) != DOS_OK) return 1;
  reset_door_state();
  door_state.local_mode = true;
  set_field_text(door_state.users.user_name, sizeof door_state.users.user_name, "JOHN DOE");
  door_state.users.security = 20;
  node_config.sysop_alias = "QUILL SYSOP";

  double best_copy = 1e9, best_extract = 1e9;
  int32_t count = 0;
  for (int round = 0; round < 5; ++round) {
    best_copy = std::min(best_copy, plain_copy());
    best_extract = std::min(best_extract, extraction(count));
  }
  std::printf(
      "\nmessages in the base   : %d (%ld blocks)\n", MESSAGES,
      long(std::ifstream(directory + "/MSGS", std::ios::binary | std::ios::ate).tellg() / 128));
  std::printf("messages extracted     : %d\n", int(count));
  std::printf("plain copy (baseline)  : %.4f s\n", best_copy);
  std::printf("extraction             : %.4f s\n", best_extract);
  std::printf("ratio extraction/copy  : %.2f\n", best_extract / best_copy);
  dos_chdir("/tmp");
  std::system(("rm -rf '" + directory + "'").c_str());
  return 0;
}
