// A small effect declaring a control of every parameter type, for testing
// how fxhost sets them up, lists them and hands their values over. It
// copies its layer; at each render it writes the value of every control, one
// line each, to the file FXHOST_ALL_PARAMS_OUT names: read from params[]
// under the legacy protocol (PF_Cmd_RENDER) and checked out under the smart
// one (PF_Cmd_SMART_RENDER), so that both show the same text. It writes the
// frame's sizes to the file FXHOST_ALL_PARAMS_FRAME names: in_data's width,
// height and downsample factors, the input's size and the size of the layer
// control's layer; and its time to the file FXHOST_ALL_PARAMS_TIME names.
// Written in the C subset, as third-party effects often are.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/effect.h"
#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

#if defined(_WIN32)
// Exported with C linkage so that the host finds EffectMain and PluginDataEntryFunction2 under
// their unmangled names.
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Control indices as the host numbers them. Index 0 is the effect's input layer, so the controls
// start at 1 in the order ParamsSetup adds them. kNumParams (15) counts the input plus the
// fourteen controls.
enum {
  kLayer = 1,
  kSlider,
  kFixed,
  kFloat,
  kAngle,
  kCheckbox,
  kColor,
  kPoint,
  kPoint3D,
  kPopup,
  kButton,
  kGroupStart,
  kArbitrary,
  kGroupEnd,
  kNumParams
};

// 16.16 fixed point, with the cast truncating toward zero: Fix(1.5) is 98304 and Unfix(98304) is
// 1.5 again.
PF_Fixed Fix(double v) { return (PF_Fixed)(v * 65536.0); }
double Unfix(PF_Fixed f) { return f / 65536.0; }

// Version 2 of the handle suite, or null when AcquireSuite reports an error. Each successful call
// needs a matching ReleaseSuite.
const PF_HandleSuite1* HandleSuite(PF_InData* in) {
  const void* suite = NULL;
  if (in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite)) return NULL;
  return (const PF_HandleSuite1*)suite;
}

// Appends (index -1) a control whose union the caller has already filled. The name is copied
// truncated to the size of def->name.
PF_Err Add(PF_InData* in, PF_ParamDef* def, PF_ParamType type, const char* name, A_long id) {
  def->param_type = type;
  def->uu.id = id;
  PF_STRNNCPY(def->name, name, sizeof def->name);
  return in->inter.add_param(in->effect_ref, -1, def);
}

// Controls are added in enum order, so each one's place in the host's list equals its enum value
// and its id. The first add that fails returns its error.
PF_Err ParamsSetup(PF_InData* in, PF_OutData* out) {
  PF_ParamDef d;
  PF_Err err = PF_Err_NONE;
// Zeroes d, runs the setup given after the id, then adds the control. A braced block whose commas
// split it into several macro arguments, as the Tint's does, is pasted back whole through
// __VA_ARGS__.
#define ADD(type, name, id, ...)       \
  do {                                 \
    memset(&d, 0, sizeof d);           \
    __VA_ARGS__;                       \
    err = Add(in, &d, type, name, id); \
    if (err) return err;               \
  } while (0)
  ADD(PF_Param_LAYER, "Other Layer", kLayer, d.u.ld.dephault = 0);
  ADD(PF_Param_SLIDER, "Count", kSlider, {
    d.u.sd.valid_max = d.u.sd.slider_max = 100;
    d.u.sd.dephault = d.u.sd.value = 10;
  });
  // The fixed slider is reached through a cast of the union: range -10 to 10, default and value
  // 1.5 in 16.16 form.
  ADD(PF_Param_FIX_SLIDER, "Gain", kFixed, {
    PF_FixedSliderDef* f = (PF_FixedSliderDef*)&d.u;
    f->valid_min = f->slider_min = Fix(-10);
    f->valid_max = f->slider_max = Fix(10);
    f->dephault = f->value = Fix(1.5);
    f->precision = 2;
  });
  ADD(PF_Param_FLOAT_SLIDER, "Scale", kFloat, {
    d.u.fs_d.valid_max = d.u.fs_d.slider_max = 8;
    d.u.fs_d.dephault = 1;
    d.u.fs_d.value = 1;
    d.u.fs_d.precision = 1;
  });
  // 45 degrees in 16.16 (2949120).
  ADD(PF_Param_ANGLE, "Direction", kAngle,
      ((PF_AngleDef*)&d.u)->dephault = ((PF_AngleDef*)&d.u)->value = Fix(45));
  ADD(PF_Param_CHECKBOX, "Invert", kCheckbox, ((PF_CheckBoxDef*)&d.u)->u.nameptr = "on");
  ADD(PF_Param_COLOR, "Tint", kColor, {
    PF_ColorDef* c = (PF_ColorDef*)&d.u;
    c->dephault.alpha = 255, c->dephault.red = 0x11, c->dephault.green = 0x22,
    c->dephault.blue = 0x33;
    c->value = c->dephault;
  });
  // Only the defaults are set. The values stay zero from the memset.
  ADD(PF_Param_POINT, "Center", kPoint, {
    PF_PointDef* p = (PF_PointDef*)&d.u;
    p->x_dephault = Fix(50);
    p->y_dephault = Fix(25);
  });
  // The 3D point's fields are plain numbers, not fixed point, and WriteValue prints them without
  // Unfix.
  ADD(PF_Param_POINT_3D, "Position", kPoint3D, {
    PF_Point3DDef* p = (PF_Point3DDef*)&d.u;
    p->x_dephault = p->x_value = 1;
    p->y_dephault = p->y_value = 2;
    p->z_dephault = p->z_value = 3;
  });
  // Choices are separated by '|'. Default and value are both 2 of the three.
  ADD(PF_Param_POPUP, "Mode", kPopup, {
    PF_PopupDef* p = (PF_PopupDef*)&d.u;
    p->num_choices = 3;
    p->dephault = 2;
    p->value = 2;
    p->u.namesptr = "Add|Screen|Soft Light";
  });
  ADD(PF_Param_BUTTON, "Reset", kButton, ((PF_ButtonDef*)&d.u)->u.namesptr = "Reset");
  ADD(PF_Param_GROUP_START, "Advanced", kGroupStart, (void)0);
  {
    // The default of an arbitrary-data control is a handle of the host's.
    const PF_HandleSuite1* hs = HandleSuite(in);
    if (!hs) return PF_Err_BAD_CALLBACK_PARAM;
    // Five bytes, "ARB1" and its terminator, so that WriteValue can print the contents with %s.
    PF_Handle h = hs->host_new_handle(5);
    in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
    if (!h) return PF_Err_OUT_OF_MEMORY;
    memcpy(hs->host_lock_handle(h), "ARB1", 5);
    hs->host_unlock_handle(h);
    // The host's handle becomes the arbitrary control's default, under data id 7.
    ADD(PF_Param_ARBITRARY_DATA, "Curve", kArbitrary, {
      PF_ArbitraryDef* a = (PF_ArbitraryDef*)&d.u;
      a->id = 7;
      a->dephault = h;
    });
  }
  ADD(PF_Param_GROUP_END, "", kGroupEnd, (void)0);
#undef ADD
  // The count includes the input layer at index 0.
  out->num_params = kNumParams;
  return PF_Err_NONE;
}

