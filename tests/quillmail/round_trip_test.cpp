// quillmail on the sample board's own packets: a mail packet downloaded through
// the real door chain is listed, read and turned into a QWK packet that another
// ZIP reader unpacks with every header field in place; a QWK reply packet zipped
// by another ZIP writer becomes a reply packet that the door posts through its
// own upload chain, kill requests included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/mbf.h"
#include "mail_chain.h"
#include "sampleboard/sample_board.h"

namespace {

// One message of a conference file or MESSAGES.DAT: its header block and text.
struct Message {
  std::string header;
  std::string text;
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The messages of a file of 128-byte blocks from block first on.
std::vector<Message> messages_of(const std::string& data, size_t first) {
  std::vector<Message> list;
  for (size_t b = first; (b + 1) * 128 <= data.size();) {
    Message m;
    m.header = data.substr(b * 128, 128);
    const size_t blocks = size_t(std::stoul(trimmed(m.header.substr(116, 6))));
    m.text = data.substr((b + 1) * 128, (blocks - 1) * 128);
    list.push_back(m);
    b += blocks;
  }
  return list;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

uint16_t le16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

class PacketRoundTrip : public MailChain {
 public:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_chain_board("quillmail")); }

  // Unpacks an archive with another program into a new directory under root.
  std::string unpack(const std::string& command, const std::string& archive,
                     const std::string& name) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    EXPECT_EQ(0, std::system(
                     ("cd '" + dir + "' && " + command + " '" + archive + "' >/dev/null").c_str()))
        << command << " " << archive;
    return dir;
  }
};

