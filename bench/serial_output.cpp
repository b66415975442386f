// uses: runtime
// Output to a caller on a pseudo-terminal through the door's UART driver, as a
// ratio of a raw write loop on the same pseudo-terminal (the same bytes in the
// same 80-byte lines), measured in one run; and the processor time the door
// uses while get_key waits for a key, as a share of one core.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/ports.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"

namespace {

constexpr size_t TOTAL_BYTES = 8 * 1024 * 1024;
constexpr int ROUNDS = 5;

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A caller that reads everything as fast as it can and says when it has it all.
pid_t start_reader(int master, size_t expect, int done_pipe) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char> buf(65536);
  size_t got = 0;
  while (got < expect) {
    ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{master, POLLIN, 0};
      poll(&p, 1, 100);
    } else {
      break;
    }
  }
  char ok = 1;
  ssize_t ignored = write(done_pipe, &ok, 1);
  (void)ignored;
  _exit(0);
}

std::string line_text() {
  std::string line = "Msg#: 1234  From: JOHN Q CALLER  To: ALL  Subject: the offline reader";
  line.resize(78, ' ');
  return line + "\r\n";
}

// Seconds to hand TOTAL_BYTES to the caller, by raw writes or through the door.
double one_round(int master, int slave, bool door) {
  int done[2];
  if (pipe(done) != 0) return 0;
  pid_t reader = start_reader(master, TOTAL_BYTES, done[1]);
  const std::string line = line_text();
  double start = now_s();
  for (size_t sent = 0; sent < TOTAL_BYTES; sent += line.size()) {
    size_t n = std::min(line.size(), TOTAL_BYTES - sent);
    if (door) {
      // What newline and display do for each line of a listing.
      wait_output_room();
      send_to_caller(std::string_view(line.data(), n));
    } else {
      size_t off = 0;
      while (off < n) {
        ssize_t w = write(slave, line.data() + off, n - off);
        if (w > 0) off += size_t(w);
      }
    }
  }
  if (door) {
    drain_output();
    // Until the reader has it all, the emulated PC keeps idling (and flushing).
    for (;;) {
      pollfd p{done[0], POLLIN, 0};
      if (poll(&p, 1, 0) > 0) break;
      pc_idle_wait(1);
    }
  }
  char c;
  ssize_t ignored = read(done[0], &c, 1);
  (void)ignored;
  double elapsed = now_s() - start;
  waitpid(reader, nullptr, 0);
  close(done[0]);
  close(done[1]);
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("posix_openpt");
    return 1;
  }
  std::string slave_name = ptsname(master);
  setenv("QUILL_COM1", slave_name.c_str(), 1);
  // No pc_start: the local screen stays in memory, so these lines stay readable.
  install_serial_hardware();
  reset_door_state();
  reset_queues();
  door_state.local_login = false;
  door_state.start_code = 'K';  // no time limit while the wait is measured
  door_state.port_index = 0;
  serial_state.bios_serial = false;
  open_port();

  // The raw loop writes to its own descriptor of the same slave, blocking.
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  std::vector<double> raw, door;
  for (int i = 0; i < ROUNDS; ++i) {
    raw.push_back(one_round(master, slave, false));
    door.push_back(one_round(master, slave, true));
  }
  double raw_mb = TOTAL_BYTES / median(raw) / 1e6;
  double door_mb = TOTAL_BYTES / median(door) / 1e6;
  std::printf(
      "output to a caller on a pseudo-terminal, %zu bytes in 80-byte lines, median of %d:\n",
      TOTAL_BYTES, ROUNDS);
  std::printf("  raw write loop  %8.1f MB/s\n", raw_mb);
  std::printf("  door (UART)     %8.1f MB/s\n", door_mb);
  std::printf("  ratio door/raw  %8.2f   (goal: at least 0.8)\n", door_mb / raw_mb);

  // The wait for a key: a caller who types one key after two seconds.
  pid_t typist = fork();
  if (typist == 0) {
    usleep(2000000);
    ssize_t ignored = write(master, "x", 1);
    (void)ignored;
    _exit(0);
  }
  double wall0 = now_s();
  double cpu0 = cpu_s();
  uint8_t key = get_key();
  double cpu = cpu_s() - cpu0;
  double wall = now_s() - wall0;
  waitpid(typist, nullptr, 0);
  std::printf(
      "waiting for a key: %.2f s, key %s, processor %.4f s = %.3f%% of a core   (goal: well under "
      "1%%)\n",
      wall, key == 'x' ? "arrived" : "missing", cpu, 100.0 * cpu / wall);
  close_port();
  close(slave);
  close(master);
  return 0;
}
