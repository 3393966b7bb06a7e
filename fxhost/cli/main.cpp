// fxhost: loads an After Effects-compatible effect plug-in as a host does,
// lists what a host shows of it, and renders frames from image files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fxhost/base/crash_guard.h"
#include "fxhost/base/memory_limit.h"
#include "fxhost/cli/controls.h"
#include "fxhost/cli/effect_hints.h"
#include "fxhost/cli/options.h"
#include "fxhost/cli/sequence.h"
#include "fxhost/cli/targets.h"
#include "fxhost/images/image_files.h"
#include "fxhost/loader/plugin.h"
#include "fxhost/runtime/host.h"

namespace fxhost::cli {
namespace {

// Half of the machine's memory (4 GiB when it cannot be told): what a run
// may use unless --max-memory says otherwise.
std::uint64_t DefaultMaxMemory() {
  const std::uint64_t phys = PhysicalMemory();
  return phys ? phys / 2 : std::uint64_t{4} << 30;
}

// Prints "fxhost: message" on stderr and returns the exit code.
int ExitWith(int code, const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return code;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// --- Loading and set-up ----------------------------------------------------------

// Sets the effect's environment (--env NAME=VALUE; an empty VALUE removes
// NAME) before its module is loaded, so that its initialisers see it too.
// On Windows _putenv_s sets both the C library's copy and the process's
// environment, which a plug-in with a C library of its own reads.
int SetEffectEnvironment(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    const std::size_t eq = e.find('=');
    const std::string name = e.substr(0, eq), value = e.substr(eq + 1);
#ifdef _WIN32
    const bool ok = _putenv_s(name.c_str(), value.c_str()) == 0;
#else
    const bool ok =
        value.empty() ? unsetenv(name.c_str()) == 0 : setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
    if (!ok) return ExitWith(kExitUsage, "--env " + Quote(e) + ": " + std::strerror(errno));
  }
  return kExitOk;
}

// The host's warnings from the first'th on (those not yet shown).
void PrintWarningsFrom(const Host& host, std::size_t first) {
  const std::vector<std::string> w = host.warnings();
  for (std::size_t i = first; i < w.size(); ++i)
    std::fprintf(stderr, "fxhost: warning: %s\n", w[i].c_str());
}

// Sets up a loaded plug-in. A suite the plug-in asks for and does not get
// is reported at once, before whatever the plug-in does next.
std::unique_ptr<Host> SetUp(std::unique_ptr<Plugin> plugin, const std::vector<Fault>& faults,
                            int* code) {
  auto host = std::make_unique<Host>(std::move(plugin));
  for (const Fault& f : faults) host->AddFault(f);
  host->OnMissingSuite([](const std::string& name, int version) {
    std::fprintf(stderr, "fxhost: warning: %s\n", MissingSuiteText(name, version).c_str());
  });
  PF_Err err = PF_Err_NONE;
  try {
    err = host->Setup();
  } catch (const std::exception& e) {
    *code = ExitWith(kExitPluginError, std::string("set-up failed: ") + e.what());
    return nullptr;
  }
  for (const auto& w : host->warnings()) std::fprintf(stderr, "fxhost: warning: %s\n", w.c_str());
  if (auto v = host->violations(); !v.empty()) {
    for (const auto& s : v) std::fprintf(stderr, "fxhost: host check failed: %s\n", s.c_str());
    if (err == PF_Err_NONE) {
      *code = kExitHostCheck;
      return nullptr;
    }
  }
  if (err != PF_Err_NONE) {
    *code = ExitWith(kExitPluginError, "set-up failed: " + host->setup_failed() + " (after " +
                                           std::to_string(host->params().size()) +
                                           " parameter(s) were added)");
    return nullptr;
  }
  *code = kExitOk;
  return host;
}

std::unique_ptr<Host> LoadAndSetUp(const std::string& path, const std::vector<Fault>& faults,
                                   int* code) {
  LoadError lerr;
  auto plugin = Plugin::Load(path, &lerr);
  if (!plugin) {
    *code = ExitWith(kExitLoad, "cannot load " + path + ": " + lerr.message);
    return nullptr;
  }
  return SetUp(std::move(plugin), faults, code);
}

// --- info ---------------------------------------------------------------------------

std::string VersionText(std::uint32_t v) {
  static const char* kStages[] = {"develop", "alpha", "beta", "release"};
  const unsigned major = (((v >> 26) & 0xF) << 3) | ((v >> 19) & 0x7);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u.%u.%u %s build %u (0x%08X)", major, (v >> 15) & 0xF,
                (v >> 11) & 0xF, kStages[(v >> 9) & 3], v & 0x1FF, v);
  return buf;
}

// The PiPL is printed before any of the plug-in's code runs (loading the
// module runs its initialisers), so that it is there whatever the code does.
int Info(const std::string& path, const std::vector<Fault>& faults) {
  LoadError lerr;
  auto plugin = Plugin::Open(path, &lerr);
  if (!plugin) return ExitWith(kExitLoad, "cannot load " + path + ": " + lerr.message);
  const auto& p = plugin->properties();
  std::string entries;
  for (const auto& [code4, name] : p.entry_points)
    entries += std::string(entries.empty() ? "" : ", ") + name.c_str() + " (" +
               ostra::pipl::FourCCText(code4) + ")";
  std::printf("Plug-in       %s\n", path.c_str());
  std::printf("Name          %s\n", DisplayName(p.name).c_str());
  std::printf("Category      %s\n", p.category.c_str());
  std::printf("Match name    %s\n", p.match_name.c_str());
  std::printf("Version       %s\n", VersionText(p.version).c_str());
  std::printf("Entry points  %s\n", entries.c_str());
  std::printf("PiPL version  %u.%u\n", p.pipl_version_major, p.pipl_version_minor);
  std::printf("API version   %u.%u\n", p.spec_version_major, p.spec_version_minor);
  std::printf("Flags         %s\n", OutFlagsText(p.global_outflags).c_str());
  std::printf("Flags 2       %s\n", OutFlags2Text(p.global_outflags2).c_str());
  std::printf("Info flags    %u\n", p.info_flags);
  std::printf("Reserved      %u\n", p.reserved_info);
  std::printf("Support URL   %s\n", p.support_url.c_str());
  std::printf(
      "Previews      render --downsample N (1..16, half, third, quarter): layers lent "
      "at 1/N, downsample_x/y = 1/N\n");
  std::fflush(stdout);
  if (!plugin->LoadCode(&lerr))
    return ExitWith(kExitLoad, "cannot load " + path + ": " + lerr.message);
  int code = kExitOk;
  auto host = SetUp(std::move(plugin), faults, &code);
  if (!host) return code;
  std::printf("\nControls (num_params %d)\n", host->num_params());
  std::printf("%3s  %-22s  %-14s  %-15s  %-15s  %-8s  %s\n", "#", "name", "type", "valid range",
              "slider range", "default", "precision");
  std::printf("%3d  %-22s  layer\n", 0, "(effect's own layer)");
  const auto& params = host->params();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamText t = DescribeParam(params[i]);
    std::printf("%3zu  %-22s  %-14s  %-15s  %-15s  %-8s  %s%s%s\n", i + 1, params[i].name,
                t.type.c_str(), t.valid.c_str(), t.slider.c_str(), t.dflt.c_str(),
                t.precision.c_str(), t.note.empty() ? "" : "  ", t.note.c_str());
  }
  const auto suites = host->suites_asked();
  std::printf("\nSuites asked for%s\n", suites.empty() ? " (none)" : "");
  for (const auto& a : suites)
    std::printf("     %-32s  version %-2d  %s\n", Quote(a.name).c_str(), a.version,
                a.served    ? "served"
                : a.stubbed ? "stubbed: its calls do nothing and succeed"
                            : "not provided");
  std::fflush(stdout);
  const std::size_t warned = host->warnings().size();
  const PF_Err finished = host->Finish();
  PrintWarningsFrom(*host, warned);
  if (finished != PF_Err_NONE)
    return ExitWith(kExitPluginError, "set-down failed: " + host->setup_failed());
  if (auto v = host->violations(); !v.empty()) {
    for (const auto& s : v) std::fprintf(stderr, "fxhost: host check failed: %s\n", s.c_str());
    return kExitHostCheck;
  }
  return kExitOk;
}

