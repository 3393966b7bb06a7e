// Parameter values and pixel formats for the render.
#include "host/render_inputs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "controls/settings.h"
#include "hostapi/ae_suites.h"
#include "render/bands.h"

namespace ostra::effect {

ScatterSettings ResolveSettings(const PF_ParamDef params[kNumParams]) {
  controls::ControlValues v;
  for (const controls::Control& c : controls::kControls) {
    const PF_ParamDef& p = params[c.id];
    switch (c.kind) {
      case controls::Kind::kIntSlider:
        v[c.id] = p.u.sd.value;
        break;
      case controls::Kind::kFloatSlider:
        v[c.id] = p.u.fs_d.value;
        break;
      case controls::Kind::kPopup: {
        PF_PopupDef pd;
        std::memcpy(&pd, p.u.pd, sizeof(pd));
        v[c.id] = pd.value;
        break;
      }
      case controls::Kind::kCheckbox: {
        PF_CheckBoxDef cd;
        std::memcpy(&cd, p.u.bd, sizeof(cd));
        v[c.id] = cd.value;
        break;
      }
      case controls::Kind::kLayer:
        break;
    }
  }
  return controls::ResolveSettings(v);
}

namespace {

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
  if (basic != nullptr && basic->AcquireSuite != nullptr) {
    const void* p = nullptr;
    if (basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &p) == 0 && p != nullptr)
      suite = static_cast<const PF_WorldSuite2*>(p);
  }
  PF_Err err = PF_Err_NONE;
  for (int i = 0; i < count && !err; ++i) {
    const PF_EffectWorld* w = worlds[i];
    if (w == nullptr) continue;
    if (suite != nullptr && suite->PF_GetPixelFormat != nullptr) {
      // The suite describes the world's memory; an error from it is the
      // host's error, never a reason to guess.
      PF_PixelFormat f = 0;
      err = suite->PF_GetPixelFormat(w, &f);
      if (err) break;
      if (!FormatOf(f, &formats[i])) {
        *drawable = false;  // drawing it as any known layout would misread its memory
      } else if (i == 0 && has_told && formats[i] != told) {
        err = PF_Err_BAD_CALLBACK_PARAM;  // the host contradicts itself
      }
    } else if (has_told) {
      formats[i] = told;
    } else {
      formats[i] = (w->world_flags & PF_WorldFlag_DEEP) ? PixelFormat::k16Bit : PixelFormat::k8Bit;
    }
  }
  if (suite != nullptr && basic->ReleaseSuite != nullptr)
    basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  return err;
}

World ToWorld(const PF_EffectWorld* w, PixelFormat format) {
  if (w == nullptr) return World{};
  return World{w->data, w->rowbytes, w->width, w->height, format};
}

ScaleFactor FactorOf(const PF_RationalScale& r) {
  if (r.num <= 0 || r.den == 0 || static_cast<A_u_long>(r.num) >= r.den) return ScaleFactor{};
  const A_u_long d = std::gcd(static_cast<A_u_long>(r.num), r.den);
  // A denominator beyond the int32 range would shrink any layer to nothing.
  if (r.den / d > static_cast<A_u_long>(INT32_MAX)) return ScaleFactor{};
  return ScaleFactor{static_cast<std::int32_t>(static_cast<A_u_long>(r.num) / d),
                     static_cast<std::int32_t>(r.den / d)};
}

std::int32_t FullExtent(std::int32_t reduced, A_long layer, ScaleFactor f) {
  if (f.num == f.den) return reduced;
  const std::int64_t lo = std::int64_t{layer} * f.num / f.den;
  const std::int64_t hi = (std::int64_t{layer} * f.num + f.den - 1) / f.den;
  if (layer > 0 && lo <= reduced && reduced <= hi) return layer;
  const std::int64_t full = (2 * std::int64_t{reduced} * f.den + f.num) / (2 * std::int64_t{f.num});
  return static_cast<std::int32_t>(std::min<std::int64_t>(full, INT32_MAX));
}

