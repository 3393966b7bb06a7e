#include "bench/floor_over.h"

// The floor is what the compiler makes of the plain loop at its best, so on
// x86-64 it also gets an AVX2 clone, picked at load time.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define FLOOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FLOOR_CLONES
#endif

namespace ostra::bench {

// Branch-free and in 16-bit lanes (d * inv <= 255 * 255) so that the
// compiler vectorises it well (checked with -fopt-info-vec at -O3).
FLOOR_CLONES void FloorOver8(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                             std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint16_t a = src[4 * i];
    const auto inv = static_cast<std::uint16_t>(255 - a);
    const std::uint16_t keep = a == 0 ? 0xFF : 0;  // transparent source: keep dst
    for (int c = 0; c < 4; ++c) {
      const std::uint16_t d = dst[4 * i + c];
      const auto p = static_cast<std::uint16_t>(d * inv);
      const auto v = static_cast<std::uint16_t>(src[4 * i + c] + p / 255);
      const std::uint16_t sat = v > 255 ? 255 : v;
      dst[4 * i + c] = static_cast<std::uint8_t>((d & keep) | (sat & ~keep));
    }
  }
}

}  // namespace ostra::bench