// One line per control: its index, type and value.
void WriteValue(PF_InData* in, FILE* f, A_long i, const PF_ParamDef* p) {
  // Types without a case (layer, button, group markers) write only their index and type.
  fprintf(f, "%d %d", (int)i, (int)p->param_type);
  const void* u = &p->u;
  switch (p->param_type) {
    case PF_Param_SLIDER:
      fprintf(f, " %d", (int)p->u.sd.value);
      break;
    case PF_Param_FIX_SLIDER:
      // 16.16 values go out as decimals with four places: the default gain prints as 1.5000.
      fprintf(f, " %.4f", Unfix(((const PF_FixedSliderDef*)u)->value));
      break;
    case PF_Param_FLOAT_SLIDER:
      fprintf(f, " %.4f", p->u.fs_d.value);
      break;
    case PF_Param_ANGLE:
      fprintf(f, " %.4f", Unfix(((const PF_AngleDef*)u)->value));
      break;
    case PF_Param_CHECKBOX:
      fprintf(f, " %d", (int)((const PF_CheckBoxDef*)u)->value);
      break;
    case PF_Param_COLOR: {
      const PF_Pixel* c = &((const PF_ColorDef*)u)->value;
      fprintf(f, " %d %d %d %d", c->alpha, c->red, c->green, c->blue);
      break;
    }
    case PF_Param_POINT: {
      const PF_PointDef* pt = (const PF_PointDef*)u;
      fprintf(f, " %.4f %.4f", Unfix(pt->x_value), Unfix(pt->y_value));
      break;
    }
    case PF_Param_POINT_3D: {
      const PF_Point3DDef* pt = (const PF_Point3DDef*)u;
      fprintf(f, " %.4f %.4f %.4f", pt->x_value, pt->y_value, pt->z_value);
      break;
    }
    case PF_Param_POPUP:
      fprintf(f, " %d", (int)((const PF_PopupDef*)u)->value);
      break;
    // A null handle, or a suite that cannot be acquired, prints "none". The suite is released only
    // when it was acquired.
    case PF_Param_ARBITRARY_DATA: {
      PF_Handle h = ((const PF_ArbitraryDef*)u)->value;
      const PF_HandleSuite1* hs = h ? HandleSuite(in) : NULL;
      if (hs) {
        fprintf(f, " %s", (const char*)hs->host_lock_handle(h));
        hs->host_unlock_handle(h);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
      } else {
        fprintf(f, " none");
      }
      break;
    }
    default:
      break;
  }
  fprintf(f, "\n");
}

// Null when the variable is unset or the file cannot be opened, and callers then write nothing.
// Mode "w" replaces the previous render's report.
FILE* OpenReport() {
  const char* path = getenv("FXHOST_ALL_PARAMS_OUT");
  return path ? fopen(path, "w") : NULL;
}

