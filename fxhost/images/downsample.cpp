/*
 * Reduces an image by a whole factor n. Each output pixel averages the source block it covers,
 * with colour weighted by alpha. The source's bit depth picks the path: 32-bit images sum in
 * doubles and write floats, while 8- and 16-bit images sum exactly in 64-bit integers and round
 * once per output sample. The output has the source's depth and premultiplied flag.
 */
#include "fxhost/images/downsample.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace fxhost {
namespace {

// A float block's sums: alpha, and colour plain and alpha-weighted.
struct Sums {
  double alpha = 0;
  double plain[3] = {0, 0, 0};
  double weighted[3] = {0, 0, 0};
};

// Integer samples: exact sums, rounded quotients.
std::uint16_t RoundedQuotient(std::uint64_t num, std::uint64_t den) {
  // Rounds half up: floor(num/den + 1/2). For example, 5/2 gives (10+2)/4 = 3, and 4/3 gives
  // (8+3)/6 = 1.
  return std::uint16_t((2 * num + den) / (2 * den));
}

}  // namespace

Image BoxDownsample(const Image& src, int n) {
  // Zero or negative factors act as 1, which also keeps ReducedExtent from dividing by zero.
  n = std::max(n, 1);
  Image out;
  out.width = ReducedExtent(src.width, n);
  out.height = ReducedExtent(src.height, n);
  out.bit_depth = src.bit_depth;
  out.premultiplied = src.premultiplied;
  const bool is_float = src.bit_depth == 32;
  const std::size_t samples = std::size_t(out.width) * std::size_t(out.height) * 4;
  if (is_float)
    out.rgbaf.resize(samples);
  else
    WithSamples(out, [samples](auto& v) { v.resize(samples); });
  for (std::int32_t oy = 0; oy < out.height; ++oy) {
    // The last block row is clipped: height 10 with n 4 gives 3 rows, and oy 2 covers only rows 8
    // and 9.
    const std::int32_t y0 = oy * n, y1 = std::min(src.height, y0 + n);
    for (std::int32_t ox = 0; ox < out.width; ++ox) {
      const std::int32_t x0 = ox * n, x1 = std::min(src.width, x0 + n);
      // Never zero, because ReducedExtent's ceiling puts every block's start inside the source.
      const std::uint64_t count = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
      const std::size_t o = (std::size_t(oy) * std::size_t(out.width) + std::size_t(ox)) * 4;
      if (is_float) {
        Sums s;
        for (std::int32_t y = y0; y < y1; ++y)
          for (std::int32_t x = x0; x < x1; ++x) {
            const float* p = &src.rgbaf[(std::size_t(y) * std::size_t(src.width) + x) * 4];
            s.alpha += p[3];
            for (int c = 0; c < 3; ++c) {
              s.plain[c] += p[c];
              s.weighted[c] += double(p[c]) * p[3];
            }
          }
        out.rgbaf[o + 3] = float(s.alpha / double(count));
        for (int c = 0; c < 3; ++c)
          out.rgbaf[o + c] =
              float(s.alpha > 0 ? s.weighted[c] / s.alpha : s.plain[c] / double(count));
        continue;
      }
      // A 16-bit colour times alpha is below 2^32 per pixel, so these sums have ample room.
      std::uint64_t alpha = 0, plain[3] = {0, 0, 0}, weighted[3] = {0, 0, 0};
      for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
          const std::size_t p = (std::size_t(y) * std::size_t(src.width) + x) * 4;
          const std::uint64_t a = src.Sample(p + 3);
          alpha += a;
          for (int c = 0; c < 3; ++c) {
            plain[c] += src.Sample(p + c);
            weighted[c] += src.Sample(p + c) * a;
          }
        }
      WithSamples(out, [&](auto& v) {
        using Sample = typename std::decay_t<decltype(v)>::value_type;
        // For two 8-bit pixels with alpha 255 and 0 and colour 200 and 50, alpha is (510+2)/4 =
        // 128 and colour is 51000/255 = 200. The transparent pixel adds nothing.
        v[o + 3] = Sample(RoundedQuotient(alpha, count));
        for (int c = 0; c < 3; ++c)
          v[o + c] = Sample(alpha > 0 ? RoundedQuotient(weighted[c], alpha)
                                      : RoundedQuotient(plain[c], count));
      });
    }
  }
  return out;
}

}  // namespace fxhost
