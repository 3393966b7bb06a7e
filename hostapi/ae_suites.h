// The rest of the effect API that a general host serves: the parameter
// records of every type, the records the suites pass, the effect suites'
// function tables (acquired through SPBasicSuite::AcquireSuite) and their
// constants. The plug-in itself uses none of this; fxhost serves it to
// effects built by others. Layouts are pinned at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ae_effect.h"

// Handle sizes are unsigned and at least 64 bits wide. They are the type that PF_HandleSuite1
// takes when it creates or resizes a handle and the type it returns when it reports a handle's
// size.
typedef unsigned long long A_u_longlong;
typedef A_u_longlong A_HandleSize;
// A one-byte flag type. PF_AreStatesIdentical writes its answer through an A_Boolean pointer,
// while most other suite calls use PF_Boolean.
typedef unsigned char A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
// A 16-bit code unit. The progress-dialog calls in PFAppSuite6 take their title and cancel strings
// as arrays of these, not as A_char text.
typedef A_u_short A_UTF16Char;
// Every alias from here to PF_EyeDropperSampleMode is a 32-bit A_long or A_u_long except
// PF_App_ColorType, which is a 16-bit A_short. PF_AppGetColor therefore receives a short for its
// colour selector.
typedef A_long PF_ModeFlags;
typedef A_long PF_NewWorldFlags;
typedef A_u_long PF_KernelFlags;
typedef A_long PF_TransferMode;
// Both names denote the same type. PF_CompositeMode stores one as xfer, and composite_rect takes
// one as xfer_mode.
typedef PF_TransferMode PF_XferMode;
typedef A_long PF_MaskFlags;
typedef A_u_long PF_SampleEdgeBehav;
typedef A_long PF_CursorType;
typedef A_short PF_App_ColorType;
typedef A_long PF_FontStyleSheet;
typedef A_long PF_KeyIndex;
typedef A_long PF_Step;
typedef A_long PF_TimeDir;
typedef A_long PF_PathID;
typedef A_long PF_ExtendedSuiteTool;
typedef A_long PF_EyeDropperSampleMode;
// An arbitrary parameter's default and value are plain PF_Handle values. That means the lock, size
// and dispose slots of PF_HandleSuite1 accept them without a cast.
typedef PF_Handle PF_ArbitraryH;
// PF_GetConstSequenceData returns sequence data through this pointer-to-const type, not through a
// mutable PF_Handle.
typedef const void* PF_ConstHandle;
typedef void* PF_ContextH;
typedef void* PF_AppProgressDialogP;

extern "C" {

// The layout check below (8 bytes, alignment 4) pins each PF_Fixed coordinate to 4 bytes.
struct PF_FixedPoint {
  PF_Fixed x;
  PF_Fixed y;
};

// A time is carried as a value together with its scale. PF_GetCurrentState and PF_TimeCountFrames
// take this record, while PF_ParamUtilsSuite3's other calls pass the same pair as separate A_long
// and A_u_long arguments.
struct A_Time {
  A_long value;
  A_u_long scale;
};

// Two doubles, 16 bytes. PF_GetFloatingPointValueFromPointDef writes its result into this record.
struct A_FloatPoint {
  A_FpLong x;
  A_FpLong y;
};

// A 3 by 3 block of doubles, 72 bytes. transform_world takes a pointer to num_matrices of these.
struct PF_FloatMatrix {
  PF_FpLong mat[3][3];
};

// Packed without padding: xfer at 0, rand_seed at 4, the one-byte opacity at 8 and rgb_only at 9.
// The 16-bit opacitySu then falls on 10, which is already 2-aligned, giving 12 bytes in all.
struct PF_CompositeMode {
  PF_TransferMode xfer;
  A_long rand_seed;
  A_u_char opacity;
  PF_Boolean rgb_only;
  A_u_short opacitySu;
};

// The full 120-byte PF_EffectWorld comes first, so offset starts at 120 and, being 8 bytes, puts
// what_is_mask at 128. The 8-byte alignment inherited from the world rounds 132 up to 136.
struct PF_MaskWorld {
  PF_EffectWorld mask;
  PF_Point offset;
  PF_MaskFlags what_is_mask;
};

// x_radius, y_radius and area fill bytes 0 to 11. The src pointer needs 8-byte alignment, so 4
// padding bytes put it at 16. samp_behave, allow_asynch and motion_blur follow at 24, 28 and 32,
// and comp_mode sits at 36. Its 12 bytes end at 48, exactly where mask0 starts. The two table
// pointers reach 72, and reserved adds 32 more, for 104.
struct PF_SampPB {
  PF_Fixed x_radius;
  PF_Fixed y_radius;
  PF_Fixed area;
  PF_EffectWorld* src;
  PF_SampleEdgeBehav samp_behave;
  A_long allow_asynch;
  A_long motion_blur;
  PF_CompositeMode comp_mode;
  PF_PixelPtr mask0;
  A_u_char* fcm_table;
  A_u_char* fcd_table;
  A_long reserved[8];
};

// --- Parameter records of the other types (members of PF_ParamDefUnion,
// which ae_effect.h keeps as raw bytes) ---------------------------------------

struct PF_FixedSliderDef {
  // Every member sits at a 4-byte-aligned offset without padding, so the record is 92 bytes. The
  // parameter union holds it as raw bytes, which is why the checks below demand only that it fit.
  PF_Fixed value;
  // The two text fields are fixed 32-byte arrays stored inline. Together they push valid_min to 4
  // + 32 + 32 = 68.
  A_char value_str[32];
  A_char value_desc[32];
  PF_Fixed valid_min;
  PF_Fixed valid_max;
  PF_Fixed slider_min;
  PF_Fixed slider_max;
  PF_Fixed dephault;
  // precision at 88 and display_flags at 90 are 16-bit, closing the record at 92 bytes.
  A_short precision;
  A_short display_flags;
};

// Four 16.16 values, 16 bytes; valid_max ends at 12.
struct PF_AngleDef {
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min;
  PF_Fixed valid_max;
};

// value fills bytes 0 to 3 and dephault is byte 4. reserved and reserved1 fill bytes 5 to 7, so
// the name pointer lands on 8 without implicit padding, for a 16-byte record.
struct PF_CheckBoxDef {
  PF_ParamValue value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  // A union with a single pointer member: 8 bytes at offset 8, which makes the record 8-aligned.
  union {
    const A_char* nameptr;
  } u;
};

// Two 4-byte pixels with alignment 1, so the record is 8 bytes and needs no padding wherever it is
// placed.
struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

// 2D point: values in layer pixels (16.16); defaults in percent of the layer.
struct PF_PointDef {
  PF_Fixed x_value;
  PF_Fixed y_value;
  // The three reserved bytes at 8 to 10 put the one-byte restrict_bounds at 11. That lets
  // x_dephault start at 12 without padding, for 20 bytes in all.
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

// Unlike PF_PointDef, values and defaults here are doubles. Six of them take 48 bytes, and
// reserved adds 16, for 64.
struct PF_Point3DDef {
  PF_FpLong x_value;
  PF_FpLong y_value;
  PF_FpLong z_value;
  PF_FpLong x_dephault;
  PF_FpLong y_dephault;
  PF_FpLong z_dephault;
  char reserved[16];
};

// Popup: choices as one string, "First|Second|Third"; values count from 1.
struct PF_PopupDef {
  PF_ParamValue value;
  // num_choices at 4 and dephault at 6 are 16-bit, filling the gap before the 8-aligned names
  // pointer at 8.
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;
  } u;
};

// value takes 4 bytes and the compiler inserts 4 bytes of padding, so the names pointer sits at 8
// and the record is 16 bytes.
struct PF_ButtonDef {
  PF_ParamValue value;
  union {
    const A_char* namesptr;
  } u;
};

// id and pad fill bytes 0 to 3, and implicit padding follows up to 8. The dephault and value
// handles then sit at 8 and 16, and refconPV sits at 24, for 32 bytes.
struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;
};

