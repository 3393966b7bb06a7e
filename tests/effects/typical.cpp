// An effect written the way effects built by others commonly are, for
// checking that fxhost hosts them as a host does (check_test_effects.py).
// Written in the C subset. Built twice, each exporting only EntryPointFunc,
// which its PiPL names, and no PluginDataEntryFunction2:
//   typical         renders smartly, at 8, 16 and 32 bits
//   typical_legacy  (TYPICAL_LEGACY) renders through PF_Cmd_RENDER only and
//                   does not declare smart rendering: 8 and 16 bits
// On Windows both import the C runtime of Visual C++ (VCRUNTIME140.dll,
// VCRUNTIME140_1.dll, MSVCP140.dll and api-ms-win-crt-*.dll, through import
// libraries made from msvc_runtime/*.def), as effects built with it do.
//
// GLOBAL_SETUP acquires "PF ANSI Suite" 1, "PF Handle Suite" 2, "PF World
// Suite" 2, "AEGP Utility Suite" 7 and "AEGP Render Queue Suite" 1, calls a
// function of each (of the AEGP ones, which a command-line host only stubs,
// functions 7 and 2) and releases them; its global data is a handle,
// disposed at GLOBAL_SETDOWN. PARAMS_SETUP asks the size of its sequence
// data while that is still null (0), and declares a control of every type
// effects commonly declare, two named in Shift-JIS bytes and two named alike:
//   1 "サイズ"  integer slider  mosaic blocks of this size (1: none)...
//   2 "位置"    point           ...on a grid from this point
//   3 Red       fixed slider    red raised by this percentage towards full
//                               (lowered, below 0)
//   4 Invert    checkbox        colour channels inverted
//   5 Turn      angle           colour channels turned in steps of 120
//                               degrees (red takes green's value, green blue's)
//   6 Mode      popup           Normal | Fill: the output filled with Tint by
//                               the 8-bit fill, whatever the depth
//   7 Tint      colour
//   8 level     checkbox        each colour channel full or 0...
//   9 level     float slider    ...as the luma is at least this percentage
//  10 Grain     group start
//  11 Amount    integer slider  noise of this percentage of full added to the
//                               colour channels; it is written over whole
//                               rows, their padding too, as effects that walk
//                               rowbytes do
//  12 Seed      integer slider  the noise's seed; 0: the frame number
//  13 Reset     button          nothing
//  14           group end
// A render copies its layer into a world of its own first, and never
// disposes that world (the host frees it, with a warning); the smart
// pre-render hands over a handle as pre_render_data with no function to free
// it (freed after the frame, with a warning).
#include <stddef.h>
#include <string.h>

#include "host/effect.h"
#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
// Visual C++'s runtime, under names of ours (MinGW's C library has its own
// memcpy, malloc and the rest).
extern "C" {
void* ostra_vc_memcpy(void* dst, const void* src, size_t n);
void* ostra_vc_memset(void* dst, int c, size_t n);
void ostra_vc_frame_handler4();  // __CxxFrameHandler4: imported, never called
long long ostra_msvcp_perf_frequency();
void* ostra_crt_malloc(size_t n);
void ostra_crt_free(void* p);
size_t ostra_crt_strlen(const char* s);
int* ostra_crt_errno();
}
#define CRT_MEMCPY ostra_vc_memcpy
#define CRT_MEMSET ostra_vc_memset
#define CRT_MALLOC ostra_crt_malloc
#define CRT_FREE ostra_crt_free
#define CRT_STRLEN ostra_crt_strlen
#else
#include <stdlib.h>
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#define CRT_MEMCPY memcpy
#define CRT_MEMSET memset
#define CRT_MALLOC malloc
#define CRT_FREE free
#define CRT_STRLEN strlen
#endif

