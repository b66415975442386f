// dsz: its command lines, and real transfers with lrzsz on the caller's side of
// a pseudo-terminal line, both ways, for Zmodem, Ymodem and Xmodem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "outside/dsz_command.h"
#include "outside/dsz_transfer.h"
#include "same_file.h"
#include "support/process_watch.h"
#include "transfer_harness.h"

namespace {

// Checks how door command lines become lrzsz calls, then runs the built dsz against real caller
// programs, and last drives the relay between a program and a line directly. The command lines are
// cut into words and either parsed in place or handed to a new process. For a transfer, dsz works
// in one temporary directory and the caller's program in another, so the exit code and the files
// on both sides tell the outcome. Files and leftovers are cleared between rows, as an old file can
// change what the next transfer does.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  // Blanks of any length separate words and quotes have no meaning, so no path used in these tests
  // may contain a blank. An empty line gives no words at all.
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

TEST(DszCommand, TheLinesQuillsetWritesMapOntoLrzsz) {
  struct Case {
    const char* line;
    const char* program;
    std::vector<std::string> options;
    bool receive;
  } cases[] = {
      {"DSZ port 1 handshake both sx", "sx", {}, false},
      {"DSZ port 1 handshake both rx -c", "rx", {"-c"}, true},
      {"DSZ port 1 handshake both sx -k", "sx", {"-k"}, false},
      {"DSZ port 1 handshake both rx -c -k", "rx", {"-c"}, true},
      {"DSZ port 2 handshake both sz", "sz", {}, false},
      {"DSZ port 2 handshake both rz", "rz", {}, true},
      {"DSZ port 1 handshake both sb -k -g", "sb", {"-k"}, false},
      {"DSZ port 1 handshake both rb -g", "rb", {}, true},
      {"dsz PORT 1 Handshake Both SZ", "sz", {}, false},
      {"port 1 sz", "sz", {}, false},
  };
  // The rows fix what is passed on: -k is kept for sx and sb but dropped for rx, -g is dropped
  // everywhere it appears, and -c stays with rx. The leading DSZ and the handshake words may be
  // left out, and case does not matter.
  for (const Case& c : cases) {
    DszCommand command;
    std::string error;
    // The file name is added to each line as its last word and must come back untouched, still in
    // DOS form; the parser does not look for the file.
    std::vector<std::string> words = split(std::string(c.line) + " C:\\WORK1\\QUILL.ML");
    ASSERT_TRUE(parse_dsz_command(words, command, error)) << c.line << ": " << error;
    EXPECT_EQ(command.program, c.program) << c.line;
    EXPECT_EQ(command.options, c.options) << c.line;
    EXPECT_EQ(command.receive, c.receive) << c.line;
    EXPECT_EQ(command.file, "C:\\WORK1\\QUILL.ML") << c.line;
  }
  DszCommand command;
  std::string error;
  ASSERT_TRUE(parse_dsz_command(split("DSZ port 2 handshake both sz F"), command, error));
  // A sender is given the path of the file, while the Xmodem receiver is given the plain name
  // "received", because that protocol carries no file name and the program must be told what to
  // write.
  EXPECT_EQ(command.port, 2);
  EXPECT_EQ(lrzsz_arguments(command, "/w/F", "received"),
            (std::vector<std::string>{"sz", "-q", "-b", "/w/F"}));
  ASSERT_TRUE(parse_dsz_command(split("DSZ port 1 handshake both rx -c F"), command, error));
  EXPECT_EQ(lrzsz_arguments(command, "/w/F", "received"),
            (std::vector<std::string>{"rx", "-q", "-b", "-c", "received"}));
}

TEST(DszCommand, OtherLinesAreRefusedWithTheReason) {
  struct Case {
    const char* line;
    const char* in_error;
  } cases[] = {
      {"", "port"},
      {"DSZ handshake both sz F", "port"},
      {"DSZ port x handshake both sz F", "port number"},
      {"DSZ port 0 sz F", "port number"},
      {"DSZ port 1 handshake slow sz F", "handshake both"},
      {"DSZ port 1 handshake both sk F", "unknown transfer command"},
      {"DSZ port 1 handshake both sz -k F", "does not go with"},
      {"DSZ port 1 handshake both rb -c F", "does not go with"},
      {"DSZ port 1 handshake both sz", "no file"},
      {"DSZ port 1 handshake both sz A B", "more than one file"},
  };
  // The fragment looked for differs with the cause, so a line refused for the wrong reason fails
  // too. Options are checked against the program: -k is taken with sx but refused with sz, and -c
  // is taken with rx but refused with rb.
  for (const Case& c : cases) {
    DszCommand command;
    std::string error;
    EXPECT_FALSE(parse_dsz_command(split(c.line), command, error)) << c.line;
    EXPECT_NE(error.find(c.in_error), std::string::npos) << c.line << ": " << error;
  }
}

// Gives each test its own temporary tree with a door side and a caller side. Both sides use the
// same file names, so only separate directories let a test tell a received file from the one that
// was sent.
class DszTransfer : public ::testing::Test {
 protected:
  std::string root;
  std::string door_dir;
  std::string caller_dir;
  std::string dsz = std::string(QUILL_BIN) + "/dsz";
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/dsz-test-XXXXXX";
    root = mkdtemp(pattern);
    door_dir = root + "/work1";
    caller_dir = root + "/caller";
    mkdir(door_dir.c_str(), 0755);
    mkdir(caller_dir.c_str(), 0755);
  }
  void TearDown() override {
    // The whole tree goes, including whatever a cut transfer may have left in it; a removal that
    // fails counts as a test failure.
    std::string command = "rm -rf '" + root + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }
  static std::string random_bytes(size_t n, unsigned seed) {
    // The generator's sequence is laid down by the C++ standard, so a seed gives the same bytes on
    // every run. Taking the low eight bits makes all byte values possible, including the control
    // characters that a line or protocol might swallow.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen());
    return s;
  }
};

