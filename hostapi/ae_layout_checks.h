// Compile-time layout checks for the records in ae_effect.h (the pixel
// records are checked in ae_pixel.h). The host reads and writes these
// records in place, so a wrong size or offset would not fail a call, it
// would corrupt host memory; here it fails the build instead, on every
// platform that includes the header.
#pragma once

#include <cstddef>

#include "ae_effect.h"

// Callback slots are plain 8-byte function pointers.
static_assert(sizeof(PF_OpaqueFunc) == 8 && sizeof(PF_CheckoutParamFunc) == 8);
// These widths hold only where pointers are 8 bytes, so a 32-bit target stops the build here,
// before any record offset below is checked.
static_assert(sizeof(PF_DeletePreRenderDataFunc) == 8);
// Handle and progress-pointer slots appear throughout the records below; every 8-byte step between
// neighbouring pointer members relies on these two sizes.
static_assert(sizeof(PF_Handle) == 8 && sizeof(PF_ProgPtr) == 8);

// Two 4-byte coordinates with no padding. PF_OutData embeds this record as origin at 88, and the
// next member, out_flags, sits at 96, which is exactly 8 bytes later.
static_assert(sizeof(PF_Point) == 8 && alignof(PF_Point) == 4);
static_assert(offsetof(PF_Point, h) == 0);
static_assert(offsetof(PF_Point, v) == 4);

// This size fixes the gap inside PF_UtilCallbacks: ansi starts at 208, and 208 + 160 = 368, which
// is where colorCB must begin.
static_assert(sizeof(PF_ANSICallbacksBlock) == 160 && alignof(PF_ANSICallbacksBlock) == 8);
// In the same way, colorCB at 368 plus these 64 bytes gives 432, the offset checked for
// get_platform_data.
static_assert(sizeof(PF_ColorCallbacks) == 64 && alignof(PF_ColorCallbacks) == 8);

// PF_InData
static_assert(sizeof(PF_InData) == 408 && alignof(PF_InData) == 8);
// PF_InteractCallbacks is embedded by value at the start of the record, so its 176-byte size is
// what places utils at 176.
static_assert(offsetof(PF_InData, inter) == 0);
static_assert(offsetof(PF_InData, utils) == 176);
// utils takes the 8 bytes from 176 to 184. From effect_ref on, each gap between checked offsets
// gives that member's width.
static_assert(offsetof(PF_InData, effect_ref) == 184);
static_assert(offsetof(PF_InData, quality) == 192);
// The 4 bytes from version to serial_num match the size checked for PF_SpecVersion further down.
static_assert(offsetof(PF_InData, version) == 196);
static_assert(offsetof(PF_InData, serial_num) == 200);
static_assert(offsetof(PF_InData, appl_id) == 204);
static_assert(offsetof(PF_InData, num_params) == 208);
static_assert(offsetof(PF_InData, reserved) == 212);
static_assert(offsetof(PF_InData, what_cpu) == 216);
static_assert(offsetof(PF_InData, what_fpu) == 220);
static_assert(offsetof(PF_InData, current_time) == 224);
static_assert(offsetof(PF_InData, time_step) == 228);
static_assert(offsetof(PF_InData, total_time) == 232);
static_assert(offsetof(PF_InData, local_time_step) == 236);
static_assert(offsetof(PF_InData, time_scale) == 240);
static_assert(offsetof(PF_InData, field) == 244);
static_assert(offsetof(PF_InData, shutter_angle) == 248);
static_assert(offsetof(PF_InData, width) == 252);
static_assert(offsetof(PF_InData, height) == 256);
// extent_hint takes 16 bytes, from 260 to 276. The 16-byte rect at the start of PF_RenderRequest
// has the same width.
static_assert(offsetof(PF_InData, extent_hint) == 260);
static_assert(offsetof(PF_InData, output_origin_x) == 276);
static_assert(offsetof(PF_InData, output_origin_y) == 280);
// downsample_x, downsample_y and pixel_aspect_ratio each take 8 bytes, yet 284 and 300 are not
// multiples of 8. Their alignment can therefore be at most 4, or the compiler would insert
// padding.
static_assert(offsetof(PF_InData, downsample_x) == 284);
static_assert(offsetof(PF_InData, downsample_y) == 292);
static_assert(offsetof(PF_InData, pixel_aspect_ratio) == 300);
static_assert(offsetof(PF_InData, in_flags) == 308);
// 312 is the first 8-aligned offset after the 4-byte in_flags, so the three 8-byte data slots
// follow with no gap.
static_assert(offsetof(PF_InData, global_data) == 312);
static_assert(offsetof(PF_InData, sequence_data) == 320);
static_assert(offsetof(PF_InData, frame_data) == 328);
static_assert(offsetof(PF_InData, start_sampL) == 336);
static_assert(offsetof(PF_InData, dur_sampL) == 340);
// total_sampL ends at 348. src_snd needs 8-byte alignment, so bytes 348 to 352 are padding.
static_assert(offsetof(PF_InData, total_sampL) == 344);
// The sound record takes 32 bytes, so 352 + 32 = 384, which is where pica_basicP starts.
static_assert(offsetof(PF_InData, src_snd) == 352);
static_assert(offsetof(PF_InData, pica_basicP) == 384);
static_assert(offsetof(PF_InData, pre_effect_source_origin_x) == 392);
static_assert(offsetof(PF_InData, pre_effect_source_origin_y) == 396);
// shutter_phase ends at 404. The 8-byte alignment rounds the whole record up to 408.
static_assert(offsetof(PF_InData, shutter_phase) == 400);

