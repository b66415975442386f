// A node that ends while it holds a base (killed, a power cut, a termination
// request, a full disk): the base stays consistent, the next node takes a lock
// left behind over at once and repairs what the writer left half done.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "pc/clock.h"
#include "pc/dos_lock.h"
#include "upload/post_replies.h"
#include "upload_fixture.h"

namespace {

std::vector<Reply> replies(int n, char letter, int text_blocks = 1) {
  std::vector<Reply> all;
  for (int i = 0; i < n; ++i) all.push_back({"JOHN DOE", "ALL", text_blocks, "", 225, letter});
  return all;
}

}  // namespace

class Crash : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    set_conferences({"MSGS"});
    write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 2}});
    close_trace_file();
    door_state.debug_trace = false;
  }

  // Runs post_replies in a child process of its own (another node, or the same
  // node in a run that is about to end); returns its wait status.
  int post_in_child(const std::vector<Reply>& file, const char* crash_at = nullptr,
                    rlim_t size_limit = 0) {
    write_file("work1/MYBBS.0", reply_file(file));
    pid_t pid = fork();
    if (pid == 0) {
      if (crash_at) setenv("QUILL_CRASH_AT", crash_at, 1);
      if (size_limit) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{size_limit, size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // On the virtual clock a wait for the base lock moves the time by a whole
      // wait at once, however busy the machine is: exit code 3 tells of one.
      pc_clock_set_virtual(pc_clock_now_ms());
      const int64_t began = pc_clock_now_ms();
      post_replies();
      _exit(pc_clock_now_ms() - began < int64_t(BASE_LOCK_WAIT_MS) ? 0 : 3);
    }
    last_child = pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  pid_t last_child = -1;
};

// The writer killed after k messages, at each step of a message: the next node
// takes the lock over at once, repairs, and posts after what was counted.
TEST_F(Crash, AKilledWriterLeavesNothingTheNextNodeStumblesOver) {
  struct Case {
    const char* at;
    int32_t counted;  // messages of the killed run that stay
  } cases[] = {{"post-blocks:1", 0}, {"post-index:1", 0}, {"post-counts:1", 1},
               {"post-blocks:3", 2}, {"post-index:3", 2}, {"post-counts:3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 2}});
    const int status = post_in_child(replies(5, 'k', 2), c.at);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ("LOCKED", get_text(base_block("MSGS", 0), 16, 6));
    // The owner record beside the base names the killed writer.
    const std::string owner = read_file("BASES/MSGS.QLK");
    ASSERT_EQ(BASE_OWNER_RECORD_SIZE, owner.size());
    const BaseOwnerRecord record =
        decode_record<BaseOwnerRecord>(reinterpret_cast<const uint8_t*>(owner.data()));
    EXPECT_TRUE(is_base_owner_record(record));
    EXPECT_EQ(1, record.node);
    EXPECT_EQ(uint32_t(last_child), record.process);

    ASSERT_EQ(0, post_in_child(replies(2, 'n'))) << "exit code 3: it waited for the base lock";
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
    EXPECT_FALSE(exists("BASES/MSGS.QLK"));
    EXPECT_EQ(2 + c.counted + 2, expect_consistent());
    const std::vector<double> index = index_values("MSGS");
    EXPECT_EQ('n', base_block("MSGS", int32_t(index[size_t(2 + c.counted)]))[0]);
  }
}

// A lock field left marked on a base whose writer finished (or never wrote):
// with an owner record of ours beside it, a writer of ours died, and it is taken
// over at once; without one, another program marked it, and the door waits for it
// 100 times 2 seconds on its clock before it takes it over. Either way the base is
// repaired first, and nothing within high_number is cut.
TEST_F(Crash, AMarkedFieldNoNodeHoldsIsRepairedAndTakenOverOnlyOursAtOnce) {
  struct Case {
    const char* what;
    std::string owner;  // the file beside the base; "" : none
    bool at_once;
  } cases[] = {
      {"an owner record of ours", "", true},
      {"no owner record", "", false},
      {"a torn owner record", "QUILLOWN", false},
  };
  uint8_t record[BASE_OWNER_RECORD_SIZE];
  encode_record(make_base_owner_record(3, 4242, "06-14-91", "10:29"), record);
  cases[0].owner.assign(reinterpret_cast<char*>(record), sizeof record);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("CALLER.LOG").c_str());
    write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 2}, {"ALL", "MARY", 1, true}});
    std::string base = read_file("BASES/MSGS");
    base.replace(16, 6, "LOCKED");
    write_file("BASES/MSGS", base + std::string(50, 'p'));  // and a torn block at the end
    if (!c.owner.empty()) write_file("BASES/MSGS.QLK", c.owner);
    write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
    const int64_t start = pc_clock_now_ms();
    post_replies();
    const int64_t waited = pc_clock_now_ms() - start;
    if (c.at_once) {
      EXPECT_EQ(0, waited);
    } else {
      EXPECT_GE(waited, int64_t(BASE_LOCK_TRIES) * BASE_LOCK_WAIT_MS);
      EXPECT_LT(waited, int64_t(BASE_LOCK_TRIES + 1) * BASE_LOCK_WAIT_MS);
    }
    EXPECT_EQ(base.substr(22), read_file("BASES/MSGS").substr(22, base.size() - 22));
    EXPECT_EQ(4, mbf_at(base_block("MSGS", 0), 0));
    EXPECT_EQ(int32_t(base.size() / 128) + 2, base_blocks("MSGS"));
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
    EXPECT_FALSE(exists("BASES/MSGS.QLK"));
    EXPECT_EQ((std::vector<std::string>{"Message base repaired: BASES\\MSGS",
                                        "Message Left: Main Board # 4"}),
              log_lines());
  }
}

