// The message base lock: the lock field, the bounded wait for another node, the
// advisory region lock beneath it, and two processes posting into one base.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/dos_lock.h"
#include "pc/ports.h"
#include "upload/post_replies.h"
#include "upload_fixture.h"

namespace {

// The board's own program at work on a base while the door waits for it: the
// peer_writer helper, started with pipes to its standard input and output.
struct PeerWriter {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
};

bool read_exactly(int fd, const std::string& expected) {
  std::string got(expected.size(), '\0');
  size_t done = 0;
  while (done < got.size()) {
    const ssize_t n = read(fd, got.data() + done, got.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return got == expected;
}

PeerWriter start_peer_writer(const std::string& base) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    const std::string program = std::string(QUILL_BIN) + "/peer_writer";
    execl(program.c_str(), program.c_str(), base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

// Lets the peer append its message and free the base; true once it says so.
bool let_peer_finish(const PeerWriter& peer) {
  return write(peer.to, "go\n", 3) == 3 && read_exactly(peer.from, "free\n");
}

// In the door's process: at each of its idle waits (on the virtual clock, which
// such a wait moves at once), the peer goes on once the door has waited
// release_after_ms by its own clock.
struct PeerAtWait {
  const PeerWriter* peer = nullptr;
  int64_t began = 0;
  int64_t release_after_ms = 0;
  bool released = false;
};
PeerAtWait peer_at_wait;

int peer_goes_on_at_wait(pollfd*, int) {
  PeerAtWait& w = peer_at_wait;
  if (w.peer && !w.released && pc_clock_now_ms() - w.began >= w.release_after_ms) {
    w.released = true;
    if (!let_peer_finish(*w.peer)) _exit(120);
  }
  return 0;
}

}  // namespace

class BaseLock : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    set_conferences({"MSGS"});
    write_base("MSGS", 1, {{"ALL", "MARY", 1}});
  }
};

// The base changes only in its lock field; beside it, while it is held, lies the
// owner record that names this node and this program.
TEST_F(BaseLock, LockAndUnlockWriteOnlyTheLockFieldAndTheOwnerRecord) {
  door_core.node_number = 7;
  const std::string before = read_file("BASES/MSGS");
  lock_message_base("BASES\\MSGS");
  std::string locked = before;
  locked.replace(16, 6, "LOCKED");
  EXPECT_EQ(locked, read_file("BASES/MSGS"));
  const std::string owner = read_file("BASES/MSGS.QLK");
  ASSERT_EQ(BASE_OWNER_RECORD_SIZE, owner.size());
  const BaseOwnerRecord record =
      decode_record<BaseOwnerRecord>(reinterpret_cast<const uint8_t*>(owner.data()));
  EXPECT_TRUE(is_base_owner_record(record));
  EXPECT_EQ(7, record.node);
  EXPECT_EQ(uint32_t(getpid()), record.process);
  EXPECT_EQ("06-14-91", record.date.text());
  EXPECT_EQ("10:30", record.time.text());
  unlock_message_base("BASES\\MSGS");
  EXPECT_EQ(before, read_file("BASES/MSGS"));
  EXPECT_FALSE(exists("BASES/MSGS.QLK"));
}

TEST_F(BaseLock, ABaseAnotherNodeIsWritingIsNeverTakenOver) {
  int16_t other = -1;
  ASSERT_EQ(DOS_OK, dos_open("BASES\\MSGS", DOS_DENY_NONE | DOS_ACCESS_READ_WRITE, other));
  ASSERT_EQ(DOS_OK, dos_lock_region(other, 16, 6));
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  const std::string before = read_file("BASES/MSGS");
  EXPECT_EXIT(post_replies(), ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(before, read_file("BASES/MSGS"));
  EXPECT_EQ(1u, index_values("MSGS").size());
  dos_close(other);
}

TEST(DosLock, RegionLocksBelongToTheirHandle) {
  char pattern[] = "/tmp/upload_lock_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/BASE";
  { std::ofstream(file) << std::string(128, 'x'); }
  int16_t a = -1, b = -1, c = -1, reader = -1;
  ASSERT_EQ(DOS_OK, dos_open(file.c_str(), DOS_DENY_NONE | DOS_ACCESS_READ_WRITE, a));
  ASSERT_EQ(DOS_OK, dos_open(file.c_str(), DOS_DENY_NONE | DOS_ACCESS_READ_WRITE, b));
  ASSERT_EQ(DOS_OK, dos_lock_region(a, 16, 6));
  EXPECT_EQ(DOS_LOCK_VIOLATION, dos_lock_region(b, 20, 1));  // overlapping
  EXPECT_EQ(DOS_OK, dos_lock_region(b, 22, 4));              // beside it
  // Another open and close of the file does not release a's lock.
  ASSERT_EQ(DOS_OK, dos_open(file.c_str(), DOS_DENY_NONE | DOS_ACCESS_READ_WRITE, c));
  ASSERT_EQ(DOS_OK, dos_close(c));
  EXPECT_EQ(DOS_LOCK_VIOLATION, dos_lock_region(b, 16, 6));
  EXPECT_EQ(DOS_OK, dos_unlock_region(a, 16, 6));
  EXPECT_EQ(DOS_OK, dos_lock_region(b, 16, 6));
  // Closing the handle ends its locks.
  ASSERT_EQ(DOS_OK, dos_close(b));
  EXPECT_EQ(DOS_OK, dos_lock_region(a, 16, 6));
  ASSERT_EQ(DOS_OK, dos_open(file.c_str(), DOS_DENY_NONE | DOS_ACCESS_READ, reader));
  EXPECT_EQ(DOS_ACCESS_DENIED, dos_lock_region(reader, 0, 4));
  EXPECT_EQ(DOS_INVALID_HANDLE, dos_lock_region(DOS_STDOUT, 0, 4));
  dos_close(reader);
  dos_close(a);
  unlink(file.c_str());
  rmdir(pattern);
}

// Two nodes post into one base at the same moment, on the real clock: the one that
// finds the base locked waits for it, and no number is handed out twice.
TEST_F(BaseLock, TwoNodesPostingAtOnceNeverShareANumber) {
  pc_clock_use_real();
  mkdir(path("work2").c_str(), 0755);
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE", "ALL", 3}, {"JOHN DOE"}, {"JOHN DOE"}}));
  write_file("work2/MYBBS.0", reply_file({{"JOHN DOE", "ALL", 3, "", 225, 's'},
                                          {"JOHN DOE", "ALL", 1, "", 225, 's'},
                                          {"JOHN DOE", "ALL", 1, "", 225, 's'}}));
  close_trace_file();
  door_state.debug_trace = false;
  pid_t children[2];
  for (int node = 1; node <= 2; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      door_core.node_number = uint8_t(node);
      door_core.work_directory = "work" + std::to_string(node);
      post_replies();
      _exit(0);
    }
    children[node - 1] = pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const Block zero = base_block("MSGS", 0);
  EXPECT_EQ(7, mbf_at(zero, 0));
  EXPECT_EQ(7, mbf_at(zero, 8));
  EXPECT_EQ("      ", get_text(zero, 16, 6));
  const std::vector<double> index = index_values("MSGS");
  ASSERT_EQ(7u, index.size());
  std::set<double> numbers;
  for (size_t k = 0; k < index.size(); ++k) {
    const Block h = base_block("MSGS", int32_t(index[k]) - 1);
    ASSERT_EQ(128u, h.size());
    EXPECT_EQ(double(k + 1), mbf_at(h, 1));
    numbers.insert(mbf_at(h, 1));
  }
  EXPECT_EQ(7u, numbers.size());
  EXPECT_EQ(1 + 2 + 2 * (4 + 2 + 2), base_blocks("MSGS"));
}

// Eight nodes post 300 replies each into one base at once: every reply is there,
// once, under a number of its own.
TEST_F(BaseLock, EightNodesPostingAtOnceLoseNothing) {
  constexpr int NODES = 8, EACH = 300;
  pc_clock_use_real();
  close_trace_file();
  door_state.debug_trace = false;
  for (int node = 1; node <= NODES; ++node) {
    mkdir(path("work" + std::to_string(node)).c_str(), 0755);
    std::vector<Reply> file;
    for (int i = 0; i < EACH; ++i)
      file.push_back({"JOHN DOE", "ALL", 1, "", 225, char('a' + node)});
    write_file("work" + std::to_string(node) + "/MYBBS.0", reply_file(file));
  }
  std::vector<pid_t> children;
  for (int node = 1; node <= NODES; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      door_core.node_number = uint8_t(node);
      door_core.work_directory = "work" + std::to_string(node);
      post_replies();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string base = read_file("BASES/MSGS");
  const Block zero = base_block("MSGS", 0);
  EXPECT_EQ(1 + NODES * EACH, mbf_at(zero, 0));
  EXPECT_EQ(1 + NODES * EACH, mbf_at(zero, 8));
  EXPECT_EQ("      ", get_text(zero, 16, 6));
  const std::vector<double> index = index_values("MSGS");
  ASSERT_EQ(size_t(1 + NODES * EACH), index.size());
  std::set<double> numbers;
  int per_node[NODES + 1] = {};
  for (size_t k = 0; k < index.size(); ++k) {
    const size_t at = size_t(index[k] - 1) * 128;
    ASSERT_LE(at + 256, base.size()) << k;
    const Block h(base.begin() + long(at), base.begin() + long(at) + 128);
    EXPECT_EQ(double(k + 1), mbf_at(h, 1));
    numbers.insert(mbf_at(h, 1));
    const int node = base[at + 128] - 'a';
    if (k > 0 && node >= 1 && node <= NODES) ++per_node[node];
  }
  EXPECT_EQ(index.size(), numbers.size());
  for (int node = 1; node <= NODES; ++node) EXPECT_EQ(EACH, per_node[node]) << node;
  EXPECT_EQ(size_t(1 + 2 + NODES * EACH * 2) * 128, base.size());
}

// A caller who stops answering at the More prompt of the "Message Left" or the
// "Message Killed" lines keeps no base locked: another node posts at once, and
// no reply is lost.
TEST_F(BaseLock, ACallerSittingAtMoreKeepsNoBaseLocked) {
  pc_clock_use_real();
  close_trace_file();
  door_state.debug_trace = false;
  mkdir(path("work2").c_str(), 0755);
  for (const bool kills : {false, true}) {
    SCOPED_TRACE(kills ? "kills" : "posting");
    unlink(path("CALLER.LOG").c_str());
    write_base("MSGS", 1, std::vector<BaseMessage>(31, BaseMessage{"ALL", "MARY", 1, false}));
    // The first node: 30 replies, or 30 kill requests.
    std::vector<Reply> first, second;
    for (int i = 0; i < 30; ++i) first.push_back({"JOHN DOE", "ALL", 1, "", 225, 'f'});
    for (int i = 0; i < 5; ++i) second.push_back({"JOHN DOE", "ALL", 1, "", 225, 's'});
    std::string requests;
    for (int n = 1; n <= 30; ++n) requests += std::string{char(n), 0, 0, 0};
    if (kills)
      write_file("work1/MYBBS.kil", requests);
    else
      write_file("work1/MYBBS.0", reply_file(first));
    write_file("work2/MYBBS.0", reply_file(second));
    door_state.users.security = 100;  // may kill any message
    door_state.users.page_length = 12;
    door_state.line_count = 1;
    const std::string line = kills ? "Message Killed" : "Message Left";
    const auto first_node_lines = [&] {
      size_t n = 0;
      for (const std::string& l : log_lines()) n += l.find(line) == 0 ? 1 : 0;
      return n;
    };
    pid_t waiting = fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
      post_replies();  // never answered: it waits at More
      _exit(0);
    }
    // A line in the caller log comes after the unlock of its base.
    int status = 0;
    while (first_node_lines() == 0) {
      usleep(1000);
      ASSERT_EQ(0, waitpid(waiting, &status, WNOHANG));
    }
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      door_core.node_number = 2;
      door_core.work_directory = "work2";
      if (kills) {
        // The first node takes and frees the base once per request until its
        // caller stops at More, so this node may meet it once and wait; what
        // counts is that it posts (a base kept locked ends it with exit 99).
        post_replies();
        _exit(0);
      }
      // The first node freed the base before its first line: on the virtual clock
      // a wait for the lock would move the time by a whole wait at once, however
      // busy the machine is, and exit code 3 tells of one.
      pc_clock_set_virtual(pc_clock_now_ms());
      const int64_t began = pc_clock_now_ms();
      post_replies();
      _exit(pc_clock_now_ms() - began < int64_t(BASE_LOCK_WAIT_MS) ? 0 : 3);
    }
    ASSERT_EQ(other, waitpid(other, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << " (exit code 3: the second node waited for the base lock)";
    // The first node's caller is still at More: not all of its lines were shown.
    EXPECT_EQ(0, waitpid(waiting, &status, WNOHANG));
    const size_t shown = kills ? first_node_lines() : first_node_lines() - 5;
    EXPECT_LT(shown, 30u);
    kill(waiting, SIGKILL);
    waitpid(waiting, &status, 0);

    const std::vector<double> index = index_values("MSGS");
    const size_t total = kills ? 31 + 5 : 31 + 30 + 5;
    ASSERT_EQ(total, index.size());
    EXPECT_EQ(double(total), mbf_at(base_block("MSGS", 0), 0));
    for (size_t k = 31; k < index.size(); ++k) {
      const Block h = base_block("MSGS", int32_t(index[k]) - 1);
      EXPECT_EQ(double(k + 1), mbf_at(h, 1));
      EXPECT_EQ(k < total - 5 ? 'f' : 's', char(base_block("MSGS", int32_t(index[k]))[0])) << k;
    }
    if (kills) {
      // The kills go on as the caller answers: the one whose line waits at More is done.
      const size_t killed = size_t(std::count(index.begin(), index.end(), -1.0));
      EXPECT_GE(killed, shown);
      EXPECT_LE(killed, shown + 1);
    }
    unlink(path("work1/MYBBS.kil").c_str());
    unlink(path("work1/MYBBS.0").c_str());
  }
}

// Another program (the board itself) marks the base "LOCKED" without our region
// lock, appends a message and frees the base 7 seconds later. The door, posting
// or killing meanwhile, waits for it, 2 seconds at a time by its own clock, and
// writes only after it: every number once, the counts agreeing with the index.
TEST_F(BaseLock, AnotherProgramsLockIsWaitedFor) {
  close_trace_file();
  door_state.debug_trace = false;
  door_state.users.security = 100;  // may kill any message
  for (const bool kills : {false, true}) {
    SCOPED_TRACE(kills ? "kills" : "posting");
    unlink(path("CALLER.LOG").c_str());
    unlink(path("work1/MYBBS.0").c_str());
    unlink(path("work1/MYBBS.kil").c_str());
    write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 1}});
    if (kills)
      write_file("work1/MYBBS.kil", std::string{1, 0, 0, 0});
    else
      write_file("work1/MYBBS.0", reply_file({{"JOHN DOE", "ALL", 1, "", 225, 'n'},
                                              {"JOHN DOE", "ALL", 1, "", 225, 'n'}}));
    const PeerWriter peer = start_peer_writer(path("BASES/MSGS"));
    ASSERT_GT(peer.pid, 0);
    ASSERT_TRUE(read_exactly(peer.from, "locked\n"));

    int result[2];
    ASSERT_EQ(0, pipe(result));
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      close(result[0]);
      pc_clock_set_virtual(pc_clock_now_ms());
      peer_at_wait = {&peer, pc_clock_now_ms(), 7000, false};
      PortDevice device;  // no ports of its own: only its part in the idle waits
      device.wait_fds = peer_goes_on_at_wait;
      register_port_device(device);
      post_replies();
      const int64_t report[2] = {pc_clock_now_ms() - peer_at_wait.began,
                                 peer_at_wait.released ? 1 : 0};
      _exit(write(result[1], report, sizeof report) == sizeof report ? 0 : 121);
    }
    close(result[1]);
    int64_t report[2] = {-1, 0};
    const bool reported = read(result[0], report, sizeof report) == sizeof report;
    close(result[0]);
    int status = 0;
    ASSERT_EQ(door, waitpid(door, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(reported);
    // A door that did not wait: the peer writes after it, as it would have.
    if (report[1] == 0) {
      EXPECT_TRUE(let_peer_finish(peer));
    }
    close(peer.to);
    close(peer.from);
    ASSERT_EQ(peer.pid, waitpid(peer.pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(1, report[1]) << "the door did not wait for the other program";
    EXPECT_GE(report[0], 7000);
    EXPECT_LT(report[0], int64_t(BASE_LOCK_TRIES) * BASE_LOCK_WAIT_MS);
    EXPECT_EQ("      ", get_text(base_block("MSGS", 0), 16, 6));
    EXPECT_FALSE(exists("BASES/MSGS.QLK"));
    const std::vector<double> index = index_values("MSGS");
    // The other program's message is number 3, its text of 'p'.
    ASSERT_LE(3u, index.size());
    EXPECT_EQ(3, mbf_at(base_block("MSGS", int32_t(index[2]) - 1), 1));
    EXPECT_EQ('p', char(base_block("MSGS", int32_t(index[2]))[0]));
    if (kills) {
      EXPECT_EQ(3, mbf_at(base_block("MSGS", 0), 0));
      EXPECT_EQ(-1, index[0]);
      EXPECT_EQ((std::vector<std::string>{"Message Killed: Main Board # 1"}), log_lines());
    } else {
      EXPECT_EQ(5, expect_consistent());
      for (size_t k = 3; k < 5; ++k)
        EXPECT_EQ('n', char(base_block("MSGS", int32_t(index[k]))[0])) << k;
      EXPECT_EQ((std::vector<std::string>{"Message Left: Main Board # 4",
                                          "Message Left: Main Board # 5"}),
                log_lines());
    }
  }
}