namespace {

enum {
  kSize = 1,
  kOrigin,
  kRed,
  kInvert,
  kTurn,
  kMode,
  kTint,
  kLevelOn,
  kLevel,
  kGrainStart,
  kAmount,
  kSeed,
  kReset,
  kGrainEnd,
  kNumParams
};

// The application suites: tables of functions a command-line host stubs.
typedef A_long (*AegpFunc)();

PF_Fixed Fix(int v) { return (PF_Fixed)(v * 65536); }

const void* Acquire(PF_InData* in, const char* name, A_long version) {
  const void* suite = NULL;
  return in->pica_basicP->AcquireSuite(name, version, &suite) ? NULL : suite;
}

PF_Err GlobalSetup(PF_InData* in, PF_OutData* out) {
  const PF_ANSICallbacksSuite1* ansi = (const PF_ANSICallbacksSuite1*)Acquire(in, kPFANSISuite, 1);
  const PF_HandleSuite1* handles = (const PF_HandleSuite1*)Acquire(in, kPFHandleSuite, 2);
  const PF_WorldSuite2Full* worlds =
      (const PF_WorldSuite2Full*)Acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2);
  const AegpFunc* utility = (const AegpFunc*)Acquire(in, "AEGP Utility Suite", 7);
  const AegpFunc* queue = (const AegpFunc*)Acquire(in, "AEGP Render Queue Suite", 1);
  PF_Err err =
      ansi && handles && worlds && utility && queue ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
  if (!err) {
    char text[16];
    ansi->sprintf(text, "%d.%d", 5, 6);
    if (strcmp(text, "5.6") != 0) err = PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!err) {
    PF_EffectWorld probe;
    err = worlds->PF_NewWorld(in->effect_ref, 2, 2, 1, PF_PixelFormat_ARGB128, &probe);
    if (!err) err = worlds->PF_DisposeWorld(in->effect_ref, &probe);
  }
  if (!err) {
    utility[7]();
    queue[2]();
    out->global_data = handles->host_new_handle(16);
    if (!out->global_data) err = PF_Err_OUT_OF_MEMORY;
  }
  if (ansi) in->pica_basicP->ReleaseSuite(kPFANSISuite, 1);
  if (handles) in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
  if (worlds) in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  if (utility) in->pica_basicP->ReleaseSuite("AEGP Utility Suite", 7);
  if (queue) in->pica_basicP->ReleaseSuite("AEGP Render Queue Suite", 1);
#if defined(_WIN32)
  // The other runtime DLLs: a function of each called, the frame handler
  // only referenced.
  *ostra_crt_errno() = 0;
  if (ostra_msvcp_perf_frequency() <= 0) err = PF_Err_BAD_CALLBACK_PARAM;
  static void (*volatile frame_handler)() = ostra_vc_frame_handler4;
  (void)frame_handler;
#endif
  out->my_version = ostra::effect::kVersion;
  out->out_flags = ostra::effect::kOutFlags;
#if TYPICAL_LEGACY
  out->out_flags2 = PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
#else
  out->out_flags2 = ostra::effect::kOutFlags2;
#endif
  return err;
}

PF_Err GlobalSetdown(PF_InData* in) {
  const PF_HandleSuite1* handles = (const PF_HandleSuite1*)Acquire(in, kPFHandleSuite, 2);
  if (!handles) return PF_Err_BAD_CALLBACK_PARAM;
  if (in->global_data) handles->host_dispose_handle(in->global_data);
  in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
  return PF_Err_NONE;
}

PF_Err Add(PF_InData* in, PF_ParamDef* def, PF_ParamType type, const char* name, A_long id) {
  def->param_type = type;
  def->uu.id = id;
  CRT_MEMCPY(def->name, name, CRT_STRLEN(name) + 1);
  return in->inter.add_param(in->effect_ref, -1, def);
}