// One of ours killed from outside (SIGKILL, as the host ends a hung node) while it
// holds the base: the next node takes the base over at once and posts after what
// the killed one counted.
TEST_F(Crash, AWriterKilledFromOutsideIsTakenOverAtOnce) {
  write_file("work1/MYBBS.0", reply_file(replies(1500, 'k', 3)));
  pid_t pid = fork();
  if (pid == 0) {
    post_replies();
    _exit(0);
  }
  // The observable moment: the owner record beside the base, whole.
  while (read_file("BASES/MSGS.QLK").size() != BASE_OWNER_RECORD_SIZE) usleep(200);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const int32_t counted = int32_t(mbf_at(base_block("MSGS", 0), 0));
  ASSERT_LT(counted, 2 + 1500) << "the writer was done before it was killed";
  EXPECT_EQ("LOCKED", get_text(base_block("MSGS", 0), 16, 6));

  ASSERT_EQ(0, post_in_child(replies(2, 'n'))) << "exit code 3: it waited for the base lock";
  EXPECT_EQ(counted + 2, expect_consistent());
  EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
  EXPECT_FALSE(exists("BASES/MSGS.QLK"));
}

// A termination request that comes while the base is locked waits until the
// base is whole and free; the program then ends as the request says.
TEST_F(Crash, ATerminationRequestLeavesTheBaseUnlockedAndWhole) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 2}});
    write_file("work1/MYBBS.0", reply_file(replies(1500, char('a' + sig % 26), 3)));
    pid_t pid = fork();
    if (pid == 0) {
      post_replies();
      _exit(0);
    }
    // The observable moment: the lock field marked.
    while (get_text(base_block("MSGS", 0), 16, 6) != "LOCKED") usleep(200);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
    // The request came while the first replies were being posted: all were.
    EXPECT_EQ(2 + 1500, expect_consistent());
  }
}

// A write the disk refuses (a full disk, the file-size limit): the caller and the
// log are told why, what was posted before stays whole, the base is free.
TEST_F(Crash, AFailedWriteIsSaidAndKeepsWhatWasPosted) {
  const rlim_t base_size = rlim_t(read_file("BASES/MSGS").size());
  ASSERT_EQ(0, post_in_child(replies(4, 'f', 1), nullptr, base_size + 2 * 256 + 100));
  EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
  EXPECT_EQ(4, expect_consistent());
  const std::vector<std::string> log = log_lines();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("Message Left: Main Board # 4", log[1]);
  EXPECT_EQ(0u, log[2].find("Posting failed: Disk full on C:\\")) << log[2];
}

// A run-time error while a base is held (here its index is missing) lets the
// base go before the fatal exit talks to anyone: another node may take it over
// at once, while this one is still showing its error.
TEST_F(Crash, ARunTimeErrorLetsTheBaseGoBeforeTheFatalExit) {
  unlink(path("BASES/MSGS.NDX").c_str());
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  set_run_error_handler([](uint16_t, uint32_t) {
    int16_t other = -1;
    const bool free =
        dos_open("BASES\\MSGS", DOS_DENY_NONE | DOS_ACCESS_READ_WRITE, other) == DOS_OK &&
        dos_lock_region(other, 16, 6) == DOS_OK;
    _exit(free ? 42 : 43);
  });
  EXPECT_EXIT(post_replies(), ::testing::ExitedWithCode(42), "");
  set_run_error_handler(nullptr);
}
