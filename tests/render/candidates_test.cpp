// The candidate index: the grid points inside the mask, in the order of the
// full list the pass defines, in little memory even at 8K.
#include "render/candidates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/pixel.h"
#include "render/scatter.h"
#include "tests/render/util.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::AnyFormat;
using test::FillRandom;
using test::TestWorld;

TEST(CandidateIndex, MatchesTheFullListAndStaysSmall) {
  std::mt19937 g(11);
  for (int round = 0; round < 200; ++round) {
    TestWorld mask(1 + g() % 50, 1 + g() % 50, AnyFormat(g));
    FillRandom(g, mask);
    const World out{nullptr, 0, static_cast<std::int32_t>(1 + g() % 90),
                    static_cast<std::int32_t>(1 + g() % 90), PixelFormat::k8Bit};
    const std::int32_t step = 1 + static_cast<std::int32_t>(g() % 5);
    // The list as the pass defines it: row-major grid points inside the mask.
    std::vector<Candidate> list;
    const float xr = static_cast<float>(mask.width()) / static_cast<float>(out.width);
    const float yr = static_cast<float>(mask.height()) / static_cast<float>(out.height);
    for (std::int32_t y = 0; y < out.height; y += step)
      for (std::int32_t x = 0; x < out.width; x += step)
        if (PixelInMask(mask, static_cast<std::int32_t>(static_cast<float>(x) * xr),
                        static_cast<std::int32_t>(static_cast<float>(y) * yr)))
          list.push_back(Candidate{x, y});
    const CandidateIndex index(mask, ScatterFrame{out.width, out.height, 0, 0}, step);
    ASSERT_EQ(index.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(index.at(i).x, list[i].x) << i;
      ASSERT_EQ(index.at(i).y, list[i].y) << i;
    }
  }
  // An 8K output at grid step 2 over an opaque mask: millions of candidates,
  // kilobytes of index.
  TestWorld mask(64, 36);
  mask.Fill(Pixel8{255, 0, 0, 0});
  const CandidateIndex index(mask, ScatterFrame{7680, 4320, 0, 0}, 2);
  EXPECT_EQ(index.size(), 3840u * 2160u);
  EXPECT_LT(index.bytes(), 64u * 1024u);
}

}  // namespace
}  // namespace ostra
