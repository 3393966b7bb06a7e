// fxhost: loads an After Effects-compatible effect plug-in as a host does,
// lists what a host shows of it, and renders frames from PNG files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define FXHOST_ISATTY(fd) _isatty(fd)
#define FXHOST_GETPID() _getpid()
#else
#include <unistd.h>
#define FXHOST_ISATTY(fd) isatty(fd)
#define FXHOST_GETPID() getpid()
#endif

#include "fxhost/cli/options.h"
#include "fxhost/lib/host.h"
#include "fxhost/lib/image_io.h"
#include "fxhost/lib/plugin.h"

namespace fxhost::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    R"(usage:
  fxhost info PLUGIN
  fxhost render PLUGIN --layer IN.png --out OUT.png [options]

PLUGIN is a Linux .so (its PiPL in the .rsrc file beside it), a Windows .aex
or a macOS .plugin bundle (on the platform that can load it).

info     shows the PiPL (name, category, match name, version, flags) and the
         controls as a host lists them.
render   renders the effect applied to IN.png.
  --layer IN.png        the effect's own layer
  --set "NAME=VALUE"    sets a control by its name as `info` shows it; layer
                        controls take a PNG path (empty: no layer). Animated:
                        "VALUE@FRAME,VALUE@FRAME,..." (float sliders interpolate
                        linearly, integer sliders and layers hold)
  --depth 8|16|32       bits per channel of the render (default 8; 32 is float)
  --frames A-B          frames to render (default 0); more than one frame needs
                        an output pattern with a frame number, like out_%04d.png
  --threads N           render frames on N threads at once (default 1)
  --raw OUT.bin         also write the output pixels exactly as the world holds
                        them: channels alpha, red, green, blue, rows packed,
                        1, 2 or 4 bytes per channel, this machine's byte order
  --out OUT.png         the output PNG (8-bit for 8-bit renders, else 16-bit)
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
  --time                print each frame's render time on stderr
  --fail CALLBACK:N[:ERROR]
                        for tests: make the Nth call of a host callback fail
                        with ERROR (default 516); works with info as well

Outputs are written under a temporary name and renamed when every frame has
rendered, so a failed run leaves no output file behind.

exit codes:
  0  success
  1  bad command line: unknown option or control, value out of range, ...
  2  an input image cannot be read
  3  the plug-in cannot be loaded (missing, not a plug-in, no entry point,
     no PiPL, not an effect)
  4  the plug-in returned an error or threw during set-up or rendering
  5  the plug-in broke the host protocol (unbalanced checkouts, wrong
     effect_ref, index out of range, writes outside a world, ...)
  6  an output file cannot be written
)";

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

std::unique_ptr<Host> LoadAndSetUp(const std::string& path, const std::vector<Fault>& faults,
                                   int* code) {
  LoadError lerr;
  auto plugin = Plugin::Load(path, &lerr);
  if (!plugin) {
    *code = Fail(kExitLoad, "cannot load " + path + ": " + lerr.message);
    return nullptr;
  }
  auto host = std::make_unique<Host>(std::move(plugin));
  for (const Fault& f : faults) host->AddFault(f);
  const PF_Err err = host->Setup();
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

// --- info ---------------------------------------------------------------------------

std::string VersionText(std::uint32_t v) {
  static const char* kStages[] = {"develop", "alpha", "beta", "release"};
  const unsigned major = (((v >> 26) & 0xF) << 3) | ((v >> 19) & 0x7);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u.%u.%u %s build %u (0x%08X)", major, (v >> 15) & 0xF,
                (v >> 11) & 0xF, kStages[(v >> 9) & 3], v & 0x1FF, v);
  return buf;
}

std::string FlagsText(std::uint32_t v, const std::map<std::uint32_t, const char*>& names) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  std::string s = buf;
  std::string list;
  std::uint32_t rest = v;
  for (const auto& [bit, name] : names)
    if (v & bit) {
      list += std::string(list.empty() ? "" : " ") + name;
      rest &= ~bit;
    }
  if (rest) {
    std::snprintf(buf, sizeof buf, "0x%X", rest);
    list += std::string(list.empty() ? "" : " ") + "other " + buf;
  }
  return list.empty() ? s : s + " (" + list + ")";
}

