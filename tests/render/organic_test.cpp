// The Organic layout's properties over tables of random scenes: how evenly
// its centres spread (no lattice), that it holds still when the count, the
// settings that do not place stamps, the matte's edge or the frame's size
// change, that tiny mattes get every stamp, and that its draws are keyed.
// Each property's figures (worst and mean over the scenes) are printed and
// recorded as test properties.
#include "render/organic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "render/bands.h"
#include "render/pixel.h"
#include "tests/support/shapes.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::Shape;
using test::ShapeKind;
using test::TestWorld;

constexpr PixelFormat kFormats[] = {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat};

// A w x h matte of `shape` in format f: alpha full inside, zero outside.
TestWorld Matte(std::int32_t w, std::int32_t h, const Shape& shape,
                PixelFormat f = PixelFormat::k8Bit) {
  TestWorld m(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      m.px8(x, y) = Pixel8{static_cast<std::uint8_t>(shape.Inside(x, y) ? 255 : 0), 7, 7, 7};
  return f == PixelFormat::k8Bit ? std::move(m) : test::ConvertWorld(m, f);
}

// Inside pixels of a matte.
std::int64_t InsidePixels(const World& m) {
  std::int64_t n = 0;
  for (std::int32_t y = 0; y < m.height; ++y)
    for (std::int32_t x = 0; x < m.width; ++x) n += PixelInMask(m, x, y);
  return n;
}

// A random shape of `kind` over a w x h matte, placed at odd offsets.
Shape AnyShape(std::mt19937& g, ShapeKind kind, std::int32_t w, std::int32_t h) {
  auto in = [&](std::int32_t lo, std::int32_t hi) {  // [lo, hi], odd where it can be
    const std::int32_t v =
        lo + static_cast<std::int32_t>(g() % static_cast<std::uint32_t>(std::max(1, hi - lo + 1)));
    return v % 2 == 0 && v < hi ? v + 1 : v;
  };
  const std::int32_t m = std::min(w, h);
  switch (kind) {
    case ShapeKind::kFull:
      return Shape{kind};
    case ShapeKind::kRect:
      return Shape{kind, in(0, w / 3), in(0, h / 3), in(w / 2, w - 1), in(h / 2, h - 1)};
    case ShapeKind::kDisc:
      return Shape{kind, in(w / 3, 2 * w / 3), in(h / 3, 2 * h / 3), in(m / 6, m / 2), 0};
    case ShapeKind::kRing: {
      const std::int32_t r = in(m / 4, m / 2);
      return Shape{kind, in(w / 3, 2 * w / 3), in(h / 3, 2 * h / 3), r, r * 2 / 3};
    }
    case ShapeKind::kText:
      return Shape{kind, in(0, w / 8), in(0, h / 3), std::max(1, in(w / 48, w / 44)), 0};
    case ShapeKind::kLine:
      return Shape{kind, in(0, w / 4), in(0, h - 1), in(3 * w / 4, w - 1), in(0, h - 1)};
    case ShapeKind::kPixel:
      return Shape{kind, in(0, w - 1), in(0, h - 1), 0, 0};
    case ShapeKind::kNoise:
      return Shape{kind, 0, 0, 50, 0};
  }
  return Shape{};
}

const char* Name(ShapeKind k) {
  const char* names[] = {"full", "rect", "disc", "ring", "text", "line", "pixel", "noise"};
  return names[static_cast<int>(k)];
}

// The placements of a pass (at most the held number of stamps).
std::vector<StampPlacement> Placements(const ScatterSettings& st, const World& mask,
                                       const ScatterFrame& frame,
                                       RenderPath path = RenderPath::kFast) {
  TestWorld sprite(3, 3);
  const World out{nullptr, 0, frame.width, frame.height, PixelFormat::k8Bit};
  PreparedScatter pass;
  EXPECT_EQ(pass.Prepare(st, sprite, mask, frame, out, path), ScatterStatus::kOk);
  return pass.placements();
}

ScatterSettings Organic(std::int32_t count, std::int32_t seed) {
  ScatterSettings st;
  st.count = count;
  st.size = 40;
  st.seed = seed;
  st.max_rotation = 90.0f;
  st.layout = Layout::kOrganic;
  return st;
}

// Worst, mean and count of a figure over scenes.
struct Figure {
  double worst, sum = 0;
  int n = 0;
  bool low_is_worse;
  explicit Figure(bool low) : worst(low ? 1e300 : -1e300), low_is_worse(low) {}
  void Add(double v) {
    worst = low_is_worse ? std::min(worst, v) : std::max(worst, v);
    sum += v;
    ++n;
  }
  double mean() const { return n > 0 ? sum / n : 0; }
  void Report(const char* name) const {
    std::printf("  %-36s worst %.3f  mean %.3f  (%d)\n", name, worst, mean(), n);
    ::testing::Test::RecordProperty(std::string(name) + "_worst", std::to_string(worst));
    ::testing::Test::RecordProperty(std::string(name) + "_mean", std::to_string(mean()));
  }
};

// The smallest distance between two points and the mean distance from each
// point to its nearest (sorted along x, each search stopping where x alone
// is farther than the nearest found).
struct Spacing {
  double min, mean_nn;
};
Spacing SpacingOf(std::vector<std::pair<double, double>> p) {
  std::sort(p.begin(), p.end());
  double min2 = 1e300, sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    double best = 1e300;
    for (std::size_t j = i + 1;
         j < p.size() && (p[j].first - p[i].first) * (p[j].first - p[i].first) < best; ++j)
      best = std::min(best, (p[j].first - p[i].first) * (p[j].first - p[i].first) +
                                (p[j].second - p[i].second) * (p[j].second - p[i].second));
    for (std::size_t j = i;
         j-- > 0 && (p[i].first - p[j].first) * (p[i].first - p[j].first) < best;)
      best = std::min(best, (p[j].first - p[i].first) * (p[j].first - p[i].first) +
                                (p[j].second - p[i].second) * (p[j].second - p[i].second));
    min2 = std::min(min2, best);
    sum += std::sqrt(best);
  }
  return Spacing{std::sqrt(min2), sum / static_cast<double>(p.size())};
}

