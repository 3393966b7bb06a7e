// The Organic layout's points: darts thrown level by level over the part of
// the frame near the matte, taken in their own order when far enough from
// every point taken before; the points inside the matte are the stamps.
#include "render/organic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/pixel.h"

namespace ostra {
namespace {

// The finest level: cells of 2^-23.5 of the frame's longer side (well below
// a pixel of any frame up to 2^20 pixels across), whose indices fit 24 bits.
constexpr int kMaxLevel = 47;

// Occupancy tiles of 32 x 32 mask pixels: one bit-row of a tile is a 32-bit word.
constexpr int kTileLog = 5;
constexpr std::int32_t kTile = 1 << kTileLog;

// The band around the matte whose darts take part, in radii of the level:
// wide enough that a change at the matte's edge does not ripple into the
// stamps through the levels below. Narrower bands (down to the matte
// itself, 0) only where a band would hold far more darts than the stamps
// need (a matte of scattered specks). Never widened again at a finer level.
constexpr double kBands[] = {2.0, 1.0, 0.5, 0.0};
constexpr int kNumBands = static_cast<int>(std::size(kBands));
// A band narrows when it holds more cells than both of these.
constexpr double kMinBudget = 4096.0;
constexpr double kBudgetPerDart = 16.0;

// Cells visited at most over a whole layout, whatever the mask and the frame:
// beyond, the points found so far are all there is (a guard; the budgets
// above keep every layout tried far below it).
constexpr double kMaxVisits = 1 << 26;

// A level's cell side 2^(-level/2) (in units of the frame's longer side) and
// its inverse: exact halvings, and one rounded constant for odd levels.
struct Cells {
  double side, inv;
};
Cells CellsOf(int level) {
  Cells c{1.0, 1.0};
  for (int i = 0; i < level / 2; ++i) c.side *= 0.5, c.inv *= 2.0;
  if (level % 2 != 0) c.side *= 0.70710678118654752, c.inv *= 1.4142135623730951;
  return c;
}

// A cell's identity: level (6 bits) and its column and row (24 bits each,
// two's complement); the high 10 bits stay free for repeats (StackedKey).
std::uint64_t CellKey(int level, std::int64_t i, std::int64_t j) {
  return std::uint64_t(level) << 48 | (static_cast<std::uint64_t>(i) & 0xFFFFFFu) << 24 |
         (static_cast<std::uint64_t>(j) & 0xFFFFFFu);
}

// One axis of the frame. A position u (in units of the frame's longer side L,
// from the frame's centre) lies at fraction 0.5 + u * L / extent of the
// frame, and at fraction * span in mask pixels: the mask is stretched to the
// frame (span: its extent), or, where it is the frame's extent reduced by a
// preview's factor, the frame reduced (span: the extent times the factor,
// the reduced mask's last pixel only partly in the frame). Fractions, not
// pixels, so frames of one shape test the same pixels.
struct Axis {
  double to_fraction;    // L / extent
  double from_fraction;  // extent / L
  double extent;         // frame pixels
  double span;           // mask pixels the frame spans
  std::int32_t mask;     // mask pixels along the axis

  double Fraction(double u) const { return 0.5 + u * to_fraction; }
  // The position of u in mask pixels (the mask's leading edge at 0).
  double MaskCoordinate(double u) const { return Fraction(u) * span; }
  // The mask pixel of u; -1 or `mask` beyond the mask's ends.
  std::int64_t MaskPixel(double u) const { return PixelOf(MaskCoordinate(u)); }
  std::int64_t PixelOf(double coordinate) const {
    const double m = std::floor(coordinate);
    if (!(m >= 0.0)) return -1;
    return m >= mask ? mask : static_cast<std::int64_t>(m);
  }
  // The position of mask coordinate m.
  double U(double m) const { return (m / span - 0.5) * from_fraction; }
  // Frame pixels covered by one mask pixel.
  double PixelExtent() const { return extent / span; }
  // The frame coordinate of u as a float no larger than it, so that
  // truncation finds the pixel the same fraction finds in a mask of the
  // frame's size.
  float FrameCoordinate(double u) const {
    const double x = Fraction(u) * extent;
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -1.0f);
    return f;
  }
};

// The mask pixels a frame of `frame` pixels spans (see Axis) at factor f.
double SpanOf(std::int32_t frame, std::int32_t mask, ScaleFactor f) {
  if (f.num != f.den) {
    const std::int64_t scaled = std::int64_t{frame} * f.num;
    const std::int64_t lo = scaled / f.den, hi = (scaled + f.den - 1) / f.den;
    if (lo <= mask && mask <= hi) return static_cast<double>(scaled) / static_cast<double>(f.den);
  }
  return static_cast<double>(mask);
}

// True when a pixel of the n from `row` has alpha above zero: integer
// pixels ORed whole (every channel's bits in its own place, a loop the
// compiler vectorises), float ones compared.
inline bool RowHasInside(const Pixel8* row, std::int32_t n) {
  std::uint32_t any = 0;
  for (std::int32_t x = 0; x < n; ++x) {
    std::uint32_t w;
    std::memcpy(&w, &row[x], sizeof w);
    any |= w;
  }
  Pixel8 p;
  std::memcpy(&p, &any, sizeof p);
  return AlphaAboveZero(p);
}
inline bool RowHasInside(const Pixel16* row, std::int32_t n) {
  std::uint64_t any = 0;
  for (std::int32_t x = 0; x < n; ++x) {
    std::uint64_t w;
    std::memcpy(&w, &row[x], sizeof w);
    any |= w;
  }
  Pixel16 p;
  std::memcpy(&p, &any, sizeof p);
  return AlphaAboveZero(p);
}
inline bool RowHasInside(const PixelFloat* row, std::int32_t n) {
  std::int32_t count = 0;
  for (std::int32_t x = 0; x < n; ++x) count += AlphaAboveZero(row[x]) ? 1 : 0;
  return count != 0;
}

// Bit x of the result: pixel x of the n (at most 32) from `row` has alpha
// above zero. Rows without any are found by RowHasInside first.
template <typename Pixel>
std::uint32_t RowBits(const Pixel* row, std::int32_t n) {
  if (!RowHasInside(row, n)) return 0;
  std::uint32_t bits = 0;
  for (std::int32_t x = 0; x < n; ++x)
    bits |= static_cast<std::uint32_t>(AlphaAboveZero(row[x])) << x;
  return bits;
}

// A mask pixel's alpha as a number, none (NaN and below zero) as 0.
inline double AlphaAt(const World& m, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= m.width || y >= m.height) return 0.0;
  return WithPixelType(m.format, [&](auto pixel) {
    const double a = static_cast<double>(
        PixelAt<decltype(pixel)>(m, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))
            ->alpha);
    return a > 0.0 ? a : 0.0;
  });
}

