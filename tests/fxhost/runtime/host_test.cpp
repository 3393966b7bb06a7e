// The host library driving the built plug-in through its binary boundary:
// start-up, the smart-render protocol under injected failures, animation,
// threads; and the host-side checks against a faulty effect.
#include "fxhost/runtime/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "fxhost/images/world_image.h"
#include "fxhost/suites/suites.h"
#include "tests/fxhost/util.h"
#include "tests/support/alloc_fail.h"

namespace fxhost::test {
namespace {

constexpr PF_Err kInjected = 77;

// A host on the built plug-in (or another), with faults, before Setup().
std::unique_ptr<Host> StartHost(const std::vector<Fault>& faults = {},
                                const std::string& plugin = kPlugin) {
  LoadError error;
  auto p = Plugin::Load(plugin, &error);
  EXPECT_TRUE(p) << error.message;
  if (!p) return nullptr;
  auto host = std::make_unique<Host>(std::move(p));
  for (const auto& f : faults) host->AddFault(f);
  return host;
}

void Set(Scene* scene, const Host& host, const char* name, Track track) {
  const int index = host.FindParam(name);
  ASSERT_GT(index, 0) << name;
  scene->tracks[index] = std::move(track);
}

// The fixture layer with the sprite (and the matte) chosen and enough stamps
// to cover it.
Scene MakeScene(const Host& host, Depth depth, bool sprite = true, bool matte = false) {
  Scene s;
  s.depth = depth;
  s.layer = Fixture("layer.png");
  if (sprite) {
    s.images.push_back(Fixture("sprite.png"));
    Set(&s, host, "PNG Layer", {{0, 0}});
  }
  if (matte) {
    s.images.push_back(Fixture("matte.png"));
    Set(&s, host, "Matte Layer", {{0, double(s.images.size() - 1)}});
  }
  Set(&s, host, "PNG Count", {{0, 40}});
  Set(&s, host, "PNG Size", {{0, 12}});
  Set(&s, host, "Max Rotation (deg)", {{0, 90}});
  return s;
}

std::vector<std::uint8_t> InputBytes(const Scene& s) {
  HostWorld w(s.layer.width, s.layer.height, s.depth, false);
  FillWorld(&w, s.layer);
  return w.Packed();
}

std::vector<std::uint8_t> Bytes(const FrameResult& r) {
  return r.output ? r.output->Packed() : std::vector<std::uint8_t>{};
}

TEST(HostSetup, DeclaresSixteenControlsAndAgreesWithThePipl) {
  auto host = StartHost();
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Setup(), PF_Err_NONE) << host->setup_failed();
  EXPECT_EQ(host->params().size(), 16u);
  EXPECT_EQ(host->num_params(), 17);
  EXPECT_TRUE(host->warnings().empty()) << host->warnings()[0];
  EXPECT_TRUE(host->violations().empty());
  EXPECT_TRUE(host->registrations().empty());  // the effect is described by its PiPL alone
  EXPECT_EQ(host->global_out().my_version, host->plugin().properties().version);
}

TEST(HostSetup, FailingAddParamStopsParameterSetup) {
  auto host = StartHost({{Callback::kAddParam, 4, kInjected}});
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Setup(), kInjected);
  EXPECT_NE(host->setup_failed().find("PARAMS_SETUP"), std::string::npos);
  ASSERT_EQ(host->params().size(), 3u);
  EXPECT_STREQ(host->params()[0].name, "PNG Layer");
  EXPECT_STREQ(host->params()[1].name, "Matte Layer");
  EXPECT_STREQ(host->params()[2].name, "PNG Count");
}

