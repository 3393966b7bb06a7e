// The built OpenFX bundle driven through its exported functions by the
// tests' host: what it declares, its pictures against fxhost rendering the
// After Effects build with the same settings (every depth, previews), and
// what must not change them (tiles, image layouts, threads, instances at
// once), premultiplied colour, the identity without a sprite and the
// failures of a render.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls/controls.h"
#include "tests/ofx/host/ofx_host.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace ostra::ofxtest {
namespace {

namespace fs = std::filesystem;

// The bundle, the fxhost executable, the After Effects plugin and the two data directories come
// from compile-time definitions. Fxhost passes every path through Quote, so a path with spaces or
// single quotes still reaches the shell as one word.
const std::string kBundle = OSTRA_OFX_BUNDLE;
const std::string kFxhost = OSTRA_FXHOST;
const std::string kPlugin = OSTRA_PLUGIN;
const fs::path kExamples = OSTRA_EXAMPLES;
const fs::path kFixtures = OSTRA_FIXTURES;
// The sanitizer builds look for memory and thread faults rather than other
// bytes: they compare fewer pictures with fxhost (the release build all).
#if defined(OSTRA_SANITIZED)
constexpr bool kSanitized = true;
#else
// When this is true, Cases keeps only the 8-bit runs of the scenes that change one control each.
constexpr bool kSanitized = false;
#endif
#if defined(OSTRA_THREAD_SANITIZED)
// When this is true, Cases keeps only the fixed scenes at 8 bits and drops every per-control
// scene, and PreviewCases keeps only scale 1/2 at 8 bits.
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

// A control's value as the After Effects effect takes it (popups count
// from 1, checkboxes are 0 or 1).
struct Value {
  // Matched by exact text against the names in controls::kControls. Apply and Fxhost both look it
  // up through ControlNamed.
  std::string label;
  // Apply subtracts 1 from a popup's value for OpenFX's choices, which count from 0. Fxhost writes
  // a checkbox as on/off and any other value with 17 significant digits.
  double value;
};

// A frame's inputs, given as file paths, and the controls set away from their defaults. Apply
// skips an empty path, which leaves that clip unconnected. Fxhost omits the matte when it is
// empty.
struct Scene {
  // Becomes part of the parameterised test names, so it may hold only letters, digits and
  // underscores, as gtest requires of names.
  std::string name;
  std::string source, sprite, matte;
  std::vector<Value> values;
};

// A linear search by label. An unknown label gives nullptr, which Apply turns into a failed
// assertion and Fxhost writes as a plain number.
const controls::Control* ControlNamed(const std::string& label) {
  for (const controls::Control& c : controls::kControls)
    if (label == c.name) return &c;
  return nullptr;
}

// The busiest scene, and the base of most checks below: 500 stamps of size 26, seed 7, rotation up
// to 180 degrees, with the matte connected.
Scene Demo() {
  return Scene{
      "demo",
      (kExamples / "background.png").string(),
      (kExamples / "sprite.png").string(),
      (kExamples / "matte.png").string(),
      {{"PNG Count", 500}, {"PNG Size", 26}, {"Random Seed", 7}, {"Max Rotation (deg)", 180}}};
}

// No values and no matte, so every control stays at its default and the Source's alpha serves as
// the mask.
Scene Default() {
  return Scene{"default",
               (kExamples / "background.png").string(),
               (kExamples / "sprite.png").string(),
               "",
               {}};
}

// The default scene with one control away from its default: a quarter of
// the way to the top of its range (an eighth for offsets and angles, which
// would otherwise push every stamp off the frame), the other choice, the
// checkbox flipped. Every control of the table, later ones included.
std::vector<Scene> EachControlChanged() {
  std::vector<Scene> scenes;
  for (const controls::Control& c : controls::kControls) {
    // Each kind below replaces the default. Worked example: an integer slider with default 10 and
    // maximum 1000 becomes round(10 + 990 / 4) = round(257.5) = 258, since std::round rounds
    // halves away from zero.
    double v = c.dflt;
    switch (c.kind) {
      case controls::Kind::kLayer:
        // Layer controls are clips rather than values, so they get no scene at all.
        continue;
      case controls::Kind::kIntSlider:
        v = std::round(c.dflt + (c.max - c.dflt) / 4);
        break;
      case controls::Kind::kFloatSlider:
        // A negative minimum marks offsets and angles. A control with default 0 and range -2000 to
        // 2000 becomes 0 + 2000 / 8 = 250. One with default 100 and maximum 500 becomes 100 + 400
        // / 4 = 200.
        v = c.dflt + (c.max - c.dflt) / (c.min < 0 ? 8 : 4);
        break;
      case controls::Kind::kPopup:
        // The next choice, wrapping to the first once the default is already the last. Popups
        // count from 1 here, so default 1 with maximum 2 gives 2.
        v = c.dflt < c.max ? c.dflt + 1 : c.min;
        break;
      case controls::Kind::kCheckbox:
        // 0 becomes 1 and 1 becomes 0.
        v = 1 - c.dflt;
        break;
    }
    Scene s = Default();
    // Named by the control's id, which keeps the test names unique and within gtest's allowed
    // characters.
    s.name = "changed_" + std::to_string(c.id);
    s.values.push_back({c.name, v});
    scenes.push_back(s);
  }
  return scenes;
}

// 8 and 16 bits map to their own depths. Any other value, 32 in these tests, means float.
Depth DepthOf(int bits) { return bits == 8 ? Depth::k8 : bits == 16 ? Depth::k16 : Depth::kFloat; }

// Quotes a word for a POSIX shell. Inside single quotes nothing is special, so each ' becomes
// '\'': close the quotes, add an escaped quote, reopen. For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Number(double v) {
  char buf[64];
  // 17 significant digits are enough for any double to read back as the same value. This keeps
  // fxhost's controls bit-for-bit equal to the ones Apply sets.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A directory of its own for each call, removed afterwards.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The counter keeps directories apart between calls and threads of one process. The process id
    // keeps them apart between test processes running at once.
    static std::atomic<int> n{0};
    dir = fs::temp_directory_path() /
          ("ofx_tests_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(dir);
  }
  ~Scratch() {
    // The error_code overload keeps a failed cleanup from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A file that cannot be opened reads as an empty vector. Callers assert against an empty result.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// fxhost rendering the After Effects build: its --raw pixels.
std::vector<std::uint8_t> Fxhost(const Scene& s, int bits, int downsample = 1) {
  // Holds out.png, out.bin and err. Its directory is removed when Fxhost returns, after out.bin
  // has been read into the returned vector.
  Scratch tmp;
  std::string cmd = Quote(kFxhost) + " render " + Quote(kPlugin) + " --quiet --layer " +
                    Quote(s.source) + " --set " + Quote("PNG Layer=" + s.sprite);
  if (!s.matte.empty()) cmd += " --set " + Quote("Matte Layer=" + s.matte);
  for (const Value& v : s.values) {
    const controls::Control* c = ControlNamed(v.label);
    // Checkboxes go to fxhost as on/off and everything else as a number. Unlike in Apply, popups
    // stay counted from 1 here.
    const std::string text = c != nullptr && c->kind == controls::Kind::kCheckbox
                                 ? (v.value != 0 ? "on" : "off")
                                 : Number(v.value);
    cmd += " --set " + Quote(v.label + "=" + text);
  }
  cmd += " --depth " + std::to_string(bits) + " --downsample " + std::to_string(downsample);
  // Standard error goes to a file, so a failing command's own message can appear in the assertion
  // below.
  cmd += " --out " + Quote((tmp.dir / "out.png").string()) + " --raw " +
         Quote((tmp.dir / "out.bin").string()) + " 2>" + Quote((tmp.dir / "err").string());
  // A non-zero status fails the test but does not return. Whatever out.bin holds, possibly
  // nothing, is still returned, and callers check it with ASSERT_FALSE(want.empty()).
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd << "\n"
                   << std::string(ReadFile(tmp.dir / "err").begin(),
                                  ReadFile(tmp.dir / "err").end());
  return ReadFile(tmp.dir / "out.bin");
}

// The scene's clips and values on a new instance of `host`.
void Apply(Host& host, const Scene& s, int bits, int downsample) {
  // A fatal assertion here returns only from Apply, because it is a void function. The calling
  // test keeps running and then fails on the render.
  ASSERT_EQ(host.CreateInstance(kOfxImageEffectContextFilter), kOfxStatOK);
  const std::pair<const char*, std::string> clips[] = {
      {kOfxImageEffectSimpleSourceClipName, s.source}, {"Sprite", s.sprite}, {"Matte", s.matte}};
  for (const auto& [clip, path] : clips) {
    // An empty path leaves that clip unconnected, as Default does with the matte.
    if (path.empty()) continue;
    Picture p;
    std::string error;
    // Each picture is loaded at the render's depth and downsample, the same settings fxhost gets
    // from --depth and --downsample.
    ASSERT_TRUE(LoadPicture(path, DepthOf(bits), downsample, &p, &error)) << error;
    host.Connect(clip, std::move(p));
  }
  for (const Value& v : s.values) {
    const controls::Control* c = ControlNamed(v.label);
    ASSERT_NE(c, nullptr) << v.label;
    // Choices count from 0.
    ASSERT_TRUE(host.Set(v.label, c->kind == controls::Kind::kPopup ? v.value - 1 : v.value));
  }
}

// The whole frame rendered through the OpenFX bundle.
RenderResult Ofx(const Scene& s, int bits, int downsample = 1, const Layout& layout = {}) {
  // A fresh host for each call, so no instance state carries over between renders being compared.
  Host host(kBundle);
  EXPECT_TRUE(host.ok()) << host.error();
  // A bundle that fails to load gives an empty result, which never equals fxhost's bytes.
  if (!host.ok()) return {};
  host.SetLayout(layout);
  Apply(host, s, bits, downsample);
  // Renders at scale 1/downsample over the whole frame at that scale. At downsample 2, for
  // example, that is half resolution over the full frame.
  const RenderResult r = host.Render(1.0 / downsample, host.FrameAt(1.0 / downsample));
  EXPECT_EQ(r.status, kOfxStatOK);
  // gtest builds the streamed message only when the check fails, so front() is called only on a
  // non-empty list.
  EXPECT_TRUE(host.errors().empty()) << host.errors().front();
  return r;
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  // A size mismatch is reported first, because the byte-by-byte loop below needs equal lengths.
  if (a.size() != b.size())
    return std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " bytes";
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
  return "equal";
}

struct Case {
  Scene scene;
  int bits;
};

// One test for each scene and depth, named "<scene>_<bits>".
class MatchesAfterEffects : public testing::TestWithParam<Case> {};

TEST_P(MatchesAfterEffects, SameBytesAsFxhost) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> want = Fxhost(c.scene, c.bits);
  const RenderResult got = Ofx(c.scene, c.bits);
  // An empty result means fxhost produced nothing, so a byte comparison would say nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got.raw == want) << FirstDifference(got.raw, want);
  // Straight in, straight out.
  EXPECT_EQ(got.premultiplication, kOfxImageUnPreMultiplied);
}

std::vector<Case> Cases() {
  // The fixtures' matte is half the layer's size: stretched over the frame.
  const fs::path fx = kFixtures / "fxhost";
  // Smaller fixture pictures with rotation, scale and an offset, so the stretched matte meets
  // transformed stamps.
  const Scene stretched{"stretched_matte",
                        (fx / "layer.png").string(),
                        (fx / "sprite.png").string(),
                        (fx / "matte.png").string(),
                        {{"PNG Count", 40},
                         {"PNG Size", 12},
                         {"Random Seed", 5},
                         {"Max Rotation (deg)", 90},
                         {"Global Rotation (deg)", 30},
                         {"Global Scale", 1.3},
                         {"X Offset", 3.7}}};
  std::vector<Scene> scenes = {Default(), Demo(), stretched};
  Scene smooth = Demo();
  smooth.name = "demo_smooth";
  // kSamplingSmooth is already counted from 1, in After Effects terms. Apply subtracts 1 from it
  // and Fxhost passes it through.
  smooth.values.push_back({"Sampling", controls::kSamplingSmooth});
  scenes.push_back(smooth);
  // Four fixed scenes at 8, 16 and 32 bits make 12 cases. The thread sanitizer keeps only the 4 at
  // 8 bits.
  std::vector<Case> cases;
  for (const Scene& s : scenes)
    for (int bits : {8, 16, 32})
      if (!kThreadSanitized || bits == 8) cases.push_back({s, bits});
  // Each control at every depth (AddressSanitizer: at 8 bits; the thread
  // sanitizer: none).
  for (const Scene& s : EachControlChanged())
    for (int bits : {8, 16, 32})
      if (!kThreadSanitized && (!kSanitized || bits == 8)) cases.push_back({s, bits});
  // One case per control scene per kept depth. Their number therefore grows with
  // controls::kControls.
  return cases;
}

// The prefix is empty, so test names are just "<scene>_<bits>", for example demo_16.
INSTANTIATE_TEST_SUITE_P(, MatchesAfterEffects, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& i) {
                           return i.param.scene.name + "_" + std::to_string(i.param.bits);
                         });

