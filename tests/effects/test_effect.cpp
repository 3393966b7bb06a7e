// A small effect for testing how fxhost loads and runs effects, written in
// the C subset (no C++ runtime, no exceptions) as third-party effects often
// are. The build chooses the name of its entry point (TEST_ENTRY) and whether
// it exports PluginDataEntryFunction2 (TEST_DATA_ENTRY); the environment
// variable FXHOST_TEST_EFFECT chooses what it does:
//   (unset)        sets up with one slider and renders nothing
//   segv, ill, fpe faults in GLOBAL_SETUP: null pointer write, illegal
//                  instruction, integer division by zero
//   params_segv    faults in PARAMS_SETUP
//   entry_segv     faults in PluginDataEntryFunction2
//   load_segv      faults while the module is loaded (a static initialiser)
//   suite          asks for a suite no host provides ("Test Missing Suite"
//                  version 1) at GLOBAL_SETUP and carries on without it
//   suite_crash    the same, then uses the null suite it was given
// Built as needs_absent (TEST_NEEDS_ABSENT), it imports two libraries that
// are not installed anywhere the loader looks, and cannot be loaded.
//   exit, abort    ends the process in GLOBAL_SETUP: exit(0), abort()
//   params_exit    exit(0) in PARAMS_SETUP
//   prerender_exit exit(0) in SMART_PRE_RENDER
//   thread_segv    in GLOBAL_SETUP, a thread of its own writes through a null
//                  pointer (the command waits for it)
//   thread_abort   likewise, the thread calls abort() (as an exception nobody
//                  catches does, in an effect with a C++ runtime of its own)
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "host/effect.h"
#include "hostapi/ae_effect.h"

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef TEST_ENTRY
#error "TEST_ENTRY must name the effect's entry point"
#endif

namespace {

bool Mode(const char* mode) {
  const char* m = getenv("FXHOST_TEST_EFFECT");
  return m && strcmp(m, mode) == 0;
}

// Faults the compiler cannot see coming: the null pointer and the zero come
// through volatile variables.
int* volatile g_null = nullptr;
volatile int g_one = 1, g_zero = 0;
volatile int g_sink = 0;

void NullWrite() { *g_null = 1; }
void DivideByZero() { g_sink = g_one / g_zero; }

void Abort() { abort(); }

// Runs fn on a thread of the effect's own and waits for it.
#if defined(_WIN32)
DWORD WINAPI ThreadMain(void* fn) {
  reinterpret_cast<void (*)()>(fn)();
  return 0;
}
void OnOwnThread(void (*fn)()) {
  HANDLE t = CreateThread(nullptr, 0, ThreadMain, reinterpret_cast<void*>(fn), 0, nullptr);
  if (t) WaitForSingleObject(t, INFINITE);
}
#else
void* ThreadMain(void* fn) {
  reinterpret_cast<void (*)()>(fn)();
  return nullptr;
}
void OnOwnThread(void (*fn)()) {
  pthread_t t;
  if (pthread_create(&t, nullptr, ThreadMain, reinterpret_cast<void*>(fn)) == 0)
    pthread_join(t, nullptr);
}
#endif

// A static initialiser: runs while the system loads the module.
int LoadTimeCheck() {
  if (Mode("load_segv")) NullWrite();
  return 0;
}
const int g_loaded = LoadTimeCheck();

// The suite it asks for; laid out as the handle suite's first function.
struct HandleSuite {
  void* (*host_new_handle)(unsigned long long size);
};

#if TEST_NEEDS_ABSENT
// Functions of two libraries that are not where the loader looks: the
// module cannot load, so they are never called.
extern "C" int fxhost_absent_a();
extern "C" int fxhost_absent_b();
#endif

PF_Err GlobalSetup(PF_InData* in, PF_OutData* out) {
#if TEST_NEEDS_ABSENT
  g_sink = fxhost_absent_a() + fxhost_absent_b();
#endif
  if (Mode("segv")) NullWrite();
  if (Mode("ill")) __builtin_trap();
  if (Mode("fpe")) DivideByZero();
  if (Mode("exit")) exit(0);
  if (Mode("abort")) abort();
  if (Mode("thread_segv")) OnOwnThread(NullWrite);
  if (Mode("thread_abort")) OnOwnThread(Abort);
  if (Mode("suite") || Mode("suite_crash")) {
    const void* suite = nullptr;
    const SPErr err = in->pica_basicP->AcquireSuite("Test Missing Suite", 1, &suite);
    if (Mode("suite_crash"))
      g_sink = static_cast<const HandleSuite*>(suite)->host_new_handle(16) != nullptr;
    if (!err) in->pica_basicP->ReleaseSuite("Test Missing Suite", 1);
  }
  out->my_version = ostra::effect::kVersion;
  out->out_flags = ostra::effect::kOutFlags;
  out->out_flags2 = ostra::effect::kOutFlags2;
  return PF_Err_NONE + g_loaded;
}

PF_Err ParamsSetup(PF_InData* in, PF_OutData* out) {
  if (Mode("params_segv")) NullWrite();
  if (Mode("params_exit")) exit(0);
  PF_ParamDef def;
  memset(&def, 0, sizeof def);
  def.param_type = PF_Param_SLIDER;
  def.uu.id = 1;
  PF_STRNNCPY(def.name, "Amount", sizeof def.name);
  def.u.sd.valid_max = def.u.sd.slider_max = 10;
  if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &def)) return err;
  out->num_params = 2;
  return PF_Err_NONE;
}

}  // namespace

#if TEST_DATA_ENTRY
TEST_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr, PF_PluginDataCB2, SPBasicSuite*,
                                            const char*, const char*) {
  if (Mode("entry_segv")) NullWrite();
  return PF_Err_NONE;
}
#endif

TEST_EXPORT PF_Err TEST_ENTRY(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**,
                              PF_LayerDef*, void*) {
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(in, out);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in, out);
    case PF_Cmd_SMART_PRE_RENDER:
      if (Mode("prerender_exit")) exit(0);
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}
