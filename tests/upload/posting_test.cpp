// Posting replies: message numbers, index records, base counters, the lock field,
// the sender test, the sysop's alias, refused conferences and damaged reply files.
#include <algorithm>
#include <string>
#include <vector>

#include "upload/post_replies.h"
#include "upload_fixture.h"

namespace {

// Each message takes two blocks, a header and one block of text, so a base of n of these is 1 + 2n
// blocks long with its block 0. The block numbers expected in the tests below rest on this.
std::vector<BaseMessage> messages(int n) {
  std::vector<BaseMessage> all;
  for (int i = 0; i < n; ++i) all.push_back({"ALL", "SOMEONE", 1, false});
  return all;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

class Posting : public UploadTest {};

// Numbers 241 to 250 are in use and the base header counts only 9 of the 10 messages as active.
// The expected 12 is therefore 9 + 3: posting raises the stored count and does not count the
// messages anew.
TEST_F(Posting, RepliesGetTheNextNumbersTheirIndexRecordsAndTheCounts) {
  set_conferences({"MSGS"});
  write_base("MSGS", 241, messages(10), 250, 9);
  const int32_t blocks_before = base_blocks("MSGS");
  // The sender is spelled three ways because the match with the caller's name must ignore case.
  // The text sizes 2, 0 and 1 differ so that a wrong step from one header to the next shows up.
  write_file("work1/MYBBS.0",
             reply_file({{"John Doe", "ALL", 2}, {"JOHN DOE", "MARY", 0}, {"john doe", "ALL", 1}}));
  write_file("work1/MYBBS.TXT", "came with the packet");
  post_replies();

  const Block zero = base_block("MSGS", 0);
  // Block 0 holds the high number at byte 0, the low number at 4, the active count at 8 and the
  // lock field at 16. Six spaces there mean the base was freed again after posting; a field left
  // marked would keep other writers of the base waiting.
  EXPECT_EQ(253, mbf_at(zero, 0));
  EXPECT_EQ(241, mbf_at(zero, 4));
  EXPECT_EQ(12, mbf_at(zero, 8));
  EXPECT_EQ("      ", get_text(zero, 16, 6));
  const std::vector<double> index = index_values("MSGS");
  ASSERT_EQ(13u, index.size());
  struct Expect {
    int32_t number;
    int text_blocks;
    std::string to;
  } expected[] = {{251, 2, "ALL"}, {252, 0, "MARY"}, {253, 1, "ALL"}};
  // The base is 21 blocks long before posting, so the headers land on blocks 21, 24 and 25 and the
  // base ends at 27. The index counts blocks from one and thus holds 22, 25 and 26, at the places
  // number minus low number: 10, 11 and 12.
  int32_t block = blocks_before;
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.number);
    EXPECT_EQ(block + 1, index[size_t(e.number - 241)]);
    const Block h = base_block("MSGS", block);
    ASSERT_EQ(128u, h.size());
    EXPECT_EQ(e.number, mbf_at(h, 1));
    EXPECT_EQ(17, mbf_at(h, 5));
    // The count in the header includes the header block itself, so a reply without text has 1
    // here, not 0.
    EXPECT_EQ(1 + e.text_blocks, h[9]);
    EXPECT_EQ("06-14-91", get_text(h, 10, 8));
    EXPECT_EQ("10:30", get_text(h, 18, 5));
    EXPECT_EQ(pad_right(e.to, 25), get_text(h, 23, 25));
    EXPECT_EQ(225, h[120]);
    EXPECT_EQ('E', h[121]);
    for (int t = 1; t <= e.text_blocks; ++t) EXPECT_EQ('r', base_block("MSGS", block + t)[0]);
    block += 1 + e.text_blocks;
  }
  EXPECT_EQ(block, base_blocks("MSGS"));
  const std::string shown = output();
  EXPECT_TRUE(contains(shown, "Message Left: Main Board # 251\r\n")) << shown;
  const std::vector<std::string> log = log_lines();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("Message Left: Main Board # 253", log[2]);
  // The transfer is counted and the work directory emptied.
  EXPECT_EQ(5, uint8_t(read_file("quill.dat")[26]));
  EXPECT_FALSE(exists("work1/MYBBS.0"));
  EXPECT_FALSE(exists("work1/MYBBS.TXT"));