// A random scene: a frame, a matte of one kind (the frame's size or another,
// stretched) and a count.
struct Scene {
  std::int32_t w, h;
  ShapeKind kind;
  TestWorld mask;
  std::int32_t seed, count;
};

Scene AnyScene(std::mt19937& g, ShapeKind kind) {
  const std::int32_t w = 64 + static_cast<std::int32_t>(g() % 1857);
  const std::int32_t h = 48 + static_cast<std::int32_t>(g() % 1033);
  const bool stretched = g() % 3 == 0;
  const std::int32_t mw = stretched ? 16 + static_cast<std::int32_t>(g() % 600) : w;
  const std::int32_t mh = stretched ? 16 + static_cast<std::int32_t>(g() % 400) : h;
  const Shape shape = AnyShape(g, kind, mw, mh);
  const std::int32_t counts[] = {10, 30, 100, 300, 1000};
  const std::int32_t count = g() % 2 ? counts[g() % 5] : 10 + static_cast<std::int32_t>(g() % 991);
  return Scene{w,
               h,
               kind,
               Matte(mw, mh, shape, kFormats[g() % 3]),
               static_cast<std::int32_t>(g() % 10000),
               count};
}

constexpr ShapeKind kKinds[] = {ShapeKind::kFull,  ShapeKind::kRect, ShapeKind::kDisc,
                                ShapeKind::kRing,  ShapeKind::kText, ShapeKind::kLine,
                                ShapeKind::kPixel, ShapeKind::kNoise};