// Whether a stamp at mask coordinates (fx, fy), in pixel (mx, my) of a
// reduced mask (a preview's), lies where the full-resolution mask is inside.
// A reduced pixel crossed by a hard edge holds the share of its block that
// is inside (its alpha against the highest around it, the inside's). The
// edge is taken as a straight line across the pixel, square to the
// alpha's slope there (Sobel), placed so that the share on its inside is
// the pixel's: exact for straight edges. Pixels at the highest alpha around
// them (inside, and lone specks and thin lines) are inside whole, clear
// ones not at all. Doubles and one square root (exact in IEEE arithmetic).
bool InsideReduced(const World& m, double fx, double fy, std::int64_t mx, std::int64_t my) {
  const double a = AlphaAt(m, mx, my);
  if (a <= 0.0) return false;
  double n[3][3];
  double highest = a;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      n[y][x] = AlphaAt(m, mx + x - 1, my + y - 1);
      highest = std::max(highest, n[y][x]);
    }
  if (a >= highest) return true;
  // The direction the alpha falls toward: the edge's outside.
  double gx = (n[0][0] + 2.0 * n[1][0] + n[2][0]) - (n[0][2] + 2.0 * n[1][2] + n[2][2]);
  double gy = (n[0][0] + 2.0 * n[0][1] + n[0][2]) - (n[2][0] + 2.0 * n[2][1] + n[2][2]);
  if (gx == 0.0 && gy == 0.0) return true;
  // The point within the pixel, mirrored so that the outside lies toward
  // larger coordinates, and the axes swapped so that x is the steeper.
  double px = fx - static_cast<double>(mx), py = fy - static_cast<double>(my);
  if (gx < 0.0) gx = -gx, px = 1.0 - px;
  if (gy < 0.0) gy = -gy, py = 1.0 - py;
  if (gy > gx) std::swap(gx, gy), std::swap(px, py);
  // The inside is gx * x + gy * y <= d over the unit square, whose area is
  // the pixel's share f: d by the inverse of that area.
  const double f = a / highest;
  const double ab2 = 2.0 * gx * gy;
  double d;
  if (gy == 0.0)
    d = f * gx;
  else if (f * ab2 <= gy * gy)
    d = std::sqrt(ab2 * f);
  else if ((1.0 - f) * ab2 <= gy * gy)
    d = gx + gy - std::sqrt(ab2 * (1.0 - f));
  else
    d = f * gx + 0.5 * gy;
  return gx * px + gy * py <= d;
}

