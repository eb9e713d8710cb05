// The packed DIB that another program put on the clipboard, as its bytes. A picture it gives is
// whole: within the side limits and exactly 3 bytes per pixel; a small one also writes as PNG.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/control/picture.h"

namespace control = mendly::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto picture = control::dib_to_rgb(bytes);
  if (!picture) return 0;
  MENDLY_FUZZ_CHECK(picture->width >= 1 && picture->width <= 16384);
  MENDLY_FUZZ_CHECK(picture->height >= 1 && picture->height <= 16384);
  MENDLY_FUZZ_CHECK(picture->pixels.size() == std::size_t{picture->width} * picture->height * 3);
  // Every pixel came from the bytes after the header: at least 3 stored bytes each.
  MENDLY_FUZZ_CHECK(size >= 40 + picture->pixels.size());
  if (std::size_t{picture->width} * picture->height <= 4096) {
    const auto png = control::dib_to_png(bytes);
    MENDLY_FUZZ_CHECK(png && control::has_png_signature(*png));
  }
  return 0;
}
