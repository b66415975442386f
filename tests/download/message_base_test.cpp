// Reading message bases: recognising headers, the scans, the may-receive decision,
// the starting message through the index, the six extraction methods with what
// they mark read in the base, the counting dots, the statistics and damaged files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "download_fixture.h"

namespace {

// Twelve messages of every kind the caller JOHN DOE meets.
std::vector<TestMessage> mixed_messages() {
  struct Row {
    char status;
    const char* to;
    const char* from;
    bool killed;
  };
  const Row rows[] = {
      {' ', "ALL", "TOM BAKER", false},         // 1
      {' ', "JOHN DOE", "TOM BAKER", false},    // 2 public, to the caller
      {'*', "JOHN DOE", "SUE PARKER", false},   // 3 private, to the caller
      {'*', "SUE PARKER", "TOM BAKER", false},  // 4 private, to someone else
      {' ', "ALL", "TOM BAKER", true},          // 5 killed
      {'~', "JOHN DOE", "DAVE NOLAN", false},   // 6 receiver only, to the caller
      {' ', "SYSOP", "TOM BAKER", false},       // 7 to the sysop
      {'%', "SUE PARKER", "JOHN DOE", false},   // 8 further private kind, to someone else
      {' ', "ALL", "SYSOP", false},             // 9 from the sysop
      {'-', "JOHN DOE", "TOM BAKER", false},    // 10 already read
      {' ', "ALL", "DAVE NOLAN", false},        // 11
      {'+', "JOHN DOE", "SUE PARKER", false},   // 12 private, already read
  };
  std::vector<TestMessage> list;
  int32_t n = 1;
  for (const Row& r : rows) {
    TestMessage m;
    m.number = n;
    m.status = r.status;
    m.to = r.to;
    m.from = r.from;
    m.killed = r.killed;
    // Text lengths run 2, 3, 1 and repeat, so the headers are unevenly spaced: message 1 lies at
    // block 1, message 2 at block 4, message 3 at block 8 and message 4 at block 10. Code that
    // assumed one fixed message size would miss them.
    m.text_blocks = int(n % 3) + 1;
    list.push_back(m);
    ++n;
  }
  return list;
}

// The block where message number n's header lies in a built base (from its index).
int32_t header_block_of(const TestBase& b, int32_t low, int32_t n) {
  MessageIndex r;
  // Index records are 4 bytes each, in number order from low, and hold the header's block plus
  // one. With low 1 and n 4 the record at byte 12 holds 11, which gives block 10. n must be a live
  // message inside the index: a killed one has -1 there and would come out as -2.
  decode_record(reinterpret_cast<const uint8_t*>(b.index.data()) + (n - low) * 4, r);
  return whole_number(r.position) - 1;
}

// Pads a name with blanks to the 25 characters of the name fields, so it can be compared with a
// whole field. The name must not be longer than 25, because the subtraction is unsigned and would
// wrap.
std::string name25(const std::string& name) { return name + std::string(25 - name.size(), ' '); }

}  // namespace

class MessageBase : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Replaces the base fixture's "John Doe" with the spelling used in the mixed messages.
    // Security 20 lies below the 105 at which other people's private mail becomes visible, so the
    // tests here start from an ordinary caller.
    set_caller("JOHN DOE", 20);
  }
  std::function<int32_t(BlockFile&, BlockFile&)> method_f(int32_t limit) {
    // The limit is captured by value, so the returned function stays usable after method_f has
    // ended. Its two parameters are in the order in which run() passes the files.
    return [limit](BlockFile& out, BlockFile& base) { return extract_messages(out, base, limit); };
  }
};