// Render scales 1/2 and 1/4: the pictures of fxhost --downsample 2 and 4.
class Previews : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Previews, RenderScaleIsFxhostsDownsample) {
  // n is the downsample factor and bits the depth. Smooth sampling is tested here as well.
  const auto [n, bits] = GetParam();
  Scene s = Demo();
  s.values.push_back({"Sampling", controls::kSamplingSmooth});
  const std::vector<std::uint8_t> want = Fxhost(s, bits, n);
  const RenderResult got = Ofx(s, bits, n);
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got.raw == want) << FirstDifference(got.raw, want);
}

std::vector<std::pair<int, int>> PreviewCases() {
  // The thread sanitizer runs a single preview: scale 1/2 at 8 bits.
  if (kThreadSanitized) return {{2, 8}};
  return {{2, 8}, {2, 16}, {2, 32}, {4, 8}, {4, 16}, {4, 32}};
}

INSTANTIATE_TEST_SUITE_P(, Previews, testing::ValuesIn(PreviewCases()),
                         [](const testing::TestParamInfo<std::pair<int, int>>& i) {
                           return "scale_1_" + std::to_string(i.param.first) + "_" +
                                  std::to_string(i.param.second);
                         });

// Tiles of a frame, stitched, in the frame's raw layout.
std::vector<std::uint8_t> Tiled(const Scene& s, int bits, int downsample, int across, int down) {
  Host host(kBundle);
  EXPECT_TRUE(host.ok());
  Apply(host, s, bits, downsample);
  const double scale = 1.0 / downsample;
  // The whole frame at this scale. Its size and the tile split below both come from it.
  const OfxRectI f = host.FrameAt(scale);
  // Four channels, each SampleBytes wide: 4 bytes per pixel at 8 bits, 16 at float.
  const int w = f.x2 - f.x1, h = f.y2 - f.y1, bpp = 4 * SampleBytes(DepthOf(bits));
  std::vector<std::uint8_t> out(std::size_t(w) * h * bpp);
  for (int ty = 0; ty < down; ++ty)
    for (int tx = 0; tx < across; ++tx) {
      // Integer division makes neighbouring tiles meet exactly, and the last tile ends on the
      // frame's edge. A width of 640 split 3 ways gives columns 0, 213, 426 and 640.
      const OfxRectI t{f.x1 + w * tx / across, f.y1 + h * ty / down, f.x1 + w * (tx + 1) / across,
                       f.y1 + h * (ty + 1) / down};
      // A tile's raw rows start at its top, y2 - 1. Its row `row` therefore lands at frame row
      // f.y2 - t.y2 + row. With a frame of y 0 to 360 in two tiles, the lower tile (y 0 to 180)
      // fills rows 180 to 359 and the upper tile fills rows 0 to 179.
      const RenderResult r = host.Render(scale, t);
      EXPECT_EQ(r.status, kOfxStatOK);
      for (int row = 0; row < r.height; ++row)
        std::memcpy(&out[(std::size_t(f.y2 - t.y2 + row) * w + (t.x1 - f.x1)) * bpp],
                    &r.raw[std::size_t(row) * r.width * bpp], std::size_t(r.width) * bpp);
    }
  // Checked once after all tiles, so a host error from any tile fails the test.
  EXPECT_TRUE(host.errors().empty());
  return out;
}

