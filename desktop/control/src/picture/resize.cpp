// Scaling and cutting of RGB pictures: separable (rows, then columns) with weights worked out
// once per axis and one float row buffer.
#include <algorithm>
#include <cmath>

#include "mendly/control/picture.h"

namespace mendly::control {
namespace {

// Weights add up to 1 only within float rounding, so a sum can land just outside 0..255. The clamp
// precedes the cast because converting an out-of-range float to an 8-bit integer is undefined.
std::uint8_t resize_channel_of(float sum) {
  const float rounded = std::round(sum);  // half away from zero
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

}  // namespace

// Gives each target index the source indices it draws from, with weights that sum to about 1. With
// a source of 0 the lists stay empty.
std::vector<std::vector<std::pair<std::uint32_t, float>>> resample_weights(std::uint32_t source,
                                                                           std::uint32_t target) {
  std::vector<std::vector<std::pair<std::uint32_t, float>>> out(target);
  if (source == 0 || target == 0) return out;
  const double n = source;
  const double s = n / target;
  for (std::uint32_t i = 0; i < target; ++i) {
    auto& taps = out[i];
    if (s >= 1) {
      // Target i covers the source span from i*s to (i+1)*s, and a source pixel weighs by the
      // share it fills. From 5 to 2, s is 2.5: target 0 takes pixels 0, 1, 2 at 0.4, 0.4, 0.2. The
      // j < source test keeps rounding in end from naming a pixel past the last.
      const double start = i * s, end = start + s;
      for (auto j = static_cast<std::uint64_t>(std::floor(start)); j < end && j < source; ++j) {
        const double overlap = std::min<double>(j + 1, end) - std::max<double>(j, start);
        if (overlap > 0) taps.emplace_back(static_cast<std::uint32_t>(j), static_cast<float>(overlap / s));
      }
    } else {
      // Pixel centres are lined up, then two neighbours are blended. From 2 to 4, target 1 sits at
      // 0.25 and takes 0.75 of pixel 0 and 0.25 of pixel 1. Target 0 would sit at -0.25 and is
      // held at 0; for target 3 both taps name pixel 1, so the edge repeats.
      const double c = std::max((i + 0.5) * s - 0.5, 0.0);
      const double p = std::min(std::floor(c), n - 1);
      const double t = std::min(std::max(c - p, 0.0), 1.0);
      const auto at = static_cast<std::uint32_t>(p);
      taps.emplace_back(at, static_cast<float>(1 - t));
      taps.emplace_back(std::min(at + 1, source - 1), static_cast<float>(t));
    }
  }
  return out;
}

RgbPicture resize_picture(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height) return picture;
  RgbPicture out{std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0), width, height};
  // An empty source gives a black picture of the requested size. Returning here also keeps the
  // loops from indexing empty weight lists.
  if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0) return out;
  const auto columns = resample_weights(picture.width, width);
  const auto rows = resample_weights(picture.height, height);
  const std::size_t source_stride = std::size_t{picture.width} * 3;
  // Holds one output row at source width, kept in float so that rounding happens once, after both
  // passes.
  std::vector<float> row(source_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (const auto& [source_row, weight] : rows[y]) {
      const std::uint8_t* in = picture.pixels.data() + source_row * source_stride;
      for (std::size_t k = 0; k < source_stride; ++k) row[k] += weight * in[k];
    }
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0;
      for (const auto& [source_column, weight] : columns[x]) {
        const float* in = row.data() + std::size_t{source_column} * 3;
        r += weight * in[0];
        g += weight * in[1];
        b += weight * in[2];
      }
      target[x * 3] = resize_channel_of(r);
      target[x * 3 + 1] = resize_channel_of(g);
      target[x * 3 + 2] = resize_channel_of(b);
    }
  }
  return out;
}

RgbPicture crop_rgb(const RgbPicture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height) {
  // Each offset is clamped before its size, so the subtraction cannot wrap and x + width stays
  // inside the picture. At picture width 100, x 90 and width 20 give 10 columns; x 150 gives none.
  x = std::min(x, picture.width);
  width = std::min(width, picture.width - x);
  y = std::min(y, picture.height);
  height = std::min(height, picture.height - y);
  RgbPicture out{{}, width, height};
  out.pixels.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t row = y; row < y + height; ++row) {
    const auto* first = picture.pixels.data() + (std::size_t{row} * picture.width + x) * 3;
    out.pixels.insert(out.pixels.end(), first, first + std::size_t{width} * 3);
  }
  return out;
}

}  // namespace mendly::control
