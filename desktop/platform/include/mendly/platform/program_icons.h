#pragma once
// Program icons: the icon resources of the running program's own file, as the desktop program
// takes its default window icon from them.
//
// What callers rely on:
// - large_icon_size() is what Windows reports for large icons, unchecked: a value of 0 or less
//   comes back as it is and the caller picks its own size.
// - load(id, size) is icon resource `id` of the program's module at that size, its colour bitmap
//   as RGBA rows (8 bits per channel, top row first). A monochrome icon (no colour bitmap) is
//   error 1813 like a missing one, since it has no colours to give.
//
// Win32 backend: GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON);
// LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, width, height,
// LR_DEFAULTCOLOR), GetIconInfo, GetDIBits of hbmColor as 32-bit top-down rows (BGRA turned to
// RGBA), DestroyIcon and DeleteObject of both bitmaps.
#include <cstdint>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

struct IconSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const IconSize&, const IconSize&) = default;
};

struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const IconImage&, const IconImage&) = default;
};

// The icon group every Windows program carries as its application icon (IDI_APPLICATION's id).
inline constexpr std::uint16_t kApplicationIconId = 32512;

class ProgramIcons {
 public:
  virtual ~ProgramIcons() = default;

  [[nodiscard]] virtual IconSize large_icon_size() const = 0;
  // Error 1813 (ERROR_RESOURCE_TYPE_NOT_FOUND) when the program carries no icons at all, 1814
  // (ERROR_RESOURCE_NAME_NOT_FOUND) when it has none with that id.
  [[nodiscard]] virtual OsResult<IconImage> load(std::uint16_t id, IconSize size) const = 0;
};

}  // namespace mendly::platform
