#include "fxhost/cli/output_files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define FXHOST_GETPID() _getpid()
#define FXHOST_UNLINK(path) _unlink(path)
#define FXHOST_PAUSE_50MS() Sleep(50)
#else
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#define FXHOST_GETPID() getpid()
#define FXHOST_UNLINK(path) unlink(path)
// nanosleep is async-signal-safe.
#define FXHOST_PAUSE_50MS()                  \
  do {                                       \
    struct timespec pause = {0, 50'000'000}; \
    nanosleep(&pause, nullptr);              \
  } while (0)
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
                        const std::atomic<bool>& abandon, std::string* error,
                        std::atomic<int>* finished) {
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
    if (!Starting()) return false;  // the run is stopping
    ok = Guarded(write, real, &why);
    if (ok && inject) ok = (why = std::strerror(ENOSPC), false);
    if (!ok) *error = "cannot write " + target + ": " + why;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok && finished && !abandon && !abandoned_) ++*finished;
    return ok && !abandon && !abandoned_;
  }
  const fs::path dir = fs::path(real).parent_path();
  // Created here, so that a failure to create it is told as what it is. A
  // name that is taken (left by a killed run, perhaps of the same process ID
  // in another PID namespace) is skipped for the next one.
  std::string tmp;
  Slot* slot = nullptr;
  int create_errno = 0;
  for (int attempt = 0; attempt < 1000 && !slot; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".fxhost-%d-%d.tmp", int(FXHOST_GETPID()), ++count_);
    tmp = (dir / name).string();
    bool refused = false;
    slot = Create(tmp, &refused, &create_errno);
    if (refused) return false;  // the run is stopping
    if (!slot && create_errno != EEXIST) break;
  }
  if (!slot) {
    why = "cannot create a file in " + (dir.empty() ? std::string(".") : dir.string()) + ": " +
          std::strerror(create_errno);
    *error = "cannot write " + target + ": " + why;
    return false;
  }
  ok = Guarded(write, tmp, &why);
  if (ok) KeepModeAndOwner(real, tmp);
  if (ok && inject) {
    ok = false;  // an injected failure, after the temporary was written
    why = std::strerror(ENOSPC);
  }
  bool renamed = false;
  {
    // Renamed, or removed, while the run cannot abandon it halfway.
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok && !abandon && !abandoned_) {
      std::error_code ec;
      fs::rename(tmp, real, ec);
      renamed = !ec;
      if (renamed && finished) ++*finished;
      if (ec) {
        ok = false;
        why = ec.message();
      }
    }
    if (!renamed) {
      std::error_code ec;
      fs::remove(tmp, ec);
    }
    slot->used = false;
  }
  if (!ok) {
    // A codec's message may name the file it opened: name the target.
    for (std::size_t at = why.find(tmp); at != std::string::npos; at = why.find(tmp, at))
      why.replace(at, tmp.size(), target);
    *error = "cannot write " + target + ": " + why;
  }
  return renamed;
}

void OutputFiles::StopStarting() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
}

int OutputFiles::InProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.used.load(); }));
}

OutputFiles::Slot* OutputFiles::Create(const std::string& tmp, bool* refused, int* create_errno) {
  std::lock_guard<std::mutex> lock(mutex_);
  *refused = stopping_ || dying_;
  if (*refused) return nullptr;
  for (Slot& s : slots_) {
    if (s.used.load()) continue;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      *create_errno = errno;
      return nullptr;
    }
    ::close(fd);
    const std::size_t n = std::min(tmp.size(), s.path.size() - 1);
    std::memcpy(s.path.data(), tmp.data(), n);
    s.path[n] = '\0';
    s.used = true;
    return &s;
  }
  *create_errno = EMFILE;
  return nullptr;
}

void OutputFiles::Sweep() {
  for (Slot& s : slots_)
    if (s.used.load()) FXHOST_UNLINK(s.path.data());
}

void OutputFiles::AbandonAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = abandoned_ = true;
    Sweep();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(mutex_);
  Sweep();
}

void OutputFiles::RemoveAllFromSignal() {
  dying_ = true;
  Sweep();
  FXHOST_PAUSE_50MS();
  Sweep();
}

}  // namespace fxhost::cli
