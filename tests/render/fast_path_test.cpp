// The fast path must give exactly the plain path's bytes: seeded random
// scenes through both passes and random single stamps through every kernel
// set this processor runs, at every depth. A failing seed prints the command
// that replays it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "render/dispatch.h"
#include "render/pixel.h"
#include "render/scatter.h"
#include "render/stamp.h"
#include "render/stamp_fast.h"
#include "render/stamp_rect.h"
#include "render/stamp_smooth.h"
#include "render/trig.h"
#include "tests/render/util.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::AnyFormat;
using test::FillRandom;
using test::MakeMostlyOpaque;
using test::RenderBands;
using test::SameBytes;
using test::TestWorld;

std::vector<const StampKernels*> Kernels() {
  const StampKernels* all[4];
  const int n = AvailableStampKernels(all);
  return std::vector<const StampKernels*>(all, all + n);
}

// Every (source alpha, source channel, destination channel) triple, over a
// destination of every alpha and over opaque ones: the kernels take the
// vector operator for blocks of opaque destination pixels and the scalar one
// elsewhere.
TEST(FastOver8, EveryKernelMatchesCompOver8OnAllInputs) {
  std::vector<Pixel8> src(65536), dst(65536), want(65536);
  for (const StampKernels* k : Kernels()) {
    for (unsigned sa = 0; sa < 256; ++sa) {
      for (bool opaque : {false, true}) {
        for (unsigned i = 0; i < 65536; ++i) {
          const auto sc = static_cast<std::uint8_t>(i >> 8), dc = static_cast<std::uint8_t>(i);
          src[i] = Pixel8{static_cast<std::uint8_t>(sa), sc, static_cast<std::uint8_t>(~sc), sc};
          // Mostly opaque destinations still have a non-opaque pixel in
          // one block of 64.
          const bool clear = !opaque || (i % 64 == 5 && i % 3 == 0);
          dst[i] = Pixel8{clear ? dc : std::uint8_t{255}, dc, dc, static_cast<std::uint8_t>(~dc)};
          want[i] = CompOver8(dst[i], src[i]);
        }
        // An odd count exercises the scalar tail too; the pixel past the
        // count stays as it was.
        want[65535] = dst[65535];
        k->over8(dst.data(), src.data(), 65535);
        ASSERT_EQ(std::memcmp(dst.data(), want.data(), dst.size() * sizeof(Pixel8)), 0)
            << k->name << " source alpha " << sa << (opaque ? " over opaque" : "");
      }
    }
  }
}

TEST(FastOver16, EveryKernelMatchesCompOver16ForEveryAlpha) {
  // Every source alpha word, with channels from the values where the
  // operator changes behaviour, and random ones; destinations in runs that
  // are opaque (alpha at least 32768) and runs that are not.
  const std::uint16_t edges[] = {0, 1, 255, 16384, 32767, 32768, 32769, 65534, 65535};
  std::mt19937 g(16);
  auto channel = [&] { return g() % 2 ? edges[g() % 9] : static_cast<std::uint16_t>(g()); };
  std::vector<Pixel16> src, dst;
  for (std::uint32_t a = 0; a < 65536; ++a) {
    const bool opaque_run = (a / 16) % 2 == 0;
    for (int i = 0; i < 4; ++i) {
      src.push_back(Pixel16{static_cast<std::uint16_t>(a), channel(), channel(), channel()});
      const std::uint16_t da =
          opaque_run ? static_cast<std::uint16_t>(32768 + g() % 2 * (g() % 32768)) : channel();
      dst.push_back(Pixel16{da, channel(), channel(), channel()});
    }
  }
  std::vector<Pixel16> want(dst.size());
  for (std::size_t i = 0; i < dst.size(); ++i) want[i] = CompOver16(dst[i], src[i]);
  // The odd count exercises the scalar tail; the pixel past it stays as it was.
  want.back() = dst.back();
  for (const StampKernels* k : Kernels()) {
    std::vector<Pixel16> got = dst;
    k->over16(got.data(), src.data(), static_cast<std::int32_t>(got.size()) - 1);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Pixel16)), 0) << k->name;
  }
}