  // A second upload goes on after the first.
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  // The number must come from the base header as the first call left it: 253 gives 254, whose
  // index record is the fourteenth. This also shows that nothing of the first packet is posted a
  // second time.
  post_replies();
  EXPECT_EQ(254, mbf_at(base_block("MSGS", 0), 0));
  EXPECT_EQ(13, mbf_at(base_block("MSGS", 0), 8));
  EXPECT_EQ(block + 1, index_values("MSGS")[13]);
  EXPECT_EQ(254, mbf_at(base_block("MSGS", block), 1));
}

// The reply header's number field holds seven digits: the posted header, the index
// and the base header must agree on numbers of any length the base can hold.
TEST_F(Posting, NumbersBeyondSevenDigitsArePostedWhole) {
  // Ten messages from 9999990 end at 9999999, so the first reply is the first number with eight
  // digits. The second case stays below 16777216, up to which a four-byte MBF real holds every
  // whole number exactly.
  struct Case {
    int32_t low;
    std::vector<int32_t> numbers;  // the numbers the two replies get
  } cases[] = {{9999990, {10000000, 10000001}}, {16000000, {16000010, 16000011}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    set_conferences({"MSGS"});
    write_base("MSGS", c.low, messages(c.numbers[0] - c.low));
    const int32_t blocks_before = base_blocks("MSGS");
    write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}, {"JOHN DOE"}}));
    post_replies();
    EXPECT_EQ(c.numbers[1], mbf_at(base_block("MSGS", 0), 0));
    const std::vector<double> index = index_values("MSGS");
    ASSERT_EQ(size_t(c.numbers[1] - c.low + 1), index.size());
    for (size_t i = 0; i < 2; ++i) {
      // Both replies have one text block, so the second header follows two blocks after the first.
      const int32_t header_block = blocks_before + 2 * int32_t(i);
      EXPECT_EQ(header_block + 1, index[size_t(c.numbers[i] - c.low)]);
      EXPECT_EQ(c.numbers[i], mbf_at(base_block("MSGS", header_block), 1));
    }
    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("Message Left: Main Board # " + std::to_string(c.numbers[1]), log[1]);
    // The log grows from call to call; without this the second case would find four lines instead
    // of two.
    unlink(path("CALLER.LOG").c_str());
  }
}

