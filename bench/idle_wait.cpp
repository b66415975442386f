// uses: platform pc common
// CPU time of a door waiting for a key in give_up_time_slice (no key comes), as
// a ratio against a busy loop polling the keyboard over the same wall time in
// the same run. The goal is well under 1%.
#include <cstdio>
#include <ctime>

#include "pc/clock.h"
#include "platform/bios_screen.h"
#include "platform/run_tools.h"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the loop for about `seconds` of wall time; returns the CPU time it used.
template <typename Step>
double measure(double seconds, Step step, long& rounds) {
  double cpu0 = cpu_seconds(), end = wall_seconds() + seconds;
  rounds = 0;
  while (wall_seconds() < end) {
    if (key_pressed()) read_key();
    step();
    ++rounds;
  }
  return cpu_seconds() - cpu0;
}

}  // namespace

int main() {
  pc_clock_use_real();
  long busy_rounds = 0, idle_rounds = 0;
  double busy = measure(
      2.0, [] {}, busy_rounds);
  double idle = measure(
      2.0, [] { give_up_time_slice(); }, idle_rounds);
  std::printf("busy loop:          %.3f s CPU in 2 s (%ld polls)\n", busy, busy_rounds);
  std::printf("give-up-time-slice: %.4f s CPU in 2 s (%ld waits)\n", idle, idle_rounds);
  std::printf("ratio idle/busy: %.5f (%.3f%%)\n", idle / busy, 100.0 * idle / busy);
  return 0;
}
