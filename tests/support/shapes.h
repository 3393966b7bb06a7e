// Hard-edged matte shapes shared by the renderer's and fxhost's tests: a
// rectangle, a disc, a ring, a word in block letters, a line one pixel wide,
// a single pixel and sparse noise, each placed by integers (odd offsets
// included) and tested per pixel.
#pragma once

#include <cstdint>

namespace ostra::test {

enum class ShapeKind { kFull, kRect, kDisc, kRing, kText, kLine, kPixel, kNoise };

// Letters of 5 x 7 cells (bit 4 the leftmost column) spelling "ORGANIC".
inline constexpr std::uint8_t kGlyphs[7][7] = {
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},  // N
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
};

// floor(a / b) for b > 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Shape {
  ShapeKind kind = ShapeKind::kFull;
  // kRect: [x0, x1) x [y0, y1). kDisc, kRing: centre (x0, y0), radii x1 > y1
  // (kRing: inside between y1 and x1; kDisc: within x1). kText: top-left
  // (x0, y0), cells of x1 x x1 pixels. kLine: from (x0, y0) to (x1, y1).
  // kPixel: (x0, y0). kNoise: one pixel in x1, by hash of the position.
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool Inside(std::int32_t x, std::int32_t y) const {
    const std::int64_t dx = std::int64_t{x} - x0, dy = std::int64_t{y} - y0;
    switch (kind) {
      case ShapeKind::kFull:
        return true;
      case ShapeKind::kRect:
        return x >= x0 && x < x1 && y >= y0 && y < y1;
      case ShapeKind::kDisc:
        return dx * dx + dy * dy < std::int64_t{x1} * x1;
      case ShapeKind::kRing:
        return dx * dx + dy * dy < std::int64_t{x1} * x1 &&
               dx * dx + dy * dy >= std::int64_t{y1} * y1;
      case ShapeKind::kText: {
        if (dx < 0 || dy < 0 || x1 <= 0) return false;
        const std::int64_t cx = dx / x1, cy = dy / x1;
        const std::int64_t letter = cx / 6, col = cx % 6;
        if (letter >= 7 || col == 5 || cy >= 7) return false;
        return (kGlyphs[letter][cy] >> (4 - col)) & 1;
      }
      case ShapeKind::kLine: {
        // Along the longer axis one pixel a step: the pixel nearest to the
        // segment (halves toward larger coordinates).
        std::int64_t lx = std::int64_t{x1} - x0, ly = std::int64_t{y1} - y0, px = dx, py = dy;
        if ((ly < 0 ? -ly : ly) > (lx < 0 ? -lx : lx)) {
          const std::int64_t t = lx;
          lx = ly, ly = t;
          const std::int64_t q = px;
          px = py, py = q;
        }
        if (lx < 0) lx = -lx, ly = -ly, px = -px, py = -py;
        if (px < 0 || px > lx) return false;
        return lx == 0 ? py == 0 : py == FloorDiv(2 * px * ly + lx, 2 * lx);
      }
      case ShapeKind::kPixel:
        return dx == 0 && dy == 0;
      case ShapeKind::kNoise: {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                          static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ 0x2545F491u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return x1 > 0 && h % static_cast<std::uint32_t>(x1) == 0;
      }
    }
    return false;
  }
};

}  // namespace ostra::test
