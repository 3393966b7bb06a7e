// The PNG reader shared by the frei0r filter and fxhost, hardened against
// hostile files: only a regular file is read (opened without blocking, so
// that a named pipe is refused instead of waited on); sides beyond 32768
// pixels, chunks beyond 64 MiB and a header that declares more pixels than
// the file's bytes can hold are refused before any pixel memory is taken;
// every chunk's checksum is checked, the chunks after the image data too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostra::png {

// What the header declares, as the pixels are decoded: RGBA samples of 8
// bits (sources of up to 8 bits) or 16 bits (16-bit sources).
struct Header {
  std::uint32_t width = 0, height = 0;
  int bits = 8;
};

// Where the pixels of a header that passed go: width x height x 4 samples of
// bits / 8 bytes, rows packed. Returns null with *error set to refuse the
// image (a memory limit, say); may throw std::bad_alloc, which leaves
// ReadRgba.
using Destination = std::function<void*(const Header& header, std::string* error)>;

// Decodes the PNG at `path` as RGBA, straight into `destination`: any colour
// type and bit depth, a tRNS chunk as alpha, 16-bit samples in the machine's
// byte order. False with the reason in *error (without the file's name).
bool ReadRgba(const std::string& path, const Destination& destination, std::string* error);

// True when a file of `file_size` bytes can hold `bits` of pixel data:
// deflate packs at most about 1032 bytes into one, so a shorter file cannot
// (a PNG header of 68 bytes may declare 8 GiB).
inline bool FileCanHold(std::uint64_t bits, long long file_size) {
  return bits / 8 <= (std::uint64_t(file_size < 0 ? 0 : file_size) + 1) * 1032;
}

// The refusal of a header that declares more pixels than its file can hold.
inline std::string ImplausibleSizeText(std::uint64_t width, std::uint64_t height,
                                       long long file_size) {
  return "not a valid PNG: its header declares " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels, more than its " + std::to_string(file_size) +
         " bytes can hold";
}

}  // namespace ostra::png
