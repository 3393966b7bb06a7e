// Threads that draw a prepared scatter in bands. frei0r hosts offer none, so
// the filter keeps its own: one pool per process, shared by every instance,
// with at most one thread per core. The thread that asks draws bands too, so
// several instances updated at once share the helpers and none waits idle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/bands.h"

namespace ostra::frei0r {

class BandPool {
 public:
  // `helpers` threads besides the callers (0: every band on the caller).
  explicit BandPool(int helpers);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Draws `pass` as `bands` horizontal bands and returns when all are drawn.
  // Allocates nothing; the bytes do not depend on the helpers or the bands.
  void Draw(const PreparedScatter& pass, std::int32_t bands);

  // Cores this process may run on, less the calling thread.
  static int DefaultHelpers();

 private:
  struct Job {
    const PreparedScatter* pass;
    std::int32_t bands;
    std::int32_t next = 0;  // first band not yet claimed
    std::int32_t done = 0;  // bands drawn
    Job* link = nullptr;    // next job waiting for helpers
  };

  // With mutex_ held: claims the next band of `job` (dropping the job from
  // the queue when it was the last), or returns -1.
  std::int32_t Claim(Job* job);
  void Finish(Job* job);  // with mutex_ held: one band of `job` drawn
  void DrawBand(const Job& job, std::int32_t i) const;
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
