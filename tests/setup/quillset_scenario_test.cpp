// Scenario tests of the quillset program: the whole dialogue on standard input
// and output, and every directory and file it makes, byte for byte, on a drive
// C: mapped to a temporary directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/pty_session.h"

namespace fs = std::filesystem;

namespace {

// Runs the built quillset program with scripted answers and compares its exit code, its two output
// streams and the resulting directory tree with literal expectations. A test joins its answers
// into one input string, passes it to the fixture's quillset(), and builds the expected screen
// from board_transcript, one node_transcript for each node and, after a successful run,
// closing_transcript. BoardTexts and the string parameters carry what differs from a run without
// refusals. The typed answers are not part of the expected output, so a refusal follows directly
// on the prompt it belongs to. The fixture gives each test a temporary drive of its own, but the
// loops inside a test share that one drive.
const std::string ESC_CLEAR = "\x1b[2J";

// Reads in binary so that the CR LF pairs and any stray bytes reach the comparison unchanged. A
// file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Lines joined with CR LF after each.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  // The last line gets its CR LF too, and an empty element becomes a bare CR LF: {"cd ", ""} gives
  // "cd \r\n\r\n".
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The screen up to and including the last board-wide question. Each refusals
// text is what follows a refused answer at that question: the refusal line, and
// the question again.
struct BoardTexts {
  bool door_directory_made = true;
  std::string door_directory;
  std::string codename_refusals;
  std::string count_refusals;
  std::string dsz_refusals;
  std::string cnfn_refusals;
  std::string door_directory_refusals;
  std::string kill_own_refusals;
  std::string kill_any_refusals;
  std::string maximum_refusals;
};

const std::string CODENAME_QUESTION = "What is your CODENAME -> ";
const std::string COUNT_QUESTION = "How many nodes (phone lines) are you running? ";
const std::string DSZ_QUESTION =
    "What is the FULL path of your DSZ.COM (for example, C:\\COMM\\DSZ.COM)\r\n -> \r\n";
const std::string CNFN_QUESTION =
    "What is the full path of your CNFN file (in your GEN directory)\r\n"
    "(For Example, C:\\PCB\\GEN\\CNFN) -> \r\n";
const std::string DOOR_QUESTION =
    "What directory are you running Quillpost from? (for example,\r\nC:\\PCB\\QUILL) -> \r\n";
const std::string KILL_OWN_QUESTION =
    "What security level should be needed to kill messages to and from \r\nyourself? -> ";
const std::string KILL_ANY_QUESTION =
    "What security level should be needed to be able to kill any message?\r\n-> ";
const std::string MAXIMUM_QUESTION =
    "What is the maximum number of messages you want your users to be able to\r\n"
    "at once? (1-65536) -> ";
const std::string COMM_QUESTION = "Which COMM port is this node using? (1 or 2) -> ";
const std::string PCB_QUESTION = "What is the PCB \"default\" directory for this node? -> \r\n";

// The refusal line and the question asked again, times times.
std::string refused(int times, const std::string& refusal, const std::string& question) {
  std::string s;
  // With times = 2 the result is refusal, CR LF, question, refusal, CR LF, question. The first
  // asking is not included, because the transcript functions add it themselves.
  for (int i = 0; i < times; ++i) s += refusal + "\r\n" + question;
  return s;
}

std::string board_transcript(const BoardTexts& t) {
  std::string s = ESC_CLEAR + "\r\n";
  s += "Quillpost Door Setup Program version 2.70\r\n";
  s += "\r\n\r\n";
  s += CODENAME_QUESTION + t.codename_refusals;
  s += COUNT_QUESTION + t.count_refusals + "\r\n";
  s += DSZ_QUESTION + t.dsz_refusals;
  s += CNFN_QUESTION + t.cnfn_refusals;
  s += DOOR_QUESTION + t.door_directory_refusals;
  if (t.door_directory_made) s += t.door_directory + " directory made\r\n";
  s += KILL_OWN_QUESTION + t.kill_own_refusals;
  s += KILL_ANY_QUESTION + t.kill_any_refusals;
  s += "What is the name YOU use on other BBSs? -> ";
  s += MAXIMUM_QUESTION + t.maximum_refusals;
  return s;
}

// One node's screen; pcb_refusals is what follows the PCB directory question
// when that directory is missing (the offer, and what came of it).
std::string node_transcript(int n, const std::string& work_exists_line,
                            const std::string& comm_refusals = "",
                            const std::string& pcb_refusals = "") {
  std::string s = ESC_CLEAR;
  s += "Information for Node # " + std::to_string(n) + " : \r\n\r\n";
  s += "What is the command to bring this node up? (for example, BOARD)-> ";
  s += COMM_QUESTION + comm_refusals + "\r\n";
  s += PCB_QUESTION + pcb_refusals;
  s += "Performing Setup for Node # " + std::to_string(n) + "\r\n";
  // Either empty or a complete line with its own CR LF, such as "C:\\QUILL\\work1 already
  // exists!\r\n".
  s += work_exists_line;
  return s;
}

// Expected only after a run that succeeded. A test of a failing run leaves it out, which proves
// that success was not announced.
std::string closing_transcript() {
  return ESC_CLEAR +
         "Setup is done!\r\nYou only have three things left to do: \r\n\r\n"
         "(1) If your PCB directory and you QUILLRUN directory are on different drives,\r\n"
         "    you will need to modify the batch files and add the drives.  \r\n\r\n"
         "(2) You will need to create the CONF.QUL file - see the documentation.\r\n\r\n"
         "(3) You need to add QUILLRUN to your doors.dat file(s).\r\n\r\n";
}

class QuillsetScenario : public ::testing::Test {
 protected:
  fs::path drive_c;