// Three columns by two rows of tiles must give exactly the same bytes as one whole render.
TEST(Tiles, StitchedEqualTheWholeFrame) {
  // With the matte (the Source is asked for each tile only) and without it
  // (the Source's alpha is the mask: the whole Source is asked for), at
  // full and half resolution.
  Scene without = Demo();
  without.matte.clear();
  for (const Scene& s : {Demo(), without})
    for (int n : {1, 2}) {
      const std::vector<std::uint8_t> whole = Ofx(s, 8, n).raw;
      // The message shows the matte path, which is empty for the run without a matte, and the
      // scale.
      EXPECT_TRUE(Tiled(s, 8, n, 3, 2) == whole) << s.matte << " 1/" << n;
    }
}

TEST(Layouts, ImagesLaidOutAnyWayGiveTheSamePicture) {
  const Scene s = Demo();
  for (int bits : {8, 32}) {
    const std::vector<std::uint8_t> want = Ofx(s, bits).raw;
    // Each layout is applied as the host's SetLayout setting, as its name describes. Every one
    // must give the same bytes as the default layout.
    const struct {
      const char* name;
      Layout layout;
    } layouts[] = {{"rows going down", {true, 0, false}},
                   {"padded rows", {false, 12, false}},
                   {"padded rows going down", {true, 4, false}},
                   {"whole clips", {false, 0, true}}};
    // Compared with the default layout at the same depth: 8 bits and float.
    for (const auto& l : layouts) EXPECT_TRUE(Ofx(s, bits, 1, l.layout).raw == want) << l.name;
  }
}

