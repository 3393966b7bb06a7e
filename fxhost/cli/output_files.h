// Output files written whole: under a temporary name in the target's
// directory, renamed into place when complete, and removed when the run
// stops or a second signal arrives.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fxhost::cli {

// Temporary files being written, with their names in fixed buffers so that
// a second signal can remove them from the handler (unlink is
// async-signal-safe; nothing else there is).
class OutputFiles {
 public:
  explicit OutputFiles(int slots) : slots_(std::size_t(slots)) {}

  // Writes `target`. A new name or a regular file (also through a symbolic
  // link: the file it points to is replaced, not the link) is written under
  // a temporary name in its directory and renamed into place; a character
  // device or a named pipe (/dev/null, /dev/stdout on a pipe) is written in
  // place, never replaced. Returns false with *error "cannot write TARGET:
  // reason"; nothing is left under a temporary name then. `abandon` is
  // checked after writing: when it is set the file is dropped (the run is
  // stopping).
  bool Write(const std::string& target,
             const std::function<bool(const std::string& path, std::string* why)>& write,
             const std::atomic<bool>& abandon, std::string* error);

  void FailAt(int n) { fail_at_ = n; }

  // From a signal handler: removes every temporary file in progress.
  void RemoveAllFromSignal();

 private:
  struct Slot {
    std::atomic<bool> used{false};
    std::array<char, 4096> path{};
  };
  Slot* Claim(const std::string& tmp) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& s : slots_)
      if (!s.used.load()) {
        const std::size_t n = std::min(tmp.size(), s.path.size() - 1);
        std::memcpy(s.path.data(), tmp.data(), n);
        s.path[n] = '\0';
        s.used = true;
        return &s;
      }
    return nullptr;  // more writers than slots: not possible (two per thread)
  }
  void Release(Slot* s) {
    if (s) s->used = false;
  }

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::atomic<int> count_{0};
  std::atomic<int> count_writes_{0};
  int fail_at_ = 0;
};

}  // namespace fxhost::cli