TEST(FastOverFloat, EveryKernelMatchesCompOverFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  const float alphas[] = {std::numeric_limits<float>::quiet_NaN(),
                          -inf,
                          -1.0f,
                          -0.0f,
                          0.0f,
                          1e-40f,
                          1e-8f,
                          0.5f,
                          0.99999994f,
                          1.0f,
                          1.0000001f,
                          2.0f,
                          inf};
  std::mt19937 g(32);
  std::uniform_real_distribution<float> any(-0.5f, 1.5f), light(-2.0f, 8.0f);
  std::vector<PixelFloat> src, dst;
  for (int i = 0; i < 20000; ++i) {
    const float a = i < 13 * 50 ? alphas[i % 13] : any(g);
    src.push_back(PixelFloat{a, light(g), any(g), -0.0f});
    dst.push_back(PixelFloat{any(g), light(g), 0.0f, any(g)});
  }
  // Runs of destinations of alpha 1 and above (the kernels leave the
  // division out there), with the edge alphas among the sprite's.
  const float opaque[] = {1.0f, 1.0000001f, 2.0f, inf};
  for (int i = 0; i < 4000; ++i) {
    const float a = i % 3 == 0 ? alphas[i / 3 % 13] : any(g);
    src.push_back(PixelFloat{a, light(g), any(g), -inf});
    const float da = i % 64 == 7 ? any(g) : opaque[i / 16 % 4];
    dst.push_back(PixelFloat{da, light(g), i % 5 == 0 ? inf : 0.25f, any(g)});
  }
  std::vector<PixelFloat> want(dst.size());
  for (std::size_t i = 0; i < dst.size(); ++i) want[i] = CompOverFloat(dst[i], src[i]);
  want.back() = dst.back();  // past the count: stays as it was
  for (const StampKernels* k : Kernels()) {
    std::vector<PixelFloat> got = dst;
    k->overf(got.data(), src.data(), static_cast<std::int32_t>(got.size()) - 1);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(PixelFloat)), 0) << k->name;
  }
}

// The kernels' sprite coordinates along whole runs, against the plain
// path's: sides that are powers of two (the reciprocal is exact) and not
// (near whole numbers the kernels divide), axis-aligned stamps (u * width
// lands on whole numbers), and sprites wide enough that every vector is
// divided.
TEST(FastCoords, EveryKernelMatchesThePlainPathAlongRuns) {
  std::mt19937 g(22);
  const std::int32_t sides[] = {1, 2, 3, 7, 64, 100, 255, 256, 500, 512, 1000, 4096};
  const std::int32_t extents[] = {1, 5, 255, 256, 500, 4096, 1 << 20, 1 << 24};
  std::vector<std::int32_t> sx, sy;
  for (int t = 0; t < 3000; ++t) {
    const std::int32_t size = t % 3 ? sides[g() % 12] : 1 + static_cast<std::int32_t>(g() % 3000);
    const std::int32_t w = t % 2 ? extents[g() % 8] : 1 + static_cast<std::int32_t>(g() % 600);
    const std::int32_t h = t % 5 ? extents[g() % 8] : 1 + static_cast<std::int32_t>(g() % 600);
    const float angle = t % 4 ? std::uniform_real_distribution<float>(-360.0f, 360.0f)(g)
                              : 90.0f * static_cast<float>(g() % 4);
    const CosSin cs = CosSinOf(DegToRad(angle));
    const std::int64_t r = StampScanRadius(size);
    const auto dy = static_cast<float>(static_cast<std::int64_t>(g() % (2 * r + 1)) - r);
    const SpanCoords c{cs.cos,      cs.sin,   cs.sin * dy, cs.cos * dy, float(size / 2),
                       float(size), float(w), float(h),    w - 1,       h - 1};
    // The row's run: the columns the plain test keeps (one interval).
    std::int32_t first = 1, last = 0;
    for (std::int32_t dx = static_cast<std::int32_t>(-r); dx <= r; ++dx) {
      const float u = (c.cs * float(dx) + c.sndy + c.fhalf) / c.fsize;
      const float v = (c.csdy - c.sn * float(dx) + c.fhalf) / c.fsize;
      if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) continue;
      if (first > last) first = dx;
      last = dx;
    }
    if (first > last) continue;
    const std::int32_t n = last - first + 1;
    sx.resize(n);
    sy.resize(n);
    for (const StampKernels* k : Kernels()) {
      k->coords(c, first, n, sx.data(), sy.data());
      for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t want_x, want_y;
        SpanPixelCoords(c, float(first + i), &want_x, &want_y);
        ASSERT_EQ(sx[i], want_x) << k->name << " side " << size << " width " << w << " angle "
                                 << angle << " dy " << dy << " dx " << first + i;
        ASSERT_EQ(sy[i], want_y) << k->name << " side " << size << " height " << h << " angle "
                                 << angle << " dy " << dy << " dx " << first + i;
      }
    }
  }
}