// Three 32-bit fields, 12 bytes with alignment 4; there are no pointers.
struct PF_PathDef {
  PF_PathID path_id;
  A_long reserved0;
  A_long dephault;
};

// Three 16-bit channels with no alpha, 6 bytes. It is a different shape from the 8-byte
// PF_Pixel16, so the two cannot be exchanged.
struct PF_App_Color {
  A_u_short red;
  A_u_short green;
  A_u_short blue;
};

// Three inline 64-byte text arrays, 192 bytes with alignment 1. PF_GetPersonalInfo fills one of
// these.
struct PF_AppPersonalTextInfo {
  A_char name[64];
  A_char org[64];
  A_char serial_str[64];
};

// A single inline 256-byte text buffer. PF_GetFontStyleSheet writes a font name into it.
struct PF_FontName {
  A_char font_nameAC[256];
};

// Four 32-bit words that the shown code never reads field by field. PF_GetCurrentState writes one,
// and PF_AreStatesIdentical compares two.
struct PF_State {
  A_long reservedAL[4];
};

// --- Suites --------------------------------------------------------------------------

typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                       PF_Pixel* out);
// The three per-pixel callback types differ only in pixel type. Each receives the pixel's x and y,
// an input pixel and an output pixel, plus the caller's refcon.
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                        PF_Pixel16* out);
typedef PF_Err (*PF_IteratePixelFloatFunc)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                           PF_PixelFloat* out);

// Six slots, 48 bytes. Only host_resize_handle takes the handle by address, so the caller passes
// its own handle variable rather than a copy of the handle.
struct PF_HandleSuite1 {
  PF_Handle (*host_new_handle)(A_HandleSize size);
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle pf_handle);
  PF_Err (*host_resize_handle)(A_HandleSize new_sizeL, PF_Handle* handlePH);
};

// Nineteen slots, 152 bytes. asin and acos come after sprintf and strcpy rather than beside the
// other trigonometric functions, which is why the checks pin sprintf at 120 and acos at 144.
// sprintf is variadic, so its extra arguments undergo C default promotions.
struct PF_ANSICallbacksSuite1 {
  A_FpLong (*atan)(A_FpLong);
  A_FpLong (*atan2)(A_FpLong y, A_FpLong x);
  A_FpLong (*ceil)(A_FpLong);
  A_FpLong (*cos)(A_FpLong);
  A_FpLong (*exp)(A_FpLong);
  A_FpLong (*fabs)(A_FpLong);
  A_FpLong (*floor)(A_FpLong);
  A_FpLong (*fmod)(A_FpLong x, A_FpLong y);
  A_FpLong (*hypot)(A_FpLong x, A_FpLong y);
  A_FpLong (*log)(A_FpLong);
  A_FpLong (*log10)(A_FpLong);
  A_FpLong (*pow)(A_FpLong x, A_FpLong y);
  A_FpLong (*sin)(A_FpLong);
  A_FpLong (*sqrt)(A_FpLong);
  A_FpLong (*tan)(A_FpLong);
  int (*sprintf)(A_char*, const A_char*, ...);
  A_char* (*strcpy)(A_char*, const A_char*);
  A_FpLong (*asin)(A_FpLong);
  A_FpLong (*acos)(A_FpLong);
};

