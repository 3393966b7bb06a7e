// Smart pre-render and its rectangle helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "host/effect.h"
#include "tests/host/fake_host.h"

namespace ostra {
namespace {

using effect::IsEmptyRect;
using effect::UnionLRect;
using test::Callback;
using test::FakeHost;

bool Same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Rect, IsEmpty) {
  struct Case {
    PF_LRect r;
    bool empty;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, false},       {{5, 5, 5, 5}, true},  {{0, 0, 0, 10}, true},
      {{0, 0, 10, 0}, true},       {{3, 0, 2, 10}, true}, {{0, 3, 10, 2}, true},
      {{-10, -10, -9, -9}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEmptyRect(&c.r), c.empty) << c.r.left << "," << c.r.top;
}

TEST(Rect, Union) {
  struct Case {
    PF_LRect src, dst, want;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 5, 5}, {0, 0, 10, 10}},      // empty dst takes src
      {{5, 5, 5, 5}, {0, 0, 10, 10}, {0, 0, 10, 10}},      // empty src changes nothing
      {{-5, 2, 4, 20}, {0, 0, 10, 10}, {-5, 0, 10, 20}},   // grows on two sides
      {{2, 2, 3, 3}, {0, 0, 10, 10}, {0, 0, 10, 10}},      // inside
      {{20, 30, 40, 50}, {0, 0, 10, 10}, {0, 0, 40, 50}},  // disjoint: bounding box
      {{9, 9, 3, 3}, {1, 1, 1, 1}, {9, 9, 3, 3}},          // both empty: dst takes src
  };
  for (const Case& c : cases) {
    PF_LRect dst = c.dst;
    UnionLRect(&c.src, &dst);
    EXPECT_TRUE(Same(dst, c.want))
        << dst.left << "," << dst.top << "," << dst.right << "," << dst.bottom;
  }
}

TEST(PreRender, ReportsTheRequestGrownByTheInput) {
  struct Case {
    const char* what;
    PF_LRect input_result, input_max;
    PF_Err checkout_err;
    PF_LRect want_result, want_max;
  };
  const PF_LRect request{0, 0, 100, 100};
  const Case cases[] = {
      {"input inside", {10, 10, 50, 50}, {10, 10, 50, 50}, 0, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {"input larger",
       {-20, 0, 50, 120},
       {-30, -5, 150, 120},
       0,
       {-20, 0, 100, 120},
       {-30, -5, 150, 120}},
      {"input empty", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {"checkout fails",
       {-20, 0, 50, 120},
       {-20, 0, 50, 120},
       7,
       {0, 0, 100, 100},
       {0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.layer_result.result_rect = c.input_result;
    host.layer_result.max_result_rect = c.input_max;
    if (c.checkout_err) host.FailOn(Callback::kCheckoutLayer, 1, c.checkout_err);
    // Leftovers the handler must overwrite.
    host.pre_output.solid = true;
    host.pre_output.pre_render_data = &host;
    PF_RenderRequest req{};
    req.rect = request;
    req.field = 2;
    req.channel_mask = 0x0F;
    req.preserve_rgb_of_zero_alpha = 1;
    req.reserved[3] = 77;

    EXPECT_EQ(host.PreRender(req), c.checkout_err);
    EXPECT_TRUE(Same(host.pre_output.result_rect, c.want_result));
    EXPECT_TRUE(Same(host.pre_output.max_result_rect, c.want_max));
    EXPECT_FALSE(host.pre_output.solid);
    EXPECT_EQ(host.pre_output.pre_render_data, nullptr);

    // The input layer, index 0, under checkout id 0, with the request as given.
    EXPECT_EQ(host.calls(Callback::kCheckoutLayer), 1);
    EXPECT_EQ(host.layer_index, 0);
    EXPECT_EQ(host.layer_checkout_id, 0);
    EXPECT_EQ(std::memcmp(&host.layer_request, &req, sizeof(req)), 0);
    EXPECT_EQ(host.layer_time, host.in_data.current_time);
    EXPECT_EQ(host.layer_time_step, host.in_data.time_step);
    EXPECT_EQ(host.layer_time_scale, host.in_data.time_scale);
  }
}

}  // namespace
}  // namespace ostra
