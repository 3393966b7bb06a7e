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
  // stopping). `finished` (may be null) is counted up when the file is in
  // place, under the lock AbandonAll takes: a count read after it is final.
  bool Write(const std::string& target,
             const std::function<bool(const std::string& path, std::string* why)>& write,
             const std::atomic<bool>& abandon, std::string* error,
             std::atomic<int>* finished = nullptr);

  void FailAt(int n) { fail_at_ = n; }

  // From a signal handler, before the process ends: no file is started any
  // more, and every temporary file in progress is removed, twice about
  // 50 ms apart (a codec opening its file by name as it was removed creates
  // it again).
  void RemoveAllFromSignal();

  // The run is stopping: no new file is started (Write returns false with
  // no error); those being written go on.
  void StopStarting();
  // How many files are being written (after StopStarting: only those
  // started before).
  int InProgress();
  // Abandons the files being written: their temporaries are removed (twice,
  // as RemoveAllFromSignal does) and never renamed into place; nothing is
  // written from then on. Whatever was renamed before stays.
  void AbandonAll();

 private:
  struct Slot {
    std::atomic<bool> used{false};
    std::array<char, 4096> path{};
  };
  // True while files may be started (not stopping, not abandoned).
  bool Starting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ && !dying_;
  }
  // Creates the temporary file `tmp` (exclusively, so that nothing of that
  // name is overwritten) and claims a slot for it, under the lock that
  // abandoning takes: no file is created after the temporaries are removed.
  // Null with *refused when no file may be started, or with *create_errno
  // when the file cannot be created (or, not possible, every slot is taken:
  // two per thread).
  Slot* Create(const std::string& tmp, bool* refused, int* create_errno);
  // Unlinks the temporary files in progress (async-signal-safe).
  void Sweep();

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::atomic<int> count_{0};
  std::atomic<int> count_writes_{0};
  int fail_at_ = 0;
  bool stopping_ = false;           // no new files (mutex_)
  std::atomic<bool> dying_{false};  // a second signal: the process is ending
  bool abandoned_ = false;          // nothing renamed into place any more (mutex_)
};

}  // namespace fxhost::cli
