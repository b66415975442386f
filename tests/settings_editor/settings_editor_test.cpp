// The settings editor and viewer: the editor's dialogue with typed-ahead and
// interactive answers (each method letter, the count and pointer-update
// questions, the remove and delete questions, refused conferences, the end of
// the call in the middle), what it writes back to quill.dat under the node lock,
// and the viewer's table letter for letter.
#include "settings/settings_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/mbf.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

namespace {

constexpr size_t CHOICES_OFFSET =
    639;  // the 201 choices follow name, transfers, reserved, pointers
constexpr size_t CHOICES_SIZE = 201 * 3;
constexpr int CALLER = 1;  // the caller's record; records 0 and 2 belong to others

const char* const CONFERENCE_PROMPT = "Conference to work with (N to end; L to List) -> ";
const char* const METHOD_PROMPT = "Which one would you like for conference # ";
const char* const UPDATE_PROMPT =
    "Would you like your last-read pointer updated in this conference? ->";
const char* const NOTE_LINES =
    "\r\nNOTE:\r\nIf you do NOT delete your previous configuration, you will be able to\r\nmodify "
    "it.\r\n\r\n"
    "Do you want to delete your previous configuration -> ";
const char* const METHOD_MENU =
    "    Mail selection options : \r\n\r\n"
    "    (Y)our mail since last time\r\n"
    "    (A)ll mail (S)ince last time\r\n"
    "    (F)irst x messages\r\n"
    "    (L)ast x messages\r\n"
    "    (K) Last x kilobytes of mail\r\n"
    "    (M) First x kilobytes of mail\r\n\r\n";

// A record whose every byte follows a pattern of its own, so that a change
// anywhere shows.
std::string pattern_record(int n) {
  std::string bytes(USER_SETTINGS_SIZE, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(i * 13 + n * 31));
  bytes[0] = char(CALLER_NAME_LENGTH);
  return bytes;
}

UserSettings decode(const std::string& bytes) {
  uint8_t b[USER_SETTINGS_SIZE];
  std::memcpy(b, bytes.data(), USER_SETTINGS_SIZE);
  return decode_record<UserSettings>(b);
}

std::string encode(const UserSettings& r) {
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);
  return std::string(reinterpret_cast<char*>(b), USER_SETTINGS_SIZE);
}

