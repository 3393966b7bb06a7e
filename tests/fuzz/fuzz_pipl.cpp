// Fuzz target: the PiPL reader as fxhost reads a plug-in's resources: the
// classic resource file, then the property list in either layout and the
// effect's properties from it. The input is tried both as a resource file
// and as a bare property list.
#include <string>

#include "pipl/pipl.h"
#include "tests/fuzz/fuzz.h"

namespace {

void ReadList(std::span<const std::uint8_t> body) {
  using ostra::pipl::Layout;
  for (Layout layout : {Layout::kMac, Layout::kWindows}) {
    std::string error;
    auto list = ostra::pipl::Decode(body, layout, &error);
    if (!list) {
      if (error.empty()) __builtin_trap();  // every refusal says why
      continue;
    }
    std::string why;
    auto props = ostra::pipl::ReadEffectProperties(*list, layout, &why);
    (void)props;
    // What decodes encodes again without fault.
    (void)ostra::pipl::Encode(*list, layout);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::string error;
  if (auto res = ostra::pipl::ReadResourceFile(bytes, ostra::pipl::FourCC("PiPL"), 16000, &error))
    ReadList(*res);
  ReadList(bytes);
  return 0;
}
