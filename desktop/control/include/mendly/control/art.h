#pragma once
// The pictures of the presence windows, drawn in memory without a graphics library: the glowing
// band along the edges of the driven window, the arrow pointer and the pill of the labels. Shapes
// are anti-aliased by counting 16 sample points per pixel; layered windows take the premultiplied
// BGRA form that premultiply_to_bgra makes. Every routine is a pure function of its arguments.
#include <cstdint>
#include <vector>

namespace mendly::control {

// width x height pixels, rows top to bottom, 4 bytes a pixel. RGBA: red, green, blue, straight
// alpha. BGRA: blue, green, red, alpha, colours premultiplied. A fresh picture is all zero.
struct ArtPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ArtPicture&, const ArtPicture&) = default;
};

// width x height bytes, rows top to bottom, 0 outside to 255 fully inside.
struct CoverageMask {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The accent colour, RGB(70, 200, 162).
inline constexpr std::uint8_t kAccentRed = 70, kAccentGreen = 200, kAccentBlue = 162;

// Pixels nearer an edge than `band` (in whole pixels) take the accent colour with an alpha that
// fades from 230 at the edge to 0 at the band's inner edge; the inside stays transparent.
[[nodiscard]] ArtPicture draw_edge_glow(std::uint32_t width, std::uint32_t height, double band);
// The arrow pointer, n x n pixels, its tip near the top left corner: accent colour with a white
// outline of width max(n / 28, 1.2).
[[nodiscard]] ArtPicture draw_pointer_marker(std::uint32_t n);
// A pill (a disc when width <= height): every point within height / 2 of its middle segment.
[[nodiscard]] CoverageMask pill_coverage_mask(std::uint32_t width, std::uint32_t height);
// RGBA with straight alpha to BGRA premultiplied, each colour floor((c * a + 127) / 255).
[[nodiscard]] ArtPicture premultiply_to_bgra(const ArtPicture& rgba);

}  // namespace mendly::control