// For the caller, MARY SMITH's reply and the one with active flag 0 drop out and three remain. The
// to field becomes SYSOP only when it holds the sysop's name in capitals; "quill sysop" is posted
// as written. When the sysop uploads, the from field is not tested and every posted header says
// SYSOP.
TEST_F(Posting, OnlyTheCallersActiveRepliesArePostedAndTheSysopPostsAsSysop) {
  struct Case {
    bool sysop;
    std::vector<Reply> replies;
    std::vector<std::string> posted_from;  // the from fields posted, in order
    std::vector<std::string> posted_to;
  } cases[] = {
      {false,
       {{"MARY SMITH", "ALL", 3},
        {"JOHN DOE", "ALL", 1},
        {"JOHN DOE", "ALL", 2, "", 0},
        {"JOHN DOE", "quill sysop", 1},
        {"JOHN DOE", "QUILL SYSOP", 1}},
       {"JOHN DOE", "JOHN DOE", "JOHN DOE"},
       {"ALL", "quill sysop", "SYSOP"}},
      {true,
       {{"MARY SMITH", "ALL", 1}, {"QUILL SYSOP", "ALL", 1}},
       {"SYSOP", "SYSOP"},
       {"ALL", "ALL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sysop);
    set_conferences({"MSGS"});
    write_base("MSGS", 1, messages(2));
    door_core.is_sysop = c.sysop;
    write_file("work1/MYBBS.0", reply_file(c.replies));
    post_replies();
    EXPECT_EQ(2 + c.posted_from.size(), mbf_at(base_block("MSGS", 0), 0));
    EXPECT_EQ(2 + c.posted_from.size(), mbf_at(base_block("MSGS", 0), 8));
    const std::vector<double> index = index_values("MSGS");
    ASSERT_EQ(2 + c.posted_from.size(), index.size());
    for (size_t i = 0; i < c.posted_from.size(); ++i) {
      // Places 0 and 1 of the index belong to the two messages already there. One is taken off the
      // value because index records count blocks from one and base_block counts from zero.
      const Block h = base_block("MSGS", int32_t(index[2 + i]) - 1);
      EXPECT_EQ(pad_right(c.posted_from[i], 25), get_text(h, 58, 25)) << i;
      EXPECT_EQ(pad_right(c.posted_to[i], 25), get_text(h, 23, 25)) << i;
      EXPECT_EQ(3 + double(i), mbf_at(h, 1));
    }
  }
}

// Replies whose from field is not the caller's are not posted, and the caller and
// the log are told how many, per conference, after that conference's own lines.
// Replies the reader marked inactive are no one's and are not counted.
TEST_F(Posting, RepliesNotFromTheCallerAreSaidPerConference) {
  // In the mixed case four replies stand in the main file: two are posted as 4 and 5, MARY SMITH's
  // is counted as refused, and the inactive one is left out of both, so the line says 1 and not 2.
  // A conference with nothing refused gets no such line.
  struct Case {
    const char* what;
    bool sysop;
    std::vector<Reply> main_replies, sales_replies;
    std::vector<std::string> log;
  } cases[] = {
      {"all from another name",
       false,
       {{"MARY SMITH"}, {"FRED JONES", "ALL", 2}},
       {{"MARY SMITH"}},
       {"2 replies not from JOHN DOE were not posted: Main Board",
        "1 replies not from JOHN DOE were not posted: SALES Conference"}},
      {"mixed with the caller's own and an inactive one",
       false,
       {{"MARY SMITH"}, {"john doe"}, {"FRED JONES", "ALL", 1, "", 0}, {"JOHN DOE"}},
       {{"JOHN DOE"}},
       {"Message Left: Main Board # 4", "Message Left: Main Board # 5",
        "1 replies not from JOHN DOE were not posted: Main Board",
        "Message Left: SALES Conference # 4"}},
      {"the sysop posts them all", true, {{"MARY SMITH"}}, {}, {"Message Left: Main Board # 4"}},
  };
  // Without this the SALES replies would be turned away as those for an unregistered conference,
  // and no line about them would appear.
  door_core.registered_conferences[1] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("CALLER.LOG").c_str());
    unlink(path("work1/MYBBS.1").c_str());
    set_conferences({"MSGS", "SALES"});
    write_base("MSGS", 1, messages(3));
    write_base("SALES", 1, messages(3));
    door_core.is_sysop = c.sysop;
    write_file("work1/MYBBS.0", reply_file(c.main_replies));
    if (!c.sales_replies.empty()) write_file("work1/MYBBS.1", reply_file(c.sales_replies));
    // Reading the output also empties it, so the search below sees only what this case shows.
    output();
    post_replies();
    // A caller log record holds 56 characters of text after its indent.
    std::vector<std::string> logged;
    // The line for SALES is 61 characters long and ends in the log as "posted: SALES Confe", while
    // the caller's screen shows it whole. This is why the log is compared with the cut text and
    // the screen with the full one.
    for (const std::string& line : c.log) logged.push_back(line.substr(0, 56));
    EXPECT_EQ(logged, log_lines());
    const std::string shown = output();
    size_t at = 0;
    // Each search starts where the line before was found, so the lines must also appear in the
    // expected order.
    for (const std::string& line : c.log) {
      at = shown.find(line + "\r\n", at);
      EXPECT_NE(std::string::npos, at) << line << "\n" << shown;
    }
    // Nothing but the caller's replies reached the bases.
    size_t posted = 0;
    for (const std::string& line : c.log) posted += line.find("Message Left") == 0 ? 1 : 0;
    // Both bases start with a high number of 3, so their sum is 6 plus the replies posted. In the
    // mixed case it is 9.
    EXPECT_EQ(6 + posted,
              size_t(mbf_at(base_block("MSGS", 0), 0) + mbf_at(base_block("SALES", 0), 0)));
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
  }
}

