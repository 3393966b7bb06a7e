// The host services a plug-in calls that a run counts, and can make fail
// (runtime/host.h, Fault), by name: the runtime's callbacks and the one
// suite function the suites count for it.
#pragma once

#include <string_view>

namespace fxhost {

enum class Callback : int {
  kRegister,  // the PluginDataEntryFunction2 registration callback
  kAddParam,
  kCheckoutParam,
  kCheckinParam,
  kCopy,
  kCheckoutLayer,        // pre-render
  kCheckoutLayerPixels,  // render
  kCheckinLayerPixels,
  kCheckoutOutput,
  kAcquireSuite,
  kReleaseSuite,
  kGetPixelFormat,
  kCount
};
const char* CallbackName(Callback c);  // "checkout_param", ...
bool ParseCallback(std::string_view name, Callback* out);

}  // namespace fxhost
