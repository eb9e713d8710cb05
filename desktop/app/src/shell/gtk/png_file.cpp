/*
 * Encodes an RGBA image with libpng into a file it creates itself, and reports failures as error
 * results. The pixel count is checked before the disk is touched. The new descriptor is then
 * wrapped in a stdio stream that libpng writes through, and from there on closing the stream
 * closes the descriptor too.
 */
#include "shell/gtk/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace mendly::app::shell::gtk {
namespace {

base::Error png_error(std::string message) {
  return base::Error{"png_failed", std::move(message)};
}

}  // namespace

base::Result<void> write_png_file(const std::filesystem::path& path, const RgbaImage& image) {
  // Widened first so that the product is taken in 64 bits: 40000 x 40000 x 4 is 6,400,000,000,
  // more than 32 bits hold.
  const auto expected = static_cast<std::uint64_t>(image.width) * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
    return std::unexpected(
        base::Error{"invalid_icon", fmt::format("an image of {} x {} pixels needs {} bytes, not {}",
                                                image.width, image.height, expected, image.rgba.size())});
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(
        png_error(fmt::format("{} could not be made: {}", path.string(), std::strerror(errno))));
  }
  FILE* file = ::fdopen(fd, "wb");
  // A failed fdopen leaves the descriptor open, so it has to be closed by hand.
  if (file == nullptr) {
    ::close(fd);
    return std::unexpected(png_error("the PNG file could not be opened"));
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return std::unexpected(png_error("libpng could not start"));
  }
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t r = 0; r < image.height; ++r) {
    // The rows point into the caller's pixels and nothing is copied: at width 16, row 2 starts at
    // byte 128. The cast is there because libpng's row type is not const.
    rows[r] = const_cast<png_bytep>(image.rgba.data() + static_cast<std::size_t>(r) * image.width * 4);
  }
  // libpng reports its failures by longjmp; nothing with a destructor lives between here and
  // the calls below.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return std::unexpected(png_error("libpng could not write the image"));
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(file) != 0) return std::unexpected(png_error("the PNG file could not be written"));
  return {};
}

}  // namespace mendly::app::shell::gtk