// Where the mask has inside pixels, at every power-of-two scale: a node of
// scale k is a square of 2^k mask pixels a side from the mask's top-left
// corner, occupied when it holds an inside pixel. Tiles (scale 5) are found
// by a scan that leaves a tile at its first inside row, coarser nodes as
// the union of four; finer ones from every occupied tile's pixels read into
// bits, on demand.
class Occupancy {
 public:
  explicit Occupancy(const World& mask) : mask_(mask) {
    tiles_x_ = (mask.width + kTile - 1) / kTile;
    tiles_y_ = (mask.height + kTile - 1) / kTile;
    std::vector<std::uint8_t> tiles(static_cast<std::size_t>(tiles_x_) * tiles_y_);
    // Row by row through each band of tiles, skipping the tiles already
    // found occupied: memory in order, and a full mask read one row a band.
    WithPixelType(mask.format, [&](auto pixel) {
      using Pixel = decltype(pixel);
      std::vector<std::uint8_t> first(static_cast<std::size_t>(tiles_x_));
      for (std::int32_t ty = 0; ty < tiles_y_; ++ty) {
        std::uint8_t* band = &tiles[static_cast<std::size_t>(ty) * tiles_x_];
        std::int32_t open = tiles_x_;
        for (std::int32_t y = ty * kTile; y < std::min(mask.height, (ty + 1) * kTile) && open > 0;
             ++y) {
          const Pixel* row = PixelAt<Pixel>(mask_, 0, y);
          for (std::int32_t tx = 0; tx < tiles_x_; ++tx) {
            if (band[tx] != 0) continue;
            const std::int32_t x0 = tx * kTile;
            if (!RowHasInside(row + x0, std::min(kTile, mask.width - x0))) continue;
            band[tx] = 1;
            first[static_cast<std::size_t>(tx)] = static_cast<std::uint8_t>(y - ty * kTile);
            --open;
          }
        }
        for (std::int32_t tx = 0; tx < tiles_x_; ++tx)
          if (band[tx] != 0) {
            occupied_.push_back(static_cast<std::size_t>(ty) * tiles_x_ + tx);
            first_rows_.push_back(first[static_cast<std::size_t>(tx)]);
          }
      }
    });
    // Coarser nodes until one covers the mask.
    levels_.push_back(std::move(tiles));
    counts_.push_back(static_cast<std::int64_t>(occupied_.size()));
    std::int32_t w = tiles_x_, h = tiles_y_;
    while (w > 1 || h > 1) {
      const std::int32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
      const std::vector<std::uint8_t>& below = levels_.back();
      std::vector<std::uint8_t> up(static_cast<std::size_t>(pw) * ph);
      std::int64_t n = 0;
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
          if (below[static_cast<std::size_t>(y) * w + x] != 0) {
            std::uint8_t& u = up[static_cast<std::size_t>(y / 2) * pw + x / 2];
            n += u == 0;
            u = 1;
          }
      levels_.push_back(std::move(up));
      counts_.push_back(n);
      w = pw, h = ph;
    }
  }

  bool Empty() const { return occupied_.empty(); }
  const World& mask() const { return mask_; }

  // The largest scale (one node covers the mask).
  int TopScale() const { return kTileLog + static_cast<int>(levels_.size()) - 1; }
  // Nodes of scale k across and down the mask.
  std::int64_t Across(int k) const {
    return (std::int64_t{mask_.width} + (std::int64_t{1} << k) - 1) >> k;
  }
  std::int64_t Down(int k) const {
    return (std::int64_t{mask_.height} + (std::int64_t{1} << k) - 1) >> k;
  }
  // Occupied nodes of scale k; below tiles, the bits are built first.
  std::int64_t Count(int k) {
    if (k >= kTileLog) return counts_[static_cast<std::size_t>(k - kTileLog)];
    BuildBits();
    std::int64_t& n = fine_counts_[static_cast<std::size_t>(k)];
    if (n < 0) {
      n = 0;
      ForEachNode(k, [&](std::int64_t, std::int64_t) { ++n; });
    }
    return n;
  }

  // True when node (nx, ny) of scale k lies in the mask and is occupied
  // (below tiles, once the bits are built).
  bool Occupied(int k, std::int64_t nx, std::int64_t ny) const {
    if (nx < 0 || ny < 0 || nx >= Across(k) || ny >= Down(k)) return false;
    if (k >= kTileLog) {
      return levels_[static_cast<std::size_t>(k - kTileLog)]
                    [static_cast<std::size_t>(ny * Across(k) + nx)] != 0;
    }
    const std::int64_t x = nx << k, y = ny << k;
    const std::size_t t = static_cast<std::size_t>((y >> kTileLog) * tiles_x_ + (x >> kTileLog));
    if (levels_[0][t] == 0) return false;
    const std::uint32_t* rows = &bits_[static_cast<std::size_t>(slot_[t]) * kTile];
    std::uint32_t any = 0;
    for (std::int64_t r = y & (kTile - 1); r < (y & (kTile - 1)) + (1 << k); ++r) any |= rows[r];
    return ((any >> (x & (kTile - 1))) & ((std::uint32_t{1} << (1 << k)) - 1)) != 0;
  }

  // True when pixel (x, y) lies in the mask and its alpha is above zero.
  bool Inside(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= mask_.width || y >= mask_.height) return false;
    const std::size_t t = static_cast<std::size_t>((y >> kTileLog) * tiles_x_ + (x >> kTileLog));
    if (levels_[0][t] == 0) return false;
    if (bits_built_)
      return (bits_[static_cast<std::size_t>(slot_[t]) * kTile + (y & (kTile - 1))] >>
              (x & (kTile - 1))) &
             1u;
    return PixelInMask(mask_, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  }

