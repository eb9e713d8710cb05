#include <png.h>

#include <gtest/gtest.h>

#include <cstring>

#include "mendly/control/picture.h"

namespace mendly::control {
namespace {

struct DibHeader {
  std::uint32_t header_size = 40;
  std::int32_t width = 1, height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
};

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> dib(const DibHeader& h, const std::vector<std::uint8_t>& after_header) {
  std::vector<std::uint8_t> b(40, 0);  // a longer header's rest comes with the bytes after
  put32(b, 0, h.header_size);
  put32(b, 4, static_cast<std::uint32_t>(h.width));
  put32(b, 8, static_cast<std::uint32_t>(h.height));
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(h.bits);
  b[15] = static_cast<std::uint8_t>(h.bits >> 8);
  put32(b, 16, h.compression);
  put32(b, 32, h.colours_used);
  b.insert(b.end(), after_header.begin(), after_header.end());
  return b;
}

// Decodes with libpng's simplified reader; also checks the stored format.
RgbPicture decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  EXPECT_EQ(image.format, PNG_FORMAT_RGB);  // 8-bit truecolour, no alpha
  image.format = PNG_FORMAT_RGB;
  RgbPicture out{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
  return out;
}

TEST(PictureTest, DibsBecomeRgbRowsTopFirstOrNothing) {
  // 24 bits, 2 x 2, bottom-up: rows of 6 bytes padded to 8; stored bottom row first.
  const std::vector<std::uint8_t> bottom_up_rows = {
      /* stored row 0 (bottom) */ 1, 2, 3, 4, 5, 6, 0, 0,
      /* stored row 1 (top)    */ 7, 8, 9, 10, 11, 12, 0, 0};
  const auto picture = dib_to_rgb(dib({.width = 2, .height = 2}, bottom_up_rows));
  ASSERT_TRUE(picture);
  EXPECT_EQ(*picture, (RgbPicture{{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}, 2, 2}));

  // 32 bits, bit fields of 5 bits each after a 40-byte header: 31 is 255, 16 is 132.
  std::vector<std::uint8_t> masks_and_pixel;
  put32(masks_and_pixel, 0, 0x7C00);
  put32(masks_and_pixel, 4, 0x03E0);
  put32(masks_and_pixel, 8, 0x001F);
  put32(masks_and_pixel, 12, (31u << 10) | (16u << 5) | 0u | 0xFF000000u);
  const auto fields = dib_to_rgb(dib({.height = -1, .bits = 32, .compression = 3}, masks_and_pixel));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->pixels, (std::vector<std::uint8_t>{255, 132, 0}));

  // A mask of 0 gives 0; colours used move the rows (a V5-size header keeps its masks inside).
  std::vector<std::uint8_t> v5(124 - 40, 0);
  put32(v5, 0, 0x00FF0000);
  put32(v5, 4, 0);
  put32(v5, 8, 0x000000FF);
  v5.insert(v5.end(), 8, 0xEE);  // two colour-table entries
  v5.insert(v5.end(), {0x33, 0x22, 0x11, 0x00});
  const auto v5_picture = dib_to_rgb(dib({.header_size = 124, .bits = 32, .compression = 3, .colours_used = 2}, v5));
  ASSERT_TRUE(v5_picture);
  EXPECT_EQ(v5_picture->pixels, (std::vector<std::uint8_t>{0x11, 0, 0x33}));

  struct Refused {
    const char* note;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<std::uint8_t> wide_row(((16385 * 24 + 31) / 32) * 4, 0);
  Refused refused[] = {
      {"16385 pixels wide", dib({.width = 16385}, wide_row)},
      {"16 bits per pixel", dib({.bits = 16}, {0, 0, 0, 0})},
      {"short buffer", dib({.width = 2, .height = 2}, std::vector<std::uint8_t>(15, 0))},
      {"header below 40", [] {
         auto b = dib({}, {0, 0, 0, 0});
         b[0] = 39;
         return b;
       }()},
      {"height 0", dib({.height = 0}, {0, 0, 0, 0})},
      {"height of INT32_MIN", dib({.height = std::numeric_limits<std::int32_t>::min()}, {0, 0, 0, 0})},
      {"bit fields at 24 bits", dib({.compression = 3}, std::vector<std::uint8_t>(16, 0))},
      {"compressed", dib({.compression = 1}, {0, 0, 0, 0})},
      // Header size and colour count that wrap 32-bit arithmetic round to a small start.
      {"header size near 2^32", dib({.header_size = 40}, {0, 0, 0, 0}) /* patched below */},
      {"colours used that wrap", dib({.colours_used = 0x40000000}, {0, 0, 0, 0})},
      {"rows that wrap", dib({.width = 16384, .height = 16384, .bits = 32}, std::vector<std::uint8_t>(64, 0))},
      {"fewer than 40 bytes", std::vector<std::uint8_t>(39, 0)},
  };
  put32(refused[8].bytes, 0, 0xFFFFFFF0u);
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.note);
    EXPECT_FALSE(dib_to_rgb(r.bytes));
    EXPECT_FALSE(dib_to_png(r.bytes));
  }
}

