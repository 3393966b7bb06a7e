// The codecs: image files read and written as RGBA. PNG has one
// implementation per platform build (png_spng.cpp on Linux, png_stb.cpp in
// the Windows build); the other formats (EXR, TIFF, JPEG) go through
// OpenImageIO's module where the build has it (FXHOST_HAVE_OIIO;
// oiio_client.cpp loads fxhost/oiio/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fxhost/images/image.h"

namespace fxhost {

// Decodes a PNG of any colour type and bit depth into RGBA at 8 bits per
// channel (sources of up to 8 bits) or 16 bits (16-bit sources), straight
// into the image; a tRNS
// chunk becomes alpha. On failure returns false and sets *error to the
// reason (without the file name).
bool ReadPng(const std::string& path, Image* image, std::string* error);

// Encodes an RGBA PNG of the image's bit depth. Writes `path` as given (the
// caller writes a temporary name and renames it).
bool WritePng(const std::string& path, const Image& image, std::string* error);

// The formats besides PNG, through OpenImageIO (only where FXHOST_HAVE_OIIO).
// ReadThroughOiio gives 8- or 16-bit samples for integer files and floats
// otherwise, with `premultiplied` as the file declares it (EXR: always;
// TIFF: by its extra-samples tag; JPEG: no alpha, so alpha is full).
// WriteThroughOiio writes the image as it is: `format` is OpenImageIO's name
// of the format (formats.h, FormatInfo::oiio_name), encoded as `options` say. ReadThroughOiio
// applies MemoryLimit() too. PreloadOiio loads what they need ahead of them, on a thread of its
// own. OiioAvailable tells at once whether their module is there (beside the executable,
// fxhost_oiio.so), with *error naming it when not. OiioLoadFailed is true, with *error saying why,
// once loading the module has failed; without `wait` it answers false while it is still loading.
struct EncodeOptions {
  bool half = false;        // EXR channels as half floats (else float)
  std::string compression;  // EXR, TIFF: the method's name; empty: the default (zip)
  int quality = 95;         // JPEG: 1..100, chroma kept at full resolution (4:4:4)
  int threads = 1;          // EXR: threads OpenEXR compresses blocks on
};
bool ReadThroughOiio(const std::string& path, Image* image, std::string* error);
// Converts straight float RGBA pixels (alpha left as it is) from sRGB
// encoding to linear light or back with OpenImageIO's colour conversion;
// false where it is not available.
bool ConvertColorThroughOiio(float* rgba, std::size_t pixels, bool to_linear, std::string* error);
bool WriteThroughOiio(const std::string& path, const char* format, const Image& image,
                      const EncodeOptions& options, std::string* error);
// The size the header of an EXR, TIFF or JPEG declares (false when it
// cannot be read).
bool ProbeThroughOiio(const std::string& path, std::int32_t* width, std::int32_t* height);
void PreloadOiio();
bool OiioAvailable(std::string* error);
bool OiioLoadFailed(bool wait, std::string* error);

}  // namespace fxhost