  // Calls fn(nx, ny) for every occupied node of scale k (below tiles, once
  // the bits are built).
  template <typename Fn>
  void ForEachNode(int k, Fn&& fn) const {
    if (k == 0) {
      // Single pixels: the rows holding any, listed when the bits were built.
      for (const std::uint64_t r : rows_) {
        const std::size_t s = static_cast<std::size_t>(r >> kTileLog);
        const std::int64_t y = static_cast<std::int64_t>(occupied_[s] / tiles_x_) * kTile +
                               static_cast<std::int64_t>(r & (kTile - 1));
        const std::int64_t x0 = static_cast<std::int64_t>(occupied_[s] % tiles_x_) * kTile;
        for (std::uint32_t bits = bits_[s * kTile + (r & (kTile - 1))]; bits != 0; bits &= bits - 1)
          fn(x0 + std::countr_zero(bits), y);
      }
      return;
    }
    if (k < kTileLog) {
      const std::int32_t side = 1 << k;
      for (std::size_t s = 0; s < occupied_.size(); ++s) {
        const std::int64_t tx = static_cast<std::int64_t>(occupied_[s] % tiles_x_);
        const std::int64_t ty = static_cast<std::int64_t>(occupied_[s] / tiles_x_);
        const std::uint32_t* rows = &bits_[s * kTile];
        for (std::int32_t by = 0; by < kTile; by += side) {
          std::uint32_t any = 0;
          for (std::int32_t y = by; y < by + side; ++y) any |= rows[y];
          // Each node holding a set bit, once: past a node, its bits cleared.
          while (any != 0) {
            const std::int32_t bx = std::countr_zero(any) & ~(side - 1);
            fn(((tx << kTileLog) + bx) >> k, ((ty << kTileLog) + by) >> k);
            any &= bx + side >= kTile ? 0u : ~((std::uint32_t{1} << (bx + side)) - 1);
          }
        }
      }
      return;
    }
    const std::vector<std::uint8_t>& level = levels_[static_cast<std::size_t>(k - kTileLog)];
    const std::int64_t w = Across(k);
    for (std::size_t n = 0; n < level.size(); ++n)
      if (level[n] != 0) fn(static_cast<std::int64_t>(n) % w, static_cast<std::int64_t>(n) / w);
  }

 private:
  // Reads every occupied tile's pixels into bits, with the list of their
  // rows holding any.
  void BuildBits() {
    if (bits_built_) return;
    bits_.assign(occupied_.size() * kTile, 0);
    slot_.assign(levels_[0].size(), -1);
    for (std::size_t s = 0; s < occupied_.size(); ++s)
      slot_[occupied_[s]] = static_cast<std::int32_t>(s);
    // Row by row through each band of tiles (memory in order), each occupied
    // tile from its first row holding an inside pixel.
    WithPixelType(mask_.format, [&](auto pixel) {
      using Pixel = decltype(pixel);
      std::size_t band = 0;  // the first occupied tile of the band
      while (band < occupied_.size()) {
        const std::int32_t ty = static_cast<std::int32_t>(occupied_[band] / tiles_x_);
        std::size_t end = band;
        while (end < occupied_.size() && occupied_[end] / tiles_x_ == static_cast<std::size_t>(ty))
          ++end;
        for (std::int32_t r = 0; r < kTile && ty * kTile + r < mask_.height; ++r) {
          const Pixel* row = PixelAt<Pixel>(mask_, 0, ty * kTile + r);
          for (std::size_t s = band; s < end; ++s) {
            if (r < first_rows_[s]) continue;
            const std::int32_t x0 = static_cast<std::int32_t>(occupied_[s] % tiles_x_) * kTile;
            bits_[s * kTile + static_cast<std::size_t>(r)] =
                RowBits(row + x0, std::min(kTile, mask_.width - x0));
          }
        }
        for (std::size_t s = band; s < end; ++s)
          for (std::int32_t r = first_rows_[s]; r < kTile; ++r)
            if (bits_[s * kTile + static_cast<std::size_t>(r)] != 0)
              rows_.push_back(static_cast<std::uint64_t>(s) << kTileLog |
                              static_cast<std::uint64_t>(r));
        band = end;
      }
    });
    bits_built_ = true;
  }

  World mask_;
  std::int32_t tiles_x_ = 0, tiles_y_ = 0;
  std::vector<std::size_t> occupied_;              // occupied tiles, row-major order
  std::vector<std::uint8_t> first_rows_;           // each one's first row holding an inside pixel
  std::vector<std::vector<std::uint8_t>> levels_;  // [0]: tiles; [p]: nodes of 2^p tiles a side
  std::vector<std::int64_t> counts_;               // occupied nodes of each of levels_
  bool bits_built_ = false;
  std::vector<std::uint32_t> bits_;  // 32 rows of bits per occupied tile
  std::vector<std::int32_t> slot_;   // each tile's place in bits_ (-1: empty)
  std::vector<std::uint64_t> rows_;  // the rows of bits_ holding a bit: tile place << 5 | row
  std::int64_t fine_counts_[kTileLog] = {-1, -1, -1, -1, -1};  // -1: not counted yet
};

// The part of the frame whose darts take part at a level: the band around
// the matte, as the nodes of one scale within one node of an occupied one;
// at scale 0 (a band no wider than a mask pixel), the points within the
// band of an inside pixel, which is then the dart's owner; with no band,
// the inside pixels themselves.
class Support {
 public:
  // Nodes of scale k >= 1 within one node of an occupied one.
  static Support Nodes(Occupancy& occ, int k) {
    Support s;
    s.scale_ = k;
    if (k >= kTileLog) {
      // Worked out once: one look-up a dart.
      const std::int64_t w = occ.Across(k), h = occ.Down(k);
      s.dilated_.assign(static_cast<std::size_t>(w * h), 0);
      occ.ForEachNode(k, [&](std::int64_t nx, std::int64_t ny) {
        for (std::int64_t y = std::max<std::int64_t>(ny - 1, 0); y <= std::min(ny + 1, h - 1); ++y)
          for (std::int64_t x = std::max<std::int64_t>(nx - 1, 0); x <= std::min(nx + 1, w - 1);
               ++x) {
            std::uint8_t& d = s.dilated_[static_cast<std::size_t>(y * w + x)];
            s.nodes_ += d == 0;
            d = 1;
          }
      });
    } else {
      s.nodes_ = std::min(9 * occ.Count(k), occ.Across(k) * occ.Down(k));
    }
    return s;
  }
  // Points within (bx, by) mask pixels (at most 1) of an inside pixel.
  // `reduced`: a preview's mask, whose own pixel is asked as a stamp's is.
  static Support Pixels(Occupancy& occ, double bx, double by, bool reduced) {
    Support s;
    s.scale_ = 0;
    s.pixels_ = true;
    s.reduced_ = reduced;
    s.bx_ = bx, s.by_ = by;
    s.nodes_ = occ.Count(0);
    return s;
  }