  void SetUp() override {
    char pattern[] = "/tmp/quillset-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, so pattern has to be a writable array.
    // If it fails, the fatal assertion in SetUp keeps the test body from running without a drive.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    drive_c = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports trouble here instead of throwing, so a failed cleanup
    // does not turn into a test failure.
    std::error_code ignored;
    fs::remove_all(drive_c, ignored);
  }

  ProgramRun quillset(const std::string& input,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/quillset"};
    run.cwd = drive_c.string();
    run.input = input;
    run.env = {{"QUILL_DRIVE_C", drive_c.string()}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& kv : env) {
      auto same = std::find_if(run.env.begin(), run.env.end(),
                               [&](const auto& e) { return e.first == kv.first; });
      if (same != run.env.end()) {
        same->second = kv.second;
      } else {
        run.env.push_back(kv);
      }
    }
    run.timeout_ms = 20000;
    EXPECT_TRUE(run_program(run)) << "quillset did not end";
    return run;
  }
  // The protocol driver and the conference list the answers name, so that
  // quillset finds them (host paths below drive C:).
  void make_driver_and_list(const std::string& driver, const std::string& list) {
    for (const std::string& name : {driver, list}) {
      fs::create_directories((drive_c / name).parent_path());
      std::ofstream(drive_c / name) << "#!/bin/sh\n";
    }
    fs::permissions(drive_c / driver, fs::perms::owner_all);
  }
};

// Every file and directory below root, each with its bytes ("/" for a directory).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
    entries[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : file_text(e.path());
  return entries;
}

TEST_F(QuillsetScenario, TwoNodesWriteEveryFileByteForByte) {
  make_driver_and_list("COMM/DSZ.COM", "PCB/GEN/CNFN");
  fs::create_directory(drive_c / "PCB1");
  fs::create_directory(drive_c / "pcb2");
  std::string input =
      "MyBoard\n"
      "\n"  // Enter alone does not answer the node count
      "  2\r\n"
      "C:\\COMM\\DSZ.COM\n"
      "C:\\PCB\\GEN\\CNFN\n"
      "C:\\QUILL\n"
      "many\n"  // a word: refused, the question is asked again
      "-5\n"
      "+100\n"
      "Jane Doe\n"
      "65535\n"
      "board1\n1\nC:\\PCB1\n"
      "BOARD two\n2\nC:\\pcb2\n";
  ProgramRun run = quillset(input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  BoardTexts board;
  board.door_directory = "C:\\QUILL";
  board.kill_own_refusals = refused(1, "Please enter a number.", KILL_OWN_QUESTION);
  EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "") + node_transcript(2, "") +
                         closing_transcript());

  EXPECT_TRUE(fs::is_directory(drive_c / "QUILL" / "work1"));
  EXPECT_TRUE(fs::is_directory(drive_c / "QUILL" / "work2"));