TEST(PictureTest, PngIsEightBitRgbThatDecodesToThePixels) {
  const RgbPicture picture{{255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 1, 2, 3, 200, 100, 50}, 3, 2};
  const auto png = encode_png(picture);
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(has_png_signature(*png));
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 2);  // colour type: truecolour
  EXPECT_EQ((*png)[28], 0);  // not interlaced
  EXPECT_EQ(decode_png(*png), picture);
  EXPECT_FALSE(encode_png(RgbPicture{}));
  // A DIB's PNG is its picture.
  const auto from_dib = dib_to_png(dib({}, {30, 20, 10, 0}));
  ASSERT_TRUE(from_dib);
  EXPECT_EQ(decode_png(*from_dib), (RgbPicture{{10, 20, 30}, 1, 1}));
}

TEST(PictureTest, ResizingAveragesWhenShrinkingAndInterpolatesWhenEnlarging) {
  const RgbPicture four{{0, 0, 0, 100, 100, 100, 10, 20, 30, 30, 40, 51}, 4, 1};
  EXPECT_EQ(resize_picture(four, 2, 1), (RgbPicture{{50, 50, 50, 20, 30, 41}, 2, 1}));  // 40.5 rounds up

  const RgbPicture two{{0, 0, 0, 200, 100, 40}, 2, 1};
  // Outer pixels equal the outer source pixels; inner ones lie a quarter and three quarters along.
  EXPECT_EQ(resize_picture(two, 4, 1), (RgbPicture{{0, 0, 0, 50, 25, 10, 150, 75, 30, 200, 100, 40}, 4, 1}));

  EXPECT_EQ(resize_picture(two, 2, 1), two);
  EXPECT_EQ(resize_picture(RgbPicture{}, 2, 2), (RgbPicture{std::vector<std::uint8_t>(12, 0), 2, 2}));

  // Weights of an area average sum to one; a partial overlap counts by its share.
  const auto weights = resample_weights(3, 2);
  ASSERT_EQ(weights.size(), 2u);
  ASSERT_EQ(weights[0].size(), 2u);
  EXPECT_EQ(weights[0][0].first, 0u);
  EXPECT_FLOAT_EQ(weights[0][0].second, 2.0f / 3);
  EXPECT_FLOAT_EQ(weights[0][1].second, 1.0f / 3);

  const RgbPicture big{std::vector<std::uint8_t>(3840u * 2160 * 3, 77), 3840, 2160};
  const auto shrunk = resize_picture(big, 1280, 720);
  EXPECT_EQ(shrunk.width, 1280u);
  EXPECT_EQ(shrunk.height, 720u);
  EXPECT_EQ(shrunk.pixels, std::vector<std::uint8_t>(1280u * 720 * 3, 77));
}

TEST(PictureTest, CropKeepsWhatLiesInsideThePicture) {
  const RgbPicture p{{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, 2, 2};
  EXPECT_EQ(crop_rgb(p, 1, 0, 5, 5), (RgbPicture{{2, 2, 2, 4, 4, 4}, 1, 2}));
  EXPECT_EQ(crop_rgb(p, 0, 1, 2, 1), (RgbPicture{{3, 3, 3, 4, 4, 4}, 2, 1}));
  EXPECT_EQ(crop_rgb(p, 9, 9, 1, 1), (RgbPicture{{}, 0, 0}));
}

}  // namespace
}  // namespace mendly::control