// The caller's record before the editor: patterned, no conference configured,
// every count 1000 + the conference number.
UserSettings caller_record() {
  UserSettings r = decode(pattern_record(CALLER));
  for (int c = 0; c < SETTINGS_CONFERENCES; ++c)
    r.choices[c] = ConferenceChoice{0, uint16_t(1000 + c)};
  return r;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

class SettingsEditor : public DoorDirectory {
 protected:
  void SetUp() override {
    DoorDirectory::SetUp();
    end_call_on_missing_key();

    // Conferences 0 to 12, all on one base numbered 100 to 250; 11 is not
    // offered, 4 is one the caller is not registered in.
    conference_table.conference_count = 12;
    for (int c = 0; c <= 12; ++c) conference_table.entries[c].path = "C:BASE";
    conference_table.entries[11].path = "N/A";
    for (int c = 1; c <= 12; ++c) door_core.registered_conferences[c] = c != 4;
    std::string block0(128, ' ');
    MbfSingle high = real_to_mbf(250), low = real_to_mbf(100);
    std::memcpy(&block0[0], high.bytes, 4);
    std::memcpy(&block0[4], low.bytes, 4);
    write_host_file(path("BASE"), block0);
    node_config.cnfn_path = "CNFN";
    write_host_file(path("CNFN"), "CONFERENCE LIST\r\n");

    for (int c = 0; c < SETTINGS_CONFERENCES; ++c) set_pointer_value(last_read_table[c], 120);
    record_index = CALLER;
    store(caller_record());
  }

  // quill.dat with the caller's record between two other callers' records.
  void store(const UserSettings& caller) {
    write_host_file(path("quill.dat"), pattern_record(0) + encode(caller) + pattern_record(2));
  }
  std::string raw(int index) {
    return read_host_file(path("quill.dat"))
        .substr(size_t(index) * USER_SETTINGS_SIZE, USER_SETTINGS_SIZE);
  }
  UserSettings stored() { return decode(raw(CALLER)); }

  std::string run_editor(const std::string& keys) {
    output();
    bios_push_text(keys);
    settings_editor();
    return output();
  }
  std::string run_viewer() {
    output();
    view_settings();
    return output();
  }

  // Every byte of quill.dat except the caller's choices is as it was written.
  void expect_only_choices_changed(const UserSettings& before) {
    const std::string file = read_host_file(path("quill.dat"));
    ASSERT_EQ(file.size(), 3 * USER_SETTINGS_SIZE);
    EXPECT_EQ(raw(0), pattern_record(0));
    EXPECT_EQ(raw(2), pattern_record(2));
    const std::string old_bytes = encode(before), now = raw(CALLER);
    EXPECT_EQ(now.substr(0, CHOICES_OFFSET), old_bytes.substr(0, CHOICES_OFFSET));
    EXPECT_EQ(now.substr(CHOICES_OFFSET + CHOICES_SIZE),
              old_bytes.substr(CHOICES_OFFSET + CHOICES_SIZE));
  }
};

TEST_F(SettingsEditor, TheWholeDialogueAskedQuestionByQuestion) {
  const std::string shown = run_editor("N3\rF\r20\rY\rN\r");
  EXPECT_EQ(shown, std::string("\r\n") + NOTE_LINES + "No\r\n\r\n" + CONFERENCE_PROMPT +
                       "3\r\n\r\n" +
                       "\r\n"
                       "\r\nMessage Base Statistics:\r\n\r\n"
                       "Low Msg Base Number           : 100\r\n"
                       "High Msg Base Number          : 250\r\n"
                       "Your last read pointer        : 120\r\n"
                       "Number of new message numbers : 130\r\n\r\n" +
                       METHOD_MENU + METHOD_PROMPT + "3 -> F\r\n" +
                       "Number of message numbers to get -> 20\r\n" + "\r\n" + UPDATE_PROMPT +
                       "Y\r\n" + CONFERENCE_PROMPT + "N\r\n\r\n");
  EXPECT_EQ(stored().choices[3].method, 131);
  EXPECT_EQ(stored().choices[3].count, 20);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
  expect_only_choices_changed(caller_record());
}

TEST_F(SettingsEditor, PromptsAndRefusalsCarryTheirColours) {
  door_state.graphics = true;
  set_pointer_value(last_read_table[3], 0);
  const std::string shown = run_editor("N3\rA\rK\r5\rN\rN\r");
  EXPECT_TRUE(in_order(
      shown, {"\r\n\r\nNOTE:\r\n", "\x1b[1;33mConference to work with",
              "\x1b[1;37m    Mail selection options : ", "\x1b[1;33mWhich one would",
              "\x1b[1;31mSorry, cannot use that option", "\x1b[1;33mWhich one would",
              "\x1b[1;33mNumber kilobytes of message base to get -> ", "\x1b[1;33mWould you like"}))
      << shown;
  EXPECT_EQ(stored().choices[3].method, 5);
}

TEST_F(SettingsEditor, EachMethodLetterTypedAheadOnOneLine) {
  struct Case {
    const char* answers;  // after the conference number
    uint8_t method;
    uint16_t count;
  } cases[] = {
      {"Y N", 1, 1003},  // the count of Y and A stays as it was
      {"A Y", 130, 1003},      {"S N", 2, 1003},        {"F 20 Y", 131, 20}, {"L 0 N", 4, 0},
      {"K 100 Y", 133, 100},   {"m 65535 n", 6, 65535},  // the line is upper-cased
      {"F 70000 N", 3, 65535},  // a number too large stays at the largest count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    store(caller_record());
    const std::string shown = run_editor(std::string("N3 ") + c.answers + "\rN\r");
    EXPECT_EQ(stored().choices[3].method, c.method);
    EXPECT_EQ(stored().choices[3].count, c.count);
    // Every answer was waiting: none of the conference's questions was shown.
    EXPECT_FALSE(contains(shown, METHOD_PROMPT));
    EXPECT_FALSE(contains(shown, "Number"));
    EXPECT_FALSE(contains(shown, UPDATE_PROMPT));
    EXPECT_EQ(count_of(shown, CONFERENCE_PROMPT), 2u);
    expect_only_choices_changed(caller_record());
  }
}

TEST_F(SettingsEditor, TheCountAndUpdateQuestionsTakeTheNextWaitingWord) {
  struct Case {
    const char* keys;
    uint8_t method;
    uint16_t count;
    size_t update_questions;
  } cases[] = {
      // Y answers the count question; the update question then comes.
      {"N5 L Y\rN\rN\r", 4, 0, 1},
      {"N5 L 20 Y\rN\r", 132, 20, 0},
      // An answer other than Y or N to the update question asks it again.
      {"N5 Y X\rQ\rY\rN\r", 129, 1005, 2},
      // The count is asked when no word waits.
      {"N5 M\r12\rN\rN\r", 6, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    store(caller_record());
    const std::string shown = run_editor(c.keys);
    EXPECT_EQ(stored().choices[5].method, c.method);
    EXPECT_EQ(stored().choices[5].count, c.count);
    EXPECT_EQ(count_of(shown, UPDATE_PROMPT), c.update_questions);
    EXPECT_TRUE(shown.ends_with(std::string(CONFERENCE_PROMPT) + "N\r\n\r\n")) << shown;
  }
}

TEST_F(SettingsEditor, TheMethodQuestionTakesOnlyItsLettersAndGuardsTheZeroPointer) {
  set_pointer_value(last_read_table[3], 0);
  const std::string shown = run_editor("N3\rA\rS\rN\rY\rN\rN\r");
  const std::string refusal =
      "\r\nSorry, cannot use that option until you have reset your last-read pointer.\r\n"
      "Try the (L)ast option.\r\n\r\n";
  EXPECT_EQ(count_of(shown, refusal), 2u);  // A and S; N is ignored without a message
  EXPECT_EQ(count_of(shown, METHOD_PROMPT), 4u);
  EXPECT_TRUE(contains(shown, "Your last read pointer        : 100\r\n"));  // shown within the base
  EXPECT_EQ(stored().choices[3].method, 1);  // Y is accepted with a zero pointer
  EXPECT_EQ(pointer_value(last_read_table[3]), 0u);
}

TEST_F(SettingsEditor, AStoredChoiceIsDescribedAndCanBeRemoved) {
  struct Case {
    uint8_t method;
    const char* line;
  } cases[] = {
      {1, "You will recieve all of the mail addressed to you since last time."},
      {130, "You will receive all of the mail since last time."},
      {3, "You will recieve the first 9 messages."},
      {132, "You will recieve the last 9 messages."},
      {5, "You will recieve the last 9 kilobytes of mail."},
      {134, "You will recieve the first 9 kilobytes of mail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UserSettings before = caller_record();
    before.choices[3] = ConferenceChoice{c.method, 9};
    store(before);
    const std::string shown = run_editor("N3\rYN\r");
    EXPECT_TRUE(contains(
        shown, std::string(CONFERENCE_PROMPT) + "3\r\n\r\n\r\n" +
                   "Current Settings for this conference : \r\n\r\n" + c.line +
                   "\r\n\r\nand your last-read pointers WILL " + (c.method < 128 ? "NOT " : "") +
                   "be updated.\r\n\r\n" +
                   "Do you want to remove this conference from your configuration -> Yes\r\n" +
                   CONFERENCE_PROMPT + "N\r\n"))
        << shown;
    EXPECT_FALSE(contains(shown, METHOD_PROMPT));
    EXPECT_EQ(stored().choices[3].method, 0);
    EXPECT_EQ(stored().choices[3].count, 9);  // the count stays
    expect_only_choices_changed(before);
    EXPECT_EQ(run_viewer(),
              "\r\nConf #    Extraction Method                       L/R Update\r\n\r\n");
  }
}

TEST_F(SettingsEditor, NoToTheRemoveQuestionChoosesAgainAndOtherKeysAskAgain) {
  UserSettings before = caller_record();
  before.choices[3] = ConferenceChoice{131, 50};
  store(before);
  const std::string shown = run_editor("N3\rxNL 5 N\rN\r");
  const std::string question = "Do you want to remove this conference from your configuration -> ";
  EXPECT_TRUE(in_order(
      shown, {question + "X\r\n", question + "No\r\n", "Message Base Statistics:", METHOD_MENU,
              METHOD_PROMPT + std::string("3 -> L 5 N\r\n"), CONFERENCE_PROMPT}))
      << shown;
  EXPECT_EQ(count_of(shown, question), 2u);
  EXPECT_EQ(stored().choices[3].method, 4);
  EXPECT_EQ(stored().choices[3].count, 5);
}

TEST_F(SettingsEditor, DeletingClearsEveryMethodButTheEditorGoesOn) {
  UserSettings before = caller_record();
  before.choices[3] = ConferenceChoice{131, 50};
  before.choices[7] = ConferenceChoice{2, 10};
  before.choices[200] = ConferenceChoice{6, 4};
  store(before);
  // q is neither Y nor N: echoed, and the question comes again with its note.
  const std::string shown = run_editor("qY7 Y N\rN\r");
  EXPECT_TRUE(in_order(shown, {std::string(NOTE_LINES) + "Q\r\n",
                               std::string(NOTE_LINES) + "Yes\r\n", CONFERENCE_PROMPT}))
      << shown;
  EXPECT_EQ(count_of(shown, "NOTE:"), 2u);
  EXPECT_FALSE(contains(shown, "Current Settings"));  // conference 7 was cleared already
  const UserSettings after = stored();
  EXPECT_EQ(after.choices[3].method, 0);
  EXPECT_EQ(after.choices[3].count, 50);
  EXPECT_EQ(after.choices[7].method, 1);
  EXPECT_EQ(after.choices[7].count, 10);
  EXPECT_EQ(after.choices[200].method, 0);
  EXPECT_EQ(after.choices[200].count, 4);
  expect_only_choices_changed(before);
}

TEST_F(SettingsEditor, RefusedAndIgnoredConferenceAnswersAskAgain) {
  const std::string shown = run_editor("N13\r99999\r4\r11\rX\rL5 Y N\r0 Y Y\rN\r");
  EXPECT_TRUE(in_order(
      shown,
      {
          CONFERENCE_PROMPT + std::string("13\r\n\r\nInvalid Conference Selection!\r\n\r\n"),
          CONFERENCE_PROMPT + std::string("99999\r\n\r\nInvalid Conference Selection!\r\n\r\n"),
          CONFERENCE_PROMPT +
              std::string("4\r\n\r\nYou are not registered in that conference!\r\n"),
          "Sorry, conference #11 is not available through Quillpost.",
          CONFERENCE_PROMPT + std::string("X\r\n\r\n") + CONFERENCE_PROMPT,
          "L5 Y N\r\n\r\nCONFERENCE LIST\r\n\r\n\r\n",
          CONFERENCE_PROMPT + std::string("0 Y Y\r\n\r\n"),
          CONFERENCE_PROMPT + std::string("N\r\n\r\n"),
      }))
      << shown;
  EXPECT_EQ(count_of(shown, CONFERENCE_PROMPT), 8u);
  const UserSettings after = stored();
  EXPECT_EQ(after.choices[5].method, 1);
  EXPECT_EQ(after.choices[0].method, 129);  // 0 is the main board, not an ignored word
  for (int c : {4, 11, 12, 13, 200}) EXPECT_EQ(after.choices[c].method, 0) << c;
}

TEST_F(SettingsEditor, TheConferenceListOnItsOwnAsksAgain) {
  const std::string shown = run_editor("N?\rL\rN\r");
  EXPECT_EQ(count_of(shown, "CONFERENCE LIST\r\n\r\n"), 2u);
  EXPECT_EQ(count_of(shown, CONFERENCE_PROMPT), 3u);
  EXPECT_FALSE(contains(shown, "Invalid"));
}

TEST_F(SettingsEditor, TheEndOfTheCallStopsTheEditorAndTheChangesSoFarAreStored) {
  struct Case {
    const char* keys;  // then no key: the keyboard time-out ends the call
    size_t conference_prompts;
  } cases[] = {
      {"Y5 Y N\r", 2},      // at the conference question
      {"N5 Y N\r3\rN", 2},  // at the method question: conference 3 keeps its choice
      {"N5 Y N\r", 2},
      {"", 0},  // at the delete question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    UserSettings before = caller_record();
    before.choices[3] = ConferenceChoice{131, 50};
    before.choices[9] = ConferenceChoice{2, 0};
    store(before);
    door_state.logged_off = false;
    const std::string shown = run_editor(c.keys);
    EXPECT_TRUE(door_state.logged_off);
    EXPECT_TRUE(contains(shown, "Keyboard Time Expired!"));
    EXPECT_EQ(count_of(shown, CONFERENCE_PROMPT), c.conference_prompts);
    // Nothing is asked after the end of the call, and the end-of-call key is no answer.
    const std::string after_end = shown.substr(shown.find("Keyboard Time Expired!"));
    EXPECT_FALSE(contains(after_end, "->")) << shown;
    EXPECT_FALSE(contains(after_end, std::string(1, char(227)))) << shown;
    const UserSettings after = stored();
    const bool deleted = c.keys[0] == 'Y';
    EXPECT_EQ(after.choices[5].method, c.conference_prompts ? 1 : 0);
    EXPECT_EQ(after.choices[3].method, deleted ? 0 : 131);
    EXPECT_EQ(after.choices[3].count, 50);
    EXPECT_EQ(after.choices[9].method, deleted ? 0 : 2);
    EXPECT_FALSE(host_file_exists(path("lock.qul")));
    expect_only_choices_changed(before);
  }
}

TEST_F(SettingsEditor, TheFinalWriteKeepsWhatOtherNodesChangedMeanwhile) {
  UserSettings before = caller_record();
  before.choices[6] = ConferenceChoice{4, 30};
  store(before);
  load_working_choices();
  EXPECT_EQ(working_choices[6].method, 4);
  EXPECT_EQ(working_choices[6].count, 30);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));

  // While the caller is asked, another node records a transfer for this caller
  // and changes the neighbouring records.
  UserSettings meanwhile = before;
  meanwhile.transfers = 4242;
  set_pointer_value(meanwhile.last_read[6], 777);
  meanwhile.expert_mode = 1;
  meanwhile.choices[8] = ConferenceChoice{1, 1};  // replaced by the working copy
  std::string other0 = pattern_record(7), other2 = pattern_record(8);
  write_host_file(path("quill.dat"), other0 + encode(meanwhile) + other2);

  working_choices[6] = ConferenceChoice{133, 8};
  store_working_choices();
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
  EXPECT_EQ(raw(0), other0);
  EXPECT_EQ(raw(2), other2);
  UserSettings expected = meanwhile;
  for (int c = 0; c < SETTINGS_CONFERENCES; ++c) expected.choices[c] = working_choices[c];
  EXPECT_EQ(raw(CALLER), encode(expected));
  EXPECT_EQ(stored().choices[8].method, 0);
}

TEST_F(SettingsEditor, EditorAndViewerWaitForAnotherNodesLockAndLeaveItFree) {
  for (bool editor : {true, false}) {
    SCOPED_TRACE(editor ? "editor" : "viewer");
    write_host_file(path("lock.qul"), "held by node 2");
    const int64_t start = pc_clock_now_ms();
    if (editor) {
      run_editor("N2 Y N\rN\r");
    } else {
      run_viewer();
    }
    // One bounded wait: the first taking replaced the stale lock, so the final
    // write found it free.
    EXPECT_GE(pc_clock_now_ms() - start, 32500);
    EXPECT_LT(pc_clock_now_ms() - start, 60000);
    EXPECT_FALSE(host_file_exists(path("lock.qul")));
  }
  EXPECT_EQ(stored().choices[2].method, 1);
}

// The viewer.

TEST_F(SettingsEditor, TheViewerListsEveryStoredChoiceInOrderWithoutColours) {
  door_state.graphics = true;
  UserSettings r = caller_record();
  r.choices[0] = ConferenceChoice{1, 5};
  r.choices[1] = ConferenceChoice{130, 5};
  r.choices[2] = ConferenceChoice{3, 5};
  r.choices[7] = ConferenceChoice{77, 5};  // not one the door writes: no method text
  r.choices[8] = ConferenceChoice{200, 5};
  r.choices[9] = ConferenceChoice{128, 5};
  r.choices[12] = ConferenceChoice{131, 50};
  r.choices[20] = ConferenceChoice{4, 0};
  r.choices[100] = ConferenceChoice{133, 65535};
  r.choices[200] = ConferenceChoice{6, 1};
  store(r);
  const std::string head = "Conf #    Extraction Method                       L/R Update";
  EXPECT_EQ(run_viewer(),
            "\r\n" + head + "\r\n\r\n" +
                "0         Your mail since last time               No\r\n"
                "1         All mail since last time                Yes\r\n"
                "2         First 5 messages in the base            No\r\n"
                "7                                                 No\r\n"
                "8                                                 Yes\r\n"
                "9                                                 No\r\n"
                "12        First 50 messages in the base           Yes\r\n"
                "20        Last 0 messages in the base             No\r\n"
                "100       Last 65535 kilobytes of mail in the baseYes\r\n"  // 40 wide: never cut
                "200       First 1 kilobytes of mail in the base   No\r\n");
  EXPECT_EQ(raw(CALLER), encode(r));
}

TEST_F(SettingsEditor, ACallerWithoutChoicesSeesOnlyTheHeadLine) {
  EXPECT_EQ(run_viewer(),
            "\r\nConf #    Extraction Method                       L/R Update\r\n\r\n");
}