  int scale() const { return scale_; }
  bool pixels() const { return pixels_; }
  // Nodes (pixels) the darts are thrown from, at most.
  std::int64_t nodes() const { return nodes_; }
  double bx() const { return bx_; }
  double by() const { return by_; }

  // For a point at mask coordinates (fx, fy) in pixel (mx, my): whether it
  // takes part, and (pixels only) the inside pixel that owns it.
  bool Holds(const Occupancy& occ, double fx, double fy, std::int64_t mx, std::int64_t my,
             std::int64_t* ox = nullptr, std::int64_t* oy = nullptr) const {
    if (pixels_) return Owner(occ, fx, fy, mx, my, ox, oy);
    const std::int64_t nx = mx >> scale_, ny = my >> scale_;
    if (!dilated_.empty()) {
      const std::int64_t w = occ.Across(scale_);
      return nx >= 0 && ny >= 0 && nx < w && ny < occ.Down(scale_) &&
             dilated_[static_cast<std::size_t>(ny * w + nx)] != 0;
    }
    for (std::int64_t y = ny - 1; y <= ny + 1; ++y)
      for (std::int64_t x = nx - 1; x <= nx + 1; ++x)
        if (occ.Occupied(scale_, x, y)) return true;
    return false;
  }

 private:
  // The pixel itself when the point lies inside (as a stamp's centre is
  // asked), else the first inside neighbour (rows above first, left to
  // right) whose band holds the point.
  bool Owner(const Occupancy& occ, double fx, double fy, std::int64_t mx, std::int64_t my,
             std::int64_t* ox, std::int64_t* oy) const {
    if (occ.Inside(mx, my) && (!reduced_ || InsideReduced(occ.mask(), fx, fy, mx, my))) {
      if (ox != nullptr) *ox = mx, *oy = my;
      return true;
    }
    const double ax = fx - static_cast<double>(mx), ay = fy - static_cast<double>(my);
    const bool near[2][3] = {{ax < bx_, true, 1.0 - ax < bx_}, {ay < by_, true, 1.0 - ay < by_}};
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        if ((dx == 0 && dy == 0) || !near[0][dx + 1] || !near[1][dy + 1]) continue;
        if (!occ.Inside(mx + dx, my + dy)) continue;
        if (ox != nullptr) *ox = mx + dx, *oy = my + dy;
        return true;
      }
    return false;
  }

  int scale_ = 0;
  bool pixels_ = false;
  bool reduced_ = false;
  double bx_ = 0, by_ = 0;
  std::int64_t nodes_ = 0;
  std::vector<std::uint8_t> dilated_;  // nodes of the support (scales of a tile and up)
};

// A dart that takes part.
struct Dart {
  std::uint64_t order, key;
  double u, v;
};

// A point taken: position in units of the frame's longer side.
struct Point {
  double u, v;
  std::uint64_t key;
};

