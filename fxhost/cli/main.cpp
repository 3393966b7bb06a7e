// fxhost: loads an After Effects-compatible effect plug-in as a host does,
// lists what a host shows of it, and renders frames from PNG files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fxhost/cli/options.h"
#include "fxhost/cli/sequence.h"
#include "fxhost/cli/targets.h"
#include "fxhost/lib/host.h"
#include "fxhost/lib/image_formats.h"
#include "fxhost/lib/params.h"
#include "fxhost/lib/plugin.h"

namespace fxhost::cli {
namespace {

constexpr const char* kInfoHelp =
    R"(  fxhost info PLUGIN

PLUGIN is a Linux .so (its PiPL in the .rsrc file beside it), a Windows .aex
or a macOS .plugin bundle (on the platform that can load it). A name without
a directory is the file in the current directory; no library path is searched.

info shows the PiPL (name, category, match name, version, flags) and the
controls as a host lists them.
  --fail CALLBACK:N[:ERROR]
                        for tests: make the Nth call of a host callback fail
                        with ERROR (default 516)
)";

constexpr const char* kRenderHelp =
    R"(  fxhost render PLUGIN --layer IN.png --out OUT.png [options]

render renders the effect applied to IN.png. Options take their value as
the next argument or after "=" (--frames=0-47). Image files are read and
written by their extension: .png and, in the Linux build, .exr, .tif/.tiff,
.jpg/.jpeg. A file name with a frame number (bg_%04d.png) is a sequence,
read or written per frame.
  --layer IN.png        the effect's own layer (may be a frame pattern)
  --set "NAME=VALUE"    sets a control by its name as `info` shows it; layer
                        controls take an image path or frame pattern (empty:
                        no layer). Animated: "VALUE@FRAME,VALUE@FRAME,..."
                        (float sliders interpolate linearly, integer sliders
                        and layers hold)
  --depth 8|16|32       bits per channel of the render (default 8; 32 is float)
  --frames A-B          frames to render (default 0); more than one frame needs
                        an output pattern with a frame number, like out_%04d.png
  --fps N               frames per second: the time scale (default 24)
  --threads N           render N frames at once (default 1); at most N frames
                        are in memory
  --frame-threads N     threads that render at once, frames and the bands an
                        effect hands to iterate_generic together (default:
                        the machine's cores)
  --out OUT.png         the output: PNG and TIFF 8-bit from 8-bit renders, else
                        16-bit (float clamped); EXR unclamped, premultiplied;
                        JPEG 8-bit renders only, without alpha
  --exr half|float      EXR channel type (default float: every value exact)
  --alpha straight|premultiplied
                        what input files hold, instead of what their format
                        says (EXR: premultiplied; PNG: straight; TIFF: its tag)
  --raw OUT.bin         also write the output pixels exactly as the world holds
                        them: channels alpha, red, green, blue, rows packed,
                        1, 2 or 4 bytes per channel, this machine's byte order
  --skip-existing       leave frames whose outputs exist (resumes a sequence)
  --max-memory SIZE     the most memory the run may use (4G, 512M; default:
                        half of this machine's memory): an image or a run
                        that needs more is refused before rendering
  --quiet               no progress and no summary line
  --region L,T,R,B      request only this rectangle of the layer (layer
                        pixels, right and bottom exclusive), as a host does
                        for a zoomed or cropped view; the output is the
                        rectangle the effect returns (the region within
                        the layer)
  --protocol smart|legacy
                        smart: SMART_PRE_RENDER and SMART_RENDER, as After
                        Effects does; legacy: FRAME_SETUP, RENDER and
                        FRAME_SETDOWN, as hosts without smart rendering do
                        (whole layers only). Default: smart when the effect
                        declares smart rendering, else legacy
  --plain               use the plug-in's reference render path (sets
                        OSTRAFELWINDER_RENDER_PATH=plain); same bytes, slower
  --kernels NAME        the plug-in's kernel set: plain, portable, sse2, avx2
                        or neon (sets OSTRAFELWINDER_RENDER_PATH); one the
                        processor lacks leaves the default; same bytes
  --time                print each frame's render time on stderr
  --fail CALLBACK:N[:ERROR] | write:N
                        for tests: make the Nth call of a host callback fail
                        with ERROR (default 516), or the Nth file write fail

Each file is written under a temporary name and renamed into place when
whole (a device or named pipe, like /dev/null or /dev/stdout on a pipe, is
written in place). --out, --raw and the inputs must be different files. A failure stops the run and keeps the frames finished before it;
SIGINT/SIGTERM remove the temporary files and exit 130/143.
)";

constexpr const char* kExitCodes =
    R"(exit codes:
  0  success
  1  bad command line: unknown option or control, value out of range,
     an output format this build cannot write, an output that is an input,
     a run needing more memory than --max-memory, ...
  2  an input image cannot be read (a sequence names the frame)
  3  the plug-in cannot be loaded (missing, not a regular file, not a
     module for this platform or cut short, no PiPL, not an effect, no entry
     point or one not defined in the plug-in), or crashed while loading
  4  the plug-in returned an error, threw or crashed during set-up or
     rendering
  5  the plug-in broke the host protocol (unbalanced checkouts, wrong
     effect_ref, index out of range, writes outside a world, ...)
  6  an output file cannot be written
  130, 143  interrupted by SIGINT, SIGTERM
)";

