// Parsing of the CLI's values: keys over time, output patterns, frame
// ranges, injected faults.
#include "fxhost/cli/options.h"

#include <gtest/gtest.h>

namespace fxhost::cli {
namespace {

TEST(Options, KeysSplitOnlyWhenEveryPieceHasAFrame) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, double>> keys;
  } cases[] = {
      {"50", {{"50", 0}}},
      {"1@0,50@24", {{"1", 0}, {"50", 24}}},
      {"a.png@0,@10", {{"a.png", 0}, {"", 10}}},
      {"my,file.png", {{"my,file.png", 0}}},
      {"me@home.png", {{"me@home.png", 0}}},
      {"1@0,2", {{"1@0,2", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto keys = SplitKeys(c.text);
    ASSERT_EQ(keys.size(), c.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].value, c.keys[i].first);
      EXPECT_EQ(keys[i].frame, c.keys[i].second);
    }
  }
}

// frame7 is the expected expansion for frame 7; "%%" is a literal percent sign, and only one
// integer conversion is accepted.
TEST(Options, OutputPatterns) {
  struct Case {
    const char* pattern;
    bool ok, numbered;
    const char* frame7;
  } cases[] = {
      {"out.png", true, false, "out.png"},
      {"out_%04d.png", true, true, "out_0007.png"},
      {"f%d.png", true, true, "f7.png"},
      {"f%3d.png", true, true, "f  7.png"},
      {"100%%_%02d.png", true, true, "100%_07.png"},
      {"bad_%s.png", false, false, ""},
      {"two_%d_%d.png", false, false, ""},
      {"trailing%", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    bool numbered = false;
    std::string error;
    EXPECT_EQ(ParsePattern(c.pattern, &numbered, &error), c.ok);
    // Expansion is only checked for patterns that parse.
    if (!c.ok) continue;
    EXPECT_EQ(numbered, c.numbered);
    EXPECT_EQ(ExpandPattern(c.pattern, 7), c.frame7);
  }
}

// A lone number is a one-frame range; reversed, negative, open-ended and int-overflowing ranges
// are refused.
TEST(Options, FrameRanges) {
  int a = -1, b = -1;
  EXPECT_TRUE(ParseFrames("3", &a, &b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 3);
  EXPECT_TRUE(ParseFrames("0-24", &a, &b));
  EXPECT_EQ(b, 24);
  for (const char* bad : {"", "5-2", "-1", "1-", "a-b", "1-2-3", "0-99999999999"})
    EXPECT_FALSE(ParseFrames(bad, &a, &b)) << bad;
}

TEST(Options, RegionsAndProtocols) {
  PF_LRect r{};
  std::string error;
  // The order is left, top, right, bottom; 2147483647 is accepted and one more is refused.
  ASSERT_TRUE(ParseRegion("-3,0,10,2147483647", &r, &error)) << error;
  EXPECT_EQ(r.left, -3);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 2147483647);
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,0,1,1", "0,0,1,1,", "0,0,2147483648,1"})
    EXPECT_FALSE(ParseRegion(bad, &r, &error)) << bad;
  // Right equal to left, or bottom above top, fails with its own "is empty" reason.
  for (const char* empty : {"5,0,5,1", "0,3,1,2"}) {
    EXPECT_FALSE(ParseRegion(empty, &r, &error)) << empty;
    EXPECT_NE(error.find("is empty"), std::string::npos) << error;
  }
  Protocol p = Protocol::kAuto;
  ASSERT_TRUE(ParseProtocol("legacy", &p, &error));
  EXPECT_EQ(p, Protocol::kLegacy);
  ASSERT_TRUE(ParseProtocol("smart", &p, &error));
  EXPECT_EQ(p, Protocol::kSmart);
  // Protocol names are case-sensitive.
  EXPECT_FALSE(ParseProtocol("Smart", &p, &error));
}

TEST(Options, Faults) {
  Fault f;
  std::string error;
  // The form is callback:nth:error; without an error part PF_Err_BAD_CALLBACK_PARAM is used, and a
  // zero nth or zero error is refused.
  ASSERT_TRUE(ParseFault("checkout_param:4:513", &f, &error)) << error;
  EXPECT_EQ(f.callback, Callback::kCheckoutParam);
  EXPECT_EQ(f.nth, 4);
  EXPECT_EQ(f.error, 513);
  ASSERT_TRUE(ParseFault("checkout_output:1", &f, &error));
  EXPECT_EQ(f.error, PF_Err_BAD_CALLBACK_PARAM);
  for (const char* bad : {"nope:1", "copy", "copy:0", "copy:1:0", "copy:x"})
    EXPECT_FALSE(ParseFault(bad, &f, &error)) << bad;
}

}  // namespace
}  // namespace fxhost::cli