// PF_InteractCallbacks
static_assert(sizeof(PF_InteractCallbacks) == 176 && alignof(PF_InteractCallbacks) == 8);
// The nine callbacks from checkout_param to get_audio_data sit in consecutive 8-byte slots.
static_assert(offsetof(PF_InteractCallbacks, checkout_param) == 0);
static_assert(offsetof(PF_InteractCallbacks, checkin_param) == 8);
static_assert(offsetof(PF_InteractCallbacks, add_param) == 16);
static_assert(offsetof(PF_InteractCallbacks, abort) == 24);
static_assert(offsetof(PF_InteractCallbacks, progress) == 32);
static_assert(offsetof(PF_InteractCallbacks, register_ui) == 40);
static_assert(offsetof(PF_InteractCallbacks, checkout_layer_audio) == 48);
static_assert(offsetof(PF_InteractCallbacks, checkin_layer_audio) == 56);
static_assert(offsetof(PF_InteractCallbacks, get_audio_data) == 64);
// reserved_str spans 24 bytes, from 72 to 96, and reserved fills the remaining 80 bytes up to the
// checked size of 176.
static_assert(offsetof(PF_InteractCallbacks, reserved_str) == 72);
static_assert(offsetof(PF_InteractCallbacks, reserved) == 96);

// PF_UtilCallbacks
static_assert(sizeof(PF_UtilCallbacks) == 552 && alignof(PF_UtilCallbacks) == 8);
// Every function slot steps by 8 from here, except where the embedded ansi and colorCB blocks sit.
static_assert(offsetof(PF_UtilCallbacks, begin_sampling) == 0);
static_assert(offsetof(PF_UtilCallbacks, subpixel_sample) == 8);
static_assert(offsetof(PF_UtilCallbacks, area_sample) == 16);
static_assert(offsetof(PF_UtilCallbacks, get_batch_func_is_deprecated) == 24);
static_assert(offsetof(PF_UtilCallbacks, end_sampling) == 32);
static_assert(offsetof(PF_UtilCallbacks, composite_rect) == 40);
static_assert(offsetof(PF_UtilCallbacks, blend) == 48);
static_assert(offsetof(PF_UtilCallbacks, convolve) == 56);
static_assert(offsetof(PF_UtilCallbacks, copy) == 64);
static_assert(offsetof(PF_UtilCallbacks, fill) == 72);
static_assert(offsetof(PF_UtilCallbacks, gaussian_kernel) == 80);
static_assert(offsetof(PF_UtilCallbacks, iterate) == 88);
static_assert(offsetof(PF_UtilCallbacks, premultiply) == 96);
static_assert(offsetof(PF_UtilCallbacks, premultiply_color) == 104);
static_assert(offsetof(PF_UtilCallbacks, new_world) == 112);
static_assert(offsetof(PF_UtilCallbacks, dispose_world) == 120);
static_assert(offsetof(PF_UtilCallbacks, iterate_origin) == 128);
static_assert(offsetof(PF_UtilCallbacks, iterate_lut) == 136);
static_assert(offsetof(PF_UtilCallbacks, transfer_rect) == 144);
static_assert(offsetof(PF_UtilCallbacks, transform_world) == 152);
static_assert(offsetof(PF_UtilCallbacks, host_new_handle) == 160);
static_assert(offsetof(PF_UtilCallbacks, host_lock_handle) == 168);
static_assert(offsetof(PF_UtilCallbacks, host_unlock_handle) == 176);
static_assert(offsetof(PF_UtilCallbacks, host_dispose_handle) == 184);
static_assert(offsetof(PF_UtilCallbacks, get_callback_addr) == 192);
static_assert(offsetof(PF_UtilCallbacks, app) == 200);
// The jump from 208 to 368 is the 160-byte PF_ANSICallbacksBlock embedded here. The jump from 368
// to 432 after it is the 64-byte PF_ColorCallbacks.
static_assert(offsetof(PF_UtilCallbacks, ansi) == 208);
static_assert(offsetof(PF_UtilCallbacks, colorCB) == 368);
static_assert(offsetof(PF_UtilCallbacks, get_platform_data) == 432);
static_assert(offsetof(PF_UtilCallbacks, host_get_handle_size) == 440);
static_assert(offsetof(PF_UtilCallbacks, iterate_origin_non_clip_src) == 448);
static_assert(offsetof(PF_UtilCallbacks, iterate_generic) == 456);
static_assert(offsetof(PF_UtilCallbacks, host_resize_handle) == 464);
// The 16-bit variants start at 472 and continue in 8-byte steps up to get_pixel_data16 at 536.
static_assert(offsetof(PF_UtilCallbacks, subpixel_sample16) == 472);
static_assert(offsetof(PF_UtilCallbacks, area_sample16) == 480);
static_assert(offsetof(PF_UtilCallbacks, fill16) == 488);
static_assert(offsetof(PF_UtilCallbacks, premultiply_color16) == 496);
static_assert(offsetof(PF_UtilCallbacks, iterate16) == 504);
static_assert(offsetof(PF_UtilCallbacks, iterate_origin16) == 512);
static_assert(offsetof(PF_UtilCallbacks, iterate_origin_non_clip_src16) == 520);
static_assert(offsetof(PF_UtilCallbacks, get_pixel_data8) == 528);
static_assert(offsetof(PF_UtilCallbacks, get_pixel_data16) == 536);
// reserved is the final 8 bytes, bringing the total to 552.
static_assert(offsetof(PF_UtilCallbacks, reserved) == 544);

