#pragma once
// Input watch: the HID usage reader over a raw-input device's preparsed data, shaped like
// HidP_GetUsages, and the raw-input packet as GetRawInputData gives it. The port only carries
// what Windows gives; what counts as the user's own input is decided in portable code.
//
// What callers rely on:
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
// Win32 backend: GetRawInputData, GetRawInputDeviceInfoW, HidP_GetUsages (hid.dll).
#include <cstdint>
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

}  // namespace mendly::platform
