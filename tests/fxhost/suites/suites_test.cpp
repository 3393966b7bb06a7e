// The effect suites fxhost serves, called as an effect calls them: tables
// looked up by name and version, then handles, worlds, fills, iteration,
// copies, sampling, the parameter helpers and the application queries.
// Outside any command a misuse is kept as a stray violation, which these
// tests collect.
#include "fxhost/suites/suites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fxhost/base/render_pool.h"
#include "fxhost/base/world.h"
#include "fxhost/suites/context.h"
#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

// Casts the table found for a name and version to its struct. A failed lookup is reported with the
// name and version, but the null is still returned to the caller.
template <typename T>
const T* Suite(const char* name, int version) {
  const void* s = FindSuite(name, version);
  EXPECT_NE(s, nullptr) << name << " version " << version;
  return static_cast<const T*>(s);
}

// The stray violations since the last call, joined.
std::string Violations() {
  // Each violation ends in a newline, so an empty string means none. The tests compare the result
  // with "" or search it with find, and a call whose result is dropped just clears the store.
  std::string all;
  for (const auto& v : TakeStraySuiteViolations()) all += v + "\n";
  return all;
}

// Each case gives a name, a version and whether a table must exist. The unserved versions (handle
// 1, world 3, app 5) and a misspelled name must find nothing.
TEST(SuiteLookup, ServedVersionsOnlyAndAegpSuitesStubbed) {
  struct Case {
    const char* name;
    int version;
    bool served;
  };
  const Case cases[] = {
      {kPFHandleSuite, 2, true},     {kPFHandleSuite, 1, false},
      {kPFANSISuite, 1, true},       {kPFWorldSuite, 1, true},
      {kPFWorldSuite, 2, true},      {kPFWorldSuite, 3, false},
      {kPFIterate16Suite, 2, true},  {kPFIterateFloatSuite, 1, true},
      {kPFFillMatteSuite, 2, true},  {kPFSamplingFloatSuite, 1, true},
      {kPFParamUtilsSuite, 3, true}, {kPFAppSuite, 6, true},
      {kPFAppSuite, 7, true},        {kPFAppSuite, 1, true},
      {kPFAppSuite, 5, false},       {"PF Handle Suit", 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindSuite(c.name, c.version) != nullptr, c.served) << c.name << " " << c.version;
  // A null name finds nothing rather than being read.
  EXPECT_EQ(FindSuite(nullptr, 1), nullptr);
  // One chain: a served suite is never stubbed; an "AEGP ..." suite is.
  EXPECT_FALSE(LookUpSuite(kPFHandleSuite, 2).stubbed);
  // For a served suite, LookUpSuite and FindSuite hand out the same table.
  EXPECT_EQ(LookUpSuite(kPFHandleSuite, 2).table, FindSuite(kPFHandleSuite, 2));
  EXPECT_EQ(LookUpSuite("PF Handle Suit", 2).table, nullptr);
  // An "AEGP ..." name finds a stub table, flagged as stubbed.
  const SuiteFound aegp = LookUpSuite("AEGP Utility Suite", 7);
  ASSERT_NE(aegp.table, nullptr);
  EXPECT_TRUE(aegp.stubbed);
  EXPECT_EQ(LookUpSuite("AEGP Utility Suite", 7).table, aegp.table);  // the same table again
  // The version is part of the key for stubs too, so version 6 gets a different table from version
  // 7.
  EXPECT_NE(LookUpSuite("AEGP Utility Suite", 6).table, aegp.table);
}

// --- Handles ------------------------------------------------------------------------

TEST(HandleSuite, LifeOfAHandleKeepsItsContents) {
  // Version 2 of the handle suite is read through the PF_HandleSuite1 layout.
  const auto* h = Suite<PF_HandleSuite1>(kPFHandleSuite, 2);
  // Counts are taken relative to the start, so handles still live from other tests do not matter.
  const std::size_t live = LiveHandleCount();
  PF_Handle handle = h->host_new_handle(10);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(IsLiveHandle(handle));
  EXPECT_EQ(LiveHandleCount(), live + 1);
  EXPECT_EQ(h->host_get_handle_size(handle), 10u);
  auto* p = static_cast<unsigned char*>(h->host_lock_handle(handle));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0) << i;  // zeroed
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
  // Each access to the bytes is bracketed by a lock and an unlock, as an effect does.
  h->host_unlock_handle(handle);

  // Growing keeps the bytes and zeroes the new ones; shrinking keeps the head.
  ASSERT_EQ(h->host_resize_handle(1000, &handle), PF_Err_NONE);
  // host_resize_handle takes the handle's address and may replace it, so every later call uses the
  // updated handle.
  EXPECT_EQ(h->host_get_handle_size(handle), 1000u);
  p = static_cast<unsigned char*>(h->host_lock_handle(handle));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1) << i;
  // ASSERT stops at the first nonzero byte instead of reporting up to 990 failures.
  for (int i = 10; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  h->host_unlock_handle(handle);
  ASSERT_EQ(h->host_resize_handle(3, &handle), PF_Err_NONE);
  EXPECT_EQ(h->host_get_handle_size(handle), 3u);
  p = static_cast<unsigned char*>(h->host_lock_handle(handle));
  // The three kept bytes were written as 1, 2 and 3, so their sum is 6.
  EXPECT_EQ(p[0] + p[1] + p[2], 1 + 2 + 3);

  h->host_dispose_handle(handle);
  EXPECT_FALSE(IsLiveHandle(handle));
  EXPECT_EQ(LiveHandleCount(), live);
  h->host_dispose_handle(nullptr);                  // allowed, as free(NULL)
  EXPECT_EQ(h->host_get_handle_size(nullptr), 0u);  // holds nothing
  // None of the calls above, including the null dispose, counts as a violation.
  EXPECT_EQ(Violations(), "");

  // An empty handle is a handle too.
  PF_Handle empty = h->host_new_handle(0);
  // A zero-size request still returns a handle, which reports size 0 and is disposed like any
  // other.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(h->host_get_handle_size(empty), 0u);
  h->host_dispose_handle(empty);
  EXPECT_EQ(Violations(), "");
}

// Each case misuses a handle, either a foreign block or one already disposed, and must leave a
// violation that names both the call and "did not make".
TEST(HandleSuite, HandlesItDidNotMakeAreRefusedAndReported) {
  const auto* h = Suite<PF_HandleSuite1>(kPFHandleSuite, 2);
  // The foreign handle points at four null pointers on the stack: real memory that the suite never
  // allocated.
  void* foreign_block[4] = {};
  PF_Handle foreign = reinterpret_cast<PF_Handle>(foreign_block);
  PF_Handle disposed = h->host_new_handle(8);
  // This first dispose is a proper one; disposing it again is the last case.
  h->host_dispose_handle(disposed);
  (void)Violations();

  // The setup's findings were cleared just above, so each case's Violations() holds only that
  // case's findings.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* finding;
  };
  const Case cases[] = {
      {"lock", [&] { EXPECT_EQ(h->host_lock_handle(foreign), nullptr); }, "host_lock_handle"},
      {"unlock", [&] { h->host_unlock_handle(foreign); }, "host_unlock_handle"},
      {"size", [&] { EXPECT_EQ(h->host_get_handle_size(foreign), 0u); }, "host_get_handle_size"},
      {"resize", [&] { EXPECT_EQ(h->host_resize_handle(4, &foreign), PF_Err_BAD_CALLBACK_PARAM); },
       "host_resize_handle"},
      {"dispose twice", [&] { h->host_dispose_handle(disposed); }, "disposed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    const std::string v = Violations();
    EXPECT_NE(v.find(c.finding), std::string::npos) << v;
    // Even the double dispose is reported as "did not make", since the handle is no longer one the
    // suite knows.
    EXPECT_NE(v.find("did not make"), std::string::npos) << v;
  }
}

// --- Worlds -------------------------------------------------------------------------

struct DepthCase {
  // Bytes per pixel are 4, 8 and 16 for the 8-bit, 16-bit and float ARGB formats.
  PF_PixelFormat format;
  int bytes;  // per pixel
};
const DepthCase kDepths[] = {
    {PF_PixelFormat_ARGB32, 4}, {PF_PixelFormat_ARGB64, 8}, {PF_PixelFormat_ARGB128, 16}};

