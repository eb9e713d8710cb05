#include <gtest/gtest.h>

#include "mendly/control/geometry.h"

namespace mendly::control {
namespace {

TEST(GeometryTest, ScreenshotSizeKeepsTheLongSideAt1280OrBelow) {
  struct Row {
    double width, height;
    ShotSize want;
  } rows[] = {
      {2560, 1440, {1280, 720}}, {1024, 768, {1024, 768}}, {3840, 2160, {1280, 720}},
      {1000, 4000, {320, 1280}}, {1280, 1, {1280, 1}},     {5000, 1, {1280, 1}},  // never 0 high
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width);
    EXPECT_EQ(screenshot_size(r.width, r.height), r.want);
  }
}

TEST(GeometryTest, PixelsStandForTheCentresOfTheirAreas) {
  const ShotGeometry g{{0, 0, 2560, 1440}, {1280, 720}};
  EXPECT_EQ(pixel_to_screen(g, 0, 0), (ScreenPoint{1.0, 1.0}));
  EXPECT_EQ(pixel_to_screen(g, 1279, 0).x, 2559.0);
  EXPECT_EQ(screen_to_pixel(g, 2559.0, 1.0), (PixelPoint{1279, 0}));
  EXPECT_TRUE(is_valid_pixel(g, 1279, 719));
  EXPECT_FALSE(is_valid_pixel(g, 1280, 0));
  EXPECT_FALSE(is_valid_pixel(g, -1, 0));

  // A display left of the primary one has negative coordinates.
  const ShotGeometry left{{-1920, 0, 1920, 1080}, {1280, 720}};
  EXPECT_EQ(pixel_to_screen(left, 0, 0), (ScreenPoint{-1919.25, 0.75}));
  EXPECT_EQ(screen_to_pixel(left, -1.0, 1079.0), (PixelPoint{1279, 719}));
}

TEST(GeometryTest, ZoomCutsAtLeastOnePixelAndFillsTheShotsBox) {
  const ShotGeometry g{{0, 0, 2560, 1440}, {1280, 720}};
  const auto one = zoom_cut(g, 2560, 1440, 10, 10, 11, 11);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (ZoomCut{20, 20, 2, 2, {720, 720}}));
  // A region at the far edges is allowed; past them or upside down it is not.
  EXPECT_TRUE(zoom_cut(g, 2560, 1440, 0, 0, 1280, 720));
  EXPECT_FALSE(zoom_cut(g, 2560, 1440, 0, 0, 1281, 720));
  EXPECT_FALSE(zoom_cut(g, 2560, 1440, 5, 0, 5, 10));
  const auto wide = zoom_cut(g, 2560, 1440, 0, 0, 640, 90);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->scaled, (ShotSize{1280, 180}));
  // A capture pixel narrower than a shot pixel still gives one.
  const ShotGeometry small{{0, 0, 100, 100}, {100, 100}};
  const auto tiny = zoom_cut(small, 50, 50, 3, 3, 4, 4);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 1u);
}

}  // namespace
}  // namespace mendly::control