// Over the first N points inside a matte of area A (frame pixels), for N a
// quarter, half and all of the count: the smallest distance between two
// centres at least 0.35 sqrt(A / N), the mean distance to the nearest at
// least 0.6 sqrt(A / N); and no lattice: for every step s up to N / 2 (where
// 2 / s of the centres are a handful or more), at most 2 / s of the drawn
// centres on multiples of s in both coordinates, and for solid shapes (whose
// centres spread along both axes) in either one where N / s >= 25. Mattes of
// a line or a pixel hold their centres where they lie.
TEST(Organic, CentresSpreadEvenlyOnNoLattice) {
  std::mt19937 g(30);
  Figure min_ratio(true), mean_ratio(true), lattice(false), axis(false);
  for (const ShapeKind kind : kKinds) {
    Figure kind_min(true), kind_mean(true);
    for (int scene = 0; scene < 12; ++scene) {
      const Scene sc = AnyScene(g, kind);
      SCOPED_TRACE(testing::Message()
                   << Name(kind) << " scene " << scene << ": " << sc.w << "x" << sc.h << " mask "
                   << sc.mask.width() << "x" << sc.mask.height() << " count " << sc.count);
      const ScatterFrame frame{sc.w, sc.h};
      const std::vector<OrganicPoint> pts = LayOutOrganic(sc.mask, frame, sc.seed, sc.count);
      ASSERT_EQ(pts.size(), static_cast<std::size_t>(sc.count));
      const double area = static_cast<double>(InsidePixels(sc.mask)) * sc.w / sc.mask.width() *
                          sc.h / sc.mask.height();
      for (const std::int32_t n : {sc.count / 4, sc.count / 2, sc.count}) {
        if (n < 2) continue;
        std::vector<std::pair<double, double>> p;
        for (std::int32_t i = 0; i < n; ++i) p.emplace_back(pts[i].x, pts[i].y);
        const Spacing s = SpacingOf(p);
        const double unit = std::sqrt(area / n);
        EXPECT_GE(s.min, 0.35 * unit) << "first " << n;
        EXPECT_GE(s.mean_nn, 0.6 * unit) << "first " << n;
        min_ratio.Add(s.min / unit), mean_ratio.Add(s.mean_nn / unit);
        kind_min.Add(s.min / unit), kind_mean.Add(s.mean_nn / unit);
      }
      // The drawn centres: no transform.
      const std::vector<StampPlacement> c = Placements(Organic(sc.count, sc.seed), sc.mask, frame);
      ASSERT_EQ(c.size(), static_cast<std::size_t>(sc.count));
      // One pixel and a line hold their centres wherever they lie.
      if (kind == ShapeKind::kLine || kind == ShapeKind::kPixel) continue;
      const double n = static_cast<double>(c.size());
      const bool solid = kind == ShapeKind::kFull || kind == ShapeKind::kRect ||
                         kind == ShapeKind::kDisc || kind == ShapeKind::kRing;
      for (std::int32_t step = 2; step <= n / 2; ++step) {
        std::int32_t both = 0, on_x = 0, on_y = 0;
        for (const StampPlacement& p : c) {
          both += p.x % step == 0 && p.y % step == 0;
          on_x += p.x % step == 0;
          on_y += p.y % step == 0;
        }
        EXPECT_LE(both, 2.0 * n / step) << "step " << step;
        lattice.Add(both * step / n);
        if (solid && n / step >= 25) {
          EXPECT_LE(std::max(on_x, on_y), 2.0 * n / step) << "step " << step;
          axis.Add(std::max(on_x, on_y) * step / n);
        }
      }
    }
    std::printf("%s\n", Name(kind));
    kind_min.Report((std::string(Name(kind)) + "_min_distance_ratio").c_str());
    kind_mean.Report((std::string(Name(kind)) + "_mean_nn_ratio").c_str());
  }
  min_ratio.Report("min_distance_over_sqrt_A_N");
  mean_ratio.Report("mean_nn_over_sqrt_A_N");
  lattice.Report("lattice_share_times_step");
  axis.Report("axis_share_times_step");
}

// Raising the count appends stamps and changes none before them (centre,
// side, angle, key); the settings that place no stamp (size, the
// variations, max rotation, sampling, keep aspect) move no centre and change
// no key, and only max rotation changes angles.
TEST(Organic, CountAppendsAndOtherSettingsMoveNoCentre) {
  std::mt19937 g(31);
  for (int scene = 0; scene < 40; ++scene) {
    const ShapeKind kind = kKinds[scene % 8];
    const Scene sc = AnyScene(g, kind);
    SCOPED_TRACE(testing::Message() << Name(kind) << " scene " << scene);
    const ScatterFrame frame{sc.w, sc.h};
    const ScatterSettings st = Organic(sc.count, sc.seed);
    const std::vector<StampPlacement> want = Placements(st, sc.mask, frame);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(sc.count));
    for (const std::int32_t more : {sc.count + 1, sc.count + 37, 1000}) {
      ScatterSettings bigger = st;
      bigger.count = std::max(more, sc.count);
      const std::vector<StampPlacement> got = Placements(bigger, sc.mask, frame);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(bigger.count));
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].x, want[i].x) << "count " << bigger.count << " stamp " << i;
        ASSERT_EQ(got[i].y, want[i].y) << "count " << bigger.count << " stamp " << i;
        ASSERT_EQ(got[i].angle, want[i].angle) << "count " << bigger.count << " stamp " << i;
        ASSERT_EQ(got[i].key, want[i].key) << "count " << bigger.count << " stamp " << i;
      }
    }
    ScatterSettings other[6] = {st, st, st, st, st, st};
    other[0].size = 10 + static_cast<std::int32_t>(g() % 491);
    other[1].size_variation = 55.0f;
    other[2].opacity_variation = 80.0f;
    other[3].max_rotation = 33.0f;
    other[4].sampling = Sampling::kSmooth;
    other[5].keep_aspect = true;
    for (int o = 0; o < 6; ++o) {
      const std::vector<StampPlacement> got = Placements(other[o], sc.mask, frame);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].x, want[i].x) << "setting " << o << " stamp " << i;
        ASSERT_EQ(got[i].y, want[i].y) << "setting " << o << " stamp " << i;
        ASSERT_EQ(got[i].key, want[i].key) << "setting " << o << " stamp " << i;
        if (o == 3)
          ASSERT_FLOAT_EQ(got[i].angle, want[i].angle / 90.0f * 33.0f) << "stamp " << i;
        else
          ASSERT_EQ(got[i].angle, want[i].angle) << "setting " << o << " stamp " << i;
      }
    }
  }
}