  EXPECT_EQ(
      file_text(drive_c / "QUILL" / "quill1.bat"),
      crlf_lines({"if exist sub1.bat del sub1.bat", "quillrun quill1.cnf C:\\PCB1",
                  "if exist sub1.bat sub1", "cd C:\\PCB1", "if exist event.bat event", "board1"}));
  EXPECT_EQ(file_text(drive_c / "QUILL" / "quill2.bat"),
            crlf_lines({"if exist sub2.bat del sub2.bat", "quillrun quill2.cnf C:\\pcb2",
                        "if exist sub2.bat sub2", "cd C:\\pcb2", "if exist event.bat event",
                        "BOARD two"}));

  EXPECT_EQ(file_text(drive_c / "QUILL" / "quill1.CNF"),
            crlf_lines({"HANDSHAKE", "MYBOARD", "C:\\PCB\\GEN\\CNFN", "C:\\COMM\\DSZ.COM",
                        "DSZ port 1 handshake both sx", "DSZ port 1 handshake both rx -c",
                        "DSZ port 1 handshake both sx -k", "DSZ port 1 handshake both rx -c -k",
                        "DSZ port 1 handshake both sz", "DSZ port 1 handshake both rz", "-5", "100",
                        "DSZ port 1 handshake both sb -k -g", "DSZ port 1 handshake both rb -g",
                        "JANE DOE", "65535"}));
  EXPECT_EQ(file_text(drive_c / "QUILL" / "quill2.CNF"),
            crlf_lines({"HANDSHAKE", "MYBOARD", "C:\\PCB\\GEN\\CNFN", "C:\\COMM\\DSZ.COM",
                        "DSZ port 2 handshake both sx", "DSZ port 2 handshake both rx -c",
                        "DSZ port 2 handshake both sx -k", "DSZ port 2 handshake both rx -c -k",
                        "DSZ port 2 handshake both sz", "DSZ port 2 handshake both rz", "-5", "100",
                        "DSZ port 2 handshake both sb -k -g", "DSZ port 2 handshake both rb -g",
                        "JANE DOE", "65535"}));

  EXPECT_EQ(file_text(drive_c / "PCB1" / "quillrun"),
            crlf_lines({"echo off", "rem get to the QUILLRUN directory", "cd C:\\QUILL",
                        "rem run this nodes door batch file", "if exist up1 del up1",
                        "if exist down1 del down1", "quill1",
                        "rem in case that batch file is missing, bring back board", "cd C:\\PCB1",
                        "if exist event.bat event", "board1"}));
  EXPECT_EQ(file_text(drive_c / "pcb2" / "quillrun"),
            crlf_lines({"echo off", "rem get to the QUILLRUN directory", "cd C:\\QUILL",
                        "rem run this nodes door batch file", "if exist up2 del up2",
                        "if exist down2 del down2", "quill2",
                        "rem in case that batch file is missing, bring back board", "cd C:\\pcb2",
                        "if exist event.bat event", "BOARD two"}));

  // Nothing else was made.
  std::vector<std::string> door_entries;
  for (const auto& e : fs::directory_iterator(drive_c / "QUILL"))
    door_entries.push_back(e.path().filename().string());
  std::sort(door_entries.begin(), door_entries.end());
  EXPECT_EQ(door_entries, (std::vector<std::string>{"quill1.CNF", "quill1.bat", "quill2.CNF",
                                                    "quill2.bat", "work1", "work2"}));
}