// Pairs the door's words with the program the caller must run at the other end: send_words go with
// caller_receive, and receive_words with caller_send.
struct Protocol {
  const char* name;
  const char* send_words;     // the door's send command
  const char* receive_words;  // the door's receive command
  // Complete as it stands, with nothing appended. The Xmodem row therefore names QUILL.ML itself,
  // since its receiver learns no name from the sender.
  std::vector<std::string> caller_receive;
  std::vector<std::string> caller_send;  // the file is appended
  bool exact;                            // Xmodem pads the last block with Ctrl-Z
};

const Protocol PROTOCOLS[] = {
    {"Zmodem",
     "port 1 handshake both sz",
     "port 1 handshake both rz",
     {"rz", "-q", "-b"},
     {"sz", "-q", "-b"},
     true},
    {"Ymodem",
     "port 1 handshake both sb -k -g",
     "port 1 handshake both rb -g",
     {"rb", "-q", "-b"},
     {"sb", "-q", "-b"},
     true},
    {"Xmodem-1K",
     "port 1 handshake both sx -k",
     "port 1 handshake both rx -c -k",
     {"rx", "-q", "-b", "-c", "QUILL.ML"},
     {"sx", "-q", "-b", "-k"},
     false},
};

TEST_F(DszTransfer, SendsThePacketToTheCallerByteForByte) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.name);
    std::string data = random_bytes(70000, 1);
    harness_write_file(door_dir + "/QUILL.ML", data);
    std::vector<std::string> words =
        split(std::string("DSZ ") + p.send_words + " " + door_dir + "/QUILL.ML");
    LinkResult r = run_link(dsz, words, door_dir, p.caller_receive, caller_dir);
    EXPECT_EQ(r.dsz_exit, 0) << harness_read_file(caller_dir + "/dsz.err");
    expect_same_file(harness_read_file(caller_dir + "/QUILL.ML"), data, p.exact);
    // The next protocol sends under the same name, and a receiver that finds the file already
    // there may decline it, which would fail the row for the wrong reason.
    unlink((caller_dir + "/QUILL.ML").c_str());
  }
}