struct PF_WorldSuite1 {
  // new_world takes PF_NewWorldFlags bits such as PF_NewWorldFlag_DEEP_PIXELS rather than a
  // pixel-format code.
  PF_Err (*new_world)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                      PF_EffectWorld* world);
  PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
};

// PF_NewWorld takes an explicit PF_PixelFormat code, such as PF_PixelFormat_ARGB64, plus a clear
// flag. The layout check below ties PF_GetPixelFormat's slot to that of the same-named member of
// PF_WorldSuite2.
struct PF_WorldSuite2Full {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL, PF_Boolean clear_pixB,
                        PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};

// Two slots, 16 bytes. Formats are given as the four-character PF_PixelFormat codes, one per call.
struct PF_PixelFormatSuite2 {
  PF_Err (*PF_AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PF_PixelFormat pixel_format);
  PF_Err (*PF_ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
};

// Each getter writes a typed pixel pointer through its last argument, so one PF_EffectWorld can be
// read as 8-bit, 16-bit or float pixels. The GPU getter has no PF_PixelPtr argument and returns an
// untyped pointer.
struct PF_PixelDataSuite2 {
  PF_Err (*get_pixel_data8)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel8** pixPP);
  PF_Err (*get_pixel_data16)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel16** pixPP);
  PF_Err (*get_pixel_data_float)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0,
                                 PF_PixelFloat** pixPP);
  PF_Err (*get_pixel_data_float_gpu)(PF_EffectWorld* worldP, void** pixPP);
};

// "PF Iterate8 Suite" versions 1 and 2 share one table, PF_Iterate8Suite2
// (ae_effect.h): the pixel functions take the arguments of the 16-bit and
// float tables below, with PF_Pixel and an lut function besides.

extern "C++" {
// "PF iterate16 Suite" and "PF iterateFloat Suite", versions 1 and 2.
template <typename Pixel>
struct PF_IterateDeepSuite {
  // Templates cannot have C language linkage, hence the extern "C++" block inside the file's
  // extern "C" region. The member typedef PixFn takes no storage, so the table holds exactly three
  // function-pointer slots.
  typedef PF_Err (*PixFn)(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out);
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon, PixFn pix_fn,
                    PF_EffectWorld* dst);
  // The origin variants insert a const PF_Point pointer between area and refcon. Otherwise they
  // keep iterate's argument order.
  PF_Err (*iterate_origin)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                           void* refcon, PixFn pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base,
                                        A_long progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, const PF_Point* origin, void* refcon,
                                        PixFn pix_fn, PF_EffectWorld* dst);
};
}  // extern "C++"
// These typedefs name the 16-bit and float instantiations; the same template with a different
// Pixel gives the matching PixFn signature.
typedef PF_IterateDeepSuite<PF_Pixel16> PF_iterate16Suite;
typedef PF_IterateDeepSuite<PF_PixelFloat> PF_iterateFloatSuite;

// Seven slots, 56 bytes: copy is slot 3, at byte 24, and transform_world is slot 6, at byte 48.
// transform_world takes a pointer to an array of matrices together with its count, num_matrices.
struct PF_WorldTransformSuite1 {
  PF_Err (*composite_rect)(PF_ProgPtr effect_ref, PF_Rect* src_rect, A_long src_opacity,
                           PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y,
                           PF_Field field_rdr, PF_XferMode xfer_mode, PF_EffectWorld* dest_wld);
  PF_Err (*blend)(PF_ProgPtr effect_ref, const PF_EffectWorld* src1, const PF_EffectWorld* src2,
                  PF_Fixed ratio, PF_EffectWorld* dst);
  PF_Err (*convolve)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Rect* area,
                     PF_KernelFlags flags, A_long kernel_size, void* a_kernel, void* r_kernel,
                     void* g_kernel, void* b_kernel, PF_EffectWorld* dst);
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r);
  PF_Err (*copy_hq)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                    PF_Rect* dst_r);
  PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                          PF_Field field, const PF_Rect* src_rec, const PF_EffectWorld* src_world,
                          const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                          A_long dest_x, A_long dest_y, PF_EffectWorld* dst_world);
  PF_Err (*transform_world)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                            PF_Field field, const PF_EffectWorld* src_world,
                            const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                            const PF_FloatMatrix* matrices, A_long num_matrices,
                            PF_Boolean src2dst_matrix, const PF_Rect* dest_rect,
                            PF_EffectWorld* dst_world);
};

// Seven slots, 56 bytes. The fill call and the colour-premultiply call each come in 8-bit, 16-bit
// and float forms that differ only in the colour pointer's type, while the single premultiply sits
// at slot 3.
struct PF_FillMatteSuite2 {
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                 PF_EffectWorld* world);
  PF_Err (*fill16)(PF_ProgPtr effect_ref, const PF_Pixel16* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
  PF_Err (*fill_float)(PF_ProgPtr effect_ref, const PF_PixelFloat* color, const PF_Rect* dst_rect,
                       PF_EffectWorld* world);
  PF_Err (*premultiply)(PF_ProgPtr effect_ref, A_long forward, PF_EffectWorld* dst);
  PF_Err (*premultiply_color)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel* color,
                              A_long forward, PF_EffectWorld* dst);
  PF_Err (*premultiply_color16)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel16* color,
                                A_long forward, PF_EffectWorld* dst);
  PF_Err (*premultiply_color_float)(PF_ProgPtr effect_ref, PF_EffectWorld* src,
                                    const PF_PixelFloat* color, A_long forward,
                                    PF_EffectWorld* dst);
};