// --- render ---------------------------------------------------------------------------

// The images layer controls show, each file or pattern once however many
// keys name it. Files are read here; patterns per frame by the pipeline.
class ImageCache {
 public:
  ImageCache(Inputs* inputs, const RenderOptions& o) : inputs_(inputs), o_(o) {}
  int Get(const std::string& path, int* index) {
    auto it = indices_.find(path);
    if (it != indices_.end()) {
      *index = it->second;
      return kExitOk;
    }
    Source src{path, false};
    std::string error;
    if (!ParsePattern(path, &src.numbered, &error)) return ExitWith(kExitUsage, error);
    Image img;
    if (!src.numbered && !ReadLentImage(path, o_, &img, &error))
      return ExitWith(kExitImage, "cannot read " + path + ": " + error);
    inputs_->sources.push_back(src);
    inputs_->scene.images.push_back(std::move(img));
    *index = indices_[path] = int(inputs_->sources.size()) - 1;
    return kExitOk;
  }

 private:
  Inputs* inputs_;
  const RenderOptions& o_;
  std::map<std::string, int> indices_;
};

// The depth of a render without --depth: float when an input is a float file
// or the output is EXR (the render keeps what the files hold), 16 bits when
// an input has 16, else 8. A frame pattern is judged by its first frame's
// file. With --linear every file is read as float. JPEG holds 8 bits (with
// --linear, it is written from any depth); the legacy protocol renders 8 or
// 16.
Depth DefaultDepth(const Inputs& in, FileFormat format, bool legacy, const RenderOptions& o) {
  if (format == FileFormat::kJpeg && !o.linear) return Depth::k8;
  // --linear reads every file as float.
  int bits = format == FileFormat::kExr || o.linear ? 32 : 8;
  auto see = [&](const Source& src, const Image& image) {
    if (!src.numbered) {
      bits = std::max(bits, image.bit_depth);
      return;
    }
    Image first;
    std::string error;
    if (ReadImage(ExpandPattern(src.path, o.first), o.alpha, &first, &error))
      bits = std::max(bits, first.bit_depth);
  };
  see(in.layer, in.scene.layer);
  for (std::size_t i = 0; i < in.sources.size(); ++i) see(in.sources[i], in.scene.images[i]);
  if (bits == 32 && !legacy) return Depth::kFloat;
  return bits >= 16 ? Depth::k16 : Depth::k8;
}

