// PNG writing through libpng, into memory. libpng reports errors by longjmp from its error
// callback; nothing with a destructor lives between setjmp and the calls that may jump.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "mendly/control/picture.h"

namespace mendly::control {
namespace {

constexpr std::uint8_t kPngSignatureBytes[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct PngSink {
  std::vector<std::uint8_t>* out;
  char error[200];
};

void png_sink_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void png_sink_flush(png_structp) {}

[[noreturn]] void png_sink_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::strncpy(sink->error, message != nullptr ? message : "libpng failed", sizeof sink->error - 1);
  png_longjmp(png, 1);
}

void png_sink_warning(png_structp, png_const_charp) {}

// The libpng calls, apart so that no C++ object is skipped by the jump.
bool write_png_rows(png_structp png, png_infop info, const RgbPicture& picture, PngSink& sink) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &sink, &png_sink_write, &png_sink_flush);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Screens are flat areas of few colours: the fast level loses little there.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + std::size_t{y} * picture.width * 3));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignatureBytes, 8) == 0;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return std::unexpected(std::string("the picture is empty"));
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height * 3) {
    return std::unexpected(std::string("the picture's pixels do not match its size"));
  }
  std::vector<std::uint8_t> out;
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, &png_sink_error, &png_sink_warning);
  if (png == nullptr) return std::unexpected(std::string("libpng could not start"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("libpng could not start"));
  }
  const bool written = write_png_rows(png, info, picture, sink);
  png_destroy_write_struct(&png, &info);
  if (!written) return std::unexpected(std::string(sink.error));
  return out;
}

}  // namespace mendly::control
