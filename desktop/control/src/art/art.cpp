// The overlay pictures of the presence windows (see mendly/control/art.h).
#include "mendly/control/art.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mendly::control {
namespace {

constexpr std::array<double, 4> kSampleOffsets = {0.125, 0.375, 0.625, 0.875};

std::uint8_t art_byte(double value) {
  // Half away from zero, then clamped, so a value that overshoots never wraps.
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 255.0) return 255;
  return static_cast<std::uint8_t>(rounded);
}

ArtPicture blank_picture(std::uint32_t width, std::uint32_t height) {
  ArtPicture out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  return out;
}

struct ArtPoint {
  double x, y;
};

double segment_distance(ArtPoint p, ArtPoint a, ArtPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double fx = a.x + t * dx - p.x, fy = a.y + t * dy - p.y;
  return std::sqrt(fx * fx + fy * fy);
}

}  // namespace

ArtPicture draw_edge_glow(std::uint32_t width, std::uint32_t height, double band) {
  ArtPicture out = blank_picture(width, height);
  if (width == 0 || height == 0 || !(band > 0.0)) return out;
  // The alpha depends only on the distance to the nearest edge, so one table of the band's
  // values serves every pixel. No distance in the picture exceeds half its shorter side.
  const std::uint32_t deepest = (std::min(width, height) - 1) / 2;
  std::vector<std::uint8_t> alpha_at;
  for (std::uint32_t d = 0; d <= deepest && static_cast<double>(d) < band; ++d) {
    alpha_at.push_back(art_byte(std::pow(1.0 - d / band, 2.2) * 0.9 * 255.0));
  }
  const auto ring = static_cast<std::uint32_t>(alpha_at.size());
  const std::size_t stride = std::size_t{width} * 4;
  const auto put = [&](std::uint8_t* row, std::uint32_t c, std::uint8_t alpha) {
    std::uint8_t* px = row + std::size_t{c} * 4;
    px[0] = kAccentRed;
    px[1] = kAccentGreen;
    px[2] = kAccentBlue;
    px[3] = alpha;
  };
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t row_depth = std::min(r, height - 1 - r);
    std::uint8_t* row = out.pixels.data() + r * stride;
    if (row_depth < ring) {
      // Every pixel of this row lies in the band.
      for (std::uint32_t c = 0; c < width; ++c) {
        put(row, c, alpha_at[std::min({row_depth, c, width - 1 - c})]);
      }
      continue;
    }
    // Only the columns near the left and right edges.
    const std::uint32_t side = std::min(ring, width);
    for (std::uint32_t c = 0; c < side; ++c) {
      put(row, c, alpha_at[c]);
      put(row, width - 1 - c, alpha_at[c]);
    }
  }
  return out;
}

ArtPicture draw_pointer_marker(std::uint32_t n) {
  ArtPicture out = blank_picture(n, n);
  if (n == 0) return out;
  const double b = std::max(n / 28.0, 1.2);
  const double a = n - 2 * b;
  constexpr std::array<ArtPoint, 7> kArrowShape = {{
      {0, 0}, {0, 0.86}, {0.22, 0.66}, {0.36, 0.98}, {0.55, 0.90}, {0.41, 0.60}, {0.70, 0.60}}};
  std::array<ArtPoint, 7> corner{};
  for (std::size_t i = 0; i < corner.size(); ++i) {
    corner[i] = {b + kArrowShape[i].x * a, b + kArrowShape[i].y * a};
  }
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) {
      int k = 0, o = 0;
      for (double oy : kSampleOffsets) {
        for (double ox : kSampleOffsets) {
          const ArtPoint p{c + ox, r + oy};
          bool inside = false, near = false;
          for (std::size_t i = 0; i < corner.size(); ++i) {
            const ArtPoint e1 = corner[i], e2 = corner[(i + 1) % corner.size()];
            if ((p.y < e1.y) != (p.y < e2.y) && p.x < e1.x + (e2.x - e1.x) * (p.y - e1.y) / (e2.y - e1.y)) {
              inside = !inside;
            }
            if (!near && segment_distance(p, e1, e2) < b) near = true;
          }
          if (inside || near) ++k;
          if (near) ++o;
        }
      }
      if (k == 0) continue;
      const double f = static_cast<double>(o) / k;
      std::uint8_t* px = out.pixels.data() + (std::size_t{r} * n + c) * 4;
      px[0] = art_byte((1 - f) * kAccentRed + f * 255);
      px[1] = art_byte((1 - f) * kAccentGreen + f * 255);
      px[2] = art_byte((1 - f) * kAccentBlue + f * 255);
      px[3] = art_byte(k * 255.0 / 16);
    }
  }
  return out;
}

CoverageMask pill_coverage_mask(std::uint32_t width, std::uint32_t height) {
  CoverageMask out;
  out.width = width;
  out.height = height;
  out.bytes.assign(std::size_t{width} * height, 0);
  const double radius = height / 2.0;
  const double segment_end = std::max(radius, width - radius);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      int count = 0;
      for (double oy : kSampleOffsets) {
        for (double ox : kSampleOffsets) {
          const double x = c + ox, y = r + oy;
          const double dx = x - std::clamp(x, radius, segment_end), dy = y - radius;
          if (dx * dx + dy * dy <= radius * radius) ++count;
        }
      }
      out.bytes[std::size_t{r} * width + c] = art_byte(count * 255.0 / 16);
    }
  }
  return out;
}

ArtPicture premultiply_to_bgra(const ArtPicture& rgba) {
  ArtPicture out;
  out.width = rgba.width;
  out.height = rgba.height;
  out.pixels.resize(rgba.pixels.size());
  const std::size_t count = rgba.pixels.size() / 4;
  // Two vectors never overlap; saying so lets the compiler run the loop several pixels at a time.
  const std::uint8_t* __restrict in = rgba.pixels.data();
  std::uint8_t* __restrict to = out.pixels.data();
  // Red and blue go through together in the two 16-bit halves of one word. floor(t / 255) is
  // (t + 1 + (t >> 8)) >> 8 for every t below 65536, and c * a + 127 stays below it, so no half
  // carries into the other: the formula exactly, in 32-bit lanes the compiler can widen.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = in[i * 4 + 3];
    const std::uint32_t rb = (in[i * 4] | std::uint32_t{in[i * 4 + 2]} << 16) * a + 0x007F007Fu;
    const std::uint32_t g = std::uint32_t{in[i * 4 + 1]} * a + 0x7Fu;
    const std::uint32_t rb_scaled = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    const std::uint32_t g_scaled = ((g + 1 + (g >> 8)) >> 8) & 0xFFu;
    to[i * 4] = static_cast<std::uint8_t>(rb_scaled >> 16);
    to[i * 4 + 1] = static_cast<std::uint8_t>(g_scaled);
    to[i * 4 + 2] = static_cast<std::uint8_t>(rb_scaled);
    to[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

}  // namespace mendly::control