TEST(Layouts, ClipsAtAnOffsetGiveTheSamePicture) {
  const Scene s = Demo();
  const std::vector<std::uint8_t> want = Ofx(s, 16).raw;
  Host host(kBundle);
  // Apply first connects the clips at their usual place. The loop below connects each clip again
  // at its new position, replacing the first picture.
  Apply(host, s, 16, 1);
  // Each clip moved: the Source's frame starts at (100, 50), the sprite and
  // the matte elsewhere; the matte is stretched over the frame wherever it is.
  const struct {
    const char* clip;
    std::string path;
    double x, y;
  } moved[] = {{kOfxImageEffectSimpleSourceClipName, s.source, 100, 50},
               {"Sprite", s.sprite, -30, 7},
               {"Matte", s.matte, 12, -40}};
  for (const auto& m : moved) {
    Picture p;
    std::string error;
    ASSERT_TRUE(LoadPicture(m.path, Depth::k16, 1, &p, &error));
    // The picture's position, which moves where the clip's image lies.
    p.x = m.x;
    p.y = m.y;
    host.Connect(m.clip, std::move(p));
  }
  // The frame follows the Source: it starts where the Source was moved to.
  const OfxRectI f = host.FrameAt(1.0);
  EXPECT_EQ(f.x1, 100);
  EXPECT_EQ(f.y1, 50);
  const RenderResult r = host.Render(1.0, f);
  ASSERT_EQ(r.status, kOfxStatOK);
  // Moving every clip must leave the picture the same as the render at the origin.
  EXPECT_TRUE(r.raw == want) << FirstDifference(r.raw, want);
}

TEST(Threads, AnyNumberOfHostThreadsOrNoneGiveTheSameBytes) {
  Scene s = Demo();
  s.values.push_back({"Sampling", controls::kSamplingSmooth});
  // SetThreads is static, so the last setting holds for hosts created later in the process. This
  // test ends at 0, as Instances does.
  Host::SetThreads(1);
  const std::vector<std::uint8_t> one = Ofx(s, 8).raw;
  Host::SetThreads(8);
  const std::vector<std::uint8_t> eight = Ofx(s, 8).raw;
  Host::SetThreads(0);  // no multithread suite: the effect's own threads
  const std::vector<std::uint8_t> own = Ofx(s, 8).raw;
  EXPECT_FALSE(one.empty());
  // One thread, eight threads and the effect's own threads must agree byte for byte.
  EXPECT_TRUE(one == eight);
  EXPECT_TRUE(one == own);
}

