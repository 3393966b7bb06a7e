// The effect interface between the host and this plug-in: the records the
// host hands over on every call, the callbacks the plug-in may call back
// through them, the entry-point signatures and the constants.
//
// These records live in host memory and are read and written in place, so
// they must agree with the host byte for byte. They are plain C structs
// (no constructors, no member initialisers): `PF_ParamDef def{}` and memset
// both give a valid all-zero record. Members the plug-in never touches are
// kept as reserved blocks of the right size so that later members land where
// the host expects them. ae_layout_checks.h, included at the end, pins every
// size and offset at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ae_pixel.h"

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------

typedef A_long PF_ParamValue;
typedef A_long PF_ParamIndex;
typedef A_long PF_Fixed;  // 16.16 fixed point
typedef A_long PF_Err;
typedef A_long SPErr;
typedef A_long A_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef A_long PF_Quality;
typedef A_long PF_Field;
typedef A_long PF_InFlags;
typedef A_long PF_ChannelMask;
typedef A_long PF_GPU_Framework;
typedef A_long A_AppID;  // identifies the host application

typedef A_u_long PF_FSliderFlags;
typedef A_u_long PF_OutFlags;
typedef A_u_long PF_OutFlags2;

typedef A_short PF_Precision;
typedef A_short PF_ValueDisplayFlags;
typedef A_short PF_RenderOutputFlags;
typedef A_short PF_SoundChannels;
typedef A_short PF_SoundFormat;
typedef A_short PF_SoundSampleSize;

typedef A_char PF_Boolean;

// Opaque handles: created by the host and passed back to it unchanged. The
// struct tags are never defined; they only keep the handles from mixing
// with other pointers.
struct PF_ProgressInfo;
typedef PF_ProgressInfo* PF_ProgPtr;  // the effect_ref of every call

struct PF_PluginData;
typedef PF_PluginData* PF_PluginDataPtr;  // host context of the registration call

typedef void** PF_Handle;  // host memory handle; this plug-in never dereferences it

// Bytes in PF_ParamDefUnion; the layer member is the largest.
inline constexpr std::size_t PF_PARAM_DEF_UNION_BYTES = 120;

extern "C" {

// A callback slot this plug-in never calls. Pointer-sized; its real signature
// is irrelevant here, only its place in the record.
typedef void (*PF_OpaqueFunc)(void);

// Frees PreRender's pre_render_data; the host calls it once it no longer
// needs the data, whether or not the render came.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_ParamDef;
struct PF_RenderRequest;
struct PF_CheckoutResult;
struct SPBasicSuite;

struct PF_Point {
  A_long h;
  A_long v;
};

struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// ---------------------------------------------------------------------------
// Sound (present in PF_InData / PF_OutData; unused by this effect)
// ---------------------------------------------------------------------------

struct PF_SoundFormatInfo {
  PF_FpLong rateF;
  PF_SoundChannels num_channels;
  PF_SoundFormat format;
  PF_SoundSampleSize sample_size;
};

struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[32];
  A_char value_desc[32];
  PF_ParamValue valid_min;
  PF_ParamValue valid_max;
  PF_ParamValue slider_min;
  PF_ParamValue slider_max;
  PF_ParamValue dephault;
};

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort dephault;
  PF_Precision precision;
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

// The per-type part of a parameter. Only the types this plug-in uses are laid
// out; the others are kept as raw bytes spanning the whole union.
union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  A_u_char fd[PF_PARAM_DEF_UNION_BYTES];  // fixed slider
  A_u_char ad[PF_PARAM_DEF_UNION_BYTES];  // angle
  A_u_char bd[PF_PARAM_DEF_UNION_BYTES];  // checkbox
  A_u_char cd[PF_PARAM_DEF_UNION_BYTES];  // color
  A_u_char td[PF_PARAM_DEF_UNION_BYTES];  // point
  A_u_char pd[PF_PARAM_DEF_UNION_BYTES];  // popup
  PF_FloatSliderDef fs_d;
  A_u_char arb_d[PF_PARAM_DEF_UNION_BYTES];      // arbitrary data
  A_u_char path_d[PF_PARAM_DEF_UNION_BYTES];     // mask path
  A_u_char button_d[PF_PARAM_DEF_UNION_BYTES];   // button
  A_u_char point3d_d[PF_PARAM_DEF_UNION_BYTES];  // 3D point
};