// PF_OutData
static_assert(sizeof(PF_OutData) == 408 && alignof(PF_OutData) == 8);
static_assert(offsetof(PF_OutData, my_version) == 0);
// name spans 36 bytes, from 4 to 40. The next member is an 8-byte slot that starts on an 8-aligned
// offset.
static_assert(offsetof(PF_OutData, name) == 4);
static_assert(offsetof(PF_OutData, global_data) == 40);
// num_params starts at 48, but sequence_data cannot start before 56. The bytes between them hold
// num_params plus any padding.
static_assert(offsetof(PF_OutData, num_params) == 48);
static_assert(offsetof(PF_OutData, sequence_data) == 56);
static_assert(offsetof(PF_OutData, flat_sdata_size) == 64);
static_assert(offsetof(PF_OutData, frame_data) == 72);
static_assert(offsetof(PF_OutData, width) == 80);
static_assert(offsetof(PF_OutData, height) == 84);
// origin takes 8 bytes from 88, the checked size of PF_Point.
static_assert(offsetof(PF_OutData, origin) == 88);
static_assert(offsetof(PF_OutData, out_flags) == 96);
// return_msg spans 256 bytes, from 100 to 356.
static_assert(offsetof(PF_OutData, return_msg) == 100);
static_assert(offsetof(PF_OutData, start_sampL) == 356);
static_assert(offsetof(PF_OutData, dur_sampL) == 360);
// dur_sampL ends at 364, so 4 bytes of padding bring dest_snd to an 8-aligned 368. 368 + 32 = 400
// is where out_flags2 starts. It ends at 404, and the record is padded to 408.
static_assert(offsetof(PF_OutData, dest_snd) == 368);
static_assert(offsetof(PF_OutData, out_flags2) == 400);