PF_Err ParamsSetup(PF_InData* in, PF_OutData* out) {
  // The size of a handle not made yet is 0.
  const PF_HandleSuite1* handles = (const PF_HandleSuite1*)Acquire(in, kPFHandleSuite, 2);
  if (!handles) return PF_Err_BAD_CALLBACK_PARAM;
  const A_HandleSize null_size = handles->host_get_handle_size(in->sequence_data);
  in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
  if (in->sequence_data || null_size != 0) return PF_Err_BAD_CALLBACK_PARAM;

  PF_ParamDef d;
  PF_Err err = PF_Err_NONE;
#define ADD(type, name, id, ...)       \
  do {                                 \
    CRT_MEMSET(&d, 0, sizeof d);       \
    __VA_ARGS__;                       \
    err = Add(in, &d, type, name, id); \
    if (err) return err;               \
  } while (0)
  ADD(PF_Param_SLIDER, "\x83\x54\x83\x43\x83\x59", kSize, {  // サイズ
    d.u.sd.valid_min = d.u.sd.slider_min = 1;
    d.u.sd.valid_max = d.u.sd.slider_max = 64;
    d.u.sd.dephault = d.u.sd.value = 1;
  });
  ADD(PF_Param_POINT, "\x88\xca\x92\x75", kOrigin, (void)0);  // 位置, default 0%, 0%
  ADD(PF_Param_FIX_SLIDER, "Red", kRed, {
    PF_FixedSliderDef* f = (PF_FixedSliderDef*)&d.u;
    f->valid_min = f->slider_min = Fix(-100);
    f->valid_max = f->slider_max = Fix(100);
    f->precision = 1;
  });
  ADD(PF_Param_CHECKBOX, "Invert", kInvert, ((PF_CheckBoxDef*)&d.u)->u.nameptr = "");
  ADD(PF_Param_ANGLE, "Turn", kTurn, (void)0);
  ADD(PF_Param_POPUP, "Mode", kMode, {
    PF_PopupDef* p = (PF_PopupDef*)&d.u;
    p->num_choices = 2;
    p->dephault = 1;
    p->value = 1;
    p->u.namesptr = "Normal|Fill";
  });
  ADD(PF_Param_COLOR, "Tint", kTint, {
    PF_ColorDef* c = (PF_ColorDef*)&d.u;
    c->dephault.alpha = 255, c->dephault.red = 255, c->dephault.green = 255;
    c->value = c->dephault;
  });
  ADD(PF_Param_CHECKBOX, "level", kLevelOn, ((PF_CheckBoxDef*)&d.u)->u.nameptr = "");
  ADD(PF_Param_FLOAT_SLIDER, "level", kLevel, {
    d.u.fs_d.valid_max = d.u.fs_d.slider_max = 100;
    d.u.fs_d.dephault = 50;
    d.u.fs_d.value = 50;
    d.u.fs_d.precision = 1;
  });
  ADD(PF_Param_GROUP_START, "Grain", kGrainStart, (void)0);
  ADD(PF_Param_SLIDER, "Amount", kAmount, d.u.sd.valid_max = d.u.sd.slider_max = 100);
  ADD(PF_Param_SLIDER, "Seed", kSeed, d.u.sd.valid_max = d.u.sd.slider_max = 1000);
  ADD(PF_Param_BUTTON, "Reset", kReset, ((PF_ButtonDef*)&d.u)->u.namesptr = "Reset");
  ADD(PF_Param_GROUP_END, "", kGrainEnd, (void)0);
#undef ADD
  out->num_params = kNumParams;
  return PF_Err_NONE;
}

// What the controls ask for.
struct Settings {
  A_long size, origin_x, origin_y;
  float red;  // -1 .. 1
  bool invert;
  int turn;  // 0, 1 or 2 steps of 120 degrees
  bool fill;
  PF_Pixel tint;
  bool level_on;
  float level;  // 0 .. 1
  A_long amount, seed, frame;
};

