// Helpers shared by the PNG codecs: an owned C file and the error-checked
// end of writing one.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace fxhost {

struct FileDeleter {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileDeleter>;

// Sets *error (when given) and returns false, for one-line failure returns.
inline bool SetError(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// Flushes and closes a file that was written: a full disk shows up here, not
// as a silently short PNG.
inline bool FinishWrite(File file, std::string* error) {
  std::FILE* f = file.release();
  if (std::fflush(f) != 0 || std::ferror(f)) {
    std::fclose(f);
    return SetError(error, std::strerror(errno));
  }
  if (std::fclose(f) != 0) return SetError(error, std::strerror(errno));
  return true;
}

}  // namespace fxhost