// PF_ParamDef
static_assert(sizeof(PF_ParamDef) == 176 && alignof(PF_ParamDef) == 8);
static_assert(offsetof(PF_ParamDef, uu) == 0);
// uu takes only 4 bytes, so ui_flags follows directly.
static_assert(offsetof(PF_ParamDef, ui_flags) == 4);
// ui_width and ui_height are 2 bytes each, at 8 and 10, which leaves param_type on a 4-byte
// boundary at 12.
static_assert(offsetof(PF_ParamDef, ui_width) == 8);
static_assert(offsetof(PF_ParamDef, ui_height) == 10);
static_assert(offsetof(PF_ParamDef, param_type) == 12);
// name spans 32 bytes, from 16 to 48.
static_assert(offsetof(PF_ParamDef, name) == 16);
static_assert(offsetof(PF_ParamDef, flags) == 48);
static_assert(offsetof(PF_ParamDef, unused) == 52);
// The union starts at 56 and is 120 bytes, and 56 + 120 = 176 is the record's checked size.
static_assert(offsetof(PF_ParamDef, u) == 56);

// PF_ParamDefUnion
static_assert(sizeof(PF_ParamDefUnion) == 120 && alignof(PF_ParamDefUnion) == 8);
// Every alternative starts at offset 0 because the members overlap. Both slider records checked
// below are 88 bytes, so the union's 120 bytes come from a larger alternative or from padding.
static_assert(offsetof(PF_ParamDefUnion, ld) == 0);
static_assert(offsetof(PF_ParamDefUnion, sd) == 0);
static_assert(offsetof(PF_ParamDefUnion, fd) == 0);
static_assert(offsetof(PF_ParamDefUnion, ad) == 0);
static_assert(offsetof(PF_ParamDefUnion, bd) == 0);
static_assert(offsetof(PF_ParamDefUnion, cd) == 0);
static_assert(offsetof(PF_ParamDefUnion, td) == 0);
static_assert(offsetof(PF_ParamDefUnion, pd) == 0);
static_assert(offsetof(PF_ParamDefUnion, fs_d) == 0);
static_assert(offsetof(PF_ParamDefUnion, arb_d) == 0);
static_assert(offsetof(PF_ParamDefUnion, path_d) == 0);
static_assert(offsetof(PF_ParamDefUnion, button_d) == 0);
static_assert(offsetof(PF_ParamDefUnion, point3d_d) == 0);

// PF_ParamDef member uu
static_assert(sizeof(decltype(PF_ParamDef::uu)) == 4 && alignof(decltype(PF_ParamDef::uu)) == 4);
// id and change_flags overlap in the same 4 bytes, so writing one overwrites the other.
static_assert(offsetof(decltype(PF_ParamDef::uu), id) == 0);
static_assert(offsetof(decltype(PF_ParamDef::uu), change_flags) == 0);

// PF_SliderDef
static_assert(sizeof(PF_SliderDef) == 88 && alignof(PF_SliderDef) == 4);
static_assert(offsetof(PF_SliderDef, value) == 0);
// value_str and value_desc are 32 bytes each, at 4..36 and 36..68. The five 4-byte range and
// default fields fill the rest up to 88.
static_assert(offsetof(PF_SliderDef, value_str) == 4);
static_assert(offsetof(PF_SliderDef, value_desc) == 36);
static_assert(offsetof(PF_SliderDef, valid_min) == 68);
static_assert(offsetof(PF_SliderDef, valid_max) == 72);
static_assert(offsetof(PF_SliderDef, slider_min) == 76);
static_assert(offsetof(PF_SliderDef, slider_max) == 80);
static_assert(offsetof(PF_SliderDef, dephault) == 84);