int Render(const RenderOptions& given) {
  RenderOptions o = given;
  bool out_numbered = false, raw_numbered = false;
  std::string error;
  if (!ParsePattern(o.out, &out_numbered, &error) ||
      (!o.raw.empty() && !ParsePattern(o.raw, &raw_numbered, &error)))
    return ExitWith(kExitUsage, error);
  const bool sequence = o.last > o.first;
  if (sequence && (!out_numbered || (!o.raw.empty() && !raw_numbered)))
    return ExitWith(kExitUsage, "rendering frames " + std::to_string(o.first) + "-" +
                                    std::to_string(o.last) +
                                    " needs output names with a frame number, like out_%04d.png");
  // An output this build cannot write is refused before anything renders.
  FileFormat format;
  if (!TargetFormat(o.out, WrittenDepth(o), &format, &error)) return ExitWith(kExitUsage, error);

  // Every image, and what the effect asks for (its worlds, its output, its
  // parameters' records), is held to the memory limit before it is allocated.
  SetMemoryLimit(o.max_memory, "fxhost may use (--max-memory)");
  int code = kExitOk;
  auto host = LoadAndSetUp(o.plugin, o.faults, &code);
  if (!host) return code;
  host->SetRenderThreads(o.frame_threads);
  if (o.reopen) {
    const std::size_t warned = host->warnings().size();
    const PF_Err err = host->Reopen();
    const std::vector<std::string> w = host->warnings();
    for (std::size_t i = warned; i < w.size(); ++i)
      std::fprintf(stderr, "fxhost: warning: %s\n", w[i].c_str());
    const std::vector<std::string> v = host->violations();
    for (const auto& s : v) ExitWith(kExitHostCheck, "host check failed: " + s);
    if (err != PF_Err_NONE)
      return ExitWith(kExitPluginError, "reopening the effect failed: " + host->setup_failed());
    if (!v.empty()) return kExitHostCheck;
  }

  Inputs inputs;
  inputs.scene.depth = o.depth;
  inputs.scene.time_scale = A_u_long(o.fps_num);
  inputs.scene.time_step = A_long(o.fps_den);
  inputs.scene.region = o.region;
  inputs.scene.protocol = o.protocol;
  const bool legacy = host->ProtocolFor(inputs.scene) == Protocol::kLegacy;
  if (legacy && (o.region || o.depth == Depth::kFloat))
    return ExitWith(kExitUsage,
                    std::string(o.region ? "--region" : "--depth 32") +
                        " needs the smart protocol (the legacy one renders whole layers of "
                        "8 or 16 bits)");
  inputs.layer.path = o.layer;
  if (!ParsePattern(o.layer, &inputs.layer.numbered, &error)) return ExitWith(kExitUsage, error);
  inputs.scene.downsample = o.downsample;
  if (!inputs.layer.numbered && !ReadLentImage(o.layer, o, &inputs.scene.layer, &error,
                                               &inputs.scene.full_width, &inputs.scene.full_height))
    return ExitWith(kExitImage, "cannot read " + o.layer + ": " + error);
  ImageCache images(&inputs, o);
  const ImageIndex image_index = [&images](const std::string& path, int* index) {
    return images.Get(path, index);
  };
  for (const auto& set : o.sets)
    if (int c = ApplySet(host->params(), set, image_index, &inputs.scene, &error))
      return error.empty() ? c : ExitWith(c, error);
  if (!o.depth_given) o.depth = inputs.scene.depth = DefaultDepth(inputs, format, legacy, o);
  // Files read once whose values the render clips; frame patterns are
  // checked per frame as they are read.
  if (!inputs.layer.numbered)
    if (const std::string w = ClipWarning(o.layer, inputs.scene.layer, o.depth); !w.empty())
      std::fprintf(stderr, "fxhost: warning: %s\n", w.c_str());
  for (std::size_t i = 0; i < inputs.sources.size(); ++i)
    if (!inputs.sources[i].numbered)
      if (const std::string w =
              ClipWarning(inputs.sources[i].path, inputs.scene.images[i], o.depth);
          !w.empty())
        std::fprintf(stderr, "fxhost: warning: %s\n", w.c_str());
  for (std::size_t i = 0; i < host->params().size(); ++i)
    if (host->params()[i].param_type == PF_Param_LAYER) inputs.layer_params.push_back(int(i) + 1);
  inputs.hints = HintsFor(host->plugin().properties().match_name, host->params());
  const std::size_t checked = host->violations().size();
  const std::size_t warned = host->warnings().size();
  const int rendered = RenderSequence(*host, inputs, o);
  // Warnings first seen while rendering (stubbed suites called, memory the
  // effect left to the host), also when the render failed.
  const std::vector<std::string> w = host->warnings();
  for (std::size_t i = warned; i < w.size(); ++i)
    std::fprintf(stderr, "fxhost: warning: %s\n", w[i].c_str());
  if (rendered) return rendered;
  // The effect's end: its set-down commands, then what it left behind.
  const PF_Err finished = host->Finish();
  PrintWarningsFrom(*host, w.size());
  if (finished != PF_Err_NONE)
    return ExitWith(kExitPluginError, "set-down failed: " + host->setup_failed());
  const std::vector<std::string> v = host->violations();
  for (std::size_t i = checked; i < v.size(); ++i)
    ExitWith(kExitHostCheck, "host check failed: " + v[i]);
  return v.size() > checked ? kExitHostCheck : kExitOk;
}

