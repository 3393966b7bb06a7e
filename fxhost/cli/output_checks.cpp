#include "fxhost/cli/output_checks.h"

#include <map>
#include <utility>
#include <vector>

#include "fxhost/cli/progress.h"
#include "fxhost/cli/targets.h"

namespace fxhost::cli {
namespace {

bool Numbered(const std::string& pattern) {
  if (pattern.empty()) return false;
  bool numbered = false;
  std::string error;
  return ParsePattern(pattern, &numbered, &error) && numbered;
}

int Refuse(int code, std::string* message, std::string text) {
  *message = std::move(text);
  return code;
}

// A file the run reads or writes: which option names it, as what, at which
// frame (the first that uses it).
struct Use {
  std::string option, name;
  int frame = 0;
};

}  // namespace

int CheckOutputs(const Inputs& in, const RenderOptions& o, std::string* message) {
  bool varies = in.layer.numbered || Numbered(o.out) || Numbered(o.raw);
  for (const Source& src : in.sources) varies = varies || src.numbered;
  const int last = varies ? o.last : o.first;  // else every frame has the same names
  const bool sequence = o.first != o.last;
  auto of_frame = [&](int f, int g) {
    return g == f || g < 0 || !sequence ? std::string() : " of frame " + std::to_string(g);
  };

  // Every file any frame reads, by identity: a frame's output must not be
  // the input of any frame, earlier or later (it would be overwritten before
  // it is read, or read after being overwritten).
  std::map<std::string, Use> inputs;
  for (int f = o.first; f <= last; ++f) {
    // A file that is not a frame pattern's is every frame's (frame -1).
    auto add = [&](const Source& src) {
      const std::string name = src.numbered ? ExpandPattern(src.path, f) : src.path;
      inputs.emplace(FileKey(name), Use{"", name, src.numbered ? f : -1});
    };
    add(in.layer);
    for (const Source& src : in.sources) add(src);
  }
  std::map<std::string, Use> outputs;
  for (int f = o.first; f <= last; ++f) {
    const std::string prefix = sequence ? FrameText(f) : "";
    std::vector<std::pair<std::string, std::string>> outs = {{"--out", ExpandPattern(o.out, f)}};
    if (!o.raw.empty()) outs.push_back({"--raw", ExpandPattern(o.raw, f)});
    for (const auto& [option, name] : outs) {
      std::string real, why;
      bool in_place = false;
      if (!ResolveTarget(name, &real, &in_place, &why))
        return Refuse(kExitWrite, message, prefix + "cannot write " + name + ": " + why);
      const std::string key = FileKey(name);
      if (auto it = inputs.find(key); it != inputs.end())
        return Refuse(kExitUsage, message,
                      prefix + option + " " + name + " is the input file " + it->second.name +
                          of_frame(f, it->second.frame) +
                          "; an output must not overwrite an input");
      if (auto [it, fresh] = outputs.emplace(key, Use{option, name, f}); !fresh) {
        const Use& other = it->second;
        if (other.frame == f)
          return Refuse(kExitUsage, message,
                        prefix + other.option + " " + other.name + " and " + option + " " + name +
                            " are the same file");
        return Refuse(kExitUsage, message,
                      prefix + option + " " + name + " is also " + other.option + " " + other.name +
                          of_frame(f, other.frame) + "; every output must be a file of its own");
      }
    }
  }
  return kExitOk;
}

}  // namespace fxhost::cli
