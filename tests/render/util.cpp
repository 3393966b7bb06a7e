/*
 * Builds random test worlds and draws prepared scatter passes in bands for the renderer's tests.
 * The fill helpers draw from the caller's std::mt19937 in a fixed pixel order, so one seed always
 * gives the same world. SameBytes compares two worlds' whole buffers, and RenderBands runs Prepare
 * once and then RenderRows once per band, either serially or on four threads.
 */
#include "tests/render/util.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render/bands.h"
#include "render/pixel.h"

namespace ostra::test {

std::uint8_t AnyByte(std::mt19937& g) {
  // One draw in eight gives 0x00 and one gives 0xFF; the other six take a second draw and keep its
  // low byte, so r = 3 returns the next value truncated to 8 bits.
  const unsigned r = g() % 8;
  return r == 0 ? 0 : r == 1 ? 255 : static_cast<std::uint8_t>(g());
}

void FillRandom(std::mt19937& g, TestWorld& w) {
  for (std::int32_t y = 0; y < w.height(); ++y)
    for (std::int32_t x = 0; x < w.width(); ++x) {
      const Pixel8 p{AnyByte(g), AnyByte(g), AnyByte(g), AnyByte(g)};
      switch (w.world().format) {
        case PixelFormat::k8Bit:
          w.px8(x, y) = p;
          break;
        case PixelFormat::k16Bit:
          w.px16(x, y) = PixelConvert<Pixel16>::From(p);
          if (g() % 16 == 0) w.px16(x, y).red = static_cast<std::uint16_t>(g());  // above 32768
          break;
        case PixelFormat::kFloat:
          w.pxf(x, y) = PixelConvert<PixelFloat>::From(p);
          if (g() % 16 == 0) w.pxf(x, y).green = 4.0f;  // over-range light
          if (g() % 32 == 0) w.pxf(x, y).alpha = -0.5f;
          break;
      }
    }
}

void MakeMostlyOpaque(std::mt19937& g, std::uint32_t holes, TestWorld& w) {
  for (std::int32_t y = 0; y < w.height(); ++y)
    for (std::int32_t x = 0; x < w.width(); ++x) {
      // A holes value of 0 skips the modulo, which would otherwise divide by zero. With holes = 4,
      // about one pixel in four keeps the alpha FillRandom gave it.
      if (holes != 0 && g() % holes == 0) continue;
      switch (w.world().format) {
        case PixelFormat::k8Bit:
          w.px8(x, y).alpha = 255;
          break;
        case PixelFormat::k16Bit:
          w.px16(x, y).alpha = g() % 8 == 0 ? 40000 : 32768;  // above the maximum is opaque too
          break;
        case PixelFormat::kFloat:
          w.pxf(x, y).alpha = g() % 8 == 0 ? 1.5f : 1.0f;
          break;
      }
    }
}

bool SameBytes(const TestWorld& a, const TestWorld& b) {
  const World& s = a.world();
  // Compares a's rowbytes times height plus one bytes, so row padding and TestWorld's trailing
  // byte count too; b must have the same geometry as a.
  return std::memcmp(s.data, b.world().data, static_cast<std::size_t>(s.rowbytes) * s.height + 1) ==
         0;
}

PixelFormat AnyFormat(std::mt19937& g) {
  const PixelFormat f[] = {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat};
  return f[g() % 3];
}

ScatterStatus RenderBands(const ScatterSettings& st, const World& sprite, const World& mask,
                          const ScatterFrame& frame, const World& out, RenderPath path,
                          const StampKernels* kernels, std::int32_t bands, bool threaded) {
  PreparedScatter pass;
  const ScatterStatus status = pass.Prepare(st, sprite, mask, frame, out, path, kernels);
  if (!threaded) {
    for (std::int32_t i = bands - 1; i >= 0; --i) {
      const RowRange r = BandRows(out.height, bands, i);
      pass.RenderRows(r.y0, r.y1);
    }
    return status;
  }
  // Each thread claims the next band index from the shared counter until the index passes bands,
  // so every band is drawn exactly once in no set order. The joins keep pass and next alive while
  // the threads hold them by reference.
  std::atomic<std::int32_t> next{0};
  auto work = [&] {
    for (std::int32_t i = next++; i < bands; i = next++) {
      const RowRange r = BandRows(out.height, bands, i);
      pass.RenderRows(r.y0, r.y1);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return status;
}

}  // namespace ostra::test
