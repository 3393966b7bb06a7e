// Smart and per-frame render against the fake host: what is drawn, in which
// pixel format, that a part of the layer is the crop of the whole, and that
// every checkout is balanced as the host expects, also on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "host/effect.h"
#include "host/frame_geometry.h"
#include "host/settings.h"
#include "render/scatter.h"
#include "tests/host/fake_host.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::Callback;
using test::ConvertWorld;
using test::FakeHost;
using test::LayerOf;
using test::TestWorld;

enum class Matte { kNone, kWithoutPixels, kWithPixels };

// 8-bit masters: the effect's layer is opaque on its left half only, the
// matte on its bottom half only, so the two masks give different scatters.
struct Scene {
  TestWorld input{48, 40}, sprite{6, 5}, matte{24, 20};
  Scene() {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x)
        input.px8(x, y) =
            Pixel8{static_cast<std::uint8_t>(x < 24 ? 255 : 0), static_cast<std::uint8_t>(x * 5),
                   static_cast<std::uint8_t>(y * 6), 40};
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        sprite.px8(x, y) =
            Pixel8{static_cast<std::uint8_t>(x == 0 ? 128 : 255),
                   static_cast<std::uint8_t>(200 - x * 20), static_cast<std::uint8_t>(y * 50), 230};
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) matte.px8(x, y).alpha = y >= 10 ? 200 : 0;
  }
};

// The values the fake host hands out, and what the render must make of them.
ScatterSettings Resolved() {
  ScatterSettings st;
  st.count = 25;
  st.size = 12;  // from 12.9
  st.seed = 77;
  st.max_rotation = 45.0f;
  st.offset_x = 3;   // from 3.7
  st.offset_y = -2;  // from -2.6
  st.global_rotation = 10.0f;
  st.global_scale = 1.25f;
  return st;
}

struct Formats {
  PixelFormat out = PixelFormat::k8Bit, sprite = PixelFormat::k8Bit, matte = PixelFormat::k8Bit;
};

// One render set up in a fake host: worlds converted from the scene.
struct Rig {
  FakeHost host;
  TestWorld input, output, sprite, matte;
  PF_LayerDef in_def, out_def;

  Rig(const Scene& s, bool with_sprite, Matte m, Formats f = {})
      : input(ConvertWorld(s.input, f.out)),
        output(ConvertWorld(s.input, f.out)),
        sprite(ConvertWorld(s.sprite, f.sprite)),
        matte(ConvertWorld(s.matte, f.matte)),
        in_def(LayerOf(input)),
        out_def(LayerOf(output)) {
    output.Fill(Pixel8{1, 2, 3, 4});  // stays unless the copy happens
    host.input = &in_def;
    host.output = &out_def;
    host.SetFormat(in_def, f.out);
    host.SetFormat(out_def, f.out);
    host.SetFormat(LayerOf(sprite), f.sprite);
    host.SetFormat(LayerOf(matte), f.matte);
    host.bitdepth = f.out == PixelFormat::k8Bit ? 8 : f.out == PixelFormat::k16Bit ? 16 : 32;
    PF_ParamDef* v = host.values;
    for (int i = 1; i < effect::kNumParams; ++i) v[i].uu.id = i;
    if (with_sprite) v[effect::kPngLayer].u.ld = LayerOf(sprite);
    if (m != Matte::kNone) v[effect::kMatteLayer].u.ld = LayerOf(matte);
    if (m == Matte::kWithoutPixels) v[effect::kMatteLayer].u.ld.data = nullptr;
    v[effect::kPngCount].u.sd.value = 25;
    v[effect::kPngSize].u.fs_d.value = 12.9;
    v[effect::kRandomSeed].u.sd.value = 77;
    v[effect::kMaxRotation].u.fs_d.value = 45.0;
    v[effect::kXOffset].u.fs_d.value = 3.7;
    v[effect::kYOffset].u.fs_d.value = -2.6;
    v[effect::kGlobalRotation].u.fs_d.value = 10.0;
    v[effect::kGlobalScale].u.fs_d.value = 1.25;
  }
};

std::vector<std::uint8_t> InputPixels(const Scene& s, PixelFormat f) {
  return ConvertWorld(s.input, f).Pixels();
}

