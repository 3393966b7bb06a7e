#include "fxhost/cli/sequence.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define FXHOST_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define FXHOST_ISATTY(fd) isatty(fd)
#endif

#include "fxhost/base/crash_guard.h"
#include "fxhost/base/files.h"
#include "fxhost/cli/memory_budget.h"
#include "fxhost/cli/output_checks.h"
#include "fxhost/cli/output_files.h"
#include "fxhost/cli/progress.h"
#include "fxhost/cli/stop_signals.h"
#include "fxhost/cli/targets.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/downsample.h"
#include "fxhost/images/image_files.h"
#include "hostapi/rect.h"

namespace fxhost::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WriteRaw(const std::string& path, const HostWorld& world, std::string* why) {
  const std::vector<std::uint8_t> bytes = world.Packed();
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return SetError(why, std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    return SetError(why, std::strerror(errno));
  return FinishWrite(std::move(file), why);
}

using hostapi::IsEmptyRect;

// The part of the layer the frame asks for: the region within the layer
// (empty when they do not overlap), or the whole layer.
PF_LRect RequestedArea(const Scene& scene, const RenderOptions& o) {
  const PF_LRect layer{0, 0, scene.layer.width, scene.layer.height};
  return o.region ? hostapi::IntersectRect(layer, *o.region) : layer;
}

// What went wrong with a rendered frame, as the exit code it ends the run
// with (kExitOk: nothing) and the lines that say so: host checks first, then
// the plug-in's error, a region outside the layer, a missing output.
int FrameProblems(const FrameResult& r, int f, const RenderOptions& o, const Scene& scene,
                  std::vector<std::string>* problems) {
  int code = kExitOk;
  for (const auto& v : r.violations) {
    problems->push_back(FrameText(f) + "host check failed: " + v);
    code = kExitHostCheck;
  }
  if (code == kExitOk && r.err != PF_Err_NONE) {
    problems->push_back(FrameText(f) + r.failed);
    code = kExitPluginError;
  }
  if (code == kExitOk && !r.output && o.region && IsEmptyRect(RequestedArea(scene, o))) {
    problems->push_back(FrameText(f) + "the region does not overlap the layer's " +
                        std::to_string(scene.layer.width) + "x" +
                        std::to_string(scene.layer.height) + " pixels");
    code = kExitUsage;
  }
  if (code == kExitOk && !r.output && !IsEmptyRect(r.rect)) {
    problems->push_back(FrameText(f) + "the plug-in did not check out an output");
    code = kExitPluginError;
  }
  return code;
}

class Run {
 public:
  Run(Host& host, Inputs& inputs, const RenderOptions& o)
      : host_(host), in_(inputs), o_(o), outputs_(2 * o.threads + 2) {
    outputs_.FailAt(o.fail_write);
  }

