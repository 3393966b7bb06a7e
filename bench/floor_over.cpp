#include "bench/floor_over.h"

// The floor is what the compiler makes of the plain loop at its best, so on
// x86-64 it also gets an AVX2 clone, picked at load time.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define FLOOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FLOOR_CLONES
#endif

namespace ostra::bench {

// CompOver8 over an opaque destination (the scenes' backgrounds are): the
// reduced formula, alpha 255. Branch-free and in 16-bit lanes
// (s * a + d * (255 - a) + 127 <= 65152) so that the compiler vectorises it.
FLOOR_CLONES void FloorOver8(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                             std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint16_t a = src[4 * i];
    const auto inv = static_cast<std::uint16_t>(255 - a);
    for (int c = 0; c < 4; ++c) {
      const auto v = static_cast<std::uint16_t>(src[4 * i + c] * a + dst[4 * i + c] * inv + 127);
      const std::uint8_t alpha = c == 0 ? 0xFF : 0;  // out.alpha = 255
      dst[4 * i + c] = static_cast<std::uint8_t>(v / 255) | alpha;
    }
  }
}

// CompOver16 over an opaque destination: (s * a + d * (32768 - a) + 16384)
// >> 15 for every channel, alpha 32768; in 32-bit lanes.
FLOOR_CLONES void FloorOver16(std::uint16_t* __restrict dst, const std::uint16_t* __restrict src,
                              std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t a = src[4 * i];
    const std::uint32_t inv = 32768u - a;
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t v = (src[4 * i + c] * a + dst[4 * i + c] * inv + 16384u) >> 15;
      dst[4 * i + c] = static_cast<std::uint16_t>(c == 0 ? 32768u : v);
    }
  }
}

// CompOverFloat over an opaque destination: out.alpha is exactly 1 and
// out.c = s.c * a + d.c * (1 - a).
FLOOR_CLONES void FloorOverFloat(float* __restrict dst, const float* __restrict src,
                                 std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float a = src[4 * i];
    const float w = 1.0f - a;
    for (int c = 0; c < 4; ++c) {
      const float v = src[4 * i + c] * a + dst[4 * i + c] * w;
      dst[4 * i + c] = c == 0 ? 1.0f : v;
    }
  }
}

FLOOR_CLONES void TouchWords(std::uint32_t* __restrict dst, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] ^= 0x01010101u;
}

}  // namespace ostra::bench