TEST_F(QuillsetScenario, SecondRunReportsExistingWorkDirectoriesAndOverwritesFiles) {
  make_driver_and_list("A/VERY/LONG/DSZ.COM", "A/VERY/LONG/CNFN");
  make_driver_and_list("D", "N");
  fs::create_directory(drive_c / "PCB");
  const std::string first =
      "longcode\n2\nC:\\A\\VERY\\LONG\\DSZ.COM\nC:\\A\\VERY\\LONG\\CNFN\nC:\\QUILL\n"
      "10\n20\nsomeone with a long name\n300\n"
      "a long board command\n1\nC:\\PCB\n"
      "another board command\n2\nC:\\PCB\n";
  ProgramRun run1 = quillset(first);
  ASSERT_EQ(run1.exit_code, 0) << run1.err;

  const std::string second = "q\n2\nD\nN\nC:\\QUILL\n1\n2\nme\n3\nb\n1\nC:\\PCB\nc\n2\nC:\\PCB\n";
  ProgramRun run2 = quillset(second);
  EXPECT_EQ(run2.exit_code, 0) << run2.err;
  BoardTexts board;
  board.door_directory_made = false;
  EXPECT_EQ(run2.out,
            board_transcript(board) + node_transcript(1, "C:\\QUILL\\work1 already exists!\r\n") +
                node_transcript(2, "C:\\QUILL\\work2 already exists!\r\n") + closing_transcript());

  EXPECT_EQ(
      file_text(drive_c / "QUILL" / "quill1.CNF"),
      crlf_lines({"HANDSHAKE", "Q", "N", "D", "DSZ port 1 handshake both sx",
                  "DSZ port 1 handshake both rx -c", "DSZ port 1 handshake both sx -k",
                  "DSZ port 1 handshake both rx -c -k", "DSZ port 1 handshake both sz",
                  "DSZ port 1 handshake both rz", "1", "2", "DSZ port 1 handshake both sb -k -g",
                  "DSZ port 1 handshake both rb -g", "ME", "3"}));
  EXPECT_EQ(file_text(drive_c / "QUILL" / "quill2.bat"),
            crlf_lines({"if exist sub2.bat del sub2.bat", "quillrun quill2.cnf C:\\PCB",
                        "if exist sub2.bat sub2", "cd C:\\PCB", "if exist event.bat event", "c"}));
  // Both nodes name the same PCB directory: the last node's door file wins.
  EXPECT_EQ(file_text(drive_c / "PCB" / "quillrun"),
            crlf_lines({"echo off", "rem get to the QUILLRUN directory", "cd C:\\QUILL",
                        "rem run this nodes door batch file", "if exist up2 del up2",
                        "if exist down2 del down2", "quill2",
                        "rem in case that batch file is missing, bring back board", "cd C:\\PCB",
                        "if exist event.bat event", "c"}));
}

TEST_F(QuillsetScenario, NoNodesStillMakesTheDoorDirectory) {
  make_driver_and_list("DSZ.COM", "CNFN");
  for (const char* count : {"0", "-3", "-32768"}) {
    SCOPED_TRACE(count);
    fs::remove_all(drive_c / "DOOR");
    ProgramRun run = quillset(std::string("code\n") + count +
                              "\nC:\\DSZ.COM\nC:\\CNFN\nC:\\DOOR\n1\n2\nme\n5\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    BoardTexts board;
    board.door_directory = "C:\\DOOR";
    EXPECT_EQ(run.out, board_transcript(board) + closing_transcript());
    EXPECT_TRUE(fs::is_directory(drive_c / "DOOR"));
    EXPECT_TRUE(fs::is_empty(drive_c / "DOOR"));
  }
}

TEST_F(QuillsetScenario, DoorDirectoryWithTrailingBackslashIsUsedAsTyped) {
  make_driver_and_list("z", "n");
  fs::create_directory(drive_c / "PCB");
  ProgramRun run = quillset("c\n1\nz\nn\nC:\\DOOR\\\n1\n2\nme\n5\nboard\n1\nC:\\PCB\\\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  BoardTexts board;
  board.door_directory = "C:\\DOOR\\";
  EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "") + closing_transcript());
  EXPECT_TRUE(fs::is_directory(drive_c / "DOOR" / "work1"));
  EXPECT_NE(file_text(drive_c / "PCB" / "quillrun").find("\r\ncd C:\\DOOR\\\r\n"),
            std::string::npos);
  EXPECT_NE(file_text(drive_c / "DOOR" / "quill1.bat").find("quillrun quill1.cnf C:\\PCB\\\r\n"),
            std::string::npos);
}

