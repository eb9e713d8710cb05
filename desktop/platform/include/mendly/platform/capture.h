#pragma once
// Screen capture: the pixels of one rectangle of the virtual screen as the screen shows it now.
// Windows that keep themselves out of captures (SetWindowDisplayAffinity with
// WDA_EXCLUDEFROMCAPTURE) are not in the picture: what lies under them is.
//
// What callers rely on: capture(left, top, width, height) gives width x height pixels, rows top
// first, 4 bytes per pixel in the order blue, green, red, unused, no padding; areas outside every
// monitor are black. The error names the call that failed: "CreateDIBSection" when Windows made
// no bitmap (or no bits), "BitBlt" when it copied nothing.
//
// Win32 backend: GetDC(nullptr), CreateCompatibleDC, CreateDIBSection (BITMAPINFOHEADER of 40
// bytes, biWidth = width, biHeight = -height, 1 plane, 32 bits, BI_RGB), SelectObject, BitBlt at
// (0, 0) from (left, top) with SRCCOPY | CAPTUREBLT, DeleteObject, DeleteDC, ReleaseDC.
#include <cstdint>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> capture(std::int32_t left, std::int32_t top,
                                                                    std::int32_t width,
                                                                    std::int32_t height) const = 0;
};

}  // namespace mendly::platform
