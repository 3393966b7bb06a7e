// Loading plug-ins that are not what they claim: each refusal is a clear
// error of its own kind, never a crash.
#include "fxhost/loader/plugin.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pipl/pipl.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

using ostra::pipl::FourCC;
using Kind = LoadError::Kind;

// Replaces any existing file with exactly these bytes; binary mode keeps them from any newline
// translation.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The real plug-in's resource file with the data of some properties replaced.
std::vector<std::uint8_t> PatchedRsrc(std::vector<std::uint32_t> keys,
                                      const std::vector<std::uint8_t>& data) {
  // The resource file sits beside the built plug-in under the same name, e.g. "dir/plugin.so"
  // becomes "dir/plugin.rsrc".
  const auto file = ReadBytes(fs::path(kPlugin).replace_extension(".rsrc").string());
  std::string error;
  // The same type and id are passed to WriteResourceFile below, so the patched properties come
  // back as the same resource.
  auto body = ostra::pipl::ReadResourceFile(file, FourCC("PiPL"), 16000, &error);
  EXPECT_TRUE(body) << error;
  // Decoded with the Mac layout, the same one Encode uses below, so unpatched properties are
  // rewritten as they were.
  auto list = ostra::pipl::Decode(*body, ostra::pipl::Layout::kMac, &error);
  EXPECT_TRUE(list) << error;
  // Counts matches over all keys together: patching ma64 and mi64, each present once, must give 2,
  // so a missing key fails the expectation.
  int found = 0;
  for (auto& p : list->properties)
    for (std::uint32_t key : keys)
      if (p.key == key) p.data = data, ++found;
  EXPECT_EQ(found, int(keys.size()));
  return ostra::pipl::WriteResourceFile(FourCC("PiPL"), 16000,
                                        ostra::pipl::Encode(*list, ostra::pipl::Layout::kMac));
}

struct LoadCase {
  const char* name;
  Kind kind;
  const char* message;
  // Prepares dir/p.so (and dir/p.rsrc) for the case.
  void (*prepare)(const ScratchDir& dir);
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Each case gets a fresh ScratchDir; std::filesystem::copy_file by default refuses to overwrite,
// so this runs at most once per directory.
void CopyPlugin(const ScratchDir& dir) { fs::copy_file(kPlugin, dir / "p.so"); }

const LoadCase kCases[] = {
    {"missing_file", Kind::kMissingFile, "no such file", [](const ScratchDir&) {}},
    {"text_file", Kind::kNotAPlugin, "not a loadable plug-in",
     [](const ScratchDir& dir) {
       // Five bytes of text, not a module, at the plug-in's path.
       WriteFile(dir / "p.so", {'h', 'e', 'l', 'l', 'o'});
     }},
    {"no_rsrc", Kind::kMissingPipl, "no PiPL", CopyPlugin},
    {"corrupt_rsrc", Kind::kMissingPipl, "no PiPL",
     [](const ScratchDir& dir) {
       CopyPlugin(dir);
       // A resource file that exists but holds only 0xEE bytes is refused with the same kind as a
       // missing one.
       WriteFile(dir / "p.rsrc", std::vector<std::uint8_t>(40, 0xEE));
     }},
    {"kind_not_effect", Kind::kNotAnEffect, "'eFLT', not 'eFKT'",
     [](const ScratchDir& dir) {
       CopyPlugin(dir);
       // The built plug-in declares 'eFKT', as checked at the end of this file; 'eFLT' must be
       // named in the refusal.
       WriteFile(dir / "p.rsrc", PatchedRsrc({FourCC("kind")}, {'e', 'F', 'L', 'T'}));
     }},
    {"missing_entry_point", Kind::kMissingEntryPoint, "missing entry point NoSuchMain",
     [](const ScratchDir& dir) {
       // The length byte 10 is followed by the ten characters of NoSuchMain; both the ma64 and
       // mi64 properties get this name.
       CopyPlugin(dir);
       // Pascal strings naming a function the module does not export.
       const std::vector<std::uint8_t> name = {10,  'N', 'o', 'S', 'u', 'c',
                                               'h', 'M', 'a', 'i', 'n'};
       WriteFile(dir / "p.rsrc", PatchedRsrc({FourCC("ma64"), FourCC("mi64")}, name));
     }},
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, RefusedWithItsReason) {
  const LoadCase& c = GetParam();
  ScratchDir dir;
  c.prepare(dir);
  LoadError error;
  EXPECT_FALSE(Plugin::Load(dir / "p.so", &error));
  EXPECT_EQ(error.kind, c.kind) << error.message;
  // The message only has to contain the case's text, not equal it.
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
}

// Cases are named by their name field, e.g. Plugins/Load.RefusedWithItsReason/no_rsrc.
INSTANTIATE_TEST_SUITE_P(Plugins, Load, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Load, BuiltPluginLoadsWithItsPipl) {
  LoadError error;
  auto p = Plugin::Load(kPlugin, &error);
  ASSERT_TRUE(p) << error.message;
  EXPECT_EQ(p->properties().kind, FourCC("eFKT"));
  EXPECT_EQ(p->entry_point_name(), "EffectMain");
  // Both the main and the data entry points must have been resolved from the module.
  EXPECT_TRUE(p->effect_main() && p->data_entry());
}

}  // namespace
}  // namespace fxhost::test
