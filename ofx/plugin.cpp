// The binary's two exported functions and the plug-in's entry point: every
// action goes through MainEntry, which lets nothing thrown leave it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "ofx/effect.h"
#include "ofx/ofxapi/ofx_layout_checks.h"

#if defined(_WIN32)
// Both forms make the two C entry points visible outside the shared library.
#define OSTRA_OFX_EXPORT __declspec(dllexport)
#else
#define OSTRA_OFX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
OSTRA_OFX_EXPORT int OfxGetNumberOfPlugins(void);
OSTRA_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth);
}

namespace ostra::ofx {
namespace {

// Set by SetHost. Until it is set, Fetch returns null and Load reports
// kOfxStatErrMissingHostFeature.
OfxHost* g_host = nullptr;
Suites g_suites;

template <typename Suite>
const Suite* Fetch(const char* name, int version) {
  if (g_host == nullptr || g_host->fetchSuite == nullptr) return nullptr;
  return static_cast<const Suite*>(g_host->fetchSuite(g_host->host, name, version));
}

OfxStatus Load() {
  // The suites are cleared first so a later Load keeps no pointers from an earlier one. The
  // memory, thread and message suites are optional; the property, effect and parameter suites are
  // required.
  g_suites = Suites{};
  g_suites.prop = Fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
  g_suites.effect = Fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
  g_suites.param = Fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
  g_suites.memory = Fetch<OfxMemorySuiteV1>(kOfxMemorySuite, 1);
  g_suites.thread = Fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  g_suites.message = Fetch<OfxMessageSuiteV1>(kOfxMessageSuite, 1);
  if (g_suites.prop == nullptr || g_suites.effect == nullptr || g_suites.param == nullptr)
    return kOfxStatErrMissingHostFeature;
  return kOfxStatOK;
}

void SetHost(OfxHost* host) { g_host = host; }

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle out_args) {
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
  if (is(kOfxActionLoad)) return Load();
  if (is(kOfxActionUnload)) return kOfxStatOK;
  // Everything else needs the suites Load fetched.
  if (g_suites.prop == nullptr || g_suites.effect == nullptr || g_suites.param == nullptr)
    return kOfxStatErrMissingHostFeature;
  if (is(kOfxActionDescribe)) return Describe(effect);
  if (is(kOfxImageEffectActionDescribeInContext)) return DescribeInContext(effect, in_args);
  if (is(kOfxActionCreateInstance)) return CreateInstance(effect);
  if (is(kOfxActionDestroyInstance)) return DestroyInstance(effect);
  if (is(kOfxImageEffectActionGetRegionOfDefinition))
    return GetRegionOfDefinition(effect, in_args, out_args);
  if (is(kOfxImageEffectActionGetRegionsOfInterest))
    return GetRegionsOfInterest(effect, in_args, out_args);
  if (is(kOfxImageEffectActionGetClipPreferences)) return GetClipPreferences(effect, out_args);
  if (is(kOfxImageEffectActionIsIdentity)) return IsIdentity(effect, in_args, out_args);
  if (is(kOfxImageEffectActionRender)) return Render(effect, in_args);
  // Actions handled by none of the above get kOfxStatReplyDefault, which leaves them to the host.
  return kOfxStatReplyDefault;
}

OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                    OfxPropertySetHandle out_args) {
  // A null action would reach strcmp in Dispatch, so it is rejected first.
  if (action == nullptr) return kOfxStatErrUnknown;
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  try {
    return Dispatch(action, handle, in_args, out_args);
  } catch (const std::bad_alloc&) {
    return Fail(effect, kOfxStatErrMemory, "Ostrafel: out of memory");
  } catch (const std::exception& e) {
    return Fail(effect, kOfxStatFailed, e.what());
  } catch (...) {
    return Fail(effect, kOfxStatFailed, "Ostrafel: unexpected failure");
  }
}

// The fields are positional in OfxPlugin's order, which ofx_layout_checks.h pins. The record has
// static storage, so OfxGetPlugin can hand out its address.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi,
                      kOfxImageEffectPluginApiVersion,
                      kPluginIdentifier,
                      kVersionMajor,
                      kVersionMinor,
                      &SetHost,
                      &MainEntry};

}  // namespace

const Suites& HostSuites() { return g_suites; }

// The message is passed as the argument of "%s", so percent signs in exception text are printed
// rather than read as conversions. Without a message suite, only the status comes back.
OfxStatus Fail(OfxImageEffectHandle effect, OfxStatus status, const char* message) {
  if (g_suites.message != nullptr && g_suites.message->message != nullptr)
    g_suites.message->message(effect, kOfxMessageError, "", "%s", message);
  return status;
}

}  // namespace ostra::ofx

extern "C" {
int OfxGetNumberOfPlugins(void) { return 1; }
// Only index 0 exists, matching the count of 1 above.
OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &ostra::ofx::g_plugin : nullptr; }
}
