/*
 * Implements the checks the render command makes on its outputs before writing them.
 * CompressionSettings matches --quality and --compression against the format's FormatInfo.
 * ResolveTarget sorts a name by what it is now, looking first at the name itself and then at what
 * it leads to. TargetFormat relies on ResolveTarget to give extensionless devices and pipes PNG
 * before checking depth. None of these functions keeps state between calls; each reports failure
 * through its string out-parameter.
 */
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost::cli {

namespace fs = std::filesystem;

bool CompressionSettings(FileFormat format, const RenderOptions& o, WriteSettings* settings,
                         std::string* error) {
  const FormatInfo& f = InfoOf(format);
  const std::string& c = o.compression;
  // This is checked before --compression, so a JPEG given --quality alone passes and returns true
  // at the empty-compression test with jpeg_quality set.
  if (o.quality != 0 && f.compression != CompressionKind::kQuality) {
    *error = "--quality applies to JPEG outputs only (use --compression for the others)";
    return false;
  }
  if (o.quality != 0) settings->jpeg_quality = o.quality;
  if (c.empty()) return true;
  switch (f.compression) {
    case CompressionKind::kLevel:
#ifndef FXHOST_HAVE_PNG_STRIPES
      *error =
          "this build writes PNG files at one compression (--compression for PNG needs the "
          "Linux build)";
      return false;
#endif
      // Only a single character '0'..'9' is accepted: "7" gives png_level 7, while "10" fails on
      // length and "-1" on range.
      if (c.size() != 1 || c[0] < '0' || c[0] > '9') {
        *error = "--compression for " + std::string(f.name) +
                 " must be a zlib level from 0 to 9 (got \"" + c + "\")";
        return false;
      }
      settings->png_level = c[0] - '0';
      return true;
    case CompressionKind::kMethod: {
      std::string list;
      // The method list ends at a null pointer; the names passed over are joined into the error
      // text, for example "a, b".
      for (const char* m : f.methods) {
        if (m == nullptr) break;
        if (c == m) {
          settings->compression = c;
          return true;
        }
        list += list.empty() ? m : std::string(", ") + m;
      }
      *error = "--compression for " + std::string(f.name) + " must be one of " + list + " (got \"" +
               c + "\")";
      return false;
    }
    // A JPEG output with a non-empty --compression breaks out of the switch to the error after it.
    case CompressionKind::kQuality:
      break;
  }
  *error = std::string(f.name) + " outputs take --quality, not --compression";
  return false;
}

bool ResolveTarget(const std::string& target, std::string* real, bool* in_place, std::string* why) {
  std::error_code ec;
  *real = target;
  *in_place = false;
  // symlink_status does not follow the link, so a dangling link still exists here. The later
  // status call, which follows the link, then separates a dangling link from a new name.
  const fs::file_status link = fs::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *why = ec.message();  // a name too long, a component that is not a directory, ...
    return false;
  }
  if (!fs::exists(link)) return true;  // a new name
  const fs::file_status st = fs::status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *why = ec.message();  // a loop of symbolic links, ...
    return false;
  }
  if (!fs::exists(st)) {
    *why = "it is a symbolic link to a file that does not exist";
    return false;
  }
  switch (st.type()) {
    case fs::file_type::regular:
      if (fs::is_symlink(link)) {
        // Replacing the canonical target, rather than the link itself, keeps the link in place.
        const fs::path resolved = fs::canonical(target, ec);
        if (ec) {
          *why = ec.message();
          return false;
        }
        *real = resolved.string();
      }
      return true;
    // A device or a pipe cannot be swapped by renaming a temporary onto it, so it is written as it
    // is.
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
  // Only an extensionless name that resolves to a device or pipe becomes PNG. Any other
  // extensionless name goes on to OutputFormat, which reports the error.
  if (fs::path(path).extension().empty()) {
    std::string real, why;
    bool in_place = false;
    if (ResolveTarget(path, &real, &in_place, &why) && in_place) {
      *format = FileFormat::kPng;
      return true;
    }
  }
  if (!OutputFormat(path, format, error)) return false;
  // For example, a --depth 16 render to a .jpg fails here.
  if (depth != Depth::k8 && !InfoOf(*format).deep) {
    *error = std::string(InfoOf(*format).name) + " holds 8 bits per channel: a --depth " +
             std::to_string(BitsPerChannel(depth)) + " render writes " +
             ExtensionList(true, " or ");
    return false;
  }
  return true;
}

std::string FileKey(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = fs::path(path).wstring();
  // With access 0 and FILE_FLAG_BACKUP_SEMANTICS, CreateFileW opens any existing file or directory
  // just to query it.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok)
      return "id:" + std::to_string(info.dwVolumeSerialNumber) + ":" +
             std::to_string(std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
  }
#else
  struct stat st;
  // stat follows links, so a link and its target give the same key.
  if (::stat(path.c_str(), &st) == 0)
    return "id:" + std::to_string(std::uint64_t(st.st_dev)) + ":" +
           std::to_string(std::uint64_t(st.st_ino));
#endif
  // This is reached when the name cannot be queried, such as a file not yet created. If absolute
  // or weakly_canonical fails, the lexically normalised path as given is used.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::path(path).lexically_normal();
  return "path:" + p.string();
}

std::uint64_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? std::uint64_t(status.ullTotalPhys) : 0;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  // The result is pages times page size: 4,194,304 pages of 4096 bytes give 16 GiB. An unknown or
  // negative count gives 0.
  return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
#endif
}

}  // namespace fxhost::cli
