// Renderer benchmarks, single thread except the banded ones. Scenes: a
// 256 x 256 sprite with a soft round alpha edge over an opaque background
// that is also the mask, max rotation 180, seed 42, global scale 1, 1000
// stamps:
//   hd      1920 x 1080, size 100      uhd   3840 x 2160, size 500
//   uhd16   uhd at 16-bit              uhdf  uhd at float
//   grid8k  7680 x 4320 over a patterned matte, size 10 (grid step 2)
//   uhdsoft uhd over a half-transparent background (restored before each
//           frame, untimed): every soft sprite pixel takes the division
//   NAME_smooth: the scene with smooth sampling (uhd's stamps magnified,
//           hd's minified between two levels)
//   NAME_vary: the scene with Size Variation and Opacity Variation 50% and
//           Turn Stamps With Scatter on (compare px_per_s with NAME's: the
//           varied stamps cover fewer pixels)
//   NAME_opacity: Opacity Variation 50% only (the same pixels as NAME);
//   NAME_translucent: no variation, the sprite's alpha at 3/4 (the mean
//           opacity of NAME_opacity): translucent stamps drawn without
//           the per-stamp factor, for the factor's own cost
//   floor_hd, floor_uhd, floor_uhd16, floor_uhdf: the pixels the stamps
//   cover, composited from an unrotated, pre-scaled sprite with the depth's
//   over operator in the plainest vectorisable loop.
//   touch_hd, touch_uhd, touch_uhd16, touch_uhdf: the same destination
//   pixels only read, changed and written back, no sprite: the memory
//   traffic every path needs (the bandwidth floor).
//   NAME/bandsBxT: the fast path in B bands on T threads.
//   NAME/previewN: the fast path of a preview at 1/N resolution (N = 2, 4).
//   organic/layout/MATTE, organic/draw/MATTE: the uhd scene in the Organic
//   layout over a matte of its own (full, a rectangle, a disc, one pixel,
//   a line one pixel wide, sparse noise of one pixel in 1000): laying out
//   the 1000 stamps alone, and drawing the laid-out pass (fast path).
// Counters: covered pixels per second, and the peak bytes allocated during
// the pass (all of it is the candidate stage: the stamps allocate nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor_over.h"
#include "render/bands.h"
#include "render/candidates.h"
#include "render/organic.h"
#include "render/pass.h"
#include "render/pixel.h"
#include "render/scatter.h"
#include "render/stamp_fast.h"

// Allocation accounting: current and peak bytes held through operator new.
namespace {
std::atomic<std::int64_t> g_live{0}, g_peak{0};
constexpr std::size_t kHeader = 16;  // keeps the block 16-byte aligned
}  // namespace

void* operator new(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, &n, sizeof n);
  const std::int64_t live = g_live += static_cast<std::int64_t>(n);
  std::int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p + kHeader;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  g_live -= static_cast<std::int64_t>(n);
  std::free(p);
}
void operator delete[](void* q) noexcept { ::operator delete(q); }
void operator delete(void* q, std::size_t) noexcept { ::operator delete(q); }
void operator delete[](void* q, std::size_t) noexcept { ::operator delete(q); }

namespace ostra {
namespace {

// A world owning its pixels, rows packed.
struct OwnedWorld {
  std::vector<std::uint8_t> bytes;
  World world;
  OwnedWorld(std::int32_t w, std::int32_t h, PixelFormat f)
      : bytes(static_cast<std::size_t>(w) * h * BytesPerPixel(f)),
        world{bytes.data(), w * BytesPerPixel(f), w, h, f} {}
  void Set(std::int32_t x, std::int32_t y, Pixel8 p) {
    switch (world.format) {
      case PixelFormat::k8Bit:
        *PixelAt<Pixel8>(world, x, y) = p;
        break;
      case PixelFormat::k16Bit:
        *PixelAt<Pixel16>(world, x, y) = PixelConvert<Pixel16>::From(p);
        break;
      case PixelFormat::kFloat:
        *PixelAt<PixelFloat>(world, x, y) = PixelConvert<PixelFloat>::From(p);
        break;
    }
  }
};

// 256 x 256, opaque inside radius 100, alpha falling to 0 at radius 128;
// translucent: alpha (and the premultiplied colours) at 3/4.
OwnedWorld Sprite(PixelFormat f, bool translucent = false) {
  OwnedWorld s(256, 256, f);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const float r = std::hypot(static_cast<float>(x) - 127.5f, static_cast<float>(y) - 127.5f);
      const float a = std::clamp((128.0f - r) / 28.0f, 0.0f, 1.0f);
      const auto alpha = static_cast<std::uint8_t>(a * (translucent ? 191.25f : 255.0f));
      // Premultiplied colours.
      s.Set(
          x, y,
          Pixel8{alpha, static_cast<std::uint8_t>(alpha * x / 255),
                 static_cast<std::uint8_t>(alpha * y / 255), static_cast<std::uint8_t>(alpha / 2)});
    }
  return s;
}

OwnedWorld Background(std::int32_t w, std::int32_t h, PixelFormat f, std::uint8_t alpha = 255) {
  OwnedWorld b(w, h, f);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      b.Set(x, y, Pixel8{alpha, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 40});
  return b;
}

// Opaque and transparent blocks of 96 pixels, with a transparent disc.
OwnedWorld PatternMatte(std::int32_t w, std::int32_t h) {
  OwnedWorld m(w, h, PixelFormat::k8Bit);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const bool block = ((x / 96) + (y / 96)) % 3 != 0;
      const bool disc = std::hypot(x - w / 2.0, y - h / 2.0) < h / 4.0;
      m.Set(x, y, Pixel8{static_cast<std::uint8_t>(block && !disc ? 255 : 0), 0, 0, 0});
    }
  return m;
}