// a / b rounded towards minus infinity (b > 0).
A_long FloorDiv(A_long a, A_long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void Take(A_long i, const PF_ParamDef* p, Settings* s) {
  const void* u = &p->u;
  switch (i) {
    case kSize:
      s->size = p->u.sd.value < 1 ? 1 : p->u.sd.value;
      break;
    case kOrigin:
      s->origin_x = ((const PF_PointDef*)u)->x_value >> 16;
      s->origin_y = ((const PF_PointDef*)u)->y_value >> 16;
      break;
    case kRed:
      s->red = (float)(((const PF_FixedSliderDef*)u)->value / 6553600.0);
      break;
    case kInvert:
      s->invert = ((const PF_CheckBoxDef*)u)->value != 0;
      break;
    case kTurn: {
      // Nearest step of 120 degrees (16.16 degrees).
      const A_long steps = FloorDiv(((const PF_AngleDef*)u)->value + Fix(60), Fix(120));
      s->turn = (int)(((steps % 3) + 3) % 3);
      break;
    }
    case kMode:
      s->fill = ((const PF_PopupDef*)u)->value == 2;
      break;
    case kTint:
      s->tint = ((const PF_ColorDef*)u)->value;
      break;
    case kLevelOn:
      s->level_on = ((const PF_CheckBoxDef*)u)->value != 0;
      break;
    case kLevel:
      s->level = (float)(p->u.fs_d.value / 100.0);
      break;
    case kAmount:
      s->amount = p->u.sd.value;
      break;
    case kSeed:
      s->seed = p->u.sd.value;
      break;
    default:
      break;
  }
}

// Channels of 8 and 16 bits are integers up to their full value; float
// channels are 0 .. 1.
template <typename P>
struct Depth;
template <>
struct Depth<PF_Pixel> {
  typedef int V;
  static V Full() { return 255; }
  static V Round(float f) { return (V)(f + 0.5f); }
  static V Clamp(V v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
};
template <>
struct Depth<PF_Pixel16> {
  typedef int V;
  static V Full() { return 32768; }
  static V Round(float f) { return (V)(f + 0.5f); }
  static V Clamp(V v) { return v < 0 ? 0 : v > 32768 ? 32768 : v; }
};
template <>
struct Depth<PF_PixelFloat> {
  typedef float V;
  static V Full() { return 1.0f; }
  static V Round(float f) { return f; }
  static V Clamp(V v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
};

A_u_long Hash(A_u_long x, A_u_long y, A_u_long seed) {
  A_u_long h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ (h >> 16);
}

// Noise of the given amplitude at (x, y).
int Noise(int amplitude, A_u_long h) {
  return (int)(h % (A_u_long)(2 * amplitude + 1)) - amplitude;
}
float Noise(float amplitude, A_u_long h) {
  return ((float)(h & 0xFFFF) / 65535.0f * 2.0f - 1.0f) * amplitude;
}

template <typename P>
P* At(const PF_EffectWorld* w, A_long x, A_long y) {
  return (P*)((char*)w->data + (ptrdiff_t)y * w->rowbytes) + x;
}

// The column of the block each column of a row takes its pixel from.
A_long BlockStart(A_long x, A_long origin, A_long size) {
  const A_long start = origin + FloorDiv(x - origin, size) * size;
  return start < 0 ? 0 : start;
}

template <typename P>
PF_Err Draw(const PF_EffectWorld* src, PF_EffectWorld* dst, const Settings& s) {
  typedef Depth<P> D;
  typedef typename D::V V;
  const V full = D::Full();
  const A_u_long seed = s.seed ? (A_u_long)s.seed : (A_u_long)s.frame + 1000u;
  const V amplitude = D::Round((float)s.amount / 100.0f * (float)full);
  A_long* columns = (A_long*)CRT_MALLOC(sizeof(A_long) * (size_t)(dst->width + 1));
  if (!columns) return PF_Err_OUT_OF_MEMORY;
  for (A_long x = 0; x < dst->width; ++x) columns[x] = BlockStart(x, s.origin_x, s.size);
  for (A_long y = 0; y < dst->height; ++y) {
    const A_long cy = BlockStart(y, s.origin_y, s.size);
    for (A_long x = 0; x < dst->width; ++x) {
      const A_long cx = columns[x];
      P p;
      CRT_MEMSET(&p, 0, sizeof p);
      if (cx < src->width && cy < src->height) p = *At<P>(src, cx, cy);
      V c[3] = {p.red, p.green, p.blue};
      if (s.turn) {
        const V t[3] = {c[0], c[1], c[2]};
        for (int i = 0; i < 3; ++i) c[i] = t[(i + s.turn) % 3];
      }
      if (s.invert)
        for (int i = 0; i < 3; ++i) c[i] = full - c[i];
      if (s.red > 0)
        c[0] = D::Round((float)c[0] + (float)(full - c[0]) * s.red);
      else if (s.red < 0)
        c[0] = D::Round((float)c[0] * (1.0f + s.red));
      if (s.level_on) {
        const float luma = 0.299f * (float)c[0] + 0.587f * (float)c[1] + 0.114f * (float)c[2];
        const V v = luma >= s.level * (float)full ? full : 0;
        c[0] = c[1] = c[2] = v;
      }
      if (s.amount)
        for (int i = 0; i < 3; ++i)
          c[i] = D::Clamp(c[i] + Noise(amplitude, Hash((A_u_long)x * 3 + i, (A_u_long)y, seed)));
      p.red = c[0], p.green = c[1], p.blue = c[2];
      *At<P>(dst, x, y) = p;
    }
    // Noise walks whole rows, as far as rowbytes reaches: the padding too.
    if (s.amount)
      for (A_long x = dst->width; x < dst->rowbytes / (A_long)sizeof(P); ++x) {
        P p;
        const V v = D::Clamp(full / 2 + Noise(amplitude, Hash((A_u_long)x, (A_u_long)y, seed)));
        p.alpha = p.red = p.green = p.blue = v;
        *At<P>(dst, x, y) = p;
      }
  }
  CRT_FREE(columns);
  return PF_Err_NONE;
}

enum PixelDepth { k8, k16, k32 };

// Copies `input` into `scratch` (a world of the effect's, as large) row by
// row, then draws the output from it.
PF_Err Render(PF_InData* in, const Settings& s, PixelDepth depth, const PF_EffectWorld* input,
              PF_EffectWorld* scratch, PF_EffectWorld* output) {
  typedef PF_Err (*FillFunc)(PF_ProgPtr, const PF_Pixel*, const PF_LRect*, PF_EffectWorld*);
  if (s.fill) return ((FillFunc)in->utils->fill)(in->effect_ref, &s.tint, NULL, output);
  const size_t pixel = depth == k8 ? 4 : depth == k16 ? 8 : 16;
  for (A_long y = 0; y < input->height && y < scratch->height; ++y)
    CRT_MEMCPY(At<char>(scratch, 0, y), At<char>(input, 0, y),
               pixel * (size_t)(input->width < scratch->width ? input->width : scratch->width));
  return depth == k8    ? Draw<PF_Pixel>(scratch, output, s)
         : depth == k16 ? Draw<PF_Pixel16>(scratch, output, s)
                        : Draw<PF_PixelFloat>(scratch, output, s);
}

Settings Defaults(const PF_InData* in) {
  Settings s;
  CRT_MEMSET(&s, 0, sizeof s);
  s.size = 1;
  s.frame = in->time_step > 0 ? in->current_time / in->time_step : 0;
  return s;
}

#if TYPICAL_LEGACY

PF_Err LegacyRender(PF_InData* in, PF_ParamDef** params, PF_LayerDef* output) {
  Settings s = Defaults(in);
  for (A_long i = 1; i < kNumParams; ++i) Take(i, params[i], &s);
  const PF_EffectWorld* input = &params[0]->u.ld;
  const bool deep = (output->world_flags & PF_WorldFlag_DEEP) != 0;
  typedef PF_Err (*NewWorldFunc)(PF_ProgPtr, A_long, A_long, PF_NewWorldFlags, PF_EffectWorld*);
  PF_EffectWorld scratch;
  PF_Err err =
      ((NewWorldFunc)in->utils->new_world)(in->effect_ref, input->width, input->height,
                                           deep ? PF_NewWorldFlag_DEEP_PIXELS : 0, &scratch);
  return err ? err : Render(in, s, deep ? k16 : k8, input, &scratch, output);
}

#else

PF_Err PreRender(PF_InData* in, PF_PreRenderExtra* pre) {
  const PF_HandleSuite1* handles = (const PF_HandleSuite1*)Acquire(in, kPFHandleSuite, 2);
  if (!handles) return PF_Err_BAD_CALLBACK_PARAM;
  pre->output->pre_render_data = handles->host_new_handle(8);
  in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
  pre->output->result_rect = pre->output->max_result_rect = pre->input->output_request.rect;
  PF_CheckoutResult result;
  return pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request,
                                 in->current_time, in->time_step, in->time_scale, &result);
}

PF_Err SmartRender(PF_InData* in, PF_SmartRenderExtra* extra) {
  Settings s = Defaults(in);
  PF_Err err = PF_Err_NONE;
  for (A_long i = 1; i < kNumParams && !err; ++i) {
    PF_ParamDef p;
    CRT_MEMSET(&p, 0, sizeof p);
    err = in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step,
                                   in->time_scale, &p);
    if (err) break;
    Take(i, &p, &s);
    err = in->inter.checkin_param(in->effect_ref, &p);
  }
  if (err) return err;
  PF_EffectWorld* input = NULL;
  PF_EffectWorld* output = NULL;
  err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  if (!err) err = extra->cb->checkout_output(in->effect_ref, &output);
  const PF_WorldSuite2Full* worlds =
      err ? NULL : (const PF_WorldSuite2Full*)Acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2);
  if (!err && !worlds) err = PF_Err_BAD_CALLBACK_PARAM;
  if (!err) {
    PF_PixelFormat format = 0;
    PF_EffectWorld scratch;
    err = worlds->PF_GetPixelFormat(output, &format);
    if (!err)
      err = worlds->PF_NewWorld(in->effect_ref, input->width, input->height, 1, format, &scratch);
    if (!err)
      err = Render(in, s,
                   format == PF_PixelFormat_ARGB32 ? k8
                   : format == PF_PixelFormat_ARGB64 ? k16
                                                     : k32,
                   input, &scratch, output);
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  const PF_Err err2 = input ? extra->cb->checkin_layer_pixels(in->effect_ref, 0) : PF_Err_NONE;
  return err ? err : err2;
}

#endif

}  // namespace

TEST_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                                  PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(in, out);
    case PF_Cmd_GLOBAL_SETDOWN:
      return GlobalSetdown(in);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in, out);
#if TYPICAL_LEGACY
    case PF_Cmd_RENDER:
      return LegacyRender(in, params, output);
#else
    case PF_Cmd_SMART_PRE_RENDER:
      return PreRender(in, (PF_PreRenderExtra*)extra);
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in, (PF_SmartRenderExtra*)extra);
#endif
    default:
      (void)params, (void)output, (void)extra;
      return PF_Err_NONE;
  }
}