extern "C++" {
// "PF Sampling8 Suite", "PF Sampling16 Suite", "PF SamplingFloat Suite".
template <typename Pixel>
struct PF_SamplingSuite {
  // The same extern "C++" wrapping applies here because this is a template. Pixel picks the depth
  // of the result pixel, the position is 16.16 fixed point, and the sampling options travel in a
  // PF_SampPB.
  PF_Err (*nn_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                      Pixel* dst_pixel);
  PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            Pixel* dst_pixel);
  PF_Err (*area_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        Pixel* dst_pixel);
};
}  // extern "C++"

extern "C++" {
// "PF Color Suite", "PF Color16 Suite" (Scalar A_long) and "PF ColorFloat
// Suite" (Scalar float).
template <typename Pixel, typename Scalar>
struct PF_ColorCallbacksSuite {
  // Eight slots, 64 bytes. The conversions exchange Pixel values with PF_Fixed buffers, while the
  // four single-value queries write one Scalar, whose type the instantiation chooses.
  PF_Err (*RGBtoHLS)(PF_ProgPtr effect_ref, Pixel* rgb, PF_Fixed* hls);
  PF_Err (*HLStoRGB)(PF_ProgPtr effect_ref, PF_Fixed* hls, Pixel* rgb);
  PF_Err (*RGBtoYIQ)(PF_ProgPtr effect_ref, Pixel* rgb, PF_Fixed* yiq);
  PF_Err (*YIQtoRGB)(PF_ProgPtr effect_ref, PF_Fixed* yiq, Pixel* rgb);
  PF_Err (*Luminance)(PF_ProgPtr effect_ref, Pixel* rgb, Scalar* lum100);
  PF_Err (*Hue)(PF_ProgPtr effect_ref, Pixel* rgb, Scalar* hue);
  PF_Err (*Lightness)(PF_ProgPtr effect_ref, Pixel* rgb, Scalar* lightness);
  PF_Err (*Saturation)(PF_ProgPtr effect_ref, Pixel* rgb, Scalar* saturation);
};
}  // extern "C++"

// Nine slots, 72 bytes, with PF_KeyIndexToTime as slot 8 at byte 64. Most calls pass times as a
// value and scale pair, and PF_IsIdenticalCheckout takes two such times, each with its own step.
struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* defP);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const A_Time* startPT0, const A_Time* durationPT0, PF_State* stateP);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* state1P,
                                  const PF_State* state2P, A_Boolean* samePB);
  PF_Err (*PF_IsIdenticalCheckout)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                   A_long what_time1, A_long time_step1, A_u_long time_scale1,
                                   A_long what_time2, A_long time_step2, A_u_long time_scale2,
                                   PF_Boolean* identicalPB);
  PF_Err (*PF_FindKeyframeTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long what_time,
                                A_u_long time_scale, PF_TimeDir time_dir, PF_Boolean* foundPB,
                                PF_KeyIndex* key_indexP0, A_long* key_timeP0,
                                A_u_long* key_timescaleP0);
  PF_Err (*PF_GetKeyframeCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                PF_KeyIndex* key_countP);
  // PF_CheckoutKeyframe can fill a PF_ParamDef. PF_CheckinKeyframe takes a PF_ParamDef back and
  // carries no index argument of its own.
  PF_Err (*PF_CheckoutKeyframe)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                PF_KeyIndex key_index, A_long* key_timeP0,
                                A_u_long* key_timescaleP0, PF_ParamDef* paramP0);
  PF_Err (*PF_CheckinKeyframe)(PF_ProgPtr effect_ref, PF_ParamDef* paramP);
  PF_Err (*PF_KeyIndexToTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                              PF_KeyIndex key_indexP, A_long* key_timeP, A_u_long* key_timescaleP);
};

// Each of these three single-slot, 8-byte suites takes a parameter record and writes a
// floating-point result of the matching kind. The results are a PF_PixelFloat, an A_FloatPoint and
// an A_FpLong.
struct PF_ColorParamSuite1 {
  PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref,
                                                 const PF_ParamDef* color_defP,
                                                 PF_PixelFloat* fp_colorP);
};

struct PF_PointParamSuite1 {
  PF_Err (*PF_GetFloatingPointValueFromPointDef)(PF_ProgPtr effect_ref,
                                                 const PF_ParamDef* point_defP,
                                                 A_FloatPoint* fp_pointP);
};

struct PF_AngleParamSuite1 {
  PF_Err (*PF_GetFloatingPointValueFromAngleDef)(PF_ProgPtr effect_ref,
                                                 const PF_ParamDef* angle_defP,
                                                 A_FpLong* fp_valueP);
};

struct PF_EffectUISuite1 {
  PF_Err (*PF_SetOptionsButtonName)(PF_ProgPtr effect_ref, const A_char* nameZ);
};

struct PF_EffectSequenceDataSuite1 {
  PF_Err (*PF_GetConstSequenceData)(PF_ProgPtr effect_ref, PF_ConstHandle* sequence_data);
};