TEST_F(PacketRoundTrip, MailPacketBecomesAQwkPacketWithEveryHeaderField) {
  const std::string packet = download("0 F 200 N 1 F 200 N 3 F 200 N N");
  ASSERT_FALSE(packet.empty());
  const std::string door_files = unpack("nomarch -U", packet, "door");
  const std::vector<int> conferences = {0, 1, 3};
  std::map<int, std::vector<Message>> mail;
  size_t total = 0;
  for (int c : conferences) {
    mail[c] = messages_of(pty_file_text(door_files + "/SAMPLE." + std::to_string(c)), 1);
    ASSERT_FALSE(mail[c].empty()) << c;
    total += mail[c].size();
  }

  // list: the conferences with their counts, one line per message.
  const QuillmailRun list = run_quillmail({"list", packet});
  ASSERT_EQ(0, list.exit_code) << list.err;
  for (int c : conferences)
    EXPECT_NE(std::string::npos, list.out.find("Conference " + std::to_string(c) + ": " +
                                               std::to_string(mail[c].size()) + " messages\n"))
        << list.out;
  const Message& first = mail[3].front();
  const std::string first_line = trimmed(first.header.substr(1, 7)) + "    " +
                                 first.header.substr(8, 8) + " " + first.header.substr(16, 5) +
                                 " " + first.header.substr(46, 25) + " " +
                                 first.header.substr(21, 25);
  EXPECT_NE(std::string::npos, list.out.find(first_line)) << list.out;

  // read: header lines and the body with its line ends as new lines.
  const QuillmailRun read = run_quillmail({"read", packet, "3", "#1"});
  ASSERT_EQ(0, read.exit_code) << read.err;
  std::string body = trimmed(first.text);
  std::replace(body.begin(), body.end(), char(0xE3), '\n');
  EXPECT_NE(std::string::npos, read.out.find("From: " + trimmed(first.header.substr(46, 25))));
  EXPECT_NE(std::string::npos, read.out.find("Subject: " + trimmed(first.header.substr(71, 25))));
  EXPECT_EQ(body, read.out.substr(read.out.find("\n\n") + 2)) << read.out;
  EXPECT_EQ(read.out, run_quillmail({"read", packet, "3", trimmed(first.header.substr(1, 7))}).out);

  // to-qwk, unpacked by another ZIP reader.
  const std::string qwk = root + "/SAMPLE.QWK";
  const QuillmailRun convert =
      run_quillmail({"to-qwk", packet, qwk, "--caller", "John Doe", "--names", [&] {
                       std::ofstream(root + "/names")
                           << "0 Main Board\n3 Buy and Sell\n4 Technical News\n";
                       return root + "/names";
                     }()});
  ASSERT_EQ(0, convert.exit_code) << convert.err;
  const std::string q = unpack("unzip -q", qwk, "qwk");

  const std::vector<std::string> control = lines_of(pty_file_text(q + "/CONTROL.DAT"));
  ASSERT_EQ(11u + 2 * 4 + 3, control.size());
  EXPECT_EQ("0,SAMPLE", control[4]);
  EXPECT_EQ(19u, control[5].size());  // MM-DD-YYYY,HH:MM:SS
  EXPECT_EQ("JOHN DOE", control[6]);
  EXPECT_EQ(std::to_string(total), control[9]);
  EXPECT_EQ("3", control[10]);
  EXPECT_EQ((std::vector<std::string>{"0", "Main Board", "1", "Conference 1", "3", "Buy and Sell",
                                      "4", "Technical News", "HELLO", "NEWS", "GOODBYE"}),
            std::vector<std::string>(control.begin() + 11, control.end()));

  // MESSAGES.DAT: the door's headers with the conference and the logical number
  // in place of the origin mark, the text blocks unchanged; each index points at
  // its conference's headers.
  const std::string dat = pty_file_text(q + "/MESSAGES.DAT");
  const std::vector<Message> qwk_messages = messages_of(dat, 1);
  ASSERT_EQ(total, qwk_messages.size());
  size_t k = 0, block = 2;
  for (int c : conferences) {
    const std::string ndx = pty_file_text(q + "/00" + std::to_string(c) + ".NDX");
    ASSERT_EQ(5 * mail[c].size(), ndx.size()) << c;
    for (size_t i = 0; i < mail[c].size(); ++i, ++k) {
      SCOPED_TRACE("conference " + std::to_string(c) + " message " + std::to_string(i));
      const Message& door = mail[c][i];
      const Message& out = qwk_messages[k];
      EXPECT_EQ(door.header.substr(0, 123), out.header.substr(0, 123));
      EXPECT_EQ(c, le16(out.header, 123));
      EXPECT_EQ(k + 1, le16(out.header, 125));
      EXPECT_EQ(' ', out.header[127]);
      EXPECT_EQ(door.text, out.text);
      EXPECT_EQ(double(block),
                mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(ndx.data()) + 5 * i)));
      EXPECT_EQ(c, uint8_t(ndx[5 * i + 4]));
      block += 1 + door.text.size() / 128;
    }
  }
  EXPECT_NE(std::string::npos, pty_file_text(q + "/DOOR.ID").find("DOOR = quillmail\r\n"));
  // Messages to the caller are indexed in PERSONAL.NDX.
  size_t personal = 0;
  for (const Message& m : qwk_messages)
    personal += trimmed(m.header.substr(21, 25)) == CHAIN_CALLER;
  EXPECT_EQ(5 * personal, pty_file_text(q + "/PERSONAL.NDX").size());
}

// A QWK reply as a reader writes it: the conference in the number field and at
// offset 123, the text lines ended by E3h.
std::string qwk_reply(int conference, const std::string& from, const std::string& to,
                      const std::string& subject, const std::string& text) {
  std::string body = text;
  body.resize((body.size() + 127) / 128 * 128, ' ');
  std::string h(128, ' ');
  auto put = [&](size_t at, size_t width, const std::string& value) {
    h.replace(at, width, (value + std::string(width, ' ')).substr(0, width));
  };
  put(1, 7, std::to_string(conference));
  put(8, 8, "12-24-26");
  put(16, 5, "22:00");
  put(21, 25, to);
  put(46, 25, from);
  put(71, 25, subject);
  put(108, 8, "0");
  put(116, 6, std::to_string(1 + body.size() / 128));
  h[122] = char(225);
  h[123] = char(conference);
  h[124] = 0;
  return h + body;
}

