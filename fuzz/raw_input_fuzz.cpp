// The raw-input classifier over any packet: the first byte is the device's usage, the rest the
// RAWINPUT in Windows' layout (the 24-byte header, dwSizeHid, dwCount, the reports). The usage
// reader gives a report's bytes as its digitizer usages and those of 0x80 and above as buttons.
// The classifier never reads past the packet, and a packet it cannot read counts as the user's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/control/input_watch.h"

namespace {

class ReportBytesReader final : public mendly::platform::HidUsageReader {
 public:
  std::uint32_t get_usages(std::uint16_t page, std::span<const std::uint8_t> report, std::span<std::uint16_t> usages,
                           std::uint32_t& count) const override {
    std::uint32_t n = 0;
    for (std::uint8_t b : report) {
      if (page == 0x09 && b < 0x80) continue;
      if (n == usages.size()) return 0xC0110007;  // HIDP_STATUS_BUFFER_TOO_SMALL
      usages[n++] = b;
    }
    count = n;
    return mendly::platform::kHidpStatusSuccess;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  mendly::platform::RawInputPacket packet;
  packet.device_usage = data[0];
  packet.bytes.assign(data + 1, data + size);
  packet.reported_size = static_cast<std::uint32_t>(packet.bytes.size());
  packet.usages = std::make_shared<ReportBytesReader>();
  const mendly::control::RawInputReading reading = mendly::control::read_raw_input(packet);
  MENDLY_FUZZ_CHECK(reading.unreadable == (packet.bytes.size() < 24 || packet.bytes[0] != 2 || packet.bytes[1] != 0 ||
                                           packet.bytes[2] != 0 || packet.bytes[3] != 0));
  if (!reading.unreadable) MENDLY_FUZZ_CHECK(reading.usage == data[0]);
  mendly::control::TouchpadState pad;
  if (reading.unreadable) MENDLY_FUZZ_CHECK(pad.counts(reading, {}));
  return 0;
}