// PF_FloatSliderDef
static_assert(sizeof(PF_FloatSliderDef) == 88 && alignof(PF_FloatSliderDef) == 8);
// value and phase are 8-byte members, which gives this record its 8-byte alignment.
static_assert(offsetof(PF_FloatSliderDef, value) == 0);
static_assert(offsetof(PF_FloatSliderDef, phase) == 8);
// value_desc spans 32 bytes, from 16 to 48.
static_assert(offsetof(PF_FloatSliderDef, value_desc) == 16);
static_assert(offsetof(PF_FloatSliderDef, valid_min) == 48);
static_assert(offsetof(PF_FloatSliderDef, valid_max) == 52);
static_assert(offsetof(PF_FloatSliderDef, slider_min) == 56);
static_assert(offsetof(PF_FloatSliderDef, slider_max) == 60);
static_assert(offsetof(PF_FloatSliderDef, dephault) == 64);
// precision and display_flags are 2 bytes each, at 68 and 70, which keeps fs_flags 4-aligned at
// 72.
static_assert(offsetof(PF_FloatSliderDef, precision) == 68);
static_assert(offsetof(PF_FloatSliderDef, display_flags) == 70);
static_assert(offsetof(PF_FloatSliderDef, fs_flags) == 72);
static_assert(offsetof(PF_FloatSliderDef, curve_tolerance) == 76);
static_assert(offsetof(PF_FloatSliderDef, useExponent) == 80);
// exponent ends exactly at 88, so the record has no tail padding.
static_assert(offsetof(PF_FloatSliderDef, exponent) == 84);

// PF_SpecVersion
static_assert(sizeof(PF_SpecVersion) == 4 && alignof(PF_SpecVersion) == 2);
// major and minor are 2 bytes each, which matches the record's 2-byte alignment.
static_assert(offsetof(PF_SpecVersion, major) == 0);
static_assert(offsetof(PF_SpecVersion, minor) == 2);

// PF_SoundWorld
static_assert(sizeof(PF_SoundWorld) == 32 && alignof(PF_SoundWorld) == 8);
// fi takes 16 bytes, the checked size of PF_SoundFormatInfo.
static_assert(offsetof(PF_SoundWorld, fi) == 0);
static_assert(offsetof(PF_SoundWorld, num_samples) == 16);
static_assert(offsetof(PF_SoundWorld, dataP) == 24);

// PF_SoundFormatInfo
static_assert(sizeof(PF_SoundFormatInfo) == 16 && alignof(PF_SoundFormatInfo) == 8);
// rateF is 8 bytes. num_channels and format are 2 bytes each, and sample_size fills the last 4.
static_assert(offsetof(PF_SoundFormatInfo, rateF) == 0);
static_assert(offsetof(PF_SoundFormatInfo, num_channels) == 8);
static_assert(offsetof(PF_SoundFormatInfo, format) == 10);
static_assert(offsetof(PF_SoundFormatInfo, sample_size) == 12);

// PF_RenderRequest
static_assert(sizeof(PF_RenderRequest) == 44 && alignof(PF_RenderRequest) == 4);
static_assert(offsetof(PF_RenderRequest, rect) == 0);
static_assert(offsetof(PF_RenderRequest, field) == 16);
static_assert(offsetof(PF_RenderRequest, channel_mask) == 20);
// preserve_rgb_of_zero_alpha is a single byte at 24. unused covers 25 to 28, and reserved takes
// the final 16 bytes, up to 44.
static_assert(offsetof(PF_RenderRequest, preserve_rgb_of_zero_alpha) == 24);
static_assert(offsetof(PF_RenderRequest, unused) == 25);
static_assert(offsetof(PF_RenderRequest, reserved) == 28);

// PF_PreRenderInput
static_assert(sizeof(PF_PreRenderInput) == 64 && alignof(PF_PreRenderInput) == 8);
// The 44-byte PF_RenderRequest is embedded here, which puts bitdepth at 44.
static_assert(offsetof(PF_PreRenderInput, output_request) == 0);
static_assert(offsetof(PF_PreRenderInput, bitdepth) == 44);
// gpu_data is 8-aligned at 48, directly after the 4-byte bitdepth.
static_assert(offsetof(PF_PreRenderInput, gpu_data) == 48);
static_assert(offsetof(PF_PreRenderInput, what_gpu) == 56);
static_assert(offsetof(PF_PreRenderInput, device_index) == 60);