struct PF_ParamDef {
  union {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};

// ---------------------------------------------------------------------------
// Callbacks this plug-in calls. Each returns 0 on success.
// ---------------------------------------------------------------------------

// Reads a parameter's value at a given time. The host fills *param; every
// successful checkout must be matched by checkin_param.
typedef PF_Err (*PF_CheckoutParamFunc)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                                       A_long time_step, A_u_long time_scale, PF_ParamDef* param);
typedef PF_Err (*PF_CheckinParamFunc)(PF_ProgPtr effect_ref, PF_ParamDef* param);

// Declares a parameter during PF_Cmd_PARAMS_SETUP.
typedef PF_Err (*PF_AddParamFunc)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);

// Copies pixels between worlds; a null rectangle means the whole world.
typedef PF_Err (*PF_CopyFunc)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                              PF_Rect* src_rect, PF_Rect* dst_rect);

// Smart PreRender: asks for an input layer's pixels over req->rect.
// checkout_id names the request again in SmartRender.
typedef PF_Err (*PF_CheckoutLayerFunc)(PF_ProgPtr effect_ref, PF_ParamIndex index,
                                       A_long checkout_id, const PF_RenderRequest* req,
                                       A_long what_time, A_long time_step, A_u_long time_scale,
                                       PF_CheckoutResult* result);

// SmartRender: the pixels requested in PreRender, and the output world.
typedef PF_Err (*PF_CheckoutLayerPixelsFunc)(PF_ProgPtr effect_ref, A_long checkout_id,
                                             PF_EffectWorld** pixels);
typedef PF_Err (*PF_CheckinLayerPixelsFunc)(PF_ProgPtr effect_ref, A_long checkout_id);
typedef PF_Err (*PF_CheckoutOutputFunc)(PF_ProgPtr effect_ref, PF_EffectWorld** output);

// Suite access through PF_InData::pica_basicP. Every acquired suite must be
// released with the same name and version.
typedef SPErr (*SPAcquireSuiteFunc)(const char* name, std::int32_t version, const void** suite);
typedef SPErr (*SPReleaseSuiteFunc)(const char* name, std::int32_t version);

// World suite: the only reliable way to tell a 16-bit world from a float one.
typedef PF_Err (*PF_GetPixelFormatFunc)(const PF_EffectWorld* world, PF_PixelFormat* format);
// The host's thread pool: fn is called once for each i in [0, iterations),
// on whichever of its threads it chooses.
typedef PF_Err (*PF_IterateGenericCallback)(void* refconPV, A_long thread_indexL, A_long i,
                                            A_long iterationsL);
typedef PF_Err (*PF_IterateGenericFunc)(A_long iterationsL, void* refconPV,
                                        PF_IterateGenericCallback fn_func);

// ---------------------------------------------------------------------------
// Callback tables
// ---------------------------------------------------------------------------

struct PF_InteractCallbacks {
  PF_CheckoutParamFunc checkout_param;
  PF_CheckinParamFunc checkin_param;
  PF_AddParamFunc add_param;
  PF_OpaqueFunc abort;
  PF_OpaqueFunc progress;
  PF_OpaqueFunc register_ui;
  PF_OpaqueFunc checkout_layer_audio;
  PF_OpaqueFunc checkin_layer_audio;
  PF_OpaqueFunc get_audio_data;
  void* reserved_str[3];
  void* reserved[10];
};

// Blocks of utility callbacks this plug-in never uses.
struct PF_ANSICallbacksBlock {
  PF_OpaqueFunc opaque[20];
};

struct PF_ColorCallbacks {
  PF_OpaqueFunc opaque[8];
};

