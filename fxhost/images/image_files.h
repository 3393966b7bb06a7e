// Image files as the host reads and writes them: the format follows the
// file's extension, and every image reaches the host with straight colour
// (as its worlds hold it). Files that store premultiplied colour are
// converted on the way in and on the way out.
#pragma once

#include <string>

#include "fxhost/base/world.h"
#include "fxhost/images/codecs.h"

namespace fxhost {

enum class FileFormat { kPng, kExr, kTiff, kJpeg };

// The format a file name's extension selects (case-insensitive). False for
// an extension this build cannot write; *error then lists the ones it can.
bool OutputFormat(const std::string& path, Depth depth, FileFormat* format, std::string* error);
// ".png, .exr, ..." as this build writes them.
std::string WritableExtensions();

// What an input file is taken to hold: what its format says (EXR and TIFF
// with associated alpha: premultiplied; PNG and JPEG: straight), or the
// user's override.
enum class AlphaMode { kAsStored, kStraight, kPremultiplied };

// Reads any format this build reads and returns straight colour. With
// `linear`, 8- and 16-bit files (taken as sRGB-encoded) come as float
// images in linear light (DecodeToLinear); float files as they are (taken
// as linear).
bool ReadImage(const std::string& path, AlphaMode alpha, Image* image, std::string* error,
               bool linear = false);

// sRGB's transfer functions (IEC 61966-2-1), exact, in single precision:
// encoded value to linear light and back.
float SrgbToLinear(float v);
float LinearToSrgb(float v);
// An 8- or 16-bit image, sRGB-encoded, to a float image in linear light
// (alpha ÷ maximum); a float image is left as it is. Through OpenImageIO's
// colour conversion when `through_oiio` and the build has it, else through
// SrgbToLinear.
void DecodeToLinear(Image* image, bool through_oiio);
// A straight float image in linear light to sRGB-encoded samples of `bits`
// (8 or 16): floor(clamp(v, 0, 1) × max + 0.5), alpha only scaled; through
// OpenImageIO as DecodeToLinear.
void EncodeSrgb(Image* image, int bits, bool through_oiio);

// The width and height a PNG file's header declares, without reading its
// pixels; false for a file that cannot be read or is not a PNG.
bool ProbePngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height);
// The same for any format this build reads (EXR, TIFF, JPEG through
// OpenImageIO's header reader); false for a file that is not a regular file
// or whose header cannot be read.
bool ProbeImageSize(const std::string& path, std::uint32_t* width, std::uint32_t* height);

// Premultiplied to straight, in place. 8- and 16-bit samples:
// round(c × max / a) (halves up), clamped to max; floats: c / a. Pixels with
// zero alpha keep their colour; opaque pixels never change.
void Unpremultiply(Image* image);
// Straight float image to premultiplied (c × a); opaque pixels never change.
void Premultiply(Image* image);

// zlib's level for PNG outputs unless --compression says otherwise: past 4,
// a 4K frame's file shrinks by a tenth to a fifth for twice the time or more.
constexpr int kPngLevelDefault = 4;

struct WriteSettings {
  bool exr_half = false;             // EXR channels as half floats (else float)
  int png_level = kPngLevelDefault;  // zlib's level for PNG, 0..9 (builds with striped PNG)
  // EXR: none, zip, zips, piz, dwaa, dwab; TIFF: none, lzw, zip; empty: the
  // format's default (EXR zip, TIFF zip).
  std::string compression;
  int jpeg_quality = 95;  // 1..100, chroma kept at full resolution (4:4:4)
  // Work that splits (conversions, PNG stripes) runs through this; for EXR,
  // OpenEXR compresses on `threads` threads.
  BandRunner bands;
  int threads = 1;
  // The world holds linear light (--linear): PNG, TIFF and JPEG are written
  // sRGB-encoded and say so, EXR as it is, labelled linear with sRGB's
  // primaries. Otherwise values are written as they are and nothing is said
  // of their encoding.
  bool linear = false;
};
// Writes a world in `format` to `path` as given (the caller picks a
// temporary name): PNG and TIFF at 8 bits from 8-bit worlds, 16 otherwise
// (float clamped to 0..1); EXR unclamped, premultiplied; JPEG colour only.
bool WriteWorld(const std::string& path, FileFormat format, const HostWorld& world,
                const WriteSettings& settings, std::string* error);

// True when the image has no pixel with zero alpha (a matte that is all
// inside).
bool NoTransparentPixel(const Image& image);

}  // namespace fxhost