// Makes the sprite transparent outside a shape (disc, box, its centre pixel or
// scattered points), so that the fast path's clipping to where the sprite
// shows is exercised. "Transparent" includes values that only become alpha 0
// at a shallower depth: 16-bit alpha up to 64, tiny or negative float alpha.
void ClearOutsideShape(std::mt19937& g, TestWorld& w) {
  const int shape = static_cast<int>(g() % 4);
  const double sw = w.width(), sh = w.height();
  const double rx = (0.05 + (g() % 1000) / 1000.0 * 0.6) * sw;
  const double ry = (0.05 + (g() % 1000) / 1000.0 * 0.6) * sh;
  const double ox = (static_cast<int>(g() % 200) - 100) / 500.0 * sw;
  const double oy = (static_cast<int>(g() % 200) - 100) / 500.0 * sh;
  for (int y = 0; y < w.height(); ++y)
    for (int x = 0; x < w.width(); ++x) {
      const double dx = x + 0.5 - sw / 2 - ox, dy = y + 0.5 - sh / 2 - oy;
      bool in = false;
      switch (shape) {
        case 0:
          in = dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1;
          break;
        case 1:
          in = std::fabs(dx) <= rx && std::fabs(dy) <= ry;
          break;
        case 2:
          in = x == w.width() / 2 && y == w.height() / 2;
          break;
        default:
          in = g() % 50 == 0;
          break;
      }
      if (in) continue;
      switch (w.world().format) {
        case PixelFormat::k8Bit:
          w.px8(x, y).alpha = 0;
          break;
        case PixelFormat::k16Bit:
          w.px16(x, y).alpha = static_cast<std::uint16_t>(g() % 65);
          break;
        case PixelFormat::kFloat:
          w.pxf(x, y).alpha = g() % 2 ? 1e-3f : -0.5f;
          break;
      }
    }
}

// The w x h part of `src` whose top-left pixel is (x, y).
TestWorld Crop(const TestWorld& src, std::int32_t x, std::int32_t y, std::int32_t w,
               std::int32_t h) {
  TestWorld out(w, h, src.world().format);
  const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(src.world().format));
  for (std::int32_t r = 0; r < h; ++r)
    std::memcpy(static_cast<std::uint8_t*>(out.world().data) +
                    static_cast<std::ptrdiff_t>(r) * out.world().rowbytes,
                static_cast<const std::uint8_t*>(src.world().data) +
                    static_cast<std::ptrdiff_t>(y + r) * src.world().rowbytes + x * bpp,
                w * bpp);
  return out;
}

// Rows padded by a whole number of floats, so every format stays aligned.
TestWorld AnyWorld(std::mt19937& g, std::int32_t w, std::int32_t h, PixelFormat f) {
  return TestWorld(w, h, f, 4 * static_cast<std::int32_t>(g() % 6));
}

std::int32_t Dim(std::mt19937& g) {
  switch (g() % 8) {
    case 0:
      return 1 + g() % 4;  // tiny
    case 1:
      return 200 + g() % 300;  // large
    default:
      return 5 + g() % 120;
  }
}

float AnyAngle(std::mt19937& g) {
  const float special[] = {0.0f, 90.0f, -90.0f, 180.0f, 45.0f, 270.0f, 360.0f, 1e-3f, -0.0f};
  if (g() % 4 == 0) return special[g() % 9];
  return std::uniform_real_distribution<float>(-720.0f, 720.0f)(g);
}

// How the scenes' stamps sample and take their shape, whether each stamp
// varies in size and opacity and turns with the scatter, and how the
// stamps are laid out.
struct Mode {
  Sampling sampling;
  bool keep_aspect;
  bool vary = false;
  Layout layout = Layout::kGrid;
};

