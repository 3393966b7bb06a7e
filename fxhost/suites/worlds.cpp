// The worlds the suites and legacy callbacks make and dispose, at any depth
// (rows packed, guard bytes around them), their pixel formats and pixel
// data.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "fxhost/base/memory_limit.h"
#include "fxhost/base/world.h"
#include "fxhost/suites/context.h"
#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"
#include "fxhost/suites/world_access.h"

namespace fxhost {
namespace {

std::mutex g_worlds_mutex;  // the worlds made through the world suites
std::map<const void*, std::unique_ptr<HostWorld>>& SuiteWorlds() {
  static auto* w = new std::map<const void*, std::unique_ptr<HostWorld>>;
  return *w;
}
std::uint64_t g_world_bytes = 0;  // what they take (under g_worlds_mutex)

PF_Err MakeWorld(A_long width, A_long height, Depth depth, PF_EffectWorld* world,
                 const char* what) {
  if (!world || width < 0 || height < 0) {
    SuiteViolation(std::string(what) + " was passed a null world or a negative size");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A size whose row bytes a record cannot hold is no world; one beyond the
  // run's memory limit (with the effect's other worlds) is memory the host
  // does not have.
  const std::uint64_t bytes = HostWorld::BytesFor(width, height, depth, 0);
  if (bytes == 0) return PF_Err_OUT_OF_MEMORY;
  const std::uint64_t limit = MemoryLimit();
  {
    std::lock_guard<std::mutex> lock(g_worlds_mutex);
    if (limit != 0 && (bytes > limit || g_world_bytes > limit - bytes)) return PF_Err_OUT_OF_MEMORY;
    g_world_bytes += bytes;
  }
  // Rows packed: effects index their own worlds by width as often as by
  // rowbytes. The guard bytes before and after the pixels stay.
  std::unique_ptr<HostWorld> w;
  try {
    w = std::make_unique<HostWorld>(width, height, depth, true, 0);  // pixels cleared
  } catch (const std::bad_alloc&) {
    w.reset();
  }
  std::lock_guard<std::mutex> lock(g_worlds_mutex);
  if (!w || !w->record()->data) {
    g_world_bytes -= bytes;
    if (!w) return PF_Err_OUT_OF_MEMORY;
    *world = *w->record();  // empty: nothing to keep
    return PF_Err_NONE;
  }
  *world = *w->record();
  SuiteWorlds()[world->data] = std::move(w);
  return PF_Err_NONE;
}

PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld* world) {
  if (!world) return PF_Err_BAD_CALLBACK_PARAM;
  if (!world->data) return PF_Err_NONE;
  std::unique_ptr<HostWorld> w;
  {
    std::lock_guard<std::mutex> lock(g_worlds_mutex);
    auto it = SuiteWorlds().find(world->data);
    if (it != SuiteWorlds().end()) {
      w = std::move(it->second);
      SuiteWorlds().erase(it);
      g_world_bytes -= HostWorld::BytesFor(w->width(), w->height(), w->depth(), 0);
    }
  }
  if (!w) {
    SuiteViolation("dispose_world of a world not made by new_world");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::string where = w->OutsideDamage();
  if (where.empty()) where = w->PaddingDamage();
  if (!where.empty())
    SuiteViolation("bytes outside the pixels of a world made by new_world were overwritten: " +
                   where);
  std::memset(world, 0, sizeof *world);
  return PF_Err_NONE;
}

PF_Err NewWorld1(PF_ProgPtr, A_long width, A_long height, PF_NewWorldFlags flags,
                 PF_EffectWorld* world) {
  return MakeWorld(width, height, (flags & PF_NewWorldFlag_DEEP_PIXELS) ? Depth::k16 : Depth::k8,
                   world, "new_world");
}

PF_Err NewWorld2(PF_ProgPtr, A_long width, A_long height, PF_Boolean, PF_PixelFormat format,
                 PF_EffectWorld* world) {
  Depth d;
  if (!DepthOfFormat(format, &d)) return PF_Err_BAD_CALLBACK_PARAM;
  return MakeWorld(width, height, d, world, "PF_NewWorld");
}

// A world made by this host has its own depth (the effect may make worlds
// of any depth); a world without pixels, in a frame, has the render's.
// Counted, and made to fail, as the host's own callbacks are.
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (RefuseStrayCall()) return PF_Err_BAD_CALLBACK_PARAM;
  if (!world || !format) {
    SuiteViolation("PF_GetPixelFormat was passed a null world or format");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = CountCall(Callback::kGetPixelFormat)) return e;
  if (const HostWorld* w = world->data ? HostWorld::Containing(world->data) : nullptr) {
    *format = PixelFormatOf(w->depth());
    return PF_Err_NONE;
  }
  Depth depth;
  if (world->data || !CurrentFrameDepth(&depth)) {
    SuiteViolation("PF_GetPixelFormat of a world not made by this host");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *format = PixelFormatOf(depth);
  return PF_Err_NONE;
}

const PF_WorldSuite1 kWorldSuite1 = {NewWorld1, DisposeWorld};
const PF_WorldSuite2Full kWorldSuite2 = {NewWorld2, DisposeWorld, GetPixelFormat};

PF_Err AddSupportedPixelFormat(PF_ProgPtr, PF_PixelFormat) { return PF_Err_NONE; }
PF_Err ClearSupportedPixelFormats(PF_ProgPtr) { return PF_Err_NONE; }
const PF_PixelFormatSuite2 kPixelFormatSuite = {AddSupportedPixelFormat,
                                                ClearSupportedPixelFormats};

template <typename Pixel, Depth D>
PF_Err GetPixelData(PF_EffectWorld* world, PF_PixelPtr pixels, Pixel** out) {
  Depth d;
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = nullptr;
  if (!Usable(world, "get_pixel_data") || !DepthOfWorld(world, &d) || d != D)
    return PF_Err_BAD_CALLBACK_PARAM;
  *out = reinterpret_cast<Pixel*>(pixels ? pixels : world->data);
  return PF_Err_NONE;
}
PF_Err GetPixelDataGpu(PF_EffectWorld*, void** out) {
  if (out) *out = nullptr;
  return PF_Err_INVALID_CALLBACK;  // no GPU worlds here
}
const PF_PixelDataSuite2 kPixelDataSuite = {
    GetPixelData<PF_Pixel, Depth::k8>, GetPixelData<PF_Pixel16, Depth::k16>,
    GetPixelData<PF_PixelFloat, Depth::kFloat>, GetPixelDataGpu};

const SuiteEntry kWorldSuites[] = {
    {kPFWorldSuite, 1, &kWorldSuite1},
    {kPFWorldSuite, 2, &kWorldSuite2},
    {kPFPixelFormatSuite, 2, &kPixelFormatSuite},
    {kPFPixelDataSuite, 2, &kPixelDataSuite},
};

}  // namespace

std::size_t LiveWorldCount() {
  std::lock_guard<std::mutex> lock(g_worlds_mutex);
  return SuiteWorlds().size();
}

void FreeAllWorlds() {
  std::map<const void*, std::unique_ptr<HostWorld>> worlds;
  {
    std::lock_guard<std::mutex> lock(g_worlds_mutex);
    worlds.swap(SuiteWorlds());
    g_world_bytes = 0;
  }
}

std::span<const SuiteEntry> WorldSuites() { return kWorldSuites; }

void FillWorldCallbacks(PF_UtilCallbacks* u) {
  u->new_world = Slot(NewWorld1);
  u->dispose_world = Slot(DisposeWorld);
  u->get_pixel_data8 = Slot(GetPixelData<PF_Pixel, Depth::k8>);
  u->get_pixel_data16 = Slot(GetPixelData<PF_Pixel16, Depth::k16>);
}

}  // namespace fxhost
