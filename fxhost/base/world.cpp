/*
 * Builds and checks HostWorld pixel buffers laid out as a leading guard span, rows of pixels each
 * followed by guard-filled padding, and a trailing guard span; the constructor also fills the
 * PF_EffectWorld record lent to the plug-in. Each non-empty world registers its buffer's address
 * range in a process-wide map under a mutex, so Containing can find it from any pointer into it,
 * and the destructor removes it. Afterwards, the damage checks compare guard bytes with kGuard,
 * and Hash and the constructor split rows into bands through a BandRunner.
 */
#include "fxhost/base/world.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace fxhost {
namespace {

// Every guard and padding byte starts as this value; the damage checks report any byte that no
// longer equals it.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;  // before the first and after the last row

// Live worlds by the address range of their buffers.
std::mutex g_worlds_mutex;
// Maps each buffer's start address to (one past its end, owning world); the map is allocated once
// and never deleted, so it stays usable however late a world is destroyed.
std::map<std::uintptr_t, std::pair<std::uintptr_t, const HostWorld*>>& Worlds() {
  static auto* worlds = new std::map<std::uintptr_t, std::pair<std::uintptr_t, const HostWorld*>>;
  return *worlds;
}

}  // namespace

int BitsPerChannel(Depth d) { return d == Depth::k8 ? 8 : d == Depth::k16 ? 16 : 32; }
// Four channels of BitsPerChannel bits is bits x 4 / 8 bytes: 4, 8 or 16.
int BytesPerPixel(Depth d) { return BitsPerChannel(d) / 2; }
PF_PixelFormat PixelFormatOf(Depth d) {
  return d == Depth::k8    ? PF_PixelFormat_ARGB32
         : d == Depth::k16 ? PF_PixelFormat_ARGB64
                           : PF_PixelFormat_ARGB128;
}

void ForRowBands(const BandRunner& run, std::int32_t rows, std::int32_t rows_per_band,
                 const std::function<void(std::int32_t first, std::int32_t last)>& fn) {
  if (rows <= 0) return;
  rows_per_band = std::max(rows_per_band, 1);
  // Ceiling division; each band gets [first, last) with last exclusive, e.g. 10 rows at 4 a band
  // gives 0..4, 4..8 and 8..10.
  const std::int32_t bands = (rows + rows_per_band - 1) / rows_per_band;
  auto band = [&](std::int32_t b) {
    fn(b * rows_per_band, std::min(rows, (b + 1) * rows_per_band));
  };
  if (!run || bands == 1) {
    for (std::int32_t b = 0; b < bands; ++b) band(b);
  } else {
    run(bands, band);
  }
}

std::int32_t RowsPerBand(std::int32_t width, Depth depth) {
  // Row bytes are floored at 1 so a zero width cannot divide by zero; e.g. 3840 float pixels is
  // 61440 bytes a row, and 1048576 / 61440 gives 17 rows a band.
  const std::int64_t row = std::max<std::int64_t>(std::int64_t(width) * BytesPerPixel(depth), 1);
  return std::int32_t(std::clamp<std::int64_t>((std::int64_t{1} << 20) / row, 1, 1 << 20));
}

void HostWorld::Free::operator()(std::uint8_t* p) const {
  // Must mirror Allocate: the aligned operator new pairs with the aligned delete, plain new[] with
  // delete[].
  if (huge)
    ::operator delete (p, std::align_val_t{kHugePage});
  else
    delete[] p;
}

// Large worlds are aligned to and advised into huge pages: a 4K frame's
// world then faults in as a few dozen pages instead of thousands, each fault
// costing about as much on a busy machine.
HostWorld::Buffer HostWorld::Allocate(std::size_t size) {
  // Under two huge pages (4 MiB) plain new[] is used; larger sizes round up to whole 2 MiB pages,
  // e.g. 5 MiB to 6 MiB, so madvise covers the whole allocation.
  if (size < 2 * kHugePage) return Buffer(new std::uint8_t[size], Free{false});
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  Buffer b(static_cast<std::uint8_t*>(::operator new (rounded, std::align_val_t{kHugePage})),
           Free{true});
#ifdef MADV_HUGEPAGE
  madvise(b.get(), rounded, MADV_HUGEPAGE);
#endif
  return b;
}