struct PF_UtilCallbacks {
  PF_OpaqueFunc begin_sampling;
  PF_OpaqueFunc subpixel_sample;
  PF_OpaqueFunc area_sample;
  void* get_batch_func_is_deprecated;
  PF_OpaqueFunc end_sampling;
  PF_OpaqueFunc composite_rect;
  PF_OpaqueFunc blend;
  PF_OpaqueFunc convolve;
  PF_CopyFunc copy;
  PF_OpaqueFunc fill;
  PF_OpaqueFunc gaussian_kernel;
  PF_OpaqueFunc iterate;
  PF_OpaqueFunc premultiply;
  PF_OpaqueFunc premultiply_color;
  PF_OpaqueFunc new_world;
  PF_OpaqueFunc dispose_world;
  PF_OpaqueFunc iterate_origin;
  PF_OpaqueFunc iterate_lut;
  PF_OpaqueFunc transfer_rect;
  PF_OpaqueFunc transform_world;
  PF_OpaqueFunc host_new_handle;
  PF_OpaqueFunc host_lock_handle;
  PF_OpaqueFunc host_unlock_handle;
  PF_OpaqueFunc host_dispose_handle;
  PF_OpaqueFunc get_callback_addr;
  PF_OpaqueFunc app;
  PF_ANSICallbacksBlock ansi;
  PF_ColorCallbacks colorCB;
  PF_OpaqueFunc get_platform_data;
  PF_OpaqueFunc host_get_handle_size;
  PF_OpaqueFunc iterate_origin_non_clip_src;
  PF_OpaqueFunc iterate_generic;
  PF_OpaqueFunc host_resize_handle;
  PF_OpaqueFunc subpixel_sample16;
  PF_OpaqueFunc area_sample16;
  PF_OpaqueFunc fill16;
  PF_OpaqueFunc premultiply_color16;
  PF_OpaqueFunc iterate16;
  PF_OpaqueFunc iterate_origin16;
  PF_OpaqueFunc iterate_origin_non_clip_src16;
  PF_OpaqueFunc get_pixel_data8;
  PF_OpaqueFunc get_pixel_data16;
  A_long reserved[1];
};

struct SPBasicSuite {
  SPAcquireSuiteFunc AcquireSuite;
  SPReleaseSuiteFunc ReleaseSuite;
  PF_OpaqueFunc IsEqual;
  PF_OpaqueFunc AllocateBlock;
  PF_OpaqueFunc FreeBlock;
  PF_OpaqueFunc ReallocateBlock;
  PF_OpaqueFunc Undefined;
};

struct PF_WorldSuite2 {
  PF_OpaqueFunc PF_NewWorld;
  PF_OpaqueFunc PF_DisposeWorld;
  PF_GetPixelFormatFunc PF_GetPixelFormat;
};

// ---------------------------------------------------------------------------
// Per-call records
// ---------------------------------------------------------------------------

// What the host tells the plug-in on every command. Times are in units of
// 1/time_scale seconds.
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_AppID appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

// What the plug-in tells the host back.
struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  A_char return_msg[256];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

// ---------------------------------------------------------------------------
// Smart rendering (the `extra` argument of PF_Cmd_SMART_PRE_RENDER and
// PF_Cmd_SMART_RENDER)
// ---------------------------------------------------------------------------

struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  char unused[3];
  A_long reserved[4];
};

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  PF_RenderOutputFlags flags;
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  PF_CheckoutLayerFunc checkout_layer;
  PF_OpaqueFunc GuidMixInPtr;
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  PF_CheckoutLayerPixelsFunc checkout_layer_pixels;
  PF_CheckinLayerPixelsFunc checkin_layer_pixels;
  PF_CheckoutOutputFunc checkout_output;
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------------------
// Entry points (exported by name, C linkage)
// ---------------------------------------------------------------------------

// Registration callback the host passes to PluginDataEntryFunction2.
typedef A_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* name,
                                  const A_u_char* match_name, const A_u_char* category,
                                  const A_u_char* entry_point_name, A_long kind,
                                  A_long api_version_major, A_long api_version_minor,
                                  A_long reserved_info, const A_u_char* support_url);

// PluginDataEntryFunction2
typedef PF_Err (*PF_PluginDataEntryFunc2)(PF_PluginDataPtr inPtr,
                                          PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                          const char* inHostVersion);

// EffectMain. `extra` is PF_PreRenderExtra* for PF_Cmd_SMART_PRE_RENDER,
// PF_SmartRenderExtra* for PF_Cmd_SMART_RENDER.
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

