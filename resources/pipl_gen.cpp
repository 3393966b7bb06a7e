// Writes the effect's PiPL in both platforms' forms from one description:
//   --rsrc FILE     macOS resource file ('PiPL' 16000; 'ma64' and 'mi64' entry points)
//   --win-bin FILE  Windows PiPL body ('8664' entry point), included by Ostrafelwinder.rc
//   --support-url URL  overrides the address built in (cross builds run a
//                      generator built elsewhere, with this build's address)
//   --name NAME, --entry-point NAME, --outflags2 HEX
//                   override the effect's name, entry point and global
//                   outflags2 (the test tree's small effects are described
//                   this way)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/effect.h"
#include "pipl/pipl.h"

#ifndef OSTRA_SUPPORT_URL
#error "OSTRA_SUPPORT_URL must be defined by the build"
#endif

namespace {

using ostra::pipl::FourCC;
using ostra::pipl::Layout;
namespace fx = ostra::effect;

// The 13 properties; only the entry points differ between the platforms.
struct Overrides {
  std::string support_url, name, entry_point;
  bool has_outflags2 = false;
  std::uint32_t outflags2 = 0;
};

ostra::pipl::EffectProperties Description(Layout layout, const Overrides& o) {
  ostra::pipl::EffectProperties p;
  p.kind = FourCC("eFKT");
  p.name = o.name.empty() ? std::string(fx::kName) : o.name;
  p.category = std::string(fx::kCategory);
  const std::string entry =
      o.entry_point.empty() ? std::string(fx::kEntryPointName) : o.entry_point;
  if (layout == Layout::kWindows) {
    p.entry_points = {{FourCC("8664"), entry}};
  } else {
    p.entry_points = {{FourCC("ma64"), entry}, {FourCC("mi64"), entry}};
  }
  p.pipl_version_major = fx::kPiPLVersionMajor;
  p.pipl_version_minor = fx::kPiPLVersionMinor;
  p.spec_version_major = fx::kSpecVersionMajor;
  p.spec_version_minor = fx::kSpecVersionMinor;
  p.version = fx::kVersion;
  p.info_flags = fx::kInfoFlags;
  p.global_outflags = fx::kOutFlags;
  p.global_outflags2 = o.has_outflags2 ? o.outflags2 : fx::kOutFlags2;
  p.match_name = std::string(fx::kMatchName);
  p.reserved_info = fx::kReservedInfo;
  p.support_url = o.support_url;
  return p;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "pipl_gen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: pipl_gen [--support-url URL] [--name NAME] [--entry-point NAME] "
               "[--outflags2 HEX] [--rsrc FILE] [--win-bin FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Overrides o;
  o.support_url = OSTRA_SUPPORT_URL;
  std::string rsrc, win_bin;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (std::strcmp(a, "--support-url") == 0) {
      o.support_url = argv[++i];
    } else if (std::strcmp(a, "--name") == 0) {
      o.name = argv[++i];
    } else if (std::strcmp(a, "--entry-point") == 0) {
      o.entry_point = argv[++i];
    } else if (std::strcmp(a, "--outflags2") == 0) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 16);
      if (*argv[i] == '\0' || *end != '\0' || v > 0xFFFFFFFFul) return Usage();
      o.has_outflags2 = true;
      o.outflags2 = static_cast<std::uint32_t>(v);
    } else if (std::strcmp(a, "--rsrc") == 0) {
      rsrc = argv[++i];
    } else if (std::strcmp(a, "--win-bin") == 0) {
      win_bin = argv[++i];
    } else {
      return Usage();
    }
  }
  if (rsrc.empty() && win_bin.empty()) return Usage();
  try {
    if (!rsrc.empty()) {
      const auto body =
          Encode(BuildPropertyList(Description(Layout::kMac, o), Layout::kMac), Layout::kMac);
      if (!WriteFile(rsrc,
                     ostra::pipl::WriteResourceFile(FourCC("PiPL"), fx::kPiPLResourceId, body)))
        return 1;
    }
    if (!win_bin.empty()) {
      const auto body = Encode(
          BuildPropertyList(Description(Layout::kWindows, o), Layout::kWindows), Layout::kWindows);
      if (!WriteFile(win_bin, body)) return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipl_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
