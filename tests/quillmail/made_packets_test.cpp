// quillmail on packets made by the test: every bad input gives one line on
// standard error and exit code 1, and leaves no output file (an output file that
// was there stays as it was); the message numbers that the header cuts to 7
// digits, which #k reaches; kill requests; and a packet large enough that its
// MESSAGES.DAT is deflated in pieces, which another ZIP reader unpacks whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "arc/arc_archive.h"
#include "mail_chain.h"
#include "support/temp_dir.h"

namespace {

// The tests build packets byte by byte, run quillmail on them and judge it by exit code, standard
// output, standard error and the files left behind. message() and list_record() make the contents,
// and archive() or zip_of() wraps them into files. SetUp prepares one good packet, a reply packet
// and several inputs with one defect each, so that a refusal can be tied to its cause. The zip and
// unzip commands must be installed.
const std::string E3(1, char(0xE3));

// A packet header and its text blocks, as the door writes them.
std::string message(const std::string& number, const std::string& from, const std::string& text,
                    const std::string& blocks = "") {
  std::string body = text;
  // Blanks fill the text up to whole 128-byte blocks: one character becomes 128 bytes, and an
  // empty text stays empty.
  body.resize((body.size() + 127) / 128 * 128, ' ');
  std::string h(128, ' ');
  // Each value is padded or cut to exactly the width of its field, so the replacement never
  // changes the header's 128 bytes or moves the fields behind it.
  auto put = [&](size_t at, size_t width, const std::string& value) {
    h.replace(at, width, (value + std::string(width, ' ')).substr(0, width));
  };
  put(1, 7, number);
  put(8, 8, "06-14-91");
  put(16, 5, "10:00");
  put(21, 25, "ALL");
  put(46, 25, from);
  put(71, 25, "Subject");
  // The count includes the header block, so a one-character text gives 2. A test passes blocks to
  // announce a count that does not match the text.
  put(116, 6, blocks.empty() ? std::to_string(1 + body.size() / 128) : blocks);
  h[122] = char(225);
  return h + body;
}

// A 17-byte record with the conference number at offset 2. One byte of it is stored, so the helper
// suits numbers up to 255. The 4 at offset 8 is the length of the name that follows.
std::string list_record(int conference) {
  std::string r(17, '\0');
  r[0] = 'N';
  r[1] = 'F';
  r[2] = char(conference & 0xFF);
  r[4] = 1;
  r[8] = 4;
  std::memcpy(&r[9], "MAIN", 4);
  return r;
}

std::string archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<uint8_t> image;
  // Members keep the order of the list. SetUp depends on this when it damages the last one.
  for (const auto& [name, bytes] : files)
    arc_add_file(image, name.c_str(), 0x1ACE, 0x5000,
                 reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  arc_append_end(image);
  return std::string(image.begin(), image.end());
}

std::string zip_of(const std::string& dir, const std::string& name, const std::string& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before zip reads it.
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  const std::string zip = dir + "/" + name + ".zip";
  // zip runs inside the directory so that the member is stored under its bare name, without a
  // path.
  EXPECT_EQ(0, std::system(("cd '" + dir + "' && zip -q '" + zip + "' '" + name + "'").c_str()));
  return zip;
}

class MadePackets : public HostDirTest {
 public:
  MadePackets() : HostDirTest("quillmail-made") {}
  void SetUp() override {
    // A fatal failure in the base SetUp would not stop this function by itself. The check returns
    // here, before files are written into a directory that may not exist.
    ASSERT_NO_FATAL_FAILURE(HostDirTest::SetUp());
    // A conference file starts with one block before its messages, which is why the first message
    // counts as block 1 in the error text.
    const std::string filler(128, '\0');
    // Both messages carry the number 1234567, so that number alone cannot tell them apart.
    const std::string conference0 = filler + message("1234567", "MARY SMITH", "One" + E3) +
                                    message("1234567", "FRED JONES", "Two" + E3 + "Lines" + E3);
    good = write("good.ML", archive({{"SAMPLE.LST", list_record(0) + list_record(3)},
                                     {"SAMPLE.0", conference0},
                                     {"SAMPLE.3", filler + message("1001", "BOB", "x")}}));
    std::string damaged = pty_file_text(good);
    // XOR with a nonzero value is certain to change the byte, whatever it was. SAMPLE.3 is the
    // last member, so the error has to name it.
    damaged[damaged.size() - 3] ^= 0x55;  // inside the last member's data
    crc = write("crc.ML", damaged);
    // The message announces 9 blocks, but the file holds just its header and one block of text.
    block = write("block.ML", archive({{"SAMPLE.LST", list_record(0)},
                                       {"SAMPLE.0", filler + message("1", "BOB", "x", "9")}}));
    text = write("text.ML", "This is no archive.\n");
    reply = write("SAMPLE.REP", archive({{"SAMPLE.0", filler + message("0", "BOB", "x")}}));
    // Seven characters and 121 blanks fill the first block, which holds the board's ID. The rest
    // is well formed, so the ID is the one thing to refuse.
    bad_id = zip_of(dir, "SAMPLE.MSG", "BAD ID!" + std::string(121, ' ') + message("0", "B", "x"));
    // A full first block and five more bytes make 133, which is no multiple of 128.
    short_msg = zip_of(dir, "OTHER.MSG", "SAMPLE" + std::string(122, ' ') + "short");
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  }