TEST_F(DszTransfer, ReceivesTheReplyPacketUnderTheNameGiven) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.name);
    std::string data = random_bytes(30000, 2);
    // The caller's name for the file is deliberately not the door's. Zmodem and Ymodem send the
    // name along, so QUILL.REP can only appear if dsz puts the file there itself.
    harness_write_file(caller_dir + "/mine.rep", data);
    std::vector<std::string> words =
        split(std::string("DSZ ") + p.receive_words + " " + door_dir + "/QUILL.REP");
    // A copy, because the file name is added at the end and the table is shared by the tests.
    std::vector<std::string> caller = p.caller_send;
    caller.push_back("mine.rep");
    LinkResult r = run_link(dsz, words, door_dir, caller, caller_dir);
    EXPECT_EQ(r.dsz_exit, 0) << harness_read_file(caller_dir + "/dsz.err");
    expect_same_file(harness_read_file(door_dir + "/QUILL.REP"), data, p.exact);
    unlink((door_dir + "/QUILL.REP").c_str());
  }
}

TEST_F(DszTransfer, TheSendersFileNameNeverPlacesTheFileElsewhere) {
  // A sender may name its file with a path: the file still ends under the
  // name given, and a name that climbs out of the receiving folder is refused.
  struct Case {
    const char* name;  // as the caller's sz sends it, from caller_dir/deep
    bool good;
  } cases[] = {
      {"inner/mine.rep", true},
      {"../mine.rep", false},
  };
  std::string data = random_bytes(9000, 8);
  mkdir((caller_dir + "/deep").c_str(), 0755);
  mkdir((caller_dir + "/deep/inner").c_str(), 0755);
  harness_write_file(caller_dir + "/deep/inner/mine.rep", data);
  harness_write_file(caller_dir + "/mine.rep", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((door_dir + "/QUILL.REP").c_str());
    // The -f option makes sz send the path as given instead of the bare file name. It runs in
    // caller_dir/deep, so "../mine.rep" names a file that exists, and a failure must come from the
    // receiving side.
    LinkResult r = run_link(dsz, split("port 1 handshake both rz " + door_dir + "/QUILL.REP"),
                            door_dir, {"sz", "-q", "-b", "-f", c.name}, caller_dir + "/deep");
    EXPECT_EQ(r.dsz_exit, c.good ? DSZ_GOOD : DSZ_FAILED)
        << harness_read_file(caller_dir + "/deep/dsz.err");
    // A refused transfer must leave nothing under the door's name either: the file was removed at
    // the top of the loop, so an empty result means that none was made.
    EXPECT_TRUE(harness_read_file(door_dir + "/QUILL.REP") == (c.good ? data : ""));
    std::vector<std::string> left;
    // The whole tree is searched for both parts of the sender's path. The three paths expected
    // below are the sources made above, so any fourth is something written where it should not be.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().filename() == "mine.rep" || e.path().filename() == "inner")
        left.push_back(e.path().string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{caller_dir + "/deep/inner",
                                              caller_dir + "/deep/inner/mine.rep",
                                              caller_dir + "/mine.rep"}))
        << "nothing received anywhere else";
  }
}

TEST_F(DszTransfer, ADosNameIsFoundWithoutRegardToCase) {
  std::string data = random_bytes(5000, 3);
  harness_write_file(door_dir + "/quill.ml", data);
  // dsz starts in the parent directory here, so both parts of WORK1\QUILL.ML have to be matched to
  // lower-case names on the disk. The caller then receives the file under its disk name, quill.ml.
  LinkResult r = run_link(dsz, split("DSZ port 1 handshake both sz WORK1\\QUILL.ML"), root,
                          {"rz", "-q", "-b"}, caller_dir);
  EXPECT_EQ(r.dsz_exit, 0) << harness_read_file(caller_dir + "/dsz.err");
  EXPECT_TRUE(harness_read_file(caller_dir + "/quill.ml") == data);
}