// Each case changes one byte of a good header, so a refusal can come from that byte alone. Offsets
// count from 0: 0 is the status, 12 and 15 are the dashes of the date, 20 is the colon of the time
// and 120 is the active flag. A killed message's header therefore does not count as a header at
// all.
TEST_F(MessageBase, HeaderRecognition) {
  TestMessage m;
  const std::string good = header_block(m);
  struct Case {
    const char* name;
    size_t offset;
    char value;
    bool header;
  };
  const Case cases[] = {
      {"as written", 0, ' ', true},
      {"status g", 0, 'g', true},
      {"status ^", 0, '^', false},
      {"status X", 0, 'X', false},
      {"status `", 0, '`', true},
      {"status !", 0, '!', true},
      {"killed", 120, char(226), false},
      {"date separator", 12, '/', false},
      {"second date separator", 15, '/', false},
      {"time separator", 20, '.', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = good;
    block[c.offset] = c.value;
    EXPECT_EQ(is_message_header(reinterpret_cast<const uint8_t*>(block.data())), c.header);
  }
  const std::string text = text_block(1, 0);
  EXPECT_FALSE(is_message_header(reinterpret_cast<const uint8_t*>(text.data())));
}

// Positions count from 1 and include both ends: 24 to 48 is the whole 25-character name field and
// 11 to 18 is the date. A request for 11 to 100 would be 90 characters and is cut to the first 25,
// which is why the expected value starts at offset 10 of the block.
TEST_F(MessageBase, HeaderTextTakesAtMostTwentyFiveCharacters) {
  TestMessage m;
  m.to = "JOHN DOE";
  const std::string block = header_block(m);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(block.data());
  EXPECT_EQ(header_text(b, 24, 48), name25("JOHN DOE"));
  EXPECT_EQ(header_text(b, 11, 18), "03-05-91");
  EXPECT_EQ(header_text(b, 11, 100), block.substr(10, 25));
  EXPECT_EQ(header_text(b, 1, 1), " ");
}

// The pairs at 104 and 105 pin the security level from which private mail to someone else is
// visible. The last case shows that upper-casing applies to the caller's name and not to the
// header: a header holding "john doe" in small letters does not match, so at security 10 the
// message stays hidden.
TEST_F(MessageBase, WhoMayReceiveAMessage) {
  struct Case {
    char status;
    const char* to;
    uint8_t security;
    bool visible;
  };
  const Case cases[] = {
      {' ', "SUE PARKER", 10, true},  {'-', "SUE PARKER", 10, true},
      {'*', "JOHN DOE", 10, true},    {'*', "SUE PARKER", 104, false},
      {'*', "SUE PARKER", 105, true}, {'%', "SUE PARKER", 104, false},
      {'~', "JOHN DOE", 0, true},     {'`', "SUE PARKER", 250, true},
      {'+', "john doe", 10, false},
  };
  set_caller("John Doe", 0);  // compared upper-cased
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.status) + " " + c.to + " " + std::to_string(c.security));
    door_state.users.security = c.security;
    TestMessage m;
    m.status = c.status;
    m.to = c.to;
    const std::string block = header_block(m);
    EXPECT_EQ(is_visible(reinterpret_cast<const uint8_t*>(block.data())), c.visible);
  }
}

