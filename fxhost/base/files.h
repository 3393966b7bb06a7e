// Files as the host reads and writes them: an owned C file, opening one to
// read with its size, and the error-checked end of writing one (a full disk
// is a failure, never a silently short file).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

// Opens a file to read and tells its size in bytes; false with the
// system's reason in *error.
inline bool OpenToRead(const std::string& path, File* file, long long* size, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return SetError(error, std::strerror(errno));
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return SetError(error, std::strerror(errno));
  *size = std::ftell(f.get());
  std::rewind(f.get());
  *file = std::move(f);
  return true;
}

// Asks the system to put a written file's bytes on the disk: a file system
// that allocates late (delayed allocation, network file systems) reports a
// full disk here, not after the file was renamed into place. Pipes and
// devices have nothing to sync (EINVAL, ENOTSUP), which is not a failure.
inline bool SyncWritten(int fd, std::string* error) {
#ifdef _WIN32
  if (_commit(fd) != 0 && errno != EBADF && errno != EINVAL)
    return SetError(error, std::strerror(errno));
#else
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
    return SetError(error, std::strerror(errno));
#endif
  return true;
}

// Flushes, syncs and closes a file that was written: a full disk shows up
// here, not as a silently short file.
inline bool FinishWrite(File file, std::string* error) {
  std::FILE* f = file.release();
  if (std::fflush(f) != 0 || std::ferror(f)) {
    const int e = errno;
    std::fclose(f);
    return SetError(error, std::strerror(e));
  }
#ifdef _WIN32
  const int fd = _fileno(f);
#else
  const int fd = fileno(f);
#endif
  if (!SyncWritten(fd, error)) {
    std::fclose(f);
    return false;
  }
  if (std::fclose(f) != 0) return SetError(error, std::strerror(errno));
  return true;
}

// Writes `size` bytes as the whole of `path` (a temporary file, or a device
// or pipe written in place), every write, the sync and the close checked.
inline bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                           std::string* error) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return SetError(error, std::strerror(errno));
  if (size != 0 && std::fwrite(data, 1, size, file.get()) != size)
    return SetError(error, std::strerror(errno != 0 ? errno : EIO));
  return FinishWrite(std::move(file), error);
}

}  // namespace fxhost