  std::string good, crc, block, text, reply, bad_id, short_msg;
};

// The read cases cover two ways to miss: #3 is a position past the two messages, and 12345670 is
// cut to seven digits and then fits both. The kill cases cover a packet of the wrong kind and a
// number above 32767.
TEST_F(MadePackets, EachGivesOneLineAndNoOutputFile) {
  struct Case {
    std::vector<std::string> args;  // "OUT" is the output file's place
    const char* says;
  } cases[] = {
      {{"list", "TEXT"}, "not an ARC archive"},
      {{"list", "CRC"}, "member SAMPLE.3 is damaged: "},
      {{"to-qwk", "CRC", "OUT", "--caller", "JOHN DOE"}, "is damaged"},
      {{"to-qwk", "BLOCK", "OUT", "--caller", "JOHN DOE"},
       "SAMPLE.0 is damaged: the message at block 1 announces 9 blocks"},
      {{"to-qwk", "TEXT", "OUT", "--caller", "JOHN DOE"}, "not an ARC archive"},
      {{"to-qwk", "REPLY", "OUT", "--caller", "JOHN DOE"}, "a reply packet holds no mail"},
      {{"read", "GOOD", "7", "1"}, "the packet holds no conference 7 (it holds 0, 3)"},
      {{"read", "GOOD", "0", "#3"}, "conference 0 holds 2 messages, no #3"},
      {{"read", "GOOD", "0", "12345670"}, "2 messages of conference 0 have the number 1234567"},
      {{"from-qwk", "TEXT", "OUT"}, "not a ZIP archive"},
      {{"from-qwk", "BADID", "OUT"}, "the BBS ID 'BAD ID!' is not a board's codename"},
      {{"from-qwk", "SHORT", "OUT"}, "are not whole 128-byte blocks"},
      {{"kill", "GOOD", "0", "5"}, "a mail packet; kill requests go into a reply packet"},
      {{"kill", "REPLY", "0", "40000"}, "the board's kill requests name messages 1 to 32767"},
  };
  for (const Case& c : cases) {
    // Each case runs twice, without and with an output file already there, since a refusal must
    // neither create a file nor change one.
    for (bool existing : {false, true}) {
      const std::string out = dir + "/out";
      std::filesystem::remove(out);
      if (existing) std::ofstream(out) << "old";
      std::vector<std::string> args;
      // Upper-case words from the table are replaced by the paths made in SetUp; arguments such as
      // --caller pass through as they are.
      for (const std::string& a : c.args)
        args.push_back(a == "TEXT"    ? text
                       : a == "CRC"   ? crc
                       : a == "BLOCK" ? block
                       : a == "GOOD"  ? good
                       : a == "REPLY" ? reply
                       : a == "BADID" ? bad_id
                       : a == "SHORT" ? short_msg
                       : a == "OUT"   ? out
                                      : a);
      // kill changes its packet in place, so the reply packet's bytes are kept to show that a
      // refused request leaves them alone.
      const std::string reply_before = pty_file_text(reply);
      const QuillmailRun r = run_quillmail(args);
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + (existing ? " over an existing file" : ""));
      EXPECT_EQ(1, r.exit_code);
      // Position 0 means that the message starts with the program's name, not merely that it
      // contains it.
      EXPECT_EQ(0u, r.err.find("quillmail: ")) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
      EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      if (existing)
        EXPECT_EQ("old", pty_file_text(out));
      else
        EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(reply_before, pty_file_text(reply));
      // Nothing else is left beside the output (no temporary file).
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find("out.")) << e.path();
    }
  }
}

