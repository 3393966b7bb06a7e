#include "fxhost/cli/effect_hints.h"

#include "fxhost/base/keyframes.h"
#include "fxhost/cli/controls.h"
#include "fxhost/images/alpha.h"

namespace fxhost::cli {
namespace {

// The parameter index of the control named `name`, 0 when there is none.
int ControlNamed(const std::vector<PF_ParamDef>& params, const char* name) {
  std::string unused;
  const int index = FindControl(params, name, &unused);
  return index > 0 ? index : 0;
}

// The image a layer control shows at frame f, null when it shows none or one
// without pixels.
const Image* LayerShown(const Scene& scene, int param, int f) {
  const auto it = scene.tracks.find(param);
  if (param == 0 || it == scene.tracks.end() || it->second.empty()) return nullptr;
  const double v = ValueAt(it->second, f, false);
  if (v < 0 || v >= double(scene.images.size())) return nullptr;
  const Image* image = &scene.images[std::size_t(v)];
  return image->width > 0 && image->height > 0 ? image : nullptr;
}

// Ostrafelwinder scatters copies of its PNG Layer where its matte's alpha is
// not zero; the matte is the Matte Layer when that has pixels, else the
// effect's own layer. A matte without a transparent pixel lets stamps land
// everywhere, which a white-on-black matte without alpha does by surprise.
class ScatterMatteHint : public EffectHints {
 public:
  explicit ScatterMatteHint(const std::vector<PF_ParamDef>& params)
      : stamp_(ControlNamed(params, "PNG Layer")), matte_(ControlNamed(params, "Matte Layer")) {}

  std::string FrameWarning(const Scene& scene, int f) const override {
    if (!LayerShown(scene, stamp_, f)) return "";  // nothing is stamped
    const Image* matte = LayerShown(scene, matte_, f);
    if (!NoTransparentPixel(matte ? *matte : scene.layer)) return "";
    return "every pixel is inside the matte; stamps land everywhere (the matte is read from its "
           "alpha)";
  }

 private:
  int stamp_, matte_;  // parameter indices, 0 when the effect has no such control
};

}  // namespace

std::unique_ptr<const EffectHints> HintsFor(const std::string& match_name,
                                            const std::vector<PF_ParamDef>& params) {
  if (match_name == "ADBE Ostrafelw") return std::make_unique<ScatterMatteHint>(params);
  return nullptr;
}

}  // namespace fxhost::cli