int Main(int argc, char** argv) {
  const ParsedCommandLine parsed =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return ExitWith(parsed.exit, parsed.error);
  const Command& c = parsed.command;
  switch (c.kind) {
    case Command::kUsage:
      std::fputs(c.text.c_str(), stderr);
      return kExitUsage;
    case Command::kHelp:
      std::fputs(c.text.c_str(), stdout);
      return kExitOk;
    case Command::kVersion:
      std::printf("fxhost %s\n", FXHOST_VERSION);
      return kExitOk;
    case Command::kInfo:
      if (int code = SetEffectEnvironment(c.options.env)) return code;
      return Info(c.options.plugin, c.options.faults);
    case Command::kRender:
      break;
  }
  if (int code = SetEffectEnvironment(c.options.env)) return code;
  RenderOptions o = c.options;
  if (o.max_memory == 0) o.max_memory = DefaultMaxMemory();
  return Render(o);
}

}  // namespace
}  // namespace fxhost::cli

// Whatever still escapes (memory running out where nothing else catches it)
// ends with a line and an exit code, not an abort.
int main(int argc, char** argv) {
  // A plug-in ending the process by itself (exit, abort, an exception nobody
  // caught) is reported, never taken for the end of a run.
  fxhost::WatchPluginEnds();
  try {
    return fxhost::cli::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fxhost: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.what());
  }
  return fxhost::cli::kExitPluginError;
}