TEST(Instances, RenderAtOnceWithoutSharingState) {
  Scene a = Demo(), b = Demo();
  // Apply sets values in list order, so this later seed overrides Demo's 7 and b renders with seed
  // 1234.
  b.values.push_back({"Random Seed", 1234});
  b.values.push_back({"Sampling", controls::kSamplingSmooth});
  const std::vector<std::uint8_t> want_a = Ofx(a, 8).raw, want_b = Ofx(b, 8).raw;
  // The two renders must differ, or a swapped or shared result would still pass.
  ASSERT_FALSE(want_a == want_b);
  Host::SetThreads(4);
  Host host(kBundle);
  // Two instances on one host, indexed 0 and 1 in the order they were applied, as the Render calls
  // below use them.
  Apply(host, a, 8, 1);
  Apply(host, b, 8, 1);
  const OfxRectI f = host.FrameAt(1.0);
  // Three rounds give the two renders several chances to overlap.
  for (int round = 0; round < 3; ++round) {
    RenderResult ra, rb;
    std::thread ta([&] { ra = host.Render(0, 1.0, f); });
    std::thread tb([&] { rb = host.Render(1, 1.0, f); });
    ta.join();
    tb.join();
    EXPECT_TRUE(ra.raw == want_a);
    EXPECT_TRUE(rb.raw == want_b);
  }
  // Back to 0 threads for the tests that follow.
  Host::SetThreads(0);
  EXPECT_TRUE(host.errors().empty()) << host.errors().front();
}

// Premultiplied samples of `max` from a picture's straight ones:
// (c * a + max / 2) / max, with alpha from a repeating ramp.
template <typename Sample>
void MakePremultiplied(Picture* p, std::uint32_t max) {
  const std::size_t n = std::size_t(p->width) * p->height;
  auto* s = reinterpret_cast<Sample*>(p->bytes.data());
  for (std::size_t i = 0; i < n; ++i) {
    // The step 7919 modulo max + 1 spreads alpha over the whole range, including 0. At 8 bits,
    // pixel 0 gets 0 and pixel 1 gets 7919 % 256 = 239.
    const std::uint32_t a = static_cast<std::uint32_t>((i * 7919u) % (max + 1u));
    s[i * 4 + 3] = static_cast<Sample>(a);
    for (int c = 0; c < 3; ++c)
      s[i * 4 + c] = static_cast<Sample>((std::uint64_t{s[i * 4 + c]} * a + max / 2) / max);
  }
  p->premultiplication = kOfxImagePreMultiplied;
}

// Straight samples from premultiplied ones, as fxhost reads premultiplied
// files: min(max, (c * max + a / 2) / a); alpha 0 and max keep the colour.
template <typename Sample>
std::vector<std::uint8_t> Straight(const std::vector<std::uint8_t>& bytes, std::uint32_t max) {
  std::vector<std::uint8_t> out = bytes;
  auto* s = reinterpret_cast<Sample*>(out.data());
  for (std::size_t i = 0; i < out.size() / sizeof(Sample) / 4; ++i) {
    const std::uint64_t a = s[i * 4 + 3];
    // At alpha 0 there is nothing to divide by. At max, division would leave the value unchanged.
    if (a == 0 || a == max) continue;
    for (int c = 0; c < 3; ++c)
      s[i * 4 + c] =
          static_cast<Sample>(std::min<std::uint64_t>((s[i * 4 + c] * max + a / 2) / a, max));
  }
  return out;
}

// The same rounding as MakePremultiplied, with no skipped alphas. Alpha 0 gives colour 0, and
// alpha max gives back c exactly.
template <typename Sample>
std::vector<std::uint8_t> Premultiplied(const std::vector<std::uint8_t>& bytes, std::uint32_t max) {
  std::vector<std::uint8_t> out = bytes;
  auto* s = reinterpret_cast<Sample*>(out.data());
  for (std::size_t i = 0; i < out.size() / sizeof(Sample) / 4; ++i) {
    const std::uint64_t a = s[i * 4 + 3];
    for (int c = 0; c < 3; ++c)
      s[i * 4 + c] = static_cast<Sample>((s[i * 4 + c] * a + max / 2) / max);
  }
  return out;
}

template <typename Sample>
void CheckPremultiplied(int bits, std::uint32_t max) {
  // Premultiplied Source and Sprite, and the same pixels made straight: the
  // effect renders the same straight picture from both, and gives it back
  // premultiplied for the premultiplied Source. Straight samples from
  // premultiplied ones premultiply back to them exactly, so the
  // expectation is exact.
  const Scene s = Demo();
  // Both pictures are loaded straight and then turned premultiplied below.
  Picture src, sprite;
  std::string error;
  ASSERT_TRUE(LoadPicture(s.source, DepthOf(bits), 1, &src, &error));
  ASSERT_TRUE(LoadPicture(s.sprite, DepthOf(bits), 1, &sprite, &error));
  MakePremultiplied<Sample>(&src, max);
  MakePremultiplied<Sample>(&sprite, max);
  RenderResult straight, premultiplied;
  for (const bool pre : {false, true}) {
    Host host(kBundle);
    // With the source and sprite paths empty, Apply connects only the matte and sets the values.
    // The two pictures are connected below, made straight or left premultiplied.
    Apply(host, Scene{"", "", "", s.matte, s.values}, bits, 1);
    Picture a = src, b = sprite;
    if (!pre) {
      // The comma operator runs both assignments as one statement.
      a.bytes = Straight<Sample>(a.bytes, max), a.premultiplication = kOfxImageUnPreMultiplied;
      b.bytes = Straight<Sample>(b.bytes, max), b.premultiplication = kOfxImageUnPreMultiplied;
    }
    host.Connect(kOfxImageEffectSimpleSourceClipName, std::move(a));
    host.Connect("Sprite", std::move(b));
    (pre ? premultiplied : straight) = host.Render(1.0, host.FrameAt(1.0));
  }
  ASSERT_EQ(premultiplied.status, kOfxStatOK);
  EXPECT_EQ(premultiplied.premultiplication, kOfxImagePreMultiplied);
  EXPECT_EQ(straight.premultiplication, kOfxImageUnPreMultiplied);
  // The straight result premultiplied with this rounding must equal the premultiplied result
  // exactly.
  EXPECT_TRUE(premultiplied.rgba == Premultiplied<Sample>(straight.rgba, max));
  // The stamps did land.
  EXPECT_FALSE(straight.rgba == Straight<Sample>(src.bytes, max));
}