// A variation in percent: none, the edges, and any in between.
float AnyVariation(std::mt19937& g) {
  const float special[] = {0.0f, 1e-3f, 1.0f, 50.0f, 99.99f, 100.0f};
  if (g() % 2 == 0) return special[g() % 6];
  return std::uniform_real_distribution<float>(0.0f, 100.0f)(g);
}

// An opacity for single stamps: the edges of WithOpacity (transparent at
// 8 bits up to 128, nothing drawn at 0, full) and any in between.
std::uint32_t AnyOpacity(std::mt19937& g) {
  const std::uint32_t special[] = {0, 1, 128, 129, 256, 32768, 65535, kFullOpacity};
  if (g() % 3 == 0) return special[g() % 8];
  return static_cast<std::uint32_t>(g() % (kFullOpacity + 1));
}

// One seeded scene through both passes, then a few stamps with extreme
// arguments through the plain stamp and through every kernel set.
void CheckScene(std::uint32_t seed, Mode mode = {Sampling::kSharp, false}) {
  std::mt19937 g(seed);
  const PixelFormat out_format = AnyFormat(g);
  // Mostly the output's depth, as a host gives; sometimes mixed.
  const PixelFormat sprite_format = g() % 4 == 0 ? AnyFormat(g) : out_format;
  const std::int32_t ow = Dim(g), oh = g() % 8 == 0 ? 1 + g() % 3 : Dim(g);
  TestWorld sprite = AnyWorld(g, 1 + g() % 40, 1 + g() % 40, sprite_format);
  TestWorld mask =
      AnyWorld(g, g() % 2 ? ow : 1 + g() % 90, g() % 2 ? oh : 1 + g() % 90, AnyFormat(g));
  TestWorld background = AnyWorld(g, ow, oh, out_format);
  FillRandom(g, sprite);
  FillRandom(g, mask);
  FillRandom(g, background);
  // Hosts mostly hand opaque layers: most backgrounds are made opaque, some
  // with scattered soft or clear pixels, so that the kernels' opaque blocks,
  // mixed blocks and soft alpha over non-opaque pixels all occur. Drawn from
  // a generator of its own, as the shapes below.
  std::mt19937 bg_g(seed ^ 0x51ED270Bu);
  if (bg_g() % 4 != 0) {
    const std::uint32_t holes = bg_g() % 3 == 0 ? 0 : 1 + bg_g() % 16;  // 1 in `holes` kept
    MakeMostlyOpaque(bg_g, holes, background);
  }
  // A third of the sprites are mostly opaque, as stamps are inside their
  // edge, so that runs of samples whose every texel is opaque occur (the
  // smooth kernels take a shortcut there). A generator of its own again.
  std::mt19937 sprite_g(seed ^ 0x2545F491u);
  if (sprite_g() % 3 == 0) {
    const std::uint32_t holes = sprite_g() % 2 == 0 ? 0 : 4 + sprite_g() % 60;
    MakeMostlyOpaque(sprite_g, holes, sprite);
  }
  // Half the sprites show only inside a shape; drawn from a generator of its
  // own so that the rest of each seed's scene stays as it was.
  std::mt19937 shape_g(seed ^ 0x9E3779B9u);
  if (shape_g() % 2) ClearOutsideShape(shape_g, sprite);

  ScatterSettings st;
  st.count = static_cast<std::int32_t>(g() % 30);
  const std::int32_t big = std::max(ow, oh);
  switch (g() % 6) {
    case 0:
      st.size = 1 + static_cast<std::int32_t>(g() % 4);
      break;
    case 1:
      st.size = big + static_cast<std::int32_t>(g() % (2 * big));
      break;  // covers all
    default:
      st.size = 1 + static_cast<std::int32_t>(g() % (big / 2 + 2));
      break;
  }
  st.seed = static_cast<std::int32_t>(g());
  st.max_rotation = AnyAngle(g);
  // Offsets up to a frame away: stamps half off the frame and fully off it.
  st.offset_x = static_cast<std::int32_t>(g() % (2 * ow + 1)) - ow;
  st.offset_y = static_cast<std::int32_t>(g() % (2 * oh + 1)) - oh;
  st.global_rotation = AnyAngle(g);
  const float scales[] = {0.0f, 0.01f, 0.5f, 1.0f, 1.0f, 2.5f};
  st.global_scale = g() % 2 ? scales[g() % 6] : std::uniform_real_distribution<float>(0, 4)(g);
  st.sampling = mode.sampling;
  st.keep_aspect = mode.keep_aspect;
  // Variations from a generator of their own, so the scene is otherwise the
  // seed's scene without them.
  std::mt19937 vary_g(seed ^ 0x27D4EB2Fu);
  if (mode.vary) {
    st.size_variation = AnyVariation(vary_g);
    st.opacity_variation = AnyVariation(vary_g);
    st.turn_with_scatter = vary_g() % 2 == 0;
  }
  st.layout = mode.layout;

  TestWorld plain = background.Clone(), fast = background.Clone();
  ASSERT_EQ(RenderScatter(st, sprite, mask, plain, RenderPath::kPlain),
            RenderScatter(st, sprite, mask, fast, RenderPath::kFast));
  ASSERT_TRUE(plain.PaddingIntact());
  ASSERT_TRUE(SameBytes(plain, fast)) << "scatter pass differs";

  // A part of the frame, drawn through an output world of its own that starts
  // inside the frame, is the same part of the whole on both paths. Its own
  // generator keeps the rest of each seed's scene as it was.
  std::mt19937 part_g(seed ^ 0x85EBCA6Bu);
  const std::int32_t px = static_cast<std::int32_t>(part_g() % ow);
  const std::int32_t py = static_cast<std::int32_t>(part_g() % oh);
  const std::int32_t pw = 1 + static_cast<std::int32_t>(part_g() % (ow - px));
  const std::int32_t ph = 1 + static_cast<std::int32_t>(part_g() % (oh - py));
  const ScatterFrame frame{ow, oh, px, py};
  for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
    TestWorld part = Crop(background, px, py, pw, ph);
    ASSERT_EQ(RenderScatter(st, sprite, mask, frame, part, path), ScatterStatus::kOk);
    ASSERT_TRUE(part.PaddingIntact());
    ASSERT_TRUE(SameBytes(part, Crop(plain, px, py, pw, ph)))
        << "part (" << px << ", " << py << ") " << pw << "x" << ph << " differs, path "
        << (path == RenderPath::kPlain ? "plain" : "fast");
  }

  // The same scene as a preview: the output drawn at a reduced factor of a
  // larger full-resolution frame (equal, unequal and non-unit factors), whole
  // and as a part, on both paths. Its own generator keeps the rest as it was.
  std::mt19937 preview_g(seed ^ 0xC2B2AE35u);
  const ScaleFactor factors[] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {1, 16}};
  const ScaleFactor fx = factors[preview_g() % 5];
  const ScaleFactor fy = preview_g() % 3 == 0 ? factors[preview_g() % 5] : fx;
  const ScatterFrame preview{static_cast<std::int32_t>(std::int64_t{ow} * fx.den / fx.num),
                             static_cast<std::int32_t>(std::int64_t{oh} * fy.den / fy.num),
                             0,
                             0,
                             fx,
                             fy};
  TestWorld preview_plain = background.Clone();
  ASSERT_EQ(RenderScatter(st, sprite, mask, preview, preview_plain, RenderPath::kPlain),
            ScatterStatus::kOk);
  ScatterFrame preview_part = preview;
  preview_part.out_x = px;
  preview_part.out_y = py;
  for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
    TestWorld whole = background.Clone(), part = Crop(background, px, py, pw, ph);
    ASSERT_EQ(RenderScatter(st, sprite, mask, preview, whole, path), ScatterStatus::kOk);
    ASSERT_EQ(RenderScatter(st, sprite, mask, preview_part, part, path), ScatterStatus::kOk);
    const char* name = path == RenderPath::kPlain ? "plain" : "fast";
    ASSERT_TRUE(SameBytes(preview_plain, whole)) << "preview differs, path " << name;
    ASSERT_TRUE(SameBytes(part, Crop(preview_plain, px, py, pw, ph)))
        << "preview part differs, path " << name;
  }

  // A share of the scenes in bands (1, 2, 3, 7, 8 and one row each) on
  // both paths, and on the fast path through every kernel set: the bytes of
  // the whole pass each time.
  if (seed % 4 == 0) {
    const ScatterFrame whole = FrameOf(background.world());
    for (const std::int32_t bands : {1, 2, 3, 7, 8, oh}) {
      for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
        TestWorld got = background.Clone();
        ASSERT_EQ(RenderBands(st, sprite, mask, whole, got, path, nullptr, bands, false),
                  ScatterStatus::kOk);
        ASSERT_TRUE(SameBytes(plain, got))
            << bands << " bands differ, path " << (path == RenderPath::kPlain ? "plain" : "fast");
      }
    }
  }
  if (seed % 4 == 1) {
    for (const StampKernels* k : Kernels()) {
      TestWorld got = background.Clone();
      ASSERT_EQ(RenderBands(st, sprite, mask, FrameOf(background.world()), got, RenderPath::kFast,
                            k, 3, false),
                ScatterStatus::kOk);
      ASSERT_TRUE(SameBytes(plain, got)) << "scatter pass differs with kernels " << k->name;
    }
  }

  for (int i = 0; i < 3; ++i) {
    std::int32_t cx = static_cast<std::int32_t>(g() % (3 * ow)) - ow;
    std::int32_t cy = static_cast<std::int32_t>(g() % (3 * oh)) - oh;
    std::int32_t size = 1 + static_cast<std::int32_t>(g() % (2 * big));
    float angle = AnyAngle(g);
    if (g() % 8 == 0) {
      // Extremes: huge sides and centres (clipped scan squares), NaN angles.
      const std::int32_t ints[] = {INT32_MIN,  INT32_MAX, 1 << 24, (1 << 24) + 3,
                                   -(1 << 25), 46341,     1 << 30};
      cx = g() % 2 ? ints[g() % 7] : cx;
      size = g() % 2 ? std::abs(ints[g() % 7] / 2) + 1 : size;
      angle = g() % 3 ? angle : std::numeric_limits<float>::quiet_NaN();
    }
    const std::uint32_t opacity = mode.vary ? AnyOpacity(vary_g) : kFullOpacity;
    TestWorld want = background.Clone();
    const StampDims dims = StampDimsOf(size, sprite.width(), sprite.height(), mode.keep_aspect);
    SmoothSource smooth;
    if (mode.sampling == Sampling::kSmooth) {
      smooth.Build(sprite, dims);
      BlitSmooth(smooth, want, cx, cy, dims, angle, opacity);
    } else if (mode.keep_aspect) {
      BlitSharpRect(sprite, want, cx, cy, dims, angle, opacity);
    } else {
      BlitSharp(sprite, want, cx, cy, size, angle, opacity);
    }
    for (const StampKernels* k : Kernels()) {
      TestWorld got = background.Clone();
      if (mode.sampling == Sampling::kSmooth)
        BlitSmoothFast(*k, smooth, got, cx, cy, dims, angle, nullptr, opacity);
      else if (mode.keep_aspect)
        BlitSharpRectFast(sprite, got, cx, cy, dims, angle, opacity);
      else
        BlitFastWith(*k, sprite, got, cx, cy, size, angle, nullptr, opacity);
      ASSERT_TRUE(SameBytes(want, got)) << k->name << " stamp at (" << cx << ", " << cy << ") side "
                                        << size << " angle " << angle << " opacity " << opacity;
    }
  }
}

