// The archive library's pool of helper threads (see arc_pool.h).
#include "arc/arc_pool.h"

#include <algorithm>

namespace {

// Works the jobs with the lock held on entry and on return; marks them done.
void work_jobs(ArcPool& pool, std::unique_lock<std::mutex>& hold, ArcPoolJob* const* jobs,
               size_t count) {
  // The lock is dropped while the jobs run, so other threads can submit or take jobs meanwhile.
  // The taken jobs have already left the queue, so no other thread can get them.
  hold.unlock();
  pool.work(pool.context, jobs, count);
  hold.lock();
  // Setting done under the lock keeps a waiter from missing the change between its check and its
  // sleep. Waiters may want different jobs, so all are woken.
  for (size_t q = 0; q < count; ++q) jobs[q]->done = true;
  pool.work_done.notify_all();
}

// Takes up to most waiting jobs (the oldest first) into taken; how many.
size_t take_jobs(ArcPool& pool, ArcPoolJob** taken, size_t most) {
  // With 10 jobs waiting and most 4, successive calls take 4, 4 and 2.
  const size_t count = std::min(most, pool.queue.size());
  std::copy(pool.queue.begin(), pool.queue.begin() + static_cast<std::ptrdiff_t>(count), taken);
  pool.queue.erase(pool.queue.begin(), pool.queue.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

void helper_work(void* context) {
  ArcPool& pool = *static_cast<ArcPool*>(context);
  std::vector<ArcPoolJob*> taken(pool.batch);
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    pool.work_ready.wait(hold, [&] { return pool.stopping || !pool.queue.empty(); });
    // Reached with an empty queue only when stopping, so jobs still queued at the stop are worked
    // before the helper ends.
    if (pool.queue.empty()) return;
    const size_t count = take_jobs(pool, taken.data(), pool.batch);
    work_jobs(pool, hold, taken.data(), count);
  }
}

// Without helpers: works every waiting job on this thread, alone_batch at a time.
void work_queue_alone(ArcPool& pool) {
  std::vector<ArcPoolJob*> taken(pool.alone_batch);
  std::unique_lock<std::mutex> hold(pool.lock);
  while (!pool.queue.empty()) {
    const size_t count = take_jobs(pool, taken.data(), pool.alone_batch);
    work_jobs(pool, hold, taken.data(), count);
  }
}

}  // namespace

void arc_pool_start(ArcPool& pool, size_t helpers) {
  pool.threads.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    HelperThread thread;
    // Only started threads are kept: an empty list is how submit and wait know to work on the
    // calling thread.
    if (!helper_start(thread, helper_work, &pool)) break;
    pool.threads.push_back(thread);
  }
}

void arc_pool_submit(ArcPool& pool, ArcPoolJob& job) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    job.done = false;
    pool.queue.push_back(&job);
    // With alone_batch 4, three jobs just wait here; the fourth falls through and all four are
    // worked together.
    if (pool.threads.empty() && pool.queue.size() < pool.alone_batch) return;
  }
  if (pool.threads.empty()) {
    work_queue_alone(pool);
  } else {
    pool.work_ready.notify_one();
  }
}

void arc_pool_wait(ArcPool& pool, ArcPoolJob& job) {
  if (pool.threads.empty()) {
    // This also works a batch that never filled up, which no later submit might trigger.
    if (!job.done) work_queue_alone(pool);
    return;
  }
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.work_done.wait(hold, [&] { return job.done; });
}

void arc_pool_help(ArcPool& pool) {
  std::vector<ArcPoolJob*> taken(std::max(pool.batch, pool.alone_batch));
  std::unique_lock<std::mutex> hold(pool.lock);
  while (!pool.queue.empty()) {
    const size_t count = take_jobs(pool, taken.data(), pool.batch);
    work_jobs(pool, hold, taken.data(), count);
  }
}

void arc_pool_stop(ArcPool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
  }
  pool.work_ready.notify_all();
  for (HelperThread& thread : pool.threads) helper_join(thread);
  pool.threads.clear();
  pool.stopping = false;
}

unsigned arc_processors() { return helper_processors(); }

namespace {

// One k of a parallel run, as a job of its pool.
struct IndexJob : ArcPoolJob {
  size_t k = 0;
};

struct ParallelRun {
  void (*work)(void* context, size_t k) = nullptr;
  void* context = nullptr;
};

void work_indexes(void* context, ArcPoolJob* const* jobs, size_t count) {
  const ParallelRun& run = *static_cast<const ParallelRun*>(context);
  for (size_t q = 0; q < count; ++q) run.work(run.context, static_cast<IndexJob*>(jobs[q])->k);
}

}  // namespace

void arc_parallel_run(size_t count, void (*work)(void* context, size_t k), void* context,
                      size_t most_threads) {
  // For 3 jobs on 8 processors this gives 3 threads, so 2 helpers; a count of 0 ends in the plain
  // loop, which does nothing.
  size_t threads = std::min<size_t>(count, arc_processors());
  if (most_threads != 0) threads = std::min(threads, most_threads);
  if (threads <= 1) {
    for (size_t k = 0; k < count; ++k) work(context, k);
    return;
  }
  ParallelRun run{work, context};
  ArcPool pool;
  pool.work = work_indexes;
  pool.context = &run;
  std::vector<IndexJob> jobs(count);
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    // Queued directly, because arc_pool_submit would work each job at once while no helper exists.
    for (size_t k = 0; k < count; ++k) {
      jobs[k].k = k;
      pool.queue.push_back(&jobs[k]);
    }
  }
  // Helpers started now need no wake-up: they check the queue before they sleep.
  arc_pool_start(pool, threads - 1);
  // The calling thread works its share; then the helpers' last jobs end.
  arc_pool_help(pool);
  // An empty queue does not mean finished work: helpers may still hold jobs, which point into this
  // function's locals.
  for (IndexJob& job : jobs) arc_pool_wait(pool, job);
  arc_pool_stop(pool);
}