TEST_F(QuillsetScenario, EmptyTextAnswersAreWrittenAsEmptyLinesAndEmptyParts) {
  // Every free text answer empty (the codename and the COMM port have rules of
  // their own): names are joined as they stand, so the door directory "" puts
  // the node files at the root of C:.
  ProgramRun run = quillset("c\n1\n\n\n\n7\n8\n\n9\n\n1\n\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  BoardTexts board;
  board.door_directory_made = false;  // making "" fails, silently
  // No refusal and no offer to make a directory is expected: the empty PCB directory is taken as
  // it stands, unlike a named one that is missing.
  EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "") + closing_transcript());
  EXPECT_TRUE(fs::is_directory(drive_c / "work1"));
  EXPECT_EQ(file_text(drive_c / "quill1.bat"),
            crlf_lines({"if exist sub1.bat del sub1.bat", "quillrun quill1.cnf ",
                        "if exist sub1.bat sub1", "cd ", "if exist event.bat event", ""}));
  EXPECT_EQ(
      file_text(drive_c / "quill1.CNF"),
      crlf_lines({"HANDSHAKE", "C", "", "", "DSZ port 1 handshake both sx",
                  "DSZ port 1 handshake both rx -c", "DSZ port 1 handshake both sx -k",
                  "DSZ port 1 handshake both rx -c -k", "DSZ port 1 handshake both sz",
                  "DSZ port 1 handshake both rz", "7", "8", "DSZ port 1 handshake both sb -k -g",
                  "DSZ port 1 handshake both rb -g", "", "9"}));
  EXPECT_EQ(file_text(drive_c / "quillrun"),
            crlf_lines({"echo off", "rem get to the QUILLRUN directory", "cd ",
                        "rem run this nodes door batch file", "if exist up1 del up1",
                        "if exist down1 del down1", "quill1",
                        "rem in case that batch file is missing, bring back board", "cd ",
                        "if exist event.bat event", ""}));
}

TEST_F(QuillsetScenario, InputEndingEarlyStopsWithAMessage) {
  const char* inputs[] = {
      "",
      "code\n",
      "code\n\n\n",  // ends while the node count is still awaited
      "code\n1\nC:\\DSZ.COM\ny\nC:\\CNFN\ny\nC:\\DOOR\n1\n2\nme\n5\nboard\n",
      // Node 1 fully answered (its PCB directory made on the offer), node 2 not.
      "code\n2\nC:\\DSZ.COM\ny\nC:\\CNFN\ny\nC:\\DOOR\n1\n2\nme\n5\nboard\n1\nC:\\NEWPCB\ny\nb2\n",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    ProgramRun run = quillset(input);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "QUILLSET: standard input ended before the setup was done\n");
    EXPECT_EQ(run.out.find("Setup is done!"), std::string::npos);
    // Nothing is written before the last answer, and the directories this run
    // made are taken back.
    EXPECT_TRUE(fs::is_empty(drive_c));
  }
}