// The output the render must leave: the input with the scatter drawn over it.
TestWorld ReferenceWorld(const Scene& s, Matte m, Formats f = {}) {
  TestWorld out = ConvertWorld(s.input, f.out);
  const TestWorld sprite = ConvertWorld(s.sprite, f.sprite);
  const TestWorld matte = ConvertWorld(s.matte, f.matte);
  const TestWorld mask_in = ConvertWorld(s.input, f.out);
  const World& mask = m == Matte::kWithPixels ? matte.world() : mask_in.world();
  EXPECT_EQ(RenderScatter(Resolved(), sprite, mask, out), ScatterStatus::kOk);
  return out;
}

std::vector<std::uint8_t> Reference(const Scene& s, Matte m, Formats f = {}) {
  return ReferenceWorld(s, m, f).Pixels();
}

// The part `r` (layer coordinates, inside the world) of a world that covers
// the layer from (0, 0).
TestWorld Crop(const TestWorld& src, const PF_LRect& r) {
  TestWorld out(r.right - r.left, r.bottom - r.top, src.world().format);
  const std::ptrdiff_t bpp = BytesPerPixel(src.world().format);
  for (A_long y = r.top; y < r.bottom; ++y)
    std::memcpy(
        static_cast<char*>(out.world().data) + (y - r.top) * out.world().rowbytes,
        static_cast<const char*>(src.world().data) + y * src.world().rowbytes + r.left * bpp,
        static_cast<std::size_t>((r.right - r.left) * bpp));
  return out;
}

// The controls a render checks out: every parameter but the input layer.
constexpr int kControls = effect::kNumParams - 1;

// The host calls of a complete render, in order.
std::vector<Callback> FullRender(bool with_suite_calls, int format_queries = 3) {
  std::vector<Callback> v = {Callback::kCheckoutLayerPixels, Callback::kCheckoutOutput,
                             Callback::kCopy};
  v.insert(v.end(), kControls, Callback::kCheckoutParam);
  if (with_suite_calls) {
    v.push_back(Callback::kAcquireSuite);
    v.insert(v.end(), format_queries, Callback::kGetPixelFormat);
    v.push_back(Callback::kReleaseSuite);
  }
  v.insert(v.end(), kControls, Callback::kCheckinParam);
  v.push_back(Callback::kCheckinLayerPixels);
  return v;
}

std::vector<Callback> Events(const FakeHost& h) {
  return std::vector<Callback>(h.events, h.events + h.num_events);
}

bool IsZero(const PF_ParamDef& d) {
  static const PF_ParamDef zero{};
  return std::memcmp(&d, &zero, sizeof(d)) == 0;
}

TEST(SmartRender, DrawsTheSpriteInsideTheMask) {
  const Scene s;
  struct Case {
    const char* what;
    bool sprite;
    Matte matte;
    Matte mask;  // which mask the reference uses
  };
  const Case cases[] = {
      {"sprite, no matte: the effect's layer is the mask", true, Matte::kNone, Matte::kNone},
      {"matte without pixels: the effect's layer is the mask", true, Matte::kWithoutPixels,
       Matte::kNone},
      {"matte with pixels", true, Matte::kWithPixels, Matte::kWithPixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(s, c.sprite, c.matte);
    ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
    const auto want = Reference(s, c.mask);
    ASSERT_NE(want, InputPixels(s, PixelFormat::k8Bit)) << "the scene draws nothing";
    EXPECT_EQ(r.output.Pixels(), want);
    EXPECT_TRUE(r.output.PaddingIntact());
    EXPECT_EQ(Events(r.host), FullRender(true));
    // Every record goes back as it was lent.
    for (int i = 0; i < kControls; ++i) {
      EXPECT_EQ(r.host.checked_out_index[i], i + 1);
      EXPECT_EQ(std::memcmp(&r.host.checked_in[i], &r.host.values[i + 1], sizeof(PF_ParamDef)), 0);
    }
  }
  // The two masks do give different pictures.
  EXPECT_NE(Reference(s, Matte::kNone), Reference(s, Matte::kWithPixels));
}

TEST(SmartRender, WithoutSpriteTheOutputIsTheInput) {
  const Scene s;
  for (Matte m : {Matte::kNone, Matte::kWithPixels}) {
    Rig r(s, false, m);
    ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
    EXPECT_EQ(Events(r.host), FullRender(false));
  }
}

TEST(SmartRender, MissingWorldsDrawNothing) {
  const Scene s;
  {
    SCOPED_TRACE("no output world");
    Rig r(s, true, Matte::kWithPixels);
    r.host.output = nullptr;
    EXPECT_EQ(r.host.SmartRender(), PF_Err_NONE);
    EXPECT_EQ(r.host.calls(Callback::kCopy), 0);
    EXPECT_EQ(r.host.params_out(), kControls);
    EXPECT_EQ(r.host.params_in(), kControls);
    EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), 1);
  }
  {
    SCOPED_TRACE("no input world and no matte: no mask");
    Rig r(s, true, Matte::kNone);
    const auto before = r.output.Pixels();
    r.host.input = nullptr;
    EXPECT_EQ(r.host.SmartRender(), PF_Err_NONE);
    EXPECT_EQ(r.host.calls(Callback::kCopy), 0);
    EXPECT_EQ(r.output.Pixels(), before);
    EXPECT_EQ(r.host.params_in(), kControls);
    EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), 1);
  }
}