// One failing host service per case: the error comes back from the command,
// and the checkouts are balanced as the render contract prescribes.
struct FaultCase {
  const char* name;
  Callback callback;
  int nth;
  const char* command;           // the command that reports the error
  std::vector<int> checked_out;  // parameter indices
  std::vector<int> checked_in;   // -1: a record handed back empty
  int layer_in;                  // input layer check-ins
  int layer_left;                // input layer left for the host to release
  enum { kNoOutput, kUntouched, kCopyOfInput, kStamped } output;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const FaultCase kFaultCases[] = {
    {"checkout_layer",
     Callback::kCheckoutLayer,
     1,
     "SMART_PRE_RENDER",
     {},
     {},
     0,
     0,
     FaultCase::kNoOutput},
    {"checkout_layer_pixels",
     Callback::kCheckoutLayerPixels,
     1,
     "SMART_RENDER",
     {},
     {},
     0,
     0,
     FaultCase::kNoOutput},
    {"checkout_output",
     Callback::kCheckoutOutput,
     1,
     "SMART_RENDER",
     {},
     {},
     0,
     1,
     FaultCase::kNoOutput},
    {"copy", Callback::kCopy, 1, "SMART_RENDER", {}, {}, 0, 1, FaultCase::kUntouched},
    {"checkout_param_at_index_4",
     Callback::kCheckoutParam,
     4,
     "SMART_RENDER",
     {1, 2, 3},
     {1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     0,
     1,
     FaultCase::kCopyOfInput},
    {"checkout_param_at_index_1",
     Callback::kCheckoutParam,
     1,
     "SMART_RENDER",
     {},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     0,
     1,
     FaultCase::kCopyOfInput},
    {"checkin_layer_pixels", Callback::kCheckinLayerPixels, 1, "SMART_RENDER", kAll, kAll, 1, 0,
     FaultCase::kStamped},
};

class HostFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HostFault, ErrorReturnedAndCheckoutsBalanced) {
  const FaultCase& c = GetParam();
  auto host = StartHost({{c.callback, c.nth, kInjected}});
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  const Scene scene = MakeScene(*host, Depth::k8);
  const FrameResult r = host->RenderFrame(scene, 0);
  EXPECT_EQ(r.err, kInjected);
  EXPECT_EQ(r.failed.rfind(c.command, 0), 0u) << r.failed;
  EXPECT_EQ(r.checked_out, c.checked_out);
  EXPECT_EQ(r.checked_in, c.checked_in);
  EXPECT_EQ(r.layer_pixels_in, c.layer_in);
  EXPECT_EQ(r.layer_pixels_left, c.layer_left);
  EXPECT_TRUE(r.violations.empty()) << r.violations[0];
  switch (c.output) {
    case FaultCase::kNoOutput:
      EXPECT_FALSE(r.output);
      EXPECT_EQ(host->CallCount(Callback::kCopy), 0);
      break;
    case FaultCase::kUntouched:
      ASSERT_TRUE(r.output);
      EXPECT_EQ(Bytes(r), std::vector<std::uint8_t>(InputBytes(scene).size(), 0));
      break;
    case FaultCase::kCopyOfInput:
      ASSERT_TRUE(r.output);
      EXPECT_EQ(Bytes(r), InputBytes(scene));  // nothing stamped
      break;
    case FaultCase::kStamped:
      EXPECT_NE(Bytes(r), InputBytes(scene));
      break;
  }
  if (c.callback == Callback::kCheckoutOutput || c.callback == Callback::kCopy ||
      c.callback == Callback::kCheckoutLayerPixels) {
    EXPECT_EQ(host->CallCount(Callback::kCheckoutParam), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures whose results the effect ignores or works around leave the
// picture as it is without them, at every depth: without the world suite
// the render record's depth serves (float included).
TEST(HostFault, IgnoredFailuresLeaveThePictureUnchanged) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    std::vector<std::uint8_t> reference;
    {
      auto host = StartHost();
      ASSERT_EQ(host->Setup(), PF_Err_NONE);
      reference = Bytes(host->RenderFrame(MakeScene(*host, d), 0));
    }
    for (Callback cb :
         {Callback::kCheckinParam, Callback::kAcquireSuite, Callback::kReleaseSuite}) {
      SCOPED_TRACE(std::string(CallbackName(cb)) + " at " + std::to_string(BitsPerChannel(d)));
      auto host = StartHost({{cb, 1, kInjected}});
      ASSERT_EQ(host->Setup(), PF_Err_NONE);
      const FrameResult r = host->RenderFrame(MakeScene(*host, d), 0);
      EXPECT_EQ(r.err, PF_Err_NONE) << r.failed;
      EXPECT_EQ(Bytes(r), reference);
      EXPECT_TRUE(r.violations.empty()) << r.violations[0];
    }
  }
}

// A failed pixel-format query is a host error: the render returns it, at
// every depth, and hands back what it borrowed.
TEST(HostFault, PixelFormatQueryFailureIsReturned) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(BitsPerChannel(d));
    auto host = StartHost({{Callback::kGetPixelFormat, 1, kInjected}});
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    const FrameResult r = host->RenderFrame(MakeScene(*host, d), 0);
    EXPECT_EQ(r.err, kInjected);
    EXPECT_EQ(r.layer_pixels_left, 0);
    EXPECT_TRUE(r.violations.empty()) << r.violations[0];
  }
}