struct Scene {
  const char* name;
  std::int32_t width, height, size;
  PixelFormat format;
  bool pattern_matte;
  std::uint8_t background_alpha;
  Sampling sampling = Sampling::kSharp;
  enum class Vary { kNone, kAll, kOpacity, kTranslucent } vary = Vary::kNone;
};

const Scene kScenes[] = {
    {"hd", 1920, 1080, 100, PixelFormat::k8Bit, false, 255},
    {"uhd", 3840, 2160, 500, PixelFormat::k8Bit, false, 255},
    {"uhd16", 3840, 2160, 500, PixelFormat::k16Bit, false, 255},
    {"uhdf", 3840, 2160, 500, PixelFormat::kFloat, false, 255},
    {"grid8k", 7680, 4320, 10, PixelFormat::k8Bit, true, 255},
    {"uhdsoft", 3840, 2160, 500, PixelFormat::k8Bit, false, 128},
    {"hd_smooth", 1920, 1080, 100, PixelFormat::k8Bit, false, 255, Sampling::kSmooth},
    {"uhd_smooth", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSmooth},
    {"uhd16_smooth", 3840, 2160, 500, PixelFormat::k16Bit, false, 255, Sampling::kSmooth},
    {"uhdf_smooth", 3840, 2160, 500, PixelFormat::kFloat, false, 255, Sampling::kSmooth},
    {"hd_vary", 1920, 1080, 100, PixelFormat::k8Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kAll},
    {"uhd_vary", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kAll},
    {"uhd16_vary", 3840, 2160, 500, PixelFormat::k16Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kAll},
    {"uhdf_vary", 3840, 2160, 500, PixelFormat::kFloat, false, 255, Sampling::kSharp,
     Scene::Vary::kAll},
    {"hd_smooth_vary", 1920, 1080, 100, PixelFormat::k8Bit, false, 255, Sampling::kSmooth,
     Scene::Vary::kAll},
    {"uhd_smooth_vary", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSmooth,
     Scene::Vary::kAll},
    {"uhd16_smooth_vary", 3840, 2160, 500, PixelFormat::k16Bit, false, 255, Sampling::kSmooth,
     Scene::Vary::kAll},
    {"uhdf_smooth_vary", 3840, 2160, 500, PixelFormat::kFloat, false, 255, Sampling::kSmooth,
     Scene::Vary::kAll},
    {"uhd_opacity", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kOpacity},
    {"uhd_translucent", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kTranslucent},
    {"uhd16_opacity", 3840, 2160, 500, PixelFormat::k16Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kOpacity},
    {"uhd16_translucent", 3840, 2160, 500, PixelFormat::k16Bit, false, 255, Sampling::kSharp,
     Scene::Vary::kTranslucent},
    {"uhdf_opacity", 3840, 2160, 500, PixelFormat::kFloat, false, 255, Sampling::kSharp,
     Scene::Vary::kOpacity},
    {"uhdf_translucent", 3840, 2160, 500, PixelFormat::kFloat, false, 255, Sampling::kSharp,
     Scene::Vary::kTranslucent},
    {"uhd_smooth_opacity", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSmooth,
     Scene::Vary::kOpacity},
    {"uhd_smooth_translucent", 3840, 2160, 500, PixelFormat::k8Bit, false, 255, Sampling::kSmooth,
     Scene::Vary::kTranslucent},
};

