/*
 * Pins the pixels of the drawn art: the glow along the edges, the pointer arrow, the pill-shaped
 * mask and the conversion to premultiplied BGRA. The tests draw small pictures and compare chosen
 * pixels with fixed values, while the premultiply test checks a whole picture against a formula.
 * The RGBA pictures are read through pixel_at; the masks hold one byte per pixel and are indexed
 * directly.
 */
#include <gtest/gtest.h>

#include "mendly/control/art.h"

namespace mendly::control {
namespace {

// The channels are ints, so a case's int alpha goes in without a narrowing cast.
struct ArtRgba {
  int r, g, b, a;
  friend bool operator==(const ArtRgba&, const ArtRgba&) = default;
};

// Rows follow one another at 4 bytes a pixel: in a picture 200 wide, column 10 of row 2 starts at
// byte (2 * 200 + 10) * 4 = 1640. Nothing is checked, so the position must lie inside the picture.
ArtRgba pixel_at(const ArtPicture& p, std::uint32_t c, std::uint32_t r) {
  const std::uint8_t* px = p.pixels.data() + (std::size_t{r} * p.width + c) * 4;
  return {px[0], px[1], px[2], px[3]};
}

TEST(EdgeGlowTest, AlphaFollowsTheDistanceToTheNearestEdge) {
  const ArtPicture glow = draw_edge_glow(200, 120, 44);
  ASSERT_EQ(glow.pixels.size(), 200u * 120 * 4);
  struct Case {
    std::uint32_t c, r;
    int alpha;
    const char* note;
  };
  // The smallest of the four edge distances decides, counted from 0 on the outermost pixel. (177,
  // 60) is 199 - 177 = 22 from the right and at least 59 from the others, so 22 counts.
  const Case cases[] = {
      {0, 60, 230, "left edge"},
      {100, 0, 230, "top edge"},
      {199, 119, 230, "bottom right corner"},
      {1, 60, 218, "one in"},
      {100, 118, 218, "one in from the bottom"},
      {10, 10, 130, "ten in from a corner"},
      {177, 60, 50, "22 in from the right"},
      {43, 60, 0, "43 in: still the band, alpha rounds to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(pixel_at(glow, c.c, c.r), (ArtRgba{70, 200, 162, c.alpha}));
  }
  // Column 43 above keeps its colour at alpha 0, while here the colour is 0 as well: that tells
  // the band's last column from the inside.
  EXPECT_EQ(pixel_at(glow, 44, 60), (ArtRgba{0, 0, 0, 0})) << "the band's inner edge";
  EXPECT_EQ(pixel_at(glow, 100, 60), (ArtRgba{0, 0, 0, 0})) << "the inside";
}

TEST(EdgeGlowTest, ZeroSideOrBandGivesNothing) {
  EXPECT_TRUE(draw_edge_glow(0, 100, 44).pixels.empty());
  EXPECT_TRUE(draw_edge_glow(100, 0, 44).pixels.empty());
  const ArtPicture no_band = draw_edge_glow(4, 4, 0);
  // A zero band still gives a picture of full size, 4 * 4 * 4 = 64 clear bytes, unlike a zero
  // side.
  EXPECT_EQ(no_band.pixels, std::vector<std::uint8_t>(64, 0));
  // A picture narrower than twice the band is all glow, deepest in its middle.
  const ArtPicture thin = draw_edge_glow(3, 50, 44);
  // Column 1 of 3 is one away from both sides, hence the 218 of "one in"; column 2 is the right
  // edge itself.
  EXPECT_EQ(pixel_at(thin, 1, 25).a, 218);
  EXPECT_EQ(pixel_at(thin, 2, 25).a, 230);
}

TEST(PointerMarkerTest, OutlineWidthAndColours) {
  // On the arrow's left edge (the vertical line x = b), halfway down: the outline covers
  // columns 0 up to 2b, the accent fills what lies beyond it.
  struct Case {
    std::uint32_t n, c;
    ArtRgba want;
    const char* note;
  };
  // The half-and-half colour is the mean of white and the accent: (255 + 70) / 2 = 162.5, 227.5
  // and 208.5, each rounded up.
  const Case cases[] = {
      {30, 0, {255, 255, 255, 255}, "n 30: b is 1.2, column 0 all outline"},
      {30, 2, {163, 228, 209, 255}, "n 30: 2b = 2.4 splits column 2 half outline, half arrow"},
      {30, 3, {70, 200, 162, 255}, "n 30: column 3 inside"},
      {56, 3, {255, 255, 255, 255}, "n 56: b is 2, column 3 still outline"},
      {56, 4, {70, 200, 162, 255}, "n 56: column 4 inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const ArtPicture marker = draw_pointer_marker(c.n);
    ASSERT_EQ(marker.width, c.n);
    EXPECT_EQ(pixel_at(marker, c.c, c.n / 2), c.want);
    EXPECT_EQ(pixel_at(marker, c.n - 1, 0), (ArtRgba{0, 0, 0, 0})) << "top right is outside the arrow";
  }
  EXPECT_TRUE(draw_pointer_marker(0).pixels.empty());
}

TEST(PillMaskTest, CornersEmptyMiddleFull) {
  const CoverageMask pill = pill_coverage_mask(40, 10);
  const auto at = [&](std::uint32_t c, std::uint32_t r) { return int{pill.bytes[std::size_t{r} * 40 + c]}; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(39, 0), 0);
  EXPECT_EQ(at(0, 9), 0);
  EXPECT_EQ(at(39, 9), 0);
  // At height 10 the round ends have radius 5, so columns 5 to 34 are the straight part. Rows 4
  // and 5 lie on either side of the middle line.
  for (std::uint32_t c = 5; c < 35; ++c) {
    EXPECT_EQ(at(c, 4), 255) << c;
    EXPECT_EQ(at(c, 5), 255) << c;
  }
  // The ends are round: the end column is partly covered off the middle line.
  EXPECT_GT(at(0, 2), 0);
  EXPECT_LT(at(0, 2), 255);

  // A square is a disc, the same seen from each side.
  const CoverageMask disc = pill_coverage_mask(16, 16);
  for (std::uint32_t r = 0; r < 16; ++r) {
    for (std::uint32_t c = 0; c < 16; ++c) {
      // Symmetry across the diagonal and from left to right together imply symmetry from top to
      // bottom.
      EXPECT_EQ(disc.bytes[r * 16 + c], disc.bytes[c * 16 + r]);
      EXPECT_EQ(disc.bytes[r * 16 + c], disc.bytes[r * 16 + (15 - c)]);
    }
  }
  EXPECT_EQ(disc.bytes[0], 0);
  EXPECT_EQ(disc.bytes[8 * 16 + 8], 255);
}

TEST(PremultiplyTest, MatchesTheFormulaForEveryColourAndAlpha) {
  ArtPicture rgba;
  rgba.width = 256;
  rgba.height = 256;
  // Alpha changes by row and colour by column, which covers all 65536 pairs. The three channels
  // differ in nearly every pixel, so swapped channels would show.
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      rgba.pixels.insert(rgba.pixels.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                                             static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a)});
    }
  }
  const ArtPicture bgra = premultiply_to_bgra(rgba);
  ASSERT_EQ(bgra.pixels.size(), rgba.pixels.size());
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    const unsigned r = rgba.pixels[i], g = rgba.pixels[i + 1], b = rgba.pixels[i + 2], a = rgba.pixels[i + 3];
    // The output starts with blue, the input's third byte. Adding 127 rounds to the nearest: 100
    // at alpha 2 gives (200 + 127) / 255 = 1, where plain division gives 0.
    ASSERT_EQ(bgra.pixels[i], (b * a + 127) / 255) << i;
    ASSERT_EQ(bgra.pixels[i + 1], (g * a + 127) / 255) << i;
    ASSERT_EQ(bgra.pixels[i + 2], (r * a + 127) / 255) << i;
    ASSERT_EQ(bgra.pixels[i + 3], a) << i;
  }
  // The two ends of the range: alpha 0 wipes the colour out, and 255 leaves it unchanged apart
  // from the byte order.
  const ArtPicture clear = premultiply_to_bgra({{10, 20, 30, 0}, 1, 1});
  EXPECT_EQ(clear.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const ArtPicture opaque = premultiply_to_bgra({{10, 20, 30, 255}, 1, 1});
  EXPECT_EQ(opaque.pixels, (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

}  // namespace
}  // namespace mendly::control
