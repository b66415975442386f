// Work on a helper thread of the host, for number crunching that touches no part
// of the emulated PC (deflating the pieces of a packet): the PC itself stays
// single-threaded, and a helper sees only the memory its work is handed. Helpers
// hold every signal, so the program's handlers run on the main thread alone.
#pragma once
#include <cstdint>

struct HelperThread {
  uint64_t handle = 0;
  bool running = false;
};

// Starts work(context) on a helper thread. False when no thread can be started
// (a process or memory limit): the caller then does the work itself.
bool helper_start(HelperThread& helper, void (*work)(void* context), void* context);
// Waits until the helper's work has ended; nothing when it is not running.
void helper_join(HelperThread& helper);
// The processors this program may run on (at least 1).
unsigned helper_processors();