// Covers 8 and 16 bits. Float samples are not checked here.
TEST(Premultiplied, MadeStraightForTheRendererAndReturnedPremultiplied) {
  CheckPremultiplied<std::uint8_t>(8, 255);
  CheckPremultiplied<std::uint16_t>(16, 65535);
}

TEST(Identity, WithoutASpriteTheSourceComesBackAsItWas) {
  for (int bits : {8, 16, 32}) {
    Host host(kBundle);
    Scene s = Demo();
    // With no sprite there is nothing to stamp.
    s.sprite.clear();
    Apply(host, s, bits, 1);
    std::string clip;
    // The effect names the Source as the clip to pass through.
    EXPECT_EQ(host.IsIdentity(1.0, &clip), kOfxStatOK);
    EXPECT_EQ(clip, kOfxImageEffectSimpleSourceClipName);
    // A host that renders anyway gets the Source's samples exactly, also
    // premultiplied 16-bit ones that the renderer's range cannot hold.
    Picture src;
    std::string error;
    ASSERT_TRUE(LoadPicture(s.source, DepthOf(bits), 1, &src, &error));
    // Only 16 bits gets premultiplied samples with odd values. The 8-bit and float pictures are
    // compared as they were loaded.
    if (bits == 16) {
      MakePremultiplied<std::uint16_t>(&src, 65535);
      auto* v = reinterpret_cast<std::uint16_t*>(src.bytes.data());
      // A stride of 5 over 4 channels reaches all four channels in turn: samples 0, 5, 10 and 15
      // are red, green, blue and alpha.
      for (std::size_t i = 0; i < src.bytes.size() / 2; i += 5) v[i] |= 1;  // odd samples
    }
    // Copied before the picture is moved into the host.
    const std::vector<std::uint8_t> want = src.bytes;
    host.Connect(kOfxImageEffectSimpleSourceClipName, std::move(src));
    const RenderResult r = host.Render(1.0, host.FrameAt(1.0));
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_TRUE(r.rgba == want) << bits;
    // With a sprite the effect renders.
    Picture sprite;
    ASSERT_TRUE(LoadPicture(Demo().sprite, DepthOf(bits), 1, &sprite, &error));
    host.Connect("Sprite", std::move(sprite));
    // kOfxStatReplyDefault means the effect does not claim to be an identity, so the host renders
    // it.
    EXPECT_EQ(host.IsIdentity(1.0, &clip), kOfxStatReplyDefault);
  }
}

TEST(RegionsOfInterest, OnlyWhatTheScatterReads) {
  Host host(kBundle);
  Apply(host, Demo(), 8, 1);
  // The region is in the same coordinates as the expected rectangles below. Only the Source's
  // region follows it.
  const OfxRectD region{10, 20, 110, 90};
  std::map<std::string, OfxRectD> rois;
  ASSERT_EQ(host.RegionsOfInterest(0.5, region, &rois), kOfxStatOK);
  auto same = [](const OfxRectD& a, const OfxRectD& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  };
  // With the matte: the Source where the output is asked for, the whole
  // sprite and the whole matte.
  EXPECT_TRUE(same(rois[kOfxImageEffectSimpleSourceClipName], region));
  // The whole extents of the example sprite and matte, not scaled by the render scale of 0.5.
  EXPECT_TRUE(same(rois["Sprite"], OfxRectD{0, 0, 64, 64}));
  EXPECT_TRUE(same(rois["Matte"], OfxRectD{0, 0, 640, 360}));
  // Without it the Source's alpha is the mask: the whole Source.
  host.Disconnect("Matte");
  ASSERT_EQ(host.RegionsOfInterest(0.5, region, &rois), kOfxStatOK);
  // Disconnecting the matte widens the Source's region to the whole Source.
  EXPECT_TRUE(same(rois[kOfxImageEffectSimpleSourceClipName], OfxRectD{0, 0, 640, 360}));
}