std::uint64_t HostWorld::BytesFor(std::int64_t width, std::int64_t height, Depth depth,
                                  std::int32_t row_padding) {
  // Negative padding counts as none. E.g. width 100 at 8 bits with padding 48 is 448 row bytes, so
  // 10 rows take 128 + 4480 = 4608 bytes.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return 0;
  const std::int64_t rowbytes = width * BytesPerPixel(depth) + std::max(row_padding, 0);
  if (rowbytes > INT32_MAX) return 0;
  return kGuardBytes * 2 + std::uint64_t(rowbytes) * std::uint64_t(height);
}

bool HostWorld::Holds(const PF_EffectWorld& r) const {
  if (r.width < 0 || r.height < 0) return false;
  if (r.width == 0 || r.height == 0) return true;
  const auto first = reinterpret_cast<std::uintptr_t>(buf_.get()) + offset_;
  const std::uintptr_t end = first + std::uintptr_t(record_.rowbytes) * std::uintptr_t(height());
  const auto data = reinterpret_cast<std::uintptr_t>(r.data);
  const std::int64_t row = std::int64_t(r.width) * BytesPerPixel(depth_);
  // Data before the first row lies outside; a stride shorter than the record's own pixels would
  // make its rows overlap, so that is refused too.
  if (data < first || r.rowbytes < row) return false;
  // The last row's last byte, in 64 bits: no size overflows there.
  const std::uint64_t last = std::uint64_t(data - first) +
                             std::uint64_t(r.height - 1) * std::uint64_t(r.rowbytes) +
                             std::uint64_t(row);
  // end - first is the world's rowbytes x height, so a record may reach into row padding but not
  // into the trailing guard.
  return last <= end - first;
}

HostWorld::HostWorld(std::int32_t width, std::int32_t height, Depth depth, bool writeable,
                     std::int32_t row_padding, Pixels pixels, const BandRunner& run)
    : depth_(depth) {
  // Negative sizes give an empty world, which still owns a buffer holding just the two guard
  // spans.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (BytesFor(width, height, depth, row_padding) == 0) throw std::bad_alloc();
  const std::size_t packed = std::size_t(width) * BytesPerPixel(depth);
  const std::int32_t rowbytes = std::int32_t(packed) + std::max(row_padding, 0);
  // Each byte is written once: the guards, each row's padding, and the
  // pixels only when they must start out zero (page by page as the bands
  // reach them, so that a large world's pages fault in on every thread).
  size_ = kGuardBytes * 2 + std::size_t(rowbytes) * std::size_t(height);
  // Allocate leaves the bytes unset; with kUnset the pixel bytes stay that way until the caller
  // writes them.
  buf_ = Allocate(size_);
  offset_ = kGuardBytes;
  std::memset(buf_.get(), kGuard, kGuardBytes);
  std::memset(buf_.get() + size_ - kGuardBytes, kGuard, kGuardBytes);
  // Each band writes only its own rows, so bands on different threads never touch the same bytes.
  ForRowBands(run, height, RowsPerBand(width, depth), [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      std::uint8_t* r = buf_.get() + offset_ + std::size_t(y) * std::size_t(rowbytes);
      if (pixels == Pixels::kZero) std::memset(r, 0, packed);
      std::memset(r + packed, kGuard, std::size_t(rowbytes) - packed);
    }
  });
  record_.world_flags =
      (depth == Depth::k8 ? 0 : PF_WorldFlag_DEEP) | (writeable ? PF_WorldFlag_WRITEABLE : 0);
  // An empty world lends null data and is not registered, so Containing never returns it and the
  // destructor skips the erase.
  record_.data =
      width > 0 && height > 0 ? reinterpret_cast<PF_PixelPtr>(buf_.get() + offset_) : nullptr;
  record_.rowbytes = rowbytes;
  record_.width = width;
  record_.height = height;
  record_.extent_hint = PF_LRect{0, 0, width, height};
  record_.pix_aspect_ratio = PF_RationalScale{1, 1};
  if (record_.data) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buf_.get());
    std::lock_guard<std::mutex> lock(g_worlds_mutex);
    Worlds()[begin] = {begin + size_, this};
  }
}

