#include "fxhost/cli/output_checks.h"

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

}  // namespace

int CheckOutputs(const Inputs& in, const RenderOptions& o, std::string* message) {
  bool varies = in.layer.numbered || Numbered(o.out) || Numbered(o.raw);
  for (const Source& src : in.sources) varies = varies || src.numbered;
  for (int f = o.first; f <= o.last; ++f) {
    const std::string prefix = o.first == o.last ? "" : FrameText(f);
    std::vector<std::pair<std::string, std::string>> outs = {{"--out", ExpandPattern(o.out, f)}};
    if (!o.raw.empty()) outs.push_back({"--raw", ExpandPattern(o.raw, f)});
    std::vector<std::string> ins;
    ins.push_back(in.layer.numbered ? ExpandPattern(in.layer.path, f) : in.layer.path);
    for (const Source& src : in.sources)
      ins.push_back(src.numbered ? ExpandPattern(src.path, f) : src.path);
    for (const auto& [option, name] : outs) {
      std::string real, why;
      bool in_place = false;
      if (!ResolveTarget(name, &real, &in_place, &why))
        return Refuse(kExitWrite, message, prefix + "cannot write " + name + ": " + why);
      for (const std::string& in : ins)
        if (SameFile(name, in))
          return Refuse(kExitUsage, message,
                        prefix + option + " " + name + " is the input file " + in +
                            "; an output must not overwrite an input");
    }
    if (outs.size() == 2 && SameFile(outs[0].second, outs[1].second))
      return Refuse(kExitUsage, message,
                    prefix + "--out " + outs[0].second + " and --raw " + outs[1].second +
                        " are the same file");
    if (!varies) break;  // every frame has the same names
  }
  return kExitOk;
}

}  // namespace fxhost::cli
