// PCBOARD.SYS, USERS and caller log records: byte-for-byte round trips and the
// offsets of the fields the door uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/pcboard_records.h"

namespace {

// Checks the record layouts byte by byte, going from raw bytes to a struct with the decoders and
// back with the encoders. fill_pattern supplies repeatable pseudo-random input from a seed, so a
// byte that decoding drops shows up as a difference after encoding. The offset tests begin with a
// blank or zero record, set fields and look for their bytes at fixed places. The remaining tests
// cover the blank image, the caller log record and the lines of PCBOARD.DAT.
void fill_pattern(uint8_t* bytes, size_t size, int seed) {
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after a few steps, so the byte is taken from
    // bits 16 to 23.
    bytes[i] = uint8_t(x >> 16);
  }
}

TEST(PcboardRecords, PcboardSysAndUsersRoundTripEveryByte) {
  for (int seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    // Both buffers have the size of the larger USERS record, which leaves room behind the 128
    // bytes of PCBOARD.SYS for spotting a write that runs too far.
    uint8_t in[USERS_RECORD_SIZE], out[USERS_RECORD_SIZE];
    fill_pattern(in, PCBOARD_SYS_SIZE, seed);
    PcboardSys sys;
    decode_pcboard_sys(in, sys);
    // The filler makes bytes that the encoder leaves out visible, instead of letting old stack
    // contents decide the result.
    std::memset(out, 0xEE, sizeof out);
    encode_pcboard_sys(sys, out);
    EXPECT_EQ(std::memcmp(in, out, PCBOARD_SYS_SIZE), 0);
    EXPECT_EQ(out[PCBOARD_SYS_SIZE], 0xEE);  // writes exactly 128 bytes

    fill_pattern(in, USERS_RECORD_SIZE, seed + 100);
    UsersRecord user;
    decode_users_record(in, user);
    std::memset(out, 0xEE, sizeof out);
    encode_users_record(user, out);
    EXPECT_EQ(std::memcmp(in, out, USERS_RECORD_SIZE), 0);
  }
}

TEST(PcboardRecords, PcboardSysFieldsSitAtTheirOffsets) {
  uint8_t blank[PCBOARD_SYS_SIZE];
  std::memset(blank, ' ', sizeof blank);
  PcboardSys sys;
  decode_pcboard_sys(blank, sys);
  set_flag(sys.display_flag, true);
  set_flag(sys.printer_flag, false);
  sys.sysop_next = 'X';
  sys.graphics_mode = 'Y';
  set_field_text(sys.connect_speed, 5, "2400");
  // Two different bytes show the order: 0x0102 must be stored as 02 01, low byte first.
  sys.user_record = 0x0102;
  set_field_text(sys.first_name, 15, "JOHN");
  // Minutes since midnight, matching the logon time below: 23 * 60 + 50 = 1430, or 0x0596, stored
  // as 96 05.
  sys.logon_minute = 1430;
  sys.minutes_added = -2;
  set_field_text(sys.logon_time, 5, "23:50");
  sys.time_allowed = 0x1234;
  sys.current_conference = 7;
  sys.minutes_granted = 3;
  // Negative numbers are stored in two's complement: -300 is 0xFED4, so the bytes are D4 FE.
  sys.minutes_credit = -300;
  set_field_text(sys.full_name, 25, "JOHN DOE");
  sys.minutes_remaining = 0x0A0B;
  sys.node_number = 9;
  uint8_t b[PCBOARD_SYS_SIZE];
  encode_pcboard_sys(sys, b);
  struct Expect {
    size_t offset;
    std::string bytes;
  };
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

// Floating values are in Microsoft binary format, with the exponent in the last byte. 1.0 is 0.5 *
// 2^1 and gives 0x81 at byte 7 of a double, while 0.5 gives 0x80. 100.0 is 0.78125 * 2^7, hence
// 0x87 at the end of its four bytes; it is entry 3, so it starts 3 * 4 = 12 bytes into the array
// at 225.
TEST(PcboardRecords, UsersFieldsSitAtTheirOffsets) {
  uint8_t zero[USERS_RECORD_SIZE] = {};
  UsersRecord u;
  decode_users_record(zero, u);
  set_field_text(u.user_name, 25, "JOHN DOE");
  set_field_text(u.last_date_on, 6, "261222");
  set_field_text(u.last_time_on, 5, "14:00");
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
  encode_users_record(u, b);
  struct Expect {
    size_t offset;
    std::string bytes;
  };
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
  encode_pcboard_sys(blank_pcboard_sys(), b);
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
  // Both characters have to match: "1-" is an ordinary number although it has the same characters
  // as "-1". The bytes 01 00 are record 1.
  const Case cases[] = {{"  ", true}, {"-1", true}, {"\x01\x00", false}, {"1-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A fixed count of two is copied because the zero byte in one of the cases would end a string
    // copy early.
    std::memcpy(b + 23, c.bytes, 2);
    PcboardSys sys;
    decode_pcboard_sys(b, sys);
    EXPECT_EQ(pcboard_sys_no_caller(sys), c.no_caller);
  }
}

TEST(PcboardRecords, CallerLogRecordIsSixtyTwoCharactersAndCrLf) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // Short text is filled with blanks and long text is cut. The second case has 11 characters and
  // needs 51 blanks to reach 62.
  const Case cases[] = {
      {"", std::string(62, ' ')},
      {"      Hello", "      Hello" + std::string(51, ' ')},
      {std::string(70, 'x'), std::string(62, 'x')},
  };
  for (const Case& c : cases) {
    uint8_t b[CALLER_LOG_RECORD_SIZE];
    encode_caller_log_record(make_caller_log_record(c.text), b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), sizeof b), c.stored + "\r\n");
  }
}

TEST(PcboardRecords, PcboardDatLinesGoToTheirNumbers) {
  PcboardDat dat;
  dat.sysop_name = "SYSOP NAME";
  dat.users_path = "C:\\PCB\\USERS";
  dat.keyboard_limit = 3;
  dat.network = true;
  dat.key_macros[9] = "MACRO10";
  dat.event_time = "01:00";
  // The prefilled text shows which lines the encoder leaves alone, such as index 2 and index 119.
  std::vector<std::string> lines(130, "keep");
  encode_pcboard_dat(dat, lines);
  EXPECT_EQ(lines.size(), 130u);
  EXPECT_EQ(lines[0], PCBOARD_DAT_VERSION);
  EXPECT_EQ(lines[1], "SYSOP NAME");
  EXPECT_EQ(lines[2], "keep");
  EXPECT_EQ(lines[28], "C:\\PCB\\USERS");
  EXPECT_EQ(lines[88], "3");
  // A set flag is written as "-1", while the unset one at index 111 becomes a blank and a zero.
  EXPECT_EQ(lines[89], "-1");
  EXPECT_EQ(lines[105], "MACRO10");
  EXPECT_EQ(lines[111], " 0");
  EXPECT_EQ(lines[112], "01:00");
  EXPECT_EQ(lines[119], "keep");
}

}  // namespace