std::string Usage() {
  return std::string("usage:\n") + kInfoHelp + "\n" + kRenderHelp + "\n" + kExitCodes;
}

// Half of the machine's memory (4 GiB when it cannot be told): what a run
// may use unless --max-memory says otherwise.
std::uint64_t DefaultMaxMemory() {
  const std::uint64_t phys = PhysicalMemory();
  return phys ? phys / 2 : std::uint64_t{4} << 30;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return code;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// --- Loading and set-up ----------------------------------------------------------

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
    *code = Fail(kExitPluginError, std::string("set-up failed: ") + e.what());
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
    *code = Fail(kExitPluginError, "set-up failed: " + host->setup_failed() + " (after " +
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
    *code = Fail(kExitLoad, "cannot load " + path + ": " + lerr.message);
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
  if (!plugin) return Fail(kExitLoad, "cannot load " + path + ": " + lerr.message);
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
  std::fflush(stdout);
  if (!plugin->LoadCode(&lerr)) return Fail(kExitLoad, "cannot load " + path + ": " + lerr.message);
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
  if (host->Finish() != PF_Err_NONE)
    return Fail(kExitPluginError, "set-down failed: " + host->setup_failed());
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
  ImageCache(Inputs* inputs, AlphaMode alpha) : inputs_(inputs), alpha_(alpha) {}
  int Get(const std::string& path, int* index) {
    auto it = indices_.find(path);
    if (it != indices_.end()) {
      *index = it->second;
      return kExitOk;
    }
    Source src{path, false};
    std::string error;
    if (!ParsePattern(path, &src.numbered, &error)) return Fail(kExitUsage, error);
    Image img;
    if (!src.numbered && !ReadImage(path, alpha_, &img, &error))
      return Fail(kExitImage, "cannot read " + path + ": " + error);
    inputs_->sources.push_back(src);
    inputs_->scene.images.push_back(std::move(img));
    *index = indices_[path] = int(inputs_->sources.size()) - 1;
    return kExitOk;
  }

 private:
  Inputs* inputs_;
  AlphaMode alpha_;
  std::map<std::string, int> indices_;
};

bool ParseNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(*v);
}