int SceneCount() {
  if (const char* n = std::getenv("OSTRA_FAST_SCENES")) return std::atoi(n);
  return 2000;
}

TEST(FastPath, RandomScenesMatchPlainByteForByte) {
  if (const char* one = std::getenv("OSTRA_FAST_SEED")) {
    const auto seed = static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed));
    CheckScene(seed);
    return;
  }
  const int n = SceneCount();
  for (int i = 0; i < n; ++i) {
    const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(i);
    CheckScene(seed);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "replay: OSTRA_FAST_SEED=" << seed
                    << " ./render_tests --gtest_filter=FastPath.RandomScenesMatchPlainByteForByte";
      return;
    }
  }
}

// The same scenes with the stamps' other samplings and shapes: sharp
// rectangles, smooth squares and smooth rectangles.
TEST(FastPath, SmoothAndKeepAspectScenesMatchPlainByteForByte) {
  const Mode modes[] = {
      {Sampling::kSharp, true}, {Sampling::kSmooth, false}, {Sampling::kSmooth, true}};
  if (const char* one = std::getenv("OSTRA_FAST_SEED")) {
    const auto seed = static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Mode& m : modes) CheckScene(seed, m);
    return;
  }
  const int n = SceneCount() / 2;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(i);
    const Mode& m = modes[i % 3];
    CheckScene(seed, m);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "replay: OSTRA_FAST_SEED=" << seed
                    << " ./render_tests "
                       "--gtest_filter=FastPath.SmoothAndKeepAspectScenesMatchPlainByteForByte";
      return;
    }
  }
}