TEST_F(QuillsetScenario, AnswersOutsideTheirRulesAreAskedAgain) {
  make_driver_and_list("DSZ.COM", "CNFN");
  fs::create_directory(drive_c / "PCB");
  std::string input =
      "\n"           // no codename
      "abc def\n"    // a blank
      "NINECHARS\n"  // too long
      "a-b\n"        // not a letter or digit
      "abcdefg8\n"
      "256\n"     // above 255 nodes
      "-32769\n"  // below a 16-bit number
      "1\n"
      "C:\\DSZ.COM\nC:\\CNFN\n"
      "C:\\NO\\DOOR\n"  // its parent is missing: it cannot be made
      "C:\\DOOR\n"
      "32768\n99999\n-32768\n"             // kill-own
      "-32769\n32767\n"                    // kill-any
      "me\n"                               //
      "0\n65536\n70000\n1\n"               // message maximum
      "board\n3\ncom2\n\n 2 \nC:\\PCB\n";  // COMM port
  ProgramRun run = quillset(input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  BoardTexts board;
  board.door_directory = "C:\\DOOR";
  board.codename_refusals =
      refused(4, "The codename must be 1 to 8 letters or digits.", CODENAME_QUESTION);
  board.count_refusals = refused(2, "Please enter a number from 0 to 255.", COUNT_QUESTION);
  board.door_directory_refusals = "C:\\NO\\DOOR cannot be made: path not found\r\n" + DOOR_QUESTION;
  board.kill_own_refusals =
      refused(2, "Please enter a number from -32768 to 32767.", KILL_OWN_QUESTION);
  board.kill_any_refusals =
      refused(1, "Please enter a number from -32768 to 32767.", KILL_ANY_QUESTION);
  board.maximum_refusals = refused(3, "Please enter a number from 1 to 65535.", MAXIMUM_QUESTION);
  EXPECT_EQ(run.out, board_transcript(board) +
                         node_transcript(1, "", refused(3, "Please enter 1 or 2.", COMM_QUESTION)) +
                         closing_transcript());

  // The values at the edges of their ranges are written as given.
  EXPECT_EQ(file_text(drive_c / "DOOR" / "quill1.CNF"),
            crlf_lines({"HANDSHAKE", "ABCDEFG8", "C:\\CNFN", "C:\\DSZ.COM",
                        "DSZ port 2 handshake both sx", "DSZ port 2 handshake both rx -c",
                        "DSZ port 2 handshake both sx -k", "DSZ port 2 handshake both rx -c -k",
                        "DSZ port 2 handshake both sz", "DSZ port 2 handshake both rz", "-32768",
                        "32767", "DSZ port 2 handshake both sb -k -g",
                        "DSZ port 2 handshake both rb -g", "ME", "1"}));
  EXPECT_FALSE(fs::exists(drive_c / "NO"));
}

TEST_F(QuillsetScenario, MissingPcbDirectoryIsOfferedWhenItIsAsked) {
  make_driver_and_list("z", "n");
  // Node 1 names a missing directory: declined, it is asked again; node 2's is
  // made on the offer; then every file is written.
  ProgramRun run = quillset(
      "c\n2\nz\nn\nC:\\DOOR\n1\n2\nme\n5\n"
      "board\n1\nC:\\NOPCB\nn\nC:\\NOPCB\nN\nC:\\NOPCB\ny\n"
      "b2\n2\nC:\\NO\\PCB2\ny\nC:\\PCB2\nyes\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string offer1 = "C:\\NOPCB does not exist. Make it now? (Y/N) -> \r\n";
  const std::string pcb1 =
      offer1 + PCB_QUESTION + offer1 + PCB_QUESTION + offer1 + "C:\\NOPCB directory made\r\n";
  const std::string pcb2 =
      "C:\\NO\\PCB2 does not exist. Make it now? (Y/N) -> \r\n"
      "C:\\NO\\PCB2 cannot be made: path not found\r\n" +
      PCB_QUESTION +
      "C:\\PCB2 does not exist. Make it now? (Y/N) -> \r\n"
      "C:\\PCB2 directory made\r\n";
  BoardTexts board;
  board.door_directory = "C:\\DOOR";
  EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "", "", pcb1) +
                         node_transcript(2, "", "", pcb2) + closing_transcript());
  EXPECT_NE(file_text(drive_c / "NOPCB" / "quillrun").find("\r\nquill1\r\n"), std::string::npos);
  EXPECT_NE(file_text(drive_c / "PCB2" / "quillrun").find("\r\nquill2\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(drive_c / "NO"));
}

TEST_F(QuillsetScenario, FailureWhileWritingTakesBackWhatThisRunWrote) {
  // Node 1's files are all written; node 2's door file cannot be created (a
  // directory has its name). The door directory was made by this run, PCB1's
  // door file was there before.
  make_driver_and_list("z", "n");
  fs::create_directory(drive_c / "PCB1");
  fs::create_directories(drive_c / "PCB2" / "quillrun");
  {
    std::ofstream old(drive_c / "PCB1" / "quillrun", std::ios::binary);
    old << "the old door file\r\n";
  }
  ProgramRun run =
      quillset("c\n2\nz\nn\nC:\\DOOR\n1\n2\nme\n5\nboard\n1\nC:\\PCB1\nb2\n2\nC:\\PCB2\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "QUILLSET: cannot create C:\\PCB2\\quillrun: access denied\n"
            "QUILLSET: the files and directories this run made are taken back\n");
  BoardTexts board;
  board.door_directory = "C:\\DOOR";
  EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "") + node_transcript(2, ""));
  EXPECT_FALSE(fs::exists(drive_c / "DOOR"));
  EXPECT_EQ(file_text(drive_c / "PCB1" / "quillrun"), "the old door file\r\n");
  EXPECT_TRUE(fs::is_directory(drive_c / "PCB2" / "quillrun"));
}

