// The basic suite, through which the plug-in acquires every other: its
// AcquireSuite and ReleaseSuite, counted and checked against the call in
// progress, with the world suite's PF_GetPixelFormat checked here too.
#include <cstdint>
#include <cstring>

#include "fxhost/lib/host_impl.h"
#include "fxhost/lib/suites.h"

namespace fxhost {
namespace {

// What AcquireSuite answers for a suite this host does not provide.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite);
SPErr ReleaseSuite(const char* name, std::int32_t version);
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);

}  // namespace

// iterate_generic runs on the pool of the host whose call is in progress on
// the calling thread, and reports to that call.
constinit const IterateSuiteHooks kIterateHooks = {
    [] { return t_scope != nullptr ? t_scope->host->Pool() : nullptr; },
    [](const char* text) {
      if (t_scope != nullptr) Violation(t_scope, text);
    }};

constinit SPBasicSuite g_basic_suite = {AcquireSuite, ReleaseSuite, nullptr, nullptr,
                                        nullptr,      nullptr,      nullptr};

namespace {

PF_WorldSuite2Full MakeWorldSuite() {
  PF_WorldSuite2Full w = *static_cast<const PF_WorldSuite2Full*>(FindSuite(kPFWorldSuite, 2));
  w.PF_GetPixelFormat = GetPixelFormat;  // with the host's checks and fault injection
  return w;
}
const PF_WorldSuite2Full g_world_suite = MakeWorldSuite();

SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  CallScope* s = Enter(nullptr, false, "AcquireSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (!name || !suite) {
    Violation(s, "AcquireSuite was passed a null name or suite pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kAcquireSuite)) return e;
  if (std::strcmp(name, kPFWorldSuite) == 0 && version == kPFWorldSuiteVersion2) {
    *suite = &g_world_suite;
  } else if (std::strcmp(name, kSPBasicSuite) == 0 && version == kSPBasicSuiteVersion) {
    *suite = &g_basic_suite;
  } else if (const void* iterate = IterateSuite(kIterateHooks, name, version)) {
    *suite = Iterate8Suite(static_cast<const PF_Iterate8Suite2*>(iterate));
  } else if (const void* table = FindSuite(name, version)) {
    *suite = table;
  } else if (const void* opaque = FindOpaqueSuite(name, version)) {
    *suite = opaque;  // served, but not implemented: each call is reported
    s->host->AskedSuite(name, version, false, true);
    ++s->suites;
    return PF_Err_NONE;
  } else {
    *suite = nullptr;
    s->host->AskedSuite(name, version, false);
    s->host->MissingSuite(name, version);
    return kSuiteNotFound;
  }
  s->host->AskedSuite(name, version, true);
  ++s->suites;
  return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, std::int32_t version) {
  (void)version;
  CallScope* s = Enter(nullptr, false, "ReleaseSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err fault = s->host->Count(Callback::kReleaseSuite);
  if (--s->suites < 0) {
    Violation(
        s, std::string("ReleaseSuite of ") + (name ? name : "(null)") + " that was not acquired");
    s->suites = 0;
  }
  return fault;
}

PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  CallScope* s = Enter(nullptr, false, "PF_GetPixelFormat");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (!world || !format) {
    Violation(s, "PF_GetPixelFormat was passed a null world or format");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kGetPixelFormat)) return e;
  // A world made by this host has its own depth (the effect may make worlds
  // of any depth); a world without pixels has the render's.
  if (const HostWorld* w = world->data ? HostWorld::Containing(world->data) : nullptr) {
    *format = PixelFormatOf(w->depth());
    return PF_Err_NONE;
  }
  if (world->data || !s->frame) {
    Violation(s, "PF_GetPixelFormat of a world not made by this host");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *format = PixelFormatOf(s->frame->scene->depth);
  return PF_Err_NONE;
}

}  // namespace

}  // namespace fxhost
