// dsz's protocol watches, fed with byte streams recorded between real lrzsz
// programs (tests/dsz/recorded: the sender's and the receiver's chunks in the
// order they crossed) and with those streams cut or altered where it matters.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "outside/dsz_watch.h"

namespace {

// A 2856-byte file holding every byte value, 0xFF, CAN, XON and XOFF among them.
constexpr long long FILE_SIZE = 2856;

struct Chunk {
  bool from_sender;
  std::string bytes;
};

std::vector<Chunk> recorded(const std::string& name) {
  std::ifstream in(std::string(QUILL_SOURCE) + "/tests/dsz/recorded/" + name, std::ios::binary);
  std::vector<Chunk> chunks;
  char who;
  while (in.get(who)) {
    unsigned char size[4];
    in.read(reinterpret_cast<char*>(size), 4);
    std::string bytes(size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    chunks.push_back({who == 'S', bytes});
  }
  EXPECT_FALSE(chunks.empty()) << name;
  return chunks;
}

void feed(TransferWatch& w, const Chunk& c) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
  if (c.from_sender)
    watch_sender(w, p, c.bytes.size());
  else
    watch_receiver(w, p, c.bytes.size());
}

// Where the watch first finds the file acknowledged: chunk and byte.
struct Point {
  size_t chunk = SIZE_MAX;
  size_t byte = 0;
};

Point completing_point(const std::vector<Chunk>& chunks, TransferWatch w) {
  for (size_t i = 0; i < chunks.size(); ++i)
    for (size_t j = 0; j < chunks[i].bytes.size(); ++j) {
      feed(w, {chunks[i].from_sender, chunks[i].bytes.substr(j, 1)});
      if (w.complete) return {i, j};
    }
  return {};
}

struct Stream {
  const char* file;
  WatchedProtocol protocol;
  long long acknowledged;  // what the receiver acknowledged (X: whole blocks)
  long long in_blocks;     // the bytes of the blocks it acknowledged
};

const Stream STREAMS[] = {
    {"zmodem.rec", WatchedProtocol::zmodem, FILE_SIZE, FILE_SIZE},
    {"ymodem.rec", WatchedProtocol::ymodem, FILE_SIZE, 2944},
    {"xmodem.rec", WatchedProtocol::xmodem, 2944, 2944},
    {"xmodem_1k.rec", WatchedProtocol::xmodem, 2944, 2944},
    {"xmodem_checksum.rec", WatchedProtocol::xmodem, 2944, 2944},
};

TEST(TransferWatch, AWholeTransferIsCompleteWhenTheReceiverAcknowledgedItsEnd) {
  for (const Stream& s : STREAMS) {
    // As the sender (the file's size known) and as the receiver (announced or not).
    for (long long known : {FILE_SIZE, -1LL}) {
      SCOPED_TRACE(std::string(s.file) + (known < 0 ? " receiving" : " sending"));
      std::vector<Chunk> chunks = recorded(s.file);
      TransferWatch w = transfer_watch(s.protocol, known);
      for (const Chunk& c : chunks) feed(w, c);
      EXPECT_TRUE(w.complete);
      EXPECT_TRUE(w.session_over);
      EXPECT_FALSE(w.cancelled || w.skipped);
      EXPECT_EQ(w.acknowledged, known < 0 ? s.acknowledged : known);
      EXPECT_EQ(w.file_size, known < 0 ? s.acknowledged : known);

      // The acknowledgement is the receiver's, after the sender's last data.
      Point at = completing_point(chunks, transfer_watch(s.protocol, known));
      ASSERT_LT(at.chunk, chunks.size());
      EXPECT_FALSE(chunks[at.chunk].from_sender);
      size_t sent = 0;
      for (size_t i = 0; i < at.chunk; ++i)
        if (chunks[i].from_sender) sent += chunks[i].bytes.size();
      EXPECT_GE(sent, size_t(FILE_SIZE));

      // That byte altered (an ACK that is none, a header whose check fails),
      // or never arriving: not complete.
      std::vector<Chunk> altered(chunks.begin(), chunks.begin() + long(at.chunk) + 1);
      altered.back().bytes[at.byte] = char(altered.back().bytes[at.byte] ^ 1);
      for (bool cut : {false, true}) {
        TransferWatch a = transfer_watch(s.protocol, known);
        for (size_t i = 0; i + (cut ? 1 : 0) < altered.size(); ++i) feed(a, altered[i]);
        EXPECT_FALSE(a.complete) << (cut ? "cut" : "altered");
      }
    }
  }
}

TEST(TransferWatch, LessThanTheFileAcknowledgedIsNotComplete) {
  // The file we send is longer than what the receiver took in.
  for (const Stream& s : STREAMS) {
    SCOPED_TRACE(s.file);
    TransferWatch w = transfer_watch(s.protocol, s.in_blocks + 1);
    for (const Chunk& c : recorded(s.file)) feed(w, c);
    EXPECT_FALSE(w.complete);
  }
}

TEST(TransferWatch, ASkippedFileOrACancelIsSeen) {
  TransferWatch skipped = transfer_watch(WatchedProtocol::zmodem, FILE_SIZE);
  for (const Chunk& c : recorded("zmodem_skipped.rec")) feed(skipped, c);
  EXPECT_TRUE(skipped.skipped);
  EXPECT_FALSE(skipped.complete);

  // Half the transfer, then either side cancels: a run of CAN (and backspaces).
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
  for (const Stream& s : STREAMS) {
    for (bool by_sender : {false, true}) {
      SCOPED_TRACE(std::string(s.file) + (by_sender ? " sender cancels" : " receiver cancels"));
      std::vector<Chunk> chunks = recorded(s.file);
      TransferWatch w = transfer_watch(s.protocol, FILE_SIZE);
      for (size_t i = 0; i < chunks.size() / 2; ++i) feed(w, chunks[i]);
      // A sender in the middle of a block finishes it first.
      if (by_sender && s.protocol != WatchedProtocol::zmodem)
        feed(w, {true, std::string(1030, 'x')});
      feed(w, {by_sender, cancel});
      EXPECT_TRUE(w.cancelled);
      EXPECT_FALSE(w.complete);
    }
  }
}

}  // namespace
