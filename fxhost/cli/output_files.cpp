#include "fxhost/cli/output_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define FXHOST_GETPID() _getpid()
#define FXHOST_UNLINK(path) _unlink(path)
#else
#include <sys/stat.h>
#include <unistd.h>
#define FXHOST_GETPID() getpid()
#define FXHOST_UNLINK(path) unlink(path)
#endif

#include "fxhost/cli/targets.h"

namespace fxhost::cli {
namespace {

namespace fs = std::filesystem;

// Runs a writer; memory running out while encoding is that file's failure.
bool Guarded(const std::function<bool(const std::string&, std::string*)>& write,
             const std::string& path, std::string* why) {
  try {
    return write(path, why);
  } catch (const std::bad_alloc&) {
    *why = "out of memory while writing it";
  } catch (const std::length_error&) {
    *why = "out of memory while writing it";
  }
  return false;
}

// A file that replaces another keeps its permissions, and its owner and
// group where this process may set them (a user may give a file only to a
// group of theirs; root to anyone).
void KeepModeAndOwner(const std::string& old_file, const std::string& tmp) {
#ifndef _WIN32
  struct stat st;
  if (::stat(old_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::chown(tmp.c_str(), st.st_uid, st.st_gid) != 0)
    (void)!::chown(tmp.c_str(), uid_t(-1), st.st_gid);
  (void)!::chmod(tmp.c_str(), st.st_mode & 07777);
#else
  std::error_code ec;
  const fs::perms perms = fs::status(old_file, ec).permissions();
  if (!ec) fs::permissions(tmp, perms, ec);
#endif
}

}  // namespace

bool OutputFiles::Write(const std::string& target,
                        const std::function<bool(const std::string& path, std::string* why)>& write,
                        const std::atomic<bool>& abandon, std::string* error) {
  std::string why;
  bool ok = true;
  std::string real;
  bool in_place = false;
  if (!ResolveTarget(target, &real, &in_place, &why)) {
    *error = "cannot write " + target + ": " + why;
    return false;
  }
  const bool inject = fail_at_ > 0 && count_writes_++ + 1 == fail_at_;
  if (in_place) {
    ok = Guarded(write, real, &why);
    if (ok && inject) ok = (why = std::strerror(ENOSPC), false);
    if (!ok) *error = "cannot write " + target + ": " + why;
    return ok && !abandon;
  }
  const fs::path dir = fs::path(real).parent_path();
  // Created here, exclusively, so that a failure to create it is told as
  // what it is and nothing of the same name is overwritten. A name that is
  // taken (left by a killed run, perhaps of the same process ID in another
  // PID namespace) is skipped for the next one.
  std::string tmp;
  Slot* slot = nullptr;
  int fd = -1;
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".fxhost-%d-%d.tmp", int(FXHOST_GETPID()), ++count_);
    tmp = (dir / name).string();
    slot = Claim(tmp);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      const int e = errno;
      Release(slot);
      slot = nullptr;
      if (e == EEXIST) continue;
      errno = e;
      break;
    }
  }
  if (fd < 0) {
    why = "cannot create a file in " + (dir.empty() ? std::string(".") : dir.string()) + ": " +
          std::strerror(errno);
    *error = "cannot write " + target + ": " + why;
    return false;
  }
  ::close(fd);
  ok = Guarded(write, tmp, &why);
  if (ok) KeepModeAndOwner(real, tmp);
  if (ok && inject) {
    ok = false;  // an injected failure, after the temporary was written
    why = std::strerror(ENOSPC);
  }
  if (ok && !abandon) {
    std::error_code ec;
    fs::rename(tmp, real, ec);
    if (ec) {
      ok = false;
      why = ec.message();
    }
  }
  if (!ok || abandon) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
  Release(slot);
  if (!ok) {
    // A codec's message may name the file it opened: name the target.
    for (std::size_t at = why.find(tmp); at != std::string::npos; at = why.find(tmp, at))
      why.replace(at, tmp.size(), target);
    *error = "cannot write " + target + ": " + why;
  }
  return ok && !abandon;
}

void OutputFiles::RemoveAllFromSignal() {
  for (Slot& s : slots_)
    if (s.used.load()) FXHOST_UNLINK(s.path.data());
}

}  // namespace fxhost::cli
