// Image files as the host reads and writes them: the format follows the
// file's extension, and every image reaches the host with straight colour
// (as its worlds hold it). Files that store premultiplied colour are
// converted on the way in and on the way out.
#pragma once

#include <string>

#include "fxhost/base/world.h"
#include "fxhost/images/formats.h"
#include "fxhost/images/image.h"

namespace fxhost {

// The format a file name's extension selects (case-insensitive; formats.h).
// False for an extension this build cannot write; *error then lists the
// ones it can, or says why the build cannot write it.
bool OutputFormat(const std::string& path, FileFormat* format, std::string* error);

// What an input file is taken to hold: what its format says (EXR and TIFF
// with associated alpha: premultiplied; PNG and JPEG: straight), or the
// user's override.
enum class AlphaMode { kAsStored, kStraight, kPremultiplied };

// Reads any format this build reads and returns straight colour. With
// `linear`, 8- and 16-bit files (taken as sRGB-encoded) come as float
// images in linear light (DecodeToLinear, srgb.h); float files as they are (taken
// as linear).
bool ReadImage(const std::string& path, AlphaMode alpha, Image* image, std::string* error,
               bool linear = false);

// The width and height a PNG file's header declares, without reading its
// pixels; false for a file that cannot be read or is not a PNG.
bool ProbePngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height);
// The same for any format this build reads (EXR, TIFF, JPEG through
// OpenImageIO's header reader); false for a file that is not a regular file
// or whose header cannot be read.
bool ProbeImageSize(const std::string& path, std::uint32_t* width, std::uint32_t* height);

// zlib's level for PNG outputs unless the application says otherwise: past
// 4, a 4K frame's file shrinks by a tenth to a fifth for twice the time or
// more.
constexpr int kPngLevelDefault = 4;

struct WriteSettings {
  bool exr_half = false;             // EXR channels as half floats (else float)
  int png_level = kPngLevelDefault;  // zlib's level for PNG, 0..9 (builds with striped PNG)
  // One of the format's methods (formats.h); empty: OpenImageIO's default
  // (zip for EXR and TIFF).
  std::string compression;
  int jpeg_quality = 95;  // 1..100, chroma kept at full resolution (4:4:4)
  // Work that splits (conversions, PNG stripes) runs through this; for EXR,
  // OpenEXR compresses on `threads` threads.
  BandRunner bands;
  int threads = 1;
  // The world holds linear light: PNG, TIFF and JPEG are written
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

}  // namespace fxhost
