// PCBOARD.SYS, USERS and caller log records: byte-for-byte round trips and the
// offsets of the fields the door uses.
#include "records/pcboard_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fills a buffer with repeatable pseudo-random bytes for the round trip test, while the tests
// after it pin single fields to offsets, read a hand-built image and check default and padded
// records. The generator relies on unsigned arithmetic wrapping at 32 bits, and the same seed
// gives the same bytes, so a failure can be repeated. Each output byte is taken from bits 16 to 23
// because the low bits of such a generator repeat after short periods.
void fill_pattern(uint8_t* bytes, size_t size, int seed) {
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = uint8_t(x >> 16);
  }
}

TEST(PcboardRecords, PcboardSysAndUsersRoundTripEveryByte) {
  for (int seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    // Both buffers have the larger USERS size, which leaves room after the PCBOARD.SYS image for
    // the byte that shows whether its encoder wrote too far.
    uint8_t in[USERS_RECORD_SIZE], out[USERS_RECORD_SIZE];
    fill_pattern(in, PCBOARD_SYS_SIZE, seed);
    PcboardSys sys;
    decode_record(in, sys);
    std::memset(out, 0xEE, sizeof out);
    encode_record(sys, out);
    EXPECT_EQ(std::memcmp(in, out, PCBOARD_SYS_SIZE), 0);
    EXPECT_EQ(out[PCBOARD_SYS_SIZE], 0xEE);  // writes exactly 128 bytes

    // The offset of 100 keeps these seeds, 100 to 119, apart from the 0 to 19 used for
    // PCBOARD.SYS.
    fill_pattern(in, USERS_RECORD_SIZE, seed + 100);
    UsersRecord user;
    decode_record(in, user);
    std::memset(out, 0xEE, sizeof out);
    encode_record(user, out);
    EXPECT_EQ(std::memcmp(in, out, USERS_RECORD_SIZE), 0);
  }
}

TEST(PcboardRecords, PcboardSysFieldsSitAtTheirOffsets) {
  uint8_t blank[PCBOARD_SYS_SIZE];
  std::memset(blank, ' ', sizeof blank);
  PcboardSys sys;
  // Decoding an all-space image gives every field a defined value before some of them are set.
  decode_record(blank, sys);
  sys.display_flag.set(true);
  sys.printer_flag.set(false);
  sys.sysop_next = 'X';
  sys.graphics_mode = 'Y';
  sys.connect_speed.set("2400");
  sys.user_record = 0x0102;
  sys.first_name.set("JOHN");
  // 1430 is 23 * 60 + 50, the same moment as the 23:50 text below, and is stored as 0x0596, low
  // byte first.
  sys.logon_minute = 1430;
  sys.minutes_added = -2;
  sys.logon_time.set("23:50");
  sys.time_allowed = 0x1234;
  sys.current_conference = 7;
  sys.minutes_granted = 3;
  // Negative values are stored in two's complement: -300 is 0xFED4, so the bytes are D4 FE.
  sys.minutes_credit = -300;
  sys.full_name.set("JOHN DOE");
  sys.minutes_remaining = 0x0A0B;
  sys.node_number = 9;
  uint8_t b[PCBOARD_SYS_SIZE];
  encode_record(sys, b);
  struct Expect {
    size_t offset;
    std::string bytes;
  };
  // Entries with a zero byte need the explicit length, because a string built from a plain literal
  // would end at the zero and the check would cover too little.
  const Expect expected[] = {
      {0, "-1"},
      {2, " 0"},
      {8, "X"},
      {11, "Y"},
      {18, "2400 "},
      {23, "\x02\x01"},
      {25, "JOHN           "},
      {52, std::string("\x96\x05", 2)},
      {54, "\xFE\xFF"},
      {56, "23:50"},
      {61, "\x34\x12"},
      {65, "\x07"},
      {76, std::string("\x03\x00", 2)},
      {78, "\xD4\xFE"},
      {84, "JOHN DOE                 "},
      {109, "\x0B\x0A"},
      {111, "\x09"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.offset);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + e.offset, e.bytes.size()), e.bytes);
  }
}