// PF_PreRenderOutput
static_assert(sizeof(PF_PreRenderOutput) == 56 && alignof(PF_PreRenderOutput) == 8);
static_assert(offsetof(PF_PreRenderOutput, result_rect) == 0);
static_assert(offsetof(PF_PreRenderOutput, max_result_rect) == 16);
// solid and reserved are single bytes and flags is 2 bytes, which ends at 36. Bytes 36 to 40 are
// padding before the 8-aligned pre_render_data.
static_assert(offsetof(PF_PreRenderOutput, solid) == 32);
static_assert(offsetof(PF_PreRenderOutput, reserved) == 33);
static_assert(offsetof(PF_PreRenderOutput, flags) == 34);
static_assert(offsetof(PF_PreRenderOutput, pre_render_data) == 40);
// The delete callback comes last, at 48, and brings the record to 56.
static_assert(offsetof(PF_PreRenderOutput, delete_pre_render_data_func) == 48);

// PF_PreRenderCallbacks
static_assert(sizeof(PF_PreRenderCallbacks) == 16 && alignof(PF_PreRenderCallbacks) == 8);
// Two 8-byte slots and nothing else.
static_assert(offsetof(PF_PreRenderCallbacks, checkout_layer) == 0);
static_assert(offsetof(PF_PreRenderCallbacks, GuidMixInPtr) == 8);

// PF_PreRenderExtra
static_assert(sizeof(PF_PreRenderExtra) == 24 && alignof(PF_PreRenderExtra) == 8);
// input, output and cb step by 8 bytes. The input and output records are 64 and 56 bytes, so this
// record holds 8-byte slots for them rather than embedding them.
static_assert(offsetof(PF_PreRenderExtra, input) == 0);
static_assert(offsetof(PF_PreRenderExtra, output) == 8);
static_assert(offsetof(PF_PreRenderExtra, cb) == 16);

// PF_CheckoutResult
static_assert(sizeof(PF_CheckoutResult) == 76 && alignof(PF_CheckoutResult) == 4);
static_assert(offsetof(PF_CheckoutResult, result_rect) == 0);
static_assert(offsetof(PF_CheckoutResult, max_result_rect) == 16);
// par is 8 bytes at 32, but the record's alignment is only 4, so par itself cannot need 8-byte
// alignment.
static_assert(offsetof(PF_CheckoutResult, par) == 32);
// solid is one byte. reservedB covers 41 to 44, and reserved spans the final 24 bytes, from 52 to
// 76.
static_assert(offsetof(PF_CheckoutResult, solid) == 40);
static_assert(offsetof(PF_CheckoutResult, reservedB) == 41);
static_assert(offsetof(PF_CheckoutResult, ref_width) == 44);
static_assert(offsetof(PF_CheckoutResult, ref_height) == 48);
static_assert(offsetof(PF_CheckoutResult, reserved) == 52);

// PF_SmartRenderInput
static_assert(sizeof(PF_SmartRenderInput) == 72 && alignof(PF_SmartRenderInput) == 8);
// This record has the same 44-byte request and 4-byte bitdepth prefix as PF_PreRenderInput, but it
// inserts pre_render_data at 48. That inserted slot shifts gpu_data, what_gpu and device_index 8
// bytes later.
static_assert(offsetof(PF_SmartRenderInput, output_request) == 0);
static_assert(offsetof(PF_SmartRenderInput, bitdepth) == 44);
static_assert(offsetof(PF_SmartRenderInput, pre_render_data) == 48);
static_assert(offsetof(PF_SmartRenderInput, gpu_data) == 56);
static_assert(offsetof(PF_SmartRenderInput, what_gpu) == 64);
static_assert(offsetof(PF_SmartRenderInput, device_index) == 68);

// PF_SmartRenderCallbacks
static_assert(sizeof(PF_SmartRenderCallbacks) == 24 && alignof(PF_SmartRenderCallbacks) == 8);
// Three consecutive 8-byte callback slots.
static_assert(offsetof(PF_SmartRenderCallbacks, checkout_layer_pixels) == 0);
static_assert(offsetof(PF_SmartRenderCallbacks, checkin_layer_pixels) == 8);
static_assert(offsetof(PF_SmartRenderCallbacks, checkout_output) == 16);

// PF_SmartRenderExtra
static_assert(sizeof(PF_SmartRenderExtra) == 16 && alignof(PF_SmartRenderExtra) == 8);
// input and cb are 8-byte slots. The 72-byte PF_SmartRenderInput is not embedded here.
static_assert(offsetof(PF_SmartRenderExtra, input) == 0);
static_assert(offsetof(PF_SmartRenderExtra, cb) == 8);