// Host failures: the error comes back, and exactly the check-ins the render
// owes at that point are made.
TEST(SmartRender, HostFailuresAreReturnedWithBalancedCheckIns) {
  const Scene s;
  struct Case {
    const char* what;
    Callback fail;
    int nth;
    int want_params_out, want_params_in, want_input_in;
    bool want_copy;
  };
  const Case cases[] = {
      {"checkout_layer_pixels", Callback::kCheckoutLayerPixels, 1, 0, 0, 0, false},
      {"checkout_output", Callback::kCheckoutOutput, 1, 0, 0, 0, false},
      {"copy", Callback::kCopy, 1, 0, 0, 0, false},
      {"checkout_param 1", Callback::kCheckoutParam, 1, 1, kControls, 0, true},
      {"checkout_param 4", Callback::kCheckoutParam, 4, 4, kControls, 0, true},
      {"checkout_param 10", Callback::kCheckoutParam, 10, 10, kControls, 0, true},
      {"checkout_param 12", Callback::kCheckoutParam, 12, 12, kControls, 0, true},
      {"checkin_layer_pixels", Callback::kCheckinLayerPixels, 1, kControls, kControls, 1, true},
  };
  constexpr PF_Err kErr = 31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(s, true, Matte::kWithPixels);
    const auto untouched = r.output.Pixels();
    r.host.FailOn(c.fail, c.nth, kErr);
    EXPECT_EQ(r.host.SmartRender(), kErr);
    EXPECT_EQ(r.host.params_out(), c.want_params_out);
    EXPECT_EQ(r.host.params_in(), c.want_params_in);
    EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), c.want_input_in);
    if (c.fail == Callback::kCheckoutParam) {
      // Nothing stamped: the output is the copy of the input.
      EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
      // Records never filled go back still zero.
      for (int i = c.nth; i < kControls; ++i) EXPECT_TRUE(IsZero(r.host.checked_in[i])) << i + 1;
      EXPECT_EQ(r.host.calls(Callback::kAcquireSuite), 0);
    } else if (!c.want_copy) {
      EXPECT_EQ(r.output.Pixels(), untouched);
    }
  }
}

TEST(SmartRender, FailedParameterCheckInsAreIgnored) {
  const Scene s;
  Rig r(s, true, Matte::kNone);
  r.host.FailOn(Callback::kCheckinParam, 2, 9);
  EXPECT_EQ(r.host.SmartRender(), PF_Err_NONE);
  EXPECT_EQ(r.host.params_in(), kControls);
  EXPECT_EQ(r.output.Pixels(), Reference(s, Matte::kNone));
}

// Out of memory in the scatter pass: nothing drawn, everything handed back
// (the input layer too, so the host has nothing left lent), then the error.
TEST(SmartRender, OutOfMemoryReturnsTheErrorAfterCheckingEverythingIn) {
  const Scene s;
  Rig r(s, true, Matte::kWithPixels);
  PF_Err err;
  {
    test::FailAllocations fail;
    err = r.host.SmartRender();
  }
  EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
  EXPECT_EQ(Events(r.host), FullRender(true));
}

TEST(SmartRender, DeepWorldsAreDrawnInTheFormatTheSuiteReports) {
  const Scene s;
  using PF = PixelFormat;
  const Formats cases[] = {
      {PF::k16Bit, PF::k16Bit, PF::k16Bit},
      {PF::kFloat, PF::kFloat, PF::kFloat},
      {PF::kFloat, PF::k8Bit, PF::k16Bit},
      {PF::k16Bit, PF::kFloat, PF::k8Bit},
  };
  for (const Formats& f : cases) {
    SCOPED_TRACE(testing::Message() << int(f.out) << int(f.sprite) << int(f.matte));
    for (Matte m : {Matte::kNone, Matte::kWithPixels}) {
      Rig r(s, true, m, f);
      ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
      const auto want = Reference(s, m, f);
      ASSERT_NE(want, InputPixels(s, f.out));
      EXPECT_EQ(r.output.Pixels(), want);
      EXPECT_TRUE(r.output.PaddingIntact());
      EXPECT_EQ(r.host.calls(Callback::kAcquireSuite), 1);
      EXPECT_EQ(r.host.calls(Callback::kReleaseSuite), 1);
    }
  }
}

