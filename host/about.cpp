// PF_Cmd_ABOUT: what the host shows in its About box for the effect.
#include <cstdio>
#include <string_view>

#include "host/effect.h"

namespace ostra::effect {

PF_Err About(PF_InData*, PF_OutData* out_data) {
  if (out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The display name without the terminating zero the PiPL stores with it.
  const std::string_view name = kName.substr(0, kName.find('\0'));
  // snprintf truncates and terminates; the text is far below the 256 bytes.
  std::snprintf(out_data->return_msg, sizeof(out_data->return_msg),
                "%.*s %lu.%lu.%lu\nScatters seeded, turned copies of an image layer over the "
                "layer, inside a matte.",
                static_cast<int>(name.size()), name.data(),
                static_cast<unsigned long>(kVersionMajor),
                static_cast<unsigned long>(kVersionMinor), static_cast<unsigned long>(kVersionBug));
  return PF_Err_NONE;
}

}  // namespace ostra::effect
