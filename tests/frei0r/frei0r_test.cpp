// The frei0r filter through its built module's entry points, and its parts:
// the mapping of frei0r values onto the controls, the band threads.
#include <dlfcn.h>
extern "C" {  // the header declares C functions without saying so
#include <frei0r.h>
}
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/controls.h"
#include "frei0r/instance.h"
#include "frei0r/png_image.h"
#include "render/bands.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/shared_fixtures.h"

namespace ostra::frei0r {
namespace {

constexpr std::int32_t kW = 96, kH = 80;

// An RGBA frame with colour everywhere and alpha 0 in its left third, so the
// frame's own alpha limits where stamps land.
std::vector<std::uint32_t> TestFrame(std::uint32_t salt) {
  std::vector<std::uint32_t> f(std::size_t{kW} * kH);
  for (std::int32_t y = 0; y < kH; ++y)
    for (std::int32_t x = 0; x < kW; ++x) {
      const std::uint32_t r = (x * 7 + salt) & 255, g = (y * 5) & 255, b = (x ^ y) & 255;
      const std::uint32_t a = x < kW / 3 ? 0 : 255;
      f[std::size_t(y) * kW + x] = r | g << 8 | b << 16 | a << 24;
    }
  return f;
}

// The built module, loaded as a frei0r host loads it.
struct Module {
  void* handle = dlopen(OSTRA_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F* Get(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
  ~Module() {
    if (handle) dlclose(handle);
  }
};

struct Api {
  explicit Api(Module& m)
      : info(m.Get<decltype(f0r_get_plugin_info)>("f0r_get_plugin_info")),
        param_info(m.Get<decltype(f0r_get_param_info)>("f0r_get_param_info")),
        construct(m.Get<decltype(f0r_construct)>("f0r_construct")),
        destruct(m.Get<decltype(f0r_destruct)>("f0r_destruct")),
        set(m.Get<decltype(f0r_set_param_value)>("f0r_set_param_value")),
        get(m.Get<decltype(f0r_get_param_value)>("f0r_get_param_value")),
        update(m.Get<decltype(f0r_update)>("f0r_update")),
        deinit(m.Get<decltype(f0r_deinit)>("f0r_deinit")) {}
  decltype(f0r_get_plugin_info)* info;
  decltype(f0r_get_param_info)* param_info;
  decltype(f0r_construct)* construct;
  decltype(f0r_destruct)* destruct;
  decltype(f0r_set_param_value)* set;
  decltype(f0r_get_param_value)* get;
  decltype(f0r_update)* update;
  decltype(f0r_deinit)* deinit;

  // Parameters by control ID (frei0r's index is the ID minus one).
  void SetPath(f0r_instance_t inst, controls::Id id, const char* path) const {
    f0r_param_string s = const_cast<char*>(path);
    set(inst, &s, IndexOf(id));
  }
  void SetValue(f0r_instance_t inst, controls::Id id, double v) const {
    set(inst, &v, IndexOf(id));
  }
};

TEST(Frei0rModule, DeclaresTheEffectsControlsWithTheirDefaults) {
  Module m;
  ASSERT_NE(m.handle, nullptr) << dlerror();
  Api api(m);
  f0r_plugin_info_t info{};
  api.info(&info);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, kNumControls);
  f0r_instance_t inst = api.construct(kW, kH);
  ASSERT_NE(inst, nullptr);
  // What a frei0r host lists, in order: name, whether a path, the default.
  const struct {
    const char* name;
    bool path;
    double dflt;
    const char* explanation;
  } want[] = {
      {"PNG Layer", true, 0, "PNG file: image scattered over the frame (none: nothing drawn)"},
      {"Matte Layer", true, 0,
       "PNG file: image whose alpha limits where copies land (none: the layer's own alpha)"},
      {"PNG Count", false, 10, "copies: 1 + v * 999"},
      {"PNG Size", false, 100, "side in pixels: 10 + v * 490"},
      {"Random Seed", false, 42, "seed: v * 9999"},
      {"Max Rotation (deg)", false, 0, "degrees: v * 180"},
      {"X Offset", false, 0, "pixels: -2000 + v * 4000"},
      {"Y Offset", false, 0, "pixels: -2000 + v * 4000"},
      {"Global Rotation (deg)", false, 0, "degrees: -180 + v * 360"},
      {"Global Scale", false, 1, "factor: 0.1 + v * 4.9"},
      {"Sampling", false, 1, "1 Sharp (v below 0.5), 2 Smooth (v from 0.5)"},
      {"Keep Aspect", false, 0, "0 off (v below 0.5), 1 on (v from 0.5)"},
      {"Layout", false, 1, "1 Grid (v below 0.5), 2 Organic (v from 0.5)"},
      {"Size Variation (%)", false, 0, "percent: v * 100"},
      {"Opacity Variation (%)", false, 0, "percent: v * 100"},
      {"Turn Stamps With Scatter", false, 0, "0 off (v below 0.5), 1 on (v from 0.5)"},
  };
  ASSERT_EQ(std::size(want), std::size_t(kNumControls));
  for (int i = 0; i < kNumControls; ++i) {
    const controls::Id id = IdOf(i);
    f0r_param_info_t p{};
    api.param_info(&p, i);
    EXPECT_STREQ(p.name, want[i].name);
    EXPECT_STREQ(p.explanation, want[i].explanation);
    EXPECT_EQ(p.type, want[i].path ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE);
    if (want[i].path) {
      f0r_param_string s = nullptr;
      api.get(inst, &s, i);
      EXPECT_STREQ(s, "");
      api.SetPath(inst, id, "some/file.png");
      api.get(inst, &s, i);
      EXPECT_STREQ(s, "some/file.png");
    } else {
      double v = -1;
      api.get(inst, &v, i);
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
      EXPECT_EQ(ControlValue(id, v), want[i].dflt) << p.name;
      api.SetValue(inst, id, 0.25);
      api.get(inst, &v, i);
      EXPECT_EQ(v, 0.25);
    }
  }
  api.destruct(inst);
}

// A value typed as the README says, (value - min) / (max - min) printed with
// 17 digits, resolves to exactly the double the effect's host reads from the
// same decimal; ends, out-of-range values and NaN as documented.
TEST(Frei0rControls, ValuesMapOntoTheControlsRanges) {
  const struct {
    controls::Id c;
    const char* typed;
  } cases[] = {
      {kPngCount, "1"},           {kPngCount, "1000"},     {kPngCount, "537"},
      {kPngSize, "10"},           {kPngSize, "100"},       {kPngSize, "57.3"},
      {kPngSize, "499.99"},       {kRandomSeed, "9999"},   {kRandomSeed, "4711"},
      {kMaxRotation, "0.1"},      {kMaxRotation, "179.9"}, {kXOffset, "-2000"},
      {kXOffset, "33.3"},         {kYOffset, "-20.9"},     {kGlobalRotation, "-45"},
      {kGlobalRotation, "30.25"}, {kGlobalScale, "0.1"},   {kGlobalScale, "1.73"},
      {kGlobalScale, "4.999999"}, {kSampling, "1"},        {kSampling, "2"},
      {kKeepAspect, "0"},         {kKeepAspect, "1"},
  };
  for (const auto& t : cases) {
    const double want = std::strtod(t.typed, nullptr);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.17g", Frei0rValue(t.c, want));
    EXPECT_EQ(ControlValue(t.c, std::strtod(printed, nullptr)), want)
        << controls::ControlOf(t.c).name << " " << t.typed;
  }
  EXPECT_EQ(ControlValue(kPngSize, -3.0), 10.0);
  EXPECT_EQ(ControlValue(kGlobalScale, 7.0), 5.0);
  EXPECT_EQ(ControlValue(kRandomSeed, std::nan("")), 42.0);
  // The popup and the checkbox switch at v = 0.5.
  EXPECT_EQ(ControlValue(kSampling, 0.49), 1.0);
  EXPECT_EQ(ControlValue(kSampling, 0.5), 2.0);
  EXPECT_EQ(ControlValue(kKeepAspect, 0.49), 0.0);
  EXPECT_EQ(ControlValue(kKeepAspect, 0.5), 1.0);
  controls::ControlValues values;
  for (const controls::Control& c : controls::kControls) values[c.id] = Frei0rValue(c.id, c.dflt);
  EXPECT_EQ(SettingsOf(values).sampling, Sampling::kSharp);
  EXPECT_FALSE(SettingsOf(values).keep_aspect);
  values[kSampling] = 1.0;
  values[kKeepAspect] = 1.0;
  EXPECT_EQ(SettingsOf(values).sampling, Sampling::kSmooth);
  EXPECT_TRUE(SettingsOf(values).keep_aspect);
}

// Every file of PngSuite (from the shared fixtures): the corrupt ones (named
// x...) are refused with a reason, the others read at their size.
TEST(Frei0rPng, ReadsPngSuiteAndRefusesItsCorruptFiles) {
  OSTRA_SHARED_FIXTURE(suite, "pngsuite");
  int valid = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    if (entry.path().extension() != ".png") continue;
    ArgbImage image;
    std::string error;
    const bool ok = ReadPng(entry.path().string(), &image, &error);
    const bool corrupt = entry.path().filename().string()[0] == 'x';
    EXPECT_EQ(ok, !corrupt) << entry.path() << ": " << error;
    if (ok) {
      ++valid;
      EXPECT_TRUE(HasPixels(image.world));
      EXPECT_EQ(image.pixels.size(), std::size_t(image.world.width) * image.world.height * 4);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_GT(valid, 100);
}

// Files beyond the size limit and files that only declare a size are
// refused before any pixel memory is taken.
TEST(Frei0rPng, RefusesHostileFiles) {
  for (const char* name :
       {"bomb_header_only_32768x32768_rgba16_68B.png", "bomb_valid_32768x32768_gray1_130KB.png"}) {
    ArgbImage image;
    std::string error;
    EXPECT_FALSE(ReadPng(std::string(OSTRA_FIXTURES "/hostile/") + name, &image, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

// Frames drawn by instances with 0 to 7 helper threads, also into the input
// frame itself, have the same bytes.
TEST(Frei0rInstance, SameBytesWhateverTheThreads) {
  std::vector<std::uint32_t> want;
  for (int helpers : {0, 1, 3, 7}) {
    Instance inst(kW, kH, std::make_shared<BandPool>(helpers));
    inst.SetPath(kPngLayer, OSTRA_SPRITE_PNG);
    inst.SetValue(kPngCount, Frei0rValue(kPngCount, 300));
    inst.SetValue(kPngSize, Frei0rValue(kPngSize, 24));
    inst.SetValue(kMaxRotation, Frei0rValue(kMaxRotation, 180));
    const std::vector<std::uint32_t> in = TestFrame(1);
    std::vector<std::uint32_t> out(in.size()), same = in;
    inst.Update(in.data(), out.data());
    inst.Update(same.data(), same.data());
    EXPECT_EQ(same, out) << helpers << " helpers, in place";
    if (want.empty()) {
      want = out;
      EXPECT_NE(out, in) << "nothing drawn";
    }
    EXPECT_EQ(out, want) << helpers << " helpers";
  }
}

// Once its images are read, a frame allocates what the scatter's own
// preparation does on that frame and nothing more (no buffers, no band
// hand-over), whatever the helper threads; so does a frame drawn in place.
TEST(Frei0rInstance, FramesAllocateOnlyWhatTheScatterDoes) {
  ArgbImage sprite;
  std::string error;
  ASSERT_TRUE(ReadPng(OSTRA_SPRITE_PNG, &sprite, &error)) << error;
  const std::vector<std::uint32_t> in = TestFrame(2);
  std::vector<std::uint32_t> mask(in.size()), drawn(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) mask[i] = drawn[i] = std::rotl(in[i], 8);
  const World mask_world{mask.data(), kW * 4, kW, kH, PixelFormat::k8Bit};
  const World out_world{drawn.data(), kW * 4, kW, kH, PixelFormat::k8Bit};
  for (int helpers : {0, 3}) {
    Instance inst(kW, kH, std::make_shared<BandPool>(helpers));
    inst.SetPath(kPngLayer, OSTRA_SPRITE_PNG);
    inst.SetValue(kPngCount, Frei0rValue(kPngCount, 300));
    inst.SetValue(kMaxRotation, Frei0rValue(kMaxRotation, 90));
    std::vector<std::uint32_t> out(in.size()), same = in;
    inst.Update(in.data(), out.data());  // reads the sprite
    std::uint64_t before = test::AllocationCount();
    inst.Update(in.data(), out.data());
    const std::uint64_t frame = test::AllocationCount() - before;
    before = test::AllocationCount();
    inst.Update(same.data(), same.data());
    const std::uint64_t in_place = test::AllocationCount() - before;

    const controls::ControlValues values = inst.Values();
    before = test::AllocationCount();
    {
      PreparedScatter pass;
      ASSERT_EQ(
          pass.Prepare(SettingsOf(values), sprite.world, mask_world, FrameOf(out_world), out_world),
          ScatterStatus::kOk);
    }
    const std::uint64_t scatter = test::AllocationCount() - before;
    EXPECT_GT(scatter, 0u);  // the count sees the candidate list
    EXPECT_EQ(frame, scatter) << helpers << " helpers";
    EXPECT_EQ(in_place, scatter) << helpers << " helpers, in place";
  }
}

// Distinct instances updated at once from several threads, sharing the
// module's band threads, give each the frames it gives alone (run under
// ThreadSanitizer in the tsan build).
TEST(Frei0rModule, InstancesOnSeveralThreads) {
  Module m;
  ASSERT_NE(m.handle, nullptr) << dlerror();
  Api api(m);
  constexpr int kThreads = 4, kFrames = 6;
  const auto render = [&api](int t, std::vector<std::vector<std::uint32_t>>* frames) {
    f0r_instance_t inst = api.construct(kW, kH);
    api.SetPath(inst, kPngLayer, OSTRA_SPRITE_PNG);
    if (t % 2) api.SetPath(inst, kMatteLayer, OSTRA_MATTE_PNG);
    api.SetValue(inst, kRandomSeed, Frei0rValue(kRandomSeed, 10 + t));
    api.SetValue(inst, kPngCount, Frei0rValue(kPngCount, 200));
    for (int f = 0; f < kFrames; ++f) {
      api.SetValue(inst, kGlobalRotation, Frei0rValue(kGlobalRotation, f * 10));
      const std::vector<std::uint32_t> in = TestFrame(f);
      std::vector<std::uint32_t> out(in.size());
      api.update(inst, f, in.data(), out.data());
      frames->push_back(out);
    }
    api.destruct(inst);
  };
  std::vector<std::vector<std::vector<std::uint32_t>>> alone(kThreads), together(kThreads);
  for (int t = 0; t < kThreads; ++t) render(t, &alone[t]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(render, t, &together[t]);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << "instance " << t;
}

// The Organic layout places the same stamps at the same fractions of frames
// of one shape and different sizes (1280 x 720 and 1920 x 1080 over the
// same matte file): each stamp, found as what it alone changes (the count
// raised by one draws it over the others), lies within a pixel of the
// smaller frame of its fraction in the larger.
TEST(Frei0rModule, OrganicStampsKeepTheirPlaceInFramesOfAnotherSize) {
  Module m;
  ASSERT_NE(m.handle, nullptr) << dlerror();
  Api api(m);
  constexpr int kStamps = 14, kSide = 10;
  // Each stamp's top-left corner in a w x h frame, or (-1, -1) where it is
  // not a whole square of its own (off the frame or over another).
  auto corners = [&](std::int32_t w, std::int32_t h) {
    f0r_instance_t inst = api.construct(w, h);
    api.SetPath(inst, kPngLayer, OSTRA_FIXTURES "/fxhost/navy.png");  // opaque
    api.SetPath(inst, kMatteLayer, OSTRA_MATTE_PNG);
    api.SetValue(inst, kPngSize, Frei0rValue(kPngSize, kSide));
    api.SetValue(inst, kLayout, Frei0rValue(kLayout, controls::kLayoutOrganic));
    const std::vector<std::uint32_t> in(std::size_t(w) * h, 0u);
    std::vector<std::uint32_t> before(in.size()), after(in.size());
    std::vector<std::pair<int, int>> found;
    for (int k = 1; k <= kStamps; ++k) {
      api.SetValue(inst, kPngCount, Frei0rValue(kPngCount, k - 1));
      api.update(inst, 0, in.data(), before.data());
      if (k == 1) before = in;  // PNG Count 0 is 1: the frame before any stamp
      api.SetValue(inst, kPngCount, Frei0rValue(kPngCount, k));
      api.update(inst, 0, in.data(), after.data());
      int x0 = w, y0 = h, x1 = -1, y1 = -1, n = 0;
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
          if (before[std::size_t(y) * w + x] != after[std::size_t(y) * w + x]) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            ++n;
          }
      const bool whole = n == kSide * kSide && x1 - x0 == kSide - 1 && y1 - y0 == kSide - 1;
      found.push_back(whole ? std::pair{x0, y0} : std::pair{-1, -1});
    }
    api.destruct(inst);
    return found;
  };
  const auto small = corners(1280, 720), large = corners(1920, 1080);
  int compared = 0;
  for (int k = 0; k < kStamps; ++k) {
    if (small[k].first < 0 || large[k].first < 0) continue;
    ++compared;
    // Corners are the centres less half a side, in both frames.
    const double sx = small[k].first + kSide / 2, sy = small[k].second + kSide / 2;
    const double lx = large[k].first + kSide / 2, ly = large[k].second + kSide / 2;
    EXPECT_LT(std::fabs(sx - lx * 1280 / 1920), 1.0) << "stamp " << k;
    EXPECT_LT(std::fabs(sy - ly * 720 / 1080), 1.0) << "stamp " << k;
  }
  EXPECT_GE(compared, kStamps - 2);
}

// Threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A host that ends the module while instances are still alive (and then
// unloads it) finds no thread of the filter left running; destructing such
// an instance afterwards frees nothing twice (AddressSanitizer would see it).
TEST(Frei0rModule, DeinitEndsLiveInstancesAndTheirThreads) {
  Module m;
  ASSERT_NE(m.handle, nullptr) << dlerror();
  Api api(m);
  // A thread started and ended first, so that a sanitizer's own background
  // thread (started with the first thread) is counted before and after.
  std::thread([] {}).join();
  const std::size_t before = ThreadCount();
  f0r_instance_t inst = api.construct(kW, kH);
  ASSERT_NE(inst, nullptr);
  api.SetPath(inst, kPngLayer, OSTRA_SPRITE_PNG);
  const std::vector<std::uint32_t> in = TestFrame(3);
  std::vector<std::uint32_t> out(in.size());
  api.update(inst, 0, in.data(), out.data());
  if (BandPool::DefaultHelpers() > 0) {
    EXPECT_GT(ThreadCount(), before);
  }
  api.deinit();
  EXPECT_EQ(ThreadCount(), before);
  api.destruct(inst);
}

}  // namespace
}  // namespace ostra::frei0r
