// The presence thread's windows and their handlers (see mendly/control/presence.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "mendly/control/presence.h"

namespace mendly::control {
namespace {

constexpr double kPresenceBand = 44;             // the glow's band and the label's distance from the top
constexpr double kPresenceLabelPoints = 16;
constexpr double kPresenceTagPoints = 9;
constexpr std::string_view kPresenceTagText = "Mendly";
constexpr double kPresenceGlideSeconds = 0.3;
constexpr double kPresencePulseSeconds = 3.2;
// Pictures beyond this many pixels are not drawn: such a window is left empty, as when Windows
// makes no bitmap, and no frame on a screen comes near it.
constexpr std::int64_t kPresenceMostPixels = std::int64_t{1} << 26;

// Positions and sizes are added up in 64 bits and brought back here, so extreme frames stop at the
// limit and do not wrap.
std::int32_t presence_clamp(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Truncated toward zero, saturating to 32 bits; not a number gives 0.
std::int32_t presence_trunc(double v) {
  // The range checks come first because casting a double that does not fit is undefined.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Rounded half away from zero, saturating to 32 bits; not a number gives 0.
std::int32_t presence_round(double v) {
  return presence_trunc(std::round(v));
}

// Arguments must come from 32-bit values, as they do here, so that the product fits in 64 bits.
// 8192 by 8192 is exactly the limit and still passes.
bool presence_drawable(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width * height <= kPresenceMostPixels;
}

// A fully transparent bitmap. When the size cannot be drawn, width and height are kept but pixels
// stays empty, and the code below tests for that.
LayerBitmap presence_blank(std::int32_t width, std::int32_t height) {
  LayerBitmap out;
  out.width = static_cast<std::uint32_t>(std::max(width, 0));
  out.height = static_cast<std::uint32_t>(std::max(height, 0));
  if (presence_drawable(out.width, out.height)) out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
  return out;
}

}  // namespace

// Draws text on a pill as premultiplied BGRA. The bitmap keeps its computed size even when drawing
// fails, so the caller can still place a window; it is then transparent, or has no pixels if too
// large.
LayerBitmap draw_presence_label(platform::Overlay& overlay, std::string_view text, double points, double scale,
                                std::uint32_t colour) {
  // Points to pixels at 72 points per inch: 16 points at scale 1.5 give -32. A negative height is
  // the GDI way to ask for character height without the extra leading.
  const std::int32_t font_height = presence_trunc(-std::round(points * scale * 96 / 72));
  const platform::TextExtent text_size = overlay.measure_text(text, font_height);
  const std::int64_t height = std::int64_t{presence_trunc(16 * scale)} + text_size.height;
  // The side padding is at least the full height, half at each end, which leaves room for the
  // round ends. At scale 1, text of 100 by 21 gives a height of 37 and a width of 137.
  const std::int64_t width = std::max<std::int64_t>(presence_trunc(32 * scale), height) + text_size.width;
  LayerBitmap out = presence_blank(presence_clamp(width), presence_clamp(height));
  if (out.pixels.empty()) return out;
  const auto dib = overlay.draw_text(text, font_height, static_cast<std::int32_t>(out.width),
                                     static_cast<std::int32_t>(out.height), colour);
  // A missing or short drawing is not read at all; the blank bitmap is returned.
  if (!dib || dib->size() < out.pixels.size()) return out;
  const CoverageMask mask = pill_coverage_mask(out.width, out.height);
  for (std::size_t i = 0; i < mask.bytes.size(); ++i) {
    const unsigned m = mask.bytes[i];
    for (std::size_t c = 0; c < 3; ++c) {
      // The drawing is taken as opaque, so the mask alone supplies the alpha, and colours are
      // multiplied by it as layered windows expect. Adding 127 rounds the division: colour 200 at
      // coverage 128 gives 100.
      out.pixels[i * 4 + c] = static_cast<std::uint8_t>(((*dib)[i * 4 + c] * m + 127) / 255);
    }
    out.pixels[i * 4 + 3] = static_cast<std::uint8_t>(m);
  }
  return out;
}

// Lays a premultiplied layer over the canvas at an offset, clipping what falls outside, negative
// offsets included. If either bitmap has fewer pixels than its size calls for, the canvas is left
// as it was.
void compose_presence_layer(LayerBitmap& canvas, const LayerBitmap& layer, std::int64_t at_x, std::int64_t at_y) {
  if (canvas.pixels.size() < std::size_t{canvas.width} * canvas.height * 4 ||
      layer.pixels.size() < std::size_t{layer.width} * layer.height * 4) {
    return;
  }
  for (std::int64_t row = 0; row < layer.height; ++row) {
    const std::int64_t y = at_y + row;
    if (y < 0 || y >= canvas.height) continue;
    for (std::int64_t col = 0; col < layer.width; ++col) {
      const std::int64_t x = at_x + col;
      if (x < 0 || x >= canvas.width) continue;
      const std::uint8_t* src = layer.pixels.data() + (row * layer.width + col) * 4;
      std::uint8_t* dst = canvas.pixels.data() + (y * canvas.width + x) * 4;
      const unsigned a = src[3];
      for (int c = 0; c < 4; ++c) {
        // The layer's colour is already multiplied by its alpha, so only the canvas is scaled: 200
        // under a layer value of 100 at alpha 128 gives 100 + 100 = 200. The cap stops a sum above
        // 255 from wrapping to a dark value.
        dst[c] = static_cast<std::uint8_t>(std::min(255u, (dst[c] * (255 - a) + 127) / 255 + src[c]));
      }
    }
  }
}

PresenceWindows::PresenceWindows(std::shared_ptr<platform::Overlay> overlay,
                                 std::shared_ptr<const platform::Display> display,
                                 std::shared_ptr<const base::Clock> clock)
    : overlay_(std::move(overlay)), display_(std::move(display)), clock_(std::move(clock)) {}

PresenceWindows::~PresenceWindows() = default;

void PresenceWindows::run(const PresenceCommand& command) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, PresenceCommand::Label>) {
          label(c);
        } else if constexpr (std::is_same_v<C, PresenceCommand::PointAt>) {
          point_at(c);
        } else {
          close();
        }
      },
      command.value);
}

