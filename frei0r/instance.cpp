// A frei0r instance: controls, images and the frame's round trip through
// the renderer.
#include "frei0r/instance.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "render/bands.h"

namespace ostra::frei0r {
namespace {

static_assert(std::endian::native == std::endian::little);

// frei0r's RGBA8888 stores bytes red, green, blue, alpha; the renderer's
// 8-bit worlds alpha, red, green, blue: one byte rotation of each pixel.
void RgbaToArgb(const std::uint32_t* in, std::uint32_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::rotl(in[i], 8);
}
void ArgbToRgba(const std::uint32_t* in, std::uint32_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::rotr(in[i], 8);
}

}  // namespace

Instance::Instance(std::int32_t width, std::int32_t height, std::shared_ptr<BandPool> pool)
    : width_(width), height_(height), pool_(std::move(pool)) {
  for (int c = 0; c < kNumControls; ++c)
    if (!kControls[c].is_path) values_[c] = Frei0rValue(Control(c), kControls[c].dflt);
  const std::size_t n = std::size_t(width) * std::size_t(height);
  in_.resize(n);
  out_.resize(n);
}

void Instance::SetPath(int index, const char* path) { slots_[index].path = path ? path : ""; }

bool Instance::Refresh(Control c) {
  Slot& s = slots_[c];
  if (s.tried && s.read_path == s.path) return s.ok || s.path.empty();
  s.read_path = s.path;
  s.tried = true;
  s.ok = false;
  s.image = ArgbImage{};
  if (s.path.empty()) return true;
  std::string error;
  s.ok = ReadPng(s.path, &s.image, &error);
  if (!s.ok) {
    s.image = ArgbImage{};
    std::fprintf(stderr, "ostrafelwinder: %s \"%s\": %s; frames pass through unchanged\n",
                 kControls[c].name, s.path.c_str(), error.c_str());
  }
  return s.ok;
}

void Instance::Update(const std::uint32_t* in, std::uint32_t* out) {
  const std::size_t n = in_.size();
  const bool sprite_ok = Refresh(kPngLayer);
  const bool matte_ok = Refresh(kMatteLayer);
  const ArgbImage& sprite = slots_[kPngLayer].image;
  const ArgbImage& matte = slots_[kMatteLayer].image;
  if (!sprite_ok || !matte_ok || !HasPixels(sprite.world)) {
    if (in != out) std::memmove(out, in, n * 4);
    return;
  }
  // Without a matte the input frame is the mask, so it stays apart from the
  // output the stamps are drawn on.
  const bool own_alpha = !HasPixels(matte.world);
  if (own_alpha) {
    RgbaToArgb(in, in_.data(), n);
    std::memcpy(out_.data(), in_.data(), n * 4);
  } else {
    RgbaToArgb(in, out_.data(), n);
  }
  const World out_world{out_.data(), width_ * 4, width_, height_, PixelFormat::k8Bit};
  const World mask =
      own_alpha ? World{in_.data(), width_ * 4, width_, height_, PixelFormat::k8Bit} : matte.world;
  PreparedScatter pass;
  if (pass.Prepare(ResolveSettings(values_), sprite.world, mask, FrameOf(out_world), out_world) !=
      ScatterStatus::kOk) {
    if (in != out) std::memmove(out, in, n * 4);
    return;
  }
  pool_->Draw(pass, BandCount(height_));
  ArgbToRgba(out_.data(), out, n);
}

}  // namespace ostra::frei0r
