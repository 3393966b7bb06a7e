// Fuzz target: the host's image reader, through the entry fxhost reads every
// input with (ReadImage), under a memory limit as fxhost runs it. The
// input's first bytes choose its format as its name would: EXR, TIFF and
// JPEG go to OpenImageIO's readers (where the build has them), anything
// else to the PNG codec. PNG inputs of even size get their chunks'
// checksums recomputed, so that mutations reach past the checksum test;
// odd sizes keep them as mutated.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fxhost/images/codecs.h"
#include "fxhost/images/image_files.h"
#include "tests/fuzz/fuzz.h"

namespace {

// Chunk checksums (zlib's CRC-32, the one PNG uses).
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

void FixChecksums(std::string* png) {
  std::size_t at = 8;
  while (at + 12 <= png->size()) {
    auto* b = reinterpret_cast<std::uint8_t*>(png->data());
    const std::uint64_t len = std::uint64_t(b[at]) << 24 | std::uint64_t(b[at + 1]) << 16 |
                              std::uint64_t(b[at + 2]) << 8 | b[at + 3];
    if (at + 12 + len > png->size()) break;
    const std::uint32_t crc = Crc32(b + at + 4, std::size_t(len) + 4);
    for (int i = 0; i < 4; ++i)
      b[at + 8 + len + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    at += 12 + std::size_t(len);
  }
}

// The extension a file of these bytes would carry.
const char* Extension(const std::string& b) {
  auto starts = [&](const char* magic, std::size_t n) { return b.compare(0, n, magic, n) == 0; };
  if (starts("\x76\x2f\x31\x01", 4)) return ".exr";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return ".tif";
  if (starts("\xff\xd8", 2)) return ".jpg";
  return ".png";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fxhost::SetMemoryLimit(std::uint64_t{256} << 20);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string ext = Extension(bytes);
  const std::string path = "/tmp/ostra-fuzz-image-" + std::to_string(getpid()) + ext;
  if (ext == ".png" && size % 2 == 0) FixChecksums(&bytes);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  fxhost::Image image;
  std::string error;
  if (fxhost::ReadImage(path, fxhost::AlphaMode::kAsStored, &image, &error)) {
    // What was read is whole: its samples match its size.
    const std::size_t samples = std::size_t(image.width) * std::size_t(image.height) * 4;
    const std::size_t held = image.bit_depth == 32   ? image.rgbaf.size()
                             : image.bit_depth == 16 ? image.rgba.size()
                                                     : image.rgba8.size();
    if (held != samples) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // every refusal says why
  } else if (error.rfind("cannot load EXR/TIFF/JPEG support", 0) == 0) {
    // OpenImageIO's module must sit beside this program, or nothing of
    // those formats is fuzzed.
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