// A world of the world suite, disposed at the end of the scope.
struct SuiteWorld {
  // Zero-initialised, so a failed PF_NewWorld leaves data null and the destructor skips the
  // dispose.
  PF_EffectWorld w{};
  SuiteWorld(A_long width, A_long height, PF_PixelFormat format) {
    const auto* ws = Suite<PF_WorldSuite2Full>(kPFWorldSuite, 2);
    EXPECT_EQ(ws->PF_NewWorld(nullptr, width, height, 1, format, &w), PF_Err_NONE);
  }
  ~SuiteWorld() {
    // Disposes only when the world got pixels.
    if (w.data) Suite<PF_WorldSuite2Full>(kPFWorldSuite, 2)->PF_DisposeWorld(nullptr, &w);
  }
  template <typename Pixel>
  Pixel& At(A_long x, A_long y) {
    // Steps y rows by rowbytes in bytes, then x pixels of the given type; ptrdiff_t keeps y *
    // rowbytes from overflowing int. For example, At<PF_Pixel16>(2, 1) in a 4-wide 16-bit world is
    // data + 32 bytes + 2 * 8 bytes.
    return reinterpret_cast<Pixel*>(static_cast<char*>(static_cast<void*>(w.data)) +
                                    std::ptrdiff_t(y) * w.rowbytes)[x];
  }
};

