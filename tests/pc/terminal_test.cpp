// The terminal mirror on a pseudo-terminal: the screen drawn with colours and
// Unicode look-alikes of code page 437, and keys decoded into BIOS codes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads what the terminal shows until `want` appears or the time is up.
bool read_until(int fd, std::string& seen, const std::string& want, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (seen.find(want) == std::string::npos) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

TEST(Terminal, MirrorsTheScreenAndDecodesKeys) {
  char out_template[] = "/tmp/pc_keys_XXXXXX";
  int tmp = mkstemp(out_template);
  ASSERT_GE(tmp, 0);
  close(tmp);
  std::string program = std::string(QUILL_BIN) + "/pc_termkeys";
  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("PC_TERMKEYS_OUT", out_template, 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool drawn = read_until(master, seen, "ready", 5000);
  EXPECT_TRUE(drawn) << seen;
  EXPECT_NE(seen.find("Hi"), std::string::npos);
  EXPECT_NE(seen.find("\u2554\u2550\u2557"), std::string::npos);  // the frame as Unicode
  EXPECT_NE(seen.find("\x1b[3"), std::string::npos);  // a colour was set
  // F1, Up, PgDn, Alt-X, Home, Del, Shift-F1, Shift-F10, a, Enter, q -- the
  // cursor keys in both the application and the normal forms terminals send
  const char* keys[] = {"\x1bOP", "\x1bOA", "\x1b[6~", "\x1bx",      "\x1b[H", "\x1b[3~",
                        "\x1b[1;2P", "\x1b[21;2~", "a", "\r", "q"};
  for (const char* k : keys) {
    ASSERT_EQ(write(master, k, strlen(k)), ssize_t(strlen(k)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    read_until(master, seen, "\x01never", 50);  // keep the terminal drained
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  read_until(master, seen, "\x01never", 200);  // what it wrote last
  close(master);
  std::ifstream in(out_template);
  std::string codes((std::istreambuf_iterator<char>(in)), {});
  unlink(out_template);
  EXPECT_EQ(codes, "3B00\n4800\n5100\n2D00\n4700\n5300\n5400\n5D00\n1E61\n1C0D\n1071\n");
  EXPECT_NE(seen.find("\x1b[?1049h"), std::string::npos);  // the full-screen mode was entered
  EXPECT_NE(seen.find("\x1b[?1049l"), std::string::npos);  // and left at the end
}

}  // namespace