// A world the host cannot allocate is PF_Err_OUT_OF_MEMORY from the
// callback, never an exception thrown through the plug-in's frames (the
// fake effect, like a plug-in written in C, catches nothing).
TEST(HostFault, WorldsThatCannotBeAllocatedAreOutOfMemory) {
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  for (const std::string& plugin : {kPlugin, fake.string()}) {
    SCOPED_TRACE(plugin);
    auto host = StartHost({}, plugin);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    Scene scene;
    scene.depth = Depth::kFloat;
    scene.layer = Fixture("layer.png");
    // Only allocations the size of the layer's world (48 x 32 float) fail.
    const std::size_t world = std::size_t(scene.layer.width) * std::size_t(scene.layer.height) * 16;
    FrameResult r;
    {
      ostra::test::FailAllocations fail(world * 3 / 4);
      r = host->RenderFrame(scene, 0);
    }
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY) << r.failed;
    EXPECT_TRUE(r.violations.empty()) << r.violations[0];
  }
}

TEST(HostRender, SuccessfulRenderIsBalancedAtEveryDepth) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(BitsPerChannel(d));
    auto host = StartHost();
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    const Scene scene = MakeScene(*host, d, true, true);
    const FrameResult r = host->RenderFrame(scene, 0);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.failed;
    EXPECT_EQ(r.checked_out, kAll);
    EXPECT_EQ(r.checked_in, kAll);
    EXPECT_EQ(r.layer_pixels_in, 1);
    EXPECT_EQ(r.layer_pixels_left, 0);
    EXPECT_TRUE(r.violations.empty()) << r.violations[0];
    ASSERT_TRUE(r.output);
    EXPECT_EQ(r.output->width(), scene.layer.width);
    EXPECT_NE(Bytes(r), InputBytes(scene));
  }
}

TEST(HostRender, AnimatedSeedChangesThePictureExactlyWhereTheSeedChanges) {
  auto host = StartHost();
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  Scene scene = MakeScene(*host, Depth::k8);
  // Interpolated and rounded, the seeds of frames 0-5 are 3, 6, 9, 9, 9, 11.
  Set(&scene, *host, "Random Seed", {{0, 3}, {2, 9}, {4, 9}, {5, 11}});
  const auto frames = host->RenderFrames(scene, 0, 5, 1, {});
  const bool same[] = {false, false, true, true, false};  // frame i vs i + 1
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Bytes(frames[i]) == Bytes(frames[i + 1]), same[i]) << "frames " << i << ", " << i + 1;
}

TEST(HostRender, FloatSlidersInterpolateAndLayersHold) {
  auto host = StartHost();
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  Scene animated = MakeScene(*host, Depth::k8);
  Set(&animated, *host, "X Offset", {{0, 0}, {10, 20}});
  Set(&animated, *host, "PNG Layer", {{0, 0}, {8, -1}});  // the sprite, then none from frame 8
  Scene still = MakeScene(*host, Depth::k8);
  Set(&still, *host, "X Offset", {{0, 10}});
  EXPECT_EQ(Bytes(host->RenderFrame(animated, 5)), Bytes(host->RenderFrame(still, 0)));
  EXPECT_EQ(Bytes(host->RenderFrame(animated, 8)), InputBytes(animated));
}

