// The render pool: iterate_generic's calls stay within the iterations and
// the slots, and frames and bands together never render on more threads
// than the pool has.
#include "fxhost/base/render_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fxhost::test {
namespace {

// Threads inside a counted section now, and the most there ever were.
struct Concurrency {
  std::atomic<int> now{0}, most{0};
  void Enter() {
    const int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void Leave() { --now; }
};

TEST(RenderPool, EveryIndexOnceOnThreadsWithinTheSlots) {
  for (const int slots : {1, 2, 4}) {
    for (const A_long iterations : {0, 1, 2, 7, 100}) {
      SCOPED_TRACE(testing::Message() << slots << " slots, " << iterations << " iterations");
      RenderPool pool(slots);
      const RenderPool::Slot frame(&pool);
      std::vector<std::atomic<int>> called(static_cast<std::size_t>(iterations));
      Concurrency c;
      std::atomic<bool> bad_thread{false};
      const RenderPool::Outcome out = pool.Run(iterations, [&](A_long thread, A_long i) {
        c.Enter();
        if (thread < 0 || thread >= slots) bad_thread = true;
        ++called[static_cast<std::size_t>(i)];
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        c.Leave();
        return PF_Err_NONE;
      });
      EXPECT_EQ(out.err, PF_Err_NONE);
      EXPECT_EQ(out.calls, iterations);
      EXPECT_TRUE(out.each_once);
      for (const auto& n : called) EXPECT_EQ(n.load(), 1);
      EXPECT_LE(c.most.load(), slots);
      EXPECT_FALSE(bad_thread.load());
    }
  }
}

// A band that throws, on the calling thread or on a helper: no band starts
// after it, every band in progress finishes before the exception leaves
// Run on the calling thread, and the pool serves the next job.
TEST(RenderPool, AnExceptionLeavesOnceEveryBandHasReturned) {
  for (const bool on_caller : {true, false}) {
    SCOPED_TRACE(on_caller ? "on the calling thread" : "on a helper");
    RenderPool pool(4);
    const RenderPool::Slot frame(&pool);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> running{0}, started{0};
    std::atomic<bool> helper_started{false};
    bool threw = false;
    try {
      pool.Run(64, [&](A_long, A_long) {
        ++started;
        ++running;
        const bool mine = std::this_thread::get_id() == caller;
        if (!mine) helper_started = true;
        if (mine == on_caller) {
          // Throws while another thread runs a band.
          for (int i = 0; i < 500 && !helper_started; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --running;
          throw std::runtime_error("band");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return PF_Err_NONE;
      });
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "band";
      EXPECT_EQ(running.load(), 0);
    }
    EXPECT_TRUE(threw);
    EXPECT_LT(started.load(), 64);
    const RenderPool::Outcome next = pool.Run(8, [](A_long, A_long) { return PF_Err_NONE; });
    EXPECT_EQ(next.calls, 8);
  }
}

// Five frames at once on three slots, each handing out bands: never more
// than three threads render, and no two bands running at once share a
// thread index (effects keep per-thread scratch memory by it).
TEST(RenderPool, FramesAndBandsShareTheSlots) {
  constexpr int kSlots = 3;
  RenderPool pool(kSlots);
  Concurrency c;
  std::atomic<long> bands{0};
  std::array<std::atomic<int>, kSlots> in_index{};
  std::atomic<bool> shared_index{false}, bad_index{false};
  std::vector<std::thread> frames;
  for (int f = 0; f < 5; ++f)
    frames.emplace_back([&] {
      const RenderPool::Slot slot(&pool);
      c.Enter();  // the frame's own work before its bands
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      c.Leave();
      const RenderPool::Outcome out = pool.Run(16, [&](A_long thread, A_long) {
        if (thread < 0 || thread >= kSlots) {
          bad_index = true;
          return PF_Err_NONE;
        }
        if (in_index[std::size_t(thread)]++ != 0) shared_index = true;
        c.Enter();
        ++bands;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        c.Leave();
        --in_index[std::size_t(thread)];
        return PF_Err_NONE;
      });
      EXPECT_EQ(out.calls, 16);
    });
  for (std::thread& t : frames) t.join();
  EXPECT_EQ(bands.load(), 5 * 16);
  EXPECT_LE(c.most.load(), kSlots);
  EXPECT_GE(c.most.load(), 2);  // the helpers did take part
  EXPECT_FALSE(bad_index.load());
  EXPECT_FALSE(shared_index.load());
}

// The first error is returned and no further index is started.
TEST(RenderPool, AnErrorStopsTheRemainingIterations) {
  RenderPool pool(1);
  const RenderPool::Outcome out =
      pool.Run(10, [](A_long, A_long i) { return i == 3 ? PF_Err(77) : PF_Err_NONE; });
  EXPECT_EQ(out.err, 77);
  EXPECT_EQ(out.calls, 4);
  EXPECT_TRUE(out.each_once);
}

}  // namespace
}  // namespace fxhost::test