// For each depth a 7 by 3 world must have rows with no padding, every byte zero, the deep flag
// only above 8 bits, and its format readable back. It must also raise the live count by one until
// it is disposed.
TEST(WorldSuite, NewWorldsAtEveryDepthArePackedClearedAndDisposed) {
  const auto* ws = Suite<PF_WorldSuite2Full>(kPFWorldSuite, 2);
  const std::size_t live = LiveWorldCount();
  for (const DepthCase& d : kDepths) {
    SCOPED_TRACE(d.bytes);
    PF_EffectWorld w{};
    ASSERT_EQ(ws->PF_NewWorld(nullptr, 7, 3, 1, d.format, &w), PF_Err_NONE);
    ASSERT_NE(w.data, nullptr);
    EXPECT_EQ(w.width, 7);
    EXPECT_EQ(w.height, 3);
    // For float that is 7 * 16 = 112 bytes per row.
    EXPECT_EQ(w.rowbytes, 7 * d.bytes);
    EXPECT_EQ((w.world_flags & PF_WorldFlag_DEEP) != 0, d.bytes > 4);
    PF_PixelFormat f = 0;
    EXPECT_EQ(ws->PF_GetPixelFormat(&w, &f), PF_Err_NONE);
    EXPECT_EQ(f, d.format);
    const auto* bytes = reinterpret_cast<const unsigned char*>(w.data);
    // All three rows are checked byte by byte.
    for (int i = 0; i < 3 * w.rowbytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(LiveWorldCount(), live + 1);
    EXPECT_EQ(ws->PF_DisposeWorld(nullptr, &w), PF_Err_NONE);
    // Disposing clears the record's data pointer.
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(LiveWorldCount(), live);
  }
  // Version 1: 8 bits, or 16 with the deep flag.
  const auto* ws1 = Suite<PF_WorldSuite1>(kPFWorldSuite, 1);
  // Version 1's new_world takes flags instead of a format: no flags gives 8 bits and the deep flag
  // gives 16. The version 2 PF_GetPixelFormat reads either back.
  for (const auto& [flags, format] : {std::pair{0, PF_PixelFormat_ARGB32},
                                      {PF_NewWorldFlag_DEEP_PIXELS, PF_PixelFormat_ARGB64}}) {
    PF_EffectWorld w{};
    ASSERT_EQ(ws1->new_world(nullptr, 2, 2, flags, &w), PF_Err_NONE);
    PF_PixelFormat f = 0;
    EXPECT_EQ(ws->PF_GetPixelFormat(&w, &f), PF_Err_NONE);
    EXPECT_EQ(f, format);
    EXPECT_EQ(ws1->dispose_world(nullptr, &w), PF_Err_NONE);
  }
  EXPECT_EQ(Violations(), "");
}

// An unknown format, a negative width and a null output record are each refused with
// BAD_CALLBACK_PARAM.
TEST(WorldSuite, BadRequestsAreRefused) {
  const auto* ws = Suite<PF_WorldSuite2Full>(kPFWorldSuite, 2);
  PF_EffectWorld w{};
  EXPECT_EQ(ws->PF_NewWorld(nullptr, 4, 4, 1, 12345, &w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ws->PF_NewWorld(nullptr, -1, 4, 1, PF_PixelFormat_ARGB32, &w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ws->PF_NewWorld(nullptr, 4, 4, 1, PF_PixelFormat_ARGB32, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
  // All three findings are collected in one call; only the negative size is checked by its text.
  EXPECT_NE(Violations().find("negative size"), std::string::npos);

  // A world this host did not make, and one disposed twice.
  HostWorld foreign(2, 2, Depth::k8, true, 0);
  // A copy of a record made elsewhere in the host cannot be disposed through the world suite.
  PF_EffectWorld copy = *foreign.record();
  EXPECT_EQ(ws->PF_DisposeWorld(nullptr, &copy), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("not made by new_world"), std::string::npos);

  // The pixel format of a world this host did not make is not guessed from
  // its flags; a record without pixels has the frame's depth, and outside a
  // frame none.
  PF_Pixel foreign_pixels[4] = {};
  // The record points at real pixels and has a consistent width, height and rowbytes (2 pixels * 4
  // bytes = 8), yet it is still refused.
  PF_EffectWorld not_ours{};
  not_ours.data = foreign_pixels;
  not_ours.width = not_ours.height = 2;
  not_ours.rowbytes = 8;
  PF_PixelFormat f = 0;
  EXPECT_EQ(ws->PF_GetPixelFormat(&not_ours, &f), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("PF_GetPixelFormat of a world not made by this host"),
            std::string::npos);
  PF_EffectWorld no_pixels{};
  EXPECT_EQ(ws->PF_GetPixelFormat(&no_pixels, &f), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("not made by this host"), std::string::npos);
  // A null world is reported as its own case.
  EXPECT_EQ(ws->PF_GetPixelFormat(nullptr, &f), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("null world or format"), std::string::npos);

  // Writing just past a world's last pixel is found when it is disposed.
  ASSERT_EQ(ws->PF_NewWorld(nullptr, 3, 2, 1, PF_PixelFormat_ARGB32, &w), PF_Err_NONE);
  // Writes the first byte after the last row (offset 2 * rowbytes = 24 in this 3 by 2 world). The
  // dispose still succeeds, but the finding shows the bytes past the pixels are checked when the
  // world is disposed.
  reinterpret_cast<unsigned char*>(w.data)[2 * w.rowbytes] = 1;
  EXPECT_EQ(ws->PF_DisposeWorld(nullptr, &w), PF_Err_NONE);
  EXPECT_NE(Violations().find("were overwritten"), std::string::npos);
}

// Each depth's getter hands out the world's own data only for a world of that depth. A mismatch
// returns BAD_CALLBACK_PARAM and writes null to the output.
TEST(PixelDataSuite, PointersOnlyAtTheWorldsDepth) {
  const auto* pd = Suite<PF_PixelDataSuite2>(kPFPixelDataSuite, 2);
  SuiteWorld w8(2, 2, PF_PixelFormat_ARGB32), w16(2, 2, PF_PixelFormat_ARGB64);
  PF_Pixel8* p8 = nullptr;
  PF_Pixel16* p16 = nullptr;
  // pf starts at an arbitrary non-null address, so the check below proves the refusal wrote null.
  PF_PixelFloat* pf = reinterpret_cast<PF_PixelFloat*>(&w8);
  EXPECT_EQ(pd->get_pixel_data8(&w8.w, nullptr, &p8), PF_Err_NONE);
  EXPECT_EQ(static_cast<void*>(p8), static_cast<void*>(w8.w.data));
  EXPECT_EQ(pd->get_pixel_data16(&w16.w, nullptr, &p16), PF_Err_NONE);
  EXPECT_EQ(static_cast<void*>(p16), static_cast<void*>(w16.w.data));
  EXPECT_EQ(pd->get_pixel_data16(&w8.w, nullptr, &p16), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(p16, nullptr);
  EXPECT_EQ(pd->get_pixel_data_float(&w16.w, nullptr, &pf), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(pf, nullptr);
  // The same holds for the GPU pointer; GPU data is not served and returns INVALID_CALLBACK.
  void* gpu = &w8;
  EXPECT_EQ(pd->get_pixel_data_float_gpu(&w8.w, &gpu), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(gpu, nullptr);
}

// --- Fills --------------------------------------------------------------------------

TEST(FillSuite, EightBitFillConvertsOntoEveryDepth) {
  // An 8-bit colour with a null rectangle fills the whole world, and the same call must work on
  // 8-bit, 16-bit and float worlds.
  const auto* fm = Suite<PF_FillMatteSuite2>(kPFFillMatteSuite, 2);
  const PF_Pixel c{255, 1, 128, 0};  // alpha, red, green, blue
  SuiteWorld w8(3, 2, PF_PixelFormat_ARGB32), w16(3, 2, PF_PixelFormat_ARGB64),
      wf(3, 2, PF_PixelFormat_ARGB128);
  // 0 is PF_Err_NONE.
  for (SuiteWorld* w : {&w8, &w16, &wf}) ASSERT_EQ(fm->fill(nullptr, &c, nullptr, &w->w), 0);
  for (A_long y = 0; y < 2; ++y)
    for (A_long x = 0; x < 3; ++x) {
      const PF_Pixel& p8 = w8.At<PF_Pixel>(x, y);
      EXPECT_EQ(std::vector<int>({p8.alpha, p8.red, p8.green, p8.blue}),
                std::vector<int>({255, 1, 128, 0}));
      // round(v * 32768 / 255)
      const PF_Pixel16& p16 = w16.At<PF_Pixel16>(x, y);
      // For example, red 1 gives 128.5 and rounds to 129, green 128 gives 16448.25 and becomes
      // 16448, and alpha 255 gives 32768.
      EXPECT_EQ(std::vector<int>({p16.alpha, p16.red, p16.green, p16.blue}),
                std::vector<int>({32768, 129, 16448, 0}));
      const PF_PixelFloat& pf = wf.At<PF_PixelFloat>(x, y);
      EXPECT_EQ(pf.alpha, 1.0f);
      // Float channels must equal v / 255 exactly as float division gives it.
      EXPECT_EQ(pf.red, 1.0f / 255.0f);
      EXPECT_EQ(pf.green, 128.0f / 255.0f);
      EXPECT_EQ(pf.blue, 0.0f);
    }
  EXPECT_EQ(Violations(), "");
}

// Rectangles are left, top, right, bottom, with right and bottom exclusive; each case gives the
// part of the 4 by 3 world it must fill after clipping.
TEST(FillSuite, DeepFillsOnTheirDepthClippedToTheWorld) {
  const auto* fm = Suite<PF_FillMatteSuite2>(kPFFillMatteSuite, 2);
  struct Case {
    PF_Rect rect;
    A_long l, t, r, b;  // what is filled
  };
  const Case cases[] = {
      {{1, 1, 3, 2}, 1, 1, 3, 2},     {{-5, -5, 2, 100}, 0, 0, 2, 3},
      {{3, 0, 100, 1}, 3, 0, 4, 1},   {{2, 2, 2, 3}, 0, 0, 0, 0},  // empty
      {{10, 10, 20, 20}, 0, 0, 0, 0},                              // outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right
                                    << "," << c.rect.bottom);
    // New worlds for each case, so an earlier fill cannot leak into a later check.
    SuiteWorld w16(4, 3, PF_PixelFormat_ARGB64), wf(4, 3, PF_PixelFormat_ARGB128);
    const PF_Pixel16 c16{1, 2, 3, 4};
    const PF_PixelFloat cf{0.5f, -1.0f, 2.0f, 0.25f};
    ASSERT_EQ(fm->fill16(nullptr, &c16, &c.rect, &w16.w), PF_Err_NONE);
    ASSERT_EQ(fm->fill_float(nullptr, &cf, &c.rect, &wf.w), PF_Err_NONE);
    for (A_long y = 0; y < 3; ++y)
      for (A_long x = 0; x < 4; ++x) {
        // Pixels outside the clipped rectangle must still hold the cleared zero.
        const bool in = x >= c.l && x < c.r && y >= c.t && y < c.b;
        EXPECT_EQ(w16.At<PF_Pixel16>(x, y).blue, in ? 4 : 0) << x << "," << y;
        // The float red of -1 is written as given, not clamped.
        EXPECT_EQ(wf.At<PF_PixelFloat>(x, y).red, in ? -1.0f : 0.0f) << x << "," << y;
      }
  }
  EXPECT_EQ(Violations(), "");
}

// fill16 on an 8-bit world and fill_float on a 16-bit world are refused, and the last checks show
// no pixel was written.
TEST(FillSuite, FillOfAnotherDepthIsRefused) {
  const auto* fm = Suite<PF_FillMatteSuite2>(kPFFillMatteSuite, 2);
  SuiteWorld w8(2, 2, PF_PixelFormat_ARGB32), w16(2, 2, PF_PixelFormat_ARGB64);
  const PF_Pixel16 c16{1, 2, 3, 4};
  const PF_PixelFloat cf{1, 1, 1, 1};
  EXPECT_EQ(fm->fill16(nullptr, &c16, nullptr, &w8.w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("another depth"), std::string::npos);
  EXPECT_EQ(fm->fill_float(nullptr, &cf, nullptr, &w16.w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("another depth"), std::string::npos);
  EXPECT_EQ(w8.At<PF_Pixel>(1, 1).alpha, 0);
  EXPECT_EQ(w16.At<PF_Pixel16>(1, 1).alpha, 0);
}

// A flag of 1 multiplies colour by alpha / 255 and a flag of 0 divides it back. At alpha 255
// nothing changes. At alpha 128, red 200 becomes 100 and green 100 becomes 50; on the way back red
// becomes 199, so the round trip loses one.
TEST(FillSuite, PremultiplyRoundTripsOpaqueAndHalfAlpha) {
  const auto* fm = Suite<PF_FillMatteSuite2>(kPFFillMatteSuite, 2);
  SuiteWorld w(2, 1, PF_PixelFormat_ARGB32);
  w.At<PF_Pixel>(0, 0) = PF_Pixel{255, 10, 20, 30};
  w.At<PF_Pixel>(1, 0) = PF_Pixel{128, 200, 100, 0};
  ASSERT_EQ(fm->premultiply(nullptr, 1, &w.w), PF_Err_NONE);
  EXPECT_EQ(w.At<PF_Pixel>(0, 0).red, 10);
  EXPECT_EQ(w.At<PF_Pixel>(1, 0).red, 100);  // 200 * 128 / 255 = 100.4
  EXPECT_EQ(w.At<PF_Pixel>(1, 0).green, 50);
  ASSERT_EQ(fm->premultiply(nullptr, 0, &w.w), PF_Err_NONE);
  EXPECT_EQ(w.At<PF_Pixel>(0, 0).blue, 30);
  EXPECT_EQ(w.At<PF_Pixel>(1, 0).red, 199);  // 100 * 255 / 128 = 199.2
  EXPECT_EQ(w.At<PF_Pixel>(1, 0).alpha, 128);
}

// --- Iteration ----------------------------------------------------------------------

template <typename Pixel>
Pixel Encode(A_long x, A_long y) {
  // Red holds x + 1 and green y + 1, so pixel 0,0 differs from cleared memory. The output worlds
  // are encoded with x + 100, so they never match a source pixel.
  Pixel p{};
  p.alpha = decltype(p.alpha)(1);
  p.red = decltype(p.red)(x + 1);
  p.green = decltype(p.green)(y + 1);
  return p;
}

template <typename Pixel>
struct Visits {
  // The counters are atomic and the list of wrong pixels sits behind the mutex, because Fn may run
  // on several threads at once.
  A_long width = 0, height = 0;
  std::unique_ptr<std::atomic<int>[]> count;
  std::atomic<int> bad_refcon{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  PF_EffectWorld* dst = nullptr;
  PF_EffectWorld* src = nullptr;
  // The origin offset: for output pixel x, y, Fn expects the source pixel at x + ox, y + oy.
  A_long ox = 0, oy = 0;
  // The pixel where Fn returns an error; -1 matches no pixel.
  A_long fail_x = -1, fail_y = -1;

  Visits(A_long w, A_long h)
      : width(w), height(h), count(new std::atomic<int>[std::size_t(w * h)]) {
    for (A_long i = 0; i < w * h; ++i) count[std::size_t(i)] = 0;
  }

  // Records any call outside the world. For calls inside, it counts the visit, compares the input
  // with the expected pixel and the output pointer with dst's own address, and marks blue 7.
  static PF_Err Fn(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) {
    auto* v = static_cast<Visits*>(refcon);
    if (x < 0 || y < 0 || x >= v->width || y >= v->height) {
      std::lock_guard<std::mutex> lock(v->mutex);
      v->wrong.push_back("outside " + std::to_string(x) + "," + std::to_string(y));
      return PF_Err_NONE;
    }
    ++v->count[std::size_t(y * v->width + x)];
    const A_long sx = x + v->ox, sy = y + v->oy;
    Pixel want{};
    // With no source, the input must be the output pixel itself, still holding its x + 100
    // encoding.
    if (!v->src)
      want = Encode<Pixel>(x + 100, y);  // the output's own pixel
    else if (sx >= 0 && sy >= 0 && sx < v->src->width && sy < v->src->height)
      want = Encode<Pixel>(sx, sy);
    const auto* dp = reinterpret_cast<Pixel*>(static_cast<char*>(static_cast<void*>(v->dst->data)) +
                                              std::ptrdiff_t(y) * v->dst->rowbytes) +
                     x;
    // out must be the address of the pixel in dst, not a copy of it.
    if (std::memcmp(in, &want, sizeof want) != 0 || out != dp) {
      std::lock_guard<std::mutex> lock(v->mutex);
      v->wrong.push_back("pixel " + std::to_string(x) + "," + std::to_string(y));
    }
    // Blue 7 marks which output pixels were written, since the encoded pixels all have blue 0.
    out->blue = decltype(out->blue)(7);
    // The error comes after the pixel was written and counted.
    if (x == v->fail_x && y == v->fail_y) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return PF_Err_NONE;
  }
};

template <typename Pixel, typename Table>
void CheckIterate(const Table* it, PF_PixelFormat format) {
  // The cases cover the whole 9 by 7 world, an area, an area running past the world, no source,
  // and two origins. One origin, 3,-2, shifts the reads; the other, -5,4, over the whole world
  // puts most reads beyond the source.
  const A_long W = 9, H = 7;
  struct Case {
    const char* what;
    bool area, origin, with_src;
    PF_Rect rect;
    PF_Point at;
  };
  const Case cases[] = {
      {"whole world", false, false, true, {}, {}},
      {"area", true, false, true, {2, 1, 6, 5}, {}},
      {"area beyond the world", true, false, true, {-3, 4, 20, 30}, {}},
      {"no source: the output is the input", true, false, false, {0, 0, 4, 4}, {}},
      {"origin", true, true, true, {1, 1, 8, 6}, {3, -2}},
      {"origin beyond the source", false, true, true, {}, {-5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh worlds for each case.
    SuiteWorld src(W, H, format), dst(W, H, format);
    for (A_long y = 0; y < H; ++y)
      for (A_long x = 0; x < W; ++x) {
        src.At<Pixel>(x, y) = Encode<Pixel>(x, y);
        dst.At<Pixel>(x, y) = Encode<Pixel>(x + 100, y);
      }
    Visits<Pixel> v(W, H);
    v.dst = &dst.w;
    v.src = c.with_src ? &src.w : nullptr;
    if (c.origin) v.ox = c.at.h, v.oy = c.at.v;
    const PF_Rect* area = c.area ? &c.rect : nullptr;
    PF_Err err;
    if (c.origin)
      err = it->iterate_origin(nullptr, 0, H, v.src, area, &c.at, &v, &Visits<Pixel>::Fn, &dst.w);
    else
      err = it->iterate(nullptr, 0, H, v.src, area, &v, &Visits<Pixel>::Fn, &dst.w);
    ASSERT_EQ(err, PF_Err_NONE);
    // A null area means the whole world.
    const PF_Rect r = area ? *area : PF_Rect{0, 0, W, H};
    for (A_long y = 0; y < H; ++y)
      for (A_long x = 0; x < W; ++x) {
        const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        // Inside the area each pixel is visited exactly once and outside it never. Looping only
        // over the world checks an area past the edge as clipped.
        ASSERT_EQ(v.count[std::size_t(y * W + x)].load(), in ? 1 : 0) << x << "," << y;
        EXPECT_EQ(int(dst.At<Pixel>(x, y).blue), in ? 7 : 0) << x << "," << y;
      }
    EXPECT_TRUE(v.wrong.empty()) << v.wrong.front();
  }
}

template <typename Pixel, typename Table>
void CheckIterateError(const Table* it, PF_PixelFormat format) {
  // On one thread the rows after the failing one are never started.
  SetIterateThreads(1);
  SuiteWorld dst(5, 6, format);
  Visits<Pixel> v(5, 6);
  v.dst = &dst.w;
  // The error is set at x 2, y 3.
  v.fail_x = 2, v.fail_y = 3;
  for (A_long y = 0; y < 6; ++y)
    for (A_long x = 0; x < 5; ++x) dst.At<Pixel>(x, y) = Encode<Pixel>(x + 100, y);
  EXPECT_EQ(it->iterate(nullptr, 0, 6, nullptr, nullptr, &v, &Visits<Pixel>::Fn, &dst.w),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Index y * 5 + x = 17: the failing pixel ran once.
  EXPECT_EQ(v.count[std::size_t(3 * 5 + 2)].load(), 1);
  EXPECT_EQ(v.count[std::size_t(3 * 5 + 3)].load(), 0);  // the row stops at the error
  // Row 4, the one after the failing row, was never started.
  for (A_long x = 0; x < 5; ++x) EXPECT_EQ(v.count[std::size_t(4 * 5 + x)].load(), 0);
  // Puts the thread setting back with 0.
  SetIterateThreads(0);
}

// The 8-bit table as the host hands it out (with its iterate_generic).
const PF_Iterate8Suite2* Iterate8() { return Suite<PF_Iterate8Suite2>(kPFIterate8Suite, 2); }

// The same templates run at all three depths; the 8-bit table is rebuilt in the deep-suite layout
// first.
TEST(IterateSuites, EveryPixelOnceWithItsSourceAtEveryDepth) {
  SetIterateThreads(4);
  const auto* it8 = Iterate8();
  // The 8-bit iterate, iterate_origin and iterate_origin_non_clip_src pointers are cast to the
  // PF_IterateDeepSuite<PF_Pixel> types, so CheckIterate can take them like the deep tables.
  const PF_IterateDeepSuite<PF_Pixel> table8{
      reinterpret_cast<decltype(PF_IterateDeepSuite<PF_Pixel>::iterate)>(it8->iterate),
      reinterpret_cast<decltype(PF_IterateDeepSuite<PF_Pixel>::iterate_origin)>(
          it8->iterate_origin),
      reinterpret_cast<decltype(PF_IterateDeepSuite<PF_Pixel>::iterate_origin_non_clip_src)>(
          it8->iterate_origin_non_clip_src)};
  {
    SCOPED_TRACE("8 bits");
    CheckIterate<PF_Pixel>(&table8, PF_PixelFormat_ARGB32);
    CheckIterateError<PF_Pixel>(&table8, PF_PixelFormat_ARGB32);
  }
  {
    SCOPED_TRACE("16 bits");
    const auto* it16 = Suite<PF_iterate16Suite>(kPFIterate16Suite, 2);
    CheckIterate<PF_Pixel16>(it16, PF_PixelFormat_ARGB64);
    CheckIterateError<PF_Pixel16>(it16, PF_PixelFormat_ARGB64);
  }
  {
    SCOPED_TRACE("float");
    // CheckIterateError of the 16-bit block ended by setting 0, so four threads are set again for
    // the float run.
    SetIterateThreads(4);
    const auto* itf = Suite<PF_iterateFloatSuite>(kPFIterateFloatSuite, 1);
    CheckIterate<PF_PixelFloat>(itf, PF_PixelFormat_ARGB128);
    CheckIterateError<PF_PixelFloat>(itf, PF_PixelFormat_ARGB128);
  }
  EXPECT_EQ(Violations(), "");
}

// Version 1 of the 16-bit suite refuses an 8-bit output, an 8-bit source with a 16-bit output, and
// a null pixel function. The captureless lambda converts to the function pointer the table
// expects.
TEST(IterateSuites, WorldsOfAnotherDepthAreRefused) {
  const auto* it16 = Suite<PF_iterate16Suite>(kPFIterate16Suite, 1);
  SuiteWorld w8(2, 2, PF_PixelFormat_ARGB32), w16(2, 2, PF_PixelFormat_ARGB64);
  auto fn = [](void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*) -> PF_Err { return 0; };
  EXPECT_EQ(it16->iterate(nullptr, 0, 0, nullptr, nullptr, nullptr, fn, &w8.w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("another depth"), std::string::npos);
  EXPECT_EQ(it16->iterate(nullptr, 0, 0, &w8.w, nullptr, nullptr, fn, &w16.w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("another depth"), std::string::npos);
  EXPECT_EQ(it16->iterate(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, &w16.w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("no pixel function"), std::string::npos);
}

// The slot is called through LutFn, with LUTs for red and green only. The null alpha and blue LUTs
// leave alpha 200 and blue 30; inv turns red 10 into 245 and half turns green 20 into 10.
TEST(IterateSuites, LutMapsEachChannel) {
  const auto* it8 = Iterate8();
  using LutFn = PF_Err (*)(PF_InData*, A_long, A_long, PF_EffectWorld*, const PF_Rect*, A_u_char*,
                           A_u_char*, A_u_char*, A_u_char*, PF_EffectWorld*);
  A_u_char inv[256], half[256];
  // inv reverses a channel; half halves it with integer division.
  for (int i = 0; i < 256; ++i) inv[i] = A_u_char(255 - i), half[i] = A_u_char(i / 2);
  SuiteWorld src(2, 1, PF_PixelFormat_ARGB32), dst(2, 1, PF_PixelFormat_ARGB32);
  src.At<PF_Pixel>(1, 0) = PF_Pixel{200, 10, 20, 30};
  ASSERT_EQ(reinterpret_cast<LutFn>(it8->iterate_lut)(nullptr, 0, 1, &src.w, nullptr, nullptr, inv,
                                                      half, nullptr, &dst.w),
            PF_Err_NONE);
  const PF_Pixel p = dst.At<PF_Pixel>(1, 0);
  EXPECT_EQ(std::vector<int>({p.alpha, p.red, p.green, p.blue}),
            std::vector<int>({200, 245, 10, 30}));
}

// iterate_generic on a render pool: each index once, on several threads,
// and the first error returned. A command context of the test's gives the
// pool and takes the violations.
class PoolContext final : public CommandContext {
 public:
  // Registers itself as the current command context for its lifetime, so calls made meanwhile
  // report to it and use its pool. The destructor clears the registration.
  explicit PoolContext(RenderPool* pool) : pool_(pool) { SetCommandContext(this); }
  ~PoolContext() override { SetCommandContext(nullptr); }
  bool Violation(const std::string& text) const override {
    // Each finding is appended with a newline to the mutable string, which the test reads
    // afterwards.
    violations += text + "\n";
    return true;
  }
  bool OpaqueSuiteCalled(const std::string&) const override { return false; }
  const char* CommandName() const override { return "a test"; }
  const void* FrameToken() const override { return nullptr; }
  RenderPool* Pool() const override { return pool_; }
  PF_Handle SequenceData() const override { return nullptr; }
  bool FrameRate(A_u_long*, A_long*) const override { return false; }
  bool FrameDepth(Depth*) const override { return false; }
  bool StrayCall() const override { return false; }
  PF_Err CountCall(Callback) const override { return PF_Err_NONE; }
  // Mutable because Violation is a const method.
  mutable std::string violations;

 private:
  RenderPool* pool_;
};

struct GenericRun {
  // One counter per index of a 64-step run.
  std::atomic<int> calls[64];
  std::mutex mutex;
  std::set<A_long> threads;
  A_long fail_at = -1;
  static PF_Err Fn(void* refcon, A_long thread, A_long i, A_long iterations) {
    auto* r = static_cast<GenericRun*>(refcon);
    // Any call with a count other than 64 or an index out of range returns an error.
    if (iterations != 64 || i < 0 || i >= 64) return PF_Err_BAD_CALLBACK_PARAM;
    ++r->calls[i];
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->threads.insert(thread);
    }
    // The sleep keeps each call busy, so the work spreads over several threads instead of one
    // thread finishing it all.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    // The index fail_at returns OUT_OF_MEMORY, which the run must hand back.
    return i == r->fail_at ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
  }
};

TEST(IterateSuites, GenericRunsEachBandOnceOnThePool) {
  const auto* it = Suite<PF_Iterate8Suite2>(kPFIterate8Suite, 2);
  // Versions 1 and 2 share one table, and version 3 is not served.
  EXPECT_EQ(it, FindSuite(kPFIterate8Suite, 1));
  EXPECT_EQ(FindSuite(kPFIterate8Suite, 3), nullptr);
  RenderPool pool(4);
  // While this context is set, violations go to context.violations instead of the stray store.
  const PoolContext context(&pool);
  {
    const RenderPool::Slot frame(&pool);
    GenericRun run;
    for (auto& c : run.calls) c = 0;
    ASSERT_EQ(it->iterate_generic(64, &run, &GenericRun::Fn), PF_Err_NONE);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(run.calls[i].load(), 1) << i;
    // More than one thread index was seen, and every index is below 4, the pool's size.
    EXPECT_GT(run.threads.size(), 1u);
    EXPECT_LT(*run.threads.rbegin(), 4);

    GenericRun failing;
    for (auto& c : failing.calls) c = 0;
    failing.fail_at = 5;
    EXPECT_EQ(it->iterate_generic(64, &failing, &GenericRun::Fn), PF_Err_OUT_OF_MEMORY);
    int made = 0;
    for (auto& c : failing.calls) made += c.load();
    EXPECT_LT(made, 64);  // the later bands are not started
  }
  // A negative count is refused after the frame slot's scope, and the finding reaches the test's
  // context.
  EXPECT_EQ(it->iterate_generic(-1, nullptr, &GenericRun::Fn), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(context.violations.find("negative count"), std::string::npos);
}

// --- Copies, blends, transfers -------------------------------------------------------

TEST(WorldTransformSuite, CopyBlendAndTheRefusedFunctions) {
  const auto* wt = Suite<PF_WorldTransformSuite1>(kPFWorldTransformSuite, 1);
  SuiteWorld a(4, 3, PF_PixelFormat_ARGB64), b(4, 3, PF_PixelFormat_ARGB64),
      out(4, 3, PF_PixelFormat_ARGB64), w8(4, 3, PF_PixelFormat_ARGB32);
  for (A_long y = 0; y < 3; ++y)
    for (A_long x = 0; x < 4; ++x) {
      // Red holds x and green y, so each copied pixel shows where it came from; b's alpha of 3001
      // and blue of 32768 feed the blend below.
      a.At<PF_Pixel16>(x, y) = PF_Pixel16{1000, A_u_short(x), A_u_short(y), 0};
      b.At<PF_Pixel16>(x, y) = PF_Pixel16{3001, 0, 0, 32768};
    }
  // A rectangle to another place; the rest of the output untouched.
  PF_Rect from{1, 0, 3, 2}, to{2, 1, 4, 3};
  // Both rectangles are 2 by 2: out(2,1) gets a(1,0), so red 1, and out(3,2) gets a(2,1), so green
  // 1. out(1,1) lies outside the target and stays zero.
  ASSERT_EQ(wt->copy(nullptr, &a.w, &out.w, &from, &to), PF_Err_NONE);
  EXPECT_EQ(out.At<PF_Pixel16>(2, 1).red, 1);
  EXPECT_EQ(out.At<PF_Pixel16>(3, 2).green, 1);
  EXPECT_EQ(out.At<PF_Pixel16>(1, 1).alpha, 0);
  // Rectangles partly outside their worlds: pixels stay paired as the
  // rectangles pair them, whichever side is cut.
  struct Cut {
    PF_Rect from, to;
    A_long x, y;           // an output pixel the copy reaches
    A_u_short red, green;  // which source pixel it holds
  };
  // In the first cut, from starts at -1,-1, so to(1,1) pairs with a(0,0). In the second, to starts
  // at -2,-1, so out(0,0) pairs with a(2,1). In the third, from runs past the width, and out(1,1)
  // pairs with a(3,2). Alpha 1000 shows the pixel was reached.
  for (const Cut& c : {Cut{{-1, -1, 2, 2}, {0, 0, 3, 3}, 1, 1, 0, 0},
                       Cut{{0, 0, 3, 3}, {-2, -1, 1, 2}, 0, 0, 2, 1},
                       Cut{{2, 1, 6, 4}, {0, 0, 4, 3}, 1, 1, 3, 2}}) {
    SuiteWorld cut(4, 3, PF_PixelFormat_ARGB64);
    PF_Rect from = c.from, to = c.to;
    ASSERT_EQ(wt->copy(nullptr, &a.w, &cut.w, &from, &to), PF_Err_NONE);
    EXPECT_EQ(cut.At<PF_Pixel16>(c.x, c.y).alpha, 1000) << c.x << "," << c.y;
    EXPECT_EQ(cut.At<PF_Pixel16>(c.x, c.y).red, c.red);
    EXPECT_EQ(cut.At<PF_Pixel16>(c.x, c.y).green, c.green);
  }
  // With null rectangles, copy_hq gives a byte-identical copy of the whole world.
  ASSERT_EQ(wt->copy_hq(nullptr, &a.w, &out.w, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(std::memcmp(out.w.data, a.w.data, std::size_t(3 * a.w.rowbytes)), 0);
  // Copying between 16 and 8 bits is refused.
  EXPECT_EQ(wt->copy(nullptr, &a.w, &w8.w, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(Violations().find("different or unknown depths"), std::string::npos);

  // Halfway, rounded: 1000 + (3001 - 1000) / 2 = 2000.5 -> 2001.
  ASSERT_EQ(wt->blend(nullptr, &a.w, &b.w, 0x8000, &out.w), PF_Err_NONE);
  // Alpha 2001, as worked out above.
  EXPECT_EQ(out.At<PF_Pixel16>(0, 0).alpha, 2001);
  // Blue goes halfway from 0 to 32768, giving 16384.
  EXPECT_EQ(out.At<PF_Pixel16>(3, 0).blue, 16384);
  // A blend with worlds of mixed depths is refused.
  EXPECT_EQ(wt->blend(nullptr, &a.w, &w8.w, 0x8000, &out.w), PF_Err_BAD_CALLBACK_PARAM);

  // composite_rect, convolve, transfer_rect and transform_world are not served and return
  // INVALID_CALLBACK.
  EXPECT_EQ(wt->composite_rect(nullptr, nullptr, 0, &a.w, 0, 0, 0, 0, &out.w),
            PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(wt->convolve(nullptr, &a.w, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, &out.w),
            PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(wt->transfer_rect(nullptr, 0, 0, 0, nullptr, &a.w, nullptr, nullptr, 0, 0, &out.w),
            PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(
      wt->transform_world(nullptr, 0, 0, 0, &a.w, nullptr, nullptr, nullptr, 0, 0, nullptr, &out.w),
      PF_Err_INVALID_CALLBACK);
}

// --- Sampling -----------------------------------------------------------------------

template <typename Pixel>
void CheckSampling(const char* name, PF_PixelFormat format, float max) {
  // The 3 by 2 world has alpha max, red 10x + 1 and green 20y. At each whole-pixel position, given
  // in 16.16 fixed as x * one, all three samplers must return that pixel byte for byte.
  SCOPED_TRACE(name);
  const auto* s = Suite<PF_SamplingSuite<Pixel>>(name, 1);
  SuiteWorld w(3, 2, format);
  for (A_long y = 0; y < 2; ++y)
    for (A_long x = 0; x < 3; ++x) {
      Pixel& p = w.At<Pixel>(x, y);
      p.alpha = decltype(p.alpha)(max);
      p.red = decltype(p.red)(10 * x + 1);
      p.green = decltype(p.green)(20 * y);
    }
  PF_SampPB pb{};
  pb.src = &w.w;
  // 1.0 in 16.16 fixed point.
  const PF_Fixed one = 0x10000;
  Pixel out{};
  for (A_long y = 0; y < 2; ++y)
    for (A_long x = 0; x < 3; ++x) {
      for (auto* fn : {s->nn_sample, s->subpixel_sample, s->area_sample}) {
        ASSERT_EQ(fn(nullptr, x * one, y * one, &pb, &out), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(&out, &w.At<Pixel>(x, y), sizeof out), 0) << x << "," << y;
      }
    }
  // Halfway between two pixels, and halfway off the edge (outside is transparent).
  ASSERT_EQ(s->subpixel_sample(nullptr, one / 2, 0, &pb, &out), PF_Err_NONE);
  // Halfway between red 1 and red 11 gives 6.
  EXPECT_EQ(float(out.red), 6.0f);
  ASSERT_EQ(s->subpixel_sample(nullptr, 2 * one + one / 2, 0, &pb, &out), PF_Err_NONE);
  // At 2.5 the sample is half the last pixel and half transparent outside, so alpha is max / 2.
  // Float keeps 0.5; the integer depths round, 127.5 to 128 for 8 bits and an exact 16384 for 16.
  EXPECT_EQ(float(out.alpha), sizeof(Pixel) == 16 ? max / 2 : std::floor(max / 2 + 0.5f));
  // The box of radius one around the middle pixel of the top row: nine
  // pixels, the three above the world transparent: (1 + 11 + 21) * 2 / 9.
  pb.x_radius = pb.y_radius = one;
  ASSERT_EQ(s->area_sample(nullptr, one, 0, &pb, &out), PF_Err_NONE);
  // Float keeps 66/9; the integer depths give 7.
  EXPECT_EQ(float(out.red), sizeof(Pixel) == 16 ? 66.0f / 9.0f : 7.0f);
  // A null source is refused.
  pb.src = nullptr;
  EXPECT_EQ(s->nn_sample(nullptr, 0, 0, &pb, &out), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(SamplingSuites, PixelCentresGiveThePixel) {
  // Each depth with its own full alpha.
  CheckSampling<PF_PixelFloat>(kPFSamplingFloatSuite, PF_PixelFormat_ARGB128, 1.0f);
  CheckSampling<PF_Pixel16>(kPFSampling16Suite, PF_PixelFormat_ARGB64, 32768.0f);
  CheckSampling<PF_Pixel>(kPFSampling8Suite, PF_PixelFormat_ARGB32, 255.0f);
}

// --- The C library ------------------------------------------------------------------

TEST(AnsiSuite, TheCLibrary) {
  const auto* a = Suite<PF_ANSICallbacksSuite1>(kPFANSISuite, 1);
  char buf[64];
  // sprintf returns the 9 characters written.
  EXPECT_EQ(a->sprintf(buf, "%d-%s-%.2f", 42, "x", 1.5), 9);
  EXPECT_STREQ(buf, "42-x-1.50");
  EXPECT_EQ(a->strcpy(buf, "copied"), buf);
  EXPECT_STREQ(buf, "copied");
  // Each slot against values worked out beforehand, chosen so that no other
  // function of the table gives them: a slot wired to the wrong function
  // fails here.
  const double kPi = 3.141592653589793;
  const struct {
    const char* slot;
    double got, want;
  } cases[] = {
      {"atan", a->atan(1), kPi / 4},
      {"atan2", a->atan2(1, -1), 3 * kPi / 4},
      {"ceil", a->ceil(-1.5), -1},
      {"cos", a->cos(1), 0.5403023058681398},
      {"exp", a->exp(1), 2.718281828459045},
      {"fabs", a->fabs(-2.5), 2.5},
      {"floor", a->floor(-1.5), -2},
      {"fmod", a->fmod(7, 3), 1},
      {"hypot", a->hypot(3, 4), 5},
      {"log", a->log(100), 4.605170185988092},
      {"log10", a->log10(1000), 3},
      {"pow", a->pow(2, 10), 1024},
      {"sin", a->sin(1), 0.8414709848078965},
      {"sqrt", a->sqrt(81), 9},
      {"tan", a->tan(1), 1.5574077246549023},
      {"asin", a->asin(1), kPi / 2},
      {"acos", a->acos(-1), kPi},
  };
  // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.slot;
  // The legacy callbacks hand out the same block.
  PF_UtilCallbacks u{};
  // FillUtilCallbacks fills the legacy record, and its ansi member must match the suite's table
  // byte for byte.
  FillUtilCallbacks(&u);
  EXPECT_EQ(std::memcmp(&u.ansi, a, sizeof *a), 0);
}

// --- The legacy callbacks -------------------------------------------------------------

TEST(LegacyCallbacks, NoSlotIsNullAndUnservedOnesRefuse) {
  PF_UtilCallbacks u{};
  FillUtilCallbacks(&u);
  // Every function slot but iterate_generic (the host adds its own) and the
  // deprecated batch sampler.
  const PF_OpaqueFunc* slots[] = {
      &u.begin_sampling,
      &u.subpixel_sample,
      &u.area_sample,
      &u.end_sampling,
      &u.composite_rect,
      &u.blend,
      &u.convolve,
      &u.fill,
      &u.gaussian_kernel,
      &u.iterate,
      &u.premultiply,
      &u.premultiply_color,
      &u.new_world,
      &u.dispose_world,
      &u.iterate_origin,
      &u.iterate_lut,
      &u.transfer_rect,
      &u.transform_world,
      &u.host_new_handle,
      &u.host_lock_handle,
      &u.host_unlock_handle,
      &u.host_dispose_handle,
      &u.get_callback_addr,
      &u.app,
      &u.get_platform_data,
      &u.host_get_handle_size,
      &u.iterate_origin_non_clip_src,
      &u.host_resize_handle,
      &u.subpixel_sample16,
      &u.area_sample16,
      &u.fill16,
      &u.premultiply_color16,
      &u.iterate16,
      &u.iterate_origin16,
      &u.iterate_origin_non_clip_src16,
      &u.get_pixel_data8,
      &u.get_pixel_data16,
  };
  // A failure prints the slot's distance from begin_sampling in PF_OpaqueFunc units, which names
  // the null slot.
  for (const PF_OpaqueFunc* f : slots) EXPECT_NE(*f, nullptr) << (f - &u.begin_sampling);
  // Every colour callback slot is filled, and each refuses with INVALID_CALLBACK when called with
  // the RGB-to-HLS signature.
  for (const PF_OpaqueFunc f : u.colorCB.opaque) {
    ASSERT_NE(f, nullptr);
    PF_Pixel rgb{255, 1, 2, 3};
    PF_Fixed hls[3] = {};
    using RgbToHls = PF_Err (*)(PF_ProgPtr, PF_Pixel*, PF_Fixed*);
    EXPECT_EQ(reinterpret_cast<RgbToHls>(f)(nullptr, &rgb, hls), PF_Err_INVALID_CALLBACK);
  }
  using Bracket = PF_Err (*)(PF_ProgPtr, PF_Quality, PF_ModeFlags, PF_SampPB*);
  PF_SampPB pb{};
  // The begin and end sampling brackets accept the call and succeed.
  EXPECT_EQ(reinterpret_cast<Bracket>(u.begin_sampling)(nullptr, 0, 0, &pb), PF_Err_NONE);
  EXPECT_EQ(reinterpret_cast<Bracket>(u.end_sampling)(nullptr, 0, 0, &pb), PF_Err_NONE);
  using Opaque = PF_Err (*)(PF_ProgPtr);
  // These four slots are called through a signature that takes only the ProgPtr, and each returns
  // INVALID_CALLBACK.
  for (PF_OpaqueFunc f : {u.gaussian_kernel, u.get_callback_addr, u.app, u.get_platform_data})
    EXPECT_EQ(reinterpret_cast<Opaque>(f)(nullptr), PF_Err_INVALID_CALLBACK);
}

// --- Parameter helpers and the application ------------------------------------------

TEST(ParamSuites, FloatingPointValuesAndUnsupportedKeyframes) {
  // The records are built by hand: only the type and the value inside u are set.
  PF_ParamDef color{}, point{}, angle{};
  color.param_type = PF_Param_COLOR;
  reinterpret_cast<PF_ColorDef&>(color.u).value = PF_Pixel{255, 51, 0, 255};
  point.param_type = PF_Param_POINT;
  reinterpret_cast<PF_PointDef&>(point.u).x_value = 0x18000;  // 1.5
  // -1.0 in 16.16.
  reinterpret_cast<PF_PointDef&>(point.u).y_value = -0x10000;
  angle.param_type = PF_Param_ANGLE;
  // 90 degrees in 16.16.
  reinterpret_cast<PF_AngleDef&>(angle.u).value = 90 << 16;

  PF_PixelFloat c{};
  ASSERT_EQ(Suite<PF_ColorParamSuite1>(kPFColorParamSuite, 1)
                ->PF_GetFloatingPointColorFromColorDef(nullptr, &color, &c),
            PF_Err_NONE);
  // Red 51 / 255 is 0.2f, and blue 255 gives 1.0.
  EXPECT_EQ(c.red, 0.2f);
  EXPECT_EQ(c.blue, 1.0f);
  A_FloatPoint p{};
  const auto* ps = Suite<PF_PointParamSuite1>(kPFPointParamSuite, 1);
  ASSERT_EQ(ps->PF_GetFloatingPointValueFromPointDef(nullptr, &point, &p), PF_Err_NONE);
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, -1.0);
  A_FpLong deg = 0;
  const auto* as = Suite<PF_AngleParamSuite1>(kPFAngleParamSuite, 1);
  ASSERT_EQ(as->PF_GetFloatingPointValueFromAngleDef(nullptr, &angle, &deg), PF_Err_NONE);
  EXPECT_EQ(deg, 90.0);
  // A record of another type is refused.
  EXPECT_EQ(ps->PF_GetFloatingPointValueFromPointDef(nullptr, &angle, &p),
            PF_Err_BAD_CALLBACK_PARAM);
  // An angle read from a colour record is refused in the same way.
  EXPECT_EQ(as->PF_GetFloatingPointValueFromAngleDef(nullptr, &color, &deg),
            PF_Err_BAD_CALLBACK_PARAM);

  // UpdateParamUI succeeds and IsIdenticalCheckout reports not identical, while the state and
  // keyframe calls are all refused.
  const auto* pu = Suite<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, 3);
  EXPECT_EQ(pu->PF_UpdateParamUI(nullptr, 1, &color), PF_Err_NONE);
  PF_Boolean identical = 1;
  EXPECT_EQ(pu->PF_IsIdenticalCheckout(nullptr, 1, 0, 1, 24, 1, 1, 24, &identical), PF_Err_NONE);
  // identical was set to 1 first, so the 0 shows the call wrote it.
  EXPECT_EQ(identical, 0);
  PF_KeyIndex n = 0;
  A_long t = 0;
  A_u_long scale = 0;
  PF_Boolean found = 0;
  PF_State s1{}, s2{};
  A_Boolean same = 0;
  EXPECT_EQ(pu->PF_GetCurrentState(nullptr, 1, nullptr, nullptr, &s1), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_AreStatesIdentical(nullptr, &s1, &s2, &same), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_FindKeyframeTime(nullptr, 1, 0, 24, 0, &found, &n, &t, &scale),
            PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_GetKeyframeCount(nullptr, 1, &n), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_CheckoutKeyframe(nullptr, 1, 0, &t, &scale, &color), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_CheckinKeyframe(nullptr, &color), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(pu->PF_KeyIndexToTime(nullptr, 1, 0, &t, &scale), PF_Err_INVALID_CALLBACK);
}

TEST(AppSuites, DefaultsAndTheRefusedCalls) {
  // Versions 7 and 1 share the language slot; version 6 has none.
  const auto* app1 = Suite<PFAppSuite6>(kPFAppSuite, 1);
  // Versions 1 and 7 are read through the PFAppSuite6 layout and version 6 through PFAppSuite4.
  const auto* app7 = Suite<PFAppSuite6>(kPFAppSuite, 7);
  const auto* app6 = Suite<PFAppSuite4>(kPFAppSuite, 6);
  for (const PFAppSuite6* app : {app1, app7}) {
    char lang[16] = "";
    EXPECT_EQ(app->PF_AppGetLanguage(lang), PF_Err_NONE);
    EXPECT_STREQ(lang, "en_US");
    PF_AppPersonalTextInfo info;
    // The record is filled with 'x' first, so STREQ proves the strings were written and
    // terminated.
    std::memset(&info, 'x', sizeof info);
    EXPECT_EQ(app->PF_GetPersonalInfo(&info), PF_Err_NONE);
    EXPECT_STREQ(info.name, "fxhost");
    EXPECT_STREQ(info.org, "");
    PF_Boolean engine = 0;
    EXPECT_EQ(app->PF_IsRenderEngine(&engine), PF_Err_NONE);
    EXPECT_EQ(engine, 1);
    PF_Point pt{};
    EXPECT_EQ(app->PF_GetMouse(&pt), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(app->PF_ConvertLocalToGlobal(&pt, &pt), PF_Err_INVALID_CALLBACK);
    // Setting the cursor and invalidating a rectangle both succeed.
    EXPECT_EQ(app->PF_SetCursor(0), PF_Err_NONE);
    EXPECT_EQ(app->PF_InvalidateRect(nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(app->PF_GetFontStyleSheet(0, nullptr, nullptr, nullptr, nullptr),
              PF_Err_INVALID_CALLBACK);
    PF_PixelFloat colour{};
    EXPECT_EQ(app->PF_AppColorPickerDialog("t", &colour, 0, &colour), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(app->PF_GetColorAtGlobalPoint(&pt, 1, 0, &colour), PF_Err_INVALID_CALLBACK);
  }
  PF_App_Color bg{};
  // The background colour has red 0x8000, and colour 3 has blue 0x8000; a null output is refused.
  EXPECT_EQ(app6->PF_AppGetBgColor(&bg), PF_Err_NONE);
  EXPECT_EQ(bg.red, 0x8000);
  EXPECT_EQ(app6->PF_AppGetColor(3, &bg), PF_Err_NONE);
  EXPECT_EQ(bg.blue, 0x8000);
  EXPECT_EQ(app6->PF_AppGetBgColor(nullptr), PF_Err_BAD_CALLBACK_PARAM);
  // dlg starts non-null so the check below proves the refusal wrote null.
  PF_AppProgressDialogP dlg = reinterpret_cast<PF_AppProgressDialogP>(&bg);
  EXPECT_EQ(app1->PF_CreateNewAppProgressDialog(nullptr, nullptr, 0, &dlg),
            PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(dlg, nullptr);
  EXPECT_EQ(app1->PF_AppProgressDialogUpdate(nullptr, 1, 2), PF_Err_INVALID_CALLBACK);
  // Disposing a null dialog succeeds.
  EXPECT_EQ(app1->PF_DisposeAppProgressDialog(nullptr), PF_Err_NONE);

  // Saving the project is refused, while marking it dirty and drawing info text both succeed.
  const auto* adv = Suite<PF_AdvAppSuite2>(kPFAdvAppSuite, 2);
  EXPECT_EQ(adv->PF_SaveProject(), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(adv->PF_SetProjectDirty(), PF_Err_NONE);
  EXPECT_EQ(adv->PF_InfoDrawText("a", "b"), PF_Err_NONE);

  const auto* time = Suite<PF_AdvTimeSuite4>(kPFAdvTimeSuite, 4);
  char buf[32];
  EXPECT_EQ(time->PF_FormatTimeActiveItem(50, 24, 0, buf), PF_Err_NONE);
  EXPECT_STREQ(buf, "50");
  // 100/48 is the same time as 50/24, and it gives the same text.
  EXPECT_EQ(time->PF_FormatTime(nullptr, nullptr, 100, 48, 0, buf), PF_Err_NONE);
  EXPECT_STREQ(buf, "50");
  // A scale of 0 is refused.
  EXPECT_EQ(time->PF_FormatTimeActiveItem(1, 0, 0, buf), PF_Err_BAD_CALLBACK_PARAM);
  A_long start = 0;
  EXPECT_EQ(time->PF_GetTimeDisplayPref(nullptr, &start), PF_Err_INVALID_CALLBACK);
  struct CountCase {
    A_Time start, step;
    A_Boolean partial;
    A_long frames;
  };
  // A start of 48/24, 2 seconds, with a step of 1/24 counts 48 frames. A start of 5/2, 2.5
  // seconds, with a step of 1 counts 2 whole steps, or 3 when the partial step counts.
  for (const CountCase& c : {CountCase{{48, 24}, {1, 24}, 0, 48}, CountCase{{5, 2}, {1, 1}, 0, 2},
                             CountCase{{5, 2}, {1, 1}, 1, 3}}) {
    A_long n = -1;
    EXPECT_EQ(time->PF_TimeCountFrames(&c.start, &c.step, c.partial, &n), PF_Err_NONE);
    EXPECT_EQ(n, c.frames);
  }
  const A_Time zero{0, 24}, bad{1, 0};
  A_long n = 0;
  // A start with scale 0 is refused.
  EXPECT_EQ(time->PF_TimeCountFrames(&bad, &zero, 0, &n), PF_Err_BAD_CALLBACK_PARAM);

  const auto* item = Suite<PF_AdvItemSuite1>(kPFAdvItemSuite, 1);
  // Moving the time step is refused, while forcing a rerender succeeds and the effect reports
  // enabled.
  EXPECT_EQ(item->PF_MoveTimeStep(nullptr, nullptr, 0, 1), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(item->PF_MoveTimeStepActiveItem(0, 1), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(item->PF_ForceRerender(nullptr, nullptr), PF_Err_NONE);
  PF_Boolean enabled = 0;
  EXPECT_EQ(item->PF_EffectIsActiveOrEnabled(nullptr, &enabled), PF_Err_NONE);
  EXPECT_EQ(enabled, 1);

  // The three helper calls are all refused.
  const auto* helper = Suite<PF_HelperSuite2>(kPFHelperSuite2, 2);
  PF_ExtendedSuiteTool tool{};
  EXPECT_EQ(helper->PF_ParseClipboard(), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(helper->PF_SetCurrentExtendedTool(tool), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(helper->PF_GetCurrentExtendedTool(&tool), PF_Err_INVALID_CALLBACK);

  // Naming the options button, turning off caching on load and adding a pixel format each succeed.
  EXPECT_EQ(Suite<PF_EffectUISuite1>(kPFEffectUISuite, 1)->PF_SetOptionsButtonName(nullptr, "x"),
            PF_Err_NONE);
  EXPECT_EQ(Suite<PF_CacheOnLoadSuite1>(kPFCacheOnLoadSuite, 1)->PF_SetNoCacheOnLoad(nullptr, 1),
            PF_Err_NONE);
  EXPECT_EQ(Suite<PF_PixelFormatSuite2>(kPFPixelFormatSuite, 2)
                ->PF_AddSupportedPixelFormat(nullptr, PF_PixelFormat_ARGB128),
            PF_Err_NONE);
  // Outside any command there is no sequence data.
  PF_ConstHandle seq = reinterpret_cast<PF_ConstHandle>(&bg);
  // seq starts non-null; outside any command the call succeeds and writes null.
  EXPECT_EQ(Suite<PF_EffectSequenceDataSuite1>(kPFEffectSequenceDataSuite, 1)
                ->PF_GetConstSequenceData(nullptr, &seq),
            PF_Err_NONE);
  EXPECT_EQ(seq, nullptr);
}

}  // namespace
}  // namespace fxhost::test
