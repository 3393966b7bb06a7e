// The pass drawn in bands: on several threads or one after another, on both
// paths and at every depth, the bands give the bytes of the whole pass; row
// ranges are clipped to the output; band rows cover every row once.
#include "render/bands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/scatter.h"
#include "tests/render/util.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::FillRandom;
using test::MakeMostlyOpaque;
using test::RenderBands;
using test::SameBytes;
using test::TestWorld;

// Bands on four threads, at every depth, on both paths and in both
// layouts: the bytes of one thread. Also with more stamps than the pass
// holds placed, where every band places them again (and, in the Organic
// layout, more than its distinct points, which repeat).
TEST(Bands, ThreadedBandsGiveTheSingleThreadBytes) {
  for (const PixelFormat f : {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat}) {
    for (const std::int32_t count : {400, 66000})
      for (const Layout layout : {Layout::kGrid, Layout::kOrganic}) {
        std::mt19937 g(11 + static_cast<std::uint32_t>(count));
        TestWorld sprite(24, 20, f), mask(50, 40), background(count > 1000 ? 40 : 160, 97, f);
        FillRandom(g, sprite);
        FillRandom(g, mask);
        FillRandom(g, background);
        MakeMostlyOpaque(g, 5, background);
        ScatterSettings st;
        st.count = count;
        st.size = count > 1000 ? 3 : 45;
        st.seed = 5;
        st.max_rotation = 170.0f;
        st.global_rotation = 12.0f;
        st.global_scale = 1.1f;
        st.layout = layout;
        TestWorld want = background.Clone();
        ASSERT_EQ(RenderScatter(st, sprite, mask, want, RenderPath::kPlain), ScatterStatus::kOk);
        for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
          for (const std::int32_t bands :
               count > 1000 ? std::vector<std::int32_t>{5} : std::vector<std::int32_t>{2, 8, 97}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << int(f) << " count " << count << " bands " << bands
                         << " path " << int(path) << " layout " << int(layout));
            TestWorld got = background.Clone();
            ASSERT_EQ(RenderBands(st, sprite, mask, FrameOf(got.world()), got, path, nullptr, bands,
                                  true),
                      ScatterStatus::kOk);
            EXPECT_TRUE(SameBytes(want, got));
          }
        }
      }
  }
}

// Rows outside the output, empty and reversed ranges draw nothing; an
// unprepared pass or one that ran out of memory draws nothing.
TEST(Bands, RowRangesAreClippedToTheOutput) {
  TestWorld sprite(4, 4), mask(32, 32), background(32, 32);
  sprite.Fill(Pixel8{255, 1, 2, 3});
  mask.Fill(Pixel8{255, 0, 0, 0});
  background.Fill(Pixel8{255, 9, 9, 9});
  ScatterSettings st;
  st.count = 50;
  st.size = 8;
  TestWorld want = background.Clone();
  ASSERT_EQ(RenderScatter(st, sprite, mask, want), ScatterStatus::kOk);

  TestWorld got = background.Clone();
  PreparedScatter unprepared;
  unprepared.RenderRows(0, 32);
  PreparedScatter pass;
  ASSERT_EQ(pass.Prepare(st, sprite, mask, FrameOf(got.world()), got), ScatterStatus::kOk);
  for (const RowRange r : {RowRange{-50, -1}, RowRange{32, 90}, RowRange{10, 10}, RowRange{20, 5}})
    pass.RenderRows(r.y0, r.y1);
  EXPECT_TRUE(SameBytes(background, got));
  pass.RenderRows(-100, 16);
  pass.RenderRows(16, 1000);
  EXPECT_TRUE(SameBytes(want, got));

  for (const RenderPath path : {RenderPath::kPlain, RenderPath::kFast}) {
    TestWorld untouched = background.Clone();
    PreparedScatter failed;
    {
      test::FailAllocations fail;
      ASSERT_EQ(failed.Prepare(st, sprite, mask, FrameOf(untouched.world()), untouched, path),
                ScatterStatus::kOutOfMemory);
    }
    failed.RenderRows(0, 32);
    EXPECT_TRUE(SameBytes(background, untouched));
  }
}

TEST(Bands, BandRowsCoverEveryRowOnceInOrder) {
  for (const std::int32_t height : {0, 1, 7, 97, 2160}) {
    for (const std::int32_t bands : {1, 2, 3, 7, 8, 64, 3000}) {
      std::int32_t next = 0;
      for (std::int32_t i = 0; i < bands; ++i) {
        const RowRange r = BandRows(height, bands, i);
        ASSERT_EQ(r.y0, next);
        ASSERT_GE(r.y1 - r.y0, height / bands);
        ASSERT_LE(r.y1 - r.y0, height / bands + 1);
        next = r.y1;
      }
      EXPECT_EQ(next, height);
    }
  }
}

}  // namespace
}  // namespace ostra
