#include "fxhost/cli/memory_budget.h"

#include <algorithm>
#include <vector>

#include "fxhost/images/image_files.h"

namespace fxhost::cli {
namespace {

// The largest size the headers of a frame pattern's files declare over the
// frames rendered, each side at most the largest a reader accepts (0 x 0
// for a file whose header cannot be read: such a file is still held to the
// limit when it is read).
void ProbedSize(const std::string& pattern, const std::vector<int>& frames, std::uint64_t* w,
                std::uint64_t* h) {
  *w = *h = 0;
  std::uint64_t most = 0;
  for (int f : frames) {
    std::uint32_t pw = 0, ph = 0;
    if (!ProbeImageSize(ExpandPattern(pattern, f), &pw, &ph)) continue;
    const std::uint64_t fw = std::min<std::uint64_t>(pw, 1u << 15);
    const std::uint64_t fh = std::min<std::uint64_t>(ph, 1u << 15);
    if (fw * fh > most) most = fw * fh, *w = fw, *h = fh;
  }
}

}  // namespace

std::uint64_t RunMemoryNeed(const Inputs& in, const RenderOptions& o,
                            const std::vector<int>& frames, std::uint64_t flight) {
  const std::uint64_t bpp = std::uint64_t(BytesPerPixel(in.scene.depth));
  auto world = [&](std::uint64_t w, std::uint64_t h) { return (w * bpp + 48) * h + 128; };
  // Images hold samples of 1, 2 or 4 bytes.
  auto image = [](std::uint64_t w, std::uint64_t h, int bytes) { return w * h * 4 * bytes; };
  auto bytes_of = [](const Image& img) { return img.bit_depth == 32 ? 4 : img.bit_depth / 8; };
  auto size_of = [&](const Source& src, const Image& img, std::uint64_t* w, std::uint64_t* h) {
    if (!src.numbered) {
      *w = std::uint64_t(img.width);
      *h = std::uint64_t(img.height);
    } else {
      ProbedSize(src.path, frames, w, h);
    }
  };
  bool any_numbered = in.layer.numbered;
  std::uint64_t held = 0, per_frame = 0;
  std::uint64_t lw = 0, lh = 0;
  size_of(in.layer, in.scene.layer, &lw, &lh);
  held += in.layer.numbered ? 0 : image(lw, lh, bytes_of(in.scene.layer));
  // A frame's file is decoded (16-bit samples at most) into its image, with
  // --linear then into floats.
  auto read = [&](std::uint64_t w, std::uint64_t h) {
    return ImageReadBytes(w, h, 4, 2) + (o.linear ? image(w, h, 4) : 0);
  };
  per_frame += in.layer.numbered ? read(lw, lh) : 0;
  per_frame += 2 * world(lw, lh);  // the output and the effect's own layer
  per_frame += image(lw, lh, in.scene.depth == Depth::kFloat ? 4 : 2) + lw * lh * 8;  // writing
  if (!o.raw.empty()) per_frame += lw * lh * bpp;
  for (std::size_t i = 0; i < in.sources.size(); ++i) {
    const Source& src = in.sources[i];
    std::uint64_t w = 0, h = 0;
    size_of(src, in.scene.images[i], &w, &h);
    any_numbered = any_numbered || src.numbered;
    if (src.numbered)
      per_frame += read(w, h);
    else
      held += image(w, h, bytes_of(in.scene.images[i]));
    per_frame += world(w, h);
  }
  return held * (any_numbered ? flight + 1 : 1) + per_frame * flight;
}

}  // namespace fxhost::cli
