// The plug-in's two entry points and the command dispatcher.
#include <exception>
#include <new>

#include "host/effect.h"

namespace ostra::effect {
namespace {

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(in_data, out_data, params, output);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data, params, output);
    case PF_Cmd_SMART_PRE_RENDER:
      if (extra == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return PreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      if (extra == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_RENDER:
      return LegacyRender(in_data, out_data, params, output);
    default:               // frame set-up and set-down among them: nothing to prepare
      return PF_Err_NONE;  // nothing to do for any other command
  }
}

}  // namespace
}  // namespace ostra::effect

extern "C" OSTRA_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                          PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  // An exception that reached the host would take the host down with the
  // user's unsaved work, so every one ends here as an error code.
  try {
    return ostra::effect::Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (PF_Err err) {
    return err;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

// The PiPL describes the effect completely; nothing is registered here.
extern "C" OSTRA_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr, PF_PluginDataCB2,
                                                        SPBasicSuite*, const char*, const char*) {
  return PF_Err_NONE;
}
