// The archive library's one pool of helper threads: jobs handed to a queue and
// taken by helpers (a few at a time, so that a coder can work on several in one
// loop), or done on the calling thread when no helper could start; and on it the
// parallel loop over count jobs that the coders and the extraction run.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "pc/helper_thread.h"

// One job of a pool; done is set (under the pool's lock) once it is worked.
struct ArcPoolJob {
  bool done = false;
};

// Jobs are worked by work(context, jobs, count), count being at most batch for
// a helper and at most alone_batch on the calling thread.
struct ArcPool {
  void (*work)(void* context, ArcPoolJob* const* jobs, size_t count) = nullptr;
  void* context = nullptr;
  size_t batch = 1;
  size_t alone_batch = 1;
  std::mutex lock;
  std::condition_variable work_ready, work_done;
  std::deque<ArcPoolJob*> queue;
  bool stopping = false;
  std::vector<HelperThread> threads;
};

// Starts up to helpers threads (the host's helper threads, pc/helper_thread.h);
// one that cannot start (a process or memory limit) is done without. Helpers
// hold every signal, so the program's cleanup handlers run on the calling thread.
void arc_pool_start(ArcPool& pool, size_t helpers);
// Hands a job to the helpers. Without helpers the job waits until alone_batch
// jobs wait, which are then worked on this thread together.
void arc_pool_submit(ArcPool& pool, ArcPoolJob& job);
// Returns once the job is done (without helpers: works the waiting jobs now).
void arc_pool_wait(ArcPool& pool, ArcPoolJob& job);
// Works waiting jobs on the calling thread too, until none waits.
void arc_pool_help(ArcPool& pool);
// Lets the helpers finish what they hold and ends them.
void arc_pool_stop(ArcPool& pool);

// The processors this program may run on.
unsigned arc_processors();

// Runs work(context, 0) .. work(context, count - 1) on up to arc_processors()
// threads (and at most most_threads, when that is not 0), the calling thread
// included; a pool of the helpers beyond it. A helper that cannot be started is
// done without: the calling thread takes its share.
void arc_parallel_run(size_t count, void (*work)(void* context, size_t k), void* context,
                      size_t most_threads = 0);

// arc_parallel_run for a callable; the jobs must not share state.
template <class Work>
void arc_parallel_for(size_t count, Work work, size_t most_threads = 0) {
  arc_parallel_run(
      count, [](void* context, size_t k) { (*static_cast<Work*>(context))(k); }, &work,
      most_threads);
}
