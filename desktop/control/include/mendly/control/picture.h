#pragma once
// Pictures of the screen: 8-bit RGB pixels, their scaling and cutting, PNG writing, and the
// packed device-independent bitmaps that programs put on the clipboard.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mendly::control {

// Rows of packed red, green, blue bytes, top row first, 3 x width bytes per row, no padding.
struct RgbPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbPicture&, const RgbPicture&) = default;
};

// For each target index, the source indices with their weights: an area average when shrinking
// (or keeping the size), linear between the two nearest source pixels when enlarging.
[[nodiscard]] std::vector<std::vector<std::pair<std::uint32_t, float>>> resample_weights(std::uint32_t source,
                                                                                         std::uint32_t target);

// Exactly width x height: a copy at the same size, black from an empty picture, otherwise
// separable resampling with resample_weights, each channel rounded half away from zero.
[[nodiscard]] RgbPicture resize_picture(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// The part of the rectangle that lies inside the picture; may be empty.
[[nodiscard]] RgbPicture crop_rgb(const RgbPicture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height);

// The picture as PNG: 8-bit truecolour RGB, not interlaced. The error is libpng's text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbPicture& picture);

// The eight bytes every PNG starts with.
[[nodiscard]] bool has_png_signature(std::span<const std::uint8_t> bytes);

// A packed DIB (CF_DIB, CF_DIBV5) of 24 or 32 bits, BI_RGB or 32-bit BI_BITFIELDS, at most
// 16384 pixels on a side, as RGB rows; none for anything else or for bytes shorter than the
// header promises. Every size and offset is worked out in 64-bit arithmetic before it is used,
// since the header comes from whichever program filled the clipboard.
[[nodiscard]] std::optional<RgbPicture> dib_to_rgb(std::span<const std::uint8_t> dib);
// dib_to_rgb encoded as PNG; none when it gives no picture or the encoder fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> dib_to_png(std::span<const std::uint8_t> dib);

}  // namespace mendly::control
