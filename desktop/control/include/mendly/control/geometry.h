#pragma once
// The geometry that ties a screenshot's pixels to screen points. Screen geometry is in physical
// pixels; a screenshot pixel stands for the centre of the screen area it covers.
#include <cstdint>
#include <optional>

namespace mendly::control {

inline constexpr std::uint32_t kLargestShotSide = 1280;

struct DisplayRect {
  double left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

struct ShotSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ShotSize&, const ShotSize&) = default;
};

struct ScreenPoint {
  double x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct PixelPoint {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// The last screenshot: the display it showed and the size it was sent at.
struct ShotGeometry {
  DisplayRect display;
  ShotSize shot;
};

// At most 1280 on the long side, never enlarged, at least 1 x 1 (half away from zero).
[[nodiscard]] ShotSize screenshot_size(double display_width, double display_height);

[[nodiscard]] bool is_valid_pixel(const ShotGeometry& g, std::int64_t x, std::int64_t y);
// The centre of the screen area the pixel covers.
[[nodiscard]] ScreenPoint pixel_to_screen(const ShotGeometry& g, std::int64_t x, std::int64_t y);
// The pixel a screen point inside the display shows as.
[[nodiscard]] PixelPoint screen_to_pixel(const ShotGeometry& g, double x, double y);

struct ZoomCut {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;  // in capture pixels
  ShotSize scaled;                                     // the size the cut is sent at
  friend bool operator==(const ZoomCut&, const ZoomCut&) = default;
};

// A zoom region of screenshot pixels (left, top, right, bottom) on a fresh capture of the same
// display of picture_width x picture_height: none unless it lies within 0..W and 0..H.
[[nodiscard]] std::optional<ZoomCut> zoom_cut(const ShotGeometry& g, std::uint32_t picture_width,
                                              std::uint32_t picture_height, std::int64_t left, std::int64_t top,
                                              std::int64_t right, std::int64_t bottom);

}  // namespace mendly::control