// The points taken so far, by the cell of the current level each lies in:
// chains of points per cell in a table over the box of cells they and the
// darts span when it is not much larger than they are, else per block of
// 4 x 4 cells by open addressing (a dart's neighbourhood then touches at
// most four blocks).
class PointGrid {
 public:
  // Empties the grid for cells of 1 / inv spanning columns [i0, i1] and
  // rows [j0, j1], and room for `n` points.
  void Reset(double inv, std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1,
             std::size_t n) {
    inv_ = inv;
    i0_ = i0, j0_ = j0;
    across_ = i1 - i0 + 1;
    down_ = j1 - j0 + 1;
    const double cells = static_cast<double>(across_) * static_cast<double>(down_);
    dense_ = cells <= 4.0 * static_cast<double>(n) + 65536.0;
    next_.clear();
    next_.reserve(n);
    if (dense_) {
      heads_.assign(static_cast<std::size_t>(cells), -1);
      return;
    }
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, Slot{0, 0, -1});
    mask_ = size - 1;
  }

  std::int64_t CellOf(double u) const { return static_cast<std::int64_t>(std::floor(u * inv_)); }

  void Insert(const Point& p, std::int32_t index) {
    const std::int64_t ci = CellOf(p.u) - i0_, cj = CellOf(p.v) - j0_;
    std::int32_t* head;
    if (dense_) {
      head = &heads_[static_cast<std::size_t>(cj * across_ + ci)];
    } else {
      const std::int64_t bi = ci >> 2, bj = cj >> 2;
      std::size_t s = Hash(bi, bj);
      while (slots_[s].head >= 0 && (slots_[s].bi != bi || slots_[s].bj != bj)) s = (s + 1) & mask_;
      slots_[s].bi = bi, slots_[s].bj = bj;
      head = &slots_[s].head;
    }
    next_.push_back(*head);
    *head = index;
  }

  // True when a point lies closer than sqrt(r2) to (u, v); points closer
  // than two cells' sides only (r2 at most twice a side squared).
  bool Near(double u, double v, double r2, const std::vector<Point>& points) const {
    const std::int64_t ci = CellOf(u) - i0_, cj = CellOf(v) - j0_;
    auto chain = [&](std::int32_t k) {
      for (; k >= 0; k = next_[static_cast<std::size_t>(k)]) {
        const Point& p = points[static_cast<std::size_t>(k)];
        const double du = p.u - u, dv = p.v - v;
        if (du * du + dv * dv < r2) return true;
      }
      return false;
    };
    if (dense_) {
      for (std::int64_t y = std::max<std::int64_t>(cj - 2, 0); y <= std::min(cj + 2, down_ - 1);
           ++y)
        for (std::int64_t x = std::max<std::int64_t>(ci - 2, 0); x <= std::min(ci + 2, across_ - 1);
             ++x)
          if (chain(heads_[static_cast<std::size_t>(y * across_ + x)])) return true;
      return false;
    }
    for (std::int64_t bj = (cj - 2) >> 2; bj <= (cj + 2) >> 2; ++bj)
      for (std::int64_t bi = (ci - 2) >> 2; bi <= (ci + 2) >> 2; ++bi)
        for (std::size_t s = Hash(bi, bj); slots_[s].head >= 0; s = (s + 1) & mask_)
          if (slots_[s].bi == bi && slots_[s].bj == bj) {
            if (chain(slots_[s].head)) return true;
            break;
          }
    return false;
  }

 private:
  struct Slot {
    std::int64_t bi, bj;
    std::int32_t head;  // -1: empty
  };
  std::size_t Hash(std::int64_t i, std::int64_t j) const {
    return static_cast<std::size_t>(Mix64(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(j))) &
           mask_;
  }

  double inv_ = 1.0;
  bool dense_ = true;
  std::int64_t i0_ = 0, j0_ = 0, across_ = 0, down_ = 0;
  std::vector<std::int32_t> heads_;  // dense: each cell's last point inserted (-1: none)
  std::vector<std::int32_t> next_;   // the point inserted before in the same cell (block)
  std::vector<Slot> slots_;          // blocks of 4 x 4 cells, by open addressing
  std::size_t mask_ = 0;
};

// The layout, level by level.
class Organic {
 public:
  Organic(const World& mask, const ScatterFrame& frame, std::int32_t seed, std::size_t target)
      : occ_(mask), seed_(seed), target_(target) {
    const ScaleFactor fx = PassFactor(frame.scale_x), fy = PassFactor(frame.scale_y);
    reduced_ = fx.num != fx.den || fy.num != fy.den;
    const double w = frame.width, h = frame.height, extent = std::max(w, h);
    x_ = Axis{extent / w, w / extent, w, SpanOf(frame.width, mask.width, fx), mask.width};
    y_ = Axis{extent / h, h / extent, h, SpanOf(frame.height, mask.height, fy), mask.height};
  }

  std::vector<OrganicPoint> Run() {
    std::vector<OrganicPoint> out;
    if (occ_.Empty()) return out;
    for (int level = 0; level <= kMaxLevel && stamps_.size() < target_ && !spent_; ++level)
      Level(level);
    out.reserve(stamps_.size());
    for (const Point& p : stamps_)
      out.push_back(OrganicPoint{x_.FrameCoordinate(p.u), y_.FrameCoordinate(p.v), p.key});
    return out;
  }

