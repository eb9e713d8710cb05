#pragma once
// RGBA images as PNG files: the tray's icons, which the indicator reads from disk, and the smoke
// test's screenshot.
#include <filesystem>

#include "mendly/app/shell/tray.h"
#include "mendly/base/expected.h"

namespace mendly::app::shell::gtk {

// Writes `image` (straight RGBA, top row first) as an 8-bit RGBA PNG into a new file that only
// this user may read (0600); an existing file of that name is an error, never overwritten.
// Errors: "invalid_icon" for an image whose size does not match, "png_failed" otherwise.
[[nodiscard]] base::Result<void> write_png_file(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace mendly::app::shell::gtk