ScatterSettings Settings(const Scene& s) {
  ScatterSettings st;
  st.count = 1000;
  st.size = s.size;
  st.seed = 42;
  st.max_rotation = 180.0f;
  st.global_scale = 1.0f;
  st.sampling = s.sampling;
  if (s.vary == Scene::Vary::kAll || s.vary == Scene::Vary::kOpacity) st.opacity_variation = 50.0f;
  if (s.vary == Scene::Vary::kAll) {
    st.size_variation = 50.0f;
    st.turn_with_scatter = true;
  }
  return st;
}

// Everything a scene needs, built once and shared by its benchmarks.
struct SceneData {
  OwnedWorld sprite, out, mask;
  std::vector<std::uint8_t> background;  // out's bytes before any stamp
  std::vector<StampPlacement> stamps;
  struct Span {
    std::int32_t y, first, last, top;  // top: the stamp's first covered row
  };
  std::vector<Span> spans;  // every covered run, in drawing order
  std::int64_t covered = 0;

  explicit SceneData(const Scene& s)
      : sprite(Sprite(s.format, s.vary == Scene::Vary::kTranslucent)),
        out(Background(s.width, s.height, s.format, s.background_alpha)),
        mask(s.pattern_matte ? PatternMatte(s.width, s.height)
                             : Background(s.width, s.height, s.format)),
        background(out.bytes) {
    const ScatterSettings st = Settings(s);
    const CandidateIndex index(mask.world, FrameOf(out.world), PassStep(st));
    PlaceStamps(
        st, FrameOf(out.world), index.size(), [&](std::uint64_t i) { return index.at(i); },
        [&](const StampPlacement& p) { stamps.push_back(p); });
    for (const StampPlacement& p : stamps) {
      const std::size_t begin = spans.size();
      ForEachStampSpan(
          sprite.world, out.world, p.x, p.y, p.side, p.angle,
          [](void* ctx, std::int32_t y, std::int32_t first, std::int32_t last) {
            static_cast<std::vector<Span>*>(ctx)->push_back(Span{y, first, last, 0});
          },
          &spans);
      for (std::size_t i = begin; i < spans.size(); ++i) {
        spans[i].top = spans[begin].y;
        covered += spans[i].last - spans[i].first + 1;
      }
    }
  }
};

SceneData& Data(const Scene& s) {
  static std::unique_ptr<SceneData> cache[std::size(kScenes)];
  const std::size_t i = static_cast<std::size_t>(&s - kScenes);
  if (!cache[i]) cache[i] = std::make_unique<SceneData>(s);
  return *cache[i];
}

