// Pixel and image-buffer records shared with the host.
//
// The host allocates these and the plug-in reads and writes them in place,
// so every member, offset and size must match the host byte for byte. This
// header is deliberately small: the renderer includes it for the pixel types
// and PF_LayerDef alone, without the rest of the host interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width types throughout: `long` is 32 bits on Windows x64 but 64 bits
// on Linux and macOS, and the host's A_long is 32 bits everywhere.
typedef char A_char;
typedef std::uint8_t A_u_char;
typedef std::int16_t A_short;
typedef std::uint16_t A_u_short;
typedef std::int32_t A_long;
typedef std::uint32_t A_u_long;

typedef float PF_FpShort;
typedef double PF_FpLong;

typedef A_long PF_WorldFlags;
typedef A_long PF_PixelFormat;

// 8 bits per channel, channels 0..PF_MAX_CHAN8.
struct PF_Pixel {
  A_u_char alpha;
  A_u_char red;
  A_u_char green;
  A_u_char blue;
};
typedef PF_Pixel PF_Pixel8;

// 16 bits per channel, channels 0..PF_MAX_CHAN16 (not 0..65535).
struct PF_Pixel16 {
  A_u_short alpha;
  A_u_short red;
  A_u_short green;
  A_u_short blue;
};

// 32-bit float per channel, nominally 0..1; values outside are legal.
struct PF_PixelFloat {
  PF_FpShort alpha;
  PF_FpShort red;
  PF_FpShort green;
  PF_FpShort blue;
};
typedef PF_PixelFloat PF_Pixel32;

// Start of a world's pixels; cast to the pixel type of the world's depth.
typedef PF_Pixel* PF_PixelPtr;

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

// Half-open rectangle in pixels.
struct PF_LRect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
};
typedef PF_LRect PF_Rect;
typedef PF_LRect PF_UnionableRect;

// An image buffer ("world"). Rows are `rowbytes` apart, which may exceed
// width times the pixel size.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  PF_PixelPtr data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
typedef PF_LayerDef PF_EffectWorld;

// Set for 16-bit and float worlds alike; only the world suite's pixel format
// tells the two apart.
constexpr PF_WorldFlags PF_WorldFlag_DEEP = 1;
constexpr PF_WorldFlags PF_WorldFlag_WRITEABLE = 2;

// Four-character codes read as big-endian 32-bit integers.
constexpr PF_PixelFormat PF_PixelFormat_ARGB32 = 1650946657;  // 8-bit
constexpr PF_PixelFormat PF_PixelFormat_ARGB64 = 909206881;   // 16-bit
constexpr PF_PixelFormat PF_PixelFormat_ARGB128 = 842229089;  // 32-bit float

constexpr A_long PF_MAX_CHAN8 = 255;
constexpr A_long PF_MAX_CHAN16 = 32768;

// Layout checks: a mismatch here would corrupt memory inside the host.
static_assert(sizeof(A_long) == 4 && sizeof(A_u_long) == 4);
static_assert(sizeof(A_short) == 2 && sizeof(A_u_short) == 2);
static_assert(sizeof(PF_FpShort) == 4 && sizeof(PF_FpLong) == 8);
static_assert(sizeof(void*) == 8, "the host interface is 64-bit only");

static_assert(sizeof(PF_Pixel) == 4 && alignof(PF_Pixel) == 1);
static_assert(offsetof(PF_Pixel, alpha) == 0);
static_assert(offsetof(PF_Pixel, red) == 1);
static_assert(offsetof(PF_Pixel, green) == 2);
static_assert(offsetof(PF_Pixel, blue) == 3);

static_assert(sizeof(PF_Pixel16) == 8 && alignof(PF_Pixel16) == 2);
static_assert(offsetof(PF_Pixel16, alpha) == 0);
static_assert(offsetof(PF_Pixel16, red) == 2);
static_assert(offsetof(PF_Pixel16, green) == 4);
static_assert(offsetof(PF_Pixel16, blue) == 6);

static_assert(sizeof(PF_PixelFloat) == 16 && alignof(PF_PixelFloat) == 4);
static_assert(offsetof(PF_PixelFloat, alpha) == 0);
static_assert(offsetof(PF_PixelFloat, red) == 4);
static_assert(offsetof(PF_PixelFloat, green) == 8);
static_assert(offsetof(PF_PixelFloat, blue) == 12);

static_assert(sizeof(PF_RationalScale) == 8 && alignof(PF_RationalScale) == 4);
static_assert(offsetof(PF_RationalScale, num) == 0);
static_assert(offsetof(PF_RationalScale, den) == 4);

static_assert(sizeof(PF_LRect) == 16 && alignof(PF_LRect) == 4);
static_assert(offsetof(PF_LRect, left) == 0);
static_assert(offsetof(PF_LRect, top) == 4);
static_assert(offsetof(PF_LRect, right) == 8);
static_assert(offsetof(PF_LRect, bottom) == 12);

static_assert(sizeof(PF_LayerDef) == 120 && alignof(PF_LayerDef) == 8);
static_assert(offsetof(PF_LayerDef, reserved0) == 0);
static_assert(offsetof(PF_LayerDef, reserved1) == 8);
static_assert(offsetof(PF_LayerDef, world_flags) == 16);
static_assert(offsetof(PF_LayerDef, data) == 24);
static_assert(offsetof(PF_LayerDef, rowbytes) == 32);
static_assert(offsetof(PF_LayerDef, width) == 36);
static_assert(offsetof(PF_LayerDef, height) == 40);
static_assert(offsetof(PF_LayerDef, extent_hint) == 44);
static_assert(offsetof(PF_LayerDef, platform_ref) == 64);
static_assert(offsetof(PF_LayerDef, reserved_long1) == 72);
static_assert(offsetof(PF_LayerDef, reserved_long4) == 80);
static_assert(offsetof(PF_LayerDef, pix_aspect_ratio) == 88);
static_assert(offsetof(PF_LayerDef, reserved_long2) == 96);
static_assert(offsetof(PF_LayerDef, origin_x) == 104);
static_assert(offsetof(PF_LayerDef, origin_y) == 108);
static_assert(offsetof(PF_LayerDef, reserved_long3) == 112);
static_assert(offsetof(PF_LayerDef, dephault) == 116);