TEST(BadInput, FailsTheRenderWithTheHostsErrorAndAMessage) {
  struct Fault {
    const char* what;
    OfxStatus want;
    const char* message;  // part of the message posted
  };
  // Each fault pairs the status the render must return with a word its single error message must
  // contain.
  const Fault faults[] = {
      {"sprite fetch fails", kOfxStatErrMemory, "Sprite"},
      {"source fetch fails", kOfxStatErrBadHandle, "Source"},
      {"source of other components", kOfxStatErrImageFormat, "Source"},
      {"empty window", kOfxStatErrValue, "window"},
      {"window beyond the output image", kOfxStatErrValue, "window"},
      {"huge window", kOfxStatErrMemory, "window"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    Host host(kBundle);
    Apply(host, Demo(), 8, 1);
    // The full frame by default. Only the window faults replace it.
    OfxRectI window = host.FrameAt(1.0);
    const std::string what = f.what;
    // A default layout for the faults that do not set one.
    Layout layout;
    // FailFetch makes fetching that clip's image return the given status.
    if (what == "sprite fetch fails") host.FailFetch("Sprite", kOfxStatErrMemory);
    if (what == "source fetch fails")
      host.FailFetch(kOfxImageEffectSimpleSourceClipName, kOfxStatErrBadHandle);
    if (what == "source of other components") {
      Picture p;
      std::string error;
      ASSERT_TRUE(LoadPicture(Demo().source, Depth::k8, 1, &p, &error));
      // The Source's picture claims RGB, while the Source clip is declared RGBA only.
      p.components_override = "OfxImageComponentRGB";
      host.Connect(kOfxImageEffectSimpleSourceClipName, std::move(p));
    }
    // Zero width, because x1 equals x2.
    if (what == "empty window") window = OfxRectI{5, 5, 5, 9};
    if (what == "window beyond the output image") {
      // The output image claims only 10 by 10 pixels, while the window asks for 20 by 20.
      layout.claim_output_bounds = true;
      layout.output_bounds = OfxRectI{0, 0, 10, 10};
      window = OfxRectI{0, 0, 20, 20};
    }
    if (what == "huge window") {
      layout.claim_output_bounds = true;
      // 2^28 by 2^20 is 2^48 pixels, or 2^50 bytes at four bytes each, so the render must fail
      // with a memory error.
      window = layout.output_bounds = OfxRectI{0, 0, 1 << 28, 1 << 20};
    }
    host.SetLayout(layout);
    const RenderResult r = host.Render(1.0, window);
    EXPECT_EQ(r.status, f.want);
    const std::vector<std::string> m = host.messages();
    // Exactly one message, starting with kOfxMessageError: rfind from position 0 tests for a
    // prefix.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind(kOfxMessageError, 0), 0u) << m[0];
    EXPECT_NE(m[0].find(f.message), std::string::npos) << m[0];
    // The failure goes through the render's status and the message, with no host-side error
    // recorded.
    EXPECT_TRUE(host.errors().empty()) << host.errors().front();
  }
}

TEST(BadInput, AMatteWithoutAnImageAtThisTimeIsNoMatte) {
  Scene without = Demo();
  without.matte.clear();
  // The expected bytes come from the Demo scene with no matte connected.
  const std::vector<std::uint8_t> want = Ofx(without, 8).raw;
  Host host(kBundle);
  Apply(host, Demo(), 8, 1);
  // A failed matte fetch, here kOfxStatFailed, must render as if no matte were connected, not as a
  // failed render.
  host.FailFetch("Matte", kOfxStatFailed);
  host.SetLayout(Layout{false, 0, true});  // the ROI asked only for the window
  const RenderResult r = host.Render(1.0, host.FrameAt(1.0));
  ASSERT_EQ(r.status, kOfxStatOK);
  EXPECT_TRUE(r.raw == want);
}

// What describe declares, written out here rather than taken from the
// effect's own tables.
TEST(Describe, DeclaresTheEffectItsClipsAndItsParameters) {
  Host host(kBundle);
  ASSERT_TRUE(host.ok()) << host.error();
  // Each expected line, newline included, must appear in the dumped descriptor.
  const std::string effect = Dump(host.descriptor());
  for (const char* line : {
           "OfxImageEffectPluginPropGrouping: \"Ostrafelwinder\"\n",
           "OfxImageEffectPluginRenderThreadSafety: \"OfxImageEffectRenderFullySafe\"\n",
           "OfxImageEffectPropSupportedContexts: \"OfxImageEffectContextFilter\" "
           "\"OfxImageEffectContextGeneral\"\n",
           "OfxImageEffectPropSupportedPixelDepths: \"OfxBitDepthByte\" \"OfxBitDepthShort\" "
           "\"OfxBitDepthFloat\"\n",
           "OfxImageEffectPropSupportsTiles: 1\n",
           "OfxImageEffectPropSupportsMultiResolution: 1\n",
           "OfxPropLabel: \"Ostrafel\"\n",
       })
    EXPECT_NE(effect.find(line), std::string::npos) << line << effect;

  // Listed in the order the effect must declare its clips, since names are compared by index.
  const struct {
    const char* name;
    const char* components;
    bool optional, mask;
  } clips[] = {{"Output", "\"OfxImageComponentRGBA\"", false, false},
               {"Source", "\"OfxImageComponentRGBA\"", false, false},
               {"Sprite", "\"OfxImageComponentRGBA\"", true, false},
               {"Matte", "\"OfxImageComponentRGBA\" \"OfxImageComponentAlpha\"", true, true}};
  // Listed in declaration order as well. Numbers are compared as text, formatted by num below.
  const struct {
    const char* name;
    const char* type;
    const char* label;
    double dflt, min, max;
    const char* double_type;  // doubles only
    int digits;
    const char* choices;  // choices only
  } params[] = {
      {"pngCount", kOfxParamTypeInteger, "PNG Count", 10, 1, 1000, "", 0, ""},
      {"pngSize", kOfxParamTypeDouble, "PNG Size", 100, 10, 500, "Plain", 1, ""},
      {"randomSeed", kOfxParamTypeInteger, "Random Seed", 42, 0, 9999, "", 0, ""},
      {"maxRotationDeg", kOfxParamTypeDouble, "Max Rotation (deg)", 0, 0, 180, "Angle", 1, ""},
      {"xOffset", kOfxParamTypeDouble, "X Offset", 0, -2000, 2000, "Plain", 1, ""},
      {"yOffset", kOfxParamTypeDouble, "Y Offset", 0, -2000, 2000, "Plain", 1, ""},
      {"globalRotationDeg", kOfxParamTypeDouble, "Global Rotation (deg)", 0, -180, 180, "Angle", 1,
       ""},
      {"globalScale", kOfxParamTypeDouble, "Global Scale", 1, 0.1, 5, "Scale", 2, ""},
      {"sampling", kOfxParamTypeChoice, "Sampling", 0, 0, 0, "", 0, "\"Sharp\" \"Smooth\""},
      {"keepAspect", kOfxParamTypeBoolean, "Keep Aspect", 0, 0, 0, "", 0, ""},
      {"layout", kOfxParamTypeChoice, "Layout", 0, 0, 0, "", 0, "\"Grid\" \"Organic\""},
      {"sizeVariation", kOfxParamTypeDouble, "Size Variation (%)", 0, 0, 100, "Plain", 1, ""},
      {"opacityVariation", kOfxParamTypeDouble, "Opacity Variation (%)", 0, 0, 100, "Plain", 1, ""},
      {"turnStampsWithScatter", kOfxParamTypeBoolean, "Turn Stamps With Scatter", 0, 0, 0, "", 0,
       ""},
  };
  // Both contexts must declare the same clips and parameters.
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    SCOPED_TRACE(context);
    const std::vector<std::string> names = host.ClipNames(context);
    // An exact count, so an extra or missing clip fails before any names are compared.
    ASSERT_EQ(names.size(), std::size(clips));
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], clips[i].name);
      const std::string d = Dump(host.ClipDescriptor(context, names[i]));
      EXPECT_NE(d.find(std::string("OfxImageEffectPropSupportedComponents: ") +
                       clips[i].components + "\n"),
                std::string::npos)
          << d;
      // The flag's line must be present exactly when the table marks the clip optional, and
      // likewise for masks on the next line.
      EXPECT_EQ(d.find("OfxImageClipPropOptional: 1") != std::string::npos, clips[i].optional) << d;
      EXPECT_EQ(d.find("OfxImageClipPropIsMask: 1") != std::string::npos, clips[i].mask) << d;
    }
    const std::vector<const Param*> ps = host.Params(context);
    ASSERT_EQ(ps.size(), std::size(params));
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const auto& want = params[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(ps[i]->name, want.name);
      EXPECT_EQ(ps[i]->type, want.type);
      const std::string d = Dump(ps[i]->props);
      auto has = [&](const std::string& line) {
        EXPECT_NE(d.find(line + "\n"), std::string::npos) << line << "\n" << d;
      };
      has(std::string("OfxPropLabel: \"") + want.label + "\"");
      const bool is_double = std::string(want.type) == kOfxParamTypeDouble;
      // Doubles are written with 17 significant digits and integers with %d. For example, 0.1 must
      // appear as 0.10000000000000001.
      auto num = [&](double v) {
        char b[64];
        if (is_double)
          std::snprintf(b, sizeof b, "%.17g", v);
        else
          std::snprintf(b, sizeof b, "%d", static_cast<int>(v));
        return std::string(b);
      };
      has("OfxParamPropDefault: " + num(want.dflt));
      // Only integer and double parameters carry ranges, and their display range must equal the
      // real range.
      if (std::string(want.type) == kOfxParamTypeInteger || is_double) {
        has("OfxParamPropMin: " + num(want.min));
        has("OfxParamPropMax: " + num(want.max));
        has("OfxParamPropDisplayMin: " + num(want.min));
        has("OfxParamPropDisplayMax: " + num(want.max));
      }
      if (is_double) {
        // The table holds the suffix only, so "Angle" must appear as "OfxParamDoubleTypeAngle".
        has(std::string("OfxParamPropDoubleType: \"OfxParamDoubleType") + want.double_type + "\"");
        has("OfxParamPropDigits: " + std::to_string(want.digits));
      }
      // All options on one line, each in quotes, in order.
      if (std::string(want.type) == kOfxParamTypeChoice)
        has(std::string("OfxParamPropChoiceOption: ") + want.choices);
    }
  }
  // Describing must not leave any host error behind.
  EXPECT_TRUE(host.errors().empty()) << host.errors().front();
}

}  // namespace
}  // namespace ostra::ofxtest