// Without the world suite every world is at the depth the render record
// tells, float included (the DEEP flag could only tell 8 from 16 bits).
TEST(SmartRender, WithoutTheSuiteTheRecordsDepthDecides) {
  const Scene s;
  using PF = PixelFormat;
  enum class NoSuite { kNoBasicSuite, kAcquireFails };
  for (NoSuite how : {NoSuite::kNoBasicSuite, NoSuite::kAcquireFails}) {
    for (PF pf : {PF::k8Bit, PF::k16Bit, PF::kFloat}) {
      const Formats f{pf, pf, pf};
      SCOPED_TRACE(testing::Message() << int(how) << ": " << int(f.out));
      Rig r(s, true, Matte::kWithPixels, f);
      if (how == NoSuite::kNoBasicSuite) r.host.in_data.pica_basicP = nullptr;
      if (how == NoSuite::kAcquireFails) r.host.suite_available = false;
      ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
      EXPECT_EQ(r.output.Pixels(), Reference(s, Matte::kWithPixels, f));
      EXPECT_EQ(r.host.calls(Callback::kReleaseSuite), 0);
    }
  }
}

// The world suite's errors are the host's errors and come back as the
// render's result, as does a record whose depth the suite contradicts;
// nothing is drawn from a guess, and everything borrowed goes back.
TEST(SmartRender, WorldSuiteErrorsAndContradictionsAreReturned) {
  const Scene s;
  using PF = PixelFormat;
  struct Case {
    const char* what;
    Formats formats;
    A_short bitdepth;
    int fail_query;  // 1-based GetPixelFormat call that fails (0: none)
    PF_Err want;
  };
  constexpr PF_Err kErr = 29;
  const Case cases[] = {
      {"output query fails, float", {PF::kFloat, PF::kFloat, PF::kFloat}, 32, 1, kErr},
      {"sprite query fails, 16-bit", {PF::k16Bit, PF::k16Bit, PF::k16Bit}, 16, 2, kErr},
      {"mask query fails, 8-bit", {}, 8, 3, kErr},
      {"record says 16, suite float",
       {PF::kFloat, PF::kFloat, PF::kFloat},
       16,
       0,
       PF_Err_BAD_CALLBACK_PARAM},
      {"record says 32, suite 16",
       {PF::k16Bit, PF::k16Bit, PF::k16Bit},
       32,
       0,
       PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(s, true, Matte::kWithPixels, c.formats);
    r.host.bitdepth = c.bitdepth;
    if (c.fail_query) r.host.FailOn(Callback::kGetPixelFormat, c.fail_query, kErr);
    EXPECT_EQ(r.host.SmartRender(), c.want);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, c.formats.out));
    EXPECT_EQ(r.host.calls(Callback::kReleaseSuite), 1);
    EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), 1);
    EXPECT_EQ(r.host.params_in(), kControls);
  }
}

// A format the renderer does not know (here a YUV code) is not drawn as
// anything else: that would misread the world's memory.
TEST(SmartRender, UnknownPixelFormatDrawsNothing) {
  const Scene s;
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Rig r(s, true, Matte::kWithPixels);
    const PF_LayerDef* worlds[] = {&r.out_def, &r.host.values[effect::kPngLayer].u.ld,
                                   &r.host.values[effect::kMatteLayer].u.ld};
    r.host.SetRawFormat(*worlds[which], 0x59555632);
    ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
    EXPECT_EQ(r.host.calls(Callback::kReleaseSuite), 1);
    EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), 1);
    EXPECT_EQ(r.host.params_in(), kControls);
  }
}