TEST_F(Posting, ConferencesAreNamedInTheLogAndOnlyOfferedOnesWithReplyFilesAreTouched) {
  door_core.registered_conferences[7] = true;
  // The place in this table is the conference number and also the extension of the reply file. The
  // table ends at 7, and N/A marks a conference that is not offered.
  set_conferences({"MSGS", "SALES", "N/A", "TECH", "N/A", "N/A", "N/A", "SALES7"});
  write_base("MSGS", 1, messages(3));
  write_base("SALES", 1, messages(3));
  write_base("TECH", 1, messages(3));
  write_base("SALES7", 10, messages(2));
  const std::string sales_before = read_file("BASES/SALES");
  const std::string tech_before = read_file("BASES/TECH");
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  write_file("work1/MYBBS.2", reply_file({{"JOHN DOE"}}));  // not offered
  write_file("work1/MYBBS.3", reply_file({{"JOHN DOE"}}));  // caller not registered
  write_file("work1/MYBBS.7", reply_file({{"JOHN DOE"}, {"JOHN DOE"}}));
  write_file("work1/MYBBS.9", reply_file({{"JOHN DOE"}}));  // beyond the table
  post_replies();
  EXPECT_EQ(4, mbf_at(base_block("MSGS", 0), 0));
  EXPECT_EQ(13, mbf_at(base_block("SALES7", 0), 0));
  EXPECT_EQ(sales_before, read_file("BASES/SALES"));
  EXPECT_EQ(tech_before, read_file("BASES/TECH"));
  // Conference 0 is logged as Main Board, the others under their table name. The log holds these
  // three lines only: the refusals checked below are shown to the caller but not logged.
  EXPECT_EQ((std::vector<std::string>{"Message Left: Main Board # 4",
                                      "Message Left: SALES7 Conference # 12",
                                      "Message Left: SALES7 Conference # 13"}),
            log_lines());
  const std::string shown = output();
  EXPECT_TRUE(contains(shown, "Sorry, conference #2 is not available through Quillpost.")) << shown;
  EXPECT_TRUE(contains(shown, "You are not registered in that conference!")) << shown;
}

