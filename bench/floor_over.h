// The floors of the benchmarks: CompOver8 (16, Float) over a run of pixels,
// written as the plainest loop the compiler vectorises, with no sampling at
// all; and below them the destination alone, read, changed and written back
// (the memory traffic any stamp of those pixels needs).
#pragma once

#include <cstdint>

namespace ostra::bench {

// dst[i] = CompOver8(dst[i], src[i]) for n pixels (bytes alpha, r, g, b) of
// an opaque destination.
void FloorOver8(std::uint8_t* dst, const std::uint8_t* src, std::int32_t n);
// The same for 16-bit pixels (words alpha, r, g, b; 0..32768): CompOver16
// over an opaque destination.
void FloorOver16(std::uint16_t* dst, const std::uint16_t* src, std::int32_t n);
// The same for float pixels: CompOverFloat over an opaque destination, with
// source alpha in [0, 1].
void FloorOverFloat(float* dst, const float* src, std::int32_t n);
// Reads and writes back n 32-bit words with each one changed (xor with a
// constant): the touch of a run's destination pixels, with no source.
void TouchWords(std::uint32_t* dst, std::int32_t n);

}  // namespace ostra::bench