// Any part of the layer the host asks for, through pre-render and render,
// is that part of the whole-layer picture: at every depth, with the effect's
// own layer as the mask (the input then covers the whole layer) and with a
// matte (the input covers only the part).
TEST(SmartRender, PartOfTheLayerIsTheCropOfTheWhole) {
  const Scene s;
  const PF_LRect layer{0, 0, 48, 40};
  const PF_LRect parts[] = {
      layer,           {5, 7, 30, 22},  {0, 0, 1, 1},     {47, 39, 48, 40},
      {0, 10, 48, 11}, {20, 0, 21, 40}, {-5, -5, 10, 60}, {30, 30, 100, 100},
  };
  using PF = PixelFormat;
  for (const Formats& f : {Formats{}, Formats{PF::k16Bit, PF::k16Bit, PF::k16Bit},
                           Formats{PF::kFloat, PF::k8Bit, PF::kFloat}}) {
    for (Matte m : {Matte::kNone, Matte::kWithPixels}) {
      const TestWorld whole = ReferenceWorld(s, m, f);
      ASSERT_NE(whole.Pixels(), InputPixels(s, f.out));
      const TestWorld input_whole = ConvertWorld(s.input, f.out);
      for (const PF_LRect& part : parts) {
        SCOPED_TRACE(testing::Message()
                     << int(f.out) << " matte " << int(m) << " part " << part.left << ","
                     << part.top << "," << part.right << "," << part.bottom);
        Rig r(s, true, m, f);
        r.host.layer_result.max_result_rect = layer;
        if (m == Matte::kWithPixels) r.host.matte_result.max_result_rect = PF_LRect{0, 0, 24, 20};
        PF_RenderRequest req{};
        req.rect = part;
        ASSERT_EQ(r.host.PreRender(req), PF_Err_NONE);
        const PF_LRect out_rect = r.host.pre_output.result_rect;
        EXPECT_TRUE(effect::IntersectRect(part, layer).left == out_rect.left &&
                    effect::IntersectRect(part, layer).right == out_rect.right);
        // The worlds a host lends for what pre-render asked.
        const PF_LRect in_rect = effect::IntersectRect(r.host.layer_checkouts[2].rect, layer);
        TestWorld input = Crop(input_whole, in_rect);
        TestWorld output(out_rect.right - out_rect.left, out_rect.bottom - out_rect.top, f.out);
        output.Fill(Pixel8{9, 8, 7, 6});
        PF_LayerDef in_def = LayerOf(input), out_def = LayerOf(output);
        r.host.SetFormat(in_def, f.out);
        r.host.SetFormat(out_def, f.out);
        r.host.input = &in_def;
        r.host.output = &out_def;
        ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
        r.host.pre_output.delete_pre_render_data_func(r.host.pre_output.pre_render_data);
        EXPECT_EQ(output.Pixels(), Crop(whole, out_rect).Pixels());
        EXPECT_TRUE(output.PaddingIntact());
        EXPECT_EQ(r.host.calls(Callback::kCheckinLayerPixels), 1);
        EXPECT_EQ(r.host.params_in(), kControls);
      }
    }
  }
}

// Threaded rendering is declared: renders on several threads at once, each
// with its own host and worlds, give what each gives alone.
TEST(SmartRender, ConcurrentRendersAreIndependent) {
  const Scene s;
  using PF = PixelFormat;
  const Formats formats[] = {{PF::k8Bit, PF::k8Bit, PF::k8Bit},
                             {PF::k16Bit, PF::k8Bit, PF::k16Bit},
                             {PF::kFloat, PF::kFloat, PF::k8Bit},
                             {PF::k8Bit, PF::k16Bit, PF::kFloat}};
  std::vector<std::vector<std::uint8_t>> got(8), want(8);
  std::vector<PF_Err> errs(8, -1);
  for (int i = 0; i < 8; ++i) want[i] = Reference(s, Matte::kWithPixels, formats[i % 4]);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int rep = 0; rep < 5; ++rep) {
        Rig r(s, true, Matte::kWithPixels, formats[i % 4]);
        errs[i] = r.host.SmartRender();
        got[i] = r.output.Pixels();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(errs[i], PF_Err_NONE) << i;
    EXPECT_EQ(got[i], want[i]) << i;
  }
}

