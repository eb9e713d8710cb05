// Packed device-independent bitmaps as programs put them on the clipboard. The header's numbers
// come from another program: every offset and length is computed in 64-bit arithmetic, where
// none of them can overflow, and checked against the bytes given before a pixel is read.
#include <bit>
#include <cstdlib>

#include "mendly/control/picture.h"

namespace mendly::control {
namespace {

constexpr std::uint32_t kDibRgb = 0;        // BI_RGB
constexpr std::uint32_t kDibBitFields = 3;  // BI_BITFIELDS
// Applies to each side, which keeps the RGB buffer at 805,306,368 bytes or less.
constexpr std::int64_t kDibLargestSide = 16384;

// Assembles little-endian bytes whatever the machine's own order. Nothing is checked here: the
// caller must know that four bytes exist at this offset.
std::uint32_t dib_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t dib_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct MaskScale {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t maximum = 0;
};

// For the mask 0x7C00 the shift is 10 and the maximum 31. A zero mask gives a maximum of 0, which
// channel_of must not divide by.
MaskScale scale_of(std::uint32_t mask) {
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  return {mask, shift, std::uint64_t{mask} >> shift};
}

std::uint8_t channel_of(std::uint32_t pixel, const MaskScale& s) {
  if (s.mask == 0) return 0;
  const std::uint64_t value = (std::uint64_t{pixel} & s.mask) >> s.shift;
  // Stretches the channel to 0 to 255, rounding to nearest: 16 of 31 gives (4080 + 15) / 31 = 132.
  // The 64-bit value leaves room even for a very wide mask.
  return static_cast<std::uint8_t>((value * 255 + s.maximum / 2) / s.maximum);
}

}  // namespace

std::optional<RgbPicture> dib_to_rgb(std::span<const std::uint8_t> dib) {
  // Forty bytes cover the fixed header fields read below.
  if (dib.size() < 40) return std::nullopt;
  const std::uint64_t header_size = dib_u32(dib, 0);
  const std::int64_t width = static_cast<std::int32_t>(dib_u32(dib, 4));
  const std::int64_t height = static_cast<std::int32_t>(dib_u32(dib, 8));  // INT32_MIN stays exact here
  const std::uint16_t bits = dib_u16(dib, 14);
  const std::uint32_t compression = dib_u32(dib, 16);
  const std::uint64_t colours_used = dib_u32(dib, 32);
  const std::int64_t rows = height < 0 ? -height : height;
  if (header_size < 40 || width <= 0 || width > kDibLargestSide || height == 0 || rows > kDibLargestSide) {
    return std::nullopt;
  }
  if (bits != 24 && bits != 32) return std::nullopt;
  const bool bit_fields = compression == kDibBitFields;
  // The three masks fill bytes 40 to 51, hence the 52.
  if (!(compression == kDibRgb || (bit_fields && bits == 32 && dib.size() >= 52))) return std::nullopt;

  MaskScale red = scale_of(0x00FF0000), green = scale_of(0x0000FF00), blue = scale_of(0x000000FF);
  if (bit_fields) {
    red = scale_of(dib_u32(dib, 40));
    green = scale_of(dib_u32(dib, 44));
    blue = scale_of(dib_u32(dib, 48));
  }
  // After a 40-byte header the masks stand apart and push the pixels 12 bytes on; a longer header
  // counts them in its own size. Colour table entries take 4 bytes each, and are skipped.
  const std::uint64_t start = header_size + 4 * colours_used + (bit_fields && header_size == 40 ? 12 : 0);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes, and (120 + 31) /
  // 8 = 18 is cut down to 16.
  const std::uint64_t row_length = ((static_cast<std::uint64_t>(width) * bits + 31) / 8) & ~std::uint64_t{3};
  const std::uint64_t end = start + row_length * static_cast<std::uint64_t>(rows);
  // Must come before the buffer is made, so a short input that claims a huge size allocates
  // nothing.
  if (end > dib.size()) return std::nullopt;

  RgbPicture out{std::vector<std::uint8_t>(static_cast<std::size_t>(width * rows * 3)),
                 static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)};
  const std::size_t pixel_bytes = bits / 8;
  for (std::int64_t y = 0; y < rows; ++y) {
    // A positive height means the bottom row is stored first, a negative one the top row; the
    // output runs from the top.
    const std::int64_t stored = height > 0 ? rows - 1 - y : y;
    const std::uint8_t* in = dib.data() + start + static_cast<std::uint64_t>(stored) * row_length;
    std::uint8_t* target = out.pixels.data() + y * width * 3;
    for (std::int64_t x = 0; x < width; ++x, in += pixel_bytes, target += 3) {
      if (bits == 24) {
        target[0] = in[2];
        target[1] = in[1];
        target[2] = in[0];
      } else {
        // The fourth byte counts only if a mask selects it; the default masks leave it out.
        const std::uint32_t pixel = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                                    std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
        target[0] = channel_of(pixel, red);
        target[1] = channel_of(pixel, green);
        target[2] = channel_of(pixel, blue);
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> dib_to_png(std::span<const std::uint8_t> dib) {
  auto picture = dib_to_rgb(dib);
  if (!picture) return std::nullopt;
  auto png = encode_png(*picture);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace mendly::control