int Info(const std::string& path, const std::vector<Fault>& faults) {
  int code = kExitOk;
  auto host = LoadAndSetUp(path, faults, &code);
  if (!host) return code;
  const auto& p = host->plugin().properties();
  const std::map<std::uint32_t, const char*> flags = {
      {PF_OutFlag_NON_PARAM_VARY, "NON_PARAM_VARY"},
      {PF_OutFlag_PIX_INDEPENDENT, "PIX_INDEPENDENT"},
      {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"}};
  const std::map<std::uint32_t, const char*> flags2 = {
      {PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
      {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"},
      {PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "SUPPORTS_THREADED_RENDERING"}};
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
  std::printf("Flags         %s\n", FlagsText(p.global_outflags, flags).c_str());
  std::printf("Flags 2       %s\n", FlagsText(p.global_outflags2, flags2).c_str());
  std::printf("Info flags    %u\n", p.info_flags);
  std::printf("Reserved      %u\n", p.reserved_info);
  std::printf("Support URL   %s\n", p.support_url.c_str());
  std::printf("\nControls (num_params %d)\n", host->num_params());
  std::printf("%3s  %-22s  %-14s  %-15s  %-15s  %-8s  %s\n", "#", "name", "type", "valid range",
              "slider range", "default", "precision");
  std::printf("%3d  %-22s  layer\n", 0, "(effect's own layer)");
  const auto& params = host->params();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const PF_ParamDef& d = params[i];
    std::string valid = "-", slider = "-", dflt, prec = "-";
    switch (d.param_type) {
      case PF_Param_LAYER:
        dflt = d.u.ld.dephault == PF_LayerDefault_MYSELF ? "this layer" : "none";
        break;
      case PF_Param_SLIDER:
        valid = std::to_string(d.u.sd.valid_min) + " .. " + std::to_string(d.u.sd.valid_max);
        slider = std::to_string(d.u.sd.slider_min) + " .. " + std::to_string(d.u.sd.slider_max);
        dflt = std::to_string(d.u.sd.dephault);
        break;
      case PF_Param_FLOAT_SLIDER:
        valid = Num(d.u.fs_d.valid_min) + " .. " + Num(d.u.fs_d.valid_max);
        slider = Num(d.u.fs_d.slider_min) + " .. " + Num(d.u.fs_d.slider_max);
        dflt = Num(d.u.fs_d.dephault);
        prec = std::to_string(d.u.fs_d.precision);
        break;
      default:
        dflt = "-";
        break;
    }
    std::printf("%3zu  %-22s  %-14s  %-15s  %-15s  %-8s  %s\n", i + 1, d.name,
                ParamTypeName(d.param_type), valid.c_str(), slider.c_str(), dflt.c_str(),
                prec.c_str());
  }
  return kExitOk;
}

// --- render ---------------------------------------------------------------------------

// Loads an image once, however many keys name it.
class ImageCache {
 public:
  explicit ImageCache(Scene* scene) : scene_(scene) {}
  bool Get(const std::string& path, int* index, std::string* error) {
    auto it = indices_.find(path);
    if (it != indices_.end()) {
      *index = it->second;
      return true;
    }
    Image img;
    std::string why;
    if (!ReadPng(path, &img, &why)) {
      *error = "cannot read " + path + ": " + why;
      return false;
    }
    scene_->images.push_back(std::move(img));
    *index = indices_[path] = int(scene_->images.size()) - 1;
    return true;
  }

 private:
  Scene* scene_;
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
  for (const RawKey& k : SplitKeys(set.substr(eq + 1))) {
    Key key{k.frame, 0};
    std::string error;
    switch (def.param_type) {
      case PF_Param_LAYER: {
        int img = -1;
        if (!k.value.empty() && !images->Get(k.value, &img, &error)) return Fail(kExitImage, error);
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
      default:
        return Fail(kExitUsage, Quote(name) + " cannot be set from the command line");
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

// Files written under temporary names, renamed together at the end or
// removed on failure.
class Outputs {
 public:
  ~Outputs() {
    for (const auto& [tmp, final] : files_) {
      std::error_code ec;
      fs::remove(tmp, ec);
    }
  }
  std::string Temp(const std::string& final) {
    const fs::path p(final);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".fxhost-%d.tmp", int(FXHOST_GETPID()));
    std::string name = ".";
    name.append(p.filename().string()).append(suffix);
    const fs::path tmp = p.parent_path() / name;
    files_.emplace_back(tmp.string(), final);
    return tmp.string();
  }
  bool Commit(std::string* error) {
    for (const auto& [tmp, final] : files_) {
      std::error_code ec;
      fs::rename(tmp, final, ec);
      if (ec) {
        *error = "cannot write " + final + ": " + ec.message();
        return false;
      }
    }
    files_.clear();
    return true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

bool WriteRaw(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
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

  // The plug-in reads its render path once, when it first renders.
  if (o.plain) {
#ifdef _WIN32
    _putenv_s("OSTRAFELWINDER_RENDER_PATH", "plain");
#else
    setenv("OSTRAFELWINDER_RENDER_PATH", "plain", 1);
#endif
  }
  int code = kExitOk;
  auto host = LoadAndSetUp(o.plugin, o.faults, &code);
  if (!host) return code;

  Scene scene;
  scene.depth = o.depth;
  scene.region = o.region;
  scene.protocol = o.protocol;
  if (host->ProtocolFor(scene) == Protocol::kLegacy && (scene.region || o.depth == Depth::kFloat))
    return Fail(kExitUsage, std::string(scene.region ? "--region" : "--depth 32") +
                                " needs the smart protocol (the legacy one renders whole layers of "
                                "8 or 16 bits)");
  if (!ReadPng(o.layer, &scene.layer, &error))
    return Fail(kExitImage, "cannot read " + o.layer + ": " + error);
  ImageCache images(&scene);
  for (const auto& set : o.sets)
    if (int c = ApplySet(*host, set, &scene, &images)) return c;

  // Frames render in batches, each written (under temporary names) before
  // the next starts, so that memory stays bounded on long sequences.
  const bool tty = FXHOST_ISATTY(2) && sequence;
  const int total = o.last - o.first + 1;
  const int batch = std::max(o.threads * 4, 8);
  int done = 0;
  Outputs outputs;
  for (int start = o.first; start <= o.last; start += batch) {
    const int end = std::min(o.last, start + batch - 1);
    auto results = host->RenderFrames(scene, start, end, o.threads, [&](int d, int) {
      if (tty) std::fprintf(stderr, "\rfxhost: rendered %d/%d frames", done + d, total);
    });
    done += end - start + 1;
    if (tty && (done == total || end == o.last)) std::fprintf(stderr, "\n");

    int exit = kExitOk;
    for (const auto& v : host->violations()) exit = Fail(kExitHostCheck, "host check failed: " + v);
    for (const FrameResult& r : results) {
      char frame_buf[32];
      std::snprintf(frame_buf, sizeof frame_buf, "frame %d: ", r.frame);
      const std::string frame = frame_buf;
      if (o.time)
        std::fprintf(stderr, "fxhost: frame %d rendered in %.3f ms\n", r.frame, r.seconds * 1e3);
      for (const auto& v : r.violations)
        exit = Fail(kExitHostCheck, frame + "host check failed: " + v);
      if (r.err != PF_Err_NONE && exit == kExitOk) exit = Fail(kExitPluginError, frame + r.failed);
      if (r.err == PF_Err_NONE && !r.output && exit == kExitOk && o.region &&
          r.rect.left >= r.rect.right)
        exit = Fail(kExitUsage, frame + "the region does not overlap the layer's " +
                                    std::to_string(scene.layer.width) + "x" +
                                    std::to_string(scene.layer.height) + " pixels");
      if (r.err == PF_Err_NONE && !r.output && exit == kExitOk)
        exit = Fail(kExitPluginError, frame + "the plug-in did not check out an output");
    }
    if (exit != kExitOk) {
      if (tty && done != total) std::fprintf(stderr, "\n");
      return exit;  // the temporary files go with `outputs`
    }
    for (FrameResult& r : results) {
      const std::string png = ExpandPattern(o.out, r.frame);
      if (!WritePng(outputs.Temp(png), r.output->ToImage(), &error))
        return Fail(kExitWrite, "cannot write " + png + ": " + error);
      if (!o.raw.empty()) {
        const std::string raw = ExpandPattern(o.raw, r.frame);
        if (!WriteRaw(outputs.Temp(raw), r.output->Packed(), &error))
          return Fail(kExitWrite, "cannot write " + raw + ": " + error);
      }
      r.output.reset();
    }
  }
  if (!outputs.Commit(&error)) return Fail(kExitWrite, error);
  return kExitOk;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const std::string command = args[0];
  if (command != "info" && command != "render")
    return Fail(kExitUsage, "unknown command " + Quote(command) + " (try fxhost --help)");
  RenderOptions o;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    const bool takes_value = a == "--layer" || a == "--set" || a == "--depth" || a == "--frames" ||
                             a == "--threads" || a == "--raw" || a == "--out" || a == "--fail" ||
                             a == "--region" || a == "--protocol";
    if (takes_value && !value(&v)) return Fail(kExitUsage, a + " needs a value");
    if (a == "--fail") {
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
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || n > 256)
        return Fail(kExitUsage, "--threads must be between 1 and 256 (got " + Quote(v) + ")");
      o.threads = int(n);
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
    } else {
      return Fail(kExitUsage, "unknown option " + Quote(a) + " (try fxhost --help)");
    }
  }
  if (positional.size() != 1)
    return Fail(kExitUsage, command + " takes exactly one PLUGIN (try fxhost --help)");
  if (command == "info") return Info(positional[0], o.faults);
  o.plugin = positional[0];
  if (o.layer.empty()) return Fail(kExitUsage, "render needs --layer IN.png");
  if (o.out.empty()) return Fail(kExitUsage, "render needs --out OUT.png");
  return Render(o);
}

}  // namespace
}  // namespace fxhost::cli

int main(int argc, char** argv) { return fxhost::cli::Main(argc, argv); }