 private:
  void Level(int level) {
    level_ = level;
    cells_ = CellsOf(level);
    // The frame's cells (positions within half the extent of the centre).
    frame_i0_ = First(x_.U(0)), frame_i1_ = Last(x_.U(x_.span));
    frame_j0_ = First(y_.U(0)), frame_j1_ = Last(y_.U(y_.span));
    // The widest band (no wider than the last level's) whose darts are not
    // far more than the stamps' own (the last level's darts inside the
    // matte, twice: the density doubles).
    const double limit = std::max(kMinBudget, kBudgetPerDart * 2.0 * inside_darts_);
    for (;; ++band_) {
      support_ = SupportOf(kBands[band_]);
      darts_.clear();
      if (band_ == kNumBands - 1) {
        over_ = SIZE_MAX;
      } else {
        // A band whose cells are far more than the limit is not tried.
        over_ = static_cast<std::size_t>(limit);
        if (SupportCells(support_) > 8.0 * limit) continue;
      }
      Throw();
      if (spent_) return;
      if (darts_.size() <= over_) break;
    }
    std::sort(darts_.begin(), darts_.end(), [](const Dart& a, const Dart& b) {
      return a.order != b.order ? a.order < b.order : a.key < b.key;
    });
    // Points of earlier levels that still take part; a point keeps every
    // later one at least this level's cell diagonal away (at most one point
    // a cell).
    std::size_t kept = 0;
    for (const Point& p : points_) {
      const double fx = x_.MaskCoordinate(p.u), fy = y_.MaskCoordinate(p.v);
      if (support_.Holds(occ_, fx, fy, x_.PixelOf(fx), y_.PixelOf(fy))) points_[kept++] = p;
    }
    points_.resize(kept);
    if (darts_.empty()) return;
    std::int64_t i0 = INT64_MAX, i1 = INT64_MIN, j0 = INT64_MAX, j1 = INT64_MIN;
    grid_.Reset(cells_.inv, 0, 0, 0, 0, 0);
    auto span = [&](double u, double v) {
      const std::int64_t i = grid_.CellOf(u), j = grid_.CellOf(v);
      i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
    };
    for (const Point& p : points_) span(p.u, p.v);
    for (const Dart& d : darts_) span(d.u, d.v);
    grid_.Reset(cells_.inv, i0, i1, j0, j1, points_.size() + darts_.size());
    for (std::size_t i = 0; i < points_.size(); ++i)
      grid_.Insert(points_[i], static_cast<std::int32_t>(i));
    inside_darts_ = 0;
    const double r2 = 2.0 * cells_.side * cells_.side;
    for (const Dart& d : darts_) {
      const double fx = x_.MaskCoordinate(d.u), fy = y_.MaskCoordinate(d.v);
      const std::int64_t mx = x_.PixelOf(fx), my = y_.PixelOf(fy);
      const bool inside = reduced_
                              ? occ_.Inside(mx, my) && InsideReduced(occ_.mask(), fx, fy, mx, my)
                              : occ_.Inside(mx, my);
      inside_darts_ += inside ? 1.0 : 0.0;
      if (grid_.Near(d.u, d.v, r2, points_)) continue;
      points_.push_back(Point{d.u, d.v, d.key});
      grid_.Insert(points_.back(), static_cast<std::int32_t>(points_.size() - 1));
      if (!inside) continue;
      stamps_.push_back(points_.back());
      if (stamps_.size() == target_) break;
    }
  }

  // The first and last cell a span from u0 to u1 touches, with a margin far
  // above the rounding of the positions' arithmetic.
  std::int64_t First(double u0) const {
    return static_cast<std::int64_t>(std::floor(u0 * cells_.inv - 1e-6));
  }
  std::int64_t Last(double u1) const {
    return static_cast<std::int64_t>(std::floor(u1 * cells_.inv + 1e-6));
  }

  double FrameCells() const {
    return static_cast<double>(frame_i1_ - frame_i0_ + 1) *
           static_cast<double>(frame_j1_ - frame_j0_ + 1);
  }

  // Cells a span of w x h mask pixels touches, on average.
  double CellsOver(double w, double h) const {
    const double cw = std::min(w / x_.span, 1.0) * x_.from_fraction * cells_.inv;
    const double ch = std::min(h / y_.span, 1.0) * y_.from_fraction * cells_.inv;
    return (cw + 1.0) * (ch + 1.0);
  }

  // Cells the support's darts are thrown from, node by node (or pixel by
  // pixel); the frame's cells when those are fewer.
  double SupportCells(const Support& s) {
    const int k = s.scale();
    const double nodes = static_cast<double>(s.nodes());
    const double side = static_cast<double>(std::int64_t{1} << k);
    const double per_node =
        s.pixels() ? CellsOver(1.0 + 2.0 * s.bx(), 1.0 + 2.0 * s.by()) : CellsOver(side, side);
    return std::min(nodes * per_node, FrameCells());
  }

  // The support of a band `band` radii wide, at the scale whose nodes are at
  // least that wide (scale 0: the band itself, at most a pixel wide).
  Support SupportOf(double band) {
    const double cell_px = cells_.side * std::max(x_.extent, y_.extent);
    const double node_px = std::min(x_.PixelExtent(), y_.PixelExtent());
    const double width = band * 1.4142135623730951 * cell_px;
    int k = 0;
    while (k < occ_.TopScale() && node_px * static_cast<double>(std::int64_t{1} << k) < width) ++k;
    occ_.Count(k);  // below tiles: the bits, before the support is asked
    if (k > 0) return Support::Nodes(occ_, k);
    return Support::Pixels(occ_, std::min(1.0, width / x_.PixelExtent()),
                           std::min(1.0, width / y_.PixelExtent()), reduced_);
  }

