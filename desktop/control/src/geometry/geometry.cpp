/*
 * Converts between the pixels of a screenshot and the points of the display it shows, and works
 * out which part of a full-size picture a zoom region covers. The functions are pure: a
 * ShotGeometry carries the display's rectangle and the shot's size. The two conversions divide by
 * those sizes, so they must not be zero.
 */
#include "mendly/control/geometry.h"

#include <algorithm>
#include <cmath>

namespace mendly::control {
namespace {

std::uint32_t geometry_side(double value) {
  // At least 1, so a very thin display or cut still has a side.
  return static_cast<std::uint32_t>(std::max(std::round(value), 1.0));
}

}  // namespace

ShotSize screenshot_size(double display_width, double display_height) {
  const double longest = std::max(display_width, display_height);
  // Capped at 1, so a small display is never enlarged; one factor for both sides keeps the
  // proportions.
  const double f = longest > 0 ? std::min(kLargestShotSide / longest, 1.0) : 1.0;
  return {geometry_side(f * display_width), geometry_side(f * display_height)};
}

bool is_valid_pixel(const ShotGeometry& g, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < std::int64_t{g.shot.width} && y < std::int64_t{g.shot.height};
}

ScreenPoint pixel_to_screen(const ShotGeometry& g, std::int64_t x, std::int64_t y) {
  // The half aims at the pixel's centre: with 1000 pixels over 2000 points, pixel 0 gives 1.0 and
  // not the edge.
  return {g.display.left + (static_cast<double>(x) + 0.5) * g.display.width / g.shot.width,
          g.display.top + (static_cast<double>(y) + 0.5) * g.display.height / g.shot.height};
}

PixelPoint screen_to_pixel(const ShotGeometry& g, double x, double y) {
  // Floor, not truncation, so a point just left of the display gives -1 instead of pixel 0.
  // Nothing is clamped; is_valid_pixel can test the result.
  return {static_cast<std::int64_t>(std::floor(g.shot.width * (x - g.display.left) / g.display.width)),
          static_cast<std::int64_t>(std::floor(g.shot.height * (y - g.display.top) / g.display.height))};
}

std::optional<ZoomCut> zoom_cut(const ShotGeometry& g, std::uint32_t picture_width, std::uint32_t picture_height,
                                std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  const std::int64_t w = g.shot.width, h = g.shot.height;
  if (w == 0 || h == 0 || left < 0 || top < 0 || right > w || bottom > h || left >= right || top >= bottom) {
    return std::nullopt;
  }
  const double sx = static_cast<double>(picture_width) / w, sy = static_cast<double>(picture_height) / h;
  // Rounded outwards to keep partly covered pixels: at a scale of 1.5, columns 1 to 2 become 1 to
  // 3.
  const auto x0 = static_cast<std::int64_t>(std::floor(left * sx));
  const auto y0 = static_cast<std::int64_t>(std::floor(top * sy));
  const auto x1 = std::max(static_cast<std::int64_t>(std::ceil(right * sx)), x0 + 1);
  const auto y1 = std::max(static_cast<std::int64_t>(std::ceil(bottom * sy)), y0 + 1);
  ZoomCut cut{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
              static_cast<std::uint32_t>(y1 - y0), {}};
  // The largest scale that fits the shot's size, enlarging if needed: a 200 by 100 cut in a 1000
  // by 500 shot grows five times.
  const double f = std::min(static_cast<double>(w) / cut.width, static_cast<double>(h) / cut.height);
  cut.scaled = {geometry_side(f * cut.width), geometry_side(f * cut.height)};
  return cut;
}

}  // namespace mendly::control