// Replaces whatever is shown with a fresh glow, label and pointer for the frame. The windows are
// built and painted first and shown last, so none appears before its picture is in place.
void PresenceWindows::label(const PresenceCommand::Label& command) {
  close();
  const PresenceFrame& f = command.frame;
  // One scale for all three windows, that of the display nearest the frame's centre, also when
  // the frame spans two displays.
  double scale = 1.0;
  // Without a display, or with a DPI of 0, the scale stays 1; 144 DPI gives 1.5.
  if (display_) {
    const auto monitor = display_->monitor_at(presence_trunc(f.left + f.width * 0.5),
                                              presence_trunc(f.top + f.height * 0.5));
    if (monitor && monitor->dpi != 0) scale = monitor->dpi / 96.0;
  }
  const std::int32_t x = presence_trunc(f.left), y = presence_trunc(f.top);
  const std::int32_t w = presence_trunc(f.width), h = presence_trunc(f.height);

  // A handle of 0 means that the window could not be made. It is still recorded, and each later
  // use tests the handle, so one failed window does not stop the others.
  const auto make = [&](std::int32_t at_x, std::int32_t at_y, const LayerBitmap& bitmap) {
    const auto bw = static_cast<std::int32_t>(bitmap.width), bh = static_cast<std::int32_t>(bitmap.height);
    LayeredWindow window{.handle = overlay_->create_window(at_x, at_y, bw, bh), .x = at_x, .y = at_y,
                         .width = bw, .height = bh};
    if (window.handle != 0 && !bitmap.pixels.empty()) {
      overlay_->update_bitmap(window.handle, at_x, at_y, bw, bh, bitmap.pixels);
    }
    return window;
  };

  Windows windows;
  {
    LayerBitmap glow{.width = static_cast<std::uint32_t>(std::max(w, 0)),
                     .height = static_cast<std::uint32_t>(std::max(h, 0))};
    if (presence_drawable(w, h)) glow = premultiply_to_bgra(draw_edge_glow(glow.width, glow.height, kPresenceBand * scale));
    windows.glow = make(x, y, glow);
  }
  {
    const LayerBitmap text = draw_presence_label(*overlay_, command.text, kPresenceLabelPoints, scale,
                                                 kPresenceLabelColour);
    // Centres the label on the frame: at x 100 and width 800, a label of 137 starts at 431. A
    // label wider than the frame gets a negative offset and sticks out on both sides.
    const std::int64_t left = std::int64_t{x} + (std::int64_t{w} - std::int64_t{text.width}) / 2;
    const std::int64_t top = std::int64_t{y} + presence_trunc(kPresenceBand * scale);
    windows.label = make(presence_clamp(left), presence_clamp(top), text);
  }
  {
    // The marker is 30 pixels at scale 1, and never under 8.
    const std::int32_t m = std::max(presence_round(30 * scale), 8);
    const LayerBitmap marker = premultiply_to_bgra(draw_pointer_marker(static_cast<std::uint32_t>(m)));
    const LayerBitmap tag = draw_presence_label(*overlay_, kPresenceTagText, kPresenceTagPoints, scale,
                                                kPresenceTagColour);
    // Sets the tag below and to the right of the marker's corner: a marker of 30 gives offsets 18
    // and 22. The canvas then grows to hold both pictures.
    const std::int32_t dx = presence_trunc(0.62 * m), dy = presence_trunc(0.75 * m);
    LayerBitmap canvas = presence_blank(presence_clamp(std::max<std::int64_t>(m, std::int64_t{tag.width} + dx)),
                                        presence_clamp(std::max<std::int64_t>(m, std::int64_t{tag.height} + dy)));
    compose_presence_layer(canvas, marker, 0, 0);
    // The tag goes on second, so it covers the marker where they overlap.
    compose_presence_layer(canvas, tag, dx, dy);
    windows.pointer = make(x, y, canvas);  // stays hidden until the first PointAt
  }
  if (windows.glow.handle != 0) overlay_->show(windows.glow.handle);
  if (windows.label.handle != 0) overlay_->show(windows.label.handle);
  windows_ = windows;
  // The new windows start a new pulse at full strength, and the next PointAt places the pointer
  // directly with no glide.
  pulse_start_ = clock_->now_monotonic();
  pointer_shown_ = false;
  pointer_x_ = x;
  pointer_y_ = y;
  glide_.reset();
}