// The share of `a`'s centres with a centre of `b` within one pixel.
double ShareWithinOnePixel(const std::vector<StampPlacement>& a,
                           const std::vector<StampPlacement>& b) {
  std::set<std::pair<std::int32_t, std::int32_t>> at;
  for (const StampPlacement& p : b) at.insert({p.x, p.y});
  std::size_t kept = 0;
  for (const StampPlacement& p : a) {
    bool near = false;
    for (std::int32_t dy = -1; dy <= 1 && !near; ++dy)
      for (std::int32_t dx = -1; dx <= 1 && !near; ++dx)
        near = dx * dx + dy * dy <= 1 && at.count({p.x + dx, p.y + dy}) != 0;
    kept += near;
  }
  return a.empty() ? 1.0 : static_cast<double>(kept) / static_cast<double>(a.size());
}

// A rectangle matte moved by one pixel (across, down or both) keeps at least
// 90 % of the centres within one pixel; the stamps that stay keep their
// angles.
TEST(Organic, MatteMovedAtItsEdgeKeepsItsCentres) {
  std::mt19937 g(32);
  Figure kept(true);
  for (int scene = 0; scene < 60; ++scene) {
    const std::int32_t w = 160 + static_cast<std::int32_t>(g() % 1761);
    const std::int32_t h = 120 + static_cast<std::int32_t>(g() % 961);
    const Shape rect = AnyShape(g, ShapeKind::kRect, w, h);
    const std::int32_t counts[] = {50, 100, 300, 1000};
    const std::int32_t count = counts[scene % 4];
    const std::int32_t seed = static_cast<std::int32_t>(g() % 10000);
    const std::int32_t mx = scene % 3 != 1 ? 1 : 0, my = scene % 3 != 0 ? 1 : 0;
    const Shape moved{ShapeKind::kRect, rect.x0 + mx, rect.y0 + my, rect.x1 + mx, rect.y1 + my};
    SCOPED_TRACE(testing::Message()
                 << "scene " << scene << ": " << w << "x" << h << " count " << count);
    const ScatterFrame frame{w, h};
    const auto a = Placements(Organic(count, seed), Matte(w, h, rect), frame);
    const auto b = Placements(Organic(count, seed), Matte(w, h, moved), frame);
    const double share = ShareWithinOnePixel(a, b);
    EXPECT_GE(share, 0.9);
    kept.Add(share);
    std::set<std::pair<std::uint64_t, float>> angles;
    for (const StampPlacement& p : a) angles.insert({p.key, p.angle});
    for (const StampPlacement& p : b)
      for (auto it = angles.lower_bound({p.key, -1e30f}); it != angles.end() && it->first == p.key;
           ++it)
        EXPECT_EQ(it->second, p.angle) << "key " << p.key;
  }
  kept.Report("share_within_1px_after_1px_matte_move");
}