// Scenes in each of four modes in turn, seeded from 1000 (or the one seed
// OSTRA_FAST_SEED names, in every mode).
void CheckModes(const Mode (&modes)[4], const char* test) {
  if (const char* one = std::getenv("OSTRA_FAST_SEED")) {
    const auto seed = static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Mode& m : modes) CheckScene(seed, m);
    return;
  }
  const int n = SceneCount() / 2;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(i);
    CheckScene(seed, modes[i % 4]);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "replay: OSTRA_FAST_SEED=" << seed
                    << " ./render_tests --gtest_filter=FastPath." << test;
      return;
    }
  }
}

// The same scenes with each stamp's size and opacity varied and stamps
// turning with the scatter, in every sampling and shape: varied passes,
// parts, previews, bands and kernel sets, and single stamps of any opacity.
TEST(FastPath, VariedScenesMatchPlainByteForByte) {
  const Mode modes[] = {{Sampling::kSharp, false, true},
                        {Sampling::kSharp, true, true},
                        {Sampling::kSmooth, false, true},
                        {Sampling::kSmooth, true, true}};
  CheckModes(modes, "VariedScenesMatchPlainByteForByte");
}

// The same scenes in the Organic layout, with every sampling and shape,
// varied and not.
TEST(FastPath, OrganicScenesMatchPlainByteForByte) {
  const Mode modes[] = {{Sampling::kSharp, false, false, Layout::kOrganic},
                        {Sampling::kSharp, true, true, Layout::kOrganic},
                        {Sampling::kSmooth, false, true, Layout::kOrganic},
                        {Sampling::kSmooth, true, false, Layout::kOrganic}};
  CheckModes(modes, "OrganicScenesMatchPlainByteForByte");
}

