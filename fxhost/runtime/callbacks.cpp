// The callbacks served to the plug-in: registration, the interaction
// callbacks (parameters, layers, layer pixels, the output), the copy of the
// utility callbacks, and the records every command receives. Each checks the
// effect_ref it is passed, counts the call and answers an injected fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fxhost/runtime/host_state.h"
#include "fxhost/runtime/param_values.h"
#include "fxhost/suites/suites.h"

namespace fxhost {

// Each thread points at the scope of the command it is running, and Enter reads it; null means the
// plug-in called in while this thread runs no command. constinit makes it zero before any code
// runs.
constinit thread_local CallScope* t_scope = nullptr;
// Calls that find no scope on their thread are counted here, with no violation recorded, since
// there is no scope to record it in; it is atomic because such calls can come from any thread.
std::atomic<int> g_stray_calls{0};

// Gives the caller its thread's scope, or null when there is none (counted as stray) or when
// check_ref is set and ref differs from the scope's (a violation is recorded); every caller
// answers null with PF_Err_BAD_CALLBACK_PARAM.
CallScope* Enter(PF_ProgPtr ref, bool check_ref, const char* what) {
  CallScope* s = t_scope;
  if (!s) {
    ++g_stray_calls;
    return nullptr;
  }
  if (check_ref && ref != s->ref) {
    Violation(s, std::string(what) + " was passed an effect_ref that is not the one handed in");
    return nullptr;
  }
  return s;
}

namespace {

// An empty range (n == 0) counts as all zero.
bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::all_of(b, b + n, [](std::uint8_t v) { return v == 0; });
}

// s->frame is set only while a frame renders, so interaction calls made during other commands are
// refused here with a violation.
bool NeedFrame(CallScope* s, const char* what) {
  if (s->frame) return true;
  Violation(s, std::string(what) + " called outside a render");
  return false;
}

// A time in the plug-in's scale as a frame of the scene (frame N is time
// N × time_step in the scene's time scale): exact for whole frames.
double FrameOfTime(const Scene& scene, A_long time, A_u_long scale) {
  // For example, a scene of time_scale 24 and time_step 1, asked for time 10 in scale 48, gives 10
  // × 24 / (48 × 1) = 5.0. Callers reject a zero scale before calling.
  return double(time) * double(scene.time_scale) / (double(scale) * double(scene.time_step));
}

// Worlds are matched by their data pointer, not the record's address, so a copy of a lent record
// still matches. The output is tried first, then params[0]'s layer, then lent layer pixels, then
// lent layer parameters; the first match wins.
HostWorld* FindWorld(FrameState* f, const PF_EffectWorld* w) {
  if (!w || !w->data) return nullptr;
  if (f->output && f->output->record()->data == w->data) return f->output.get();
  if (f->legacy_input.world && f->legacy_input.world->record()->data == w->data)
    return f->legacy_input.world.get();
  for (auto& [id, loan] : f->pixels_out)
    if (loan.world && loan.world->record()->data == w->data) return loan.world.get();
  for (auto& [rec, loan] : f->params_out)
    if (loan.world && loan.world->record()->data == w->data) return loan.world.get();
  return nullptr;
}

// A null pointer gives an empty string; a non-null one is read up to its terminating NUL.
std::string Text(const A_u_char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

}  // namespace

// --- Registration -----------------------------------------------------------

A_Err RegisterCb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match_name,
                 const A_u_char* category, const A_u_char* entry_point_name, A_long kind,
                 A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                 const A_u_char* support_url) {
  // The effect_ref check is off here because registration passes the data pointer instead,
  // compared with the scope's ref just below.
  CallScope* s = Enter(nullptr, false, "registration callback");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (reinterpret_cast<void*>(inPtr) != reinterpret_cast<void*>(s->ref)) {
    Violation(s, "registration callback was passed a data pointer that is not the one handed in");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // When a fault is injected, nothing is registered.
  if (PF_Err e = s->host->Count(Callback::kRegister)) return e;
  s->host->registrations.push_back(
      Registration{Text(name), Text(match_name), Text(category), Text(entry_point_name),
                   Text(support_url), kind, api_version_major, api_version_minor, reserved_info});
  return PF_Err_NONE;
}

// --- Interaction callbacks ---------------------------------------------------

namespace {

// A parameter may only be appended: index must be -1 or one past the definitions held, so with 2
// held, only -1 or 3 is accepted. These checks come before Count, so a refused call is neither
// counted nor faulted.
PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  CallScope* s = Enter(ref, true, "add_param");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  if (!def) {
    Violation(s, "add_param was passed a null definition");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const int next = int(h->defs.size()) + 1;
  if (index != -1 && index != next) {
    Violation(s, "add_param index " + std::to_string(index) + " (expected -1 or " +
                     std::to_string(next) + ")");
    return PF_Err_INVALID_INDEX;
  }
  if (PF_Err e = h->Count(Callback::kAddParam)) return e;
  // The last byte of the name is forced to NUL so the copy's name always ends within the array,
  // however the plug-in filled it.
  PF_ParamDef copy = *def;  // the host keeps its own copy
  copy.name[sizeof copy.name - 1] = '\0';
  // Text the record points to lives only as long as the call: kept here.
  if (copy.param_type == PF_Param_POPUP || copy.param_type == PF_Param_BUTTON) {
    // A reference into the copy's union, so the assignment below changes the copy's pointer and
    // leaves the plug-in's record untouched.
    const char*& names = copy.param_type == PF_Param_POPUP
                             ? reinterpret_cast<PF_PopupDef&>(copy.u).u.namesptr
                             : reinterpret_cast<PF_ButtonDef&>(copy.u).u.namesptr;
    // At most 65536 bytes are read; the text is stored in h->texts and the copy is pointed at that
    // stored string.
    if (names) names = h->texts.emplace_back(names, strnlen(names, 1 << 16)).c_str();
  }
  h->defs.push_back(copy);
  return PF_Err_NONE;
}

}  // namespace

namespace {

// time_step is not used: the frame comes from what_time and time_scale alone.
PF_Err CheckoutParamWork(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                         A_u_long time_scale, PF_ParamDef* param) {
  (void)time_step;
  CallScope* s = Enter(ref, true, "checkout_param");
  if (!s || !NeedFrame(s, "checkout_param")) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  FrameState* f = s->frame;
  if (!param || time_scale == 0) {
    Violation(s, "checkout_param was passed a null record or a zero time scale");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Def returns null for an index the host holds no definition for.
  const PF_ParamDef* def = h->Def(index);
  if (!def) {
    Violation(s, "checkout_param index " + std::to_string(index) + " out of range 0.." +
                     std::to_string(h->defs.size()));
    return PF_Err_INVALID_INDEX;
  }
  if (PF_Err e = h->Count(Callback::kCheckoutParam)) return e;
  // A value parameter's record holds nothing of the host's: effects reuse
  // it without checking it in, as hosts allow. A lent layer must come back.
  if (auto held = f->params_out.find(param); held != f->params_out.end()) {
    // A record still lending a layer is reported but not refused: the checkout goes on, and the
    // entry for this record is replaced below.
    if (held->second.world)
      Violation(s, "checkout_param into a record still holding a layer (index " +
                       std::to_string(held->second.index) + ")");
    else
      f->params_out.erase(held);
  }

  // ParamAt fills loan when the parameter lends a layer's pixels; the loan is keyed by the
  // record's address, so check-in must pass that same record.
  Loan loan;
  const PF_ParamDef v =
      ParamAt(h, *f->scene, index, FrameOfTime(*f->scene, what_time, time_scale), &loan);
  *param = v;
  f->params_out[param] = std::move(loan);
  // Indices are appended in call order, duplicates included.
  f->result->checked_out.push_back(index);
  return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  const HostTime time;
  CallScope* s = Enter(ref, true, "checkin_param");
  if (!s || !NeedFrame(s, "checkin_param")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  if (!param) {
    Violation(s, "checkin_param was passed a null record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The fault is taken now but returned only after the check-in's bookkeeping, so a faulted
  // check-in still releases the record.
  const PF_Err fault = s->host->Count(Callback::kCheckinParam);
  auto it = f->params_out.find(param);
  if (it == f->params_out.end()) {
    // A record that a failed checkout left zero is handed back as it is.
    if (AllZero(param, sizeof *param)) {
      // Such a check-in is noted as -1, because the record names no parameter.
      f->result->checked_in.push_back(-1);
      return fault;
    }
    Violation(s, "checkin_param of a record that is not checked out (index " +
                     std::to_string(param->uu.id) + ")");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Reports damage around the lent world or changes to its pixels (measured against the hash taken
  // at checkout); it does nothing when no world was lent.
  CheckReturned(s, it->second, "parameter " + std::to_string(it->second.index));
  f->result->checked_in.push_back(it->second.index);
  f->params_out.erase(it);  // frees a lent layer: later use shows under a sanitizer
  return fault;
}

// --- Utility callbacks ---------------------------------------------------------

PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
            PF_Rect* dst_rect) {
  // Two ways to copy: between worlds this host lent for the frame, handled here, or with either
  // side a world made through the world suites, handed to CopyWorlds. Only the first way checks
  // that the destination is writeable.
  CallScope* s = Enter(ref, true, "copy");
  if (!s || !NeedFrame(s, "copy")) return PF_Err_BAD_CALLBACK_PARAM;
  HostWorld* from = FindWorld(s->frame, src);
  HostWorld* to = FindWorld(s->frame, dst);
  if (!from || !to) {
    // Worlds the effect made through the world suites are copied there.
    if ((from || (src && src->data && HostWorld::Containing(src->data))) &&
        (to || (dst && dst->data && HostWorld::Containing(dst->data)))) {
      if (PF_Err e = s->host->Count(Callback::kCopy)) return e;
      return CopyWorlds(ref, src, dst, src_rect, dst_rect);
    }
    Violation(s, "copy between worlds that are not lent by this host");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!(to->record()->world_flags & PF_WorldFlag_WRITEABLE)) {
    Violation(s, "copy into a world lent for reading");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kCopy)) return e;
  // A null rectangle means the whole world; either rectangle is clipped to its own world. For
  // example, a 100 × 50 source with src_rect (90, 40, 120, 60) becomes (90, 40, 100, 50), 10 × 10
  // pixels.
  const PF_LRect sr =
      IntersectRect(src_rect ? *src_rect : PF_LRect{0, 0, from->width(), from->height()},
                    PF_LRect{0, 0, from->width(), from->height()});
  const PF_LRect dr =
      IntersectRect(dst_rect ? *dst_rect : PF_LRect{0, 0, to->width(), to->height()},
                    PF_LRect{0, 0, to->width(), to->height()});
  // The copied size is the smaller of the two clipped rectangles in each direction, placed at each
  // rectangle's top-left.
  const std::int32_t w = std::min(sr.right - sr.left, dr.right - dr.left);
  const std::int32_t hgt = std::min(sr.bottom - sr.top, dr.bottom - dr.top);
  const int bpp = BytesPerPixel(to->depth());
  // This check comes after Count, so a copy between depths is still counted.
  if (from->depth() != to->depth()) {
    Violation(s, "copy between worlds of different depths");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Each row is moved separately because the two worlds' row strides may differ; memmove allows
  // source and destination in the same world to overlap.
  for (std::int32_t y = 0; y < hgt; ++y)
    std::memmove(to->row(dr.top + y) + std::size_t(dr.left) * bpp,
                 from->row(sr.top + y) + std::size_t(sr.left) * bpp, std::size_t(w) * bpp);
  return PF_Err_NONE;
}

}  // namespace

// --- Smart pre-render and render ---------------------------------------------------

PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult* result) {
  (void)time_step;
  CallScope* s = Enter(ref, true, "checkout_layer");
  if (!s || !NeedFrame(s, "checkout_layer")) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl* h = s->host;
  if (!req || !result || time_scale == 0) {
    Violation(s, "checkout_layer was passed a null request or result, or a zero time scale");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_ParamDef* def = h->Def(index);
  if (!def || def->param_type != PF_Param_LAYER) {
    Violation(s, "checkout_layer index " + std::to_string(index) + " is not a layer parameter");
    return PF_Err_INVALID_INDEX;
  }
  if (PF_Err e = h->Count(Callback::kCheckoutLayer)) return e;
  FrameState* f = s->frame;
  const double frame = FrameOfTime(*f->scene, what_time, time_scale);
  // Zeroed first, so a layer parameter with no image reports empty rectangles (with a 1/1 pixel
  // aspect) and the checkout is still recorded.
  std::memset(result, 0, sizeof *result);
  result->par = PF_RationalScale{1, 1};
  if (const Image* img = h->LayerImage(*f->scene, index, frame)) {
    // The part requested, within the layer; an empty request reports the
    // layer's extent and renders nothing.
    const PF_LRect bounds{0, 0, img->width, img->height};
    // For example, a request of (-10, -10, 50, 50) on a 40 × 30 layer gives (0, 0, 40, 30).
    result->result_rect = IntersectRect(req->rect, bounds);
    result->max_result_rect = bounds;
    result->ref_width = img->width;
    result->ref_height = img->height;
  }
  // The render looks the layer up by this id; checking out the same id again replaces the earlier
  // entry.
  f->layer_ids[checkout_id] = LayerCheckout{index, frame, result->result_rect};
  return PF_Err_NONE;
}

namespace {

// Only ids that pre-render checked out can be given pixels.
PF_Err CheckoutLayerPixelsWork(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  CallScope* s = Enter(ref, true, "checkout_layer_pixels");
  if (!s || !NeedFrame(s, "checkout_layer_pixels")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  if (!pixels) {
    Violation(s, "checkout_layer_pixels was passed a null world pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto id = f->layer_ids.find(checkout_id);
  if (id == f->layer_ids.end()) {
    Violation(s, "checkout_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     ", which pre-render did not check out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kCheckoutLayerPixels)) return e;
  // A second checkout of an id still out is reported, yet answered with the world already lent and
  // PF_Err_NONE; no new loan is made and the count is not raised.
  if (f->pixels_out.count(checkout_id)) {
    Violation(s, "checkout_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     " twice without check-in");
    Loan& loan = f->pixels_out[checkout_id];
    *pixels = loan.world ? loan.world->record() : nullptr;
    return PF_Err_NONE;
  }
  Loan loan;
  const LayerCheckout& layer = id->second;
  loan.index = layer.index;
  *pixels = nullptr;
  // The pixels of what pre-render's checkout covered; none for an empty one.
  const Image* img = s->host->LayerImage(*f->scene, layer.index, layer.frame);
  // The world covers only the rectangle pre-render was given. Its hash is taken now so check-in
  // can tell whether the plug-in wrote into it.
  if (img && !IsEmptyRect(layer.rect)) {
    loan.world = s->host->MakeWorld(*img, f->scene->depth, layer.rect);
    loan.hash = loan.world->Hash(s->host->Bands());
    *pixels = loan.world->record();
  }
  f->pixels_out[checkout_id] = std::move(loan);
  ++f->result->layer_pixels_out;
  return PF_Err_NONE;
}

}  // namespace

PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
  const HostTime time;
  CallScope* s = Enter(ref, true, "checkin_layer_pixels");
  if (!s || !NeedFrame(s, "checkin_layer_pixels")) return PF_Err_BAD_CALLBACK_PARAM;
  FrameState* f = s->frame;
  // As in checkin_param, the fault is returned only after the loan is checked and released.
  const PF_Err fault = s->host->Count(Callback::kCheckinLayerPixels);
  auto it = f->pixels_out.find(checkout_id);
  if (it == f->pixels_out.end()) {
    Violation(s, "checkin_layer_pixels of checkout id " + std::to_string(checkout_id) +
                     ", which is not checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  CheckReturned(s, it->second, "layer of checkout id " + std::to_string(checkout_id));
  f->pixels_out.erase(it);
  ++f->result->layer_pixels_in;
  return fault;
}

namespace {

// The output world is made on the first call and the same record is returned on every later one;
// an empty result rectangle gives a null world.
PF_Err CheckoutOutputWork(PF_ProgPtr ref, PF_EffectWorld** output) {
  CallScope* s = Enter(ref, true, "checkout_output");
  if (!s || !NeedFrame(s, "checkout_output")) return PF_Err_BAD_CALLBACK_PARAM;
  if (!output) {
    Violation(s, "checkout_output was passed a null world pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kCheckoutOutput)) return e;
  FrameState* f = s->frame;
  const PF_LRect& r = f->result_rect;
  if (!f->output && !IsEmptyRect(r)) {
    // The frame checked the size against the memory limit before the render.
    f->output = std::make_unique<HostWorld>(r.right - r.left, r.bottom - r.top, f->scene->depth,
                                            true, HostWorld::kDefaultRowPadding,
                                            HostWorld::Pixels::kZero, s->host->Bands());
    // The origin is the result rectangle's top-left, so the world's first pixel stands for that
    // point of the layer.
    f->output->record()->origin_x = r.left;
    f->output->record()->origin_y = r.top;
  }
  *output = f->output ? f->output->record() : nullptr;
  return PF_Err_NONE;
}

}  // namespace

// The callbacks that allocate worlds: memory running out is answered with
// PF_Err_OUT_OF_MEMORY instead of an exception thrown through the plug-in's
// frames (which a plug-in written in C cannot unwind).
PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  // The timer is begun before the try, so the time spent in the call, even one that ran out of
  // memory, is measured.
  const HostTime time;
  try {
    return CheckoutLayerPixelsWork(ref, checkout_id, pixels);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}
PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  const HostTime time;
  try {
    return CheckoutOutputWork(ref, output);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

namespace {

PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef* param) {
  const HostTime time;
  try {
    return CheckoutParamWork(ref, index, what_time, time_step, time_scale, param);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// The table is zeroed, then filled by the suites, then copy is replaced; the replacement must come
// last to outlast whatever FillUtilCallbacks put there.
PF_UtilCallbacks MakeUtils() {
  PF_UtilCallbacks u;
  std::memset(&u, 0, sizeof u);
  FillUtilCallbacks(&u);
  u.copy = Copy;
  return u;
}
// One table is built during static initialization and shared by every command; InitInData casts
// away const only because PF_InData's field is not const.
const PF_UtilCallbacks g_utils = MakeUtils();

}  // namespace

// The records every command receives.
void InitInData(PF_InData* in, PF_ProgPtr ref, A_long num_params) {
  // Zeroed first, so every field not set below is zero. The three callbacks defined in this file
  // are set, and FillInteractCallbacks fills the rest.
  std::memset(in, 0, sizeof *in);
  in->inter.checkout_param = CheckoutParam;
  in->inter.checkin_param = CheckinParam;
  in->inter.add_param = AddParam;
  FillInteractCallbacks(&in->inter);
  in->utils = const_cast<PF_UtilCallbacks*>(&g_utils);
  in->effect_ref = ref;
  in->quality = 1;  // high
  in->version = PF_SpecVersion{13, 28};
  in->appl_id = A_AppID(ostra::pipl::FourCC("FXTC"));
  in->num_params = num_params;
  // Defaults only: RenderFrame replaces the time fields with the scene's before a frame.
  in->time_step = 1;
  in->local_time_step = 1;
  in->time_scale = kTimeScale;
  in->downsample_x = in->downsample_y = in->pixel_aspect_ratio = PF_RationalScale{1, 1};
  in->pica_basicP = &g_basic_suite;
}

// A write to an unmapped address the compiler cannot see through, so that
// the fault is a real one in this code (not null: the undefined-behaviour
// sanitizer would stop at a null one first).
namespace {
volatile std::uintptr_t g_unmapped_address = 16;
}  // namespace
void CrashInHost() {
  *reinterpret_cast<volatile int*>(g_unmapped_address) = 1;
  // Reached only if the write did not fault, so the process ends here either way.
  std::abort();
}

}  // namespace fxhost