// Frames of one shape and different sizes (1280 x 720 and 1920 x 1080, and
// smaller ones) over the same matte place the same stamps at the same
// fractions of the frame, within one pixel of the smaller frame.
TEST(Organic, FramesOfOneShapePlaceTheSameFractions) {
  std::mt19937 g(33);
  Figure worst_px(false);
  for (int scene = 0; scene < 24; ++scene) {
    const ShapeKind kind = kKinds[scene % 8];
    const std::int32_t mw = 64 + static_cast<std::int32_t>(g() % 1900);
    const std::int32_t mh = 36 + static_cast<std::int32_t>(g() % 1000);
    const TestWorld mask = Matte(mw, mh, AnyShape(g, kind, mw, mh));
    const std::int32_t count = 10 + static_cast<std::int32_t>(g() % 991);
    const std::int32_t seed = static_cast<std::int32_t>(g() % 10000);
    const ScatterFrame small = scene % 2 ? ScatterFrame{1280, 720} : ScatterFrame{640, 360};
    const ScatterFrame large{1920, 1080};
    SCOPED_TRACE(testing::Message() << Name(kind) << " scene " << scene << " " << small.width);
    const auto a = Placements(Organic(count, seed), mask, small);
    const auto b = Placements(Organic(count, seed), mask, large);
    ASSERT_EQ(a.size(), b.size());
    const double k = static_cast<double>(small.width) / large.width;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].key, b[i].key) << i;
      ASSERT_EQ(a[i].angle, b[i].angle) << i;
      worst = std::max({worst, std::fabs(a[i].x - b[i].x * k), std::fabs(a[i].y - b[i].y * k)});
    }
    EXPECT_LT(worst, 1.0);
    worst_px.Add(worst);
  }
  worst_px.Report("frame_size_fraction_error_px");
}

// A matte of one pixel or a thin line gets every stamp, inside it. Beyond
// the layout's distinct points, stamps repeat them in order with keys of
// their own.
TEST(Organic, TinyMattesGetEveryStamp) {
  std::mt19937 g(34);
  for (int scene = 0; scene < 16; ++scene) {
    const ShapeKind kind = scene % 2 ? ShapeKind::kPixel : ShapeKind::kLine;
    const std::int32_t w = 32 + static_cast<std::int32_t>(g() % 3800);
    const std::int32_t h = 32 + static_cast<std::int32_t>(g() % 2100);
    const Shape shape = AnyShape(g, kind, w, h);
    const TestWorld mask = Matte(w, h, shape, kFormats[scene % 3]);
    const std::int32_t count = scene < 8 ? 1000 : 1 + static_cast<std::int32_t>(g() % 1000);
    SCOPED_TRACE(testing::Message() << Name(kind) << " scene " << scene);
    const auto got = Placements(Organic(count, scene), mask, ScatterFrame{w, h});
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    std::set<std::uint64_t> keys;
    for (const StampPlacement& p : got) {
      EXPECT_TRUE(shape.Inside(p.x, p.y)) << p.x << "," << p.y;
      keys.insert(p.key);
    }
    EXPECT_EQ(keys.size(), got.size());
  }
  // More stamps than distinct points: the points again, in order.
  TestWorld mask = Matte(40, 30, Shape{ShapeKind::kPixel, 17, 11});
  const std::vector<OrganicPoint> pts = LayOutOrganic(mask, ScatterFrame{40, 30}, 7, 1 << 20);
  ASSERT_EQ(pts.size(), static_cast<std::size_t>(kMaxOrganicPoints));
  ScatterSettings st = Organic(kMaxOrganicPoints * 2 + 5, 7);
  std::vector<StampPlacement> stamps;
  PlaceOrganicStamps(st, ScatterFrame{40, 30}, pts,
                     [&](const StampPlacement& p) { stamps.push_back(p); });
  ASSERT_EQ(stamps.size(), static_cast<std::size_t>(st.count));
  std::set<std::uint64_t> keys;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_EQ(stamps[i].x, 17);
    EXPECT_EQ(stamps[i].y, 11);
    EXPECT_EQ(stamps[i].key, StackedKey(pts[i % pts.size()].key, i / pts.size()));
    keys.insert(stamps[i].key);
  }
  EXPECT_EQ(keys.size(), stamps.size());
}

