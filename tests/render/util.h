// Helpers shared by the renderer's tests: random worlds biased toward the
// values where the operators branch, byte-for-byte comparison, and a pass
// drawn in bands.
#pragma once

#include <cstdint>
#include <random>

#include "render/scatter.h"
#include "render/stamp_fast.h"
#include "tests/support/test_world.h"

namespace ostra::test {

// Random bytes biased toward 0x00 and 0xFF, where the operators branch.
std::uint8_t AnyByte(std::mt19937& g);

// Every pixel from AnyByte, converted to the world's format, with some
// 16-bit values above 32768 and some float values out of range.
void FillRandom(std::mt19937& g, TestWorld& w);

// Sets alpha to the maximum except at about one pixel in `holes` (none when
// 0), which keeps its random alpha.
void MakeMostlyOpaque(std::mt19937& g, std::uint32_t holes, TestWorld& w);

bool SameBytes(const TestWorld& a, const TestWorld& b);

PixelFormat AnyFormat(std::mt19937& g);

// The pass drawn as `bands` bands: taken in turn by four threads when
// `threaded`, else one after another from the bottom up (order must not
// matter).
ScatterStatus RenderBands(const ScatterSettings& st, const World& sprite, const World& mask,
                          const ScatterFrame& frame, const World& out, RenderPath path,
                          const StampKernels* kernels, std::int32_t bands, bool threaded);

}  // namespace ostra::test
