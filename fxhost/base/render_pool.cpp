#include "fxhost/base/render_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>

#include "fxhost/base/crash_guard.h"

namespace fxhost {
namespace {
// Beyond this many iterations only the range of each index is checked.
constexpr A_long kMaxTracked = 1 << 20;
// The slot this thread holds last taken (each links to the one before).
thread_local const RenderPool::Slot* t_slot = nullptr;
}  // namespace

struct RenderPool::Job {
  A_long iterations = 0;
  const std::function<PF_Err(A_long, A_long)>* fn = nullptr;
  A_long next = 0;                    // next index to hand out
  int running = 0;                    // calls in progress
  std::vector<unsigned char> called;  // times each index was called
  Outcome outcome;
  bool plugin_code = false;
  std::exception_ptr thrown;  // the first exception a call threw
};

namespace {
// One call of a job's function; an exception it throws is kept in *thrown
// (and ends the job) instead of leaving the thread.
PF_Err CallBand(const std::function<PF_Err(A_long, A_long)>& fn, A_long thread, A_long i,
                bool plugin_code, std::exception_ptr* thrown) {
  try {
    if (!plugin_code) return fn(thread, i);
    const CrashGuard guard("a band on a render thread", nullptr, kCrashExitRunning);
    return fn(thread, i);
  } catch (...) {
    *thrown = std::current_exception();
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
}  // namespace

RenderPool::RenderPool(int slots)
    : slots_(std::max(1, slots)), free_(slots_), index_held_(std::size_t(slots_), false) {}

RenderPool::~RenderPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

RenderPool::Slot::Slot(RenderPool* pool) : pool_(pool), outer_(t_slot) {
  std::unique_lock<std::mutex> lock(pool_->mutex_);
  pool_->wake_.wait(lock, [&] { return pool_->free_ > 0; });
  --pool_->free_;
  index_ = pool_->TakeIndex();
  t_slot = this;
}

RenderPool::Slot::~Slot() {
  t_slot = outer_;
  {
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    pool_->GiveIndex(index_);
    ++pool_->free_;
  }
  pool_->wake_.notify_all();
}

A_long RenderPool::TakeIndex() {
  const auto it = std::find(index_held_.begin(), index_held_.end(), false);
  *it = true;
  return A_long(it - index_held_.begin());
}

void RenderPool::GiveIndex(A_long index) { index_held_[std::size_t(index)] = false; }

bool RenderPool::Claim(Job* job, A_long* i) {
  if (job->next >= job->iterations || job->outcome.err != PF_Err_NONE || job->thrown) return false;
  *i = job->next++;
  ++job->running;
  return true;
}

void RenderPool::Finish(Job* job, A_long i, PF_Err err) {
  --job->running;
  ++job->outcome.calls;
  if (i < 0 || i >= job->iterations ||
      (!job->called.empty() && ++job->called[static_cast<std::size_t>(i)] != 1))
    job->outcome.each_once = false;
  if (err != PF_Err_NONE && job->outcome.err == PF_Err_NONE) job->outcome.err = err;
}

void RenderPool::Help() {
  // Helpers run the host's work and the effect's; a fault in the effect's is
  // reported as on the thread that renders the frame (CallBand).
  MarkHostThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (!jobs_.empty() && free_ > 0); });
    if (stop_) return;
    Job* job = jobs_.front();
    A_long i;
    if (!Claim(job, &i)) {
      jobs_.pop_front();
      continue;
    }
    --free_;
    const A_long thread_index = TakeIndex();
    lock.unlock();
    std::exception_ptr thrown;
    const PF_Err err = CallBand(*job->fn, thread_index, i, job->plugin_code, &thrown);
    lock.lock();
    GiveIndex(thread_index);
    ++free_;
    if (thrown && !job->thrown) job->thrown = thrown;
    Finish(job, i, err);
    if (job->running == 0) done_.notify_all();
    wake_.notify_all();
  }
}

bool RenderPool::CallerHoldsSlot() const {
  for (const Slot* slot = t_slot; slot != nullptr; slot = slot->outer_)
    if (slot->pool_ == this) return true;
  return false;
}

void RenderPool::StartHelpersLocked() {
  if (helpers_.empty() && slots_ > 1)
    for (int t = 1; t < slots_; ++t) helpers_.emplace_back([this] { Help(); });
}

void RenderPool::StartHelpers() {
  const std::lock_guard<std::mutex> lock(mutex_);
  StartHelpersLocked();
}

RenderPool::Outcome RenderPool::Run(A_long iterations,
                                    const std::function<PF_Err(A_long, A_long)>& fn,
                                    bool plugin_code) {
  Job job;
  job.iterations = std::max<A_long>(iterations, 0);
  job.fn = &fn;
  job.plugin_code = plugin_code;
  if (job.iterations <= kMaxTracked) job.called.assign(static_cast<std::size_t>(job.iterations), 0);
  // The caller renders its share within the slot it holds; a caller
  // without one (set-up commands, tests) waits for one.
  std::optional<Slot> own;
  const Slot* slot = t_slot;
  while (slot != nullptr && slot->pool_ != this) slot = slot->outer_;
  if (slot == nullptr) slot = &own.emplace(this);
  const A_long caller_index = slot->index();
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.iterations > 1 && slots_ > 1) {
    StartHelpersLocked();
    jobs_.push_back(&job);
    wake_.notify_all();
  }
  A_long i;
  while (Claim(&job, &i)) {
    lock.unlock();
    // The caller's own calls run under the guard it has (the command's).
    std::exception_ptr thrown;
    const PF_Err err = CallBand(fn, caller_index, i, false, &thrown);
    lock.lock();
    if (thrown && !job.thrown) job.thrown = thrown;
    Finish(&job, i, err);
  }
  // Nothing is left to hand out: the job leaves the queue, and the calls
  // helpers still run finish before it goes out of scope.
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
  done_.wait(lock, [&] { return job.running == 0; });
  lock.unlock();
  if (job.thrown) std::rethrow_exception(job.thrown);
  return job.outcome;
}

}  // namespace fxhost