TEST(HostRender, ThreadedFramesEqualSequentialFrames) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(BitsPerChannel(d));
    auto host = StartHost();
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    Scene scene = MakeScene(*host, d, true, true);
    Set(&scene, *host, "Random Seed", {{0, 1}, {3, 2}, {6, 3}});
    Set(&scene, *host, "Global Rotation (deg)", {{0, -30}, {11, 30}});
    const auto one = host->RenderFrames(scene, 0, 11, 1, {});
    const auto four = host->RenderFrames(scene, 0, 11, 4, {});
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i].err, PF_Err_NONE);
      EXPECT_TRUE(one[i].violations.empty() && four[i].violations.empty());
      EXPECT_EQ(Bytes(one[i]), Bytes(four[i])) << "frame " << i;
    }
  }
}

// --- Random scenes: parts of the layer, and the per-frame protocol ----------------

Image RandomImage(std::mt19937& g, std::int32_t w, std::int32_t h) {
  Image im;
  im.width = w;
  im.height = h;
  im.bit_depth = 8;
  im.rgba8.resize(std::size_t(w) * std::size_t(h) * 4);
  // Blocks of transparency, so that the effect's layer as the mask matters.
  const std::int32_t bx = 1 + std::int32_t(g() % 8), by = 1 + std::int32_t(g() % 8);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &im.rgba8[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(g() % 256);
      p[3] = ((x / bx + y / by) % 3 == 0) ? 0 : std::uint8_t(g() % 256);
    }
  return im;
}

// A seeded scene: a layer of any size up to 64 x 48, a sprite, a matte or
// none, and controls anywhere in their ranges.
Scene RandomScene(const Host& host, std::uint32_t seed, Depth depth) {
  std::mt19937 g(seed);
  Scene s;
  s.depth = depth;
  s.layer = RandomImage(g, 1 + std::int32_t(g() % 64), 1 + std::int32_t(g() % 48));
  s.images.push_back(RandomImage(g, 1 + std::int32_t(g() % 16), 1 + std::int32_t(g() % 16)));
  Set(&s, host, "PNG Layer", {{0, 0}});
  if (g() % 3 != 0) {
    s.images.push_back(RandomImage(g, 1 + std::int32_t(g() % 40), 1 + std::int32_t(g() % 40)));
    Set(&s, host, "Matte Layer", {{0, 1}});
  }
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(g);
  };
  Set(&s, host, "PNG Count", {{0, double(1 + g() % 150)}});
  Set(&s, host, "PNG Size", {{0, uniform(10, 40)}});
  Set(&s, host, "Random Seed", {{0, double(g() % 10000)}});
  Set(&s, host, "Max Rotation (deg)", {{0, uniform(0, 180)}});
  Set(&s, host, "X Offset", {{0, uniform(-40, 40)}});
  Set(&s, host, "Y Offset", {{0, uniform(-40, 40)}});
  Set(&s, host, "Global Rotation (deg)", {{0, uniform(-180, 180)}});
  Set(&s, host, "Global Scale", {{0, uniform(0.1, 3)}});
  return s;
}

// Regions of every kind for a w x h layer; the last ones miss the layer.
std::vector<PF_LRect> RandomRegions(std::mt19937& g, std::int32_t w, std::int32_t h) {
  auto in = [&](std::int32_t n) { return std::int32_t(g() % std::uint32_t(n)); };
  const std::int32_t l = in(w), t = in(h);
  const std::int32_t r = l + 1 + in(w - l), b = t + 1 + in(h - t);
  return {
      {0, 0, w, h},                                              // the whole layer
      {l, t, r, b},                                              // interior (or any part)
      {0, t, r, b},                                              // touching the left edge
      {l, 0, r, b},                                              // the top edge
      {l, t, w, b},                                              // the right edge
      {l, t, r, h},                                              // the bottom edge
      {l, t, l + 1, t + 1},                                      // one pixel
      {l - 1 - in(20), t - in(20), r + in(20), h + 1 + in(20)},  // partly outside
      {-5, -5, w + 5, h + 5},                                    // beyond every edge
      {w, 0, w + 10, h},                                         // beside the layer: empty
      {0, -10 - in(5), w, 0},                                    // above the layer: empty
  };
}

// The part `r` (inside the layer) of a whole-layer output.
std::vector<std::uint8_t> CropBytes(const FrameResult& whole, const PF_LRect& r, Depth d) {
  const std::vector<std::uint8_t> all = Bytes(whole);
  const std::size_t bpp = std::size_t(BytesPerPixel(d));
  const std::size_t row = std::size_t(whole.output->width()) * bpp;
  std::vector<std::uint8_t> out;
  for (std::int32_t y = r.top; y < r.bottom; ++y)
    out.insert(out.end(),
               all.begin() + std::ptrdiff_t(std::size_t(y) * row + std::size_t(r.left) * bpp),
               all.begin() + std::ptrdiff_t(std::size_t(y) * row + std::size_t(r.right) * bpp));
  return out;
}

