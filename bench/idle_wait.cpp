// uses: sampleboard quillrun
// The door idle at its prompt: quillrun on a pseudo-terminal over a makeboard
// board, waiting for a key that does not come. Measured from the process itself
// over the same wall time: its processor time (/proc/PID/schedstat) as
// a share of one core, and its wake-ups (voluntary context switches,
// /proc/PID/status) per second; the baseline is a shell blocked in read on the
// same kind of terminal, measured the same way in the same run.
//   build/bin/bench_idle_wait [SECONDS] (default 10)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_door.h"

namespace {

constexpr int WAIT_MS = 30000;

struct ProcessTimes {
  double cpu_seconds = 0;  // time run on a processor
  long wakeups = 0;        // voluntary context switches
};

ProcessTimes read_times(pid_t pid) {
  ProcessTimes t;
  // The first field of schedstat: nanoseconds the process has run on a processor.
  std::istringstream schedstat(pty_file_text("/proc/" + std::to_string(pid) + "/schedstat"));
  double run_ns = 0;
  schedstat >> run_ns;
  t.cpu_seconds = run_ns / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeups = std::atol(line.c_str() + 24);
  return t;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Starts the program, waits for its prompt, then measures it idle for seconds.
void measure(const PtyOptions& o, const char* prompt, double seconds, double& cpu_share,
             double& wakeups_per_second) {
  PtySession s;
  std::string error;
  if (!pty_start(s, o, &error) || !pty_wait_for(s, prompt, WAIT_MS)) {
    std::fprintf(stderr, "bench_idle_wait: no prompt from %s: %s\n%s\n", o.argv[0].c_str(),
                 error.c_str(), s.output.c_str());
    std::exit(1);
  }
  pty_pump(s, 200);  // the last of the start-up's drawing
  const ProcessTimes before = read_times(s.pid);
  const double start = now_seconds();
  // Only the terminal is read meanwhile; the program is not disturbed.
  while (now_seconds() - start < seconds) pty_pump(s, 100);
  const ProcessTimes after = read_times(s.pid);
  const double wall = now_seconds() - start;
  cpu_share = (after.cpu_seconds - before.cpu_seconds) / wall;
  wakeups_per_second = double(after.wakeups - before.wakeups) / wall;
  pty_stop(s);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  BoardOptions board;
  if (!make_bench_board("idle_wait", board)) return 1;
  PtyOptions door =
      bench_door_options(board.directory, sample_host_path(board, SAMPLE_DOOR_DIRECTORY));
  PtyOptions shell = door;
  shell.argv = {"/bin/sh", "-c", "printf 'Command -> '; read x"};

  double shell_cpu = 0, shell_wakeups = 0, door_cpu = 0, door_wakeups = 0;
  measure(shell, "Command -> ", seconds, shell_cpu, shell_wakeups);
  measure(door, "Command -> ", seconds, door_cpu, door_wakeups);
  std::printf("idle for %.0f s at the prompt       CPU (share of a core)   wake-ups/s\n", seconds);
  std::printf("shell blocked in read (baseline) : %10.4f%%          %8.2f\n", 100 * shell_cpu,
              shell_wakeups);
  std::printf("door waiting for a key           : %10.4f%%          %8.2f\n", 100 * door_cpu,
              door_wakeups);
  std::printf("goal: under 0.05%% and at most 2 wake-ups/s: %s\n",
              door_cpu < 0.0005 && door_wakeups <= 2 ? "met" : "not met");
  std::filesystem::remove_all(board.directory);
  return 0;
}