TEST_F(QuillsetScenario, FullDiskIsNamedAndTheEarlierFilesAreRestored) {
  // The node configuration file lands on a full disk; the node batch file of
  // an earlier run gets its old bytes back.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  make_driver_and_list("z", "n");
  fs::create_directories(drive_c / "DOOR" / "work1");
  fs::create_directory(drive_c / "PCB");
  {
    std::ofstream old(drive_c / "DOOR" / "quill1.bat", std::ios::binary);
    old << "earlier\r\n";
  }
  fs::create_symlink("/dev/full", drive_c / "DOOR" / "quill1.CNF");
  ProgramRun run = quillset("c\n1\nz\nn\nC:\\DOOR\n1\n2\nme\n5\nboard\n1\nC:\\PCB\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "QUILLSET: cannot write C:\\DOOR\\quill1.CNF: disk full\n"
            "QUILLSET: the files and directories this run made are taken back\n");
  EXPECT_EQ(file_text(drive_c / "DOOR" / "quill1.bat"), "earlier\r\n");
  EXPECT_TRUE(fs::is_directory(drive_c / "DOOR" / "work1"));  // there before the run
  EXPECT_FALSE(fs::exists(drive_c / "PCB" / "quillrun"));
}

TEST_F(QuillsetScenario, HelpPrintsUsageAndAsksNothing) {
  struct Case {
    const char* parameter;
    int exit_code;
    bool usage_on_out;
  };
  // "--hlep" stands for an unknown parameter: the usage goes to standard error and the exit code
  // is 3, while a request for help prints it on standard output and exits with 0.
  for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--hlep", 3, false}}) {
    SCOPED_TRACE(c.parameter);
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/quillset", c.parameter};
    run.cwd = drive_c.string();
    // These are complete answers for a setup with zero nodes. If the parameter were ignored, the
    // run would succeed and make C:\\DOOR, and the check for an empty drive would catch it.
    run.input = "c\n0\nz\nn\nC:\\DOOR\n1\n2\nme\n5\n";
    run.env = {{"QUILL_DRIVE_C", drive_c.string()}};
    ASSERT_TRUE(run_program(run));
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::string& usage = c.usage_on_out ? run.out : run.err;
    EXPECT_NE(usage.find("Usage: quillset"), std::string::npos);
    EXPECT_NE(usage.find("QUILL_DRIVE_C"), std::string::npos);
    EXPECT_EQ(run.out.find("CODENAME"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(drive_c));
  }
}

