// The render in bands on the host's threads (iterate_generic of "PF Iterate8
// Suite" v2): whatever the host does with the bands (runs them in any order,
// on threads, twice, part of them, none, or has no suite), the picture is
// the one of a single thread and the suite goes back.
#include <gtest/gtest.h>

#include <cstring>

#include "host/effect.h"
#include "render/scatter.h"
#include "tests/host/fake_host.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::Callback;
using test::ConvertWorld;
using test::FakeHost;
using test::LayerOf;
using test::TestWorld;
using Iterate = FakeHost::Iterate;

// A layer tall enough for several bands, opaque on its left two thirds (the
// mask), a soft-edged sprite.
struct Scene {
  TestWorld input{90, 230}, sprite{9, 7};
  Scene() {
    for (int y = 0; y < input.height(); ++y)
      for (int x = 0; x < input.width(); ++x)
        input.px8(x, y) =
            Pixel8{static_cast<std::uint8_t>(x < 60 ? 255 : 0), static_cast<std::uint8_t>(x * 2),
                   static_cast<std::uint8_t>(y), 90};
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        sprite.px8(x, y) =
            Pixel8{static_cast<std::uint8_t>(x == 0 || y == 6 ? 100 : 255),
                   static_cast<std::uint8_t>(20 * x), static_cast<std::uint8_t>(30 * y), 7};
  }
};

ScatterSettings Settings() {
  ScatterSettings st;
  st.count = 300;
  st.size = 28;
  st.seed = 4;
  st.max_rotation = 120.0f;
  st.global_rotation = 5.0f;
  st.global_scale = 1.0f;
  return st;
}

std::vector<std::uint8_t> Reference(const Scene& s, PixelFormat f) {
  TestWorld out = ConvertWorld(s.input, f);
  const TestWorld mask = ConvertWorld(s.input, f), sprite = ConvertWorld(s.sprite, f);
  EXPECT_EQ(RenderScatter(Settings(), sprite, mask, out), ScatterStatus::kOk);
  return out.Pixels();
}

TEST(HostBands, EveryWayTheHostRunsTheBandsGivesTheSingleThreadPicture) {
  const Scene s;
  struct Case {
    const char* what;
    Iterate iterate;
    bool calls_back;  // iterate_generic is reached
  };
  const Case cases[] = {
      {"no suite", Iterate::kAbsent, false},
      {"no function", Iterate::kNoFunction, false},
      {"in order", Iterate::kInOrder, true},
      {"reversed", Iterate::kReversed, true},
      {"threads", Iterate::kThreads, true},
      {"fails at once", Iterate::kFailsAtOnce, true},
      {"fails halfway", Iterate::kFailsHalfway, true},
      {"every band twice", Iterate::kTwice, true},
  };
  for (const PixelFormat f : {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat::kFloat}) {
    const auto want = Reference(s, f);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", format " << int(f));
      TestWorld input = ConvertWorld(s.input, f), output = ConvertWorld(s.input, f),
                sprite = ConvertWorld(s.sprite, f);
      output.Fill(Pixel8{1, 2, 3, 4});
      PF_LayerDef in_def = LayerOf(input), out_def = LayerOf(output);
      FakeHost host;
      host.iterate = c.iterate;
      host.bitdepth = f == PixelFormat::k8Bit ? 8 : f == PixelFormat::k16Bit ? 16 : 32;
      host.input = &in_def;
      host.output = &out_def;
      for (const PF_LayerDef& w : {in_def, out_def, LayerOf(sprite)}) host.SetFormat(w, f);
      const ScatterSettings st = Settings();
      PF_ParamDef* v = host.values;
      v[effect::kPngLayer].u.ld = LayerOf(sprite);
      v[effect::kPngCount].u.sd.value = st.count;
      v[effect::kPngSize].u.fs_d.value = st.size;
      v[effect::kRandomSeed].u.sd.value = st.seed;
      v[effect::kMaxRotation].u.fs_d.value = st.max_rotation;
      v[effect::kGlobalRotation].u.fs_d.value = st.global_rotation;
      v[effect::kGlobalScale].u.fs_d.value = st.global_scale;

      ASSERT_EQ(host.SmartRender(), PF_Err_NONE);
      EXPECT_EQ(output.Pixels(), want);
      EXPECT_TRUE(output.PaddingIntact());
      EXPECT_EQ(host.suites_held, 0);
      EXPECT_EQ(host.calls(Callback::kIterateGeneric), c.calls_back ? 1 : 0);
      // 230 rows in bands of at least 32.
      EXPECT_EQ(host.iterations, c.calls_back ? 7 : 0);
      // Only an index beyond the count is refused.
      EXPECT_EQ(host.callback_error,
                c.iterate == Iterate::kTwice ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE);
    }
  }
}

}  // namespace
}  // namespace ostra