TEST(PcboardRecords, AKnownPcboardSysImageReadsFieldByField) {
  std::string b(PCBOARD_SYS_SIZE, ' ');
  // Four flags of two characters each: -1 reads as on and a space with 0 as off, so the first and
  // the last are on.
  b.replace(0, 8, "-1 0 0-1");
  b[8] = 'N';
  b[11] = '7';
  b.replace(13, 10, "384002400 ");
  b.replace(23, 2, "\x05\x01");
  // The Ctrl-Z after the name stands among the padding, and the trimmed name must come out without
  // it.
  b.replace(25, 15, "MARY\x1A          ");
  b.replace(52, 4, std::string("\x3C\x00\xF6\xFF", 4));
  b.replace(56, 5, "01:00");
  b.replace(61, 2, std::string("\x5A\x00", 2));
  b[65] = 3;
  // Two signed words, low byte first: 0x8001 is -32767 and 0xFFFB is -5.
  b.replace(76, 4, "\x01\x80\xFB\xFF");
  b.replace(84, 25, "MARY SMITH               ");
  b.replace(109, 3, std::string("\x10\x00\x02", 3));
  PcboardSys sys;
  decode_record(reinterpret_cast<const uint8_t*>(b.data()), sys);

  EXPECT_TRUE(sys.display_flag.on());
  EXPECT_FALSE(sys.printer_flag.on());
  EXPECT_FALSE(sys.page_bell_flag.on());
  EXPECT_TRUE(sys.alarm_flag.on());
  EXPECT_EQ(sys.sysop_next, 'N');
  EXPECT_EQ(sys.graphics_mode, '7');
  EXPECT_EQ(sys.dte_speed.text(), "38400");
  EXPECT_EQ(sys.connect_speed.trimmed(), "2400");
  EXPECT_EQ(sys.user_record, 261);
  EXPECT_FALSE(pcboard_sys_no_caller(sys));
  EXPECT_EQ(sys.first_name.trimmed(), "MARY");
  EXPECT_EQ(sys.logon_minute, 60);
  EXPECT_EQ(sys.minutes_added, -10);
  EXPECT_EQ(sys.logon_time.text(), "01:00");
  EXPECT_EQ(sys.time_allowed, 90);
  EXPECT_EQ(sys.current_conference, 3);
  EXPECT_EQ(sys.minutes_granted, -32767);
  EXPECT_EQ(sys.minutes_credit, -5);
  EXPECT_EQ(sys.full_name.trimmed(), "MARY SMITH");
  EXPECT_EQ(sys.minutes_remaining, 16);
  EXPECT_EQ(sys.node_number, 2);

  // The first nine bytes, up to the sysop_next character, must survive; the user record number
  // turns into two spaces, which counts as no caller.
  blank_after_sysop_next(sys);
  EXPECT_TRUE(pcboard_sys_no_caller(sys));
  uint8_t out[PCBOARD_SYS_SIZE];
  encode_record(sys, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out),
            "-1 0 0-1N" + std::string(PCBOARD_SYS_SIZE - 9, ' '));
}

TEST(PcboardRecords, UsersFieldsSitAtTheirOffsets) {
  uint8_t zero[USERS_RECORD_SIZE] = {};
  UsersRecord u;
  decode_record(zero, u);
  u.user_name.set("JOHN DOE");
  u.last_date_on.set("261222");
  u.last_time_on.set("14:00");
  u.security = 110;
  u.times_on = 0x0201;
  u.page_length = 23;
  u.daily_bytes = real_to_mbf_double(1.0);
  u.minutes_today = -1;
  u.conference_bits[2] = 0x81;
  u.bytes_down = real_to_mbf_double(1.0);
  u.bytes_up = real_to_mbf_double(0.5);
  u.last_read_messages[3] = real_to_mbf(100.0);
  u.scratch_number = 42;
  uint8_t b[USERS_RECORD_SIZE];
  encode_record(u, b);
  struct Expect {
    size_t offset;
    std::string bytes;
  };
  // Sums show where an element lies: last_read_messages starts at 225 with 4 bytes per entry, so
  // entry 3 is at 237. In an 8-byte real the exponent is the last byte, hence the + 7, with 0x81
  // for 1.0 and 0x80 for 0.5.
  const Expect expected[] = {
      {0, "JOHN DOE "},  {87, "261222"},    {93, "14:00"},
      {107, "\x6E"},     {108, "\x01\x02"}, {110, "\x17"},
      {115 + 7, "\x81"}, {183, "\xFF\xFF"}, {195, "\x81"},
      {208 + 7, "\x81"}, {216 + 7, "\x80"}, {225 + 12, std::string("\x00\x00\x48\x87", 4)},
      {394, "\x2A"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.offset);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + e.offset, e.bytes.size()), e.bytes);
  }
}

TEST(PcboardRecords, BlankImageHasNoCallerAndTheLocalDefaults) {
  uint8_t b[PCBOARD_SYS_SIZE];
  encode_record(blank_pcboard_sys(), b);
  std::string image(reinterpret_cast<char*>(b), sizeof b);
  std::string expected(PCBOARD_SYS_SIZE, ' ');
  expected.replace(0, 2, "-1");
  expected.replace(13, 5, "19200");
  expected.replace(18, 5, "Local");
  EXPECT_EQ(image, expected);

  struct Case {
    const char* bytes;
    bool no_caller;
  };
  // No caller is either two spaces or the characters -1 in that order. Record number 1 is a
  // caller, and so are the same two characters reversed.
  const Case cases[] = {{"  ", true}, {"-1", true}, {"\x01\x00", false}, {"1-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Copies exactly two bytes, so the zero in the record number 1 case goes in as well; a string
    // copy would stop at it.
    std::memcpy(b + 23, c.bytes, 2);
    PcboardSys sys;
    decode_record(b, sys);
    EXPECT_EQ(pcboard_sys_no_caller(sys), c.no_caller);
  }
}

TEST(PcboardRecords, CallerLogRecordIsSixtyTwoCharactersAndCrLf) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // Short text is padded to 62 characters, here 11 + 51, and longer text is cut there, so the line
  // end stays at the same place in each record.
  const Case cases[] = {
      {"", std::string(62, ' ')},
      {"      Hello", "      Hello" + std::string(51, ' ')},
      {std::string(70, 'x'), std::string(62, 'x')},
  };
  for (const Case& c : cases) {
    uint8_t b[CALLER_LOG_RECORD_SIZE];
    encode_record(make_caller_log_record(c.text), b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), sizeof b), c.stored + "\r\n");
  }
}

}  // namespace