// A host asking for part of the layer gets that part of the whole-layer
// picture, at every depth; max_result_rect does not depend on the request;
// a region that misses the layer renders nothing and leaks nothing.
TEST(HostRegion, EveryRegionIsTheCropOfTheWholeLayer) {
  auto host = StartHost();
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
      Scene scene = RandomScene(*host, seed, d);
      const std::int32_t w = scene.layer.width, h = scene.layer.height;
      const FrameResult whole = host->RenderFrame(scene, 0);
      ASSERT_EQ(whole.err, PF_Err_NONE) << whole.failed;
      ASSERT_TRUE(whole.output);
      ASSERT_TRUE(whole.violations.empty()) << whole.violations[0];
      std::mt19937 g(seed * 7919u + std::uint32_t(d));
      for (const PF_LRect& region : RandomRegions(g, w, h)) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " depth " << BitsPerChannel(d)
                                        << " region " << region.left << "," << region.top << ","
                                        << region.right << "," << region.bottom);
        scene.region = region;
        const FrameResult part = host->RenderFrame(scene, 0);
        ASSERT_EQ(part.err, PF_Err_NONE) << part.failed;
        EXPECT_TRUE(part.violations.empty()) << part.violations[0];
        EXPECT_EQ(part.layer_pixels_left, 0);
        EXPECT_EQ(part.max_rect.left, 0);
        EXPECT_EQ(part.max_rect.right, w);
        EXPECT_EQ(part.max_rect.bottom, h);
        const PF_LRect want{std::max(region.left, 0), std::max(region.top, 0),
                            std::min(region.right, w), std::min(region.bottom, h)};
        if (want.left >= want.right || want.top >= want.bottom) {
          EXPECT_FALSE(part.output);  // nothing to render: no render call
          EXPECT_TRUE(part.checked_out.empty());
          continue;
        }
        ASSERT_TRUE(part.output);
        EXPECT_EQ(part.rect.left, want.left);
        EXPECT_EQ(part.rect.top, want.top);
        ASSERT_EQ(part.output->width(), want.right - want.left);
        ASSERT_EQ(part.output->height(), want.bottom - want.top);
        EXPECT_EQ(Bytes(part), CropBytes(whole, want, d));
      }
    }
  }
}

// The per-frame protocol gives the smart protocol's bytes, with the same
// host-side checks, on a few hundred random scenes at 8 and 16 bits.
TEST(HostLegacy, LegacyRenderEqualsSmartRender) {
  auto host = StartHost();
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  EXPECT_EQ(host->ProtocolFor(Scene{}), Protocol::kSmart);  // the effect declares smart rendering
  int differing = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    for (Depth d : {Depth::k8, Depth::k16}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " depth " << BitsPerChannel(d));
      Scene scene = RandomScene(*host, seed, d);
      scene.protocol = Protocol::kSmart;
      const FrameResult smart = host->RenderFrame(scene, 0);
      scene.protocol = Protocol::kLegacy;
      const FrameResult legacy = host->RenderFrame(scene, 0);
      ASSERT_EQ(smart.err, PF_Err_NONE) << smart.failed;
      ASSERT_EQ(legacy.err, PF_Err_NONE) << legacy.failed;
      EXPECT_TRUE(legacy.violations.empty()) << legacy.violations[0];
      EXPECT_TRUE(smart.violations.empty()) << smart.violations[0];
      EXPECT_EQ(legacy.checked_out, (std::vector<int>{1, 2}));
      EXPECT_EQ(legacy.checked_in, (std::vector<int>{1, 2}));
      ASSERT_TRUE(legacy.output && smart.output);
      EXPECT_EQ(Bytes(legacy), Bytes(smart));
      differing += Bytes(smart) != InputBytes(scene);
    }
  }
  EXPECT_GT(differing, 200);  // most scenes do draw
}

