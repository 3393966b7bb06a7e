// Hints fxhost gives its users about particular effects, keyed by the
// effect's match name. This is the one place where fxhost knows an effect:
// its controls by name and what they mean. Any other effect runs exactly the
// same, without hints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fxhost/runtime/host.h"

namespace fxhost::cli {

// What fxhost can tell about the frames of one effect.
class EffectHints {
 public:
  virtual ~EffectHints() = default;
  // A warning about frame f's inputs (the scene as the frame renders it),
  // or "" when there is none. A run prints the first one it gets, once.
  virtual std::string FrameWarning(const Scene& scene, int f) const = 0;
};

// The hints for the effect of `match_name` with the controls `params` (as
// Host::params() holds them), or null when fxhost has none for it.
std::unique_ptr<const EffectHints> HintsFor(const std::string& match_name,
                                            const std::vector<PF_ParamDef>& params);

}  // namespace fxhost::cli