// What the renderer is handed for the values a host may send: each setting
// from its own control, held inside the control's declared range (NaN as
// its default), sizes and offsets truncated toward zero, angles and scale
// as the nearest float.
TEST(RenderInputs, SettingsFromParameterValues) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Values {
    A_long count;
    double size;
    A_long seed;
    double max_rotation, x, y, rotation, scale;
  };
  struct Case {
    const char* what;
    Values in;
    ScatterSettings want;
  };
  const Case cases[] = {
      {"each from its own control",
       {301, 402.6, 503, 60.5, -705.9, 806.1, -90.25, 0.1},
       {301, 402, 503, 60.5f, -705, 806, -90.25f, 0.1f}},
      {"beyond 32 bits and the float range",
       {INT32_MAX, 1e10, INT32_MIN, 1e300, -1e10, 3e9, -1e300, 1e39},
       {1000, 500, 0, 180.0f, -2000, 2000, -180.0f, 5.0f}},
      {"below the ranges",
       {-5, 2.5, -1, -3.0, -2000.5, -1e9, -180.25, 0.0},
       {1, 10, 0, 0.0f, -2000, -2000, -180.0f, 0.1f}},
      {"NaN as the default",
       {1, nan, 0, nan, nan, -nan, -0.0, nan},
       {1, 100, 0, 0.0f, 0, 0, -0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PF_ParamDef p[effect::kNumParams] = {};
    p[effect::kPngCount].u.sd.value = c.in.count;
    p[effect::kPngSize].u.fs_d.value = c.in.size;
    p[effect::kRandomSeed].u.sd.value = c.in.seed;
    p[effect::kMaxRotation].u.fs_d.value = c.in.max_rotation;
    p[effect::kXOffset].u.fs_d.value = c.in.x;
    p[effect::kYOffset].u.fs_d.value = c.in.y;
    p[effect::kGlobalRotation].u.fs_d.value = c.in.rotation;
    p[effect::kGlobalScale].u.fs_d.value = c.in.scale;
    const ScatterSettings got = effect::ResolveSettings(p);
    // Compared as bytes: -0.0 and 0.0 differ, as they do to the renderer.
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof(got)), 0)
        << got.count << " " << got.size << " " << got.seed << " " << got.max_rotation << " "
        << got.offset_x << " " << got.offset_y << " " << got.global_rotation << " "
        << got.global_scale;
  }
}

// --- The per-frame render of hosts without smart rendering ---------------------

// The host's parameter array for PF_Cmd_RENDER: the input layer in params[0],
// the values of the rig's host at the current time, layer controls unfilled.
struct LegacyParams {
  PF_ParamDef defs[effect::kNumParams];
  PF_ParamDef* ptrs[effect::kNumParams];
  explicit LegacyParams(const Rig& r) {
    for (int i = 0; i < effect::kNumParams; ++i) {
      defs[i] = r.host.values[i];
      ptrs[i] = &defs[i];
    }
    defs[effect::kInputLayer].u.ld = r.in_def;
    defs[effect::kPngLayer].u.ld = PF_LayerDef{};
    defs[effect::kMatteLayer].u.ld = PF_LayerDef{};
  }
};

// The smart render's picture, from params[] and the two layers checked out.
TEST(LegacyRender, DrawsTheSmartRendersPicture) {
  const Scene s;
  using PF = PixelFormat;
  for (const Formats& f : {Formats{}, Formats{PF::k16Bit, PF::k16Bit, PF::k16Bit},
                           Formats{PF::k16Bit, PF::k8Bit, PF::k16Bit}}) {
    for (Matte m : {Matte::kNone, Matte::kWithoutPixels, Matte::kWithPixels}) {
      SCOPED_TRACE(testing::Message() << int(f.out) << " matte " << int(m));
      Rig r(s, true, m, f);
      LegacyParams p(r);
      // Values come from params[], not from checkouts.
      r.host.values[effect::kPngCount].u.sd.value = 0;
      ASSERT_EQ(r.host.LegacyRender(p.ptrs), PF_Err_NONE);
      const auto want = Reference(s, m == Matte::kWithPixels ? m : Matte::kNone, f);
      ASSERT_NE(want, InputPixels(s, f.out));
      EXPECT_EQ(r.output.Pixels(), want);
      EXPECT_TRUE(r.output.PaddingIntact());
      const std::vector<Callback> calls = {Callback::kCopy,           Callback::kCheckoutParam,
                                           Callback::kCheckoutParam,  Callback::kAcquireSuite,
                                           Callback::kGetPixelFormat, Callback::kGetPixelFormat,
                                           Callback::kGetPixelFormat, Callback::kReleaseSuite,
                                           Callback::kCheckinParam,   Callback::kCheckinParam};
      EXPECT_EQ(Events(r.host), calls);
      EXPECT_EQ(r.host.checked_out_index[0], effect::kPngLayer);
      EXPECT_EQ(r.host.checked_out_index[1], effect::kMatteLayer);
    }
  }
}