ScatterFrame FrameAtHostScale(const PF_InData* in_data, std::int32_t w, std::int32_t h,
                              std::int32_t x, std::int32_t y) {
  const ScaleFactor fx = FactorOf(in_data->downsample_x), fy = FactorOf(in_data->downsample_y);
  return ScatterFrame{
      FullExtent(w, in_data->width, fx), FullExtent(h, in_data->height, fy), x, y, fx, fy};
}

namespace {

// Bands at most, and rows at least in a band: more bands than the host has
// threads even out bands of unequal work; each band runs the whole stamp
// list, so very thin ones cost more than they share.
constexpr A_long kMaxBands = 32;
constexpr std::int32_t kMinBandRows = 32;

// What the band callback needs. A band is claimed before it is drawn, so a
// host that calls an index twice, or fails part-way, never gets a band
// composited twice; whatever no host thread claimed is drawn afterwards on
// the calling thread.
struct Bands {
  const PreparedScatter* pass;
  A_long count;
  std::atomic<bool> claimed[kMaxBands];
};

PF_Err DrawBand(void* refcon, A_long, A_long i, A_long) {
  auto* b = static_cast<Bands*>(refcon);
  if (i < 0 || i >= b->count) return PF_Err_BAD_CALLBACK_PARAM;
  if (b->claimed[i].exchange(true, std::memory_order_acq_rel)) return PF_Err_NONE;
  const RowRange r = BandRows(b->pass->height(), b->count, i);
  b->pass->RenderRows(r.y0, r.y1);
  return PF_Err_NONE;
}

}  // namespace

void DrawPass(const PF_InData* in_data, const PreparedScatter& pass) {
  Bands bands{&pass, std::clamp<A_long>(pass.height() / kMinBandRows, 1, kMaxBands), {}};
  for (std::atomic<bool>& c : bands.claimed) c.store(false, std::memory_order_relaxed);
  SPBasicSuite* basic = in_data->pica_basicP;
  const void* p = nullptr;
  if (bands.count > 1 && basic != nullptr && basic->AcquireSuite != nullptr &&
      basic->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2, &p) == 0) {
    const auto* suite = static_cast<const PF_Iterate8Suite2*>(p);
    // Its result does not matter: any band left undrawn is drawn below.
    if (suite != nullptr && suite->iterate_generic != nullptr)
      suite->iterate_generic(bands.count, &bands, &DrawBand);
    if (basic->ReleaseSuite != nullptr)
      basic->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  }
  for (A_long i = 0; i < bands.count; ++i) DrawBand(&bands, 0, i, bands.count);
}

PF_Err ScatterLayers(const PF_InData* in_data, const PF_ParamDef params[kNumParams],
                     const PF_EffectWorld* input, const PF_EffectWorld* output,
                     const ScatterFrame* frame, bool float_ok, int bitdepth) {
  const PF_EffectWorld* sprite = &params[kPngLayer].u.ld;
  const PF_EffectWorld* matte = &params[kMatteLayer].u.ld;
  const PF_EffectWorld* mask = matte->data != nullptr ? matte : input;

  const PF_EffectWorld* worlds[] = {output, sprite, mask};
  PixelFormat formats[] = {PixelFormat::k8Bit, PixelFormat::k8Bit, PixelFormat::k8Bit};
  bool drawable = true;
  if (PF_Err err = LookUpPixelFormats(in_data, worlds, formats, 3, bitdepth, &drawable)) return err;
  if (!drawable) return PF_Err_NONE;
  if (!float_ok)
    for (const PixelFormat f : formats)
      if (f == PixelFormat::kFloat) return PF_Err_NONE;

  const World out = ToWorld(output, formats[0]);
  PreparedScatter pass;
  const ScatterStatus status = pass.Prepare(
      ResolveSettings(params), ToWorld(sprite, formats[1]), ToWorld(mask, formats[2]),
      frame != nullptr ? *frame : FrameAtHostScale(in_data, out.width, out.height, 0, 0), out);
  if (status == ScatterStatus::kOutOfMemory) return PF_Err_OUT_OF_MEMORY;
  DrawPass(in_data, pass);
  return PF_Err_NONE;
}

}  // namespace ostra::effect