// Nothing is laid out without an inside pixel, a frame or a count; the same
// inputs give the same points whatever the mask's depth; another seed gives
// other points.
TEST(Organic, EmptyInputsDepthsAndSeeds) {
  const TestWorld clear(50, 40);
  EXPECT_TRUE(LayOutOrganic(clear, ScatterFrame{50, 40}, 1, 100).empty());
  const TestWorld full = Matte(50, 40, Shape{});
  EXPECT_TRUE(LayOutOrganic(full, ScatterFrame{0, 40}, 1, 100).empty());
  EXPECT_TRUE(LayOutOrganic(full, ScatterFrame{50, 40}, 1, 0).empty());
  EXPECT_TRUE(LayOutOrganic(World{}, ScatterFrame{50, 40}, 1, 100).empty());
  std::mt19937 g(35);
  for (const ShapeKind kind : kKinds) {
    const Shape shape = AnyShape(g, kind, 300, 200);
    const auto want = LayOutOrganic(Matte(300, 200, shape), ScatterFrame{640, 480}, 9, 400);
    for (const PixelFormat f : kFormats) {
      const auto got = LayOutOrganic(Matte(300, 200, shape, f), ScatterFrame{640, 480}, 9, 400);
      ASSERT_EQ(got.size(), want.size()) << Name(kind);
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].x, want[i].x) << Name(kind) << " " << i;
        ASSERT_EQ(got[i].y, want[i].y) << Name(kind) << " " << i;
        ASSERT_EQ(got[i].key, want[i].key) << Name(kind) << " " << i;
      }
    }
    const auto other = LayOutOrganic(Matte(300, 200, shape), ScatterFrame{640, 480}, 10, 400);
    ASSERT_EQ(other.size(), want.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < other.size(); ++i)
      same += other[i].x == want[i].x && other[i].y == want[i].y;
    EXPECT_LT(same, want.size() / 10 + 1) << Name(kind);
  }
}

// An 8-bit matte reduced by n as a host reduces a layer for a preview: each
// pixel the rounded mean of its n x n block (alpha only matters here).
TestWorld BoxReduced(TestWorld& m, std::int32_t n) {
  const std::int32_t w = (m.width() + n - 1) / n, h = (m.height() + n - 1) / n;
  TestWorld out(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t sum = 0, count = 0;
      for (std::int32_t by = y * n; by < std::min(m.height(), (y + 1) * n); ++by)
        for (std::int32_t bx = x * n; bx < std::min(m.width(), (x + 1) * n); ++bx, ++count)
          sum += m.px8(bx, by).alpha;
      out.px8(x, y) = Pixel8{static_cast<std::uint8_t>((2 * sum + count) / (2 * count)), 7, 7, 7};
    }
  return out;
}

// Previews of hard-edged mattes (rectangles at odd offsets, discs, words in
// block letters) at 1/2 and 1/4: the stamps are the full render's, mapped
// (at least 95 % and 90 % of them), but for a few near the matte's edges,
// which the reduced matte blurs.
TEST(Organic, PreviewsOfHardEdgedMattesKeepTheStamps) {
  std::mt19937 g(36);
  Figure kept[2] = {Figure(true), Figure(true)};
  for (int scene = 0; scene < 36; ++scene) {
    const ShapeKind kinds[] = {ShapeKind::kRect, ShapeKind::kDisc, ShapeKind::kText};
    const ShapeKind kind = kinds[scene % 3];
    const std::int32_t w = 320 + static_cast<std::int32_t>(g() % 1601);
    const std::int32_t h = 180 + static_cast<std::int32_t>(g() % 901);
    TestWorld full = Matte(w, h, AnyShape(g, kind, w, h));
    const std::int32_t counts[] = {60, 200, 1000};
    ScatterSettings st = Organic(counts[scene % 3 == 0 ? 0 : g() % 3], scene);
    const auto want = Placements(st, full, ScatterFrame{w, h});
    for (int f = 0; f < 2; ++f) {
      const std::int32_t n = 2 << f;
      SCOPED_TRACE(testing::Message() << Name(kind) << " scene " << scene << " 1/" << n);
      const auto got =
          Placements(st, BoxReduced(full, n), ScatterFrame{w, h, 0, 0, {1, n}, {1, n}});
      ASSERT_EQ(got.size(), want.size());
      std::set<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> at;
      for (const StampPlacement& p : got) at.insert({p.x, p.y, p.key});
      std::size_t same = 0;
      for (const StampPlacement& p : want)
        same += at.count({MapCoordinate(p.x, {1, n}), MapCoordinate(p.y, {1, n}), p.key});
      const double share = static_cast<double>(same) / static_cast<double>(want.size());
      EXPECT_GE(share, n == 2 ? 0.95 : 0.9);
      kept[f].Add(share);
    }
  }
  kept[0].Report("share_of_stamps_kept_at_half");
  kept[1].Report("share_of_stamps_kept_at_quarter");
}

}  // namespace
}  // namespace ostra
