// Helper threads over POSIX threads (see helper_thread.h).
#include "pc/helper_thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

// Runs a function on a joinable POSIX thread and keeps its pthread_t as raw bytes in the 64-bit
// handle, which must therefore be large enough; helper_start sets running only on success, and
// helper_join checks that flag before it reads the handle.
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

bool helper_start(HelperThread& helper, void (*work)(void* context), void* context) {
  helper.running = false;
  // The thread's entry takes one pointer: the work and its context travel in a
  // small block the thread frees.
  struct Start {
    void (*work)(void*);
    void* context;
  };
  Start* start = new Start{work, context};
  sigset_t all, saved;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the signals are blocked before pthread_create and
  // the caller's mask comes back after it; blocking inside the thread would leave a gap at its
  // start.
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  pthread_t thread;
  const int result = pthread_create(
      &thread, nullptr,
      [](void* s) -> void* {
        Start copy = *static_cast<Start*>(s);
        delete static_cast<Start*>(s);
        copy.work(copy.context);
        return nullptr;
      },
      start);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (result != 0) {
    // No thread exists to free the block here.
    delete start;
    return false;
  }
  helper.handle = 0;
  std::memcpy(&helper.handle, &thread, sizeof thread);
  helper.running = true;
  return true;
}

void helper_join(HelperThread& helper) {
  if (!helper.running) return;
  pthread_t thread;
  std::memcpy(&thread, &helper.handle, sizeof thread);
  pthread_join(thread, nullptr);
  helper.running = false;
}

unsigned helper_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}
