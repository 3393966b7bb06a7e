// The iterate suites and callbacks: a pixel function over a world's rows,
// and iterate_generic's bands, on the render pool of the command in progress
// (outside one, on threads of their own).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fxhost/base/crash_guard.h"
#include "fxhost/base/render_pool.h"
#include "fxhost/base/world.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"
#include "fxhost/suites/world_access.h"

namespace fxhost {
namespace {

std::atomic<int> g_iterate_threads{0};

// Runs fn(thread_index, i) for i in 0..count-1 on the iterate threads; stops
// early on an error and returns the error of the lowest i that failed, so
// that the outcome does not depend on the threads' timing.
template <typename Fn>
PF_Err RunParallel(A_long count, Fn fn) {
  if (count <= 0) return PF_Err_NONE;
  // During a command: on the host's render pool, within the slots it allows.
  if (RenderPool* pool = CurrentRenderPool())
    return pool
        ->Run(
            count, [&](A_long t, A_long i) { return fn(int(t), i); }, true)
        .err;
  const int threads = std::max(1, std::min<int>(IterateThreads(), count));
  std::atomic<A_long> next{0};
  std::atomic<A_long> first_bad{count};
  std::mutex err_mutex;
  PF_Err err = PF_Err_NONE;
  std::exception_ptr thrown;  // the first exception a pixel function threw
  auto work = [&](int t) {
    for (A_long i = next++; i < count && i < first_bad.load(); i = next++) {
      PF_Err e;
      try {
        e = fn(t, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(err_mutex);
        if (!thrown) thrown = std::current_exception();
        e = PF_Err_INTERNAL_STRUCT_DAMAGED;
      }
      if (e) {
        std::lock_guard<std::mutex> lock(err_mutex);
        if (i < first_bad.load()) {
          first_bad = i;
          err = e;
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&work, t] {
      MarkHostThread();
      const CrashGuard guard("a pixel callback on an iterate thread", nullptr, kCrashExitRunning);
      work(t);
    });
  work(0);
  for (auto& th : pool) th.join();
  // Rethrown once no thread runs the effect's code any more.
  if (thrown) std::rethrow_exception(thrown);
  return err;
}

// The pixels of `dst` inside `area` (all of dst when null) are handed to
// pix_fn with the pixel of `src` at the same place moved by `origin`; a
// source pixel outside src is transparent black.
template <typename Pixel, typename PixFn>
PF_Err Iterate(PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin, void* refcon,
               PixFn pix_fn, PF_EffectWorld* dst, const char* what) {
  if (!dst || !dst->data || !pix_fn) {
    SuiteViolation(std::string(what) + " was passed no output world or no pixel function");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!Usable(dst, what) || !Usable(src, what)) return PF_Err_BAD_CALLBACK_PARAM;
  if (!WorldOfDepth<Pixel>(dst) || (src && src->data && !WorldOfDepth<Pixel>(src))) {
    SuiteViolation(std::string(what) + " on a world of another depth");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_LRect r{0, 0, dst->width, dst->height};
  if (area) {
    r.left = std::max(r.left, area->left);
    r.top = std::max(r.top, area->top);
    r.right = std::min(r.right, area->right);
    r.bottom = std::min(r.bottom, area->bottom);
  }
  if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;
  const std::int64_t ox = origin ? origin->h : 0, oy = origin ? origin->v : 0;
  const bool has_src = src && src->data;
  return RunParallel(r.bottom - r.top, [&](int, A_long i) -> PF_Err {
    const A_long y = r.top + i;
    for (A_long x = r.left; x < r.right; ++x) {
      Pixel in{};
      const std::int64_t sx = x + ox, sy = y + oy;  // any origin: no overflow
      if (has_src && sx >= 0 && sy >= 0 && sx < src->width && sy < src->height)
        in = *PixelAt<Pixel>(src, A_long(sx), A_long(sy));
      else if (!src)
        in = *PixelAt<Pixel>(dst, x, y);
      if (PF_Err e = pix_fn(refcon, x, y, &in, PixelAt<Pixel>(dst, x, y))) return e;
    }
    return PF_Err_NONE;
  });
}

template <typename Pixel, typename PixFn>
PF_Err IterateArea(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                   void* refcon, PixFn pix_fn, PF_EffectWorld* dst) {
  return Iterate<Pixel>(src, area, nullptr, refcon, pix_fn, dst, "iterate");
}
template <typename Pixel, typename PixFn>
PF_Err IterateOrigin(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                     const PF_Point* origin, void* refcon, PixFn pix_fn, PF_EffectWorld* dst) {
  return Iterate<Pixel>(src, area, origin, refcon, pix_fn, dst, "iterate_origin");
}

PF_Err IterateLut(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                  A_u_char* a_lut, A_u_char* r_lut, A_u_char* g_lut, A_u_char* b_lut,
                  PF_EffectWorld* dst) {
  struct Luts {
    A_u_char *a, *r, *g, *b;
  } luts{a_lut, r_lut, g_lut, b_lut};
  auto fn = [](void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out) -> PF_Err {
    const Luts& l = *static_cast<Luts*>(refcon);
    *out = PF_Pixel{l.a ? l.a[in->alpha] : in->alpha, l.r ? l.r[in->red] : in->red,
                    l.g ? l.g[in->green] : in->green, l.b ? l.b[in->blue] : in->blue};
    return PF_Err_NONE;
  };
  return Iterate<PF_Pixel>(src, area, nullptr, &luts, static_cast<PF_IteratePixel8Func>(fn), dst,
                           "iterate_lut");
}

const PF_iterate16Suite kIterate16Suite = {IterateArea<PF_Pixel16, PF_IteratePixel16Func>,
                                           IterateOrigin<PF_Pixel16, PF_IteratePixel16Func>,
                                           IterateOrigin<PF_Pixel16, PF_IteratePixel16Func>};
const PF_iterateFloatSuite kIterateFloatSuite = {
    IterateArea<PF_PixelFloat, PF_IteratePixelFloatFunc>,
    IterateOrigin<PF_PixelFloat, PF_IteratePixelFloatFunc>,
    IterateOrigin<PF_PixelFloat, PF_IteratePixelFloatFunc>};

// iterate_generic: the bands on the render pool of the command in progress
// (inline outside one), each index once; a broken contract (an index called
// twice, or not at all without an error) is reported to the command.
PF_Err IterateGeneric(A_long iterations, void* refcon,
                      PF_Err (*fn)(void* refcon, A_long thread_index, A_long i,
                                   A_long iterations)) {
  if (fn == nullptr || iterations < 0) {
    SuiteViolation(fn == nullptr ? "iterate_generic was passed a null function"
                                 : "iterate_generic was passed a negative count");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto call = [&](A_long thread, A_long i) { return fn(refcon, thread, i, iterations); };
  RenderPool* pool = CurrentRenderPool();
  if (pool == nullptr) {
    for (A_long i = 0; i < iterations; ++i)
      if (PF_Err err = call(0, i)) return err;
    return PF_Err_NONE;
  }
  const RenderPool::Outcome out = pool->Run(iterations, call, true);
  // The pool's own check: every index once at most, all of them when
  // nothing failed.
  if (!out.each_once || (out.err == PF_Err_NONE && out.calls != iterations))
    SuiteViolation("iterate_generic made " + std::to_string(out.calls) + " calls for " +
                   std::to_string(iterations) + " iterations");
  return out.err;
}

const PF_Iterate8Suite2 kIterate8Suite = {
    Slot(IterateArea<PF_Pixel, PF_IteratePixel8Func>),
    Slot(IterateOrigin<PF_Pixel, PF_IteratePixel8Func>), Slot(IterateLut),
    Slot(IterateOrigin<PF_Pixel, PF_IteratePixel8Func>), IterateGeneric};

const SuiteEntry kIterateSuites[] = {
    {kPFIterate8Suite, 1, &kIterate8Suite},         {kPFIterate8Suite, 2, &kIterate8Suite},
    {kPFIterate16Suite, 1, &kIterate16Suite},       {kPFIterate16Suite, 2, &kIterate16Suite},
    {kPFIterateFloatSuite, 1, &kIterateFloatSuite}, {kPFIterateFloatSuite, 2, &kIterateFloatSuite},
};

}  // namespace

void SetIterateThreads(int threads) { g_iterate_threads = std::max(threads, 0); }

int IterateThreads() {
  const int n = g_iterate_threads.load();
  if (n > 0) return n;
  return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

std::span<const SuiteEntry> IterateSuites() { return kIterateSuites; }

void FillIterateCallbacks(PF_UtilCallbacks* u) {
  u->iterate = Slot(IterateArea<PF_Pixel, PF_IteratePixel8Func>);
  u->iterate_origin = Slot(IterateOrigin<PF_Pixel, PF_IteratePixel8Func>);
  u->iterate_lut = Slot(IterateLut);
  u->iterate_origin_non_clip_src = Slot(IterateOrigin<PF_Pixel, PF_IteratePixel8Func>);
  u->iterate16 = Slot(IterateArea<PF_Pixel16, PF_IteratePixel16Func>);
  u->iterate_origin16 = Slot(IterateOrigin<PF_Pixel16, PF_IteratePixel16Func>);
  u->iterate_origin_non_clip_src16 = Slot(IterateOrigin<PF_Pixel16, PF_IteratePixel16Func>);
  u->iterate_generic = Slot(IterateGeneric);
}

}  // namespace fxhost
