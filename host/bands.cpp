#include "host/bands.h"

#include <algorithm>
#include <atomic>

#include "hostapi/ae_suites.h"

namespace ostra::effect {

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

}  // namespace ostra::effect
