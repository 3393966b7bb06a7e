// PF_Cmd_GLOBAL_SETUP: the effect's version and capabilities.
#include "host/effect.h"

namespace ostra::effect {

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  out_data->my_version = kVersion;
  out_data->out_flags = kOutFlags;
  out_data->out_flags2 = kOutFlags2;
  return PF_Err_NONE;
}

}  // namespace ostra::effect