// What the per-frame protocol cannot ask for fails the frame with a reason.
TEST(HostLegacy, RegionsAndFloatNeedTheSmartProtocol) {
  auto host = StartHost();
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  Scene region = MakeScene(*host, Depth::k8);
  region.protocol = Protocol::kLegacy;
  region.region = PF_LRect{0, 0, 4, 4};
  Scene deep = MakeScene(*host, Depth::kFloat);
  deep.protocol = Protocol::kLegacy;
  for (const Scene* s : {&region, &deep}) {
    const FrameResult r = host->RenderFrame(*s, 0);
    EXPECT_NE(r.err, PF_Err_NONE);
    EXPECT_NE(r.failed.find("legacy protocol"), std::string::npos) << r.failed;
    EXPECT_FALSE(r.output);
  }
}

// --- The host's own checks, against an effect that breaks the rules --------------

struct CheckCase {
  const char* mode;           // FXHOST_FAKE
  PF_Err err;                 // what the render returns
  const char* finding;        // expected in a violation, a failure text or a warning
  bool warning_only = false;  // the finding is a warning: no violation
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.mode; }

const CheckCase kCheckCases[] = {
    {"", PF_Err_NONE, nullptr},
    {"throw_code", 7, "threw error 7"},
    {"throw", PF_Err_INTERNAL_STRUCT_DAMAGED, "boom"},
    // Row padding is the world's memory: a warning naming the row. Before the
    // first row is outside it.
    {"write_padding", PF_Err_NONE,
     "row padding, where no pixels are (allowed: the padding is the world's memory): the padding "
     "of 1 row (first: row 0, bytes 0..0 past its pixels)",
     true},
    {"write_before", PF_Err_NONE,
     "outside the output world's memory were overwritten: the 64 "
     "bytes before the first row (bytes 63..63)"},
    {"write_input", PF_Err_NONE, "wrote into a layer lent for reading"},
    {"keep_suite", PF_Err_NONE, "acquired and not released"},
    {"bad_ref", PF_Err_BAD_CALLBACK_PARAM, "effect_ref"},
    {"bad_index", PF_Err_INVALID_INDEX, "index 5 out of range"},
    {"leak_param", PF_Err_NONE, "left checked out"},
    {"double_checkin", PF_Err_NONE, "not checked out"},
    {"leak_input", PF_Err_NONE, "left layer pixels checked out"},
    {"wrong_version", PF_Err_NONE, "my_version 0x00000001 disagrees with the PiPL's eVER"},
    {"result_outside_max", PF_Err_NONE, "is not inside max_result_rect"},
    {"pre_render_data_leaks", PF_Err_NONE, "without delete_pre_render_data_func is leaked"},
    {"pre_render_data_handle", PF_Err_NONE, "pre_render_data handle for the host to free", true},
    {"stray_call", PF_Err_NONE, "1 callback(s) made outside any command"},
};

class HostChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HostChecks, FaultyEffectIsReported) {
  const CheckCase& c = GetParam();
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  setenv("FXHOST_FAKE", c.mode, 1);
  auto host = StartHost({}, fake);
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Setup(), PF_Err_NONE);
  Scene scene;
  scene.layer = Fixture("layer.png");
  const FrameResult r = host->RenderFrame(scene, 0);
  unsetenv("FXHOST_FAKE");
  EXPECT_EQ(r.err, c.err) << r.failed;
  std::string all = r.failed;
  for (const auto& v : r.violations) all += "\n" + v;
  for (const auto& w : host->warnings()) all += "\n" + w;
  for (const auto& v : host->violations()) all += "\n" + v;
  if (c.finding) {
    EXPECT_NE(all.find(c.finding), std::string::npos) << all;
    if (c.warning_only) {
      EXPECT_TRUE(r.violations.empty()) << all;
      // The host freed the handle: nothing is left for the end of the effect.
      EXPECT_EQ(host->Finish(), PF_Err_NONE);
      EXPECT_TRUE(host->violations().empty()) << host->violations().front();
    }
  } else {
    EXPECT_EQ(all, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, HostChecks, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) {
                           return *info.param.mode ? std::string(info.param.mode) : "none";
                         });