TEST_F(PacketRoundTrip, QwkReplyPacketIsPostedByTheDoorsUploadWithItsKills) {
  // The caller's own main-board message, to kill.
  const SampleConference& main_board = sample_conferences()[0];
  int own = -1;
  for (int k = 0; k < board.messages && own < 0; ++k) {
    const SampleMessage m = sample_message(main_board, k);
    if (!m.killed && (m.to == CHAIN_CALLER || m.from == CHAIN_CALLER)) own = m.number;
  }
  ASSERT_GT(own, 0);
  const std::string line_end(1, char(0xE3));
  const std::string text_a = "First line" + line_end + "Second line: caf\x82 \x9c" + "5" + line_end;
  const std::string text_b = std::string(300, 'b') + line_end;
  std::string msg = std::string("SAMPLE") + std::string(122, ' ');
  msg += qwk_reply(0, CHAIN_CALLER, "MARY SMITH", "Main reply", text_a);
  msg += qwk_reply(3, CHAIN_CALLER, "ALL", "Sales reply", text_b);
  const std::string stage = root + "/reader";
  std::filesystem::create_directories(stage);
  std::ofstream(stage + "/SAMPLE.MSG", std::ios::binary) << msg;
  ASSERT_EQ(0, std::system(("cd '" + stage + "' && zip -q SAMPLE.REP SAMPLE.MSG").c_str()));

  const std::string rep = root + "/DOOR.REP";
  QuillmailRun r = run_quillmail({"from-qwk", stage + "/SAMPLE.REP", rep});
  ASSERT_EQ(0, r.exit_code) << r.err;
  r = run_quillmail({"kill", rep, "0", std::to_string(own)});
  ASSERT_EQ(0, r.exit_code) << r.err;

  // The reply packet as the door unpacks it: one reply file per conference, a
  // filler block, then each reply with active 225 and its text; the kill file.
  const std::string unpacked = unpack("nomarch -U", rep, "rep");
  std::vector<std::string> members;
  for (const auto& e : std::filesystem::directory_iterator(unpacked))
    members.push_back(e.path().filename());
  std::sort(members.begin(), members.end());
  EXPECT_EQ((std::vector<std::string>{"SAMPLE.0", "SAMPLE.3", "SAMPLE.KIL"}), members);
  const std::vector<Message> main_replies = messages_of(pty_file_text(unpacked + "/SAMPLE.0"), 1);
  ASSERT_EQ(1u, main_replies.size());
  EXPECT_EQ(char(225), main_replies[0].header[122]);
  EXPECT_EQ(std::string(5, ' '), main_replies[0].header.substr(123));
  const std::string kill = pty_file_text(unpacked + "/SAMPLE.KIL");
  ASSERT_EQ(4u, kill.size());
  EXPECT_EQ(own, le16(kill, 0));
  EXPECT_EQ(0, le16(kill, 2));

  const std::string main_before = pty_file_text(host(main_board.path));
  const SampleConference& sales = sample_conferences()[3];
  const std::string sales_before = pty_file_text(host(sales.path));
  const std::string trace = upload(rep);
  EXPECT_NE(std::string::npos, trace.find("Message Left: Main Board # ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Message Left: SALES Conference # ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Message Killed: Main Board # " + std::to_string(own)))
      << trace;

  struct Posted {
    const SampleConference& conference;
    const std::string& before;
    const char* to;
    const char* subject;
    const std::string& text;
  } posted[] = {{main_board, main_before, "MARY SMITH", "Main reply", text_a},
                {sales, sales_before, "ALL", "Sales reply", text_b}};
  for (const Posted& p : posted) {
    SCOPED_TRACE(p.subject);
    const std::string after = pty_file_text(host(p.conference.path));
    ASSERT_GT(after.size(), p.before.size());
    const std::string h = after.substr(p.before.size(), 128);
    EXPECT_EQ((std::string(p.to) + std::string(25, ' ')).substr(0, 25), h.substr(23, 25));
    EXPECT_EQ((std::string(CHAIN_CALLER) + std::string(25, ' ')).substr(0, 25), h.substr(58, 25));
    EXPECT_EQ((std::string(p.subject) + std::string(25, ' ')).substr(0, 25), h.substr(83, 25));
    EXPECT_EQ(p.text, trimmed(after.substr(p.before.size() + 128)));
  }
}

}  // namespace