TEST_F(DszTransfer, AnInheritedSocketIsALineToo) {
  // A BBS hands the call over as a socket: QUILL_COM1=fd:N.
  std::string data = random_bytes(40000, 7);
  harness_write_file(door_dir + "/QUILL.ML", data);
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // Marks both ends to be closed when a program starts, so that each child gets only the end
  // handed to it. A child that also held the other end would keep the line open after its partner
  // had gone.
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  ProgramRun caller = harness_spawn({"rz", "-q", "-b"}, caller_dir, pair[1], {});
  // The list at the end names the descriptor dsz may keep, and the variable tells it the number,
  // which stays the same in the new process.
  ProgramRun dsz_run = harness_spawn(
      {dsz, "port", "1", "handshake", "both", "sz", door_dir + "/QUILL.ML"}, door_dir, -1,
      {{"QUILL_COM1", "fd:" + std::to_string(pair[0])}}, root + "/err.txt", {pair[0]});
  // This process must give up its own copies as soon as both children have theirs; otherwise
  // neither would see the line end when the other leaves.
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(harness_wait(dsz_run, 30000), 0) << harness_read_file(root + "/err.txt");
  EXPECT_EQ(harness_wait(caller, 10000), 0);
  EXPECT_TRUE(harness_read_file(caller_dir + "/QUILL.ML") == data);
}

TEST_F(DszTransfer, ACancelledOrHungUpTransferFailsAndLeavesNoFile) {
  struct Case {
    const char* words;
    std::vector<std::string> caller;
    bool hang_up;
  } cases[] = {
      {"port 1 handshake both sz", {"rz", "-q", "-b"}, false},
      {"port 1 handshake both sz", {"rz", "-q", "-b"}, true},
      {"port 1 handshake both rz", {"sz", "-q", "-b", "big.rep"}, false},
      {"port 1 handshake both rb -g", {"sb", "-q", "-b", "big.rep"}, true},
      {"port 1 handshake both rx -c", {"sx", "-q", "-b", "big.rep"}, true},
  };
  // Files this large are still under way when the cut comes, so that every row stops a running
  // transfer and not a finished one.
  harness_write_file(door_dir + "/QUILL.ML", random_bytes(400000, 4));
  harness_write_file(caller_dir + "/big.rep", random_bytes(400000, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + (c.hang_up ? " hung up" : " cancelled"));
    // In these command lines only the receiving programs rz, rb and rx begin with r after a blank,
    // so this finds the direction.
    bool receive = std::string(c.words).find(" r") != std::string::npos;
    std::string target = door_dir + (receive ? "/QUILL.REP" : "/QUILL.ML");
    LinkOptions options;
    options.cancel_after = 20000;
    options.hang_up_instead = c.hang_up;
    unlink((caller_dir + "/QUILL.ML").c_str());
    LinkResult r = run_link(dsz, split(std::string(c.words) + " " + target), door_dir, c.caller,
                            caller_dir, options);
    EXPECT_EQ(r.dsz_exit, DSZ_FAILED) << harness_read_file(caller_dir + "/dsz.err");
    EXPECT_LT(r.dsz_ms, 25000) << "dsz notices at once, not after a long wait";
    if (receive) {
      // A receiving row must end with no file at all under the door's name, since a part of a
      // packet found there could be taken for a whole one.
      struct stat st {};
      EXPECT_NE(stat(target.c_str(), &st), 0) << "no partial file under the name given";
    }
  }
}

