// The image file formats fxhost reads and writes, declared once: each one's
// name, its extensions, how it is written (by the PNG codec or through
// OpenImageIO, under which name), what it holds and the compressions it
// takes. Everything that chooses or names a format reads this table.
// Header-only, so that the OpenImageIO module (fxhost/oiio/) reads it too.
#pragma once

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace fxhost {

enum class FileFormat { kPng, kExr, kTiff, kJpeg };

// How a format's output is compressed: a zlib level 0..9, one of a list of
// method names, or a quality 1..100.
enum class CompressionKind { kLevel, kMethod, kQuality };

struct FormatInfo {
  FileFormat format;
  const char* name;       // as messages name it: "PNG", "EXR", ...
  const char* oiio_name;  // OpenImageIO's name; null for PNG, which has a codec of its own
  std::array<const char*, 2> extensions;  // lower case; the second may be null
  bool deep;                              // holds more than 8 bits per channel
  CompressionKind compression;
  std::array<const char*, 6> methods;  // kMethod: the names it takes (empty: OpenImageIO's default)
};

inline constexpr FormatInfo kFormats[] = {
    {FileFormat::kPng, "PNG", nullptr, {".png", nullptr}, true, CompressionKind::kLevel, {}},
    {FileFormat::kExr,
     "EXR",
     "openexr",
     {".exr", nullptr},
     true,
     CompressionKind::kMethod,
     {"none", "zip", "zips", "piz", "dwaa", "dwab"}},
    {FileFormat::kTiff,
     "TIFF",
     "tiff",
     {".tif", ".tiff"},
     true,
     CompressionKind::kMethod,
     {"none", "lzw", "zip"}},
    {FileFormat::kJpeg, "JPEG", "jpeg", {".jpg", ".jpeg"}, false, CompressionKind::kQuality, {}},
};

constexpr const FormatInfo& InfoOf(FileFormat format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f;
  return kFormats[0];
}

// The format of an extension (".PNG" as ".png"), or null.
inline const FormatInfo* FormatOfExtension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const FormatInfo& f : kFormats)
    for (const char* e : f.extensions)
      if (e != nullptr && lower == e) return &f;
  return nullptr;
}

// The format OpenImageIO calls `oiio_name` ("openexr"), or null.
inline const FormatInfo* FormatOfOiioName(std::string_view oiio_name) {
  for (const FormatInfo& f : kFormats)
    if (f.oiio_name != nullptr && oiio_name == f.oiio_name) return &f;
  return nullptr;
}

// True for a format this build reads and writes: PNG always, the others
// where the build has OpenImageIO (FXHOST_HAVE_OIIO).
constexpr bool BuildHas(const FormatInfo& f) {
#ifdef FXHOST_HAVE_OIIO
  (void)f;
  return true;
#else
  return f.oiio_name == nullptr;
#endif
}

// The extensions of the formats the build writes that hold `deep` colour
// (or all), joined: ".png, .exr, .tif, .tiff, .jpg, .jpeg"; `last` joins
// the last two (", " or " or ").
inline std::string ExtensionList(bool deep_only = false, const char* last = ", ") {
  std::vector<const char*> list;
  for (const FormatInfo& f : kFormats)
    if (BuildHas(f) && (f.deep || !deep_only))
      for (const char* e : f.extensions)
        if (e != nullptr) list.push_back(e);
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i)
    text += (i == 0 ? "" : i + 1 == list.size() ? last : ", ") + std::string(list[i]);
  return text;
}

// The names of the formats this build lacks, joined: "EXR, TIFF and JPEG".
inline std::string MissingFormatNames() {
  std::vector<const char*> list;
  for (const FormatInfo& f : kFormats)
    if (!BuildHas(f)) list.push_back(f.name);
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i)
    text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + std::string(list[i]);
  return text;
}

}  // namespace fxhost