  // Every dart of the level that takes part, through whichever visits fewer
  // cells: the frame's cells, or the support's nodes (pixels) and the cells
  // over each, a node keeping the darts landing in it (a pixel those it
  // owns). Stops once there are more than over_.
  void Throw() {
    const int k = support_.scale();
    if (FrameCells() <= SupportCells(support_)) {
      ThrowIn(0, 0, x_.span, y_.span, [&](double fx, double fy, std::int64_t mx, std::int64_t my) {
        return support_.Holds(occ_, fx, fy, mx, my);
      });
      return;
    }
    if (support_.pixels()) {
      occ_.ForEachNode(0, [&](std::int64_t px, std::int64_t py) {
        if (darts_.size() > over_ || spent_) return;
        const double x = static_cast<double>(px), y = static_cast<double>(py);
        ThrowIn(x - support_.bx(), y - support_.by(), x + 1.0 + support_.bx(),
                y + 1.0 + support_.by(),
                [&](double fx, double fy, std::int64_t mx, std::int64_t my) {
                  std::int64_t ox = -1, oy = -1;
                  return support_.Holds(occ_, fx, fy, mx, my, &ox, &oy) && ox == px && oy == py;
                });
      });
      return;
    }
    nodes_.clear();
    const std::int64_t across = occ_.Across(k), down = occ_.Down(k);
    occ_.ForEachNode(k, [&](std::int64_t nx, std::int64_t ny) {
      for (std::int64_t y = std::max<std::int64_t>(ny - 1, 0); y <= std::min(ny + 1, down - 1); ++y)
        for (std::int64_t x = std::max<std::int64_t>(nx - 1, 0); x <= std::min(nx + 1, across - 1);
             ++x)
          nodes_.push_back(static_cast<std::uint64_t>(y * across + x));
    });
    std::sort(nodes_.begin(), nodes_.end());
    nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
    for (const std::uint64_t n : nodes_) {
      if (darts_.size() > over_ || spent_) return;
      const std::int64_t nx = static_cast<std::int64_t>(n) % across;
      const std::int64_t ny = static_cast<std::int64_t>(n) / across;
      const std::int64_t x0 = nx << k, y0 = ny << k;
      const std::int64_t x1 = std::min<std::int64_t>(x0 + (std::int64_t{1} << k), x_.mask);
      const std::int64_t y1 = std::min<std::int64_t>(y0 + (std::int64_t{1} << k), y_.mask);
      ThrowIn(static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1),
              static_cast<double>(y1), [&](double, double, std::int64_t mx, std::int64_t my) {
                return mx >= x0 && mx < x1 && my >= y0 && my < y1;
              });
    }
  }

  // The darts of the cells over mask coordinates [x0, x1) x [y0, y1) that
  // land in the frame and that keep(mask coordinates, mask pixel) keeps.
  template <typename Keep>
  void ThrowIn(double x0, double y0, double x1, double y1, Keep&& keep) {
    const std::int64_t i0 = std::max(First(x_.U(x0)), frame_i0_);
    const std::int64_t i1 = std::min(Last(x_.U(x1)), frame_i1_);
    const std::int64_t j0 = std::max(First(y_.U(y0)), frame_j0_);
    const std::int64_t j1 = std::min(Last(y_.U(y1)), frame_j1_);
    if (i0 > i1 || j0 > j1) return;
    visits_ += static_cast<double>(i1 - i0 + 1) * static_cast<double>(j1 - j0 + 1);
    if (visits_ > kMaxVisits) spent_ = true;
    if (spent_) return;
    for (std::int64_t j = j0; j <= j1; ++j)
      for (std::int64_t i = i0; i <= i1; ++i) {
        const std::uint64_t key = CellKey(level_, i, j);
        const std::uint64_t h = StreamBits(seed_, Stream::kLayout, key);
        // The dart: 32 bits of each coordinate within the cell.
        const double u =
            (static_cast<double>(i) + static_cast<double>(h >> 32) * 0x1p-32) * cells_.side;
        const double v =
            (static_cast<double>(j) + static_cast<double>(h & 0xFFFFFFFFu) * 0x1p-32) * cells_.side;
        const double fx = x_.MaskCoordinate(u), fy = y_.MaskCoordinate(v);
        const std::int64_t mx = x_.PixelOf(fx), my = y_.PixelOf(fy);
        // Darts beyond the frame (which a reduced mask's last pixel may
        // still cover) and the mask take no part.
        if (!(fx >= 0.0 && fx < x_.span && fy >= 0.0 && fy < y_.span) || mx >= x_.mask ||
            my >= y_.mask || !keep(fx, fy, mx, my))
          continue;
        darts_.push_back(Dart{Mix64(h + 0x632BE59BD9B4E019ull), key, u, v});
        if (darts_.size() > over_) return;
      }
  }

  Occupancy occ_;
  Axis x_{}, y_{};
  const std::int32_t seed_;
  const std::size_t target_;
  bool reduced_ = false;     // a preview: the mask is reduced, its edges found within its pixels
  double inside_darts_ = 0;  // darts of the last level landing inside the matte
  int band_ = 0;             // index into kBands
  Support support_;
  int level_ = 0;
  Cells cells_{1.0, 1.0};
  std::int64_t frame_i0_ = 0, frame_i1_ = 0, frame_j0_ = 0, frame_j1_ = 0;
  std::vector<Dart> darts_;
  std::size_t over_ = 0;  // darts beyond which the band narrows
  double visits_ = 0;     // cells visited so far
  bool spent_ = false;    // kMaxVisits reached: the layout ends
  std::vector<std::uint64_t> nodes_;
  std::vector<Point> points_;  // every point taken that still takes part
  std::vector<Point> stamps_;  // the points inside the mask, in order
  PointGrid grid_;
};

}  // namespace

std::vector<OrganicPoint> LayOutOrganic(const World& mask, const ScatterFrame& frame,
                                        std::int32_t seed, std::int32_t count) {
  if (!HasPixels(mask) || frame.width <= 0 || frame.height <= 0 || count <= 0) return {};
  Organic layout(mask, frame, seed, static_cast<std::size_t>(std::min(count, kMaxOrganicPoints)));
  return layout.Run();
}

}  // namespace ostra
