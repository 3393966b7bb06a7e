// Bands on the host's threads or the effect's own.
#include "ofx/bands.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ostra::ofx {
namespace {

constexpr std::int32_t kMaxBands = 32;

// A band is claimed before it runs, so a host that calls a thread index
// twice, or stops part-way, never gets a band run twice.
struct Job {
  BandFunction band;
  void* context;
  std::int32_t bands;
  std::atomic<bool> claimed[kMaxBands];

  void Run(std::int32_t i) {
    if (i < 0 || i >= bands) return;
    if (claimed[i].exchange(true, std::memory_order_acq_rel)) return;
    band(context, i);
  }
  // Thread `index` of `count` takes bands index, index + count, ...
  void RunShare(unsigned index, unsigned count) {
    if (count == 0) count = 1;
    for (std::int64_t i = index; i < bands; i += count) Run(static_cast<std::int32_t>(i));
  }
};

void HostThread(unsigned index, unsigned count, void* job) {
  static_cast<Job*>(job)->RunShare(index, count);
}

}  // namespace

std::int32_t BandCount(std::int32_t rows) { return std::clamp(rows / 32, 1, kMaxBands); }

void RunBands(const OfxMultiThreadSuiteV1* threads, std::int32_t bands, BandFunction band,
              void* context) {
  bands = std::clamp(bands, 0, kMaxBands);
  auto job = std::make_unique<Job>();
  job->band = band;
  job->context = context;
  job->bands = bands;
  for (std::atomic<bool>& c : job->claimed) c.store(false, std::memory_order_relaxed);
  if (bands > 1) {
    if (threads != nullptr && threads->multiThread != nullptr) {
      unsigned cpus = 0;
      if (threads->multiThreadNumCPUs == nullptr ||
          threads->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus == 0)
        cpus = 1;
      const unsigned n = std::min<unsigned>(cpus, static_cast<unsigned>(bands));
      // Its result does not matter: any band left is run below.
      if (n > 1) threads->multiThread(&HostThread, n, job.get());
    } else {
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      const unsigned n = std::min<unsigned>(cores, static_cast<unsigned>(bands));
      std::vector<std::thread> helpers;
      try {
        helpers.reserve(n);
        for (unsigned i = 1; i < n; ++i)
          helpers.emplace_back([&job, i, n] { job->RunShare(i, n); });
      } catch (...) {
        // Fewer helpers (no memory for the list, or no thread to be had):
        // their bands run below. Those started are joined either way.
      }
      job->RunShare(0, n);
      for (std::thread& t : helpers) t.join();
    }
  }
  for (std::int32_t i = 0; i < bands; ++i) job->Run(i);
}

}  // namespace ostra::ofx
