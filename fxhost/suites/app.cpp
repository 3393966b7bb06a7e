// The parameter helpers, colour, point and angle values, and the
// application's stubs: what a command-line host answers for an interface,
// a project and a user it does not have, and the application-level
// ("AEGP ...") suites it serves only as tables of stubs.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "fxhost/suites/context.h"
#include "fxhost/suites/families.h"
#include "fxhost/suites/suites.h"

namespace fxhost {
namespace {

// --- Parameter helpers ------------------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr, PF_ParamIndex, const PF_ParamDef*) { return PF_Err_NONE; }
PF_Err GetCurrentState(PF_ProgPtr, PF_ParamIndex, const A_Time*, const A_Time*, PF_State*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err AreStatesIdentical(PF_ProgPtr, const PF_State*, const PF_State*, A_Boolean*) {
  return PF_Err_INVALID_CALLBACK;
}
// Never claims two checkouts identical: the caller then simply renders.
PF_Err IsIdenticalCheckout(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, A_long, A_long,
                           A_u_long, PF_Boolean* identical) {
  if (identical) *identical = 0;
  return PF_Err_NONE;
}
PF_Err FindKeyframeTime(PF_ProgPtr, PF_ParamIndex, A_long, A_u_long, PF_TimeDir, PF_Boolean*,
                        PF_KeyIndex*, A_long*, A_u_long*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err GetKeyframeCount(PF_ProgPtr, PF_ParamIndex, PF_KeyIndex*) { return PF_Err_INVALID_CALLBACK; }
PF_Err CheckoutKeyframe(PF_ProgPtr, PF_ParamIndex, PF_KeyIndex, A_long*, A_u_long*, PF_ParamDef*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err CheckinKeyframe(PF_ProgPtr, PF_ParamDef*) { return PF_Err_INVALID_CALLBACK; }
PF_Err KeyIndexToTime(PF_ProgPtr, PF_ParamIndex, PF_KeyIndex, A_long*, A_u_long*) {
  return PF_Err_INVALID_CALLBACK;
}
const PF_ParamUtilsSuite3 kParamUtilsSuite = {
    UpdateParamUI,    GetCurrentState,  AreStatesIdentical, IsIdenticalCheckout, FindKeyframeTime,
    GetKeyframeCount, CheckoutKeyframe, CheckinKeyframe,    KeyIndexToTime};

PF_Err ColorFromDef(PF_ProgPtr, const PF_ParamDef* def, PF_PixelFloat* out) {
  if (!def || !out || def->param_type != PF_Param_COLOR) return PF_Err_BAD_CALLBACK_PARAM;
  const auto& c = reinterpret_cast<const PF_ColorDef&>(def->u).value;
  *out = PF_PixelFloat{c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
  return PF_Err_NONE;
}
PF_Err PointFromDef(PF_ProgPtr, const PF_ParamDef* def, A_FloatPoint* out) {
  if (!def || !out || def->param_type != PF_Param_POINT) return PF_Err_BAD_CALLBACK_PARAM;
  const auto& p = reinterpret_cast<const PF_PointDef&>(def->u);
  *out = A_FloatPoint{p.x_value / 65536.0, p.y_value / 65536.0};
  return PF_Err_NONE;
}
PF_Err AngleFromDef(PF_ProgPtr, const PF_ParamDef* def, A_FpLong* out) {
  if (!def || !out || def->param_type != PF_Param_ANGLE) return PF_Err_BAD_CALLBACK_PARAM;
  *out = reinterpret_cast<const PF_AngleDef&>(def->u).value / 65536.0;
  return PF_Err_NONE;
}
const PF_ColorParamSuite1 kColorParamSuite = {ColorFromDef};
const PF_PointParamSuite1 kPointParamSuite = {PointFromDef};
const PF_AngleParamSuite1 kAngleParamSuite = {AngleFromDef};

PF_Err SetOptionsButtonName(PF_ProgPtr, const A_char*) { return PF_Err_NONE; }
const PF_EffectUISuite1 kEffectUISuite = {SetOptionsButtonName};

PF_Err GetConstSequenceData(PF_ProgPtr, PF_ConstHandle* out) {
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = CurrentSequenceData();
  return PF_Err_NONE;
}
const PF_EffectSequenceDataSuite1 kSequenceDataSuite = {GetConstSequenceData};

PF_Err SetNoCacheOnLoad(PF_ProgPtr, A_long) { return PF_Err_NONE; }
const PF_CacheOnLoadSuite1 kCacheOnLoadSuite = {SetNoCacheOnLoad};

// --- The application --------------------------------------------------------------------

PF_Err Accepted() { return PF_Err_NONE; }
PF_Err Refused() { return PF_Err_INVALID_CALLBACK; }
PF_Err InfoText(const A_char*, const A_char*) { return PF_Err_NONE; }
PF_Err InfoColor(PF_Pixel) { return PF_Err_NONE; }
PF_Err InfoText3(const A_char*, const A_char*, const A_char*) { return PF_Err_NONE; }
PF_Err InfoText3Plus(const A_char*, const A_char*, const A_char*, const A_char*, const A_char*) {
  return PF_Err_NONE;
}
PF_Err AppendInfoText(const A_char*) { return PF_Err_NONE; }
// Project state: a command-line host has no project to dirty or save.
const PF_AdvAppSuite2 kAdvAppSuite = {Accepted,  Refused,       Accepted,      Accepted,
                                      Accepted,  Accepted,      InfoText,      InfoColor,
                                      InfoText3, InfoText3Plus, AppendInfoText};

// Times are shown as frame numbers of the render's frame rate.
PF_Err FormatFrames(A_long value, A_u_long scale, A_char* buf) {
  if (!buf || scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  A_u_long rate_scale = 0;
  A_long rate_step = 1;
  CurrentFrameRate(&rate_scale, &rate_step);
  const double frames = double(value) * double(rate_scale) / (double(scale) * double(rate_step));
  std::snprintf(buf, 32, "%ld", long(std::floor(frames)));
  return PF_Err_NONE;
}
PF_Err FormatTimeActiveItem(A_long v, A_u_long s, PF_Boolean, A_char* buf) {
  return FormatFrames(v, s, buf);
}
PF_Err FormatTime(PF_InData*, PF_EffectWorld*, A_long v, A_u_long s, PF_Boolean, A_char* buf) {
  return FormatFrames(v, s, buf);
}
PF_Err FormatTimePlus(PF_InData*, PF_EffectWorld*, A_long v, A_u_long s, PF_Boolean, PF_Boolean,
                      A_char* buf) {
  return FormatFrames(v, s, buf);
}
PF_Err GetTimeDisplayPref(void*, A_long*) { return PF_Err_INVALID_CALLBACK; }
PF_Err TimeCountFrames(const A_Time* start, const A_Time* step, A_Boolean partial, A_long* count) {
  if (!start || !step || !count || step->value <= 0 || step->scale == 0 || start->scale == 0)
    return PF_Err_BAD_CALLBACK_PARAM;
  const double frames = (double(start->value) / start->scale) / (double(step->value) / step->scale);
  *count = A_long(partial ? std::ceil(frames) : std::floor(frames));
  return PF_Err_NONE;
}
const PF_AdvTimeSuite4 kAdvTimeSuite = {FormatTimeActiveItem, FormatTime, FormatTimePlus,
                                        GetTimeDisplayPref, TimeCountFrames};

PF_Err MoveTimeStep(PF_InData*, PF_EffectWorld*, PF_Step, A_long) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err MoveTimeStepActiveItem(PF_Step, A_long) { return PF_Err_INVALID_CALLBACK; }
PF_Err ForceRerender(PF_InData*, PF_EffectWorld*) { return PF_Err_NONE; }
PF_Err EffectIsActiveOrEnabled(PF_ContextH, PF_Boolean* enabled) {
  if (!enabled) return PF_Err_BAD_CALLBACK_PARAM;
  *enabled = 1;
  return PF_Err_NONE;
}
const PF_AdvItemSuite1 kAdvItemSuite = {MoveTimeStep, MoveTimeStepActiveItem, Accepted,
                                        ForceRerender, EffectIsActiveOrEnabled};

PF_Err SetExtendedTool(PF_ExtendedSuiteTool) { return PF_Err_INVALID_CALLBACK; }
PF_Err GetExtendedTool(PF_ExtendedSuiteTool*) { return PF_Err_INVALID_CALLBACK; }
const PF_HelperSuite2 kHelperSuite = {Refused, SetExtendedTool, GetExtendedTool};

// A neutral mid grey for the interface colours.
PF_Err AppBgColor(PF_App_Color* c) {
  if (!c) return PF_Err_BAD_CALLBACK_PARAM;
  *c = PF_App_Color{0x8000, 0x8000, 0x8000};
  return PF_Err_NONE;
}
PF_Err AppColor(PF_App_ColorType, PF_App_Color* c) { return AppBgColor(c); }
PF_Err AppLanguage(A_char* tag) {
  if (!tag) return PF_Err_BAD_CALLBACK_PARAM;
  std::strcpy(tag, "en_US");
  return PF_Err_NONE;
}
PF_Err PersonalInfo(PF_AppPersonalTextInfo* info) {
  if (!info) return PF_Err_BAD_CALLBACK_PARAM;
  std::memset(info, 0, sizeof *info);
  std::strcpy(info->name, "fxhost");
  return PF_Err_NONE;
}
PF_Err FontStyleSheet(PF_FontStyleSheet, PF_FontName*, A_short*, A_short*, A_short*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err SetCursor(PF_CursorType) { return PF_Err_NONE; }
// A command-line renderer is a render engine: no interface, no user.
PF_Err IsRenderEngine(PF_Boolean* b) {
  if (!b) return PF_Err_BAD_CALLBACK_PARAM;
  *b = 1;
  return PF_Err_NONE;
}
PF_Err ColorPicker(const A_char*, const PF_PixelFloat*, PF_Boolean, PF_PixelFloat*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err GetMouse(PF_Point*) { return PF_Err_INVALID_CALLBACK; }
PF_Err InvalidateRect(PF_ContextH, const PF_Rect*) { return PF_Err_NONE; }
PF_Err LocalToGlobal(const PF_Point*, PF_Point*) { return PF_Err_INVALID_CALLBACK; }
PF_Err ColorAtGlobalPoint(const PF_Point*, A_short, PF_EyeDropperSampleMode, PF_PixelFloat*) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err NewProgressDialog(const A_UTF16Char*, const A_UTF16Char*, PF_Boolean,
                         PF_AppProgressDialogP* dlg) {
  if (dlg) *dlg = nullptr;
  return PF_Err_INVALID_CALLBACK;
}
PF_Err ProgressDialogUpdate(PF_AppProgressDialogP, A_long, A_long) {
  return PF_Err_INVALID_CALLBACK;
}
PF_Err DisposeProgressDialog(PF_AppProgressDialogP) { return PF_Err_NONE; }

const PFAppSuite4 kAppSuite6 = {AppBgColor,     AppColor,       PersonalInfo,      FontStyleSheet,
                                SetCursor,      IsRenderEngine, ColorPicker,       GetMouse,
                                InvalidateRect, LocalToGlobal,  ColorAtGlobalPoint};
// Versions 7 and 1 share the first twelve slots; version 1 adds three.
const PFAppSuite6 kAppSuite1 = {AppBgColor,
                                AppColor,
                                AppLanguage,
                                PersonalInfo,
                                FontStyleSheet,
                                SetCursor,
                                IsRenderEngine,
                                ColorPicker,
                                GetMouse,
                                InvalidateRect,
                                LocalToGlobal,
                                ColorAtGlobalPoint,
                                NewProgressDialog,
                                ProgressDialogUpdate,
                                DisposeProgressDialog};

// --- Legacy callbacks ---------------------------------------------------------------------

PF_Err Abort(PF_ProgPtr) { return PF_Err_NONE; }
PF_Err Progress(PF_ProgPtr, A_long, A_long) { return PF_Err_NONE; }
// Custom UI is accepted and never drawn: no window here.
PF_Err RegisterUI(PF_ProgPtr, void*) { return PF_Err_NONE; }

// --- Opaque suites ----------------------------------------------------------------------
//
// The application-level ("AEGP ...") suites are not laid out here. Effects
// acquire some of them at set-up and give up when the acquisition fails
// or a call returns an error. Such a suite is handed a table of which every
// slot does nothing, returns success and reports the call: a stub
// reads no arguments, which on the x64 calling conventions (caller-cleaned,
// arguments in registers and caller-owned stack) is safe for any prototype.
constexpr int kOpaqueSuites = 8;
constexpr int kOpaqueSlots = 64;

struct OpaqueSuite {
  std::string name;
  int version = 0;
};
OpaqueSuite g_opaque[kOpaqueSuites];
std::mutex g_opaque_mutex;
int g_opaque_count = 0;  // under g_opaque_mutex

// Reports a call of slot `slot` of opaque suite `suite`. Kept out of the
// slots themselves, of which there are kOpaqueSuites x kOpaqueSlots: each is
// a call of this, small to compile.
[[gnu::noinline]] A_long OpaqueCall(int suite, int slot) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_opaque_mutex);
    text = "the effect called function " + std::to_string(slot) + " of \"" + g_opaque[suite].name +
           "\" version " + std::to_string(g_opaque[suite].version) +
           ", which this host does not implement (it did nothing and returned success)";
  }
  OpaqueSuiteCalled(text);
  return PF_Err_NONE;
}

template <int S, int K>
A_long OpaqueSlot() {
  return OpaqueCall(S, K);
}

template <int S, int... K>
constexpr std::array<PF_OpaqueFunc, kOpaqueSlots> OpaqueTable(std::integer_sequence<int, K...>) {
  return {reinterpret_cast<PF_OpaqueFunc>(&OpaqueSlot<S, K>)...};
}
template <int... S>
std::array<std::array<PF_OpaqueFunc, kOpaqueSlots>, kOpaqueSuites> OpaqueTables(
    std::integer_sequence<int, S...>) {
  return {OpaqueTable<S>(std::make_integer_sequence<int, kOpaqueSlots>())...};
}
const auto g_opaque_tables = OpaqueTables(std::make_integer_sequence<int, kOpaqueSuites>());

const SuiteEntry kAppSuites[] = {
    {kPFParamUtilsSuite, 3, &kParamUtilsSuite},
    {kPFColorParamSuite, 1, &kColorParamSuite},
    {kPFPointParamSuite, 1, &kPointParamSuite},
    {kPFAngleParamSuite, 1, &kAngleParamSuite},
    {kPFEffectUISuite, 1, &kEffectUISuite},
    {kPFEffectSequenceDataSuite, 1, &kSequenceDataSuite},
    {kPFAdvAppSuite, 2, &kAdvAppSuite},
    {kPFAdvTimeSuite, 4, &kAdvTimeSuite},
    {kPFAdvItemSuite, 1, &kAdvItemSuite},
    {kPFHelperSuite2, 2, &kHelperSuite},
    {kPFCacheOnLoadSuite, 1, &kCacheOnLoadSuite},
    {kPFAppSuite, 6, &kAppSuite6},
    {kPFAppSuite, 7, &kAppSuite1},
    {kPFAppSuite, 1, &kAppSuite1},
};

}  // namespace

const void* FindOpaqueSuite(const char* name, int version) {
  if (!name || std::strncmp(name, "AEGP ", 5) != 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_opaque_mutex);
  for (int i = 0; i < g_opaque_count; ++i)
    if (g_opaque[i].version == version && g_opaque[i].name == name)
      return g_opaque_tables[std::size_t(i)].data();
  if (g_opaque_count == kOpaqueSuites) return nullptr;
  g_opaque[g_opaque_count] = OpaqueSuite{name, version};
  return g_opaque_tables[std::size_t(g_opaque_count++)].data();
}

void FillInteractCallbacks(PF_InteractCallbacks* inter) {
  inter->abort = Slot(Abort);
  inter->progress = Slot(Progress);
  inter->register_ui = Slot(RegisterUI);
}

std::span<const SuiteEntry> AppSuites() { return kAppSuites; }

void FillAppCallbacks(PF_UtilCallbacks* u) {
  // Sampling needs no set-up here: its brackets are accepted.
  u->begin_sampling = Slot(Accepted);
  u->end_sampling = Slot(Accepted);
  // What is not served answers with a defined error instead of a null
  // pointer the effect would jump to. The stub reads no arguments, which the
  // x64 calling conventions make safe for any prototype.
  u->gaussian_kernel = Slot(Refused);
  u->get_callback_addr = Slot(Refused);
  u->app = Slot(Refused);
  u->get_platform_data = Slot(Refused);
  for (PF_OpaqueFunc& f : u->colorCB.opaque) f = Slot(Refused);
}

}  // namespace fxhost
