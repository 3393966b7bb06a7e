// The entry points of fxhost_oiio.so (fxhost/oiio/), which reads and writes
// EXR, TIFF and JPEG through OpenImageIO: a binary of its own beside fxhost,
// loaded by oiio_client.cpp only when such a file is read or written
// (OpenImageIO pulls in some 250 libraries). Built by the same compiler as
// fxhost, so the C++ types below may cross.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fxhost/images/codecs.h"
#include "fxhost/images/image.h"

namespace fxhost::oiio_module {

inline constexpr const char* kFileName = "fxhost_oiio.so";

// Reads a file; `limit` (0: none) is the memory limit, named `limit_name` in
// the error of a file beyond it.
inline constexpr const char* kRead = "fxhost_oiio_read";
using ReadFn = bool (*)(const std::string& path, std::uint64_t limit, const std::string& limit_name,
                        Image* image, std::string* error);
// Writes an image as `format` ("openexr", "tiff", "jpeg") says.
inline constexpr const char* kWrite = "fxhost_oiio_write";
using WriteFn = bool (*)(const std::string& path, const char* format, const Image& image,
                         const EncodeOptions& options, std::string* error);
// The size a file's header declares.
inline constexpr const char* kProbe = "fxhost_oiio_probe";
using ProbeFn = bool (*)(const std::string& path, std::int32_t* width, std::int32_t* height);
// sRGB-encoded float RGBA to linear light or back, in place.
inline constexpr const char* kConvertColor = "fxhost_oiio_colorconvert";
using ConvertColorFn = bool (*)(float* rgba, std::size_t pixels, bool to_linear,
                                std::string* error);

}  // namespace fxhost::oiio_module
