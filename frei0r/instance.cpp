// A frei0r instance: controls, images and the frame's round trip through
// the renderer.
#include "frei0r/instance.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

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

// One frame's two passes over horizontal bands: the input into the
// renderer's order (and, when it is the mask, copied to the output), then
// the stamps drawn and the rows turned back, each band on its own rows.
struct FrameBands {
  const std::uint32_t* in;
  std::uint32_t* out;
  std::uint32_t* mask;  // the input in the renderer's order; null with a matte file
  std::uint32_t* argb;  // the output in the renderer's order
  std::int32_t width, height, bands;
  const PreparedScatter* pass = nullptr;

  // First pixel and pixel count of band i.
  std::pair<std::size_t, std::size_t> Span(std::int32_t i) const {
    const RowRange r = BandRows(height, bands, i);
    return {std::size_t(r.y0) * std::size_t(width), std::size_t(r.y1 - r.y0) * std::size_t(width)};
  }
  static void ConvertIn(void* context, std::int32_t i) {
    const auto& f = *static_cast<const FrameBands*>(context);
    const auto [at, n] = f.Span(i);
    if (f.mask == nullptr) {
      RgbaToArgb(f.in + at, f.argb + at, n);
    } else {
      for (std::size_t i = at; i < at + n; ++i) f.mask[i] = f.argb[i] = std::rotl(f.in[i], 8);
    }
  }
  static void DrawAndConvertOut(void* context, std::int32_t i) {
    const auto& f = *static_cast<const FrameBands*>(context);
    const RowRange r = BandRows(f.height, f.bands, i);
    f.pass->RenderRows(r.y0, r.y1);
    const auto [at, n] = f.Span(i);
    ArgbToRgba(f.argb + at, f.out + at, n);
  }
};

}  // namespace

Instance::Instance(std::int32_t width, std::int32_t height, std::shared_ptr<BandPool> pool)
    : width_(width), height_(height), pool_(std::move(pool)) {
  for (const controls::Control& c : controls::kControls)
    if (!IsPath(c.id)) values_[c.id] = Frei0rValue(c.id, c.dflt);
  const std::size_t n = std::size_t(width) * std::size_t(height);
  in_.resize(n);
  out_.resize(n);
}

void Instance::SetPath(controls::Id id, const char* path) { SlotOf(id).path = path ? path : ""; }

bool Instance::Refresh(controls::Id id) {
  Slot& s = SlotOf(id);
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
                 controls::ControlOf(id).name, s.path.c_str(), error.c_str());
  }
  return s.ok;
}

void Instance::PassThrough(const std::uint32_t* in, std::uint32_t* out) const {
  if (in != out) std::memmove(out, in, in_.size() * 4);
}

void Instance::Update(const std::uint32_t* in, std::uint32_t* out) {
  const bool sprite_ok = Refresh(kPngLayer);
  const bool matte_ok = Refresh(kMatteLayer);
  const ArgbImage& sprite = SlotOf(kPngLayer).image;
  const ArgbImage& matte = SlotOf(kMatteLayer).image;
  if (!sprite_ok || !matte_ok || !HasPixels(sprite.world)) {
    PassThrough(in, out);
    return;
  }
  // Without a matte the input frame is the mask, so it stays apart from the
  // output the stamps are drawn on.
  const bool own_alpha = !HasPixels(matte.world);
  FrameBands work{
      in, out, own_alpha ? in_.data() : nullptr, out_.data(), width_, height_, BandCount(height_)};
  pool_->Run(work.bands, &FrameBands::ConvertIn, &work);
  const World out_world{out_.data(), width_ * 4, width_, height_, PixelFormat::k8Bit};
  const World mask =
      own_alpha ? World{in_.data(), width_ * 4, width_, height_, PixelFormat::k8Bit} : matte.world;
  PreparedScatter pass;
  if (pass.Prepare(SettingsOf(values_), sprite.world, mask, FrameOf(out_world), out_world) !=
      ScatterStatus::kOk) {
    PassThrough(in, out);
    return;
  }
  work.pass = &pass;
  pool_->Run(work.bands, &FrameBands::DrawAndConvertOut, &work);
}

}  // namespace ostra::frei0r
