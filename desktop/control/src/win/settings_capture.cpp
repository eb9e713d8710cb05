/*
 * Takes a picture of the display that holds the Settings window and blacks out each pixel that
 * Settings did not own both before and after the shot. The window list is read, the picture
 * captured and the list read again, and the lists become masks laid over the picture. The
 * rectangles from read_settings_names are painted black after that. A step that fails ends the run
 * with CaptureFailed, and no picture leaves the function.
 */
#include "mendly/control/settings_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace mendly::control {
namespace {

struct PixelSpan {
  std::uint32_t first, last;  // last exclusive
};

// Maps a stretch of screen coordinates to picture pixels and rounds outward, so a partly covered
// pixel is included. Start 10, length 5, origin 0 and factor 1.5 give the edges 15 and 22.5, thus
// pixels 15 up to 23. The clamp keeps both ends within 0..size, and a stretch wholly outside comes
// out empty.
PixelSpan span_of(double start, double length, double origin, double factor, std::uint32_t size) {
  const double first = std::floor((start - origin) * factor);
  const double last = std::ceil((start + length - origin) * factor);
  const auto clamp = [&](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(size))); };
  return {clamp(first), clamp(last)};
}

void black_out(RgbPicture& picture, PixelSpan columns, PixelSpan rows) {
  for (std::uint32_t y = rows.first; y < rows.last; ++y) {
    // Three bytes a pixel and no padding between rows, so row and column are joined into one pixel
    // index before the multiplication.
    std::uint8_t* row = picture.pixels.data() + (std::size_t{y} * picture.width + columns.first) * 3;
    if (columns.last > columns.first) std::fill(row, row + std::size_t{columns.last - columns.first} * 3, std::uint8_t{0});
  }
}

}  // namespace

// One byte per picture pixel, row by row: 1 where the frontmost listed window at that pixel is
// Settings, 0 elsewhere, bare desktop included.
std::vector<std::uint8_t> settings_visibility_mask(const std::vector<ScreenWindow>& windows, const DisplayRect& display,
                                                   std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> mask(std::size_t{width} * height, 0);
  if (display.width <= 0 || display.height <= 0) return mask;
  const double fx = width / display.width, fy = height / display.height;
  // Painted from the back of the list to the front, so a nearer window overwrites what lies behind
  // it: Settings writes 1, and a window over it writes 0 again.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const PixelSpan columns = span_of(it->left, it->width, display.left, fx, width);
    const PixelSpan rows = span_of(it->top, it->height, display.top, fy, height);
    if (columns.last <= columns.first) continue;
    const std::uint8_t value = it->is_settings ? 1 : 0;
    for (std::uint32_t y = rows.first; y < rows.last; ++y) {
      std::uint8_t* row = mask.data() + std::size_t{y} * width;
      std::fill(row + columns.first, row + columns.last, value);
    }
  }
  return mask;
}

SettingsCaptureResult capture_settings_picture(SettingsFinder& finder, const IdentityNames& names,
                                               std::string_view app_name, const NameReadLimits& limits) {
  auto listed_before = finder.screen_windows();
  if (!listed_before) return CaptureFailed{std::move(listed_before).error()};
  const std::vector<ScreenWindow>& before = *listed_before;
  // The largest Settings window; on equal areas the one lower in the Z order.
  const ScreenWindow* settings = nullptr;
  for (const ScreenWindow& w : before) {
    if (w.is_settings && (settings == nullptr || w.width * w.height >= settings->width * settings->height)) settings = &w;
  }
  if (settings == nullptr) {
    return SettingsNotOpen{fmt::format("{} is not open on the screen. Stop, and say so with finish.", app_name)};
  }
  // The window's centre picks the display; what reaches onto another display is not in the
  // picture.
  auto display = finder.monitor_rect_at(settings->left + settings->width / 2, settings->top + settings->height / 2);
  if (!display) return CaptureFailed{std::move(display).error()};
  auto picture = capture_screen_rect(finder.ports(), *display);
  if (!picture) return CaptureFailed{std::move(picture).error()};
  auto listed_after = finder.screen_windows();
  if (!listed_after) return CaptureFailed{std::move(listed_after).error()};
  const std::vector<ScreenWindow>& after = *listed_after;

  // Settings must have been on top both before and after the capture.
  // Mostly nothing moved during the capture, and one mask does for both.
  const auto mask_before = settings_visibility_mask(before, *display, picture->width, picture->height);
  std::uint8_t* pixel = picture->pixels.data();
  if (after == before) {
    for (std::size_t i = 0; i < mask_before.size(); ++i, pixel += 3) {
      if (mask_before[i] == 0) pixel[0] = pixel[1] = pixel[2] = 0;
    }
  } else {
    const auto mask_after = settings_visibility_mask(after, *display, picture->width, picture->height);
    for (std::size_t i = 0; i < mask_before.size(); ++i, pixel += 3) {
      // Both bytes must be 1: a pixel that another window covered in either list gives 1 & 0 = 0
      // and goes black.
      if ((mask_before[i] & mask_after[i]) == 0) pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }

  // Looked up while the picture is still held here: if the lookup fails, the picture is dropped
  // and not returned with the names in it.
  auto found = read_settings_names(finder, names, limits);
  if (!found) return CaptureFailed{std::move(found).error()};
  // capture_screen_rect has already refused a display without width or height, so neither division
  // is by zero.
  const double fx = picture->width / display->width, fy = picture->height / display->height;
  for (const DisplayRect& r : *found) {
    black_out(*picture, span_of(r.left, r.width, display->left, fx, picture->width),
              span_of(r.top, r.height, display->top, fy, picture->height));
  }
  const ShotSize shot = screenshot_size(display->width, display->height);
  return SettingsCapture{*display, shot.width, shot.height, std::move(*picture)};
}

}  // namespace mendly::control