// Turns one --set into a track of the scene. Returns an exit code.
int ApplySet(const Host& host, const std::string& set, Scene* scene, ImageCache* images) {
  const std::size_t eq = set.find('=');
  if (eq == std::string::npos)
    return Fail(kExitUsage, "--set " + Quote(set) + ": expected \"NAME=VALUE\"");
  const std::string name = set.substr(0, eq);
  const int index = host.FindParam(name);
  if (index < 0) {
    std::string names;
    for (const auto& d : host.params())
      names += std::string(names.empty() ? "" : ", ") + Quote(d.name);
    return Fail(kExitUsage, "unknown control " + Quote(name) + "; the controls are " + names);
  }
  const PF_ParamDef& def = host.params()[std::size_t(index) - 1];
  Track track;
  std::vector<RawKey> keys;
  std::string error;
  if (!ParseKeys(set.substr(eq + 1), def.param_type != PF_Param_LAYER, &keys, &error))
    return Fail(kExitUsage, "--set " + Quote(set) + ": " + error);
  for (const RawKey& k : keys) {
    Key key{k.frame, 0};
    switch (def.param_type) {
      case PF_Param_LAYER: {
        int img = -1;
        if (!k.value.empty())
          if (int c = images->Get(k.value, &img)) return c;
        key.value = img;
        break;
      }
      case PF_Param_SLIDER: {
        double v = 0;
        const auto& sd = def.u.sd;
        if (!ParseNumber(k.value, &v) || v != std::floor(v))
          return Fail(kExitUsage,
                      Quote(name) + " takes a whole number (got " + Quote(k.value) + ")");
        if (v < sd.valid_min || v > sd.valid_max)
          return Fail(kExitUsage, Quote(name) + " must be between " + std::to_string(sd.valid_min) +
                                      " and " + std::to_string(sd.valid_max) + " (got " + k.value +
                                      ")");
        key.value = v;
        break;
      }
      case PF_Param_FLOAT_SLIDER: {
        double v = 0;
        const auto& fs = def.u.fs_d;
        if (!ParseNumber(k.value, &v))
          return Fail(kExitUsage, Quote(name) + " takes a number (got " + Quote(k.value) + ")");
        // The range is stored in single precision: compare there, so that
        // "0.1" is inside a range that starts at 0.1.
        const float f = static_cast<float>(v);
        if (f < fs.valid_min || f > fs.valid_max)
          return Fail(kExitUsage, Quote(name) + " must be between " + Num(fs.valid_min) + " and " +
                                      Num(fs.valid_max) + " (got " + k.value + ")");
        key.value = v;
        break;
      }
      default: {
        if (IsNumericParam(def.param_type)) {
          if (!ParseNumericParam(def, k.value, &key.value, &error)) return Fail(kExitUsage, error);
          break;
        }
        // Colours and points: one constant value, commas and all.
        PF_ParamDef value;
        if (!ParseConstantParam(def, set.substr(eq + 1), &value, &error))
          return Fail(kExitUsage, error);
        scene->constants[index] = value;
        return kExitOk;
      }
    }
    track.push_back(key);
  }
  std::stable_sort(track.begin(), track.end(),
                   [](const Key& a, const Key& b) { return a.frame < b.frame; });
  for (std::size_t i = 1; i < track.size(); ++i)
    if (track[i].frame == track[i - 1].frame)
      return Fail(kExitUsage, Quote(name) + " has two keys at frame " + Num(track[i].frame));
  scene->tracks[index] = std::move(track);
  return kExitOk;
}

