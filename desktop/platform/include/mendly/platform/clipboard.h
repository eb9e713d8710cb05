#pragma once
// Clipboard: the raw calls for reading a picture off the clipboard. The caller opens, reads and
// closes; retries, format order and every check of the bytes stay above the port.
//
// What callers rely on:
// - sequence_number() is GetClipboardSequenceNumber: it changes whenever the content changes.
// - register_format(name) is RegisterClipboardFormatW: the format's number, 0 when it failed.
// - open() is OpenClipboard(nullptr): false while another program holds the clipboard; close()
//   is CloseClipboard. Only one open at a time, from one thread.
// - available(format) is IsClipboardFormatAvailable.
// - data(format), with the clipboard open, is GetClipboardData + GlobalLock + a copy of
//   GlobalSize bytes + GlobalUnlock: the whole block (which may be longer than its content);
//   an error when the format is not there or the memory could not be locked.
//
// Win32 backend: GetClipboardSequenceNumber, RegisterClipboardFormatW, OpenClipboard,
// CloseClipboard, IsClipboardFormatAvailable, GetClipboardData, GlobalLock, GlobalSize,
// GlobalUnlock.
#include <cstdint>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kClipboardDib = 8;     // CF_DIB
inline constexpr std::uint32_t kClipboardDibV5 = 17;  // CF_DIBV5

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  [[nodiscard]] virtual std::uint32_t sequence_number() const = 0;
  [[nodiscard]] virtual std::uint32_t register_format(std::string_view name) = 0;
  [[nodiscard]] virtual bool open() = 0;
  virtual void close() = 0;
  [[nodiscard]] virtual bool available(std::uint32_t format) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> data(std::uint32_t format) const = 0;
};

}  // namespace mendly::platform
