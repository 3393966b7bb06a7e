// FNV-1a, 64 bits: the hash the tests pin output bytes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostra::test {

inline std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3u;
  }
  return h;
}

inline std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  return Fnv1a(bytes.data(), bytes.size());
}

}  // namespace ostra::test
