#include "fxhost/cli/sequence.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define FXHOST_ISATTY(fd) _isatty(fd)
#define FXHOST_GETPID() _getpid()
#define FXHOST_UNLINK(path) _unlink(path)
#else
#include <unistd.h>
#define FXHOST_ISATTY(fd) isatty(fd)
#define FXHOST_GETPID() getpid()
#define FXHOST_UNLINK(path) unlink(path)
#endif

#include "fxhost/lib/image_formats.h"

namespace fxhost::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Temporary files being written, with their names in fixed buffers so that
// a second signal can remove them from the handler (unlink is
// async-signal-safe; nothing else there is).
class Outputs {
 public:
  explicit Outputs(int slots) : slots_(std::size_t(slots)) {}

  // Writes `target` through write(temporary name) and renames it into place.
  // Returns false with *error "cannot write TARGET: reason"; nothing is left
  // under either name then. `abandon` is checked after writing: when it is
  // set the file is dropped (the run is stopping).
  bool Write(const std::string& target,
             const std::function<bool(const std::string& tmp, std::string* why)>& write,
             const std::atomic<bool>& abandon, std::string* error) {
    char name[64];
    std::snprintf(name, sizeof name, ".fxhost-%d-%d.tmp", int(FXHOST_GETPID()), ++count_);
    const std::string tmp = (fs::path(target).parent_path() / name).string();
    Slot* slot = Claim(tmp);
    std::string why;
    bool ok = write(tmp, &why);
    if (ok && fail_at_ > 0 && count_writes_++ + 1 == fail_at_) {
      ok = false;  // an injected failure, after the temporary was written
      why = std::strerror(ENOSPC);
    }
    if (ok && !abandon) {
      std::error_code ec;
      fs::rename(tmp, target, ec);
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
    if (!ok) *error = "cannot write " + target + ": " + why;
    return ok && !abandon;
  }

  void FailAt(int n) { fail_at_ = n; }

  // From a signal handler: removes every temporary file in progress.
  void RemoveAllFromSignal() {
    for (Slot& s : slots_)
      if (s.used.load()) FXHOST_UNLINK(s.path.data());
  }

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

volatile std::sig_atomic_t g_signal = 0;
Outputs* g_outputs = nullptr;

// The first signal asks the run to stop (the workers finish what they are
// doing, drop it and remove their temporaries); a second one removes the
// temporaries at once and exits.
extern "C" void OnSignal(int sig) {
  if (g_signal != 0) {
    if (g_outputs) g_outputs->RemoveAllFromSignal();
    _exit(128 + int(g_signal));
  }
  g_signal = sig;
  std::signal(sig, OnSignal);  // Windows resets the handler on delivery
}

bool WriteRaw(const std::string& path, const HostWorld& world, std::string* why) {
  const std::vector<std::uint8_t> bytes = world.Packed();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

std::string FrameText(int frame) { return "frame " + std::to_string(frame) + ": "; }

std::string Seconds(double s) {
  char buf[32];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  else
    std::snprintf(buf, sizeof buf, "%d:%02d", int(s) / 60, int(s) % 60);
  return buf;
}

class Run {
 public:
  Run(Host& host, Inputs& inputs, const RenderOptions& o)
      : host_(host), in_(inputs), o_(o), outputs_(2 * o.threads + 2) {
    outputs_.FailAt(o.fail_write);
  }

  int Go() {
    std::string error;
    if (!OutputFormat(o_.out, o_.depth, &format_, &error)) return Fail(kExitUsage, error);
    settings_.exr_half = o_.exr_half;

    // Which frames to render, and every numbered input they need present.
    for (int f = o_.first; f <= o_.last; ++f) {
      if (o_.skip_existing && fs::exists(ExpandPattern(o_.out, f)) &&
          (o_.raw.empty() || fs::exists(ExpandPattern(o_.raw, f)))) {
        ++skipped_;
        continue;
      }
      frames_.push_back(f);
    }
    for (int f : frames_)
      for (const std::string& path : NumberedInputs(f))
        if (!fs::exists(path))
          return Fail(kExitImage,
                      FrameText(f) + "cannot read " + path + ": " + std::strerror(ENOENT));

    tty_ = FXHOST_ISATTY(2) && !o_.quiet && frames_.size() > 1;
    g_outputs = &outputs_;
    g_signal = 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    start_ = Clock::now();
    const int threads = std::clamp(o_.threads, 1, std::max(1, int(frames_.size())));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([this] { Work(); });
    Watch(int(pool.size()));
    for (auto& t : pool) t.join();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_outputs = nullptr;
    EndProgressLine();

    if (code_ == kExitOk && !signalled_)
      for (const auto& v : host_.violations())
        code_ = Fail(kExitHostCheck, "host check failed: " + v);
    if (signalled_) code_ = signalled_ == SIGTERM ? kExitTerminate : kExitInterrupt;
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    if (code_ == kExitOk) {
      if (!o_.quiet) {
        std::string line = "rendered " + std::to_string(written_) + " frame" +
                           (written_ == 1 ? "" : "s") + " in " + Seconds(secs);
        if (written_ > 1) {
          char rate[32];
          std::snprintf(rate, sizeof rate, " (%.1f frames/s)", written_ / std::max(secs, 1e-9));
          line += rate;
        }
        if (skipped_) line += ", skipped " + std::to_string(skipped_) + " that exist";
        line += ": " + (o_.first == o_.last ? ExpandPattern(o_.out, o_.first) : o_.out);
        std::fprintf(stderr, "fxhost: %s\n", line.c_str());
      }
    } else if (written_ > 0 || signalled_) {
      std::fprintf(stderr, "fxhost: %s; %d finished frame%s kept, no temporary file left\n",
                   signalled_ ? (signalled_ == SIGTERM ? "terminated" : "interrupted") : "stopped",
                   written_.load(), written_ == 1 ? "" : "s");
    }
    return code_;
  }

 private:
  int Fail(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(print_);
    EndProgressLineLocked();
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return code;
  }

  // Records the first failure (later ones from other frames are not shown)
  // and stops the run.
  void Stop(int code, const std::vector<std::string>& messages) {
    {
      std::lock_guard<std::mutex> lock(state_);
      if (stop_) return;
      stop_ = true;
      code_ = code;
    }
    for (const auto& m : messages) Fail(code, m);
    wake_.notify_all();
  }

  // The input files of frame f that are frame patterns.
  std::vector<std::string> NumberedInputs(int f) const {
    std::vector<std::string> paths;
    if (in_.layer.numbered) paths.push_back(ExpandPattern(in_.layer.path, f));
    for (int s : SourcesAt(f))
      if (in_.sources[std::size_t(s)].numbered)
        paths.push_back(ExpandPattern(in_.sources[std::size_t(s)].path, f));
    return paths;
  }

  // The sources the layer controls show at frame f.
  std::vector<int> SourcesAt(int f) const {
    std::vector<int> used;
    for (int p : in_.layer_params) {
      auto it = in_.scene.tracks.find(p);
      if (it == in_.scene.tracks.end() || it->second.empty()) continue;
      const double v = ValueAt(it->second, f, false);
      if (v >= 0 && v < double(in_.sources.size())) used.push_back(int(v));
    }
    return used;
  }

  // Which image serves as the matte at frame f (null: no sprite, so no
  // stamps), following the effect's rule: the matte when it has pixels,
  // else the effect's own layer.
  const Image* MaskAt(const Scene& scene, int f) const {
    auto shown = [&](int param) -> const Image* {
      auto it = scene.tracks.find(param);
      if (!param || it == scene.tracks.end() || it->second.empty()) return nullptr;
      const double v = ValueAt(it->second, f, false);
      if (v < 0 || v >= double(scene.images.size())) return nullptr;
      const Image* img = &scene.images[std::size_t(v)];
      return img->width > 0 && img->height > 0 ? img : nullptr;
    };
    if (!shown(in_.sprite_param)) return nullptr;
    const Image* matte = shown(in_.matte_param);
    return matte ? matte : &scene.layer;
  }

  void Work() {
    Scene scene = in_.scene;  // this thread's copy; numbered images replaced per frame
    std::vector<bool> read_once(in_.sources.size());
    for (std::size_t i = 0; i < in_.sources.size(); ++i) read_once[i] = !in_.sources[i].numbered;
    while (!stop_) {
      const std::size_t i = next_++;
      if (i >= frames_.size()) break;
      const int f = frames_[i];
      if (!Frame(f, &scene, read_once)) break;
    }
    {
      std::lock_guard<std::mutex> lock(state_);
      ++finished_workers_;
    }
    wake_.notify_all();
  }

  bool ReadInput(int f, const std::string& pattern, Image* image) {
    const std::string path = ExpandPattern(pattern, f);
    std::string why;
    if (ReadImage(path, o_.alpha, image, &why)) return true;
    Stop(kExitImage, {FrameText(f) + "cannot read " + path + ": " + why});
    return false;
  }

  bool Frame(int f, Scene* scene, const std::vector<bool>& read_once) {
    // This frame's files of the numbered inputs.
    if (in_.layer.numbered && !ReadInput(f, in_.layer.path, &scene->layer)) return false;
    std::vector<bool> needed(in_.sources.size());
    for (int s : SourcesAt(f)) needed[std::size_t(s)] = true;
    for (std::size_t s = 0; s < in_.sources.size(); ++s) {
      if (read_once[s]) continue;
      if (!needed[s]) {
        scene->images[s] = Image{};
      } else if (!ReadInput(f, in_.sources[s].path, &scene->images[s])) {
        return false;
      }
    }
    if (stop_) return false;
    if (const Image* mask = MaskAt(*scene, f); mask && !warned_matte_) {
      if (NoTransparentPixel(*mask) && !warned_matte_.exchange(true))
        Fail(kExitOk,
             "warning: every pixel is inside the matte; stamps land everywhere (the matte is read "
             "from its alpha)");
    }

    FrameResult r = host_.RenderFrame(*scene, f);
    if (o_.time) {
      std::lock_guard<std::mutex> lock(print_);
      EndProgressLineLocked();
      std::fprintf(stderr, "fxhost: frame %d rendered in %.3f ms\n", f, r.seconds * 1e3);
    }
    std::vector<std::string> problems;
    int code = kExitOk;
    for (const auto& v : r.violations) {
      problems.push_back(FrameText(f) + "host check failed: " + v);
      code = kExitHostCheck;
    }
    if (code == kExitOk && r.err != PF_Err_NONE) {
      problems.push_back(FrameText(f) + r.failed);
      code = kExitPluginError;
    }
    if (code == kExitOk && !r.output && o_.region && r.rect.left >= r.rect.right) {
      problems.push_back(FrameText(f) + "the region does not overlap the layer's " +
                         std::to_string(scene->layer.width) + "x" +
                         std::to_string(scene->layer.height) + " pixels");
      code = kExitUsage;
    }
    if (code == kExitOk && !r.output) {
      problems.push_back(FrameText(f) + "the plug-in did not check out an output");
      code = kExitPluginError;
    }
    if (code != kExitOk) {
      Stop(code, problems);
      return false;
    }

    const HostWorld& world = *r.output;
    std::string error;
    const bool ok = outputs_.Write(
                        ExpandPattern(o_.out, f),
                        [&](const std::string& tmp, std::string* why) {
                          return WriteWorld(tmp, format_, world, settings_, why);
                        },
                        stop_, &error) &&
                    (o_.raw.empty() || outputs_.Write(
                                           ExpandPattern(o_.raw, f),
                                           [&](const std::string& tmp, std::string* why) {
                                             return WriteRaw(tmp, world, why);
                                           },
                                           stop_, &error));
    if (!ok) {
      if (!error.empty()) Stop(kExitWrite, {FrameText(f) + error});
      return false;
    }
    ++written_;
    wake_.notify_all();
    return true;
  }

  // The main thread: turns signals into a stop, shows progress on a
  // terminal, and returns when every worker has finished.
  void Watch(int workers) {
    std::unique_lock<std::mutex> lock(state_);
    while (finished_workers_ < workers) {
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (g_signal && !signalled_) {
        signalled_ = int(g_signal);
        stop_ = true;
      }
      if (tty_) {
        lock.unlock();
        ShowProgress();
        lock.lock();
      }
    }
  }

  void ShowProgress() {
    const int done = written_;
    const int total = int(frames_.size());
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string line = "rendered " + std::to_string(done) + "/" + std::to_string(total) + " frames";
    if (done > 0 && secs > 0) {
      const double rate = done / secs;
      char buf[64];
      std::snprintf(buf, sizeof buf, ", %.1f frames/s, ", rate);
      line += buf + Seconds((total - done) / rate) + " left";
    }
    std::lock_guard<std::mutex> lock(print_);
    std::fprintf(stderr, "\rfxhost: %s\033[K", line.c_str());
    std::fflush(stderr);
    line_open_ = true;
  }

  void EndProgressLineLocked() {
    if (line_open_) std::fputc('\n', stderr);
    line_open_ = false;
  }
  void EndProgressLine() {
    if (tty_) ShowProgress();
    std::lock_guard<std::mutex> lock(print_);
    EndProgressLineLocked();
  }

  Host& host_;
  Inputs& in_;
  const RenderOptions& o_;
  Outputs outputs_;
  FileFormat format_ = FileFormat::kPng;
  WriteSettings settings_;
  std::vector<int> frames_;
  int skipped_ = 0;
  bool tty_ = false;
  Clock::time_point start_;

  std::atomic<std::size_t> next_{0};
  std::atomic<int> written_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> warned_matte_{false};
  std::mutex state_;  // code_, finished_workers_, and waiting in Watch
  std::condition_variable wake_;
  int code_ = kExitOk;
  int finished_workers_ = 0;
  int signalled_ = 0;
  std::mutex print_;  // stderr lines
  bool line_open_ = false;
};

}  // namespace

int RenderSequence(Host& host, Inputs& inputs, const RenderOptions& o) {
  return Run(host, inputs, o).Go();
}

}  // namespace fxhost::cli