// Without the world suite the DEEP flag tells 16-bit from 8-bit; worlds the
// suite reports as float (which such a host never sends) get no stamps.
TEST(LegacyRender, DepthFromTheDeepFlagAndNeverFloat) {
  const Scene s;
  using PF = PixelFormat;
  {
    const Formats f{PF::k16Bit, PF::k16Bit, PF::k16Bit};
    Rig r(s, true, Matte::kWithPixels, f);
    r.host.suite_available = false;
    LegacyParams p(r);
    ASSERT_EQ(r.host.LegacyRender(p.ptrs), PF_Err_NONE);
    EXPECT_EQ(r.output.Pixels(), Reference(s, Matte::kWithPixels, f));
  }
  {
    const Formats f{PF::kFloat, PF::kFloat, PF::kFloat};
    Rig r(s, true, Matte::kWithPixels, f);
    LegacyParams p(r);
    ASSERT_EQ(r.host.LegacyRender(p.ptrs), PF_Err_NONE);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, f.out));
    EXPECT_EQ(r.host.params_in(), 2);
  }
}

// The first host error comes back; every layer checked out is checked in.
TEST(LegacyRender, HostFailuresAreReturnedWithBalancedCheckIns) {
  const Scene s;
  struct Case {
    const char* what;
    Callback fail;
    int nth;
    int want_params_out, want_params_in;
  };
  const Case cases[] = {
      {"copy", Callback::kCopy, 1, 0, 0},
      {"checkout_param 1", Callback::kCheckoutParam, 1, 1, 2},
      {"checkout_param 2", Callback::kCheckoutParam, 2, 2, 2},
  };
  constexpr PF_Err kErr = 31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(s, true, Matte::kWithPixels);
    LegacyParams p(r);
    r.host.FailOn(c.fail, c.nth, kErr);
    EXPECT_EQ(r.host.LegacyRender(p.ptrs), kErr);
    EXPECT_EQ(r.host.params_out(), c.want_params_out);
    EXPECT_EQ(r.host.params_in(), c.want_params_in);
    EXPECT_EQ(r.host.calls(Callback::kAcquireSuite), 0);
  }
  {
    SCOPED_TRACE("out of memory");
    Rig r(s, true, Matte::kWithPixels);
    LegacyParams p(r);
    PF_Err err;
    {
      test::FailAllocations fail;
      err = r.host.LegacyRender(p.ptrs);
    }
    EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(r.host.params_in(), 2);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
  }
  {
    SCOPED_TRACE("world suite query");
    Rig r(s, true, Matte::kWithPixels);
    LegacyParams p(r);
    r.host.FailOn(Callback::kGetPixelFormat, 2, kErr);
    EXPECT_EQ(r.host.LegacyRender(p.ptrs), kErr);
    EXPECT_EQ(r.host.params_in(), 2);
    EXPECT_EQ(r.output.Pixels(), InputPixels(s, PixelFormat::k8Bit));
  }
  {
    SCOPED_TRACE("no parameter array");
    Rig r(s, true, Matte::kWithPixels);
    EXPECT_EQ(r.host.LegacyRender(nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(r.host.num_events, 0);
  }
}

// --- Previews: the host lends every layer reduced and says by how much ---------

// The scene's layers stand for a layer reduced by the host's factors; the
// picture is the scatter of the full-resolution frame drawn at those factors,
// through both render commands and for any part of the reduced layer.
TEST(Preview, BothRendersDrawTheFullResolutionScatterAtTheHostsFactors) {
  const Scene s;
  struct Case {
    const char* what;
    PF_RationalScale dx, dy;
    A_long layer_w, layer_h;      // in_data->width / height
    std::int32_t full_w, full_h;  // the frame the scatter is laid out in
    ScaleFactor fx, fy;
  } cases[] = {
      {"half", {1, 2}, {1, 2}, 96, 80, 96, 80, {1, 2}, {1, 2}},
      {"half of odd sizes (ceil)", {1, 2}, {1, 2}, 95, 79, 95, 79, {1, 2}, {1, 2}},
      {"half of odd sizes (floor)", {1, 2}, {1, 2}, 97, 81, 97, 81, {1, 2}, {1, 2}},
      {"third", {1, 3}, {1, 3}, 144, 120, 144, 120, {1, 3}, {1, 3}},
      {"unequal", {1, 2}, {1, 4}, 96, 160, 96, 160, {1, 2}, {1, 4}},
      {"not in lowest terms", {2, 4}, {3, 12}, 96, 160, 96, 160, {1, 2}, {1, 4}},
      {"layer grown before the effect", {1, 2}, {1, 2}, 60, 50, 96, 80, {1, 2}, {1, 2}},
      {"no factor", {0, 0}, {0, 0}, 0, 0, 48, 40, {1, 1}, {1, 1}},
      {"factor above 1", {3, 2}, {1, 1}, 10, 10, 48, 40, {1, 1}, {1, 1}},
  };
  const PF_LRect layer{0, 0, 48, 40};
  const PF_LRect parts[] = {layer, {5, 7, 30, 22}, {47, 0, 48, 40}};
  for (const Case& c : cases) {
    for (Matte m : {Matte::kNone, Matte::kWithPixels}) {
      SCOPED_TRACE(testing::Message() << c.what << ", matte " << int(m));
      TestWorld want = ConvertWorld(s.input, PixelFormat::k8Bit);
      const ScatterFrame frame{c.full_w, c.full_h, 0, 0, c.fx, c.fy};
      ASSERT_EQ(RenderScatter(Resolved(), s.sprite, m == Matte::kWithPixels ? s.matte : s.input,
                              frame, want),
                ScatterStatus::kOk);
      // A render that ignored the factors would give the full-size picture.
      if (c.fx.den != 1) {
        ASSERT_NE(want.Pixels(), Reference(s, m));
      }
      auto at_scale = [&](Rig& r) {
        r.host.in_data.downsample_x = c.dx;
        r.host.in_data.downsample_y = c.dy;
        r.host.in_data.width = c.layer_w;
        r.host.in_data.height = c.layer_h;
      };
      {
        Rig r(s, true, m);
        at_scale(r);
        LegacyParams p(r);
        ASSERT_EQ(r.host.LegacyRender(p.ptrs), PF_Err_NONE);
        EXPECT_EQ(r.output.Pixels(), want.Pixels()) << "legacy render";
      }
      for (const PF_LRect& part : parts) {
        Rig r(s, true, m);
        at_scale(r);
        r.host.layer_result.max_result_rect = layer;
        if (m == Matte::kWithPixels) r.host.matte_result.max_result_rect = PF_LRect{0, 0, 24, 20};
        PF_RenderRequest req{};
        req.rect = part;
        ASSERT_EQ(r.host.PreRender(req), PF_Err_NONE);
        const PF_LRect in_rect = effect::IntersectRect(r.host.layer_checkouts[2].rect, layer);
        TestWorld input = Crop(s.input, in_rect);
        TestWorld output(part.right - part.left, part.bottom - part.top);
        PF_LayerDef in_def = LayerOf(input), out_def = LayerOf(output);
        r.host.SetFormat(in_def, PixelFormat::k8Bit);
        r.host.SetFormat(out_def, PixelFormat::k8Bit);
        r.host.input = &in_def;
        r.host.output = &out_def;
        ASSERT_EQ(r.host.SmartRender(), PF_Err_NONE);
        r.host.pre_output.delete_pre_render_data_func(r.host.pre_output.pre_render_data);
        EXPECT_EQ(output.Pixels(), Crop(want, part).Pixels())
            << "smart render of " << part.left << "," << part.top << "," << part.right << ","
            << part.bottom;
      }
    }
  }
}

TEST(Preview, FactorsAndFullExtents) {
  EXPECT_EQ(effect::FactorOf({4, 8}).num, 1);
  EXPECT_EQ(effect::FactorOf({4, 8}).den, 2);
  EXPECT_EQ(effect::FactorOf({-1, 2}).den, 1);
  EXPECT_EQ(effect::FactorOf({1, 0xFFFFFFFFu}).den, 1);  // shrinks any layer to nothing
  EXPECT_EQ(effect::FactorOf({1, 0x7FFFFFFFu}).den, 0x7FFFFFFF);
  EXPECT_EQ(effect::FullExtent(7, 1, ScaleFactor{1, 3}), 21);  // 1/3 of 1 is not 7
  EXPECT_EQ(effect::FullExtent(1, 1, ScaleFactor{1, 3}), 1);   // 1 x 1 at a third
  EXPECT_EQ(effect::FullExtent(5, 10, ScaleFactor{2, 3}), 8);  // 7.5, halves up
  EXPECT_EQ(effect::FullExtent(INT32_MAX, 0, ScaleFactor{1, 16}), INT32_MAX);
  EXPECT_EQ(effect::FullExtent(48, 0, ScaleFactor{}), 48);
}

}  // namespace
}  // namespace ostra
