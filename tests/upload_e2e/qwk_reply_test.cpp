// QWK reply packets through the real door: a caller at the local console uploads
// <codename>.REP as a ZIP archive (written here, field by field, so that hostile
// ones can be made too); the door reads it in the same run and posts its replies.
// One table: each packet posts exactly what it should, or is refused whole with
// the line, the bases unchanged and the work directory empty.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/mbf.h"
#include "records/fields.h"
#include "records/message_base_records.h"
#include "records/qwk_records.h"
#include "records/settings_records.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"
#include "support/zip_image.h"

namespace {

// The limit holds for each wait by itself, in milliseconds, so one call with several waits can run
// longer than 30 seconds.
constexpr int WAIT_MS = 30000;
constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr const char* CALLER = "JOHN DOE";  // registered in conferences 0, 1 and 3
// Looked for in the trace in both directions: it must be there for a refused packet and absent for
// every other one.
constexpr const char* REFUSED = "SAMPLE.REP could not be unpacked: nothing was posted.";
// QWK ends a text line with this one byte instead of CR LF. Where a literal stands on its left,
// the code writes std::string(1, LINE_END), because a literal plus a char would be pointer
// arithmetic.
constexpr char LINE_END = '\xE3';

// One reply as a QWK reader writes it.
struct Reply {
  // The cases fill these members by position, so a new member belongs at the end, with a default.
  std::string text;  // lines joined by LINE_END
  std::string subject = "HELLO";
  std::string from = CALLER;
  std::string to = "ALL";
  int conference = 0;
  bool number_field = true;  // the conference in the number field (else only in 123-124)
  char status = ' ';
  int blocks = 0;  // 0: the true count
};

// Builds the 128-byte header and, behind it, the text padded with blanks to whole blocks.
std::string reply_bytes(const Reply& r) {
  std::string text = r.text;
  // Rounds up to a multiple of 128: 5 characters become 128, 128 stay 128, 129 become 256. An
  // empty text stays empty, and the reply is then a header alone.
  text.resize((text.size() + 127) / 128 * 128, ' ');
  const std::string blanks(128, ' ');
  // Starting from a header decoded out of blanks leaves a field that is not set below blank, as
  // the number field must be when number_field is false.
  QwkMessageHeader h =
      decode_record<QwkMessageHeader>(reinterpret_cast<const uint8_t*>(blanks.data()));
  h.status = r.status;
  if (r.number_field) h.number.set(r.conference);
  h.date.set("06-14-91");
  h.time.set("09:59");
  h.to.set(r.to);
  h.from.set(r.from);
  h.subject.set(r.subject);
  h.reference.set(0);
  // The count includes the header block: a text of "x" gives 1 + 128 / 128 = 2. A nonzero r.blocks
  // overrides it, which is how the wrong count of 9 gets into a packet.
  h.blocks.set(r.blocks ? r.blocks : int(1 + text.size() / 128));
  h.active = 225;
  // Written whatever number_field says; with number_field false this is the one place that names
  // the conference.
  h.conference = uint16_t(r.conference);
  h.logical_number = 1;
  h.tag_line = ' ';
  uint8_t bytes[128];
  encode_record(h, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 128) + text;
}

// Builds the whole MSG member: block 0 with the board's id, blank-padded, then the replies one
// after another. The id may have 128 characters at most, or the padding length would wrap round.
std::string msg(const std::vector<Reply>& replies, const std::string& id = "SAMPLE") {
  std::string out = id + std::string(128 - id.size(), ' ');
  for (const Reply& r : replies) out += reply_bytes(r);
  return out;
}

// A message as it stands in a base.
struct Posted {
  // The tests compare these fields one by one with what the base holds. The sender is not among
  // them.
  int conference;
  std::string subject;  // trimmed
  std::string text;     // padding dropped
  char status = ' ';
  std::string to = "ALL";
};

// Makes a new board for each test and drives the door through a terminal session. A test writes
// C:\UP\SAMPLE.REP, notes the state of the bases, runs upload_call and then reads the bases, the
// trace and quill.dat.
class QwkReply : public BoardRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("qwkreply"));
    board.messages = 20;
    board.logon_minute = 10 * 60;
    board.reply_packet = false;
    ASSERT_NO_FATAL_FAILURE(make_board());
    std::filesystem::create_directories(root + "/UP");
  }
  std::string base_bytes(int c) {
    // The conference number is used directly as the index into the sample conferences, without a
    // range check; the tests go up to 40.
    return pty_file_text(host(sample_conferences()[size_t(c)].path));
  }
  // The messages a base holds from byte from on.
  std::vector<Posted> messages_from(int c, size_t from) {
    const std::string bytes = base_bytes(c);
    std::vector<Posted> out;
    // The walk must start on a message's header, so callers pass the size the base had before the
    // upload, where the first new message begins. A tail shorter than a header ends it.
    for (size_t at = from; at + 128 <= bytes.size();) {
      const MessageHeader h =
          decode_record<MessageHeader>(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
      // A count of 0 is taken as 1. Otherwise blocks - 1 would wrap round and the position would
      // never move on.
      const size_t blocks = h.block_count < 1 ? 1 : h.block_count;
      // For a count of 2 this takes the 128 bytes behind the header. The loop below drops all
      // blanks at the end, so an expected text must not end in blanks.
      std::string text = bytes.substr(at + 128, (blocks - 1) * 128);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out.push_back({c, h.subject.trimmed(), text, h.status, h.to.trimmed()});
      at += blocks * 128;
    }
    return out;
  }
  // One call: U, the packet from C:\UP\, the posting in the same run (More
  // prompts answered non-stop), then Q.
  void upload_call() {
    // A failed ASSERT leaves just this function, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NO_FATAL_FAILURE(start_door_file());
    ASSERT_TRUE(pty_wait_for(session, PROMPT, WAIT_MS)) << screen_tail();
    pty_send(session, "U\r\r");
    ASSERT_TRUE(pty_wait_for(session, "Where is the mail packet?", WAIT_MS)) << screen_tail();
    pty_send(session, "C:\\UP\\\r");
    // Each pass waits for a More prompt, the main prompt or the door's exit. Waiting for the exit
    // too makes a door that ended early fail at once instead of after the full wait.
    for (;;) {
      size_t more = std::string::npos;
      bool done = false;
      ASSERT_TRUE(pty_wait_until(
          session,
          [&] {
            more = session.output.find("More:", session.mark);
            done = session.output.find(PROMPT, session.mark) != std::string::npos;
            return more != std::string::npos || done || session.exited;
          },
          WAIT_MS))
          << screen_tail();
      ASSERT_FALSE(session.exited) << screen_tail();
      // Both prompts can be in the output by now, so their order decides. A More prompt ahead of
      // the main prompt still has to be answered first; one behind it does not count.
      if (done && (more == std::string::npos || more > session.output.find(PROMPT, session.mark)))
        break;
      // Steps over the 5 characters of "More:", or the next pass would find and answer the same
      // prompt again.
      session.mark = more + 5;
      pty_send(session, "NS\r");
    }
    EXPECT_FALSE(std::filesystem::exists(door("up1"))) << "a QWK reply needs no hand-off";
    pty_send(session, "Q\r");
    ASSERT_TRUE(pty_wait_exit(session, WAIT_MS)) << screen_tail();
    EXPECT_EQ(0, session.exit_code) << screen_tail();
  }
};

