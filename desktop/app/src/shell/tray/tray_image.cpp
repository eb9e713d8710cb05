/*
 * Draws the tray icon pixel by pixel: a rounded outline with a pulse line in grey, and a dot at
 * the lower right whose colour shows the attention level. Each shape yields a coverage from 0 to 1
 * at the pixel's centre, which gives soft edges. The coverages are then blended into rows of RGBA
 * bytes, top row first.
 */
#include "mendly/app/shell/tray/tray_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// Fused multiply-adds round differently from a multiply and an add, which moves pixels that
// sit on a half; CMake builds this file with -ffp-contract=off.

namespace mendly::app::shell {
namespace {

struct TrayColour {
  float red;
  float green;
  float blue;
};

constexpr TrayColour kGlyphColour{138, 138, 142};

// Level 0 and anything above 3 share the grey of the default case.
TrayColour dot_colour(AttentionLevel level) {
  switch (level) {
    case 1:
      return {34, 160, 107};
    case 2:
      return {224, 160, 0};
    case 3:
      return {214, 69, 69};
    default:
      return {154, 154, 160};
  }
}

struct TrayPoint {
  float x;
  float y;
};

constexpr std::array<TrayPoint, 6> kPulse{{{8, 16}, {12, 16}, {14, 11}, {17, 21}, {19, 16}, {22, 16}}};

float unit_clamp(float v) {
  return std::clamp(v, 0.0F, 1.0F);
}

// Coverage of the outline: a stroke 3 pixels wide on the edge of a rounded square centred on
// (15, 15), edges at 4 and 26, corners of radius 6.
float outline_coverage(float x, float y) {
  // Signed distance to the edge, negative inside. At (4, 15) qx is 6 and qy is -5, so d is 6 + 0 -
  // 6 = 0, right on the edge. Coverage is full up to 1 pixel from it and gone at 2.
  const float qx = std::abs(x - 15.0F) - 5.0F;
  const float qy = std::abs(y - 15.0F) - 5.0F;
  const float ox = std::max(qx, 0.0F);
  const float oy = std::max(qy, 0.0F);
  const float d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0F) - 6.0F;
  return unit_clamp(1.5F - std::abs(d) + 0.5F);
}

// Coverage of one segment of the pulse line: 2.5 pixels wide with round ends.
float segment_coverage(float x, float y, TrayPoint a, TrayPoint b) {
  const float vx = b.x - a.x;
  const float vy = b.y - a.y;
  const float wx = x - a.x;
  const float wy = y - a.y;
  // The nearest point of the segment, with t held to its ends, which makes them round. The two
  // points must differ, or this divides by zero; neighbours in kPulse do.
  const float t = unit_clamp((wx * vx + wy * vy) / (vx * vx + vy * vy));
  const float dx = wx - t * vx;
  const float dy = wy - t * vy;
  const float distance = std::sqrt(dx * dx + dy * dy);
  return unit_clamp(1.25F - distance + 0.5F);
}

// Clamping comes before the cast because converting an out-of-range float to a byte is undefined.
std::uint8_t channel_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
}

}  // namespace

RgbaImage draw_tray_icon(AttentionLevel level) {
  const TrayColour dot = dot_colour(level);
  RgbaImage image{.rgba = {}, .width = kTrayIconSide, .height = kTrayIconSide};
  image.rgba.reserve(std::size_t{kTrayIconSide} * kTrayIconSide * 4);
  for (std::uint32_t row = 0; row < kTrayIconSide; ++row) {
    for (std::uint32_t column = 0; column < kTrayIconSide; ++column) {
      const float x = static_cast<float>(column) + 0.5F;
      const float y = static_cast<float>(row) + 0.5F;

      float glyph = outline_coverage(x, y);
      // Taking the maximum rather than a sum keeps joints and crossings from counting twice.
      for (std::size_t i = 0; i + 1 < kPulse.size(); ++i) {
        glyph = std::max(glyph, segment_coverage(x, y, kPulse[i], kPulse[i + 1]));
      }

      const float ex = x - 28.5F;
      const float ey = y - 28.5F;
      const float rho = std::sqrt(ex * ex + ey * ey);
      const float disc = unit_clamp(0.5F - (rho - 6.0F));
      // The gap is 1.5 pixels wider than the disc and clears the glyph around it. It is still 1 at
      // rho 7, while the disc ends at 6.5, so the two never mix in a pixel.
      const float gap = unit_clamp(0.5F - (rho - 7.5F));
      const float cut = glyph * (1.0F - gap);

      const float alpha = cut + disc * (1.0F - cut);
      // Leaving early here also avoids dividing by a zero alpha below.
      if (alpha <= 0.0F) {
        image.rgba.insert(image.rgba.end(), {0, 0, 0, 0});
        continue;
      }
      const float under = disc * (1.0F - cut);
      // Dividing by alpha stores the plain colour, not one premultiplied by alpha.
      image.rgba.push_back(channel_byte((cut * kGlyphColour.red + under * dot.red) / alpha));
      image.rgba.push_back(channel_byte((cut * kGlyphColour.green + under * dot.green) / alpha));
      image.rgba.push_back(channel_byte((cut * kGlyphColour.blue + under * dot.blue) / alpha));
      image.rgba.push_back(channel_byte(255.0F * alpha));
    }
  }
  return image;
}

}  // namespace mendly::app::shell
