// Seeded random streams addressed by key rather than drawn in sequence: the
// value of stream `s` for stamp `key` under `seed` depends on those three
// alone, so a stamp's own variation never shifts when another stamp is added,
// removed or varied, and one stream never disturbs another. Integer hashing
// only: the same values on every processor.
#pragma once

#include <cstdint>

namespace ostra {

// The streams. New ones are appended: a stream's number is part of the picture.
enum class Stream : std::uint32_t {
  kSize = 1,     // a stamp's size factor
  kOpacity = 2,  // a stamp's opacity factor
  kAngle = 3,    // a stamp's own angle (where it is not drawn from the grid's generator)
  kLayout = 4,   // reserved for the organic layout's own draws (it may derive sub-streams)
};

// A 64-bit mix of all bits of x (the finaliser of SplitMix64).
constexpr std::uint64_t Mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// 64 well-mixed bits of stream `s` for `key` under `seed`.
constexpr std::uint64_t StreamBits(std::int32_t seed, Stream s, std::uint64_t key) {
  const std::uint64_t h = Mix64(static_cast<std::uint32_t>(seed) ^
                                (std::uint64_t{static_cast<std::uint32_t>(s)} << 32));
  return Mix64(h ^ Mix64(key + 0x9e3779b97f4a7c15ull));
}

// A value in [0, 1) on a grid of 2^-24, exact in single precision.
constexpr float StreamUnit(std::int32_t seed, Stream s, std::uint64_t key) {
  return static_cast<float>(StreamBits(seed, s, key) >> 40) / 16777216.0f;
}

}  // namespace ostra