// Eleven slots, 88 bytes. Most calls take no effect reference, and PF_InfoDrawColor takes its
// 4-byte PF_Pixel by value.
struct PF_AdvAppSuite2 {
  PF_Err (*PF_SetProjectDirty)(void);
  PF_Err (*PF_SaveProject)(void);
  PF_Err (*PF_SaveBackgroundState)(void);
  PF_Err (*PF_ForceForeground)(void);
  PF_Err (*PF_RestoreBackgroundState)(void);
  PF_Err (*PF_RefreshAllWindows)(void);
  PF_Err (*PF_InfoDrawText)(const A_char* line1Z0, const A_char* line2Z0);
  PF_Err (*PF_InfoDrawColor)(PF_Pixel color);
  PF_Err (*PF_InfoDrawText3)(const A_char* line1Z0, const A_char* line2Z0, const A_char* line3Z0);
  PF_Err (*PF_InfoDrawText3Plus)(const A_char* line1Z0, const A_char* line2_jrZ0,
                                 const A_char* line2_jlZ0, const A_char* line3_jrZ0,
                                 const A_char* line3_jlZ0);
  PF_Err (*PF_AppendInfoText)(const A_char* appendZ0);
};

// Five slots, 40 bytes. Every formatting call writes into a caller-supplied A_char buffer whose
// size is not passed.
struct PF_AdvTimeSuite4 {
  PF_Err (*PF_FormatTimeActiveItem)(A_long time_valueUL, A_u_long time_scaleL, PF_Boolean durationB,
                                    A_char* time_buf);
  PF_Err (*PF_FormatTime)(PF_InData* in_data, PF_EffectWorld* world, A_long time_valueUL,
                          A_u_long time_scaleL, PF_Boolean durationB, A_char* time_buf);
  PF_Err (*PF_FormatTimePlus)(PF_InData* in_data, PF_EffectWorld* world, A_long time_valueUL,
                              A_u_long time_scaleL, PF_Boolean comp_timeB, PF_Boolean durationB,
                              A_char* time_buf);
  PF_Err (*PF_GetTimeDisplayPref)(void* tdp, A_long* starting_frame_num);
  PF_Err (*PF_TimeCountFrames)(const A_Time* start_timeTP, const A_Time* time_stepTP,
                               A_Boolean include_partial_frameB, A_long* frame_countL);
};

// Five slots, 40 bytes. PF_EffectIsActiveOrEnabled identifies its effect by a PF_ContextH rather
// than an effect reference.
struct PF_AdvItemSuite1 {
  PF_Err (*PF_MoveTimeStep)(PF_InData* in_data, PF_EffectWorld* world, PF_Step time_dir,
                            A_long num_stepsL);
  PF_Err (*PF_MoveTimeStepActiveItem)(PF_Step time_dir, A_long num_stepsL);
  PF_Err (*PF_TouchActiveItem)(void);
  PF_Err (*PF_ForceRerender)(PF_InData* in_data, PF_EffectWorld* world);
  PF_Err (*PF_EffectIsActiveOrEnabled)(PF_ContextH contextH, PF_Boolean* enabledPB);
};

// Three slots, 24 bytes. The current extended tool is set by value and read back through a
// pointer.
struct PF_HelperSuite2 {
  PF_Err (*PF_ParseClipboard)(void);
  PF_Err (*PF_SetCurrentExtendedTool)(PF_ExtendedSuiteTool tool);
  PF_Err (*PF_GetCurrentExtendedTool)(PF_ExtendedSuiteTool* tool);
};

struct PF_CacheOnLoadSuite1 {
  PF_Err (*PF_SetNoCacheOnLoad)(PF_ProgPtr effect_ref, A_long effectAvailable);
};

// "PF AE App Suite": version 6 is PFAppSuite4 (no language query); versions
// 7 and 1 insert PF_AppGetLanguage at slot 2, and version 1 adds the
// progress dialog at the end.
struct PFAppSuite4 {
  // Eleven slots, 88 bytes, so PF_GetColorAtGlobalPoint is slot 10, at byte 80.
  PF_Err (*PF_AppGetBgColor)(PF_App_Color* bg_colorP);
  PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* app_colorP);
  PF_Err (*PF_GetPersonalInfo)(PF_AppPersonalTextInfo* ptiP);
  PF_Err (*PF_GetFontStyleSheet)(PF_FontStyleSheet sheet, PF_FontName* font_nameP0,
                                 A_short* font_numPS0, A_short* sizePS0, A_short* stylePS0);
  PF_Err (*PF_SetCursor)(PF_CursorType cursor);
  PF_Err (*PF_IsRenderEngine)(PF_Boolean* render_enginePB);
  PF_Err (*PF_AppColorPickerDialog)(const A_char* dialog_titleZ0,
                                    const PF_PixelFloat* sample_colorP,
                                    PF_Boolean use_ws_to_monitor_xformB, PF_PixelFloat* new_colorP);
  PF_Err (*PF_GetMouse)(PF_Point* pointP);
  PF_Err (*PF_InvalidateRect)(PF_ContextH contextH, const PF_Rect* rectP0);
  PF_Err (*PF_ConvertLocalToGlobal)(const PF_Point* localP, PF_Point* globalP);
  PF_Err (*PF_GetColorAtGlobalPoint)(const PF_Point* globalP, A_short eyeSize,
                                     PF_EyeDropperSampleMode mode, PF_PixelFloat* outColorP);
};