TEST_F(DszTransfer, AStoppedDszEndsItsProgramFirstAndLeavesNothing) {
  // A hang-up is reported to dsz as SIGHUP; a sysop's stop or Ctrl-C as SIGTERM
  // or SIGINT. Mid-transfer, dsz ends its lrzsz program, removes the directory it
  // received into with the partial packet, and ends by that signal.
  struct Case {
    int signal_number;
    const char* words;
    std::vector<std::string> caller;
    const char* program;
  } cases[] = {
      {SIGHUP, "port 1 handshake both rz", {"sz", "-q", "-b", "big.rep"}, "rz"},
      {SIGTERM, "port 1 handshake both rb -g", {"sb", "-q", "-b", "big.rep"}, "rb"},
      {SIGINT, "port 1 handshake both rx -c", {"sx", "-q", "-b", "big.rep"}, "rx"},
      {SIGHUP, "port 1 handshake both sz", {"rz", "-q", "-b"}, "sz"},
  };
  harness_write_file(door_dir + "/QUILL.ML", random_bytes(400000, 4));
  harness_write_file(caller_dir + "/big.rep", random_bytes(400000, 5));
  // dsz receives into a directory whose name begins with ".dsz-" beside the target. The list is
  // taken at the cut, where one must exist when receiving, and again after the end, where none may
  // remain.
  auto transfer_directories = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(door_dir))
      if (e.path().filename().string().rfind(".dsz-", 0) == 0) found.push_back(e.path());
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + ", " + strsignal(c.signal_number));
    bool receive = c.program[0] == 'r';
    std::string target = door_dir + (receive ? "/QUILL.REP" : "/QUILL.ML");
    unlink((caller_dir + "/QUILL.ML").c_str());
    pid_t program = -1;
    std::vector<std::string> receiving;
    bool partial = false;
    LinkOptions options;
    options.cancel_after = 20000;
    // Returning false says that the stop has not been made yet. The state seen here is kept in the
    // outer variables, because by the time run_link returns dsz has removed its directory.
    options.at_cut = [&](pid_t dsz_pid) {
      // A receiving dsz is stopped once part of the file has reached its directory.
      receiving = transfer_directories();
      for (const std::string& d : receiving)
        for (const auto& e : std::filesystem::recursive_directory_iterator(d))
          if (e.is_regular_file() && e.file_size() > 0) partial = true;
      if (receive && !partial) return false;
      // The program must be found before the signal is sent: once dsz has gone, it can no longer
      // be reached as its descendant.
      program = process_descendant_named(dsz_pid, c.program);
      kill(dsz_pid, c.signal_number);
      return true;
    };
    LinkResult r = run_link(dsz, split(std::string(c.words) + " " + target), door_dir, c.caller,
                            caller_dir, options);
    // This has to stop the test when no program was found, because the kill further down with -1
    // would address every process it may signal instead of one.
    ASSERT_GT(program, 0) << "the transfer was under way";
    // An end by signal is reported as 128 plus its number, so SIGHUP gives 129, SIGINT 130 and
    // SIGTERM 143. An ordinary exit with a failure code would not match.
    EXPECT_EQ(r.dsz_exit, 128 + c.signal_number) << harness_read_file(caller_dir + "/dsz.err");
    EXPECT_NE(harness_read_file(caller_dir + "/dsz.err").find(std::string("stopped by SIG")),
              std::string::npos);
    // Signal 0 sends nothing and only asks whether the process exists. A program that ended but
    // was not waited for would still exist, so ESRCH also shows that it was collected.
    EXPECT_TRUE(kill(program, 0) != 0 && errno == ESRCH) << c.program << " was ended";
    EXPECT_TRUE(transfer_directories().empty()) << "nothing is left behind";
    if (receive) {
      ASSERT_EQ(1u, receiving.size()) << "dsz was receiving into a directory of its own";
      EXPECT_TRUE(partial) << "part of the file had come";
      struct stat st {};
      EXPECT_NE(stat(target.c_str(), &st), 0) << "no partial file under the name given";
    }
  }
}

TEST_F(DszTransfer, AFileTheCallerSkipsIsNoGoodTransfer) {
  // The caller's program already has a file of that name and declines it.
  harness_write_file(door_dir + "/QUILL.ML", random_bytes(20000, 6));
  harness_write_file(caller_dir + "/QUILL.ML", "an older packet");
  LinkResult r = run_link(dsz, split("port 1 handshake both sz " + door_dir + "/QUILL.ML"),
                          door_dir, {"rz", "-q", "-b"}, caller_dir);
  // The sending program can finish without an error although nothing was taken. The door counts
  // exit code 0 as sent and moves the read pointers, so a skipped file has to be reported as
  // failed.
  EXPECT_EQ(r.dsz_exit, DSZ_FAILED) << harness_read_file(caller_dir + "/dsz.err");
  EXPECT_EQ(harness_read_file(caller_dir + "/QUILL.ML"), "an older packet");
}

