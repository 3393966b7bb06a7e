// The hints fxhost gives about particular effects: only for the match names
// it knows, and for Ostrafelwinder the matte warning following the effect's
// own rule (the Matte Layer when it has pixels, else the effect's layer;
// nothing to warn about without a PNG Layer).
#include "fxhost/cli/effect_hints.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/fxhost/util.h"

namespace fxhost::cli {
namespace {

using test::BlankImage;
using test::SamplesAt;

PF_ParamDef LayerControl(const char* name) {
  PF_ParamDef def{};
  def.param_type = PF_Param_LAYER;
  std::strncpy(def.name, name, sizeof def.name - 1);
  return def;
}

// 2 x 2 pixels, all opaque or with one transparent pixel.
Image Picture(bool hole) {
  Image img = BlankImage(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) SamplesAt(img, x, y)[3] = 255;
  if (hole) SamplesAt(img, 1, 1)[3] = 0;
  return img;
}

constexpr double kOpaque = 0, kHoled = 1, kEmpty = 2;  // images of the scene

TEST(EffectHints, MatteWarningFollowsTheEffectsMatteRule) {
  const std::vector<PF_ParamDef> params = {LayerControl("PNG Layer"), LayerControl("Matte Layer")};
  const auto hints = HintsFor("ADBE Ostrafelw", params);
  ASSERT_NE(hints, nullptr);
  struct Case {
    const char* name;
    bool layer_opaque;
    Track sprite, matte;  // parameters 1 and 2; empty: not set
    int frame;
    bool warns;
  } cases[] = {
      {"opaque_matte", false, {{0, kHoled}}, {{0, kOpaque}}, 0, true},
      {"matte_with_a_hole", true, {{0, kHoled}}, {{0, kHoled}}, 0, false},
      {"no_sprite", true, {}, {{0, kOpaque}}, 0, false},
      {"sprite_of_no_layer", true, {{0, -1}}, {{0, kOpaque}}, 0, false},
      {"layer_stands_in", true, {{0, kHoled}}, {}, 0, true},
      {"layer_with_a_hole_stands_in", false, {{0, kHoled}}, {}, 0, false},
      {"matte_without_pixels", true, {{0, kHoled}}, {{0, kEmpty}}, 0, true},
      {"sprite_keyed_later_before", true, {{0, -1}, {5, kHoled}}, {}, 4, false},
      {"sprite_keyed_later_after", true, {{0, -1}, {5, kHoled}}, {}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.layer = Picture(!c.layer_opaque);
    scene.images = {Picture(false), Picture(true), Image{}};
    if (!c.sprite.empty()) scene.tracks[1] = c.sprite;
    if (!c.matte.empty()) scene.tracks[2] = c.matte;
    const std::string warning = hints->FrameWarning(scene, c.frame);
    EXPECT_EQ(warning, c.warns ? "every pixel is inside the matte; stamps land everywhere (the "
                                 "matte is read from its alpha)"
                               : "");
  }
}

// Hints go by match name only: another effect with controls of the same
// names gets none, and the effect without such controls warns of nothing.
TEST(EffectHints, OnlyForTheMatchNamesTheyAreFor) {
  const std::vector<PF_ParamDef> params = {LayerControl("PNG Layer"), LayerControl("Matte Layer")};
  EXPECT_EQ(HintsFor("ADBE Other", params), nullptr);
  EXPECT_EQ(HintsFor("", params), nullptr);
  const auto renamed = HintsFor("ADBE Ostrafelw", {LayerControl("Sprite"), LayerControl("Mask")});
  ASSERT_NE(renamed, nullptr);
  Scene scene;
  scene.layer = Picture(false);
  scene.images = {Picture(false)};
  scene.tracks[1] = {{0, 0}};
  scene.tracks[2] = {{0, 0}};
  EXPECT_EQ(renamed->FrameWarning(scene, 0), "");
}

}  // namespace
}  // namespace fxhost::cli
