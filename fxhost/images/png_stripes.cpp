#include "fxhost/images/png_stripes.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "fxhost/base/files.h"

namespace fxhost {
namespace {

// One stripe's compressed bytes and what the whole stream needs of it.
struct Stripe {
  std::vector<std::uint8_t> deflated;  // raw deflate, ending on a byte boundary
  std::uint32_t crc = 0;               // of "IDAT" and `deflated`
  std::uint32_t adler = 1;             // of the filtered rows
  std::size_t raw_size = 0;            // filtered rows' bytes
  bool ok = false;
};

// About 1 MiB of filtered rows per stripe (at least 16 rows): enough for
// deflate to find its matches, and a 4K frame spreads over every core.
std::int32_t RowsPerStripe(std::size_t row_bytes) {
  return std::int32_t(std::clamp<std::size_t>((std::size_t{1} << 20) / row_bytes, 16, 1 << 20));
}

void Put16(std::uint8_t* d, std::uint16_t v) {
  d[0] = std::uint8_t(v >> 8);
  d[1] = std::uint8_t(v);
}

// A world row as PNG samples: R, G, B, A at 8 bits, or 16 bits big-endian.
void RawRow(const HostWorld& world, std::int32_t y, std::uint8_t* d) {
  const std::uint8_t* r = world.row(y);
  const std::int32_t w = world.width();
  switch (world.depth()) {
    case Depth::k8: {
      const auto* p = reinterpret_cast<const PF_Pixel*>(r);
      for (std::int32_t x = 0; x < w; ++x, d += 4)
        d[0] = p[x].red, d[1] = p[x].green, d[2] = p[x].blue, d[3] = p[x].alpha;
      break;
    }
    case Depth::k16: {
      const auto* p = reinterpret_cast<const PF_Pixel16*>(r);
      for (std::int32_t x = 0; x < w; ++x, d += 8) {
        Put16(d, Range32768To65535(p[x].red)), Put16(d + 2, Range32768To65535(p[x].green));
        Put16(d + 4, Range32768To65535(p[x].blue)), Put16(d + 6, Range32768To65535(p[x].alpha));
      }
      break;
    }
    case Depth::kFloat: {
      const auto* p = reinterpret_cast<const PF_PixelFloat*>(r);
      auto q = [](float v) {
        const float k = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN -> 0
        return static_cast<std::uint16_t>(k * 65535.0f + 0.5f);
      };
      for (std::int32_t x = 0; x < w; ++x, d += 8) {
        Put16(d, q(p[x].red)), Put16(d + 2, q(p[x].green));
        Put16(d + 4, q(p[x].blue)), Put16(d + 6, q(p[x].alpha));
      }
      break;
    }
  }
}

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One of PNG's five filters applied to a row into `f`; returns the sum of
// the filtered bytes' magnitudes, read as signed.
template <int kType>
std::uint64_t Filter(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, int bpp,
                     std::uint8_t* f) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool first = i < std::size_t(bpp);
    const int a = first ? 0 : raw[i - bpp];
    const int b = prior[i];
    int pred = 0;
    if constexpr (kType == 1) pred = a;
    if constexpr (kType == 2) pred = b;
    if constexpr (kType == 3) pred = (a + b) / 2;
    if constexpr (kType == 4) pred = Paeth(a, b, first ? 0 : prior[i - bpp]);
    const std::uint8_t v = std::uint8_t(raw[i] - pred);
    f[i] = v;
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

// Filters `raw` (with `prior` the row above, zeros for the first) into
// out[0] (the filter type) and out[1..n]. Level 0 stores rows unfiltered;
// otherwise each of the five filters is tried and the one whose bytes, read
// as signed, sum smallest in magnitude is kept.
void FilterRow(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, int bpp,
               int level, std::uint8_t* out, std::uint8_t* scratch) {
  if (level == 0) {
    out[0] = 0;
    std::memcpy(out + 1, raw, n);
    return;
  }
  std::uint64_t best_sum = ~std::uint64_t{0};
  auto consider = [&](std::uint8_t type, std::uint64_t sum) {
    if (sum < best_sum) {
      best_sum = sum;
      out[0] = type;
      std::memcpy(out + 1, scratch, n);
    }
  };
  consider(0, Filter<0>(raw, prior, n, bpp, scratch));
  consider(1, Filter<1>(raw, prior, n, bpp, scratch));
  consider(2, Filter<2>(raw, prior, n, bpp, scratch));
  consider(3, Filter<3>(raw, prior, n, bpp, scratch));
  consider(4, Filter<4>(raw, prior, n, bpp, scratch));
}

// A chunk's CRC: of its type and its data.
std::uint32_t Crc(const char* type, const std::uint8_t* data, std::size_t size) {
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(type), 4);
  return std::uint32_t(size == 0 ? crc : crc32(crc, data, uInt(size)));  // zlib: null -> 0
}

// Filters and deflates rows [y0, y1) on its own: a fresh deflate stream, so
// the stripe needs nothing of the others, ended on a byte boundary (the last
// stripe ends the stream).
void DeflateStripe(const HostWorld& world, std::int32_t y0, std::int32_t y1, int level,
                   Stripe* stripe) {
  const int bpp = world.depth() == Depth::k8 ? 4 : 8;
  const std::size_t n = std::size_t(world.width()) * std::size_t(bpp);
  std::vector<std::uint8_t> prior(n, 0), raw(n), scratch(n);
  std::vector<std::uint8_t> filtered((n + 1) * std::size_t(y1 - y0));
  if (y0 > 0) RawRow(world, y0 - 1, prior.data());
  for (std::int32_t y = y0; y < y1; ++y) {
    RawRow(world, y, raw.data());
    FilterRow(raw.data(), prior.data(), n, bpp, level,
              filtered.data() + (n + 1) * std::size_t(y - y0), scratch.data());
    std::swap(prior, raw);
  }
  stripe->raw_size = filtered.size();
  stripe->adler = std::uint32_t(adler32(1, filtered.data(), uInt(filtered.size())));

  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  stripe->deflated.resize(deflateBound(&z, uLong(filtered.size())) + 16);
  z.next_in = filtered.data();
  z.avail_in = uInt(filtered.size());
  z.next_out = stripe->deflated.data();
  z.avail_out = uInt(stripe->deflated.size());
  const bool last = y1 == world.height();
  const int done = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  const bool ok = last ? done == Z_STREAM_END : (done == Z_OK && z.avail_in == 0);
  stripe->deflated.resize(z.total_out);
  deflateEnd(&z);
  if (!ok) return;
  stripe->crc = Crc("IDAT", stripe->deflated.data(), stripe->deflated.size());
  stripe->ok = true;
}

bool PutChunk(std::FILE* f, const char* type, const std::uint8_t* data, std::size_t size,
              std::uint32_t crc) {
  std::uint8_t head[8] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                          std::uint8_t(size >> 8),  std::uint8_t(size),
                          std::uint8_t(type[0]),    std::uint8_t(type[1]),
                          std::uint8_t(type[2]),    std::uint8_t(type[3])};
  const std::uint8_t tail[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                std::uint8_t(crc >> 8), std::uint8_t(crc)};
  return std::fwrite(head, 1, 8, f) == 8 && (size == 0 || std::fwrite(data, 1, size, f) == size) &&
         std::fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

bool WritePngStripes(const std::string& path, const HostWorld& world, int level,
                     const BandRunner& run, std::string* error) {
  if (world.width() <= 0 || world.height() <= 0) return SetError(error, "empty image");
  level = std::clamp(level, 0, 9);
  const bool deep = world.depth() != Depth::k8;
  const std::size_t row_bytes = std::size_t(world.width()) * (deep ? 8 : 4) + 1;
  const std::int32_t per_stripe = RowsPerStripe(row_bytes);
  const std::int32_t count = (world.height() + per_stripe - 1) / per_stripe;
  std::vector<Stripe> stripes(static_cast<std::size_t>(count));
  std::atomic<bool> out_of_memory{false};
  ForRowBands(run, world.height(), per_stripe, [&](std::int32_t y0, std::int32_t y1) {
    // Stripes may run on pool threads: memory running out is reported, not thrown.
    try {
      DeflateStripe(world, y0, y1, level, &stripes[std::size_t(y0 / per_stripe)]);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::length_error&) {
      out_of_memory = true;
    }
  });
  if (out_of_memory) throw std::bad_alloc();
  std::uint32_t adler = 1;
  for (const Stripe& s : stripes) {
    if (!s.ok) return SetError(error, "zlib could not compress the image");
    adler = std::uint32_t(adler32_combine(adler, s.adler, z_off_t(s.raw_size)));
  }

  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return SetError(error, std::strerror(errno));
  std::FILE* f = file.get();
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto w = std::uint32_t(world.width()), h = std::uint32_t(world.height());
  const std::uint8_t ihdr[13] = {std::uint8_t(w >> 24),
                                 std::uint8_t(w >> 16),
                                 std::uint8_t(w >> 8),
                                 std::uint8_t(w),
                                 std::uint8_t(h >> 24),
                                 std::uint8_t(h >> 16),
                                 std::uint8_t(h >> 8),
                                 std::uint8_t(h),
                                 std::uint8_t(deep ? 16 : 8),
                                 6 /* RGBA */,
                                 0,
                                 0,
                                 0};
  // The zlib header (32 KiB window; the level in FLEVEL, checked by FCHECK)
  // and the Adler-32 trailer are chunks of their own around the stripes'.
  const std::uint8_t flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  std::uint8_t zhead[2] = {0x78, std::uint8_t(flevel << 6)};
  zhead[1] = std::uint8_t(zhead[1] + (31 - (0x78 * 256 + zhead[1]) % 31) % 31);
  const std::uint8_t ztail[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                 std::uint8_t(adler >> 8), std::uint8_t(adler)};
  bool ok = std::fwrite(kSignature, 1, 8, f) == 8 &&
            PutChunk(f, "IHDR", ihdr, sizeof ihdr, Crc("IHDR", ihdr, sizeof ihdr)) &&
            PutChunk(f, "IDAT", zhead, 2, Crc("IDAT", zhead, 2));
  for (std::size_t i = 0; ok && i < stripes.size(); ++i)
    ok =
        PutChunk(f, "IDAT", stripes[i].deflated.data(), stripes[i].deflated.size(), stripes[i].crc);
  ok = ok && PutChunk(f, "IDAT", ztail, 4, Crc("IDAT", ztail, 4)) &&
       PutChunk(f, "IEND", nullptr, 0, Crc("IEND", nullptr, 0));
  if (!ok) return SetError(error, std::strerror(errno != 0 ? errno : EIO));
  return FinishWrite(std::move(file), error);
}

}  // namespace fxhost
