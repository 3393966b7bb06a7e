/*
 * Works out which pixel layout each host world holds and wraps a host world as the renderer's
 * World view. LookUpPixelFormats takes the world suite's answer for each world when the suite is
 * there, else the told depth, else the DEEP flag. The compile-time checks below pin the host's
 * pixel records to the renderer's pixel types, so ToWorld hands over the host's memory
 * unconverted.
 */
#include "host/pixel_formats.h"

#include <cstddef>
#include <type_traits>

#include "hostapi/ae_pixel.h"
#include "hostapi/ae_suites.h"

namespace ostra::effect {

namespace {

// The renderer reads a host world's memory as its own pixels (ToWorld): each
// host record must be its pixel byte for byte, and the 16-bit maximum the same.
template <typename Host, typename Ours>
constexpr bool SameLayout() {
  // Compares overall size, alignment, and each channel's type and offset; any mismatch makes the
  // static_asserts below fail at compile time.
  return sizeof(Host) == sizeof(Ours) && alignof(Host) == alignof(Ours) &&
         std::is_same_v<decltype(Host::alpha), decltype(Ours::alpha)> &&
         std::is_same_v<decltype(Host::red), decltype(Ours::red)> &&
         std::is_same_v<decltype(Host::green), decltype(Ours::green)> &&
         std::is_same_v<decltype(Host::blue), decltype(Ours::blue)> &&
         offsetof(Host, alpha) == offsetof(Ours, alpha) &&
         offsetof(Host, red) == offsetof(Ours, red) &&
         offsetof(Host, green) == offsetof(Ours, green) &&
         offsetof(Host, blue) == offsetof(Ours, blue);
}
static_assert(SameLayout<PF_Pixel, Pixel8>());
static_assert(SameLayout<PF_Pixel16, Pixel16>());
static_assert(SameLayout<PF_PixelFloat, PixelFloat>());
// The channel maxima must match too, so a value read from host memory means the same full scale on
// both sides.
static_assert(PF_MAX_CHAN8 == kMaxChannel8 && PF_MAX_CHAN16 == kMaxChannel16);

// Only the three ARGB codes map; any other code returns false and leaves *out untouched.
bool FormatOf(PF_PixelFormat f, PixelFormat* out) {
  switch (f) {
    case PF_PixelFormat_ARGB32:
      *out = PixelFormat::k8Bit;
      return true;
    case PF_PixelFormat_ARGB64:
      *out = PixelFormat::k16Bit;
      return true;
    case PF_PixelFormat_ARGB128:
      *out = PixelFormat::kFloat;
      return true;
    default:
      return false;
  }
}

// Anything but 8, 16 or 32, including the legacy 0, returns false and leaves *out as the caller
// set it; 16, say, writes k16Bit and returns true.
bool FormatOfDepth(int bitdepth, PixelFormat* out) {
  if (bitdepth == 8) *out = PixelFormat::k8Bit;
  if (bitdepth == 16) *out = PixelFormat::k16Bit;
  if (bitdepth == 32) *out = PixelFormat::kFloat;
  return bitdepth == 8 || bitdepth == 16 || bitdepth == 32;
}

}  // namespace

PF_Err LookUpPixelFormats(const PF_InData* in_data, const PF_EffectWorld* const worlds[],
                          PixelFormat formats[], int count, int bitdepth, bool* drawable) {
  *drawable = true;
  PixelFormat told = PixelFormat::k8Bit;
  const bool has_told = FormatOfDepth(bitdepth, &told);
  SPBasicSuite* basic = in_data->pica_basicP;
  const PF_WorldSuite2* suite = nullptr;
  // Without the basic suite or its AcquireSuite, suite stays null and every world takes the
  // fallback branches below.
  if (basic != nullptr && basic->AcquireSuite != nullptr) {
    const void* p = nullptr;
    if (basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &p) == 0 && p != nullptr)
      suite = static_cast<const PF_WorldSuite2*>(p);
  }
  PF_Err err = PF_Err_NONE;
  // The loop stops at the first error, and null worlds are skipped, so those entries of formats
  // keep the caller's values.
  for (int i = 0; i < count && !err; ++i) {
    const PF_EffectWorld* w = worlds[i];
    if (w == nullptr) continue;
    if (suite != nullptr && suite->PF_GetPixelFormat != nullptr) {
      // The suite describes the world's memory; an error from it is the
      // host's error, never a reason to guess.
      PF_PixelFormat f = 0;
      err = suite->PF_GetPixelFormat(w, &f);
      if (err) break;
      // An unknown code clears *drawable but does not stop the loop.
      if (!FormatOf(f, &formats[i])) {
        *drawable = false;  // drawing it as any known layout would misread its memory
      } else if (i == 0 && has_told && formats[i] != told) {
        err = PF_Err_BAD_CALLBACK_PARAM;  // the host contradicts itself
      }
    } else if (has_told) {
      formats[i] = told;
    } else {
      // Without a suite or told depth, float cannot be told apart, so only 8 and 16 bits come out
      // here.
      formats[i] = (w->world_flags & PF_WorldFlag_DEEP) ? PixelFormat::k16Bit : PixelFormat::k8Bit;
    }
  }
  // Runs after an error too, since the break only leaves the loop; it releases with the same name
  // and version it acquired.
  if (suite != nullptr && basic->ReleaseSuite != nullptr)
    basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  return err;
}

World ToWorld(const PF_EffectWorld* w, PixelFormat format) {
  // A non-null world is viewed in place, keeping rowbytes so padded rows are stepped correctly.
  if (w == nullptr) return World{};
  return World{w->data, w->rowbytes, w->width, w->height, format};
}

}  // namespace ostra::effect