struct PFAppSuite6 {
  PF_Err (*PF_AppGetBgColor)(PF_App_Color* bg_colorP);
  PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* app_colorP);
  // Inserting this slot moves every later function 8 bytes further on. Filling a table of one
  // version through the other struct would therefore call each later slot's neighbour.
  PF_Err (*PF_AppGetLanguage)(A_char* lang_tagZ);
  PF_Err (*PF_GetPersonalInfo)(PF_AppPersonalTextInfo* ptiP);
  PF_Err (*PF_GetFontStyleSheet)(PF_FontStyleSheet sheet, PF_FontName* font_nameP0,
                                 A_short* font_numPS0, A_short* sizePS0, A_short* stylePS0);
  PF_Err (*PF_SetCursor)(PF_CursorType cursor);
  PF_Err (*PF_IsRenderEngine)(PF_Boolean* render_enginePB);
  PF_Err (*PF_AppColorPickerDialog)(const A_char* dialog_titleZ0,
                                    const PF_PixelFloat* sample_colorP,
                                    PF_Boolean use_ws_to_monitor_xformB, PF_PixelFloat* new_colorP);
  PF_Err (*PF_GetMouse)(PF_Point* pointP);
  PF_Err (*PF_InvalidateRect)(PF_ContextH contextH, const PF_Rect* rectP0);
  PF_Err (*PF_ConvertLocalToGlobal)(const PF_Point* localP, PF_Point* globalP);
  PF_Err (*PF_GetColorAtGlobalPoint)(const PF_Point* globalP, A_short eyeSize,
                                     PF_EyeDropperSampleMode mode, PF_PixelFloat* outColorP);
  // With one inserted slot and three progress-dialog slots, the table has 15 slots, or 120 bytes.
  // The dialog handle created here is passed to the update and dispose calls.
  PF_Err (*PF_CreateNewAppProgressDialog)(const A_UTF16Char* titleZ,
                                          const A_UTF16Char* cancel_strZ0,
                                          PF_Boolean indeterminateB,
                                          PF_AppProgressDialogP* prog_dlgPP);
  PF_Err (*PF_AppProgressDialogUpdate)(PF_AppProgressDialogP prog_dlgP, A_long countL,
                                       A_long totalL);
  PF_Err (*PF_DisposeAppProgressDialog)(PF_AppProgressDialogP prog_dlgP);
};

// Legacy callbacks of PF_InteractCallbacks that a host serves besides the
// parameter ones.
typedef PF_Err (*PF_AbortFunc)(PF_ProgPtr effect_ref);
// Progress is reported as a current count out of a total. Both are 32-bit.
typedef PF_Err (*PF_ProgressFunc)(PF_ProgPtr effect_ref, A_long current, A_long total);
typedef PF_Err (*PF_RegisterUIFunc)(PF_ProgPtr effect_ref, void* cust_info);

}  // extern "C"

// --- Constants ------------------------------------------------------------------------

constexpr PF_Cmd PF_Cmd_SEQUENCE_RESETUP = 6;
constexpr PF_Cmd PF_Cmd_SEQUENCE_FLATTEN = 7;
constexpr PF_Cmd PF_Cmd_DO_DIALOG = 9;
constexpr PF_Cmd PF_Cmd_USER_CHANGED_PARAM = 13;
constexpr PF_Cmd PF_Cmd_UPDATE_PARAMS_UI = 14;
constexpr PF_Cmd PF_Cmd_QUERY_DYNAMIC_FLAGS = 18;

constexpr PF_Err PF_Err_UNRECOGNIZED_PARAM_TYPE = 514;
constexpr PF_Err PF_Err_INVALID_CALLBACK = 515;

// The only negative type code, so it cannot coincide with any of the positive codes below.
constexpr PF_ParamType PF_Param_RESERVED = -1;
constexpr PF_ParamType PF_Param_FIX_SLIDER = 2;
constexpr PF_ParamType PF_Param_ANGLE = 3;
constexpr PF_ParamType PF_Param_CHECKBOX = 4;
constexpr PF_ParamType PF_Param_COLOR = 5;
constexpr PF_ParamType PF_Param_POINT = 6;
constexpr PF_ParamType PF_Param_POPUP = 7;
constexpr PF_ParamType PF_Param_CUSTOM = 8;
constexpr PF_ParamType PF_Param_NO_DATA = 9;
constexpr PF_ParamType PF_Param_ARBITRARY_DATA = 11;
constexpr PF_ParamType PF_Param_PATH = 12;
constexpr PF_ParamType PF_Param_GROUP_START = 13;
constexpr PF_ParamType PF_Param_GROUP_END = 14;
constexpr PF_ParamType PF_Param_BUTTON = 15;
constexpr PF_ParamType PF_Param_POINT_3D = 18;

// Distinct bits, so they combine: CLEAR_PIXELS | DEEP_PIXELS is 3. These are new_world's flags,
// not the PF_WorldFlags of a world record, where DEEP has the value 1.
constexpr PF_NewWorldFlags PF_NewWorldFlag_CLEAR_PIXELS = 1;
constexpr PF_NewWorldFlags PF_NewWorldFlag_DEEP_PIXELS = 2;

