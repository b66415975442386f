// Host programs: started without a shell in the directory given, with the
// descriptors handed over, a failed start told apart from a failed program,
// a wait that keeps its bound, and an end that forces a program that stays.
#include "pc/host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

// The steady clock does not jump when the host's time is set, so differences between two calls are
// true spans.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string read_all(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  return text;
}

TEST(HostProcess, RunsTheArgumentsAsGivenInItsDirectoryOnTheDescriptorsHandedOver) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends from staying open in the program under their own numbers;
  // it gets only the copy on descriptor 1.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  HostLaunch launch;
  // After -c and the script, sh takes the next word as $0, so the last one is $1. It must come
  // back unchanged, with nothing expanded.
  launch.argv = {"sh", "-c", "pwd; echo \"$1\"; exit 7", "sh", "a b; $(id) *"};
  launch.search_path = true;
  launch.dir = "/tmp";
  launch.descriptors = {{1, pipe_fds[1]}};
  HostProcess process;
  int start_errno = -1;
  ASSERT_TRUE(host_process_start(launch, process, start_errno)) << start_errno;
  // The pipe reports its end only when no write end is open. With this one left open, read_all
  // would wait forever.
  close(pipe_fds[1]);
  EXPECT_EQ(read_all(pipe_fds[0]), "/tmp\na b; $(id) *\n");
  close(pipe_fds[0]);
  EXPECT_TRUE(host_process_wait(process, -1));
  EXPECT_EQ(process.exit_code, 7);
}

TEST(HostProcess, AProgramThatCannotStartSaysWhy) {
  char text[] = "/tmp/host-process-XXXXXX";
  int fd = mkstemp(text);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "\x01\x02 not a program\n", 17), 17);
  // Linux refuses to execute a file that is open for writing, with ETXTBSY, which would hide the
  // ENOEXEC expected below.
  close(fd);
  chmod(text, 0755);
  struct Case {
    std::vector<std::string> argv;
    bool search_path;
    std::string dir;
    int start_errno;
  } cases[] = {
      {{"/nonexistent/program"}, false, "", ENOENT},
      {{"no-such-program-here"}, true, "", ENOENT},
      {{text}, false, "", ENOEXEC},
      {{"/bin/true"}, false, "/nonexistent/dir", ENOENT},
  };
  for (const Case& c : cases) {
    HostLaunch launch;
    launch.argv = c.argv;
    launch.search_path = c.search_path;
    launch.dir = c.dir;
    HostProcess process;
    int start_errno = 0;
    // The reason comes from the start itself, even for a bad directory, so it cannot be confused
    // with an exit code.
    EXPECT_FALSE(host_process_start(launch, process, start_errno)) << c.argv[0];
    EXPECT_EQ(start_errno, c.start_errno) << c.argv[0];
  }
  unlink(text);
}

TEST(HostProcess, TheWaitKeepsItsBoundAndTheEndForcesAProgramThatStays) {
  struct Case {
    const char* script;
    int exit_code;
  } cases[] = {
      {"exec sleep 30", 128 + SIGTERM},
      {"trap '' TERM; while :; do sleep 0.05; done", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    HostLaunch launch;
    launch.argv = {"/bin/sh", "-c", c.script};
    HostProcess process;
    int start_errno = 0;
    ASSERT_TRUE(host_process_start(launch, process, start_errno));
    int64_t start = now_ms();
    EXPECT_FALSE(host_process_wait(process, 100)) << c.script;
    EXPECT_GE(now_ms() - start, 100);
    // The first script dies of SIGTERM and gives 143. The second ignores it, so SIGKILL must
    // follow after the 300 ms, giving 137.
    EXPECT_EQ(host_process_end(process, 300), c.exit_code) << c.script;
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_TRUE(process.ended);
  }
}

}  // namespace
