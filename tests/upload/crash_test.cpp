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
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // The base as every reader expects it: each index record up to high_number
  // points at a header with its number, records past it are empty, the messages
  // chain from block 1 to the end of the file without a number twice, and
  // active_count counts the indexed messages. Returns high_number.
  int32_t expect_consistent() {
    const std::string base = read_file("BASES/MSGS");
    const int32_t blocks = int32_t(base.size() / 128);
    const auto block = [&](int32_t b) {
      return b >= 0 && b < blocks ? Block(base.begin() + b * 128, base.begin() + (b + 1) * 128)
                                  : Block();
    };
    const Block zero = block(0);
    const int32_t high = int32_t(mbf_at(zero, 0)), low = int32_t(mbf_at(zero, 4));
    const std::vector<double> index = index_values("MSGS");
    int active = 0;
    for (size_t k = 0; k < index.size(); ++k) {
      if (int32_t(k) > high - low) {
        EXPECT_GE(0, index[k]) << "index record past high_number " << k;
        continue;
      }
      if (index[k] < 1) continue;
      ++active;
      const Block h = block(int32_t(index[k]) - 1);
      EXPECT_EQ(128u, h.size()) << k;
      if (h.size() == 128) {
        EXPECT_EQ(low + int32_t(k), mbf_at(h, 1)) << k;
      }
    }
    EXPECT_EQ(active, mbf_at(zero, 8));
    std::set<double> numbers;
    int32_t b = 1;
    while (b < blocks) {
      const Block h = block(b);
      EXPECT_TRUE(numbers.insert(mbf_at(h, 1)).second) << "number twice: " << mbf_at(h, 1);
      EXPECT_LE(mbf_at(h, 1), high);
      b += h[9];
    }
    EXPECT_EQ(b, blocks);
    EXPECT_EQ(high - low + 1, int32_t(numbers.size()));
    EXPECT_EQ(base.size(), size_t(blocks) * 128);
    return high;
  }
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

    ASSERT_EQ(0, post_in_child(replies(2, 'n'))) << "exit code 3: it waited for the base lock";
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
    EXPECT_EQ(2 + c.counted + 2, expect_consistent());
    const std::vector<double> index = index_values("MSGS");
    EXPECT_EQ('n', base_block("MSGS", int32_t(index[size_t(2 + c.counted)]))[0]);
  }
}

// A lock field left marked on a base whose writer finished (or never wrote):
// nothing is cut, and the wait of 100 tries is not made.
TEST_F(Crash, AMarkedFieldNoNodeHoldsIsTakenOverAtOnceAndKeepsKilledMessages) {
  write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 2}, {"ALL", "MARY", 1, true}});
  std::string base = read_file("BASES/MSGS");
  base.replace(16, 6, "LOCKED");
  write_file("BASES/MSGS", base + std::string(50, 'p'));  // and a torn block at the end
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  const int64_t start = pc_clock_now_ms();
  post_replies();
  EXPECT_EQ(0, pc_clock_now_ms() - start);
  EXPECT_EQ(base.substr(22), read_file("BASES/MSGS").substr(22, base.size() - 22));
  EXPECT_EQ(4, mbf_at(base_block("MSGS", 0), 0));
  EXPECT_EQ(int32_t(base.size() / 128) + 2, base_blocks("MSGS"));
  EXPECT_EQ((std::vector<std::string>{"Message base repaired: BASES\\MSGS",
                                      "Message Left: Main Board # 4"}),
            log_lines());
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
        dos_open("BASES\\MSGS", 0x42, other) == DOS_OK && dos_lock_region(other, 16, 6) == DOS_OK;
    _exit(free ? 42 : 43);
  });
  EXPECT_EXIT(post_replies(), ::testing::ExitedWithCode(42), "");
  set_run_error_handler(nullptr);
}
