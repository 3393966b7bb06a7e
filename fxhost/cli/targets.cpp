#include "fxhost/cli/targets.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fxhost::cli {

namespace fs = std::filesystem;

bool CompressionSettings(FileFormat format, const RenderOptions& o, WriteSettings* settings,
                         std::string* error) {
  const std::string& c = o.compression;
  if (o.quality != 0 && format != FileFormat::kJpeg) {
    *error = "--quality applies to JPEG outputs only (use --compression for the others)";
    return false;
  }
  if (o.quality != 0) settings->jpeg_quality = o.quality;
  if (c.empty()) return true;
  auto one_of = [&](std::initializer_list<const char*> names, const char* what) {
    std::string list;
    for (const char* n : names) {
      if (c == n) return true;
      list += list.empty() ? n : std::string(", ") + n;
    }
    *error = "--compression for " + std::string(what) + " must be one of " + list + " (got \"" + c +
             "\")";
    return false;
  };
  switch (format) {
    case FileFormat::kPng:
#ifndef FXHOST_HAVE_PNG_STRIPES
      *error =
          "this build writes PNG files at one compression (--compression for PNG needs the "
          "Linux build)";
      return false;
#endif
      if (c.size() != 1 || c[0] < '0' || c[0] > '9') {
        *error = "--compression for PNG must be a zlib level from 0 to 9 (got \"" + c + "\")";
        return false;
      }
      settings->png_level = c[0] - '0';
      return true;
    case FileFormat::kExr:
      if (!one_of({"none", "zip", "zips", "piz", "dwaa", "dwab"}, "EXR")) return false;
      break;
    case FileFormat::kTiff:
      if (!one_of({"none", "lzw", "zip"}, "TIFF")) return false;
      break;
    case FileFormat::kJpeg:
      *error = "JPEG outputs take --quality, not --compression";
      return false;
  }
  settings->compression = c;
  return true;
}

bool ResolveTarget(const std::string& target, std::string* real, bool* in_place, std::string* why) {
  std::error_code ec;
  *real = target;
  *in_place = false;
  const fs::file_status link = fs::symlink_status(target, ec);
  if (ec || !fs::exists(link)) return true;  // a new name
  const fs::file_status st = fs::status(target, ec);
  if (ec || !fs::exists(st)) {
    *why = "it is a symbolic link to a file that does not exist";
    return false;
  }
  switch (st.type()) {
    case fs::file_type::regular:
      if (fs::is_symlink(link)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (ec) {
          *why = ec.message();
          return false;
        }
        *real = resolved.string();
      }
      return true;
    case fs::file_type::character:
    case fs::file_type::fifo:
      *in_place = true;
      return true;
    case fs::file_type::directory:
      *why = "it is a directory";
      return false;
    case fs::file_type::block:
      *why = "it is a block device, which fxhost does not write to";
      return false;
    case fs::file_type::socket:
      *why = "it is a socket";
      return false;
    default:
      *why = "it is not a regular file, a device or a named pipe";
      return false;
  }
}

bool TargetFormat(const std::string& path, Depth depth, FileFormat* format, std::string* error) {
  if (fs::path(path).extension().empty()) {
    std::string real, why;
    bool in_place = false;
    if (ResolveTarget(path, &real, &in_place, &why) && in_place) {
      *format = FileFormat::kPng;
      return true;
    }
  }
  return OutputFormat(path, depth, format, error);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const bool has_a = fs::exists(a, ea);
  const bool has_b = fs::exists(b, eb);
  if (has_a && has_b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
  }
  if (has_a != has_b) return false;
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
  if (ec1 || ec2) return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
  return pa == pb;
}

std::uint64_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? std::uint64_t(status.ullTotalPhys) : 0;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
#endif
}

}  // namespace fxhost::cli