// Takes screen coordinates, not offsets into the frame. The first call after a label jumps to the
// point, as there is no earlier position to glide from; later calls only set up a glide, which
// tick() then carries out.
void PresenceWindows::point_at(const PresenceCommand::PointAt& command) {
  if (!windows_) return;
  const std::int32_t px = presence_round(command.x), py = presence_round(command.y);
  if (!pointer_shown_) {
    if (windows_->pointer.handle != 0) {
      overlay_->move(windows_->pointer.handle, px, py);
      overlay_->show(windows_->pointer.handle);
    }
    // The position is tracked even without a pointer window, so the state stays the same whether
    // or not it could be made.
    pointer_shown_ = true;
    pointer_x_ = px;
    pointer_y_ = py;
    return;
  }
  // A glide under way is replaced; the new one starts from wherever the pointer is now.
  glide_ = Glide{.start = clock_->now_monotonic(), .from_x = pointer_x_, .from_y = pointer_y_, .to_x = px, .to_y = py};
}

// May be called with nothing open. Afterwards point_at() and tick() do nothing until the next
// label, which also resets the pulse and pointer state left here.
void PresenceWindows::close() {
  if (windows_) {
    for (const LayeredWindow* w : {&windows_->glow, &windows_->label, &windows_->pointer}) {
      if (w->handle != 0) overlay_->destroy(w->handle);
    }
  }
  windows_.reset();
  glide_.reset();
}

// Moves both animations on from elapsed time and not from a count of ticks, so late or uneven
// ticks change the smoothness but not the speed.
void PresenceWindows::tick() {
  if (!windows_) return;
  const base::MonotonicTime now = clock_->now_monotonic();
  const auto seconds_since = [&](base::MonotonicTime since) {
    return std::max(std::chrono::duration<double>(now - since).count(), 0.0);
  };
  if (windows_->glow.handle != 0) {
    const double t = seconds_since(pulse_start_);
    // A cosine between 1.0 and 0.55: alpha is 255 at the start, 140 after 1.6 seconds and 255
    // again after 3.2.
    const double alpha =
        std::round((0.775 + 0.225 * std::cos(2 * std::numbers::pi * t / kPresencePulseSeconds)) * 255);
    overlay_->set_alpha(windows_->glow.handle, static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0)));
  }
  if (glide_) {
    const double p = std::min(seconds_since(glide_->start) / kPresenceGlideSeconds, 1.0);
    // Fast at first, then slowing: halfway in time, e is 1 - 0.125 = 0.875, so a glide from 100 to
    // 300 is already at 275. At p = 1, e is exactly 1 and the last step lands on the target.
    const double e = 1 - std::pow(1 - p, 3);
    const auto along = [&](std::int32_t from, std::int32_t to) {
      // The difference is taken in double because two 32-bit positions can lie further apart than
      // 32 bits can hold.
      return presence_clamp(std::int64_t{from} + presence_round((static_cast<double>(to) - from) * e));
    };
    // Stored at each step, so that a PointAt arriving mid-glide starts from the place the pointer
    // has reached.
    pointer_x_ = along(glide_->from_x, glide_->to_x);
    pointer_y_ = along(glide_->from_y, glide_->to_y);
    if (windows_->pointer.handle != 0) overlay_->move(windows_->pointer.handle, pointer_x_, pointer_y_);
    if (p >= 1) glide_.reset();
  }
}

}  // namespace mendly::control