// Reply files come from the caller: whatever their blocks fields say, the base
// keeps whole messages whose headers tell the blocks that follow them.
TEST_F(Posting, DamagedReplyFilesNeverLeaveTheBaseInconsistent) {
  // A claim of 50 is cut to the 3 blocks the file really has, and a claim without digits or of 0
  // counts as 1, the header alone. A passed-over reply is believed too: MARY's 999999 swallows
  // JOHN DOE's reply, so nothing is posted. The 60 loose bytes at the end are ignored.
  struct Case {
    const char* what;
    std::string file;
    // The count is a single byte, so a message holds at most 255 blocks, 254 of them text. The
    // reply with 300 text blocks is cut there, yet the reader must step over the surplus to find
    // the next header, which gives 255 and then 2.
    std::vector<int> posted_blocks;  // block_count of each posted message
  } cases[] = {
      {"blocks field beyond the file's end", reply_file({{"JOHN DOE", "ALL", 2, "50"}}), {3}},
      {"blocks field of no digits or zero",
       reply_file({{"JOHN DOE", "ALL", 0, "  "}, {"JOHN DOE", "ALL", 0, "0"}}),
       {1, 1}},
      {"more blocks than a message holds",
       reply_file({{"JOHN DOE", "ALL", 300, "", 225, 'x'}, {"JOHN DOE", "ALL", 1, "", 225, 'y'}}),
       {255, 2}},
      {"a passed-over reply claiming the rest of the file",
       reply_file({{"MARY", "ALL", 1, "999999"}, {"JOHN DOE"}}),
       {}},
      {"a piece shorter than a block at the end",
       reply_file({{"JOHN DOE"}}) + std::string(60, 'z'),
       {2}},
      {"nothing after the filler block", std::string(128, '\0'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_conferences({"MSGS"});
    write_base("MSGS", 1, messages(2));
    write_file("work1/MYBBS.0", c.file);
    post_replies();
    const Block zero = base_block("MSGS", 0);
    EXPECT_EQ(2 + c.posted_blocks.size(), mbf_at(zero, 0));
    EXPECT_EQ(2 + c.posted_blocks.size(), mbf_at(zero, 8));
    EXPECT_EQ("      ", get_text(zero, 16, 6));
    const std::vector<double> index = index_values("MSGS");
    ASSERT_EQ(2 + c.posted_blocks.size(), index.size());
    int32_t block = 5;  // after the two messages of two blocks each
    for (size_t i = 0; i < c.posted_blocks.size(); ++i) {
      EXPECT_EQ(block + 1, index[2 + i]);
      const Block h = base_block("MSGS", block);
      EXPECT_EQ(c.posted_blocks[i], h[9]);
      EXPECT_EQ(225, h[120]);
      block += c.posted_blocks[i];
    }
    // Stepping by the header counts has to end exactly at the end of the base. A block left over,
    // or one missing, would fail here even if all the headers were right.
    EXPECT_EQ(block, base_blocks("MSGS"));
  }
}

// A reply that is already among the base's last 500 messages (same to, from,
// subject and text) is not posted again: a packet uploaded twice changes nothing.
TEST_F(Posting, DuplicateRepliesAreNotPostedAgain) {
  set_conferences({"MSGS"});
  // Message k of the base: to ALL, from JOHN DOE, "SUBJECT k", one block of 'a' + k % 26.
  std::vector<BaseMessage> base(501, BaseMessage{"ALL", "JOHN DOE", 1, false});
  write_base("MSGS", 1, base);
  // The base holds numbers 1 to 501, so the last 500 are 2 to 501. SUBJECT 0 is number 1, just
  // outside, and is posted again although it is identical. SUBJECT 500 is number 501 and is
  // refused.
  const Reply outside_window{"JOHN DOE", "ALL", 1, "", 225, 'a', "SUBJECT 0"};
  const Reply inside_window{"JOHN DOE", "ALL", 1, "", 225, char('a' + 500 % 26), "SUBJECT 500"};
  // The message with SUBJECT 2 has text of 'c' and goes to ALL. This reply differs from it in the
  // text alone and the next one in the addressee alone; either difference is enough to have it
  // posted.
  const Reply other_text{"JOHN DOE", "ALL", 1, "", 225, 'x', "SUBJECT 2"};
  const Reply other_to{"JOHN DOE", "MARY", 1, "", 225, 'c', "SUBJECT 2"};
  const std::string packet = reply_file({inside_window,
                                         outside_window,
                                         other_text,
                                         other_to,
                                         {"JOHN DOE", "ALL", 2, "", 225, 'n', "NEW"}});
  write_file("work1/MYBBS.0", packet);
  post_replies();
  EXPECT_EQ((std::vector<std::string>{
                "Duplicate reply not posted: Main Board", "Message Left: Main Board # 502",
                "Message Left: Main Board # 503", "Message Left: Main Board # 504",
                "Message Left: Main Board # 505"}),
            log_lines());
  EXPECT_TRUE(contains(output(), "Duplicate reply not posted: Main Board\r\n"));

  const std::string after_first = read_file("BASES/MSGS");
  const std::string index_after_first = read_file("BASES/MSGS.NDX");
  unlink(path("CALLER.LOG").c_str());
  // The base now has 505 messages, so the window runs from 6 to 505. It takes in number 501 and
  // the four posted by the first upload, hence all five replies are duplicates this time.
  write_file("work1/MYBBS.0", packet);
  post_replies();
  // The files are compared byte for byte, so the counts and the lock field in block 0 must also be
  // as they were.
  EXPECT_TRUE(after_first == read_file("BASES/MSGS"));
  EXPECT_TRUE(index_after_first == read_file("BASES/MSGS.NDX"));
  EXPECT_EQ(std::vector<std::string>(5, "Duplicate reply not posted: Main Board"), log_lines());
}

// One upload posts at most 2000 replies into a conference and 10000 in all; the
// caller is told what was left out.
TEST_F(Posting, OneUploadPostsABoundedNumberOfReplies) {
  std::vector<std::string> names;
  for (int c = 0; c <= 5; ++c) names.push_back("BASE" + std::to_string(c));
  set_conferences(names);
  for (int c = 0; c <= 5; ++c) {
    door_core.registered_conferences[c] = true;
    write_base(names[size_t(c)], 1, messages(1));
    // Only conference 0 has one reply too many for its own limit. The other files hold exactly
    // 2000, so the total of 10000 is reached at the end of conference 4 and conference 5 gets
    // nothing.
    std::vector<Reply> file(c == 0 ? 2001 : 2000, Reply{"JOHN DOE", "ALL", 0});
    write_file("work1/MYBBS." + std::to_string(c), reply_file(file));
  }
  close_trace_file();
  door_state.debug_trace = false;
  door_state.line_count = -1000;  // no page pauses
  post_replies();
  const int32_t posted[] = {2000, 2000, 2000, 2000, 2000, 0};
  // Each base starts with message 1, so a full conference ends at 2001 and the last one stays at
  // 1.
  for (int c = 0; c <= 5; ++c)
    EXPECT_EQ(1 + posted[c], mbf_at(base_block(names[size_t(c)], 0), 0)) << c;
  const std::vector<std::string> log = log_lines();
  EXPECT_EQ(1u,
            std::count(log.begin(), log.end(), "Reply limit reached: 2000 posted in Main Board"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("Reply limit reached: 10000 posted from this packet", log.back());
  // The replies left out are not kept for a later run: their file is deleted with the rest of the
  // packet.
  EXPECT_FALSE(exists("work1/MYBBS.5"));
}
