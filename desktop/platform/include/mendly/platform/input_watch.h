#pragma once
// Input watch: the streams of low-level key and mouse events and of raw input from pens, touch
// screens and touch pads, the HID usage reader over a raw-input device's preparsed data, shaped like
// HidP_GetUsages, and the raw-input packet as GetRawInputData gives it. The port only carries
// what Windows gives; what counts as the user's own input is decided in portable code.
//
// What callers rely on:
// - run(sink, answer) runs on the calling thread, which becomes the watch thread, and on a
//   Windows PC never returns: it installs WH_MOUSE_LL then WH_KEYBOARD_LL (module handle, thread
//   id 0), registers the class "MendlyWatch" and a message-only window, registers raw input
//   (RIDEV_INPUTSINK) for the digitizer usages pen 0x02, touch screen 0x04 and touch pad 0x05,
//   calls answer(true) when both hooks were installed (false otherwise; the window and raw input
//   are not part of it), and pumps messages. The hooks and WM_INPUT call the sink on this thread;
//   each hook passes the event on (CallNextHookEx) after the sink returns, and WM_INPUT ends in
//   DefWindowProcW. A backend that feeds events from elsewhere may return after answering.
// - RawInputPacket::reported_size is GetRawInputData(RID_INPUT)'s size query (0 when it gave
//   none); `bytes` the RAWINPUT read afterwards (its own length is what the read gave): the
//   24-byte RAWINPUTHEADER of a 64-bit process, then for HID input dwSizeHid, dwCount and the
//   dwCount reports of dwSizeHid bytes each, all little-endian.
// - `device_usage` is usUsage of GetRawInputDeviceInfoW(RIDI_DEVICEINFO); none when that failed.
// - `usages` reads the device's preparsed data (GetRawInputDeviceInfoW(RIDI_PREPARSEDDATA));
//   none when it has none or the read failed.
// - HidUsageReader::get_usages is HidP_GetUsages(HidP_Input, usage_page, link collection 0,
//   room for usages.size() usages, the report): the NTSTATUS, and the usages it wrote in `count`.
//
// Win32 backend: SetWindowsHookExW, CallNextHookEx, RegisterClassW, CreateWindowExW(HWND_MESSAGE),
// RegisterRawInputDevices, GetMessageW, DispatchMessageW, DefWindowProcW, GetRawInputData, GetRawInputDeviceInfoW, HidP_GetUsages (hid.dll).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace mendly::platform {

inline constexpr std::uint32_t kHidpStatusSuccess = 0x00110000;  // HIDP_STATUS_SUCCESS

class HidUsageReader {
 public:
  virtual ~HidUsageReader() = default;
  [[nodiscard]] virtual std::uint32_t get_usages(std::uint16_t usage_page, std::span<const std::uint8_t> report,
                                                 std::span<std::uint16_t> usages, std::uint32_t& count) const = 0;
};

struct RawInputPacket {
  std::uint32_t reported_size = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint16_t> device_usage;
  std::shared_ptr<const HidUsageReader> usages;
};

// What the watch thread hands each event to. Called on the watch thread only.
class InputWatchSink {
 public:
  virtual ~InputWatchSink() = default;
  // KBDLLHOOKSTRUCT's dwExtraInfo with the hook's code and wParam (WM_KEYDOWN, ...).
  virtual void keyboard(int code, std::uintptr_t message, std::uint64_t extra_info) = 0;
  // MSLLHOOKSTRUCT's dwExtraInfo with the hook's code and wParam (WM_LBUTTONDOWN, ...).
  virtual void mouse(int code, std::uintptr_t message, std::uint64_t extra_info) = 0;
  virtual void raw_input(const RawInputPacket& packet) = 0;
};

class InputWatch {
 public:
  virtual ~InputWatch() = default;
  virtual void run(std::shared_ptr<InputWatchSink> sink, std::function<void(bool hooks_installed)> answer) = 0;
};

}  // namespace mendly::platform
