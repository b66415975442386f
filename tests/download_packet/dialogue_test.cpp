// The download selection dialogue: typed-ahead answers, the conference checks, the
// methods with their counts, the pointer check of A and S, the stored choices, and
// the download command's two roads.
#include <gtest/gtest.h>

#include "download/download_dialogue.h"
#include "packet_fixture.h"

namespace {

const char* const CONFERENCE_PROMPT = "Conference to get (N to end; L to List) -> ";

struct Chosen {
  char update;
  char method;
  uint16_t conference;
  uint32_t count;
};

std::vector<Chosen> chosen(SelectionList& list) {
  std::vector<Chosen> all;
  while (!selection_empty(list)) {
    const SelectionEntry e = selection_pop(list);
    all.push_back({e.update, e.method_letter, e.conference, e.count});
  }
  return all;
}

bool operator==(const Chosen& a, const Chosen& b) {
  return a.update == b.update && a.method == b.method && a.conference == b.conference &&
         a.count == b.count;
}
void PrintTo(const Chosen& c, std::ostream* os) {
  *os << "{" << c.update << "," << c.method << "," << c.conference << "," << c.count << "}";
}

class Dialogue : public PacketBoard {
 protected:
  std::string run(const std::string& keys, SelectionList& list) {
    door_state.input_buffer.clear();
    output();
    bios_push_text(keys);
    select_mail(list);
    return output();
  }
};

TEST_F(Dialogue, AnswersTypedAheadOrOneByOneMakeTheEntriesInOrder) {
  write_host_file(path("CNFN"), "THE CONFERENCE LIST\r\n");
  struct Case {
    const char* keys;
    std::vector<Chosen> entries;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    size_t conference_prompts;
  } cases[] = {
      // One line answers every prompt: none after the first is shown.
      {"5 F 20 Y N\r",
       {{'Y', 'F', 5, 20}},
       {},
       {"Which one", "Number of message numbers", "Would you like"},
       1},
      {"0\rY\rN\rN\r",
       {{'N', 'Y', 0, 0}},
       {"Message Base Statistics:", "    (M) First x kilobytes of mail",
        "Which one would you like for conference # 0 -> ",
        "Would you like your last-read pointer updated in this conference? ->"},
       {"Number of message numbers", "Number kilobytes"},
       2},
      // 00 is the main board too; a word's digits name the conference.
      {"00 Y N CONF3 L 7 Y N\r", {{'N', 'Y', 0, 0}, {'Y', 'L', 3, 7}}, {}, {}, 1},
      // A C word with digits names a conference, even the main board; C alone
      // would take the stored choices (none here).
      {"C0 Y N CONF1 F 2 N N\r", {{'N', 'Y', 0, 0}, {'N', 'F', 1, 2}}, {}, {}, 1},
      {"5\rK\r3\rY\rN\r",
       {{'Y', 'K', 5, 3}},
       {"Number kilobytes of message base to get -> "},
       {},
       2},
      {"5\rM\r9\rN\rN\r",
       {{'N', 'M', 5, 9}},
       {"Number kilobytes of message base to get -> "},
       {},
       2},
      {"1 F\r12\rY N\r", {{'Y', 'F', 1, 12}}, {"Number of message numbers to get -> "}, {}, 1},
      // L shows the list and asks again; a word without digits is passed over.
      {"L\rX\r1 M 4 N\rN\r", {{'N', 'M', 1, 4}}, {"THE CONFERENCE LIST"}, {}, 4},
      // An unknown method letter asks again; an unknown update answer too.
      {"1 Q\rF 2 MAYBE\rY N\r",
       {{'Y', 'F', 1, 2}},
       {"Which one would you like for conference # 1 -> "},
       {},
       1},
      // N at the update question goes on with the conference prompt.
      {"1 K 2 N\rN\r", {{'N', 'K', 1, 2}}, {}, {}, 2},
  };
  for (const Case& c : cases) {
    SelectionList list;
    const std::string shown = run(c.keys, list);
    EXPECT_EQ(c.entries, chosen(list)) << c.keys;
    for (const std::string& s : c.shown)
      EXPECT_TRUE(contains(shown, s)) << c.keys << ": " << s << "\n" << shown;
    for (const std::string& s : c.not_shown)
      EXPECT_FALSE(contains(shown, s)) << c.keys << ": " << s;
    EXPECT_EQ(c.conference_prompts, count_of(shown, CONFERENCE_PROMPT)) << c.keys << "\n" << shown;
    EXPECT_FALSE(door_state.logged_off) << c.keys;
  }
}

TEST_F(Dialogue, RefusedConferencesSayWhyAndAreNotTaken) {
  write_host_file(path("private.40"), "Mary Smith\r\n");
  struct Case {
    const char* keys;
    const char* reason;
    std::vector<Chosen> entries;
  } cases[] = {
      {"2 N\r", "Sorry, conference #2 is not available through Quillpost.", {}},
      {"4 N\r", "You are not registered in that conference!", {}},
      {"41 N\r", "Invalid Conference Selection!", {}},
      {"99999 N\r", "Invalid Conference Selection!", {}},
      {"40 N\r", "You are not registered in that conference!", {}},
      {"1 Y N 1 3 Y N N\r",
       "You have already selected that conference!",
       {{'N', 'Y', 1, 0}, {'N', 'Y', 3, 0}}},
  };
  for (const Case& c : cases) {
    SelectionList list;
    const std::string shown = run(c.keys, list);
    EXPECT_TRUE(contains(shown, c.reason)) << c.keys << "\n" << shown;
    EXPECT_EQ(c.entries, chosen(list)) << c.keys;
  }
  // A member of the list, and the sysop, may take conference 40.
  for (bool sysop : {false, true}) {
    write_host_file(path("private.40"), sysop ? "Mary Smith\r\n" : "Mary Smith\r\njohn doe\r\n");
    door_core.is_sysop = sysop;
    SelectionList list;
    run("40 Y N N\r", list);
    EXPECT_EQ((std::vector<Chosen>{{'N', 'Y', 40, 0}}), chosen(list)) << sysop;
  }
}

TEST_F(Dialogue, AllSinceLastTimeNeedsAPointerAboveTheLowestNumber) {
  write_base("BASE5", 65530, 65600);  // numbers beyond 16 bits
  struct Case {
    uint16_t conference;
    uint32_t pointer;
    bool refused;
    uint32_t stored;
  } cases[] = {
      {1, 0, true, 0},    // no pointer yet
      {1, 5, true, 11},   // below the lowest: raised to it, and refused all the same
      {1, 11, true, 11},  // at the lowest
      {1, 15, false, 15},       {1, 30, false, 20},  // above the highest: lowered to it
      {5, 65536, false, 65536},                      // high part 1, low part 0
  };
  for (const Case& c : cases) {
    set_pointer_value(last_read_table[c.conference], c.pointer);
    SelectionList list;
    // When A is refused, F answers the method prompt again; when taken, the update
    // question passes over F and 3.
    const std::string shown = run(std::to_string(c.conference) + " A F 3 N N N\r", list);
    const std::vector<Chosen> entries = chosen(list);
    ASSERT_EQ(1u, entries.size()) << c.pointer;
    EXPECT_EQ(c.refused ? 'F' : 'A', entries[0].method) << c.pointer;
    EXPECT_EQ(
        contains(shown,
                 "Sorry, cannot use that option until you have reset your last-read pointer.\r\n"
                 "Try the (L)ast option.\r\n"),
        c.refused)
        << c.pointer << "\n"
        << shown;
    EXPECT_EQ(c.stored, pointer_value(last_read_table[c.conference])) << c.pointer;
  }
  // S is stored as A; with words waiting the statistics are not shown.
  set_pointer_value(last_read_table[3], 14);
  SelectionList list;
  const std::string shown = run("3 S N N\r", list);
  EXPECT_EQ((std::vector<Chosen>{{'N', 'A', 3, 0}}), chosen(list));
  EXPECT_FALSE(contains(shown, "Message Base Statistics:"));
}

TEST_F(Dialogue, StoredChoicesReplaceTheAnswersAndEndTheDialogue) {
  UserSettings record = stored_settings();
  record.choices[4] = {uint8_t(METHOD_FIRST_MESSAGES | UPDATE_POINTER), 12};
  record.choices[1] = {METHOD_ALL_MAIL, 0};
  write_host_file(path("quill.dat"), settings_bytes(record));
  SelectionList list;
  const std::string shown = run("3 Y N C 5 Y Y\r", list);
  EXPECT_EQ((std::vector<Chosen>{{'N', 'A', 1, 0}, {'Y', 'F', 4, 12}}), chosen(list));
  EXPECT_EQ(1u, count_of(shown, CONFERENCE_PROMPT));
  EXPECT_EQ("5 Y Y", door_state.input_buffer);  // what followed C is left waiting
}

TEST_F(Dialogue, TheEndOfTheCallStopsTheDialogueWithTheEntriesMadeSoFar) {
  SelectionList list;
  run("1 Y N 3\r", list);  // then no more keys: the keyboard limit ends the call
  EXPECT_TRUE(door_state.logged_off);
  const std::vector<Chosen> entries = chosen(list);
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ((Chosen{'N', 'Y', 1, 0}), entries[0]);
}

TEST_F(Dialogue, WithoutTheFlagTheCommandAsksAndNothingFoundMeansNoHandOff) {
  write_host_file(path("work1/STALE"), "x");
  output();
  bios_push_text("1 F 0 Y N\r");
  download_command();
  const std::string shown = output();
  EXPECT_TRUE(contains(shown, "\r\n\r\n\r\n" + std::string(CONFERENCE_PROMPT))) << shown;
  EXPECT_TRUE(contains(shown, "BASE1 :  0 messages extracted.\r\n")) << shown;
  EXPECT_FALSE(host_file_exists(path("work1/STALE")));
  EXPECT_FALSE(host_file_exists(path("down1")));
  EXPECT_FALSE(host_file_exists(path("sub1.bat")));
  EXPECT_EQ(1u, read_entries(read_host_file(path("queue.1"))).size());
}

}  // namespace
