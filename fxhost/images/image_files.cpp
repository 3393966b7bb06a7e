/*
 * Connects file names to codecs and host worlds. OutputFormat turns an output path's extension
 * into the FileFormat that WriteWorld takes. When the format needs it, OutputFormat also checks
 * that OpenImageIO's module is present. ReadImage accepts only regular files and sends each one to
 * the PNG reader or to OpenImageIO by its extension. It then converts the colour to straight and,
 * if asked, to linear. WriteWorld catches allocation failures around WriteWorldAs, which sends
 * linear worlds through WriteLinearWorld and writes the others as they are.
 */
#include "fxhost/images/image_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#ifdef FXHOST_HAVE_PNG_STRIPES
#include "fxhost/images/png_stripes.h"
#endif

#include "fxhost/base/files.h"
#include "fxhost/images/alpha.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/srgb.h"
#include "fxhost/images/world_image.h"

namespace fxhost {
namespace {

std::string Extension(const std::string& path) {
  // The dot is included, so "a.PNG" gives ".png" and "a.tar.gz" gives ".gz". A name with no
  // extension, or a dot-file such as ".hidden", gives an empty string.
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// True when the file at `path` is read through OpenImageIO, by its
// extension (anything else is read as PNG).
bool ThroughOiio(const std::string& path) {
  // PNG itself has no oiio_name, so ".png" and every unknown extension go to the PNG reader.
  const FormatInfo* f = FormatOfExtension(Extension(path));
  return f != nullptr && f->oiio_name != nullptr;
}

}  // namespace

bool OutputFormat(const std::string& path, FileFormat* format, std::string* error) {
  const std::string ext = Extension(path);
  // Both error messages below end with the list of writable extensions.
  const std::string can = "; fxhost writes " + ExtensionList();
  if (ext.empty()) {
    *error = "cannot tell the format of " + path + ": it has no extension" + can;
    return false;
  }
  const FormatInfo* f = FormatOfExtension(ext);
  if (f == nullptr) {
    *error = "cannot write " + ext + " files" + can;
    return false;
  }
  // OpenImageIO's module is looked for now, not when the first frame is
  // written.
  if (std::string why; f->oiio_name != nullptr && !OiioAvailable(&why)) {
    *error = "cannot write " + ext + " files: " + why;
    return false;
  }
  *format = f->format;
  return true;
}

namespace {
// Only regular files are read: a FIFO would block, a device would never end
// (/dev/zero) or wait for input (a terminal), a directory fails late.
bool RegularFile(const std::string& path, std::string* error) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is accepted.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return SetError(error, ec.message());
  switch (st.type()) {
    case std::filesystem::file_type::regular:
      return true;
    case std::filesystem::file_type::directory:
      return SetError(error, "it is a directory");
    case std::filesystem::file_type::character:
      return SetError(error, "it is a character device, not a regular file");
    case std::filesystem::file_type::block:
      return SetError(error, "it is a block device, not a regular file");
    case std::filesystem::file_type::fifo:
      return SetError(error, "it is a named pipe, not a regular file");
    case std::filesystem::file_type::socket:
      return SetError(error, "it is a socket, not a regular file");
    default:
      return SetError(error, "it is not a regular file");
  }
}
}  // namespace

bool ReadImage(const std::string& path, AlphaMode alpha, Image* image, std::string* error,
               bool linear) {
  // This check comes before the try, so its error message is kept as RegularFile set it.
  if (!RegularFile(path, error)) return false;
  // A failed allocation (a limit below what the machine has, or a system
  // that overcommits nothing) is this file's failure, not a crash.
  try {
    Image img;
    const bool other = ThroughOiio(path);
    const bool ok = other ? ReadThroughOiio(path, &img, error) : ReadPng(path, &img, error);
    if (!ok) return false;
    // kAsStored trusts the flag the reader set, kPremultiplied forces conversion, and kStraight
    // skips it.
    const bool premultiplied =
        alpha == AlphaMode::kAsStored ? img.premultiplied : alpha == AlphaMode::kPremultiplied;
    if (premultiplied) Unpremultiply(&img);
    // From here on the image is always straight, whichever way it arrived.
    img.premultiplied = false;
    if (linear) DecodeToLinear(&img, other);
    *image = std::move(img);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory while reading it";
  } catch (const std::length_error&) {
    *error = "out of memory while reading it";
  }
  return false;
}

bool ProbePngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
  unsigned char b[24];
  File file(std::fopen(path.c_str(), "rb"));
  if (!file || std::fread(b, 1, sizeof b, file.get()) != sizeof b) return false;
  // After the 8-byte signature comes the first chunk, whose type sits at offset 12. Width and
  // height follow it at offsets 16 and 20.
  if (std::memcmp(b + 1, "PNG", 3) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  // Reads big-endian: the bytes 00 00 07 80 give 1920.
  auto be = [&](int at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  *width = be(16);
  *height = be(20);
  return true;
}

bool ProbeImageSize(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
  std::string why;
  if (!RegularFile(path, &why)) return false;
  if (!ThroughOiio(path)) return ProbePngSize(path, width, height);
  std::int32_t w = 0, h = 0;
  // Non-positive sizes are rejected before the cast, where they would wrap to huge unsigned
  // values.
  if (!ProbeThroughOiio(path, &w, &h) || w <= 0 || h <= 0) return false;
  *width = std::uint32_t(w);
  *height = std::uint32_t(h);
  return true;
}

namespace {
EncodeOptions Encoding(const WriteSettings& s) {
  EncodeOptions e;
  e.half = s.exr_half;
  e.compression = s.compression;
  e.quality = s.jpeg_quality;
  e.threads = s.threads;
  return e;
}

// A world in linear light written sRGB-encoded (8 bits from
// 8-bit worlds and for JPEG, else 16), or as it is to EXR, labelled.
bool WriteLinearWorld(const std::string& path, FileFormat format, const HostWorld& world,
                      const WriteSettings& settings, std::string* error) {
  // Converted to float first, so that either encoding step below starts from linear values.
  Image img = WorldToFloatImage(world, settings.bands);
  if (format == FileFormat::kExr) {
    img.encoding = ColorEncoding::kLinear;
    // The world is straight, and EXR stores premultiplied colour, so the image is converted on the
    // way out.
    Premultiply(&img);
    return WriteThroughOiio(path, InfoOf(format).oiio_name, img, Encoding(settings), error);
  }
  // An 8-bit world, or any JPEG, is written at 8 bits; every other case uses 16 bits.
  const bool eight = world.depth() == Depth::k8 || format == FileFormat::kJpeg;
  EncodeSrgb(&img, eight ? 8 : 16, format != FileFormat::kPng);
  img.encoding = ColorEncoding::kSrgb;
  if (format == FileFormat::kPng) return WritePng(path, img, error);
  return WriteThroughOiio(path, InfoOf(format).oiio_name, img, Encoding(settings), error);
}

bool WriteWorldAs(const std::string& path, FileFormat format, const HostWorld& world,
                  const WriteSettings& settings, std::string* error) {
  // Every format takes this path when the world is linear; the switch below handles only
  // non-linear worlds.
  if (settings.linear) return WriteLinearWorld(path, format, world, settings, error);
  switch (format) {
    case FileFormat::kPng:
#ifdef FXHOST_HAVE_PNG_STRIPES
      // Only this striped writer receives png_level; the other PNG path calls WritePng, which
      // takes no level.
      return WritePngStripes(path, world, settings.png_level, settings.bands, error);
#else
      return WritePng(path, WorldToImage(world, settings.bands), error);
#endif
    case FileFormat::kTiff:
    case FileFormat::kJpeg:
      return WriteThroughOiio(path, InfoOf(format).oiio_name, WorldToImage(world, settings.bands),
                              Encoding(settings), error);
    case FileFormat::kExr: {
      Image img = WorldToFloatImage(world, settings.bands);
      Premultiply(&img);
      return WriteThroughOiio(path, InfoOf(format).oiio_name, img, Encoding(settings), error);
    }
  }
  // Reached only for a value outside the four enumerators, since each case returns.
  return false;
}
}  // namespace

bool WriteWorld(const std::string& path, FileFormat format, const HostWorld& world,
                const WriteSettings& settings, std::string* error) {
  // As in ReadImage, an allocation failure becomes this file's error instead of ending the
  // program.
  try {
    return WriteWorldAs(path, format, world, settings, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory while writing it";
  } catch (const std::length_error&) {
    *error = "out of memory while writing it";
  }
  return false;
}

}  // namespace fxhost