// SPBasicSuite
static_assert(sizeof(SPBasicSuite) == 56 && alignof(SPBasicSuite) == 8);
// Seven functions in consecutive 8-byte slots, so their order is part of the layout that is
// checked.
static_assert(offsetof(SPBasicSuite, AcquireSuite) == 0);
static_assert(offsetof(SPBasicSuite, ReleaseSuite) == 8);
static_assert(offsetof(SPBasicSuite, IsEqual) == 16);
static_assert(offsetof(SPBasicSuite, AllocateBlock) == 24);
static_assert(offsetof(SPBasicSuite, FreeBlock) == 32);
static_assert(offsetof(SPBasicSuite, ReallocateBlock) == 40);
static_assert(offsetof(SPBasicSuite, Undefined) == 48);

// PF_WorldSuite2
static_assert(sizeof(PF_WorldSuite2) == 24 && alignof(PF_WorldSuite2) == 8);
// The three functions sit in fixed 8-byte steps, in the order shown.
static_assert(offsetof(PF_WorldSuite2, PF_NewWorld) == 0);
static_assert(offsetof(PF_WorldSuite2, PF_DisposeWorld) == 8);
static_assert(offsetof(PF_WorldSuite2, PF_GetPixelFormat) == 16);

// PF_Iterate8Suite2
static_assert(sizeof(PF_Iterate8Suite2) == 40 && alignof(PF_Iterate8Suite2) == 8);
// The five iterate functions sit in consecutive 8-byte slots, matching their counterparts in
// PF_UtilCallbacks in name but not in offset.
static_assert(offsetof(PF_Iterate8Suite2, iterate) == 0);
static_assert(offsetof(PF_Iterate8Suite2, iterate_origin) == 8);
static_assert(offsetof(PF_Iterate8Suite2, iterate_lut) == 16);
static_assert(offsetof(PF_Iterate8Suite2, iterate_origin_non_clip_src) == 24);
static_assert(offsetof(PF_Iterate8Suite2, iterate_generic) == 32);

// Flag words as the host expects them combined.
static_assert((PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_PIX_INDEPENDENT |
               PF_OutFlag_DEEP_COLOR_AWARE) == 0x02000404u);
// This assert pins a single flag exactly. The combined checks only pin the union of their flags'
// bits.
static_assert(PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING == 0x00000010u);
// This is checked on the OR, so it fixes which bits the three flags set together. It does not show
// which flag owns which bit.
static_assert((PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
               PF_OutFlag2_SUPPORTS_THREADED_RENDERING) == 0x08001400u);

// Version word, worked by hand: major 9 puts 1 in bits 26.. and 1 in bits
// 19..; minor 1 -> 0x8000, bug 2 -> 0x1000, release stage -> 0x600, build 3.
static_assert(PF_VERSION(9, 1, 2, PF_Stage_RELEASE, 3) == 0x04089603u);
// Out-of-range fields are masked, not carried into their neighbours.
static_assert(PF_VERSION(0, 0x1F, 0, 0, 0x3FF) == ((0xFu << 15) | 0x1FFu));

// PF_STRNNCPY truncates to n - 1 characters and always terminates.
static_assert([] {
  // The lambda runs during compilation, so PF_STRNNCPY must be usable in a constant expression.
  // The buffer starts filled with 'x' so that any byte left untouched stays visible.
  char buf[4] = {'x', 'x', 'x', 'x'};
  // With n = 4 and a six-character source, only "abc" fits before the terminator.
  PF_STRNNCPY(buf, "abcdef", sizeof buf);
  // buf[3] becoming '\0' shows that the last slot gets the terminator even though the source is
  // longer.
  return buf[0] == 'a' && buf[2] == 'c' && buf[3] == '\0';
}());
static_assert([] {
  // A source shorter than the buffer checks how the copy ends.
  char buf[4] = {'x', 'x', 'x', 'x'};
  // "ab" plus its terminator fills buf[0] through buf[2].
  PF_STRNNCPY(buf, "ab", sizeof buf);
  // buf[3] still holds 'x', so the copy stops at the terminator and does not zero-fill the
  // remaining bytes the way strncpy does.
  return buf[1] == 'b' && buf[2] == '\0' && buf[3] == 'x';
}());