// These are the names passed to AcquireSuite. Spacing and case vary between them, as in "PF
// iterate16 Suite" and "PF ColorParamSuite", so they are best copied rather than retyped. inline
// constexpr gives each array a single definition across all translation units.
inline constexpr char kPFHandleSuite[] = "PF Handle Suite";
inline constexpr char kPFANSISuite[] = "PF ANSI Suite";
inline constexpr char kPFPixelFormatSuite[] = "PF Pixel Format Suite";
inline constexpr char kPFPixelDataSuite[] = "PF Pixel Data Suite";
inline constexpr char kPFIterate16Suite[] = "PF iterate16 Suite";
inline constexpr char kPFIterateFloatSuite[] = "PF iterateFloat Suite";
inline constexpr char kPFWorldTransformSuite[] = "PF World Transform Suite";
inline constexpr char kPFFillMatteSuite[] = "PF Fill Matte Suite";
inline constexpr char kPFSampling8Suite[] = "PF Sampling8 Suite";
inline constexpr char kPFSampling16Suite[] = "PF Sampling16 Suite";
inline constexpr char kPFSamplingFloatSuite[] = "PF SamplingFloat Suite";
inline constexpr char kPFColorSuite[] = "PF Color Suite";
inline constexpr char kPFColor16Suite[] = "PF Color16 Suite";
inline constexpr char kPFColorFloatSuite[] = "PF ColorFloat Suite";
inline constexpr char kPFParamUtilsSuite[] = "PF Param Utils Suite";
inline constexpr char kPFColorParamSuite[] = "PF ColorParamSuite";
inline constexpr char kPFPointParamSuite[] = "PF PointParamSuite";
inline constexpr char kPFAngleParamSuite[] = "PF AngleParamSuite";
inline constexpr char kPFEffectUISuite[] = "PF Effect UI Suite";
inline constexpr char kPFEffectSequenceDataSuite[] = "PF Effect Sequence Data Suite";
inline constexpr char kPFAdvAppSuite[] = "PF AE Adv App Suite";
inline constexpr char kPFAdvTimeSuite[] = "PF AE Adv Time Suite";
inline constexpr char kPFAdvItemSuite[] = "PF AE Adv Item Suite";
// Unlike the others, this name has no "PF " prefix and carries its version in the text.
inline constexpr char kPFHelperSuite2[] = "AE Plugin Helper Suite2";
inline constexpr char kPFCacheOnLoadSuite[] = "PF Cache On Load Suite";
inline constexpr char kPFAppSuite[] = "PF AE App Suite";

// --- Layout checks --------------------------------------------------------------------

#define OSTRA_CHECK_SIZE(T, size, align) static_assert(sizeof(T) == size && alignof(T) == align)
// Each check tests size and alignment together. Alignment matters because several records are
// embedded in others, such as PF_CompositeMode inside PF_SampPB at 36.
OSTRA_CHECK_SIZE(PF_FixedPoint, 8, 4);
OSTRA_CHECK_SIZE(A_Time, 8, 4);
OSTRA_CHECK_SIZE(A_FloatPoint, 16, 8);
OSTRA_CHECK_SIZE(PF_FloatMatrix, 72, 8);
OSTRA_CHECK_SIZE(PF_CompositeMode, 12, 4);
static_assert(offsetof(PF_CompositeMode, opacity) == 8);
static_assert(offsetof(PF_CompositeMode, rgb_only) == 9);
static_assert(offsetof(PF_CompositeMode, opacitySu) == 10);
OSTRA_CHECK_SIZE(PF_MaskWorld, 136, 8);
static_assert(offsetof(PF_MaskWorld, offset) == 120);
static_assert(offsetof(PF_MaskWorld, what_is_mask) == 128);
OSTRA_CHECK_SIZE(PF_SampPB, 104, 8);
static_assert(offsetof(PF_SampPB, src) == 16);
static_assert(offsetof(PF_SampPB, samp_behave) == 24);
static_assert(offsetof(PF_SampPB, comp_mode) == 36);
static_assert(offsetof(PF_SampPB, mask0) == 48);
static_assert(offsetof(PF_SampPB, reserved) == 72);

// Only an upper bound is checked, since the record (92 bytes) lives inside the parameter union's
// raw bytes. Growing it past PF_PARAM_DEF_UNION_BYTES would spill into the memory after the union.
static_assert(sizeof(PF_FixedSliderDef) <= PF_PARAM_DEF_UNION_BYTES);
static_assert(offsetof(PF_FixedSliderDef, valid_min) == 68);
static_assert(offsetof(PF_FixedSliderDef, dephault) == 84);
static_assert(offsetof(PF_FixedSliderDef, precision) == 88);
OSTRA_CHECK_SIZE(PF_AngleDef, 16, 4);
static_assert(offsetof(PF_AngleDef, valid_max) == 12);
OSTRA_CHECK_SIZE(PF_CheckBoxDef, 16, 8);
static_assert(offsetof(PF_CheckBoxDef, dephault) == 4);
static_assert(offsetof(PF_CheckBoxDef, u) == 8);
OSTRA_CHECK_SIZE(PF_ColorDef, 8, 1);
static_assert(offsetof(PF_ColorDef, dephault) == 4);
// The 20 bytes come from 4 + 4 + 3 + 1 + 4 + 4 with no padding.
OSTRA_CHECK_SIZE(PF_PointDef, 20, 4);
static_assert(offsetof(PF_PointDef, restrict_bounds) == 11);
static_assert(offsetof(PF_PointDef, x_dephault) == 12);
static_assert(offsetof(PF_PointDef, y_dephault) == 16);
OSTRA_CHECK_SIZE(PF_Point3DDef, 64, 8);
static_assert(offsetof(PF_Point3DDef, x_dephault) == 24);
static_assert(offsetof(PF_Point3DDef, reserved) == 48);
OSTRA_CHECK_SIZE(PF_PopupDef, 16, 8);
static_assert(offsetof(PF_PopupDef, num_choices) == 4);
static_assert(offsetof(PF_PopupDef, dephault) == 6);
static_assert(offsetof(PF_PopupDef, u) == 8);
OSTRA_CHECK_SIZE(PF_ButtonDef, 16, 8);
static_assert(offsetof(PF_ButtonDef, u) == 8);
OSTRA_CHECK_SIZE(PF_ArbitraryDef, 32, 8);
static_assert(offsetof(PF_ArbitraryDef, dephault) == 8);
static_assert(offsetof(PF_ArbitraryDef, value) == 16);
static_assert(offsetof(PF_ArbitraryDef, refconPV) == 24);
OSTRA_CHECK_SIZE(PF_PathDef, 12, 4);
static_assert(offsetof(PF_PathDef, dephault) == 8);
OSTRA_CHECK_SIZE(PF_App_Color, 6, 2);
OSTRA_CHECK_SIZE(PF_AppPersonalTextInfo, 192, 1);
OSTRA_CHECK_SIZE(PF_FontName, 256, 1);
OSTRA_CHECK_SIZE(PF_State, 16, 4);