// The protocol driver is looked for as the door will run it (a DOS name on a
// mapped drive, or a bare name in the current directory and on PATH), the
// conference list as a file; one not found is offered: Y keeps it, N asks again.
TEST_F(QuillsetScenario, DszAndCnfnPathsThatAreNotThereAreOffered) {
  fs::create_directory(drive_c / "PCB");
  make_driver_and_list("BIN/dsz", "PCB/GEN/CNFN");
  make_driver_and_list("DRIVE_D/DSZ.COM", "PCB/GEN/CNFN");
  const std::string bin_path = (drive_c / "BIN").string() + ":/usr/bin:/bin";
  const auto offer = [](const std::string& path) {
    return path + " does not exist. Use it anyway? (Y/N) -> \r\n";
  };
  struct Case {
    const char* dsz_answers;
    const char* cnfn_answers;
    std::string path;  // PATH for the run
    std::string dsz_refusals, cnfn_refusals;
    const char* dsz_written;
    const char* cnfn_written;
  } cases[] = {
      // Found on PATH (DSZ.COM finds the program dsz) and as a file: no offer.
      {"DSZ.COM\n", "C:\\PCB\\GEN\\CNFN\n", bin_path, "", "", "DSZ.COM", "C:\\PCB\\GEN\\CNFN"},
      // On a mapped drive; a missing list declined, then one that is there.
      {"D:\\DSZ.COM\n", "C:\\PCB\\GEN\\CNFN.TXT\nN\nC:\\PCB\\GEN\\CNFN\n", "/usr/bin:/bin", "",
       offer("C:\\PCB\\GEN\\CNFN.TXT") + CNFN_QUESTION, "D:\\DSZ.COM", "C:\\PCB\\GEN\\CNFN"},
      // Not on PATH, in a missing directory: declined, then kept; a directory is
      // no list file: kept.
      {"DSZ.COM\nn\nC:\\NOPE\\DSZ.COM\ny\n", "C:\\PCB\\GEN\ny\n", "/usr/bin:/bin",
       offer("DSZ.COM") + DSZ_QUESTION + offer("C:\\NOPE\\DSZ.COM"), offer("C:\\PCB\\GEN"),
       "C:\\NOPE\\DSZ.COM", "C:\\PCB\\GEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsz_answers);
    fs::remove_all(drive_c / "DOOR");
    ProgramRun run =
        quillset(std::string("code\n1\n") + c.dsz_answers + c.cnfn_answers +
                     "C:\\DOOR\n1\n2\nme\n5\nboard\n1\nC:\\PCB\n",
                 {{"PATH", c.path}, {"QUILL_DRIVE_D", (drive_c / "DRIVE_D").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    BoardTexts board;
    board.door_directory = "C:\\DOOR";
    board.dsz_refusals = c.dsz_refusals;
    board.cnfn_refusals = c.cnfn_refusals;
    EXPECT_EQ(run.out, board_transcript(board) + node_transcript(1, "") + closing_transcript());
    std::istringstream cnf(file_text(drive_c / "DOOR" / "quill1.CNF"));
    std::string line1, codename, cnfn, dsz;
    std::getline(cnf, line1);
    std::getline(cnf, codename);
    std::getline(cnf, cnfn);
    std::getline(cnf, dsz);
    EXPECT_EQ(cnfn, std::string(c.cnfn_written) + "\r");
    EXPECT_EQ(dsz, std::string(c.dsz_written) + "\r");
  }
}

// Told to stop in the middle (Ctrl-C at its terminal, a kill, a hang-up),
// quillset takes back the directories its run made, puts the terminal's modes
// back as they were when it started, and ends by the signal.
TEST_F(QuillsetScenario, ATerminationSignalTakesBackWhatTheRunMade) {
  make_driver_and_list("DSZ.COM", "CNFN");
  fs::create_directory(drive_c / "PCB");
  std::ofstream(drive_c / "PCB" / "quillrun") << "the old door file\r\n";
  const std::map<std::string, std::string> before = tree(drive_c);
  const std::string board = "code\r2\rC:\\DSZ.COM\rC:\\CNFN\rC:\\DOOR\r20\r100\rme\r5\r";
  struct Case {
    int signal_number;
    std::string keys;     // typed before the signal
    const char* waiting;  // the question it comes at, after the keys' answers
    const char* made;     // made by then (host path below drive C:)
  } cases[] = {
      // Ctrl-C at the terminal, at the first question after the door directory.
      {SIGINT, "code\r2\rC:\\DSZ.COM\rC:\\CNFN\rC:\\DOOR\r", "yourself? -> ", "DOOR"},
      {SIGTERM, board, "bring this node up? (for example, BOARD)-> ", "DOOR"},
      // Node 1's PCB directory made on the offer; node 2 not answered yet.
      {SIGHUP, board + "b\r1\rC:\\NEWPCB\ry\r", "Information for Node # 2", "NEWPCB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    PtySession session;
    PtyOptions o;
    o.argv = {std::string(QUILL_BIN) + "/quillset"};
    o.cwd = drive_c.string();
    o.env = {{"QUILL_DRIVE_C", drive_c.string()}, {"PATH", "/usr/bin:/bin"}};
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
    ASSERT_TRUE(pty_wait_for(session, "CODENAME -> ", 15000)) << session.output;
    pty_send(session, c.keys);
    ASSERT_TRUE(pty_wait_for(session, c.waiting, 15000)) << session.output;
    ASSERT_TRUE(pty_wait_until(
        session, [&] { return fs::exists(drive_c / c.made); }, 15000));
    // Something else changed the terminal's modes meanwhile: echo off.
    termios modes{};
    ASSERT_EQ(tcgetattr(session.master, &modes), 0);
    const tcflag_t local_modes = modes.c_lflag;
    modes.c_lflag &= ~tcflag_t(ECHO);
    ASSERT_EQ(tcsetattr(session.master, TCSANOW, &modes), 0);
    if (c.signal_number == SIGINT) {
      pty_send(session, "\x03");
    } else {
      ASSERT_EQ(kill(session.pid, c.signal_number), 0);
    }
    ASSERT_TRUE(pty_wait_exit(session, 15000)) << session.output;
    EXPECT_EQ(session.exit_code, 128 + c.signal_number) << session.output;
    EXPECT_NE(session.output.find("QUILLSET: stopped; the files and directories this run made "
                                  "are taken back"),
              std::string::npos)
        << session.output;
    EXPECT_EQ(session.output.find("Setup is done!"), std::string::npos);
    EXPECT_EQ(tree(drive_c), before);
    ASSERT_EQ(tcgetattr(session.master, &modes), 0);
    EXPECT_EQ(modes.c_lflag, local_modes);
  }
}

}  // namespace
