// Helpers shared by the fxhost tests: paths of the built binaries and the
// fixtures, scratch directories, running the CLI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fxhost/images/codecs.h"

namespace fxhost::test {

namespace fs = std::filesystem;

inline const std::string kPlugin = OSTRA_PLUGIN;  // the built Ostrafelwinder.so
inline const std::string kFakeEffect = OSTRA_FAKE_EFFECT;
inline const std::string kFxhost = OSTRA_FXHOST;
inline const fs::path kFixtures = OSTRA_FIXTURES;

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The faulty test effect (FXHOST_FAKE names its fault) in `dir`, with the
// real plug-in's PiPL beside it; returns the module's path.
fs::path InstallFakeEffect(const ScratchDir& dir);

std::string Fix(const std::string& name);  // tests/fixtures/fxhost/NAME

std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string Slurp(const std::string& path);  // a file's bytes
void Spit(const std::string& path, const std::string& bytes);
// `text` (an argument or a message) with every "@NAME" made `dir`/NAME; a
// name ends at a space, ':', ';' or '"'.
std::string Expand(const ScratchDir& dir, std::string text);
std::vector<std::string> Expand(const ScratchDir& dir, const std::vector<std::string>& args);

// A small file system of its own (tmpfs) at `dir`, so that a disk can be
// filled, or refuse writes, without touching the machine's; unmounted at
// the end. Needs the right to mount (root): Mounted() says whether it
// worked.
class ScratchDisk {
 public:
  ScratchDisk(const std::string& dir, const char* size, bool read_only = false);
  ~ScratchDisk();
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;
  bool Mounted() const { return mounted_; }
  // Fills the disk but `left` bytes (rounded to its pages), and empties it.
  void Fill(std::size_t left);
  void Empty();

 private:
  std::string dir_;
  bool mounted_ = false;
};
std::uint64_t FileHash(const std::string& path);  // FNV-1a of the file's bytes

struct RunResult {
  int code = -1;
  std::string out, err;
};
// Runs fxhost with the given arguments (no shell interpretation of them).
RunResult RunFxhost(const std::vector<std::string>& args, const std::string& env = "");
// The same with another program (a copy of fxhost elsewhere, say).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& env = "");

Image Fixture(const std::string& name);  // tests/fixtures/fxhost/NAME

// Writes a straight float image as an EXR (premultiplied, as EXR holds it)
// through the built fxhost's OpenImageIO module; false where the build has
// none.
bool WriteTestExr(const std::string& path, Image image);

// A w x h image of the given bit depth with every sample 0.
Image BlankImage(std::int32_t w, std::int32_t h, int bit_depth = 8);
// The red, green, blue and alpha samples of pixel (x, y) of an 8-bit image.
std::uint8_t* SamplesAt(Image& img, int x, int y);

}  // namespace fxhost::test
