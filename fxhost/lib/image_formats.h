// Image files as the host reads and writes them: the format follows the
// file's extension, and every image reaches the host with straight colour
// (as its worlds hold it). Files that store premultiplied colour are
// converted on the way in and on the way out.
#pragma once

#include <string>

#include "fxhost/lib/image_io.h"
#include "fxhost/lib/world.h"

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

// Reads any format this build reads and returns straight colour.
bool ReadImage(const std::string& path, AlphaMode alpha, Image* image, std::string* error);

// The width and height a PNG file's header declares, without reading its
// pixels; false for a file that cannot be read or is not a PNG.
bool ProbePngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height);

// Premultiplied to straight, in place. 8- and 16-bit samples:
// round(c × max / a) (halves up), clamped to max; floats: c / a. Pixels with
// zero alpha keep their colour; opaque pixels never change.
void Unpremultiply(Image* image);
// Straight float image to premultiplied (c × a); opaque pixels never change.
void Premultiply(Image* image);

struct WriteSettings {
  bool exr_half = false;  // EXR channels as half floats (else float)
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
