/*
 * Owns a byte buffer behind a World view for tests. Each row holds the pixels followed by pad
 * bytes set to a marker, and one zero byte follows the last row. PaddingIntact checks both guards,
 * so a write past a row's pixels or past the end of the buffer shows. The accessors and Pixels
 * read through the same rowbytes, and Clone keeps the guards.
 */
#include "tests/support/test_world.h"

#include <cstring>

#include "render/pixel.h"

namespace ostra::test {

namespace {
constexpr std::uint8_t kPadMarker = 0xA5;
}

TestWorld::TestWorld(std::int32_t width, std::int32_t height, PixelFormat format,
                     std::int32_t pad_bytes)
    : pad_(pad_bytes) {
  // For a 4-byte pixel, width 3 and pad 2, a row is 14 bytes with markers at offsets 12 and 13;
  // the +1 is the trailing zero byte.
  const std::int32_t row = width * BytesPerPixel(format) + pad_bytes;
  buf_.assign(static_cast<std::size_t>(row) * static_cast<std::size_t>(height) + 1, 0);
  for (std::int32_t y = 0; y < height; ++y)
    std::memset(buf_.data() + static_cast<std::size_t>(y) * row + row - pad_bytes, kPadMarker,
                static_cast<std::size_t>(pad_bytes));
  world_ = World{buf_.data(), row, width, height, format};
}

TestWorld TestWorld::Clone() const {
  TestWorld copy(world_.width, world_.height, world_.format, pad_);
  // Repoints data after the copy so the view follows the clone's own storage rather than whatever
  // buf_ held before the assignment.
  copy.buf_ = buf_;
  copy.world_.data = copy.buf_.data();
  return copy;
}

Pixel8& TestWorld::px8(std::int32_t x, std::int32_t y) { return *PixelAt<Pixel8>(world_, x, y); }
Pixel16& TestWorld::px16(std::int32_t x, std::int32_t y) { return *PixelAt<Pixel16>(world_, x, y); }
PixelFloat& TestWorld::pxf(std::int32_t x, std::int32_t y) {
  return *PixelAt<PixelFloat>(world_, x, y);
}

void TestWorld::Fill(Pixel8 p) {
  for (std::int32_t y = 0; y < world_.height; ++y)
    for (std::int32_t x = 0; x < world_.width; ++x) switch (world_.format) {
        case PixelFormat::k8Bit:
          px8(x, y) = p;
          break;
        case PixelFormat::k16Bit:
          px16(x, y) = PixelConvert<Pixel16>::From(p);
          break;
        case PixelFormat::kFloat:
          pxf(x, y) = PixelConvert<PixelFloat>::From(p);
          break;
      }
}

bool TestWorld::PaddingIntact() const {
  const std::int32_t row = world_.rowbytes;
  for (std::int32_t y = 0; y < world_.height; ++y)
    for (std::int32_t i = row - pad_; i < row; ++i)
      if (buf_[static_cast<std::size_t>(y) * row + i] != kPadMarker) return false;
  return buf_.back() == 0;
}

std::vector<std::uint8_t> TestWorld::Pixels() const {
  const std::size_t packed = static_cast<std::size_t>(world_.width) * BytesPerPixel(world_.format);
  std::vector<std::uint8_t> out;
  out.reserve(packed * world_.height);
  for (std::int32_t y = 0; y < world_.height; ++y) {
    const std::uint8_t* r = buf_.data() + static_cast<std::size_t>(y) * world_.rowbytes;
    out.insert(out.end(), r, r + packed);
  }
  return out;
}

TestWorld ConvertWorld(const TestWorld& src, PixelFormat to) {
  TestWorld out(src.width(), src.height(), to);
  // Reads src as 8-bit pixels whatever its format, so src must be 8-bit; the const_cast only
  // reaches the non-const px8 accessor.
  auto& s = const_cast<TestWorld&>(src);
  for (std::int32_t y = 0; y < src.height(); ++y)
    for (std::int32_t x = 0; x < src.width(); ++x) {
      const Pixel8 p = s.px8(x, y);
      switch (to) {
        case PixelFormat::k8Bit:
          out.px8(x, y) = p;
          break;
        case PixelFormat::k16Bit:
          out.px16(x, y) = PixelConvert<Pixel16>::From(p);
          break;
        case PixelFormat::kFloat:
          out.pxf(x, y) = PixelConvert<PixelFloat>::From(p);
          break;
      }
    }
  return out;
}

// Also reads w as 8-bit pixels, and returns the matching (x, y) pairs in row order.
std::vector<std::pair<int, int>> PixelsWithBlue(const TestWorld& w, std::uint8_t blue) {
  std::vector<std::pair<int, int>> out;
  for (std::int32_t y = 0; y < w.height(); ++y)
    for (std::int32_t x = 0; x < w.width(); ++x)
      if (PixelAt<Pixel8>(w.world(), x, y)->blue == blue) out.emplace_back(x, y);
  return out;
}

}  // namespace ostra::test
