// The frei0r entry points: a filter on RGBA8888 frames whose parameters
// are the effect's controls. No exception leaves these functions: a frei0r
// host has no error channel, so a failure passes the frame through.
extern "C" {  // the header declares C functions without saying so
#include <frei0r.h>
}

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "frei0r/instance.h"

using ostra::frei0r::IdOf;
using ostra::frei0r::Instance;
using ostra::frei0r::IsPath;
using ostra::frei0r::kNumControls;

#define OSTRA_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every instance not yet destructed. f0r_deinit ends those a host left
// alive, and with the last of them the band threads, so that no thread of
// the filter runs on in code the host is about to unload.
struct LiveInstances {
  std::mutex mutex;
  std::unordered_set<Instance*> set;
};
LiveInstances& Live() {
  static LiveInstances live;
  return live;
}

}  // namespace

OSTRA_F0R_EXPORT int f0r_init() { return 1; }

OSTRA_F0R_EXPORT void f0r_deinit() {
  std::vector<Instance*> left;
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    left.assign(Live().set.begin(), Live().set.end());
    Live().set.clear();
  }
  for (Instance* inst : left) delete inst;  // the last one joins the band threads
}

OSTRA_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "Ostrafelwinder";
  info->author = "Ostrafelwinder developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 5;
  info->minor_version = 6;
  info->num_params = kNumControls;
  info->explanation =
      "Scatters seeded, rotated copies of a PNG over the frame where a matte (or the frame's "
      "alpha) is not transparent";
}

OSTRA_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kNumControls) return;
  const ostra::controls::Id id = IdOf(index);
  info->name = ostra::controls::ControlOf(id).name;
  info->type = IsPath(id) ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE;
  info->explanation = ostra::frei0r::Explanation(id);
}

OSTRA_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width == 0 || height == 0 || width > (1u << 15) || height > (1u << 15)) return nullptr;
  Instance* inst = nullptr;
  try {
    inst = new Instance(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                        ostra::frei0r::SharedBandPool());
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().set.insert(inst);
    return inst;
  } catch (...) {
    delete inst;
    return nullptr;
  }
}

OSTRA_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  auto* inst = static_cast<Instance*>(instance);
  {
    // One that f0r_deinit already ended is not freed twice.
    std::lock_guard<std::mutex> lock(Live().mutex);
    if (Live().set.erase(inst) == 0) return;
  }
  delete inst;
}

OSTRA_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kNumControls) return;
  auto* inst = static_cast<Instance*>(instance);
  const ostra::controls::Id id = IdOf(index);
  try {
    if (IsPath(id))
      inst->SetPath(id, *static_cast<const f0r_param_string*>(param));
    else
      inst->SetValue(id, *static_cast<const f0r_param_double*>(param));
  } catch (...) {
    // Out of memory copying a path: the old value stays.
  }
}

OSTRA_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || index < 0 || index >= kNumControls) return;
  const auto* inst = static_cast<const Instance*>(instance);
  const ostra::controls::Id id = IdOf(index);
  if (IsPath(id))
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(inst->Path(id));
  else
    *static_cast<f0r_param_double*>(param) = inst->Value(id);
}

OSTRA_F0R_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe,
                                 uint32_t* outframe) {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  auto* inst = static_cast<Instance*>(instance);
  try {
    inst->Update(inframe, outframe);
  } catch (...) {
    inst->PassThrough(inframe, outframe);  // memory ran out keeping a path
  }
}

// The mixers' entry point, for hosts that call it on filters too.
OSTRA_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                  const uint32_t*, const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}