TEST_F(MadePackets, CutNumbersAreReachedByPosition) {
  // Positions count from 1 in the order of the file, so #2 is the message from FRED JONES although
  // both have the same number.
  const QuillmailRun second = run_quillmail({"read", good, "0", "#2"});
  ASSERT_EQ(0, second.exit_code) << second.err;
  // The 0xE3 bytes of the text come out as line ends, and the blanks that fill the header fields
  // and the last block are not shown.
  EXPECT_EQ(
      "Conference: 0\nNumber: 1234567\nDate: 06-14-91 10:00\nFrom: FRED JONES\nTo: ALL\n"
      "Subject: Subject\n\nTwo\nLines\n",
      second.out);
  const QuillmailRun list = run_quillmail({"list", good});
  ASSERT_EQ(0, list.exit_code) << list.err;
  EXPECT_EQ(0u, list.out.find("Mail packet SAMPLE: 2 conferences, 3 messages\n"
                              "Conference 0: 2 messages\nConference 3: 1 messages\n"))
      << list.out;
}

TEST_F(MadePackets, KillRequestsAreAddedOnceToTheReplyPacket) {
  ASSERT_EQ(0, run_quillmail({"kill", reply, "3", "17", "18"}).exit_code);
  // Message 18 is asked for again. Three requests in the list, not four, show that the second run
  // merged with the first.
  ASSERT_EQ(0, run_quillmail({"kill", reply, "3", "18", "19"}).exit_code);
  const QuillmailRun list = run_quillmail({"list", reply});
  ASSERT_EQ(0, list.exit_code) << list.err;
  EXPECT_NE(std::string::npos,
            list.out.find("Kill requests: 3\nConference 3 message 17\nConference 3 message 18\n"
                          "Conference 3 message 19\n"))
      << list.out;
  // The reply that was in the packet from the start must still be there after both runs rewrote
  // it.
  EXPECT_NE(std::string::npos, list.out.find("Conference 0: 1 replies")) << list.out;
}

TEST_F(MadePackets, LargeMessagesFileIsDeflatedWhole) {
  // About 3 MB of messages of random words, so that the deflated file is made of
  // several pieces.
  std::mt19937 rng(5);
  // expected leaves out the first block, which belongs to the ARC member and is not a message. The
  // fixed seed makes the same packet on each run.
  std::string conference(128, '\0'), expected;
  // Whole messages are added until the size reaches 3145728 bytes, so the final size lies a little
  // above it.
  for (int n = 1; conference.size() < (3u << 20); ++n) {
    std::string text;
    for (unsigned line = 0, lines = 1 + rng() % 30; line < lines; ++line) {
      for (unsigned w = 0, words = 1 + rng() % 12; w < words; ++w) {
        for (unsigned k = 0, length = 1 + rng() % 9; k < length; ++k)
          text += char('a' + rng() % 26);
        text += ' ';
      }
      text += E3;
    }
    const std::string m = message(std::to_string(n), "MARY SMITH", text);
    conference += m;
    // The QWK form is the same header and text with different bytes at offsets 123 to 127. The
    // packet gets the unchanged message, and expected gets the changed copy.
    std::string q = m;
    q[123] = 0;  // conference 0
    q[124] = 0;
    // The message's position goes in low byte first: 300 would be 0x2C, then 0x01. With this many
    // messages the second byte is used too.
    q[125] = char(n & 0xFF);
    q[126] = char(n >> 8);
    q[127] = ' ';
    expected += q;
  }
  const std::string packet =
      write("large.ML", archive({{"SAMPLE.LST", list_record(0)}, {"SAMPLE.0", conference}}));
  const std::string qwk = dir + "/large.qwk";
  const QuillmailRun r = run_quillmail({"to-qwk", packet, qwk, "--caller", "MARY SMITH"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // unzip -t unpacks the member and checks its CRC, so a wrong join between pieces fails here
  // before the bytes are compared.
  ASSERT_EQ(0, std::system(("unzip -tq '" + qwk + "' >/dev/null").c_str()));
  ASSERT_EQ(0, std::system(("cd '" + dir + "' && unzip -q '" + qwk + "' MESSAGES.DAT").c_str()));
  const std::string dat = pty_file_text(dir + "/MESSAGES.DAT");
  // MESSAGES.DAT has one block of its own before the messages; it counts in the size and is
  // skipped in the comparison.
  ASSERT_EQ(128 + expected.size(), dat.size());
  // Compared as a bool, so a difference does not print megabytes of text.
  EXPECT_TRUE(dat.substr(128) == expected);
}

}  // namespace