TEST_F(DszTransfer, ClearMessagesForWhatCannotBeDone) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string words;
    int exit_code;
    const char* in_message;
  } cases[] = {
      {{{"QUILL_COM1", "/dev/null"}},
       "port 1 handshake both zz F",
       DSZ_BAD_COMMAND,
       "unknown transfer command"},
      {{{"QUILL_COM2", ""}}, "port 2 handshake both sz F", DSZ_NO_LINE, "QUILL_COM2 is not set"},
      {{{"QUILL_COM1", "/nonexistent/line"}},
       "port 1 handshake both rz F",
       DSZ_NO_LINE,
       "/nonexistent/line"},
      {{{"QUILL_COM1", "fd:999"}}, "port 1 handshake both rz F", DSZ_NO_LINE, "not open"},
      {{{"QUILL_COM1", "/dev/null"}},
       "port 1 handshake both sz NOFILE.ML",
       DSZ_CANNOT_RUN,
       "no file"},
  };
  // No caller takes part: each row must fail before any transfer starts. Scripts can tell the
  // causes apart by exit code, for a bad command, for no line, and for a file that cannot be sent.
  for (const Case& c : cases) {
    std::vector<std::string> argv = {dsz};
    for (const std::string& w : split(c.words)) argv.push_back(w);
    ProgramRun run = harness_spawn(argv, door_dir, -1, c.env, root + "/err.txt");
    EXPECT_EQ(harness_wait(run, 10000), c.exit_code) << c.words;
    std::string message = harness_read_file(root + "/err.txt");
    EXPECT_NE(message.find(c.in_message), std::string::npos) << c.words << ": " << message;
  }
}

TEST(DszRelay, AProgramThatStopsTalkingOrNeverStartsIsEnded) {
  struct Case {
    std::vector<std::string> argv;
    bool ended_by_program;
    const char* why;
  } cases[] = {
      {{"sh", "-c", "printf x; exec sleep 30"}, false, "stopped talking"},
      {{"sleep", "30"}, false, "never started talking"},
      {{"sh", "-c", "printf done; exit 3"}, true, ""},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The waits are cut to fractions of a second so that the silence rules take effect quickly.
    // The exec in the first row puts sleep in the shell's place, so ending the program leaves no
    // second process behind.
    RelayLimits limits;
    limits.silent_after_talk_ms = 300;
    limits.silent_before_talk_ms = 300;
    limits.kill_grace_ms = 200;
    RelayResult result;
    std::string error;
    int64_t start = harness_now_ms();
    RelaySetup setup;
    setup.argv = c.argv;
    setup.line_fd = pair[0];
    ASSERT_TRUE(run_relayed(setup, limits, result, error)) << error;
    // The silence limit and the grace together are half a second, and the programs would sleep for
    // 30, so 5 seconds separates a program that was ended from one that was waited for.
    EXPECT_LT(harness_now_ms() - start, 5000);
    EXPECT_EQ(result.ended_by_program, c.ended_by_program) << c.argv[0];
    EXPECT_NE(result.why.find(c.why), std::string::npos) << result.why;
    if (c.ended_by_program) {
      EXPECT_EQ(result.exit_code, 3);
      char buf[16] = {};
      // Four is the length of "done". The read does not wait, so output that never reached the
      // line fails the check instead of hanging the test.
      EXPECT_EQ(recv(pair[1], buf, sizeof buf, MSG_DONTWAIT), 4) << "what it said reached the line";
    }
    close(pair[0]);
    close(pair[1]);
  }
  RelayResult result;
  std::string error;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  RelaySetup setup;
  setup.argv = {"no-such-program-here"};
  setup.line_fd = pair[0];
  // A program that cannot be started makes run_relayed itself return false with an error. One that
  // started and was then ended returns true, with the reason in the result.
  EXPECT_FALSE(run_relayed(setup, RelayLimits{}, result, error));
  EXPECT_NE(error.find("cannot run no-such-program-here"), std::string::npos) << error;
  close(pair[0]);
  close(pair[1]);
}

