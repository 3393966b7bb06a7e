// The scatter pass in one call: prepared, then drawn as a single band.
#include "render/scatter.h"

#include "render/bands.h"

namespace ostra {

ScatterStatus RenderScatter(const ScatterSettings& st, const World& sprite, const World& mask,
                            const ScatterFrame& frame, const World& out, RenderPath path) {
  PreparedScatter pass;
  const ScatterStatus status = pass.Prepare(st, sprite, mask, frame, out, path);
  if (status == ScatterStatus::kOk) pass.RenderRows(0, out.height);
  return status;
}

}  // namespace ostra
