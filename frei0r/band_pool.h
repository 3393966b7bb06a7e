// Threads that work on a frame in bands (converting it, drawing a prepared
// scatter). frei0r hosts offer none, so the filter keeps its own: one pool
// per process, shared by every instance, with at most one thread per core.
// The thread that asks works on bands too, so several instances updated at
// once share the helpers and none waits idle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostra::frei0r {

class BandPool {
 public:
  // `helpers` threads besides the callers (0: every band on the caller).
  explicit BandPool(int helpers);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Calls band(context, i) for every i in [0, bands), on the calling thread
  // and the helpers, and returns when all calls have returned. Allocates
  // nothing. Bands must be independent of each other.
  using BandFunction = void (*)(void* context, std::int32_t i);
  void Run(std::int32_t bands, BandFunction band, void* context);

  // Cores this process may run on, less the calling thread.
  static int DefaultHelpers();

 private:
  struct Job {
    BandFunction band;
    void* context;
    std::int32_t bands;
    std::int32_t next = 0;  // first band not yet claimed
    std::int32_t done = 0;  // bands drawn
    Job* link = nullptr;    // next job waiting for helpers
  };

  // With mutex_ held: claims the next band of `job` (dropping the job from
  // the queue when it was the last), or returns -1.
  std::int32_t Claim(Job* job);
  void Finish(Job* job);  // with mutex_ held: one band of `job` drawn
  void Work();

  std::mutex mutex_;
  std::condition_variable work_, done_;
  Job* queue_ = nullptr;  // jobs with bands to claim, oldest first
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The process's pool, started by the first instance that asks and ended
// when the last holder lets go.
std::shared_ptr<BandPool> SharedBandPool();

// Bands for an output of `height` rows: as in the effect, at most 32 and at
// least 32 rows each (each band runs the whole stamp list).
std::int32_t BandCount(std::int32_t height);

}  // namespace ostra::frei0r
