// dsz on a telnet connection whose caller uses Debian's telnet client, with the
// caller's real lrzsz program behind the client. The test plays the door: it
// takes the call, has the client agree to echo and go-ahead suppression (a
// character-at-a-time terminal) but not to binary, as a door does whose binary
// offers were refused, and hands the connection to dsz with that state. The
// client then codes CR as a network terminal does until dsz has binary agreed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "outside/dsz_command.h"
#include "pc/host_process.h"
#include "pc/telnet_codec.h"
#include "transfer_cases.h"

namespace {

constexpr int WAIT_MS = 60000;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string cmd(uint8_t verb, uint8_t option) {
  return {char(TELNET_IAC), char(verb), char(option)};
}

bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads from fd until text has come (bounded); returns what came.
std::string read_until(int fd, const std::string& text, int ms) {
  std::string got;
  int64_t end = now_ms() + ms;
  while (got.find(text) == std::string::npos && now_ms() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

class DebianTelnetCaller : public ::testing::Test, protected TransferDirectories {
 protected:
  void SetUp() override {
    static_cast<TransferDirectories&>(*this) = make_transfer_directories("dsz-telnet");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // One transfer: dsz with its words against the caller's program behind
  // telnet. Returns dsz's exit code (-2: the set-up failed).
  int transfer(const std::string& dsz_words, const std::vector<std::string>& caller_argv) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return -2;
    int client_pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client_pair);
    // What the caller's programs say on their own screens goes to a file.
    int screen =
        open((root / "caller.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    HostLaunch telnet_launch;
    telnet_launch.argv = {"telnet", "-E", "127.0.0.1", std::to_string(ntohs(address.sin_port))};
    telnet_launch.search_path = true;
    telnet_launch.descriptors = {{0, client_pair[1]}, {1, client_pair[1]}, {2, screen}};
    HostProcess telnet;
    int start_errno = 0;
    // Its messages in the C locale: the test knows where its banner ends.
    const char* locale = getenv("LC_ALL");
    std::string saved_locale = locale ? locale : "";
    setenv("LC_ALL", "C", 1);
    bool telnet_started = host_process_start(telnet_launch, telnet, start_errno);
    if (locale)
      setenv("LC_ALL", saved_locale.c_str(), 1);
    else
      unsetenv("LC_ALL");
    if (!telnet_started) {
      close(screen);
      return -2;
    }
    close(client_pair[1]);
    int terminal = client_pair[0];  // the client's screen and keyboard

    // The door's part: the call, and the client's answers to echo and
    // go-ahead suppression.
    int line = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (line < 0) return -2;
    send_all(line, cmd(TELNET_WILL, TELNET_ECHO) + cmd(TELNET_WILL, TELNET_SUPPRESS_GO_AHEAD));
    std::string answers = read_until(line, cmd(TELNET_DO, TELNET_SUPPRESS_GO_AHEAD), WAIT_MS);
    EXPECT_NE(answers.find(cmd(TELNET_DO, TELNET_ECHO)), std::string::npos);
    // What the client shows before the connection's bytes is no part of them.
    read_until(terminal, "Escape character is 'off'.\n", WAIT_MS);

    setenv("QUILL_COM1", "telnet:fd:3", 1);
    setenv("QUILL_COM1_TELNET", "will:1,3 do:", 1);
    HostLaunch dsz_launch;
    dsz_launch.argv = words_of(std::string(QUILL_BIN) + "/dsz " + dsz_words);
    dsz_launch.dir = door_dir;
    int errors = open((root / "dsz.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dsz_launch.descriptors = {{2, errors}, {3, line}};
    HostProcess dsz;
    bool started = host_process_start(dsz_launch, dsz, start_errno);
    unsetenv("QUILL_COM1");
    unsetenv("QUILL_COM1_TELNET");
    close(errors);
    close(line);

    int program_pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, program_pair);
    HostLaunch program_launch;
    program_launch.argv = caller_argv;
    program_launch.search_path = true;
    program_launch.dir = caller_dir;
    program_launch.descriptors = {{0, program_pair[1]}, {1, program_pair[1]}, {2, screen}};
    HostProcess program;
    started = started && host_process_start(program_launch, program, start_errno);
    close(program_pair[1]);
    close(screen);
    int to_program = program_pair[0];

    // The caller's terminal program hands the line to its protocol program.
    std::string to_terminal, from_terminal;
    int64_t end = now_ms() + WAIT_MS;
    while (started && now_ms() < end && !(dsz.ended && program.ended)) {
      host_process_wait(dsz, 0);
      host_process_wait(program, 0);
      pollfd fds[4] = {{terminal, POLLIN, 0},
                       {to_program, POLLIN, 0},
                       {dsz.ended ? -1 : dsz.ended_fd, POLLIN, 0},
                       {program.ended ? -1 : program.ended_fd, POLLIN, 0}};
      if (!to_terminal.empty()) fds[0].events |= POLLOUT;
      if (!from_terminal.empty()) fds[1].events |= POLLOUT;
      poll(fds, 4, 100);
      char buf[16384];
      ssize_t n = recv(terminal, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) from_terminal.append(buf, size_t(n));
      n = recv(to_program, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) to_terminal.append(buf, size_t(n));
      n = send(to_program, from_terminal.data(), from_terminal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) from_terminal.erase(0, size_t(n));
      n = send(terminal, to_terminal.data(), to_terminal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) to_terminal.erase(0, size_t(n));
    }
    close(to_program);
    close(terminal);
    host_process_end(program, 0);
    host_process_end(telnet, 1000);
    host_process_end(dsz, 0);
    return started ? dsz.exit_code : -2;
  }
  std::string errors() { return transfer_read_file((root / "dsz.err").string()); }
};

TEST_F(DebianTelnetCaller, EveryProtocolCarriesEveryByteBothWays) {
  const std::string data = every_byte_file();
  std::ofstream(door_dir + "/QUILL.ML", std::ios::binary) << data;
  std::ofstream(caller_dir + "/mine.rep", std::ios::binary) << data;
  for (const TransferProtocol& p : TRANSFER_PROTOCOLS) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove(caller_dir + "/QUILL.ML");
    EXPECT_EQ(DSZ_GOOD,
              transfer(std::string(p.send_words) + " " + door_dir + "/QUILL.ML", p.caller_receive))
        << "download: " << errors();
    std::string got = transfer_read_file(caller_dir + "/QUILL.ML");
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "download: " << got.size() << " bytes";

    std::vector<std::string> send = p.caller_send;
    send.push_back("mine.rep");
    std::filesystem::remove(door_dir + "/QUILL.REP");
    EXPECT_EQ(DSZ_GOOD,
              transfer(std::string(p.receive_words) + " " + door_dir + "/QUILL.REP", send))
        << "upload: " << errors();
    got = transfer_read_file(door_dir + "/QUILL.REP");
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "upload: " << got.size() << " bytes";
  }
}

}  // namespace
