// Worlds owned by a test: pixel memory with padded rows (so an addressing
// mistake shows), filled and read by pixel.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "render/types.h"

namespace ostra::test {

class TestWorld {
 public:
  // `pad_bytes` extra bytes at the end of every row, filled with a marker.
  TestWorld(std::int32_t width, std::int32_t height, PixelFormat format = PixelFormat::k8Bit,
            std::int32_t pad_bytes = 12);
  // A copy would keep pointing at the original's pixels: copy explicitly.
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;
  TestWorld(TestWorld&&) = default;  // the buffer moves, so world() stays valid
  TestWorld& operator=(TestWorld&&) = default;
  TestWorld Clone() const;  // same size, format, padding and bytes

  const World& world() const { return world_; }
  operator const World&() const { return world_; }  // NOLINT: used as a World
  std::int32_t width() const { return world_.width; }
  std::int32_t height() const { return world_.height; }

  Pixel8& px8(std::int32_t x, std::int32_t y);
  Pixel16& px16(std::int32_t x, std::int32_t y);
  PixelFloat& pxf(std::int32_t x, std::int32_t y);

  void Fill(Pixel8 p);                       // any format: converted like a sprite pixel
  bool PaddingIntact() const;                // no write landed between rows
  std::vector<std::uint8_t> Pixels() const;  // rows packed, padding dropped
  std::uint8_t* bytes() { return buf_.data(); }

 private:
  std::vector<std::uint8_t> buf_;
  World world_;
  std::int32_t pad_;
};

// Coordinates, row by row, of the pixels of an 8-bit world whose blue
// channel is `blue`: the tests' marker for pixels a stamp wrote.
std::vector<std::pair<int, int>> PixelsWithBlue(const TestWorld& w, std::uint8_t blue);

// Convert a whole 8-bit world to another format, as a host does.
TestWorld ConvertWorld(const TestWorld& src, PixelFormat to);

}  // namespace ostra::test
