/*
 * Turns each Callback value into a fixed name and back, through a single table indexed by the
 * enumerator's value. CallbackName indexes the table directly, and ParseCallback scans it for an
 * exact match.
 */
#include "fxhost/base/callbacks.h"

#include <cstddef>
#include <iterator>

namespace fxhost {
namespace {

// Listed in the enumerator order, so position i is the name of Callback(i).
constexpr const char* kCallbackNames[] = {"register",
                                          "add_param",
                                          "checkout_param",
                                          "checkin_param",
                                          "copy",
                                          "checkout_layer",
                                          "checkout_layer_pixels",
                                          "checkin_layer_pixels",
                                          "checkout_output",
                                          "AcquireSuite",
                                          "ReleaseSuite",
                                          "PF_GetPixelFormat"};
// Keeps the table's length in step with Callback::kCount.
static_assert(std::size(kCallbackNames) == std::size_t(Callback::kCount));

}  // namespace

// Does no bounds check, so c must be below kCount.
const char* CallbackName(Callback c) { return kCallbackNames[std::size_t(c)]; }

// The match is exact and case-sensitive. With no match, *out is left untouched and the call
// returns false.
bool ParseCallback(std::string_view name, Callback* out) {
  for (std::size_t i = 0; i < std::size(kCallbackNames); ++i)
    if (name == kCallbackNames[i]) {
      *out = Callback(i);
      return true;
    }
  return false;
}

}  // namespace fxhost