// "W H x/y x/y IW IH OW OH", the layer control's layer checked out at the
// current time ("none" for the layer's size when it has none).
void WriteFrame(PF_InData* in, const PF_EffectWorld* input) {
  const char* path = getenv("FXHOST_ALL_PARAMS_FRAME");
  FILE* f = path ? fopen(path, "w") : NULL;
  if (!f) return;
  fprintf(f, "%d %d %d/%u %d/%u %d %d", (int)in->width, (int)in->height, (int)in->downsample_x.num,
          (unsigned)in->downsample_x.den, (int)in->downsample_y.num, (unsigned)in->downsample_y.den,
          (int)input->width, (int)input->height);
  PF_ParamDef p;
  memset(&p, 0, sizeof p);
  // If the checkout fails, the line ends after the input's size and nothing is checked in.
  if (in->inter.checkout_param(in->effect_ref, kLayer, in->current_time, in->time_step,
                               in->time_scale, &p) == PF_Err_NONE) {
    // Null data means the layer control names no layer.
    if (p.u.ld.data)
      fprintf(f, " %d %d", (int)p.u.ld.width, (int)p.u.ld.height);
    else
      fprintf(f, " none");
    in->inter.checkin_param(in->effect_ref, &p);
  }
  fprintf(f, "\n");
  fclose(f);
}

// The render's time as in_data holds it, to the file FXHOST_ALL_PARAMS_TIME
// names: current_time, time_step, time_scale, total_time.
void ReportTime(const PF_InData* in) {
  const char* path = getenv("FXHOST_ALL_PARAMS_TIME");
  FILE* f = path ? fopen(path, "w") : NULL;
  if (!f) return;
  // The casts make each argument match its printf format whatever integer widths the host's types
  // have.
  fprintf(f, "%ld %ld %lu %ld\n", (long)in->current_time, (long)in->time_step,
          (unsigned long)in->time_scale, (long)in->total_time);
  fclose(f);
}

// params[0] is the input layer and params[1..14] the controls. The copy's result is the command's
// result.
PF_Err LegacyRender(PF_InData* in, PF_ParamDef** params, PF_LayerDef* output) {
  ReportTime(in);
  FILE* f = OpenReport();
  if (f) {
    for (A_long i = 1; i < kNumParams; ++i) WriteValue(in, f, i, params[i]);
    fclose(f);
  }
  WriteFrame(in, &params[0]->u.ld);
  return in->utils->copy(in->effect_ref, &params[0]->u.ld, output, NULL, NULL);
}

// Each control is checked out and checked back in before the next. The first error stops the loop,
// closes the report and returns before any pixels are touched.
PF_Err SmartRender(PF_InData* in, PF_SmartRenderExtra* extra) {
  ReportTime(in);
  FILE* f = OpenReport();
  PF_Err err = PF_Err_NONE;
  for (A_long i = 1; i < kNumParams && !err; ++i) {
    PF_ParamDef p;
    memset(&p, 0, sizeof p);
    err = in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step,
                                   in->time_scale, &p);
    if (err) break;
    if (f) WriteValue(in, f, i, &p);
    err = in->inter.checkin_param(in->effect_ref, &p);
  }
  if (f) fclose(f);
  if (err) return err;
  PF_EffectWorld* input = NULL;
  PF_EffectWorld* output = NULL;
  // Checkout id 0 is the input checkout that SMART_PRE_RENDER requested.
  err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  if (!err) WriteFrame(in, input);
  if (!err) err = extra->cb->checkout_output(in->effect_ref, &output);
  if (!err) err = in->utils->copy(in->effect_ref, input, output, NULL, NULL);
  // The input is checked back in whenever it was checked out, even after a later step failed. The
  // first error wins over the check-in's own.
  PF_Err err2 = input ? extra->cb->checkin_layer_pixels(in->effect_ref, 0) : PF_Err_NONE;
  return err ? err : err2;
}

}  // namespace

// Accepts any arguments, registers nothing and returns no error.
TEST_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr, PF_PluginDataCB2, SPBasicSuite*,
                                            const char*, const char*) {
  return PF_Err_NONE;
}

TEST_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                              PF_LayerDef* output, void* extra) {
  switch (cmd) {
    // Reports the version and flags of ostra::effect, the same constants the effect itself
    // declares.
    case PF_Cmd_GLOBAL_SETUP:
      out->my_version = ostra::effect::kVersion;
      out->out_flags = ostra::effect::kOutFlags;
      out->out_flags2 = ostra::effect::kOutFlags2;
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in, out);
    case PF_Cmd_RENDER:
      return LegacyRender(in, params, output);
    // Promises exactly the requested rectangle and asks for the input (layer 0) over that same
    // rectangle, under checkout id 0, at the current time.
    case PF_Cmd_SMART_PRE_RENDER: {
      PF_PreRenderExtra* pre = (PF_PreRenderExtra*)extra;
      PF_CheckoutResult result;
      pre->output->result_rect = pre->output->max_result_rect = pre->input->output_request.rect;
      return pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request,
                                     in->current_time, in->time_step, in->time_scale, &result);
    }
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in, (PF_SmartRenderExtra*)extra);
    // Every other command succeeds without doing anything.
    default:
      return PF_Err_NONE;
  }
}