// The limit counts copied messages, not messages looked at. Of the twelve, 4 and 8 are private to
// someone else and 5 is killed, which leaves nine; security 105 adds 4 and 8 but not 5, giving
// eleven. The later runs read the base as the earlier ones left it, with some mail already marked
// read, and must still deliver that mail.
TEST_F(MessageBase, FirstMessagesTakesWhatTheCallerMayReceive) {
  write_base(build_base(mixed_messages(), 1, 12));
  EXPECT_EQ(run(method_f(3)), 3);
  EXPECT_EQ(numbers(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(run(method_f(100)), 9);
  EXPECT_EQ(numbers(), (std::vector<int32_t>{1, 2, 3, 6, 7, 9, 10, 11, 12}));
  door_state.users.security = 105;
  EXPECT_EQ(run(method_f(100)), 11);
  EXPECT_EQ(numbers(), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(MessageBase, CopiedMessagesKeepTheirTextAndConvertTheirHeaders) {
  std::vector<TestMessage> list = plain_messages(1, 3);
  list[0].text_blocks = 1;
  list[1].text_blocks = 3;
  list[2].text_blocks = 0;  // a header alone
  write_base(build_base(list, 1, 3));
  EXPECT_EQ(run(method_f(10)), 3);
  const std::vector<PacketMessage> p = packet();
  ASSERT_EQ(p.size(), 3u);
  // The blocks field counts the header as well, so three text blocks give 4, left-aligned in a
  // field of six characters. packet() finds the next header by this field, so a wrong count would
  // shift every message after it.
  EXPECT_EQ(p[1].header.blocks.text(), "4     ");
  ASSERT_EQ(p[1].text.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[1].text[size_t(i)], text_block(2, i));
  EXPECT_EQ(p[2].text.size(), 0u);
  std::string expected = header_block(list[0]);
  // The expected header is made by running the same conversion on the original block. This works
  // for message 1 because it is addressed to ALL, so its status is not changed by the copying.
  to_packet_header(reinterpret_cast<uint8_t*>(expected.data()));
  EXPECT_EQ(p[0].header_bytes, expected);
  EXPECT_EQ(read_file("OUT").size(), (1 + 1 + 1 + 3 + 1) * MESSAGE_BLOCK_SIZE);
}

// Copying a message to the caller also rewrites its status in the base: ' ' becomes '-', '*'
// becomes '+' and '~' becomes '`'. Messages 10 and 12 are already in a read form and keep it. Mail
// to ALL is not marked, since other callers still have to see it as unread.
TEST_F(MessageBase, MessagesToTheCallerAreMarkedReadInTheBase) {
  const TestBase built = build_base(mixed_messages(), 1, 12);
  write_base(built);
  run(method_f(100));
  const std::string after = read_file("MSGS");
  ASSERT_EQ(after.size(), built.base.size());
  struct Case {
    int32_t number;
    char status;
  };
  // 2, 3 and 6 go to their read forms; 7 (to SYSOP) stays for a caller who is not the sysop.
  const Case cases[] = {{1, ' '}, {2, '-'},  {3, '+'},  {6, '`'},
                        {7, ' '}, {10, '-'}, {11, ' '}, {12, '+'}};
  // The expected file is the original with just the listed status bytes put in. Comparing the
  // whole file then catches a write to a wrong block or a header written back in its converted
  // packet form.
  std::string expected = built.base;
  for (const Case& c : cases) {
    const size_t at = size_t(header_block_of(built, 1, c.number)) * MESSAGE_BLOCK_SIZE;
    EXPECT_EQ(after[at], c.status) << c.number;
    expected[at] = c.status;
  }
  EXPECT_EQ(after, expected);  // nothing else changed
  for (const PacketMessage& m : packet()) {
    if (m.header.number.value() == 3) {
      // The packet copy carries the new read status, not the '*' the base held before the run, and
      // the password SECRET is replaced by the ^^ mark.
      EXPECT_EQ(m.header.status, '+');
      EXPECT_EQ(m.header.password.text(), "^^          ");
    }
  }
}

TEST_F(MessageBase, TheSysopGetsMailToSysopUnderTheAlias) {
  const TestBase built = build_base(mixed_messages(), 1, 12);
  write_base(built);
  set_caller("THE BOSS", 110);
  door_core.is_sysop = true;
  node_config.sysop_alias = "Quill Sysop";
  run(method_f(100));
  // Extraction leaves the alias in node_config upper-cased and padded to 25 characters. This is a
  // lasting change to shared state, so later code sees the field form and not the configured
  // spelling.
  EXPECT_EQ(node_config.sysop_alias, name25("QUILL SYSOP"));
  const std::string after = read_file("MSGS");
  EXPECT_EQ(after[size_t(header_block_of(built, 1, 7)) * MESSAGE_BLOCK_SIZE], '-');
  EXPECT_EQ(after[size_t(header_block_of(built, 1, 2)) * MESSAGE_BLOCK_SIZE],
            ' ');  // not to this caller
  // Counts the two messages whose names are checked inside the loop. Without it the test would
  // also pass if 7 or 9 were absent from the packet.
  int seen = 0;
  for (const PacketMessage& m : packet()) {
    int32_t n = m.header.number.value();
    if (n == 7) {
      EXPECT_EQ(m.header.to.text(), name25("QUILL SYSOP"));
      EXPECT_EQ(m.header.status, '-');
      ++seen;
    }
    if (n == 9) {
      EXPECT_EQ(m.header.from.text(), name25("QUILL SYSOP"));
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
  // For a caller who is not the sysop the alias still replaces SYSOP in the packet.
  door_core.is_sysop = false;
  set_caller("JOHN DOE", 20);
  // The sysop's run has marked message 7 as read in the file. Writing the original base again is
  // what gives the last check a blank status to find.
  write_base(built);
  run(method_f(100));
  for (const PacketMessage& m : packet()) {
    if (m.header.number.value() == 7) {
      EXPECT_EQ(m.header.to.text(), name25("QUILL SYSOP"));
    }
  }
  EXPECT_EQ(read_file("MSGS")[size_t(header_block_of(built, 1, 7)) * MESSAGE_BLOCK_SIZE], ' ');
}

// The index names the starting block and everything receivable from there on is copied, including
// the message the pointer names. For pointer 109 the records of 109 and 108 are both -1, so the
// search steps down to 107 and that message comes again. All messages go to ALL, so no run changes
// the base and the cases can share it.
TEST_F(MessageBase, AllSinceThePointerStartsThroughTheIndex) {
  std::vector<TestMessage> list = plain_messages(101, 120);
  list[7].killed = true;  // 108
  list[8].killed = true;  // 109
  write_base(build_base(list, 101, 120));
  std::vector<int32_t> from_105 = range(105, 120);
  // The erased positions are counted from the start of each range: 108 and 109 are elements 3 and
  // 4 when counting from 105, and elements 7 and 8 when counting from 101.
  from_105.erase(from_105.begin() + 3, from_105.begin() + 5);
  std::vector<int32_t> all = range(101, 120);
  all.erase(all.begin() + 7, all.begin() + 9);
  struct Case {
    int32_t pointer;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {0, all},         // below the lowest number: from the first message
      {105, from_105},  // the message the pointer names comes again
      {109,
       {107, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
        120}},  // killed: the nearest lower one
      {120, {120}},
      {500, {120}},  // beyond the index: the last message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    const int32_t pointer = c.pointer;
    int32_t count = run([&](BlockFile& out, BlockFile& base) {
      return extract_since(out, base, pointer, "MSGS.NDX");
    });
    EXPECT_EQ(numbers(), c.expected);
    EXPECT_EQ(count, int32_t(c.expected.size()));
  }
}

// The records for 2 and 1 are both -1, so the downward search runs out and reading begins at block
// 1. The killed messages fill blocks 1 to 7, and the first header accepted is that of message 3 at
// block 8.
TEST_F(MessageBase, IndexWithoutAnyPresentRecordBelowStartsAtTheFirstBlock) {
  std::vector<TestMessage> list = plain_messages(1, 4);
  list[0].killed = true;
  list[1].killed = true;
  TestBase b = build_base(list, 1, 4);
  write_base(b);
  int32_t count =
      run([](BlockFile& out, BlockFile& base) { return extract_since(out, base, 2, "MSGS.NDX"); });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(numbers(), (std::vector<int32_t>{3, 4}));
}

// The pointer sets where reading starts and the address decides what is taken. Pointer 7 starts at
// a message to SYSOP, which is not this caller's, so 10 is the first one copied; pointer 99 lies
// past the end and starts at the last message, 12.
TEST_F(MessageBase, YourMailTakesOnlyMessagesToTheCaller) {
  write_base(build_base(mixed_messages(), 1, 12));
  struct Case {
    int32_t pointer;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {{0, {2, 3, 6, 10, 12}}, {6, {6, 10, 12}}, {7, {10, 12}}, {99, {12}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    // Extraction can change status bytes in MSGS, so each case gets a freshly built base.
    write_base(build_base(mixed_messages(), 1, 12));
    const int32_t pointer = c.pointer;
    run([&](BlockFile& out, BlockFile& base) {
      return extract_your_mail(out, base, pointer, "MSGS.NDX");
    });
    EXPECT_EQ(numbers(), c.expected);
  }
  // A caller whose name the base holds in another case still gets it (compared upper-cased).
  set_caller("John Doe", 20);
  run([](BlockFile& out, BlockFile& base) { return extract_your_mail(out, base, 0, "MSGS.NDX"); });
  EXPECT_EQ(numbers(), (std::vector<int32_t>{2, 3, 6, 10, 12}));
}

// The start is the high number minus the count, and the message found there is passed over. Count
// 7 gives 93, so copying begins at 94. Count 5 gives 95, which is killed; the search falls back to
// 94, passes it over and begins at 96. Killed messages are not made up for, so a count of 6 also
// yields five messages.
TEST_F(MessageBase, LastMessagesCountsBackFromTheHighNumber) {
  std::vector<TestMessage> list = plain_messages(1, 100);
  list[94].killed = true;  // 95
  write_base(build_base(list, 1, 100));
  struct Case {
    int32_t count;
    std::vector<int32_t> expected;
  };
  std::vector<int32_t> all = range(1, 100);
  all.erase(all.begin() + 94);
  std::vector<int32_t> from_3 = range(3, 100);
  from_3.erase(from_3.begin() + 92);
  const Case cases[] = {
      {5, {96, 97, 98, 99, 100}},
      {6, {96, 97, 98, 99, 100}},  // 94 is passed over and 95 is killed
      {7, {94, 96, 97, 98, 99, 100}},
      {98, from_3},
      {99, all},  // high - count reaches the low number: everything from block 1
      {5000, all},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const int32_t count = c.count;
    EXPECT_EQ(run([&](BlockFile& out, BlockFile& base) {
                return extract_last(out, base, count, "MSGS.NDX");
              }),
              int32_t(c.expected.size()));
    EXPECT_EQ(numbers(), c.expected);
  }
}

// Count 3 aims at message 7, but the index ends after the record for 4. The result is an empty
// packet, not a run that starts from the last indexed message.
TEST_F(MessageBase, LastMessagesWithAShortIndexTakesNothing) {
  TestBase b = build_base(plain_messages(1, 10), 1, 10);
  b.index.resize(4 * 4);  // records for 1..4 only
  write_base(b);
  EXPECT_EQ(
      run([](BlockFile& out, BlockFile& base) { return extract_last(out, base, 3, "MSGS.NDX"); }),
      0);
}

// A kilobyte is 8 blocks of 128 bytes, and the blocks of copied messages are added up, headers
// included. The total is checked between messages, so one is not cut short. For 2 kilobytes the
// limit is 16: five messages make 15 blocks, so a sixth is still copied and the total ends at 18.
TEST_F(MessageBase, FirstKilobytesCopiesTheMessageThatCrossesTheLimit) {
  std::vector<TestMessage> list = mixed_messages();
  for (TestMessage& m : list) m.text_blocks = 2;  // three blocks each
  write_base(build_base(list, 1, 12));
  struct Case {
    int32_t kilobytes;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1, 2, 3}},           // 3 + 3 + 3 blocks passes the 8
      {2, {1, 2, 3, 6, 7, 9}},  // 4, 5 and 8 are passed over and do not count
      {100, {1, 2, 3, 6, 7, 9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kilobytes);
    const int32_t kb = c.kilobytes;
    EXPECT_EQ(run([&](BlockFile& out, BlockFile& base) {
                return extract_first_kilobytes(out, base, kb);
              }),
              int32_t(c.expected.size()));
    EXPECT_EQ(numbers(), c.expected);
  }
}

// The base has 1 + 5 * 8 = 41 blocks, and the start is 41 minus 8 per kilobyte. For 4 kilobytes
// that is block 9, the header of message 2; it is passed over and 3, 4 and 5 are copied. For 60
// the result would be negative and is raised to 1, so even a huge request leaves out message 1.
TEST_F(MessageBase, LastKilobytesStartsAfterTheBlockItLandsOn) {
  // Five messages of eight blocks (one kilobyte) each: headers at blocks 1, 9, 17, 25, 33.
  std::vector<TestMessage> list = plain_messages(1, 5);
  for (TestMessage& m : list) m.text_blocks = 7;
  write_base(build_base(list, 1, 5));
  struct Case {
    int32_t kilobytes;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {0, {}},
      {1, {}},  // lands on the last header, which is passed over
      {2, {5}},
      {4, {3, 4, 5}},
      {5, {2, 3, 4, 5}},  // p becomes 1: the first message is passed over
      {60, {2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kilobytes);
    const int32_t kb = c.kilobytes;
    EXPECT_EQ(
        run([&](BlockFile& out, BlockFile& base) { return extract_last_kilobytes(out, base, kb); }),
        int32_t(c.expected.size()));
    EXPECT_EQ(numbers(), c.expected);
  }
}

TEST_F(MessageBase, KilledMessagesAreNeverCopied) {
  std::vector<TestMessage> list = plain_messages(1, 6);
  for (TestMessage& m : list) {
    m.killed = true;
    m.to = "JOHN DOE";
  }
  list[3].killed = false;  // only 4 is active
  TestBase b = build_base(list, 1, 6);
  // The index still names the killed messages, so every start is reached.
  b.index.clear();
  // build_base writes -1 for killed messages, so the index is built again by adding up the message
  // lengths. For message 4 the blocks before it are 1 + 3 + 4 + 2 = 10, so its header is at block
  // 10 and its record holds 11.
  for (int32_t n = 1; n <= 6; ++n) {
    int32_t block = 1;
    for (int32_t k = 1; k < n; ++k) block += list[size_t(k - 1)].text_blocks + 1;
    b.index += index_record(block + 1);
  }
  write_base(b);
  // With every message addressed to the caller and the highest security a byte can hold, the
  // killed flag is the one thing left that can keep a message out.
  door_state.users.security = 255;
  const std::vector<std::function<int32_t(BlockFile&, BlockFile&)>> methods = {
      method_f(100),
      [](BlockFile& o, BlockFile& m) { return extract_since(o, m, 0, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_your_mail(o, m, 0, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_last(o, m, 5, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_first_kilobytes(o, m, 100); },
      [](BlockFile& o, BlockFile& m) { return extract_last_kilobytes(o, m, 100); },
  };
  const char letters[] = "FAYLMK";
  for (size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(letters[i]);
    EXPECT_EQ(run(methods[i]), 1);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{4}));
  }
}

// Two messages share one dot: the sequence after it steps back, overwrites it with a blank and
// steps back again. With an odd count the last dot must still be wiped before the count line, so 1
// and 2 messages look alike and 3 shows a second dot.
TEST_F(MessageBase, CountingDotsBlinkAndTheCountLineFollows) {
  write_base(build_base(plain_messages(1, 5), 1, 5));
  // Throws away what was sent before, so the first case compares its own output alone.
  output();
  struct Case {
    int32_t limit;
    const char* shown;
  };
  const Case cases[] = {
      {0, " 0 messages extracted.\r\n"},
      {1, ".\b \b 1 messages extracted.\r\n"},
      {2, ".\b \b 2 messages extracted.\r\n"},
      {3, ".\b \b.\b \b 3 messages extracted.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    run(method_f(c.limit));
    EXPECT_EQ(output(), c.shown);
  }
}

// Both scans leave out the block they start from: from the header at block 3, back gives 1 and
// forward gives 6. Back does not go below block 1, except that a start at 0 stays at 0. Forward
// ends at the file size, 11, when no further header follows.
TEST_F(MessageBase, ScansFindTheNearestHeaders) {
  // Headers at blocks 1, 3, 6, 8 (text blocks 1, 2, 1, 2); the base has 11 blocks.
  std::vector<TestMessage> list = plain_messages(1, 4);
  list[0].text_blocks = 1;
  list[1].text_blocks = 2;
  list[2].text_blocks = 1;
  list[3].text_blocks = 2;
  write_base(build_base(list, 1, 4));
  BlockFile base;
  block_open(base, "MSGS");
  ASSERT_EQ(base.size, 11);
  struct Case {
    int32_t from;
    int32_t back;
    int32_t forward;
  };
  const Case cases[] = {
      {0, 0, 1}, {1, 1, 3}, {2, 1, 3},  {3, 1, 6},  {4, 3, 6},   {5, 3, 6},
      {6, 3, 8}, {7, 6, 8}, {8, 6, 11}, {9, 8, 11}, {10, 8, 11}, {11, 8, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    block_seek(base, c.from);
    scan_back_to_header(base);
    EXPECT_EQ(base.position, c.back);
    // The backward scan has moved the position, so the forward scan must be put back on the same
    // starting block.
    block_seek(base, c.from);
    scan_forward_to_header(base);
    EXPECT_EQ(base.position, c.forward);
  }
  block_close(base);
}

// From block 3 the next block is a header, yet the scan ends at 5, the file size. A caller must
// therefore take a position equal to the size as the end, and cannot learn from it whether the
// last block was a header.
TEST_F(MessageBase, ScanForwardAtTheEndKeepsTheEndEvenAfterAHeader) {
  // The last block of the base is a header without text.
  std::vector<TestMessage> list = plain_messages(1, 2);
  list[0].text_blocks = 2;
  list[1].text_blocks = 0;  // header at block 4, the base has 5 blocks
  write_base(build_base(list, 1, 2));
  BlockFile base;
  block_open(base, "MSGS");
  block_seek(base, 3);
  scan_forward_to_header(base);
  EXPECT_EQ(base.position, 5);
  block_seek(base, 4);
  scan_forward_to_header(base);
  EXPECT_EQ(base.position, 5);
  block_close(base);
}

// Numbers outside the index are drawn to its nearest end, so -5 gives message 1 and 13 gives
// message 12. Message 5 is killed, so the search goes down to message 4 at block 10, not up to 6.
TEST_F(MessageBase, SeekMessagePositionsOnTheHeader) {
  const TestBase built = build_base(mixed_messages(), 1, 12);
  write_base(built);
  BlockFile base;
  block_open(base, "MSGS");
  struct Case {
    int32_t n;
    int32_t message;  // whose header the base is put on
  };
  const Case cases[] = {{-5, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 6}, {12, 12}, {13, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    seek_message(base, c.n, "MSGS.NDX");
    EXPECT_EQ(base.position, header_block_of(built, 1, c.message));
  }
  block_close(base);
}

TEST_F(MessageBase, BaseNumbersFromThePathAndTheOpenBase) {
  write_base(build_base(plain_messages(40, 60), 40, 60));
  const BaseNumbers n = read_base_numbers("msgs");  // file names are case-insensitive
  EXPECT_EQ(n.high_number, 60);
  EXPECT_EQ(n.low_number, 40);
  BlockFile base;
  block_open(base, "MSGS");
  block_seek(base, 7);
  EXPECT_EQ(read_base_numbers(base).high_number, 60);
  // Reading the numbers from an open base moves it to block 1, whatever its position was before.
  // Code that still needs the old position has to save it and seek again.
  EXPECT_EQ(base.position, 1);
  block_close(base);
}

// The pointer is first brought into the range 40 to 60, and the new count is the high number minus
// that value: 0 becomes 40 and gives 20, 1000 becomes 60 and gives 0. The count is of numbers, not
// of messages that exist or that the caller may receive.
TEST_F(MessageBase, StatisticsLines) {
  write_base(build_base(plain_messages(40, 60), 40, 60));
  struct Case {
    int32_t pointer;
    const char* shown_pointer;
    const char* new_numbers;
  };
  const Case cases[] = {{0, "40", "20"}, {55, "55", "5"}, {60, "60", "0"}, {1000, "60", "0"}};
  output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    show_base_statistics("MSGS", c.pointer);
    EXPECT_EQ(output(), std::string("\r\nMessage Base Statistics:\r\n\r\n") +
                            "Low Msg Base Number           : 40\r\n"
                            "High Msg Base Number          : 60\r\n"
                            "Your last read pointer        : " +
                            c.shown_pointer + "\r\n" +
                            "Number of new message numbers : " + c.new_numbers + "\r\n\r\n");
  }
  door_state.graphics = true;
  show_base_statistics("MSGS", 50);
  // The first 35 characters are the line end (2), the colour sequence (7), the title (24) and the
  // closing line end (2).
  EXPECT_EQ(output().substr(0, 35), "\r\n\x1b[1;36mMessage Base Statistics:\r\n");
}

TEST_F(MessageBase, BlockFileCollectsWritesAndReadsThemBack) {
  BlockFile f;
  block_create(f, "BLOCKS");
  // Each block carries its own number in its text, so a block stored in the wrong place shows up.
  // The temporary string lives until the call returns, which is long enough for the write.
  for (int i = 0; i < 150; ++i)
    block_write(f, reinterpret_cast<const uint8_t*>(text_block(i, 0).data()));
  EXPECT_EQ(f.size, 150);
  block_seek(f, 70);
  uint8_t b[MESSAGE_BLOCK_SIZE];
  ASSERT_TRUE(block_read(f, b));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 128), text_block(70, 0));
  // Seeks again so that the write replaces block 70 whatever the read did to the position.
  // Overwriting must not lengthen the file, which the size check after closing confirms.
  block_seek(f, 70);
  block_write(f, reinterpret_cast<const uint8_t*>(text_block(999, 0).data()));
  block_seek(f, 150);
  EXPECT_TRUE(block_at_end(f));
  EXPECT_FALSE(block_read(f, b));
  block_close(f);
  const std::string bytes = read_file("BLOCKS");
  ASSERT_EQ(bytes.size(), 150 * MESSAGE_BLOCK_SIZE);
  EXPECT_EQ(bytes.substr(70 * 128, 128), text_block(999, 0));
  EXPECT_EQ(bytes.substr(149 * 128, 128), text_block(149, 0));
  // A trailing piece shorter than a block is not a block.
  write_file("BLOCKS", bytes + "tail");
  block_open(f, "BLOCKS");
  EXPECT_EQ(f.size, 150);
  block_close(f);
}

// Damaged files: a clear end naming the file, never a read outside the files.
class DamagedBase : public MessageBase {
 protected:
  // The exit tests run their statement in a child process. Its changes in memory are lost, but it
  // shares the test directory, so the error file it writes can be read here afterwards.
  std::string error_log() { return read_file("$door.err"); }
};

TEST_F(DamagedBase, BaseWithoutItsHeaderBlock) {
  write_file("MSGS", "short");
  EXPECT_EXIT(
      {
        bios_push_text("\r");
        read_base_numbers("MSGS");
      },
      ::testing::ExitedWithCode(99), "");
  EXPECT_NE(error_log().find(" Damaged message base: MSGS"), std::string::npos) << error_log();
}

TEST_F(DamagedBase, IndexPointingPastTheBase) {
  TestBase b = build_base(plain_messages(1, 5), 1, 5);
  // Byte 8 is the record of message 3. The value 5000 points to block 4999, while the base has 17
  // blocks. The damage matters only when this record is used, so starting from message 4 still
  // works with the same files.
  b.index.replace(2 * 4, 4, index_record(5000));
  write_base(b);
  EXPECT_EXIT(
      {
        bios_push_text("\r");
        run([](BlockFile& out, BlockFile& base) {
          return extract_since(out, base, 3, "MSGS.NDX");
        });
      },
      ::testing::ExitedWithCode(99), "");
  EXPECT_NE(error_log().find(" Damaged message index: MSGS.NDX"), std::string::npos) << error_log();
  // Another record of the same index still works.
  run([](BlockFile& out, BlockFile& base) { return extract_since(out, base, 4, "MSGS.NDX"); });
  EXPECT_EQ(numbers(), (std::vector<int32_t>{4, 5}));
}

// Unlike the damaged files above, a missing file is reported on the standard error output, which
// is where the expected text is matched. The base itself exists in the first check, so it is the
// index that cannot be opened.
TEST_F(DamagedBase, MissingFilesAreFatalRunTimeErrors) {
  write_base(build_base(plain_messages(1, 5), 1, 5));
  unlink(host("MSGS.NDX").c_str());
  EXPECT_EXIT(
      run([](BlockFile& out, BlockFile& base) { return extract_since(out, base, 3, "MSGS.NDX"); }),
      ::testing::ExitedWithCode(99), "Runtime error 2");
  EXPECT_EXIT(read_base_numbers("NOBASE"), ::testing::ExitedWithCode(99), "Runtime error 2");
}

TEST_F(DamagedBase, WildNumbersAndCountsStayInsideTheFiles) {
  // A last message whose block count runs past the end, and absurd base numbers.
  std::vector<TestMessage> list = plain_messages(1, 3);
  // With its header the message claims 255 blocks, the most the one-byte count can hold. After the
  // cut the base has 13 blocks: the header of message 3 at block 8 and text in blocks 9 to 12.
  // Copying has to stop at the end of the file and not trust the count.
  list[2].text_blocks = 254;
  TestBase b = build_base(list, 1, 3);
  b.base.resize(b.base.size() - 250 * MESSAGE_BLOCK_SIZE);  // four text blocks are left
  write_base(b);
  EXPECT_EQ(run(method_f(10)), 3);
  const std::vector<PacketMessage> p = packet();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2].text.size(), 4u);

  BaseHeader h = make_base_header(0, 0, 0);
  // Both numbers fit the file's floating-point format but lie far outside 32-bit integers, so each
  // conversion has to limit them before they are used to compute a record or block position.
  h.high_number = real_to_mbf(1e30);
  h.low_number = real_to_mbf(-1e30);
  uint8_t bytes[MESSAGE_BLOCK_SIZE];
  encode_record(h, bytes);
  b.base.replace(0, MESSAGE_BLOCK_SIZE, reinterpret_cast<char*>(bytes), MESSAGE_BLOCK_SIZE);
  write_base(b);
  const std::vector<std::function<int32_t(BlockFile&, BlockFile&)>> methods = {
      [](BlockFile& o, BlockFile& m) { return extract_since(o, m, 2, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_your_mail(o, m, 2, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_last(o, m, 5, "MSGS.NDX"); },
      [](BlockFile& o, BlockFile& m) { return extract_last_kilobytes(o, m, 32767); },
  };
  for (const auto& method : methods) {
    int32_t count = run(method);
    // With such base numbers there is no single right starting message, so just the bounds are
    // checked: each method returns normally and reports no more than the three messages present.
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 3);
  }
  // The statistics show the numbers as the base holds them, within 32 bits.
  output();
  show_base_statistics("MSGS", 5);
  EXPECT_NE(output().find("High Msg Base Number          : 2147483647\r\n"), std::string::npos);
}