TEST_F(QwkReply, EachPacketPostsWhatItShouldOrIsRefusedWhole) {
  // The same words as in cp, where each two-byte letter is one byte: C3 A9 here is 82 there. The
  // literals are split because a hex escape takes in every hex digit that follows, so \xA3 and 5
  // must not touch.
  const std::string u8 =
      "Caf\xC3\xA9 \xC2\xA3"
      "5, \xC2\xBD off, Espa\xC3\xB1"
      "a, gr\xC3\xBC\xC3\x9F"
      "e";
  const std::string cp =
      "Caf\x82 \x9C"
      "5, \xAB off, Espa\xA4"
      "a, gr\x81\xE1"
      "e";
  // 40 characters with the letters, as a reader writes a long subject: the line at
  // the top and its first 25 bytes (cut inside a letter) in the header.
  const std::string long_u8 =
      "\xC3\xA9t\xC3\xA9 \xC3\xBC\x62\x65r \xC2\xA3 and \xC3\xB1 and \xC2\xBD of forty chars!!.";
  const std::string long_cp =
      "\x82t\x82 \x81"
      "ber \x9C and \xA4 and \xAB of forty chars!!.";
  // The 40 counts converted characters, not UTF-8 bytes, and is more than the 25 a subject keeps.
  // The case expects the cut after conversion, at 25 characters of this string.
  ASSERT_EQ(40u, long_cp.size());
  const std::string valid =
      zip_image({{"SAMPLE.MSG", msg({{"Hello" + std::string(1, LINE_END)}})}});

  std::vector<Reply> many;
  // Five conferences with 2,000 replies each make exactly 10,000, and none goes over its own
  // limit. The one reply added for conference 5 then breaks the total limit alone.
  for (int c : {0, 1, 3, 4, 40})
    for (int i = 0; i < 2000; ++i) many.push_back({"x", "MANY", CALLER, "ALL", c});
  many.push_back({"x", "ONE TOO MANY", CALLER, "ALL", 5});
  // The reverse of the packet above: 2,001 replies break the limit of one conference while the
  // total stays far below 10,000.
  std::vector<Reply> crowded(2001, Reply{"x", "CROWDED"});

  // 104,857,600 bytes of one letter, which deflate shrinks to a small fraction. The case gives
  // 1024 as the stated size.
  const std::string bomb_data(100u << 20, 'B');
  struct Case {
    const char* what;
    std::string packet;
    // Listed in the order the check reads the bases, by conference and then by place in the base,
    // not in packet order: PRIVATE comes third in its packet but first here.
    std::vector<Posted> posted;  // empty: nothing posted
    // Kept apart from an empty posted list, since a packet with block 0 alone posts nothing and
    // yet is not refused.
    bool refused;
  } cases[] = {
      {"code page 437 text is posted as it is",
       zip_image({{"SAMPLE.MSG", msg({{cp + LINE_END + "2nd line" + LINE_END, "CP437"}})}}),
       {{0, "CP437", cp + LINE_END + "2nd line" + LINE_END}},
       false},
      {"UTF-8 text and fields become code page 437",
       zip_image({{"sample.msg", msg({{u8 + LINE_END +
                                           "\xE2\x82\xAC"
                                           "1" +
                                           LINE_END,
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       CALLER, "J\xC3\x96RG"}})}}),
       {{0,
         "Gr\x81\xE1"
         "e",
         cp + LINE_END + "?1" + LINE_END, ' ', "J\x99RG"}},
       false},
      {"Latin-1 text is kept as it is",
       zip_image({{"SAMPLE.MSG", msg({{"Caf\xE9 cr\xE8me" + std::string(1, LINE_END), "LATIN"}})}}),
       {{0, "LATIN", "Caf\xE9 cr\xE8me" + std::string(1, LINE_END)}},
       false},
      {"HEADERS.DAT marks a reply UTF-8: converted, other bytes kept",
       zip_image(
           {{"HEADERS.DAT", "[80]\r\nUtf8: yes\r\n"},
            {"SAMPLE.MSG", msg({{"Caf\xC3\xA9 \xE9" + std::string(1, LINE_END), "MARKED"}})}}),
       {{0, "MARKED", "Caf\x82 \xE9" + std::string(1, LINE_END)}},
       false},
      {"kludge lines stay in the text",
       zip_image({{"SAMPLE.MSG", msg({{"\x01MSGID: 1:2/3 4a5b" + std::string(1, LINE_END) +
                                           "@TZUTC: 0100" + LINE_END + "Text" + LINE_END,
                                       "KLUDGES"}})}}),
       {{0, "KLUDGES",
         "\x01MSGID: 1:2/3 4a5b" + std::string(1, LINE_END) + "@TZUTC: 0100" + LINE_END + "Text" +
             LINE_END}},
       false},
      {"a long subject line at the top becomes the subject, cut to 25",
       zip_image({{"SAMPLE.MSG",
                   msg({{"Subject: " + long_u8 + LINE_END + LINE_END + "Body " + u8 + LINE_END,
                         long_u8.substr(0, 20)}})}}),
       {{0, long_cp.substr(0, 25), "Body " + cp + LINE_END}},
       false},
      {"To, From and Subject lines at the top, and only there",
       zip_image({{"SAMPLE.MSG", msg({{"To: A Reader With A Very Long Name" +
                                           std::string(1, LINE_END) + "Subject: Short" + LINE_END +
                                           LINE_END + LINE_END + "Subject: stays" + LINE_END,
                                       "X"}})}}),
       {{0, "Short", std::string(1, LINE_END) + "Subject: stays" + LINE_END, ' ',
         "A Reader With A Very Long"}},
       false},
      {"the conference in the number field or only in bytes 123-124; private",
       zip_image(
           {{"SAMPLE.MSG", msg({{"to sales", "NUMBER FIELD", CALLER, "ALL", 3},
                                {"to sales too", "BINARY FIELD", CALLER, "ALL", 3, false},
                                {"private", "PRIVATE", CALLER, "MARY SMITH", 0, true, '*'}})}}),
       {{0, "PRIVATE", "private", '*', "MARY SMITH"},
        {3, "NUMBER FIELD", "to sales"},
        {3, "BINARY FIELD", "to sales too"}},
       false},
      {"a reply from another name is not posted, the others are",
       zip_image({{"SAMPLE.MSG", msg({{"mine", "MINE"},
                                      {"theirs", "THEIRS", "MARY SMITH"},
                                      {"mine too", "MINE TOO"}})}}),
       {{0, "MINE", "mine"}, {0, "MINE TOO", "mine too"}},
       false},
      {"an empty MSG (block 0 only) posts nothing",
       zip_image({{"SAMPLE.MSG", msg({})}}),
       {},
       false},
      {"a MSG without block 0", zip_image({{"SAMPLE.MSG", ""}}), {}, true},
      {"a wrong block count",
       zip_image(
           {{"SAMPLE.MSG", msg({{"ok", "OK"}, {"x", "BAD", CALLER, "ALL", 0, true, ' ', 9}})}}),
       {},
       true},
      {"another board's packet", zip_image({{"SAMPLE.MSG", msg({{"x"}}, "OTHERBBS")}}), {}, true},
      {"more than 10,000 replies", zip_image({{"SAMPLE.MSG", msg(many)}}), {}, true},
      {"more than 2,000 replies to one conference",
       zip_image({{"SAMPLE.MSG", msg(crowded)}}),
       {},
       true},
      {"a deflate bomb: 100 MiB stated as 1 KiB",
       zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}}) + bomb_data, true, 0, 1024}}),
       {},
       true},
      {"a member stating 3.75 GiB",
       zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}})}, {"BIG.TXT", "x", true, 0, 0xF0000000}}),
       {},
       true},
      {"a ../ member name",
       zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}})}, {"../SAMPLE.0", "x"}}),
       {},
       true},
      {"an absolute member name",
       zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}})}, {"/tmp/EVIL", "x"}}),
       {},
       true},
      {"a drive letter", zip_image({{"C:SAMPLE.MSG", msg({{"ok", "OK"}})}}), {}, true},
      {"an encrypted member", zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}}), true, 1}}), {}, true},
      {"a truncated ZIP", valid.substr(0, valid.size() / 2), {}, true},
      {"a damaged member (bad CRC)",
       [&] {
         std::string z = zip_image({{"SAMPLE.MSG", msg({{"ok", "OK"}}), false}});
         // Skips the 30-byte local header, the 10 letters of SAMPLE.MSG, block 0 and the reply's
         // 128-byte header, then 2 more bytes for "ok". The byte hit is a padding blank, so the
         // record still reads well and the CRC is what gives the change away.
         z[30 + 10 + 128 + 130] ^= 1;  // a byte of the stored reply's text
         return z;
       }(),
       {},
       true},
  };
  // All cases run on one board and its bases keep growing, so each case takes its own snapshot
  // before the call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root + "/UP/SAMPLE.REP", std::ios::binary | std::ios::trunc) << c.packet;
    std::map<int, std::string> before;
    // Conferences 4 and 40 are watched too, although the caller is not registered there, so that a
    // message landing in them would be noticed.
    for (int conference : {0, 1, 3, 4, 40}) before[conference] = base_bytes(conference);
    // Without this, a refusal line from an earlier case could be found in the trace of this one.
    std::filesystem::remove(door("DEBUG1.OUT"));
    ASSERT_NO_FATAL_FAILURE(upload_call());
    const std::string trace = pty_file_text(door("DEBUG1.OUT"));
    EXPECT_EQ(c.refused, trace.find(REFUSED) != std::string::npos) << trace;
    std::vector<Posted> posted;
    for (int conference : {0, 1, 3, 4, 40}) {
      const std::string now = base_bytes(conference);
      // Comparing the whole file also catches a changed base header or an altered old message,
      // which reading from the old end on would miss.
      if (c.posted.empty()) {
        EXPECT_EQ(before[conference], now) << "conference " << conference;
      }
      for (const Posted& p : messages_from(conference, before[conference].size()))
        posted.push_back(p);
      // Bytes 16 to 21 of the base header are its lock field; blanks mean the base was left
      // unlocked.
      EXPECT_EQ("      ", now.substr(16, 6));
    }
    // Has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(c.posted.size(), posted.size());
    for (size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(c.posted[i].conference, posted[i].conference) << i;
      EXPECT_EQ(c.posted[i].subject, posted[i].subject) << i;
      EXPECT_EQ(c.posted[i].text, posted[i].text) << i;
      EXPECT_EQ(c.posted[i].status, posted[i].status) << i;
      EXPECT_EQ(c.posted[i].to, posted[i].to) << i;
    }
    for (const auto& e : std::filesystem::directory_iterator(door("work1")))
      EXPECT_TRUE(e.is_directory()) << "left in the work directory: " << e.path();
  }
}