constexpr PF_Cmd PF_Cmd_ABOUT = 0;
constexpr PF_Cmd PF_Cmd_GLOBAL_SETUP = 1;
constexpr PF_Cmd PF_Cmd_GLOBAL_SETDOWN = 3;
constexpr PF_Cmd PF_Cmd_PARAMS_SETUP = 4;
constexpr PF_Cmd PF_Cmd_SEQUENCE_SETUP = 5;
constexpr PF_Cmd PF_Cmd_SEQUENCE_SETDOWN = 8;
constexpr PF_Cmd PF_Cmd_FRAME_SETUP = 10;
constexpr PF_Cmd PF_Cmd_RENDER = 11;
constexpr PF_Cmd PF_Cmd_FRAME_SETDOWN = 12;
constexpr PF_Cmd PF_Cmd_SMART_PRE_RENDER = 23;
constexpr PF_Cmd PF_Cmd_SMART_RENDER = 24;
constexpr PF_Cmd PF_Cmd_NUM_CMDS = 34;

constexpr PF_Err PF_Err_NONE = 0;
constexpr PF_Err PF_Err_OUT_OF_MEMORY = 4;
constexpr PF_Err PF_Err_INTERNAL_STRUCT_DAMAGED = 512;
constexpr PF_Err PF_Err_INVALID_INDEX = 513;
constexpr PF_Err PF_Err_BAD_CALLBACK_PARAM = 516;

constexpr PF_ParamType PF_Param_LAYER = 0;
constexpr PF_ParamType PF_Param_SLIDER = 1;
constexpr PF_ParamType PF_Param_FLOAT_SLIDER = 10;

// Default of a layer parameter (PF_LayerDef::dephault).
constexpr A_long PF_LayerDefault_NONE = 0;
constexpr A_long PF_LayerDefault_MYSELF = -1;

constexpr PF_OutFlags PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1u << 4;
constexpr PF_OutFlags PF_OutFlag_NON_PARAM_VARY = 1u << 2;
constexpr PF_OutFlags PF_OutFlag_PIX_INDEPENDENT = 1u << 10;
constexpr PF_OutFlags PF_OutFlag_DEEP_COLOR_AWARE = 1u << 25;

constexpr PF_OutFlags2 PF_OutFlag2_SUPPORTS_SMART_RENDER = 1u << 10;
constexpr PF_OutFlags2 PF_OutFlag2_FLOAT_COLOR_AWARE = 1u << 12;
constexpr PF_OutFlags2 PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1u << 27;

constexpr A_u_long PF_Stage_DEVELOP = 0;
constexpr A_u_long PF_Stage_ALPHA = 1;
constexpr A_u_long PF_Stage_BETA = 2;
constexpr A_u_long PF_Stage_RELEASE = 3;

struct PF_Iterate8Suite2 {
  PF_OpaqueFunc iterate;
  PF_OpaqueFunc iterate_origin;
  PF_OpaqueFunc iterate_lut;
  PF_OpaqueFunc iterate_origin_non_clip_src;
  PF_IterateGenericFunc iterate_generic;
};

// Packs a plug-in version into the word reported in PF_OutData::my_version
// and in the PiPL. The major version is split: its low three bits and its
// next four bits go to separate fields.
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  return (((vers >> 3) & 0xFu) << 26) | ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) |
         ((bugvers & 0xFu) << 11) | ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

inline constexpr char kSPBasicSuite[] = "SP Basic Suite";
inline constexpr A_long kSPBasicSuiteVersion = 4;
inline constexpr char kPFWorldSuite[] = "PF World Suite";
inline constexpr A_long kPFWorldSuiteVersion2 = 2;
inline constexpr char kPFIterate8Suite[] = "PF Iterate8 Suite";
inline constexpr A_long kPFIterate8SuiteVersion2 = 2;

// Copies at most n - 1 characters of src into dst and always terminates it,
// for the fixed-size text fields (name, return_msg, value_desc). Does nothing
// when n is 0.
constexpr void PF_STRNNCPY(A_char* dst, const A_char* src, std::size_t n) {
  if (n == 0) return;
  std::size_t i = 0;
  for (; i + 1 < n && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

#include "ae_layout_checks.h"
