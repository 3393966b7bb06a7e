// Host-owned pixel worlds: memory allocated at the render's depth with rows
// padded beyond width x bytes per pixel and guard bytes around the pixels,
// so that an addressing mistake in the plug-in shows. Images become worlds
// and worlds images in fxhost/images/world_image.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/ae_effect.h"

namespace fxhost {

enum class Depth { k8, k16, kFloat };

int BitsPerChannel(Depth d);  // 8, 16, 32
int BytesPerPixel(Depth d);   // 4, 8, 16
PF_PixelFormat PixelFormatOf(Depth d);

// Runs fn(band) once for every band in [0, bands), on several threads at once
// where it can; an empty runner runs them in order on the calling thread.
using BandRunner =
    std::function<void(std::int32_t bands, const std::function<void(std::int32_t band)>& fn)>;
// Splits `rows` rows into bands of about `rows_per_band` rows (at least one;
// the band count depends on the rows only) and calls fn(first, last) for each
// through `run`.
void ForRowBands(const BandRunner& run, std::int32_t rows, std::int32_t rows_per_band,
                 const std::function<void(std::int32_t first, std::int32_t last)>& fn);
// Rows of a band of a world `width` pixels wide: about 1 MiB of pixels, big
// enough to amortise handing it to a thread, small enough that a 4K frame
// spreads over every core.
std::int32_t RowsPerBand(std::int32_t width, Depth depth);

class HostWorld {
 public:
  // `row_padding`: bytes after each row's pixels (guard bytes; rowbytes is
  // width x bytes per pixel plus this). The pixels start out zero, or unset
  // for a world whose every pixel the caller then writes (Fill from an image
  // of its size); rows are prepared in bands through `run`.
  enum class Pixels { kZero, kUnset };
  HostWorld(std::int32_t width, std::int32_t height, Depth depth, bool writeable,
            std::int32_t row_padding = kDefaultRowPadding, Pixels pixels = Pixels::kZero,
            const BandRunner& run = {});
  static constexpr std::int32_t kDefaultRowPadding = 48;
  ~HostWorld();
  HostWorld(const HostWorld&) = delete;
  HostWorld& operator=(const HostWorld&) = delete;

  // The live world whose pixel memory holds `address` (a world record's
  // `data`, also one pointing inside the world), or null. Lets the suites
  // tell a world's depth from any copy of its record.
  static const HostWorld* Containing(const void* address);

  // The bytes a world of this size takes (guards and padded rows), or 0 when
  // its sizes are negative or its row bytes do not fit a record's 32 bits.
  // The constructor throws std::bad_alloc for such a size.
  static std::uint64_t BytesFor(std::int64_t width, std::int64_t height, Depth depth,
                                std::int32_t row_padding = kDefaultRowPadding);

  // True when `r` (a record whose data lies in this world: a copy of the
  // one lent, or of a part of it) describes pixels inside this world's rows:
  // its width, height and row bytes, at this world's depth, reach no byte
  // past the world's last row.
  bool Holds(const PF_EffectWorld& r) const;

  // The record lent to the plug-in; its `data` is null for an empty world.
  PF_EffectWorld* record() { return &record_; }
  const PF_EffectWorld& view() const { return record_; }
  Depth depth() const { return depth_; }
  std::int32_t width() const { return record_.width; }
  std::int32_t height() const { return record_.height; }
  std::uint8_t* row(std::int32_t y) {
    return buf_.get() + offset_ + std::size_t(y) * std::size_t(record_.rowbytes);
  }
  const std::uint8_t* row(std::int32_t y) const {
    return buf_.get() + offset_ + std::size_t(y) * std::size_t(record_.rowbytes);
  }

  // True when nothing was written into the row padding or the guard bytes.
  bool GuardsIntact() const { return OutsideDamage().empty() && PaddingDamage().empty(); }
  // Where bytes around the world's memory (before its first row, after its
  // last row's padding) were overwritten, or empty when none were.
  std::string OutsideDamage() const;
  // Which rows' padding was overwritten ("the padding of 32 rows (first:
  // row 0, bytes 1..47 past its pixels)"), or empty. The padding is part of the
  // world's rowbytes x height, so writing it harms nothing, but no pixel
  // lives there.
  std::string PaddingDamage() const;
  // Pixels as the world holds them: rows packed, channels alpha, red, green,
  // blue, 1/2/4 bytes per channel in the machine's byte order.
  std::vector<std::uint8_t> Packed() const;
  // A hash of the pixels (xxHash's XXH3 of bands of rows, combined), to
  // notice changes to a world that must stay as lent; the bands run through
  // `run`.
  std::uint64_t Hash(const BandRunner& run = {}) const;

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  struct Free {
    bool huge;  // allocated aligned to huge pages
    void operator()(std::uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], Free>;
  static Buffer Allocate(std::size_t size);

  Buffer buf_;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
  Depth depth_;
  PF_EffectWorld record_{};
};

// Channel values from one range to another, rounded to nearest: a file's 8-
// or 16-bit samples (0..255, 0..65535) and a 16-bit world's (0..32768), for
// images and fill colours alike. Inline: the conversions of whole worlds
// call them once a sample.
// 0..65535 -> 0..32768
inline std::uint16_t Range65535To32768(std::uint32_t v) {
  return static_cast<std::uint16_t>((std::uint64_t{v} * 65536u + 65535u) / 131070u);
}
// 0..32768 -> 0..65535 (above 32768 counts as 32768)
inline std::uint16_t Range32768To65535(std::uint32_t v) {
  constexpr std::uint32_t kMax = PF_MAX_CHAN16;
  v = v < kMax ? v : kMax;
  return static_cast<std::uint16_t>((std::uint64_t{v} * 65535u + 16384u) / 32768u);
}
// 0..65535 -> 0..255
inline std::uint8_t Range65535To255(std::uint32_t v) {
  return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + 32767u) / 65535u);
}
// 0..255 -> 0..32768
inline std::uint16_t Range255To32768(std::uint32_t v) {
  return static_cast<std::uint16_t>((v * 32768u + 127u) / 255u);
}

}  // namespace fxhost