// The caller's stored choice of a conference, from quill.dat.
uint8_t stored_method(const std::string& quill_dat, int conference) {
  // quill.dat is a plain run of records of one size; an incomplete one at the end is not read.
  for (size_t at = 0; at + USER_SETTINGS_SIZE <= quill_dat.size(); at += USER_SETTINGS_SIZE) {
    const UserSettings r =
        decode_record<UserSettings>(reinterpret_cast<const uint8_t*>(quill_dat.data()) + at);
    if (r.name.trimmed() == CALLER) return r.choices[conference].method;
  }
  // Returned when no record carries the caller's name.
  return 255;
}

TEST_F(QwkReply, TodoorLinesAndControlMessagesChangeTheStoredChoices) {
  // TODOOR.EXT adds conference 1 for all mail and 3 for the caller's own, and 40,
  // where the caller is not registered; then a control message drops 3 again. The
  // reply is posted; the control message is not. A mode the door does not know
  // (x) changes nothing.
  std::ofstream(root + "/UP/SAMPLE.REP", std::ios::binary | std::ios::trunc)
      << zip_image({{"TODOOR.EXT", "AREA 1 a\r\nAREA 3 p\r\nAREA 40 a\r\nAREA 4 x\r\n"},
                    {"SAMPLE.MSG", msg({{"mail", "MAIL"}, {"", "drop", CALLER, "QuillPost", 3}})}});
  // Sizes from before the call: the first marks where new mail starts in conference 0, the second
  // shows whether conference 3 grew.
  const size_t main_size = base_bytes(0).size();
  const size_t sales_size = base_bytes(3).size();
  std::filesystem::remove(door("DEBUG1.OUT"));
  ASSERT_NO_FATAL_FAILURE(upload_call());
  const std::string quill_dat = pty_file_text(door("quill.dat"));
  // The stored byte combines the choice of mail with the pointer flag, so both are expected
  // together.
  EXPECT_EQ(METHOD_ALL_MAIL | UPDATE_POINTER, stored_method(quill_dat, 1));
  // The end state alone cannot show that the AREA 3 line worked, since the control message undoes
  // it; the "added" and "dropped" lines in the trace below show both steps.
  EXPECT_EQ(METHOD_NONE, stored_method(quill_dat, 3));
  EXPECT_EQ(METHOD_NONE, stored_method(quill_dat, 40));
  EXPECT_EQ(METHOD_NONE, stored_method(quill_dat, 4));
  const std::string trace = pty_file_text(door("DEBUG1.OUT"));
  for (const char* line : {"Conference 1 added: all mail since last time",
                           "Conference 3 added: your mail since last time",
                           "Conference 3 dropped from your configuration"})
    EXPECT_NE(std::string::npos, trace.find(line)) << line << trace;
  EXPECT_EQ(std::string::npos, trace.find("Conference 40 added")) << trace;
  const std::vector<Posted> posted = messages_from(0, main_size);
  // One message from a packet of two: the reply is there and the control message did not land in
  // the main base either.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ("MAIL", posted[0].subject);
  EXPECT_EQ(sales_size, base_bytes(3).size()) << "the control message is no mail";
}

}  // namespace