HostWorld::~HostWorld() {
  if (!record_.data) return;
  std::lock_guard<std::mutex> lock(g_worlds_mutex);
  Worlds().erase(reinterpret_cast<std::uintptr_t>(buf_.get()));
}

const HostWorld* HostWorld::Containing(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::lock_guard<std::mutex> lock(g_worlds_mutex);
  // upper_bound gives the first buffer starting after a; only the one before it can hold a. E.g.
  // with buffers 1000..2000 and 3000..4000, address 2500 steps back to 1000 and fails the end
  // test.
  auto it = Worlds().upper_bound(a);
  if (it == Worlds().begin()) return nullptr;
  --it;
  return a < it->second.first ? it->second.second : nullptr;
}

namespace {

// The first and last byte of a span that differ from the guard value, as
// "bytes A..B", or empty.
std::string Changed(const std::uint8_t* p, std::size_t n) {
  std::size_t first = n, last = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != kGuard) {
      first = std::min(first, i);
      last = i;
    }
  // first still equal to n means every byte matched; changed bytes 3 and 10 give "bytes 3..10".
  if (first == n) return "";
  return "bytes " + std::to_string(first) + ".." + std::to_string(last);
}

}  // namespace

std::string HostWorld::OutsideDamage() const {
  const std::string n = std::to_string(kGuardBytes);
  if (std::string d = Changed(buf_.get(), kGuardBytes); !d.empty())
    return "the " + n + " bytes before the first row (" + d + ")";
  if (std::string d = Changed(buf_.get() + size_ - kGuardBytes, kGuardBytes); !d.empty())
    return "the " + n + " bytes after the last row (" + d + ")";
  return "";
}

std::string HostWorld::PaddingDamage() const {
  const std::size_t packed = std::size_t(record_.width) * BytesPerPixel(depth_);
  const std::size_t padding = std::size_t(record_.rowbytes) - packed;
  std::string first;
  int rows = 0;
  for (std::int32_t y = 0; y < record_.height; ++y)
    if (std::string d = Changed(row(y) + packed, padding); !d.empty()) {
      if (!rows) first = "row " + std::to_string(y) + ", " + d + " past its pixels";
      ++rows;
    }
  if (!rows) return "";
  return "the padding of " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
         " (first: " + first + ")";
}

std::vector<std::uint8_t> HostWorld::Packed() const {
  const std::size_t packed = std::size_t(record_.width) * BytesPerPixel(depth_);
  std::vector<std::uint8_t> out(packed * std::size_t(record_.height));
  for (std::int32_t y = 0; y < record_.height; ++y)
    std::memcpy(out.data() + std::size_t(y) * packed, row(y), packed);
  return out;
}

std::uint64_t HostWorld::Hash(const BandRunner& run) const {
  const std::size_t packed = std::size_t(record_.width) * BytesPerPixel(depth_);
  const std::int32_t per_band = RowsPerBand(record_.width, depth_);
  const std::int32_t height = record_.height;
  // One digest per band, stored at y0 / per_band so the combined hash follows row order whatever
  // order the bands finish in; padding is never hashed.
  std::vector<XXH64_hash_t> bands(std::size_t(std::max((height + per_band - 1) / per_band, 0)));
  ForRowBands(run, height, per_band, [&](std::int32_t y0, std::int32_t y1) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    for (std::int32_t y = y0; y < y1; ++y) XXH3_64bits_update(&state, row(y), packed);
    bands[std::size_t(y0 / per_band)] = XXH3_64bits_digest(&state);
  });
  // The band digests are hashed again as one byte array; an empty world hashes zero bytes.
  return XXH3_64bits(bands.data(), bands.size() * sizeof(XXH64_hash_t));
}

}  // namespace fxhost