// Suites: slot k at byte 8 * k.
OSTRA_CHECK_SIZE(PF_HandleSuite1, 48, 8);
// Six slots at 8 bytes each; host_resize_handle is slot 5, at byte 40.
static_assert(offsetof(PF_HandleSuite1, host_resize_handle) == 40);
// Nineteen slots make 152 bytes; sprintf is slot 15, at byte 120, and acos is slot 18, at byte
// 144.
OSTRA_CHECK_SIZE(PF_ANSICallbacksSuite1, 152, 8);
static_assert(offsetof(PF_ANSICallbacksSuite1, sprintf) == 120);
static_assert(offsetof(PF_ANSICallbacksSuite1, acos) == 144);
OSTRA_CHECK_SIZE(PF_WorldSuite1, 16, 8);
OSTRA_CHECK_SIZE(PF_WorldSuite2Full, 24, 8);
// This keeps PF_GetPixelFormat at byte 16 in both views of the world suite, so the slot is found
// at the same place whichever struct reads it.
static_assert(offsetof(PF_WorldSuite2Full, PF_GetPixelFormat) ==
              offsetof(PF_WorldSuite2, PF_GetPixelFormat));
OSTRA_CHECK_SIZE(PF_PixelFormatSuite2, 16, 8);
OSTRA_CHECK_SIZE(PF_PixelDataSuite2, 32, 8);
OSTRA_CHECK_SIZE(PF_iterate16Suite, 24, 8);
OSTRA_CHECK_SIZE(PF_iterateFloatSuite, 24, 8);
// The last of three slots, at byte 16; the PixFn typedef adds nothing to the layout.
static_assert(offsetof(PF_iterateFloatSuite, iterate_origin_non_clip_src) == 16);
OSTRA_CHECK_SIZE(PF_WorldTransformSuite1, 56, 8);
static_assert(offsetof(PF_WorldTransformSuite1, copy) == 24);
static_assert(offsetof(PF_WorldTransformSuite1, transform_world) == 48);
OSTRA_CHECK_SIZE(PF_FillMatteSuite2, 56, 8);
static_assert(offsetof(PF_FillMatteSuite2, premultiply) == 24);
OSTRA_CHECK_SIZE(PF_SamplingSuite<PF_Pixel>, 24, 8);
// Names the 8-bit colour suite: PF_Pixel pixels with A_long scalars.
typedef PF_ColorCallbacksSuite<PF_Pixel, A_long> PF_ColorCallbacksSuite1;
OSTRA_CHECK_SIZE(PF_ColorCallbacksSuite1, 64, 8);
OSTRA_CHECK_SIZE(PF_ParamUtilsSuite3, 72, 8);
static_assert(offsetof(PF_ParamUtilsSuite3, PF_KeyIndexToTime) == 64);
OSTRA_CHECK_SIZE(PF_ColorParamSuite1, 8, 8);
OSTRA_CHECK_SIZE(PF_PointParamSuite1, 8, 8);
OSTRA_CHECK_SIZE(PF_AngleParamSuite1, 8, 8);
OSTRA_CHECK_SIZE(PF_EffectUISuite1, 8, 8);
OSTRA_CHECK_SIZE(PF_EffectSequenceDataSuite1, 8, 8);
OSTRA_CHECK_SIZE(PF_AdvAppSuite2, 88, 8);
OSTRA_CHECK_SIZE(PF_AdvTimeSuite4, 40, 8);
OSTRA_CHECK_SIZE(PF_AdvItemSuite1, 40, 8);
OSTRA_CHECK_SIZE(PF_HelperSuite2, 24, 8);
OSTRA_CHECK_SIZE(PF_CacheOnLoadSuite1, 8, 8);
OSTRA_CHECK_SIZE(PFAppSuite4, 88, 8);
OSTRA_CHECK_SIZE(PFAppSuite6, 120, 8);
// Slot 11 here, against slot 10 (byte 80) in PFAppSuite4, reflecting the one inserted language
// slot.
static_assert(offsetof(PFAppSuite6, PF_GetColorAtGlobalPoint) == 88);
#undef OSTRA_CHECK_SIZE
