// The host's checks of what the plug-in leaves behind: lent worlds returned
// unchanged, nothing still checked out after a frame, no bytes written
// outside the output, and no handles or worlds left after the last command.
#include <string>
#include <utility>

#include "fxhost/runtime/host_state.h"
#include "fxhost/suites/suites.h"

namespace fxhost {

void CheckReturned(CallScope* s, const Loan& loan, const std::string& what) {
  if (!loan.world) return;
  std::string where = loan.world->OutsideDamage();
  if (where.empty()) where = loan.world->PaddingDamage();
  if (!where.empty())
    Violation(s, what + ": bytes outside the world's pixels were overwritten: " + where);
  else if (loan.world->Hash(s->host->Bands()) != loan.hash)
    Violation(s, what + ": the plug-in wrote into a layer lent for reading");
}

void CheckFrameLeftovers(Host::Impl& h, CallScope& scope, FrameState& state, Protocol protocol) {
  FrameResult& result = *state.result;
  // What the render left behind. Parameters must always come back; the layer
  // pixels may stay out after an error (the host releases them then).
  scope.command = protocol == Protocol::kLegacy ? "after FRAME_SETDOWN" : "after SMART_RENDER";
  std::string idx;
  int layers_out = 0;
  for (auto& [rec, loan] : state.params_out)
    if (loan.world) {
      idx += ' ';
      idx += std::to_string(loan.index);
      ++layers_out;
    }
  if (layers_out)
    Violation(&scope, std::to_string(layers_out) + " layer parameter(s) left checked out (indices" +
                          idx + ")");
  result.layer_pixels_left = int(state.pixels_out.size());
  if (result.err == PF_Err_NONE && !state.pixels_out.empty())
    Violation(&scope, "a successful render left layer pixels checked out");
  for (auto& [id, loan] : state.pixels_out) CheckReturned(&scope, loan, "layer");
  CheckReturned(&scope, state.legacy_input, "the effect's layer (params[0])");
  // Writing past the world's memory is a fault; writing its row padding
  // (inside rowbytes x height, where hosts let it pass) only a warning.
  if (state.output) {
    if (std::string where = state.output->OutsideDamage(); !where.empty())
      Violation(&scope, "bytes outside the output world's memory were overwritten: " + where);
    else if (std::string pad = state.output->PaddingDamage(); !pad.empty())
      h.Warn(
          "the effect wrote into the output world's row padding, where no pixels are "
          "(allowed: the padding is the world's memory): " +
          pad);
  }
}

void CheckEffectLeftovers(Host::Impl& h, CallScope& scope, PF_Handle sequence_data,
                          PF_Handle global_data) {
  scope.command = "after GLOBAL_SETDOWN";
  // Some effects leave their sequence or global data, or worlds, for the
  // host to free: noted, and freed; any other handle left is a leak.
  for (auto [handle, what] : {std::pair{sequence_data, "sequence"}, {global_data, "global"}})
    if (handle && IsLiveHandle(handle)) {
      h.warnings.push_back(std::string("the effect left its ") + what +
                           " data for the host to free");
      HostHandles().host_dispose_handle(handle);
    }
  if (const std::size_t n = LiveHandleCount())
    Violation(&scope, std::to_string(n) + " handle(s) the effect made were never disposed (" +
                          LiveHandleSizes() + ")");
  // A world left is freed as hosts free them when the effect goes (After
  // Effects renders on): noted, not a fault.
  if (const std::size_t n = LiveWorldCount())
    h.warnings.push_back(std::to_string(n) +
                         " world(s) the effect made were never disposed; the host freed them");
  FreeAllHandlesAndWorlds();
}

}  // namespace fxhost
