// conf.qul parsing (bad paths, "N/A" lines, the 45-character cut), every refusal
// of check_conference_access with the member lists private.<c>, and the short
// names of conferences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "board/conference_table.h"
#include "board/run_state.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

namespace {

// The texts of the caller log records written since the file was last removed.
std::vector<std::string> caller_log_texts(const std::string& file) {
  std::vector<std::string> texts;
  // A record is 64 bytes, of which the first 62 are text and the last two are left out. An
  // incomplete record at the end is ignored.
  for (size_t at = 0; at + 64 <= file.size(); at += 64) {
    std::string text = file.substr(at, 62);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

class ConferenceTableFile : public DoorDirectory {
 protected:
  // The base SetUp has to come first, because path() and the writes need its directory. The two
  // files are the message bases that a line of conf.qul can name without being logged as a bad
  // path.
  void SetUp() override {
    DoorDirectory::SetUp();
    door_state.caller_log_name = "CALLER.LOG";
    mkdir(path("main").c_str(), 0755);
    write_host_file(path("main/msgs"), std::string(128, ' '));
    write_host_file(path("sales.msg"), std::string(128, ' '));
  }
};

TEST_F(ConferenceTableFile, LinesBecomeEntriesAndBadPathsAreLogged) {
  // 9 + 36 + 4 characters: the cut at 45 removes exactly TAIL.
  const std::string long_line = "sales.msg" + std::string(36, 'x') + "TAIL";  // 49 characters
  write_host_file(path("conf.qul"), "main\\msgs\r\nN/A\r\nn/a\r\nmissing\\base\r\n" + long_line +
                                        "\r\nSALES.MSG\r\n");
  load_conference_table();

  // Six lines fill entries 0 to 5, so the count is 5, the last index and not the number of lines.
  EXPECT_EQ(conference_table.conference_count, 5);
  EXPECT_EQ(conference_table.entries[0].path, "main\\msgs");
  EXPECT_EQ(conference_table.entries[1].path, "N/A");
  EXPECT_EQ(conference_table.entries[2].path, "n/a");
  EXPECT_EQ(conference_table.entries[3].path, "missing\\base");
  EXPECT_EQ(conference_table.entries[4].path, long_line.substr(0, 45));
  EXPECT_EQ(conference_table.entries[5].path, "SALES.MSG");

  // Only the upper-case N/A is exempt from the path check; n/a is looked up as a file and logged.
  // SALES.MSG is missing from the log because it matches sales.msg whatever the case. Bad paths
  // still keep their entry, so the numbers of later conferences do not shift.
  const std::vector<std::string> logged = caller_log_texts(read_host_file(path("CALLER.LOG")));
  // The prefix takes 34 of the 62 text characters, so only the first 28 of the 45 kept path
  // characters reach the log.
  const std::vector<std::string> expected = {
      "      INVALID PATH IN CONF.QUL -> n/a",
      "      INVALID PATH IN CONF.QUL -> missing\\base",
      ("      INVALID PATH IN CONF.QUL -> " + long_line.substr(0, 45)).substr(0, 62),
  };
  EXPECT_EQ(logged, expected);
  const std::string shown = output();
  EXPECT_NE(shown.find("INVALID PATH IN CONF.QUL -> missing\\base\r\n"), std::string::npos);
  EXPECT_NE(shown.find("There are 5 conferences available.\r\n"), std::string::npos);
}

// The count is the number of lines less one: ten lines give 9, one line gives 0 and an empty file
// gives -1.
TEST_F(ConferenceTableFile, TheCountIsTheHighestConferenceNumber) {
  struct Case {
    std::string file;
    int16_t count;
  } cases[] = {
      {"", -1},
      {"main\\msgs\r\n", 0},
      {"main\\msgs", 0},  // no line end on the last line
      {std::string("main\\msgs\r\n") + "N/A\r\n" + "N/A\r\n" + "N/A\r\n" + "N/A\r\n" + "N/A\r\n" +
           "N/A\r\n" + "N/A\r\n" + "N/A\r\n" + "N/A\r\n",
       9},
      {"main\\msgs\r\n\x1aN/A\r\n", 0},  // Ctrl-Z ends the file
  };
  for (const Case& c : cases) {
    write_host_file(path("conf.qul"), c.file);
    // Drops the text of the previous case, so that the search below sees only what this load
    // shows.
    output();
    load_conference_table();
    EXPECT_EQ(conference_table.conference_count, c.count) << c.file;
    EXPECT_NE(output().find("There are " + std::to_string(c.count) + " conferences available.\r\n"),
              std::string::npos);
  }
}

TEST_F(ConferenceTableFile, LinesPastConferenceTwoHundredAreNotRead) {
  std::string file;
  // 230 lines are more than the table takes: conferences 0 to 200 use the first 201 and the other
  // 29 are left.
  for (int i = 0; i < 230; ++i) file += "N/A\r\n";
  write_host_file(path("conf.qul"), file);
  load_conference_table();
  EXPECT_EQ(conference_table.conference_count, 200);
}

// An empty file leaves the count at -1, so even conference 0, the main board, lies beyond the
// table.
TEST_F(ConferenceTableFile, AnEmptyTableRefusesEveryConference) {
  write_host_file(path("conf.qul"), "");
  load_conference_table();
  output();
  for (uint16_t c : {0, 1, 200}) {
    EXPECT_FALSE(check_conference_access(c));
    EXPECT_EQ(output(), "Invalid Conference Selection!\r\n\r\n");
  }
}

class ConferenceAccess : public DoorDirectory {
 protected:
  void SetUp() override {
    DoorDirectory::SetUp();
    // The table is filled directly, without conf.qul, so the access rules are tested apart from
    // the parsing. Conference 46 is the first one out of range.
    conference_table.conference_count = 45;
    for (int c = 0; c <= 45; ++c)
      conference_table.entries[c].path = "C:\\PCB\\C" + std::to_string(c);
    // Conference 7 is registered below and still refused, which shows that N/A is decided before
    // registration. Conference 41 shows that not even the sysop gets past N/A.
    conference_table.entries[7].path = "N/A";
    conference_table.entries[41].path = "N/A";
    door_core.registered_conferences[6] = true;
    door_core.registered_conferences[7] = true;
    write_host_file(path("private.0"), "jane roe\r\njohn doe\r\n");
    write_host_file(path("private.5"), "john doe\r\n");  // never read: conference 5 is PCBoard's
    write_host_file(path("private.40"), " john doe\r\nJOHN DOE X\r\n");
    // 8 letters and 17 blanks fill the 25 characters that are compared, so the words after them
    // cannot spoil the match. The mixed case does not matter either.
    write_host_file(path("private.42"), "John Doe" + std::string(17, ' ') + "and more\r\n");
    write_host_file(path("private.43"), "john doe   \r\n");
    set_caller_name("JOHN DOE");
  }
};

TEST_F(ConferenceAccess, EachRuleDecidesInItsOrder) {
  const std::string not_registered = "You are not registered in that conference!\r\n\r\n";
  // The order is range, N/A, registration or member list. Conferences 5 and 6 are decided by the
  // registered flags, while 0 and 40 to 45 go by private.<c>. The sysop skips only the member
  // list, so he enters 40 but not 5.
  struct Case {
    uint16_t conference;
    bool sysop;
    bool allowed;
    std::string shown;
  } cases[] = {
      {46, false, false, "Invalid Conference Selection!\r\n\r\n"},
      {65535, true, false, "Invalid Conference Selection!\r\n\r\n"},
      {7, false, false, "\r\nSorry, conference #7 is not available through Quillpost.\r\n\r\n"},
      {41, true, false, "\r\nSorry, conference #41 is not available through Quillpost.\r\n\r\n"},
      {5, false, false, not_registered},
      {5, true, false, not_registered},  // the sysop is not exempt from PCBoard's registration
      {6, false, true, ""},
      {0, false, true, ""},                // listed in private.0
      {40, false, false, not_registered},  // a leading blank or extra words do not match
      {40, true, true, ""},                // the sysop passes every member list
      {42, false, true, ""},               // only the first 25 characters count
      {43, false, true, ""},               // trailing blanks do not count
      {44, false, true, ""},               // no member list: open to everyone
      {45, false, true, ""},
  };
  for (const Case& c : cases) {
    door_core.is_sysop = c.sysop;
    // Empties the trace, since the comparison below is with the whole text and an allowed
    // conference must show nothing.
    output();
    EXPECT_EQ(check_conference_access(c.conference), c.allowed) << c.conference;
    EXPECT_EQ(output(), c.shown) << c.conference;
  }
}

TEST_F(ConferenceAccess, MainBoardWithAMemberListAdmitsOnlyItsMembers) {
  // This name is not in private.0, so the refusal comes from the list; the same caller then gets
  // in as sysop.
  set_caller_name("Someone Else");
  EXPECT_FALSE(check_conference_access(0));
  door_core.is_sysop = true;
  EXPECT_TRUE(check_conference_access(0));
}

// A last part that is exactly MSGS gives way to its directory, so main\msgs becomes MAIN with four
// blanks. MSGS.OLD is not such a name and stays, and a path without a directory is used whole.
TEST_F(ConferenceAccess, ShortNamesAreTheUpperCasedFileNamePadded) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"C:\\PCB\\MAIN\\MSGS", "MAIN    "},
      {"c:\\pcb\\main\\msgs", "MAIN    "},
      {"C:\\PCB\\SALES.MSG", "SALES.MSG"},  // longer than 8: not cut
      {"tech", "TECH    "},
      {"C:\\PCB\\MSGS.OLD", "MSGS.OLD"},
  };
  for (const Case& c : cases) {
    conference_table.entries[3].path = c.path;
    EXPECT_EQ(conference_short_name(3), c.name) << c.path;
  }
}