TEST(FastPath, UnrotatedStampsAtEveryDepth) {
  // Axis-aligned stamps are where u and v land exactly on 0 and 1: the run
  // ends must match the plain test there.
  for (PixelFormat f : {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat}) {
    std::mt19937 g(7);
    TestWorld sprite(5, 3, f), background(64, 40, f);
    FillRandom(g, sprite);
    FillRandom(g, background);
    for (std::int32_t size = 1; size <= 70; ++size)
      for (float angle : {0.0f, 90.0f, 180.0f, -90.0f, 360.0f}) {
        TestWorld want = background.Clone();
        BlitSharp(sprite, want, 30, 17, size, angle);
        for (const StampKernels* k : Kernels()) {
          TestWorld got = background.Clone();
          BlitFastWith(*k, sprite, got, 30, 17, size, angle);
          ASSERT_TRUE(SameBytes(want, got)) << k->name << " side " << size;
        }
      }
  }
}

TEST(FastPath, OutOfMemoryDrawsNothingAndSaysSoOnBothPaths) {
  TestWorld sprite(4, 4), mask(32, 32), out(32, 32);
  sprite.Fill(Pixel8{255, 1, 2, 3});
  mask.Fill(Pixel8{255, 0, 0, 0});
  ScatterSettings st;
  st.count = 10;
  st.size = 4;
  for (RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
    ScatterStatus status;
    {
      test::FailAllocations fail;
      status = RenderScatter(st, sprite, mask, out, path);
    }
    EXPECT_EQ(status, ScatterStatus::kOutOfMemory);
    EXPECT_EQ(out.px8(16, 16).red, 0);
  }
}

}  // namespace
}  // namespace ostra