// The scene's covered pixels, and per second.
void CoverageCounters(benchmark::State& state, const SceneData& d) {
  state.counters["covered_px"] = static_cast<double>(d.covered);
  state.counters["px_per_s"] =
      benchmark::Counter(static_cast<double>(d.covered) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void RunScene(benchmark::State& state, const Scene* s, RenderPath path) {
  SceneData& d = Data(*s);
  const ScatterSettings st = Settings(*s);
  std::int64_t peak = 0;
  const bool restore = s->background_alpha != 255;  // stamps would make it opaque
  for (auto _ : state) {
    if (restore) {
      state.PauseTiming();
      std::copy(d.background.begin(), d.background.end(), d.out.bytes.begin());
      state.ResumeTiming();
    }
    const std::int64_t before = g_live.load();
    g_peak = before;
    const ScatterStatus status = RenderScatter(st, d.sprite.world, d.mask.world, d.out.world, path);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
    peak = std::max(peak, g_peak.load() - before);
  }
  CoverageCounters(state, d);
  state.counters["cand_peak_bytes"] = static_cast<double>(peak);
}

// The scene as a preview at 1/n resolution, fast path: the output and the
// mask are the background at ceil(size / n), the frame the full-resolution
// one, drawn at 1/n (the sprite stays the scene's). Compare with NAME/fast.
void RunPreview(benchmark::State& state, const Scene* s, std::int32_t n) {
  const std::int32_t w = (s->width + n - 1) / n, h = (s->height + n - 1) / n;
  OwnedWorld out = Background(w, h, s->format, s->background_alpha);
  const OwnedWorld mask = Background(w, h, s->format);
  const OwnedWorld sprite = Sprite(s->format, s->vary == Scene::Vary::kTranslucent);
  const ScatterFrame frame{s->width, s->height, 0, 0, {1, n}, {1, n}};
  const ScatterSettings st = Settings(*s);
  for (auto _ : state) {
    const ScatterStatus status =
        RenderScatter(st, sprite.world, mask.world, frame, out.world, RenderPath::kFast);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
}

// The floor: the same destination pixels as the scene's stamps, each run
// composited from a pre-scaled sprite row read straight, no rotation, with
// the depth's own over operator for opaque destinations.
template <typename Pixel, typename Word>
void RunFloorOf(benchmark::State& state, const Scene* s,
                void (*over)(Word* dst, const Word* src, std::int32_t n)) {
  SceneData& d = Data(*s);
  const std::int32_t w = std::max(1, s->size);
  // Pre-scaled sprite, two copies side by side (a turned square's row can be
  // up to 1.42 w long).
  std::vector<Pixel> scaled(static_cast<std::size_t>(2 * w) * w);
  for (std::int32_t y = 0; y < w; ++y)
    for (std::int32_t x = 0; x < 2 * w; ++x)
      scaled[static_cast<std::size_t>(y) * 2 * w + x] =
          *PixelAt<Pixel>(d.sprite.world, (x % w) * 256 / w, y * 256 / w);
  for (auto _ : state) {
    for (const SceneData::Span& sp : d.spans) {
      const Pixel* src = &scaled[static_cast<std::size_t>((sp.y - sp.top) % w) * 2 * w];
      over(reinterpret_cast<Word*>(PixelAt<Pixel>(d.out.world, sp.first, sp.y)),
           reinterpret_cast<const Word*>(src), sp.last - sp.first + 1);
    }
    benchmark::ClobberMemory();
  }
  CoverageCounters(state, d);
}

void RunFloor(benchmark::State& state, const Scene* s) {
  switch (s->format) {
    case PixelFormat::k8Bit:
      return RunFloorOf<Pixel8, std::uint8_t>(state, s, &bench::FloorOver8);
    case PixelFormat::k16Bit:
      return RunFloorOf<Pixel16, std::uint16_t>(state, s, &bench::FloorOver16);
    case PixelFormat::kFloat:
      return RunFloorOf<PixelFloat, float>(state, s, &bench::FloorOverFloat);
  }
}

// The bandwidth floor: each covered run of the scene's destination read,
// changed and written back, in the stamps' order.
void RunTouch(benchmark::State& state, const Scene* s) {
  SceneData& d = Data(*s);
  const std::int32_t words = BytesPerPixel(s->format) / 4;
  for (auto _ : state) {
    for (const SceneData::Span& sp : d.spans)
      bench::TouchWords(reinterpret_cast<std::uint32_t*>(PixelAt<Pixel8>(d.out.world, 0, sp.y)) +
                            std::ptrdiff_t{sp.first} * words,
                        (sp.last - sp.first + 1) * words);
    benchmark::ClobberMemory();
  }
  CoverageCounters(state, d);
}

// The fast path in bands on threads, as a host's thread pool runs them: the
// pass prepared once per frame, `bands` bands taken in turn by `threads`
// threads (started per frame, as the single-thread figure includes no
// pool either).
void RunBands(benchmark::State& state, const Scene* s, int bands, int threads) {
  SceneData& d = Data(*s);
  const ScatterSettings st = Settings(*s);
  for (auto _ : state) {
    PreparedScatter pass;
    const ScatterStatus status =
        pass.Prepare(st, d.sprite.world, d.mask.world, FrameOf(d.out.world), d.out.world);
    benchmark::DoNotOptimize(status);
    std::atomic<int> next{0};
    auto work = [&] {
      for (int i = next++; i < bands; i = next++) {
        const RowRange r = BandRows(d.out.world.height, bands, i);
        pass.RenderRows(r.y0, r.y1);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    benchmark::ClobberMemory();
  }
  CoverageCounters(state, d);
}

// The scenes that only compare opacity's cost (whole frames alone).
bool OpacityOnly(const Scene& s) {
  return s.vary == Scene::Vary::kOpacity || s.vary == Scene::Vary::kTranslucent;
}

// The Organic layout's mattes for the uhd scene: 8-bit, opaque where
// inside, fully transparent elsewhere.
enum class OrganicMatte { kFull, kRect, kDisc, kPixel, kLine, kNoise };
constexpr const char* kOrganicMatteNames[] = {"full", "rect", "disc", "pixel", "line", "noise"};

OwnedWorld MakeOrganicMatte(OrganicMatte m, std::int32_t w, std::int32_t h) {
  OwnedWorld out(w, h, PixelFormat::k8Bit);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      bool in = false;
      switch (m) {
        case OrganicMatte::kFull:
          in = true;
          break;
        case OrganicMatte::kRect:
          in = x >= 601 && x < 2401 && y >= 333 && y < 1555;
          break;
        case OrganicMatte::kDisc:
          in = std::hypot(x - 1919.5, y - 1079.5) < 700.0;
          break;
        case OrganicMatte::kPixel:
          in = x == 1501 && y == 901;
          break;
        case OrganicMatte::kLine:
          in = y == 300 + (x * 1500) / w;
          break;
        case OrganicMatte::kNoise: {
          std::uint32_t hash = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                               static_cast<std::uint32_t>(y) * 0x85EBCA77u;
          hash ^= hash >> 15;
          hash *= 0x2C1B3C6Du;
          hash ^= hash >> 12;
          in = hash % 1000 == 0;
          break;
        }
      }
      out.Set(x, y, Pixel8{static_cast<std::uint8_t>(in ? 255 : 0), 0, 0, 0});
    }
  return out;
}

ScatterSettings OrganicSettings() {
  ScatterSettings st = Settings(kScenes[1]);  // uhd
  st.layout = Layout::kOrganic;
  return st;
}

void RunOrganicLayout(benchmark::State& state, OrganicMatte m) {
  const Scene& s = kScenes[1];
  const OwnedWorld matte = MakeOrganicMatte(m, s.width, s.height);
  const ScatterSettings st = OrganicSettings();
  std::size_t points = 0;
  for (auto _ : state) {
    const std::vector<OrganicPoint> p =
        LayOutOrganic(matte.world, ScatterFrame{s.width, s.height}, st.seed, st.count);
    points = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["points"] = static_cast<double>(points);
}

void RunOrganicDraw(benchmark::State& state, OrganicMatte m) {
  const Scene& s = kScenes[1];
  SceneData& d = Data(s);
  const OwnedWorld matte = MakeOrganicMatte(m, s.width, s.height);
  PreparedScatter pass;
  const ScatterStatus status = pass.Prepare(OrganicSettings(), d.sprite.world, matte.world,
                                            FrameOf(d.out.world), d.out.world, RenderPath::kFast);
  benchmark::DoNotOptimize(status);
  for (auto _ : state) {
    pass.RenderRows(0, d.out.world.height);
    benchmark::ClobberMemory();
  }
}

void Register() {
  for (int m = 0; m < static_cast<int>(std::size(kOrganicMatteNames)); ++m) {
    const auto matte = static_cast<OrganicMatte>(m);
    benchmark::RegisterBenchmark((std::string("organic/layout/") + kOrganicMatteNames[m]).c_str(),
                                 RunOrganicLayout, matte)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("organic/draw/") + kOrganicMatteNames[m]).c_str(),
                                 RunOrganicDraw, matte)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const Scene& s : kScenes) {
    for (auto [suffix, path] :
         {std::pair{"plain", RenderPath::kPlain}, {"fast", RenderPath::kFast}})
      benchmark::RegisterBenchmark((std::string(s.name) + "/" + suffix).c_str(), RunScene, &s, path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (const Scene& s : kScenes) {
    if (s.pattern_matte || s.background_alpha != 255 || OpacityOnly(s)) continue;
    for (const std::int32_t n : {2, 4})
      benchmark::RegisterBenchmark((std::string(s.name) + "/preview" + std::to_string(n)).c_str(),
                                   RunPreview, &s, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (const Scene& s : kScenes) {
    if (std::strcmp(s.name, "grid8k") == 0 || std::strcmp(s.name, "uhdsoft") == 0 || OpacityOnly(s))
      continue;
    if (s.sampling == Sampling::kSharp && s.vary == Scene::Vary::kNone) {
      benchmark::RegisterBenchmark((std::string("floor_") + s.name).c_str(), RunFloor, &s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((std::string("touch_") + s.name).c_str(), RunTouch, &s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (auto [bands, threads] : {std::pair{8, 8}, {32, 8}})
      benchmark::RegisterBenchmark(
          (std::string(s.name) + "/bands" + std::to_string(bands) + "x" + std::to_string(threads))
              .c_str(),
          RunBands, &s, bands, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
}

}  // namespace
}  // namespace ostra

int main(int argc, char** argv) {
  ostra::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