TEST(DszRelay, ACallerWhoSendsTelnetCommandsWithoutReadingGetsBoundedAnswers) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int small = 16384;
  // Answers that are not read soon fill this small buffer. From then on the relay has to keep
  // reading the caller while it cannot write, without storing up an answer for each offer.
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // The caller offers an option dsz refuses, over and over, reading nothing
  // until it has sent a megabyte; then it reads what came.
  std::string offer;
  // Each offer is three bytes, and 1 << 18 of them make 786432 bytes.
  for (int i = 0; i < 1 << 18; ++i) offer += "\xff\xfb\x1f";
  // Shared by both threads, hence atomic. The two counters are plain because only the caller
  // thread changes them and they are read here after the join.
  std::atomic<bool> relay_done{false};
  size_t sent = 0, answered = 0;
  std::thread caller([&] {
    // Stops when the relay ends as well, since nobody would empty the line any more and the thread
    // could never be joined.
    while (sent < offer.size() && !relay_done) {
      ssize_t n = send(pair[1], offer.data() + sent, offer.size() - sent, MSG_DONTWAIT);
      if (n > 0)
        sent += size_t(n);
      else
        poll(nullptr, 0, 1);
    }
    for (bool last = false; !last;) {
      // The flag is read before the line is emptied, so one complete pass always follows the
      // relay's end. Read the other way round, bytes written between the last recv and the flag
      // would be missed.
      last = relay_done;
      char buf[65536];
      ssize_t n;
      while ((n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) answered += size_t(n);
      if (!last) poll(nullptr, 0, 5);
    }
  });
  RelayLimits limits;
  limits.silent_before_talk_ms = 3000;
  limits.kill_grace_ms = 200;
  RelaySetup setup;
  // This program never talks, so the relay ends it after 3 seconds; the caller's offers do not
  // count as the program talking.
  setup.argv = {"sleep", "30"};
  setup.line_fd = pair[0];
  setup.telnet = true;
  setup.telnet_state = "will:0,1,3 do:0";
  RelayResult result;
  std::string error;
  EXPECT_TRUE(run_relayed(setup, limits, result, error)) << error;
  relay_done = true;
  caller.join();
  EXPECT_EQ(sent, offer.size()) << "dsz read every offer";
  // If every refusal were as long as its offer, the answers would also come to 786432 bytes; at
  // most a quarter, 196608, is allowed. The check after it makes sure that some offers were still
  // answered.
  EXPECT_LT(answered, offer.size() / 4) << "not every offer was queued for an answer";
  EXPECT_GT(answered, 0u);
  close(pair[0]);
  close(pair[1]);
}

TEST(DszRelay, WhenTheCallerHangsUpTheProgramMayStillEndByItself) {
  // The caller's side of an inherited socket closes as soon as its program has
  // the last bytes, often before ours has said goodbye and ended: a program
  // that ends by itself then decides; one that lingers is ended.
  struct Case {
    std::vector<std::string> argv;
    bool ended_by_program;
    int exit_code;
  } cases[] = {
      {{"sh", "-c", "sleep 0.1; exit 0"}, true, 0},
      {{"sh", "-c", "read line; exit 4"}, true, 4},
      {{"sh", "-c", "exec sleep 30"}, false, 128 + SIGTERM},
  };
  // The second row's shell waits for input and can only go on once the relay closes that input
  // after losing the line. The third ignores the loss and must be ended, and 128 + SIGTERM, 143,
  // shows that the first signal was enough.
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Closed before the relay starts, so the loss of the line is there to be seen from its very
    // first look.
    close(pair[1]);  // the caller has gone
    RelayLimits limits;
    limits.kill_grace_ms = 2000;
    RelayResult result;
    std::string error;
    int64_t start = harness_now_ms();
    RelaySetup setup;
    setup.argv = c.argv;
    setup.line_fd = pair[0];
    ASSERT_TRUE(run_relayed(setup, limits, result, error)) << error;
    EXPECT_LT(harness_now_ms() - start, 10000) << c.argv[2];
    // The lost line is recorded in every row, even where the program's own exit code decides, so
    // the two facts have to be read separately.
    EXPECT_TRUE(result.line_lost) << c.argv[2];
    EXPECT_EQ(result.ended_by_program, c.ended_by_program) << c.argv[2];
    EXPECT_EQ(result.exit_code, c.exit_code) << c.argv[2];
    if (!c.ended_by_program) {
      EXPECT_NE(result.why.find("the caller hung up"), std::string::npos) << result.why;
    }
    close(pair[0]);
  }
}

}  // namespace
