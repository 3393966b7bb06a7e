// Portable kernels of the fast stamp: scalar loops the compiler may
// vectorise on its own. Always available; the reference for the others.
#include "render/pixel.h"
#include "render/stamp_fast.h"

namespace ostra {
namespace {

void CoordsPortable(const SpanCoords& c, std::int32_t dx0, std::int32_t n, std::int32_t* sx,
                    std::int32_t* sy) {
  for (std::int32_t i = 0; i < n; ++i)
    SpanPixelCoords(c, static_cast<float>(dx0 + i), sx + i, sy + i);
}

void Over8Portable(Pixel8* dst, const Pixel8* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOver8(dst[i], src[i]);
}

void Over16Portable(Pixel16* dst, const Pixel16* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOver16(dst[i], src[i]);
}

void OverFloatPortable(PixelFloat* dst, const PixelFloat* src, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) dst[i] = CompOverFloat(dst[i], src[i]);
}

}  // namespace

const StampKernels& PortableKernels() {
  static constexpr StampKernels k{
      "portable", &CoordsPortable, &Over8Portable, &Over16Portable, &OverFloatPortable,
      nullptr,    nullptr,         nullptr,        nullptr,         nullptr,
      nullptr};
  return k;
}

}  // namespace ostra
