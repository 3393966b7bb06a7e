// Smart pre-render and its rectangle helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "host/effect.h"
#include "host/frame_geometry.h"
#include "tests/host/fake_host.h"

namespace ostra {
namespace {

using effect::IntersectRect;
using effect::IsEmptyRect;
using effect::SameRect;
using test::Callback;
using test::FakeHost;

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
  for (const Case& c : cases) EXPECT_EQ(IsEmptyRect(c.r), c.empty) << c.r.left << "," << c.r.top;
}

TEST(Rect, IntersectAndSame) {
  struct Case {
    PF_LRect a, b, want;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},      // inside
      {{-5, -5, 5, 5}, {-10, 0, 0, 10}, {-5, 0, 0, 5}},  // negative coordinates
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}},   // touching: nothing
      {{0, 0, 10, 10}, {20, 30, 40, 50}, {0, 0, 0, 0}},  // apart
      {{0, 0, 10, 10}, {5, 5, 5, 5}, {0, 0, 0, 0}},      // empty
  };
  for (const Case& c : cases) {
    const PF_LRect r = IntersectRect(c.a, c.b);
    EXPECT_TRUE(SameRect(r, c.want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_TRUE(SameRect(IntersectRect(c.b, c.a), r));
  }
  EXPECT_FALSE(SameRect({0, 0, 1, 1}, {0, 0, 1, 2}));
}

// The frame is the input layer's whole extent, whatever part is asked for:
// the output is the request within it, max_result_rect is the extent for
// every request, and the input is asked for over the whole extent when it is
// the mask, only over the output's part when a matte with pixels is.
TEST(PreRender, OutputIsTheRequestWithinTheLayersExtent) {
  struct Case {
    const char* what;
    PF_LRect extent;  // the input layer's max_result_rect
    bool matte;       // a matte layer with pixels
    PF_LRect request;
    PF_LRect want_result;
  };
  const PF_LRect layer{0, 0, 100, 80};
  const PF_LRect grown{-30, -5, 150, 120};  // an earlier effect grew the layer
  const Case cases[] = {
      {"whole layer", layer, false, layer, layer},
      {"whole layer, matte", layer, true, layer, layer},
      {"interior", layer, false, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"interior, matte", layer, true, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"one pixel", layer, true, {99, 79, 100, 80}, {99, 79, 100, 80}},
      {"partly outside", layer, false, {-10, 50, 40, 200}, {0, 50, 40, 80}},
      {"beyond the layer", layer, true, {-10, -10, 200, 200}, layer},
      {"outside", layer, false, {200, 200, 300, 300}, {0, 0, 0, 0}},
      {"empty request", layer, false, {5, 5, 5, 5}, {0, 0, 0, 0}},
      {"grown layer", grown, false, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {"layer without extent", {0, 0, 0, 0}, false, layer, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.layer_result.max_result_rect = c.extent;
    if (c.matte) host.matte_result.max_result_rect = PF_LRect{0, 0, 7, 9};
    host.pre_output.solid = true;  // a leftover the handler must overwrite
    PF_RenderRequest req{};
    req.rect = c.request;
    req.field = 2;
    req.channel_mask = 0x0F;
    req.preserve_rgb_of_zero_alpha = 1;
    req.reserved[3] = 77;

    ASSERT_EQ(host.PreRender(req), PF_Err_NONE);
    const PF_PreRenderOutput& out = host.pre_output;
    EXPECT_TRUE(SameRect(out.result_rect, c.want_result));
    EXPECT_TRUE(SameRect(out.max_result_rect, c.extent));
    EXPECT_FALSE(out.solid);
    EXPECT_EQ(out.flags, 0);  // never more than was asked for

    // Extents first (empty requests), then the input under checkout id 0,
    // with the rest of the request as given.
    ASSERT_EQ(host.calls(Callback::kCheckoutLayer), 3);
    const auto& k = host.layer_checkouts;
    EXPECT_EQ(k[0].index, 0);
    EXPECT_EQ(k[0].checkout_id, effect::kExtentCheckoutId);
    EXPECT_TRUE(IsEmptyRect(k[0].rect));
    EXPECT_EQ(k[1].index, effect::kMatteLayer);
    EXPECT_EQ(k[1].checkout_id, effect::kMatteCheckoutId);
    EXPECT_TRUE(IsEmptyRect(k[1].rect));
    EXPECT_EQ(k[2].index, 0);
    EXPECT_EQ(k[2].checkout_id, effect::kInputCheckoutId);
    EXPECT_TRUE(SameRect(k[2].rect, c.matte ? c.want_result : c.extent));
    PF_RenderRequest last = req;
    last.rect = k[2].rect;
    EXPECT_EQ(std::memcmp(&host.layer_request, &last, sizeof(last)), 0);
    EXPECT_EQ(host.layer_time, host.in_data.current_time);
    EXPECT_EQ(host.layer_time_step, host.in_data.time_step);
    EXPECT_EQ(host.layer_time_scale, host.in_data.time_scale);

    // The geometry render needs, freed by the host's call also when no
    // render follows (a leak shows under the sanitizers).
    ASSERT_NE(out.pre_render_data, nullptr);
    ASSERT_NE(out.delete_pre_render_data_func, nullptr);
    const auto* g = static_cast<const effect::RenderGeometry*>(out.pre_render_data);
    EXPECT_TRUE(SameRect(g->frame, c.extent));
    EXPECT_TRUE(SameRect(g->output, c.want_result));
    EXPECT_TRUE(SameRect(g->input, effect::IntersectRect(k[2].rect, c.extent)));
    out.delete_pre_render_data_func(out.pre_render_data);
  }
}

// A failed checkout is returned at once, with nothing handed to render.
TEST(PreRender, FailedCheckoutIsReturnedAndHandsNothingOn) {
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    FakeHost host;
    host.layer_result.max_result_rect = PF_LRect{0, 0, 100, 80};
    host.FailOn(Callback::kCheckoutLayer, nth, 7);
    host.pre_output.pre_render_data = &host;  // a leftover the handler must clear
    PF_RenderRequest req{};
    req.rect = PF_LRect{0, 0, 50, 50};
    EXPECT_EQ(host.PreRender(req), 7);
    EXPECT_EQ(host.calls(Callback::kCheckoutLayer), nth);
    EXPECT_EQ(host.pre_output.pre_render_data, nullptr);
    EXPECT_TRUE(SameRect(host.pre_output.result_rect, req.rect));
  }
}

TEST(Rect, Intersect) {
  struct Case {
    PF_LRect a, b, want;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, -5, 20, 8}, {5, 0, 10, 8}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}},  // touching: empty
      {{0, 0, 10, 10}, {2, 2, 2, 9}, {0, 0, 0, 0}},     // empty b
      {{-5, -5, 5, 5}, {-10, -10, 10, 10}, {-5, -5, 5, 5}},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameRect(effect::IntersectRect(c.a, c.b), c.want));
}

}  // namespace
}  // namespace ostra