// A stray callback names no host: the host alive when it was made reports
// it, a host started afterwards does not.
TEST(HostChecksStray, HostsStartedLaterDoNotInheritStrayCalls) {
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  Scene scene;
  scene.layer = Fixture("layer.png");
  for (const char* mode : {"stray_call", ""}) {
    SCOPED_TRACE(*mode ? mode : "clean");
    setenv("FXHOST_FAKE", mode, 1);
    auto host = StartHost({}, fake);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    EXPECT_EQ(host->RenderFrame(scene, 0).err, PF_Err_NONE);
    unsetenv("FXHOST_FAKE");
    EXPECT_EQ(host->violations().size(), *mode ? 1u : 0u);
  }
}

// A saved and reopened instance renders as before when its sequence data is
// flattened or holds only bytes; data that keeps a pointer unflattened is
// caught when it is opened again.
TEST(HostReopen, SequenceDataSurvivesAProjectSavedAndOpenedAgain) {
  struct Case {
    const char* mode;
    PF_Err reopen;
  };
  const Case cases[] = {{"sequence_flat", PF_Err_NONE},
                        {"sequence_plain", PF_Err_NONE},
                        {"sequence_replace", PF_Err_NONE},
                        {"sequence_pointer", PF_Err_INTERNAL_STRUCT_DAMAGED}};
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  Scene scene;
  scene.layer = Fixture("layer.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("FXHOST_FAKE", c.mode, 1);
    auto host = StartHost({}, fake);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    EXPECT_EQ(host->RenderFrame(scene, 0).err, PF_Err_NONE);
    ASSERT_EQ(host->Reopen(), c.reopen) << host->setup_failed();
    if (c.reopen == PF_Err_NONE) {
      const FrameResult r = host->RenderFrame(scene, 1);
      EXPECT_EQ(r.err, PF_Err_NONE) << r.failed;
      EXPECT_EQ(host->Finish(), PF_Err_NONE) << host->setup_failed();
      for (const std::string& w : host->warnings())
        EXPECT_EQ(w.find("sequence data"), std::string::npos) << w;
    } else {
      EXPECT_EQ(host->setup_failed(),
                "SEQUENCE_RESETUP returned error " + std::to_string(c.reopen));
      host->Finish();
    }
    unsetenv("FXHOST_FAKE");
    EXPECT_TRUE(host->violations().empty()) << host->violations().front();
  }
}

// --- What an effect leaves behind ---------------------------------------------------

TEST(SuiteLeaks, HandlesAndWorldsNeverDisposedAreReportedAtTheEnd) {
  struct Case {
    const char* mode;  // FXHOST_FAKE
    const char* finding;
    const char* warning = nullptr;
  };
  const Case cases[] = {
      {"", nullptr},
      {"leak_handle",
       "1 handle(s) the effect made were never disposed (8 bytes made in "
       "GLOBAL_SETUP)"},
      // Worlds are freed as a host frees them: a warning, not a fault.
      {"leak_world", nullptr,
       "1 world(s) the effect made were never disposed; the host freed them"},
  };
  ScratchDir dir;
  const fs::path fake = InstallFakeEffect(dir);
  Scene scene;
  scene.layer = Fixture("layer.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.mode ? c.mode : "clean");
    setenv("FXHOST_FAKE", c.mode, 1);
    auto host = StartHost({}, fake);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->Setup(), PF_Err_NONE);
    const FrameResult r = host->RenderFrame(scene, 0);
    unsetenv("FXHOST_FAKE");
    ASSERT_EQ(r.err, PF_Err_NONE) << r.failed;
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    EXPECT_EQ(host->Finish(), PF_Err_NONE);
    const auto v = host->violations();
    if (!c.finding) {
      EXPECT_TRUE(v.empty()) << v.front();
    } else {
      ASSERT_EQ(v.size(), 1u);
      EXPECT_NE(v[0].find(c.finding), std::string::npos) << v[0];
    }
    const auto w = host->warnings();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::string(c.warning ? c.warning : "")),
              c.warning ? 1 : 0);
    // Freed by the host: nothing is left for the next effect.
    EXPECT_EQ(LiveHandleCount(), 0u);
    EXPECT_EQ(LiveWorldCount(), 0u);
  }
}

}  // namespace
}  // namespace fxhost::test
