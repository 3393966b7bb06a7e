// The host's render threads: a fixed number of slots shared by frames
// rendering at once and by the bands effects hand to iterate_generic ("PF
// Iterate8 Suite"). A frame holds a slot while it renders; helper threads
// take a band only when a slot is free, so no more threads render at once
// than there are slots, however frames and bands mix. Each slot held has its
// own number, the thread index iterate_generic passes: no two calls running
// at once share one (effects keep per-thread scratch memory by it).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hostapi/ae_effect.h"

namespace fxhost {

class RenderPool {
 public:
  // `slots` threads render at once at most (at least 1); helper threads are
  // started on the first parallel call.
  explicit RenderPool(int slots);
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  int slots() const { return slots_; }

  // Holds a slot for as long as it lives: one frame rendering.
  class Slot {
   public:
    explicit Slot(RenderPool* pool);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    A_long index() const { return index_; }  // 0 to slots - 1

   private:
    friend class RenderPool;
    RenderPool* pool_;
    A_long index_;
    const Slot* outer_;  // the slot this thread held before, if any
  };

  // What one iterate_generic call did: the first error fn returned (the
  // remaining iterations are then not started), how many calls were made,
  // and whether every index was called at most once and within range.
  struct Outcome {
    PF_Err err = PF_Err_NONE;
    long calls = 0;
    bool each_once = true;
  };

  // Calls fn(thread_index, i) for every i in [0, iterations): on the
  // calling thread (within the slot it holds, or one it waits for) and on
  // helpers that find a free slot; thread_index is the slot's number.
  // `plugin_code`: fn runs the plug-in's code, so a fault in it on a helper
  // is reported as the plug-in's (see crash_guard.h). An exception thrown by
  // fn, on any thread, stops handing out indices; once every call in
  // progress has returned, the first one thrown is rethrown on the calling
  // thread (the pool never unwinds while helpers still run its job).
  Outcome Run(A_long iterations, const std::function<PF_Err(A_long thread, A_long i)>& fn,
              bool plugin_code = false);

  // True when the calling thread holds a slot of this pool (a frame
  // rendering, or the host's own work on its behalf); helpers running a band
  // hold none.
  bool CallerHoldsSlot() const;

  // Starts the helper threads now rather than on the first parallel call.
  void StartHelpers();

 private:
  struct Job;
  void Help();
  void StartHelpersLocked();  // under the lock
  // Takes the next index of `job` (under the lock); false when none is left.
  static bool Claim(Job* job, A_long* i);
  void Finish(Job* job, A_long i, PF_Err err);  // under the lock
  // Takes a free slot's number and gives it back (under the lock; a number
  // is free whenever free_ was above 0 before the slot was taken).
  A_long TakeIndex();
  void GiveIndex(A_long index);

  const int slots_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job or a slot became available, or stop
  std::condition_variable done_;  // a job's running calls finished
  int free_ = 0;                  // slots not held
  std::vector<bool> index_held_;  // by slot number
  bool stop_ = false;
  std::deque<Job*> jobs_;  // jobs with indices left to hand out
  std::vector<std::thread> helpers_;
};

}  // namespace fxhost