  int Go() {
    std::string error;
    if (!TargetFormat(o_.out, WrittenDepth(o_), &format_, &error))
      return ExitWith(kExitUsage, error);
    settings_.exr_half = o_.exr_half;
    settings_.linear = o_.linear;
    if (!CompressionSettings(format_, o_, &settings_, &error)) return ExitWith(kExitUsage, error);
    settings_.threads =
        o_.frame_threads > 0 ? o_.frame_threads : int(std::thread::hardware_concurrency());

    // Which frames to render, and every numbered input they need present.
    for (int f = o_.first; f <= o_.last; ++f) {
      std::error_code ec;
      if (o_.skip_existing && fs::exists(ExpandPattern(o_.out, f), ec) &&
          (o_.raw.empty() || fs::exists(ExpandPattern(o_.raw, f), ec))) {
        ++skipped_;
        if (o_.dry_run) ListFrame(f, true);
        continue;
      }
      frames_.push_back(f);
      if (o_.dry_run) ListFrame(f, false);
    }
    if (o_.dry_run) std::fflush(stdout);  // the list before any message on stderr
    for (int f : frames_)
      for (const std::string& path : NumberedInputs(f))
        if (std::error_code ec; !fs::exists(path, ec))
          return ExitWith(kExitImage, FrameText(f) + "cannot read " + path + ": " +
                                          (ec ? ec.message() : std::strerror(ENOENT)));
    if (int code = CheckOutputs(in_, o_, &error)) return ExitWith(code, error);
    if (int code = CheckMemory()) return code;
    if (o_.dry_run) {
      if (!o_.quiet)
        console_.Print("dry run: " + std::to_string(frames_.size()) + " frame" +
                       (frames_.size() == 1 ? "" : "s") + " would be rendered" +
                       (skipped_ ? ", " + std::to_string(skipped_) + " skipped that exist" : "") +
                       "; nothing rendered or written");
      return kExitOk;
    }

    tty_ = FXHOST_ISATTY(2) && !o_.quiet && frames_.size() > 1;
    CatchStopSignals(&outputs_, tty_);
    start_ = Clock::now();
    const int threads = std::clamp(o_.threads, 1, std::max(1, int(frames_.size())));
    // OpenImageIO's module loads while the first frames render, once every
    // render thread is started: a loading library keeps threads from being
    // created (the dynamic loader's lock) until it has loaded.
    host_.StartRenderThreads();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([this] { Work(); });
    if (format_ != FileFormat::kPng) PreloadOiio();
    Watch(int(pool.size()));
    for (auto& t : pool) t.join();
    ReleaseStopSignals();
    if (tty_) ShowProgress();
    console_.EndProgressLine();

    if (code_ == kExitOk && !signalled_)
      for (const auto& v : host_.violations())
        code_ = ExitWith(kExitHostCheck, "host check failed: " + v);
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
        line += o_.depth == Depth::kFloat
                    ? " at 32 bits (float)"
                    : " at " + std::to_string(BitsPerChannel(o_.depth)) + " bits";
        if (skipped_) line += ", skipped " + std::to_string(skipped_) + " that exist";
        line += ": " + (o_.first == o_.last ? ExpandPattern(o_.out, o_.first) : o_.out);
        console_.Print(line);
      }
    } else if (written_ > 0 || signalled_) {
      std::fprintf(stderr, "fxhost: %s; %d finished frame%s kept, no temporary file left\n",
                   signalled_ ? (signalled_ == SIGTERM ? "terminated" : "interrupted") : "stopped",
                   written_.load(), written_ == 1 ? "" : "s");
    }
    return code_;
  }

 private:
  // Prints the message and returns the exit code it ends the run with.
  int ExitWith(int code, const std::string& message) {
    console_.Print(message);
    return code;
  }

  // Records the first failure (later ones from other frames are not shown)
  // and stops the run.
  void Stop(int code, const std::vector<std::string>& messages) {
    {
      std::lock_guard<std::mutex> lock(state_);
      if (stop_) return;
      stop_ = true;
      drop_ = true;
      code_ = code;
    }
    for (const auto& m : messages) console_.Print(m);
    wake_.notify_all();
  }

  // OpenImageIO's module loads while the first frames render (PreloadOiio);
  // when it cannot, the run stops at once, as for a format this build cannot
  // write, before any frame is written. `wait`: until it has loaded.
  bool OiioModuleFailed(bool wait) {
    std::string why;
    if (format_ == FileFormat::kPng || !OiioLoadFailed(wait, &why)) return false;
    Stop(kExitUsage, {"cannot write " + fs::path(o_.out).extension().string() + " files: " + why});
    return true;
  }

  // Refuses a run that needs more than --max-memory (RunMemoryNeed).
  int CheckMemory() {
    const std::uint64_t limit = o_.max_memory;
    if (limit == 0 || frames_.empty()) return kExitOk;
    const std::uint64_t flight =
        std::uint64_t(std::clamp(o_.threads, 1, std::max(1, int(frames_.size()))));
    const std::uint64_t need = RunMemoryNeed(in_, o_, frames_, flight);
    if (need <= limit) return kExitOk;
    return ExitWith(kExitUsage,
                    "this render needs about " + BytesText(need) + " (" + std::to_string(flight) +
                        " frame" + (flight == 1 ? "" : "s") + " at once), more than the " +
                        BytesText(limit) +
                        " fxhost may use; use fewer --threads or a larger --max-memory");
  }

  // --dry-run: one line on stdout for frame f, with its time as the effect
  // sees it, the files it reads (a missing one marked) and writes.
  void ListFrame(int f, bool skipped) const {
    std::string line = "frame " + std::to_string(f) + ", time " +
                       std::to_string(std::int64_t(f) * in_.scene.time_step) + "/" +
                       std::to_string(in_.scene.time_scale) + ": ";
    std::string writes = ExpandPattern(o_.out, f);
    if (!o_.raw.empty()) writes += ", " + ExpandPattern(o_.raw, f);
    if (skipped) {
      std::printf("%sskipped, %s exist%s\n", line.c_str(), writes.c_str(),
                  o_.raw.empty() ? "s" : "");
      return;
    }
    const auto file = [f](const Source& src) {
      return src.numbered ? ExpandPattern(src.path, f) : src.path;
    };
    std::vector<std::string> reads = {file(in_.layer)};
    for (int s : SourcesAt(f)) {
      const std::string path = file(in_.sources[std::size_t(s)]);
      if (std::find(reads.begin(), reads.end(), path) == reads.end()) reads.push_back(path);
    }
    line += "reads ";
    for (std::size_t i = 0; i < reads.size(); ++i)
      line += (i ? ", " : "") + reads[i] + (fs::exists(reads[i]) ? "" : " (missing)");
    std::printf("%s; writes %s\n", line.c_str(), writes.c_str());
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

  void Work() {
    MarkHostThread();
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

  bool ReadInput(int f, const std::string& pattern, Image* image,
                 std::int32_t* full_width = nullptr, std::int32_t* full_height = nullptr) {
    const std::string path = ExpandPattern(pattern, f);
    std::string why;
    if (ReadLentImage(path, o_, image, &why, full_width, full_height)) {
      WarnOnceIfClipped(pattern, path, *image);
      return true;
    }
    Stop(kExitImage, {FrameText(f) + "cannot read " + path + ": " + why});
    return false;
  }

  // One warning per input pattern whose files the render clips.
  void WarnOnceIfClipped(const std::string& pattern, const std::string& path, const Image& image) {
    const std::string warning = ClipWarning(path, image, o_.depth);
    if (warning.empty()) return;
    {
      std::lock_guard<std::mutex> lock(state_);
      if (!clip_warned_.insert(pattern).second) return;
    }
    console_.Print("warning: " + warning);
  }

  bool Frame(int f, Scene* scene, const std::vector<bool>& read_once) {
    // This frame's files of the numbered inputs.
    if (in_.layer.numbered &&
        !ReadInput(f, in_.layer.path, &scene->layer, &scene->full_width, &scene->full_height))
      return false;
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
    if (in_.hints && !warned_) {
      const std::string warning = in_.hints->FrameWarning(*scene, f);
      if (!warning.empty() && !warned_.exchange(true)) console_.Print("warning: " + warning);
    }

    FrameResult r;
    try {
      r = host_.RenderFrame(*scene, f);
    } catch (const std::bad_alloc&) {
      Stop(kExitPluginError, {FrameText(f) + "out of memory while rendering"});
      return false;
    }
    std::vector<std::string> problems;
    if (const int code = FrameProblems(r, f, o_, *scene, &problems); code != kExitOk) {
      Stop(code, problems);
      return false;
    }

    // An empty result_rect: the effect has nothing to show there, and the
    // frame is the requested area, transparent.
    if (!r.output) {
      const PF_LRect area = RequestedArea(*scene, o_);
      r.output = std::make_unique<HostWorld>(area.right - area.left, area.bottom - area.top,
                                             scene->depth, true);
    }
    if (OiioModuleFailed(true)) return false;
    const HostWorld& world = *r.output;
    const auto write_start = std::chrono::steady_clock::now();
    std::string error;
    bool ok = false;
    // Writing is the frame's work too: on its render threads (--frame-threads).
    host_.RunOnRenderThreads([&](const BandRunner& bands) {
      WriteSettings settings = settings_;
      settings.bands = bands;
      ok = outputs_.Write(
               ExpandPattern(o_.out, f),
               [&](const std::string& tmp, std::string* why) {
                 return WriteWorld(tmp, format_, world, settings, why);
               },
               drop_, &error, o_.raw.empty() ? &written_ : nullptr) &&
           (o_.raw.empty() ||
            outputs_.Write(
                ExpandPattern(o_.raw, f),
                [&](const std::string& tmp, std::string* why) { return WriteRaw(tmp, world, why); },
                drop_, &error, &written_));
    });
    if (!ok) {
      if (!error.empty()) Stop(kExitWrite, {FrameText(f) + error});
      return false;
    }
    if (o_.time) {
      const std::chrono::duration<double> write = std::chrono::steady_clock::now() - write_start;
      char line[128];
      std::snprintf(line, sizeof line,
                    "frame %d rendered in %.3f ms (host %.3f ms), written in %.3f ms", f,
                    r.seconds * 1e3, r.host_seconds * 1e3, write.count() * 1e3);
      console_.Print(line);
    }
    wake_.notify_all();
    return true;
  }

  // The main thread: turns signals into a stop, shows progress on a
  // terminal, and returns when every worker has finished. After a signal,
  // files being written get a second to finish; then, or as soon as none is
  // being written, the rest of the run is abandoned (AbandonAndExit).
  void Watch(int workers) {
    std::unique_lock<std::mutex> lock(state_);
    Clock::time_point deadline;
    while (finished_workers_ < workers) {
      wake_.wait_for(lock, std::chrono::milliseconds(signalled_ ? 10 : 100));
      if (!stop_) {
        lock.unlock();
        OiioModuleFailed(false);
        lock.lock();
      }
      if (StopSignalReceived() && !signalled_) {
        signalled_ = StopSignalReceived();
        stop_ = true;
        outputs_.StopStarting();
        deadline = Clock::now() + std::chrono::seconds(1);
        console_.Print(std::string(signalled_ == SIGTERM ? "terminated" : "interrupted") +
                       ", stopping: frames being written are kept if they finish within a "
                       "second, the others are dropped (" +
                       (signalled_ == SIGTERM ? "a second signal" : "Ctrl-C again") +
                       " stops at once)");
      }
      if (signalled_ && finished_workers_ < workers &&
          (outputs_.InProgress() == 0 || Clock::now() >= deadline)) {
        lock.unlock();
        AbandonAndExit();
      }
      if (tty_) {
        lock.unlock();
        ShowProgress();
        lock.lock();
      }
    }
  }

  // Ends the process while frames are still rendering or being written:
  // their files are abandoned (temporaries removed, nothing renamed from
  // now on), the frames finished so far are kept. The effect's frames in
  // progress cannot be interrupted otherwise.
  [[noreturn]] void AbandonAndExit() {
    outputs_.AbandonAll();
    console_.EndProgressLine();
    const int kept = written_;
    std::fprintf(stderr, "fxhost: %s; %d finished frame%s kept, no temporary file left\n",
                 signalled_ == SIGTERM ? "terminated" : "interrupted", kept, kept == 1 ? "" : "s");
    std::fflush(stderr);
    std::_Exit(signalled_ == SIGTERM ? kExitTerminate : kExitInterrupt);
  }

  void ShowProgress() {
    console_.ShowProgress(written_, int(frames_.size()),
                          std::chrono::duration<double>(Clock::now() - start_).count());
  }

  Host& host_;
  Inputs& in_;
  const RenderOptions& o_;
  OutputFiles outputs_;
  Console console_;
  FileFormat format_ = FileFormat::kPng;
  WriteSettings settings_;
  std::vector<int> frames_;
  int skipped_ = 0;
  bool tty_ = false;
  Clock::time_point start_;

  std::atomic<std::size_t> next_{0};
  std::atomic<int> written_{0};  // frames whose files are all in place (OutputFiles::Write)
  std::atomic<bool> stop_{false};
  std::atomic<bool> warned_{false};  // the effect's frame warning printed
  std::atomic<bool> drop_{false};    // a failure: frames in progress are dropped
  std::mutex state_;                 // code_, finished_workers_, and waiting in Watch
  std::condition_variable wake_;
  int code_ = kExitOk;
  int finished_workers_ = 0;
  int signalled_ = 0;
  std::set<std::string> clip_warned_;  // patterns warned about (ClipWarning)
};

}  // namespace

std::string ClipWarning(const std::string& file, const Image& image, Depth depth) {
  if (depth == Depth::kFloat || image.bit_depth != 32) return "";
  const auto outside = std::find_if(image.rgbaf.begin(), image.rgbaf.end(),
                                    [](float v) { return !(v >= 0.0f && v <= 1.0f); });
  if (outside == image.rgbaf.end()) return "";
  return file + " holds values outside 0..1, which this " + std::to_string(BitsPerChannel(depth)) +
         "-bit render clips (--depth 32 keeps them)";
}

bool ReadLentImage(const std::string& path, const RenderOptions& o, Image* image,
                   std::string* error, std::int32_t* full_width, std::int32_t* full_height) {
  if (!ReadImage(path, o.alpha, image, error, o.linear)) return false;
  if (full_width) *full_width = image->width;
  if (full_height) *full_height = image->height;
  if (o.downsample > 1) *image = BoxDownsample(*image, o.downsample);
  return true;
}

int RenderSequence(Host& host, Inputs& inputs, const RenderOptions& o) {
  return Run(host, inputs, o).Go();
}

}  // namespace fxhost::cli
