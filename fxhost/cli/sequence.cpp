#include "fxhost/cli/sequence.h"

#include <fcntl.h>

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
#include <new>
#include <optional>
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

#include "fxhost/cli/targets.h"
#include "fxhost/lib/image_file.h"
#include "fxhost/lib/image_formats.h"

namespace fxhost::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Temporary files being written, with their names in fixed buffers so that
// a second signal can remove them from the handler (unlink is
// async-signal-safe; nothing else there is).
class Outputs {
 public:
  explicit Outputs(int slots) : slots_(std::size_t(slots)) {}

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
    char name[64];
    std::snprintf(name, sizeof name, ".fxhost-%d-%d.tmp", int(FXHOST_GETPID()), ++count_);
    const fs::path dir = fs::path(real).parent_path();
    const std::string tmp = (dir / name).string();
    Slot* slot = Claim(tmp);
    // Created here, exclusively, so that a failure to create it is told as
    // what it is and nothing of the same name is overwritten.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      why = "cannot create a file in " + (dir.empty() ? std::string(".") : dir.string()) + ": " +
            std::strerror(errno);
      Release(slot);
      *error = "cannot write " + target + ": " + why;
      return false;
    }
    ::close(fd);
    ok = Guarded(write, tmp, &why);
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
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return Fail(why, std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    return Fail(why, std::strerror(errno));
  return FinishWrite(std::move(file), why);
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
    if (!TargetFormat(o_.out, o_.depth, &format_, &error)) return Fail(kExitUsage, error);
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
    if (int code = CheckOutputs()) return code;
    if (int code = CheckMemory()) return code;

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

  // Before anything renders: no output is an input or the other output, and
  // every output that exists is something fxhost may write.
  int CheckOutputs() {
    bool varies = in_.layer.numbered || Numbered(o_.out) || Numbered(o_.raw);
    for (const Source& src : in_.sources) varies = varies || src.numbered;
    for (int f = o_.first; f <= o_.last; ++f) {
      const std::string prefix = o_.first == o_.last ? "" : FrameText(f);
      std::vector<std::pair<std::string, std::string>> outs = {{"--out", ExpandPattern(o_.out, f)}};
      if (!o_.raw.empty()) outs.push_back({"--raw", ExpandPattern(o_.raw, f)});
      std::vector<std::string> ins;
      ins.push_back(in_.layer.numbered ? ExpandPattern(in_.layer.path, f) : in_.layer.path);
      for (const Source& src : in_.sources)
        ins.push_back(src.numbered ? ExpandPattern(src.path, f) : src.path);
      for (const auto& [option, name] : outs) {
        std::string real, why;
        bool in_place = false;
        if (!ResolveTarget(name, &real, &in_place, &why))
          return Fail(kExitWrite, prefix + "cannot write " + name + ": " + why);
        for (const std::string& in : ins)
          if (SameFile(name, in))
            return Fail(kExitUsage, prefix + option + " " + name + " is the input file " + in +
                                        "; an output must not overwrite an input");
      }
      if (outs.size() == 2 && SameFile(outs[0].second, outs[1].second))
        return Fail(kExitUsage, prefix + "--out " + outs[0].second + " and --raw " +
                                    outs[1].second + " are the same file");
      if (!varies) break;  // every frame has the same names
    }
    return kExitOk;
  }
  static bool Numbered(const std::string& pattern) {
    if (pattern.empty()) return false;
    bool numbered = false;
    std::string error;
    return ParsePattern(pattern, &numbered, &error) && numbered;
  }

  // The most memory the run takes at once, estimated before anything
  // renders: the images read once (copied by every worker when some input
  // is a frame pattern), and per frame in flight its worlds at the render's
  // depth (the output, the effect's layer, each layer control's image), the
  // images it reads, and what writing takes (the image handed to the codec,
  // its buffer, the raw bytes).
  int CheckMemory() {
    const std::uint64_t limit = o_.max_memory;
    if (limit == 0 || frames_.empty()) return kExitOk;
    const std::uint64_t bpp = std::uint64_t(BytesPerPixel(in_.scene.depth));
    auto world = [&](std::uint64_t w, std::uint64_t h) { return (w * bpp + 48) * h + 128; };
    auto image = [](std::uint64_t w, std::uint64_t h, bool f) { return w * h * 4 * (f ? 4 : 2); };
    auto size_of = [&](const Source& src, const Image& img, std::uint64_t* w, std::uint64_t* h) {
      if (!src.numbered) {
        *w = std::uint64_t(img.width);
        *h = std::uint64_t(img.height);
      } else {
        ProbeSize(ExpandPattern(src.path, frames_.front()), w, h);
      }
    };
    bool any_numbered = in_.layer.numbered;
    std::uint64_t held = 0, per_frame = 0;
    std::uint64_t lw = 0, lh = 0;
    size_of(in_.layer, in_.scene.layer, &lw, &lh);
    held += in_.layer.numbered ? 0 : image(lw, lh, in_.scene.layer.bit_depth == 32);
    per_frame += in_.layer.numbered ? image(lw, lh, false) : 0;
    per_frame += 2 * world(lw, lh);  // the output and the effect's own layer
    per_frame += image(lw, lh, in_.scene.depth == Depth::kFloat) + lw * lh * 8;  // writing
    if (!o_.raw.empty()) per_frame += lw * lh * bpp;
    for (std::size_t i = 0; i < in_.sources.size(); ++i) {
      const Source& src = in_.sources[i];
      std::uint64_t w = 0, h = 0;
      size_of(src, in_.scene.images[i], &w, &h);
      any_numbered = any_numbered || src.numbered;
      if (src.numbered)
        per_frame += image(w, h, false);
      else
        held += image(w, h, in_.scene.images[i].bit_depth == 32);
      per_frame += world(w, h);
    }
    const std::uint64_t flight =
        std::uint64_t(std::clamp(o_.threads, 1, std::max(1, int(frames_.size()))));
    const std::uint64_t need = held * (any_numbered ? flight + 1 : 1) + per_frame * flight;
    if (need <= limit) return kExitOk;
    return Fail(kExitUsage, "this render needs about " + BytesText(need) + " (" +
                                std::to_string(flight) + " frame" + (flight == 1 ? "" : "s") +
                                " at once), more than the " + BytesText(limit) +
                                " fxhost may use; use fewer --threads or a larger --max-memory");
  }

  // A PNG's size from its header (0 x 0 for anything else: such a file is
  // still held to the limit when it is read).
  static void ProbeSize(const std::string& path, std::uint64_t* w, std::uint64_t* h) {
    *w = *h = 0;
    unsigned char b[24];
    File file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fread(b, 1, sizeof b, file.get()) != sizeof b) return;
    if (std::memcmp(b + 1, "PNG", 3) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return;
    auto be = [&](int at) {
      return std::uint64_t(b[at]) << 24 | std::uint64_t(b[at + 1]) << 16 |
             std::uint64_t(b[at + 2]) << 8 | b[at + 3];
    };
    *w = std::min<std::uint64_t>(be(16), 1u << 15);
    *h = std::min<std::uint64_t>(be(20), 1u << 15);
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
    std::vector<bool> read_once(in_.sources.size());
    bool any_numbered = in_.layer.numbered;
    for (std::size_t i = 0; i < in_.sources.size(); ++i) {
      read_once[i] = !in_.sources[i].numbered;
      any_numbered = any_numbered || in_.sources[i].numbered;
    }
    // This thread's copy, whose numbered images are replaced per frame; the
    // shared scene itself when nothing changes between frames.
    std::optional<Scene> own;
    if (any_numbered) own.emplace(in_.scene);
    Scene* scene = own ? &*own : &in_.scene;
    while (!stop_) {
      const std::size_t i = next_++;
      if (i >= frames_.size()) break;
      const int f = frames_[i];
      if (!Frame(f, scene, read_once)) break;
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

    FrameResult r;
    try {
      r = host_.RenderFrame(*scene, f);
    } catch (const std::bad_alloc&) {
      Stop(kExitPluginError, {FrameText(f) + "out of memory while rendering"});
      return false;
    }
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