int Render(const RenderOptions& o) {
  bool out_numbered = false, raw_numbered = false;
  std::string error;
  if (!ParsePattern(o.out, &out_numbered, &error) ||
      (!o.raw.empty() && !ParsePattern(o.raw, &raw_numbered, &error)))
    return Fail(kExitUsage, error);
  const bool sequence = o.last > o.first;
  if (sequence && (!out_numbered || (!o.raw.empty() && !raw_numbered)))
    return Fail(kExitUsage, "rendering frames " + std::to_string(o.first) + "-" +
                                std::to_string(o.last) +
                                " needs output names with a frame number, like out_%04d.png");
  // An output this build cannot write is refused before anything renders.
  FileFormat format;
  if (!TargetFormat(o.out, o.depth, &format, &error)) return Fail(kExitUsage, error);

  // The plug-in reads its render path once, when it first renders.
  if (o.plain || !o.kernels.empty()) {
    const char* path = o.plain ? "plain" : o.kernels.c_str();
#ifdef _WIN32
    _putenv_s("OSTRAFELWINDER_RENDER_PATH", path);
#else
    setenv("OSTRAFELWINDER_RENDER_PATH", path, 1);
#endif
  }
  int code = kExitOk;
  auto host = LoadAndSetUp(o.plugin, o.faults, &code);
  if (!host) return code;
  host->SetRenderThreads(o.frame_threads);

  // Every image is held to the memory limit before its pixels are allocated.
  SetImageMemoryLimit(o.max_memory);
  Inputs inputs;
  inputs.scene.depth = o.depth;
  inputs.scene.time_scale = A_u_long(o.fps);
  inputs.scene.region = o.region;
  inputs.scene.protocol = o.protocol;
  if (host->ProtocolFor(inputs.scene) == Protocol::kLegacy &&
      (o.region || o.depth == Depth::kFloat))
    return Fail(kExitUsage, std::string(o.region ? "--region" : "--depth 32") +
                                " needs the smart protocol (the legacy one renders whole layers of "
                                "8 or 16 bits)");
  inputs.layer.path = o.layer;
  if (!ParsePattern(o.layer, &inputs.layer.numbered, &error)) return Fail(kExitUsage, error);
  if (!inputs.layer.numbered && !ReadImage(o.layer, o.alpha, &inputs.scene.layer, &error))
    return Fail(kExitImage, "cannot read " + o.layer + ": " + error);
  ImageCache images(&inputs, o.alpha);
  for (const auto& set : o.sets)
    if (int c = ApplySet(*host, set, &inputs.scene, &images)) return c;
  for (std::size_t i = 0; i < host->params().size(); ++i)
    if (host->params()[i].param_type == PF_Param_LAYER) inputs.layer_params.push_back(int(i) + 1);
  inputs.sprite_param = std::max(host->FindParam("PNG Layer"), 0);
  inputs.matte_param = std::max(host->FindParam("Matte Layer"), 0);
  const std::size_t checked = host->violations().size();
  if (int c = RenderSequence(*host, inputs, o)) return c;
  // The effect's end: its set-down commands, then what it left behind.
  if (host->Finish() != PF_Err_NONE)
    return Fail(kExitPluginError, "set-down failed: " + host->setup_failed());
  const std::vector<std::string> v = host->violations();
  for (std::size_t i = checked; i < v.size(); ++i)
    Fail(kExitHostCheck, "host check failed: " + v[i]);
  return v.size() > checked ? kExitHostCheck : kExitOk;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(Usage().c_str(), stderr);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(Usage().c_str(), stdout);
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("fxhost %s\n", FXHOST_VERSION);
    return kExitOk;
  }
  const std::string command = args[0];
  if (command != "info" && command != "render")
    return Fail(kExitUsage, "unknown command " + Quote(command) + " (try fxhost --help)");
  RenderOptions o;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage:\n%s\n%s", command == "info" ? kInfoHelp : kRenderHelp, kExitCodes);
      return kExitOk;
    }
    std::string v;
    const bool inline_value = SplitOption(args[i], &a, &v);
    const bool takes_value = a == "--layer" || a == "--set" || a == "--depth" || a == "--frames" ||
                             a == "--threads" || a == "--raw" || a == "--out" || a == "--fail" ||
                             a == "--alpha" || a == "--fps" || a == "--exr" || a == "--region" ||
                             a == "--protocol" || a == "--max-memory" || a == "--frame-threads" ||
                             a == "--kernels";
    if (inline_value && !takes_value) {
      if (a == "--plain" || a == "--time" || a == "--quiet" || a == "--skip-existing")
        return Fail(kExitUsage, a + " takes no value");
      return Fail(kExitUsage,
                  "unknown option " + Quote(a) + " (try fxhost " + command + " --help)");
    }
    if (takes_value && !inline_value) {
      if (i + 1 >= args.size()) return Fail(kExitUsage, a + " needs a value");
      v = args[++i];
    }
    if (a == "--fail") {
      if (v.rfind("write:", 0) == 0 && command == "render") {
        char* end = nullptr;
        const long n = std::strtol(v.c_str() + 6, &end, 10);
        if (*end != '\0' || n < 1)
          return Fail(kExitUsage, "--fail " + Quote(v) + ": N must be a positive write number");
        o.fail_write = int(n);
        continue;
      }
      Fault f;
      std::string error;
      if (!ParseFault(v, &f, &error)) return Fail(kExitUsage, error);
      o.faults.push_back(f);
      continue;
    }
    if (command == "info" || a.empty() || a[0] != '-') {
      if (takes_value || (!a.empty() && a[0] == '-'))
        return Fail(kExitUsage, "unknown option " + Quote(a) + " for " + command);
      positional.push_back(a);
      continue;
    }
    auto whole = [&](const char* name, int lo, int hi, int* out) {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < lo || n > hi) {
        Fail(kExitUsage, std::string(name) + " must be between " + std::to_string(lo) + " and " +
                             std::to_string(hi) + " (got " + Quote(v) + ")");
        return false;
      }
      *out = int(n);
      return true;
    };
    if (a == "--layer") {
      o.layer = v;
    } else if (a == "--set") {
      o.sets.push_back(v);
    } else if (a == "--depth") {
      if (v == "8")
        o.depth = Depth::k8;
      else if (v == "16")
        o.depth = Depth::k16;
      else if (v == "32")
        o.depth = Depth::kFloat;
      else
        return Fail(kExitUsage, "--depth must be 8, 16 or 32 (got " + Quote(v) + ")");
    } else if (a == "--frames") {
      if (!ParseFrames(v, &o.first, &o.last))
        return Fail(kExitUsage, "--frames must be A-B with 0 <= A <= B (got " + Quote(v) + ")");
    } else if (a == "--threads") {
      if (!whole("--threads", 1, 256, &o.threads)) return kExitUsage;
    } else if (a == "--frame-threads") {
      if (!whole("--frame-threads", 1, 256, &o.frame_threads)) return kExitUsage;
    } else if (a == "--kernels") {
      if (v != "plain" && v != "portable" && v != "sse2" && v != "avx2" && v != "neon")
        return Fail(kExitUsage,
                    "--kernels must be plain, portable, sse2, avx2 or neon (got " + Quote(v) + ")");
      o.kernels = v;
    } else if (a == "--fps") {
      if (!whole("--fps", 1, 1000, &o.fps)) return kExitUsage;
    } else if (a == "--alpha") {
      if (v == "straight")
        o.alpha = AlphaMode::kStraight;
      else if (v == "premultiplied")
        o.alpha = AlphaMode::kPremultiplied;
      else
        return Fail(kExitUsage, "--alpha must be straight or premultiplied (got " + Quote(v) + ")");
    } else if (a == "--exr") {
      if (v != "half" && v != "float")
        return Fail(kExitUsage, "--exr must be half or float (got " + Quote(v) + ")");
      o.exr_half = v == "half";
    } else if (a == "--max-memory") {
      if (!ParseBytes(v, &o.max_memory))
        return Fail(kExitUsage,
                    "--max-memory must be a size like 4G, 512M or 1000000 (got " + Quote(v) + ")");
    } else if (a == "--raw") {
      o.raw = v;
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--region" || a == "--protocol") {
      std::string error;
      PF_LRect region;
      if (a == "--region" ? !ParseRegion(v, &region, &error)
                          : !ParseProtocol(v, &o.protocol, &error))
        return Fail(kExitUsage, error);
      if (a == "--region") o.region = region;
    } else if (a == "--plain") {
      o.plain = true;
    } else if (a == "--time") {
      o.time = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--skip-existing") {
      o.skip_existing = true;
    } else {
      return Fail(kExitUsage,
                  "unknown option " + Quote(a) + " (try fxhost " + command + " --help)");
    }
  }
  if (positional.size() != 1)
    return Fail(kExitUsage,
                command + " takes exactly one PLUGIN (try fxhost " + command + " --help)");
  if (command == "info") return Info(positional[0], o.faults);
  o.plugin = positional[0];
  if (o.layer.empty()) return Fail(kExitUsage, "render needs --layer IN.png");
  if (o.out.empty()) return Fail(kExitUsage, "render needs --out OUT.png");
  if (o.max_memory == 0) o.max_memory = DefaultMaxMemory();
  return Render(o);
}

}  // namespace
}  // namespace fxhost::cli

// Whatever still escapes (memory running out where nothing else catches it)
// ends with a line and an exit code, not an abort.
int main(int argc, char** argv) {
  try {
    return fxhost::cli::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fxhost: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.what());
  }
  return fxhost::cli::kExitPluginError;
}
