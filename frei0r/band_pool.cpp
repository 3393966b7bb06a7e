// The filter's band threads.
#include "frei0r/band_pool.h"

#include <sched.h>

#include <algorithm>

namespace ostra::frei0r {

// Helpers start in Work at once. If creating a thread throws, the threads already started stay and
// the rest are dropped. With helpers at 0 or below there are no threads, and Run draws every band
// on the caller.
BandPool::BandPool(int helpers) {
  threads_.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
  try {
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer threads than asked for draw the same bytes.
  }
}

// stop_ is set under the lock so that no helper misses it between checking its predicate and
// waiting. A helper that is drawing a band finishes it, reports, and then returns.
BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int BandPool::DefaultHelpers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the cores in this process's affinity mask. If that fails, it falls back to
  // hardware_concurrency, which may be 0. For example, 8 cores give 7 helpers, and 0 or 1 cores
  // give 0.
  int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores < 1) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(cores, 1) - 1;
}

// Hands out bands in order: with 4 bands it returns 0, 1, 2, 3 and then -1. Claiming band 3
// unlinks the job, so a non-null queue_ always has a band left to claim.
std::int32_t BandPool::Claim(Job* job) {
  if (job->next >= job->bands) return -1;
  const std::int32_t i = job->next++;
  if (job->next == job->bands) {
    Job** p = &queue_;
    while (*p != nullptr && *p != job) p = &(*p)->link;
    if (*p == job) *p = job->link;
  }
  return i;
}

void BandPool::Finish(Job* job) {
  // Only the last band to finish wakes the waiting Run.
  if (++job->done == job->bands) done_.notify_all();
}

void BandPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || queue_ != nullptr; });
    if (stop_) return;
    // Takes the queue head, which still has a band left to claim.
    Job* job = queue_;
    const std::int32_t i = Claim(job);
    lock.unlock();
    job->band(job->context, i);
    lock.lock();
    Finish(job);
  }
}

void BandPool::Run(std::int32_t bands, BandFunction band, void* context) {
  if (bands <= 1 || threads_.empty()) {
    for (std::int32_t i = 0; i < bands; ++i) band(context, i);
    return;
  }
  // The job lives on Run's stack, so Run must not return until every band has reported. It goes on
  // the tail, so older jobs are served first.
  Job job{band, context, bands};
  std::unique_lock<std::mutex> lock(mutex_);
  Job** tail = &queue_;
  while (*tail != nullptr) tail = &(*tail)->link;
  *tail = &job;
  work_.notify_all();
  for (std::int32_t i; (i = Claim(&job)) >= 0;) {
    lock.unlock();
    band(context, i);
    lock.lock();
    Finish(&job);
  }
  // The job leaves the queue with its last claim; helpers still drawing
  // bands of it report back under the lock before it ends.
  done_.wait(lock, [&job] { return job.done == job.bands; });
}

std::shared_ptr<BandPool> SharedBandPool() {
  static std::mutex mutex;
  static std::weak_ptr<BandPool> shared;
  std::lock_guard<std::mutex> lock(mutex);
  // Holding a weak_ptr lets the pool end with its last holder; the next call then starts a new
  // pool.
  std::shared_ptr<BandPool> pool = shared.lock();
  if (!pool) {
    pool = std::make_shared<BandPool>(BandPool::DefaultHelpers());
    shared = pool;
  }
  return pool;
}

// For example, 1080 rows give 33, clamped to 32 bands; 100 rows give 3; 20 rows give 0, raised to
// 1.
std::int32_t BandCount(std::int32_t height) { return std::clamp(height / 32, 1, 32); }

}  // namespace ostra::frei0r
