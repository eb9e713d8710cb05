#pragma once
// Input: hands one batch of pointer and key records to Windows in one call, and reads the
// pointer's position. Records are Windows' own INPUT fields, unchanged: callers build the flags,
// the absolute coordinates (over the virtual screen of the display port) and the extra
// information themselves.
//
// What callers rely on:
// - send(records) is one SendInput call with the whole array and sizeof(INPUT); it answers how
//   many records Windows inserted. Fewer than given (none, or a part) means the rest did not go
//   in, as when the secure desktop or an elevated window has the input. An empty batch is not
//   passed to Windows and answers 0.
// - cursor_position() is GetCursorPos; its failure is GetCursorPos's error.
//
// Win32 backend: SendInput, GetCursorPos.
#include <cstdint>
#include <span>
#include <variant>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// MOUSEINPUT of an INPUT_MOUSE record.
struct PointerInput {
  std::int32_t dx = 0, dy = 0;
  std::int32_t mouse_data = 0;  // wheel data; a DWORD that Windows reads as signed
  std::uint32_t flags = 0;      // MOUSEEVENTF_*
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;  // dwExtraInfo
  friend bool operator==(const PointerInput&, const PointerInput&) = default;
};

// KEYBDINPUT of an INPUT_KEYBOARD record.
struct KeyInput {
  std::uint16_t virtual_key = 0;  // wVk
  std::uint16_t scan_code = 0;    // wScan; the UTF-16 unit with KEYEVENTF_UNICODE
  std::uint32_t flags = 0;        // KEYEVENTF_*
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

using InputRecord = std::variant<PointerInput, KeyInput>;

struct CursorPoint {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const CursorPoint&, const CursorPoint&) = default;
};

class Input {
 public:
  virtual ~Input() = default;

  [[nodiscard]] virtual std::uint32_t send(std::span<const InputRecord> records) = 0;
  [[nodiscard]] virtual OsResult<CursorPoint> cursor_position() const = 0;
};

}  // namespace mendly::platform
