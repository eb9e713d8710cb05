// The input watch's rules (see mendly/control/input_watch.h).
#include "mendly/control/input_watch.h"

#include <algorithm>
#include <array>

#include "mendly/control/input_injection.h"

namespace mendly::control {

// While this is false, takeover_step ignores all input.
std::atomic<bool> CONTROL_ACTIVE{false};  // NOLINT
// Set by takeover_step and not cleared there, so later input changes nothing while it stays true.
std::atomic<bool> USER_TOOK_OVER{false};  // NOLINT

namespace {

constexpr int kHcAction = 0;
constexpr std::uintptr_t kWmKeyDown = 0x100, kWmSysKeyDown = 0x104;
constexpr std::uintptr_t kWmLButtonDown = 0x201, kWmRButtonDown = 0x204, kWmMButtonDown = 0x207,
                         kWmXButtonDown = 0x20B;
constexpr std::uint32_t kRimTypeHid = 2;
constexpr std::size_t kRawInputHeaderSize = 24;
constexpr std::size_t kRawHidReportsAt = 32;  // the header, dwSizeHid and dwCount
constexpr std::uint16_t kPageDigitizer = 0x0D, kPageButton = 0x09;
constexpr std::uint16_t kUsageTipSwitch = 0x42, kUsageConfidence = 0x47;
constexpr std::size_t kUsageRoom = 64;
constexpr auto kTapLimit = std::chrono::milliseconds(250);

// Goes byte by byte, so the position need not be aligned: 34 12 00 00 gives 0x1234. It checks
// nothing; the caller must know that four bytes are there.
std::uint32_t read_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

// Key presses count, releases do not. Events with kOwnInputMarker are left out, or the program's
// own injected input would pass for the user's.
bool keyboard_event_counts(int code, std::uintptr_t message, std::uint64_t extra_info) {
  return code == kHcAction && (message == kWmKeyDown || message == kWmSysKeyDown) && extra_info != kOwnInputMarker;
}

// Movement, the wheel and button releases do not count.
bool mouse_event_counts(int code, std::uintptr_t message, std::uint64_t extra_info) {
  const bool press = message == kWmLButtonDown || message == kWmRButtonDown || message == kWmMButtonDown ||
                     message == kWmXButtonDown;
  return code == kHcAction && press && extra_info != kOwnInputMarker;
}

// A packet that is not a complete HID packet with a known device usage is unreadable. Later
// trouble falls back to a default: contact for other devices, no contact for a touchpad.
RawInputReading read_raw_input(const platform::RawInputPacket& packet) {
  const std::span<const std::uint8_t> bytes = packet.bytes;
  if (packet.reported_size == 0 || bytes.size() != packet.reported_size || bytes.size() < kRawInputHeaderSize ||
      read_le32(bytes, 0) != kRimTypeHid || !packet.device_usage) {
    return {.unreadable = true};
  }
  RawInputReading out{.usage = *packet.device_usage};
  const bool default_contact = out.usage != kDigitizerTouchPad;
  out.contact = default_contact;
  if (!packet.usages || bytes.size() < kRawHidReportsAt) return out;
  // With a packet of 64 bytes, 32 are left for reports: four of 8 bytes fit, while a count of five
  // leaves the default contact standing.
  const std::uint64_t report_size = read_le32(bytes, kRawInputHeaderSize);
  const std::uint64_t report_count = read_le32(bytes, kRawInputHeaderSize + 4);
  // Both come from the device: their product is worked out in 64 bits, never wrapped.
  if (report_size == 0 || report_size * report_count > bytes.size() - kRawHidReportsAt) return out;
  // From here the reports decide, so a packet with no reports ends without contact.
  out.contact = false;
  std::array<std::uint16_t, kUsageRoom> usages{};
  for (std::uint64_t i = 0; i < report_count; ++i) {
    const auto report = bytes.subspan(kRawHidReportsAt + i * report_size, report_size);
    std::uint32_t count = kUsageRoom;
    if (packet.usages->get_usages(kPageDigitizer, report, usages, count) != platform::kHidpStatusSuccess) {
      // One unreadable report discards what earlier ones in the packet showed.
      out.contact = default_contact;
      out.button = false;
      return out;
    }
    bool tip = false, confident = false;
    // The count may come back changed; the cap keeps the span inside the array.
    for (std::uint16_t u : std::span(usages).first(std::min<std::size_t>(count, kUsageRoom))) {
      tip = tip || u == kUsageTipSwitch;
      confident = confident || u == kUsageConfidence;
    }
    // On a touchpad the tip must come with confidence, which sets an intended touch apart from,
    // say, a resting palm.
    if (tip && (out.usage != kDigitizerTouchPad || confident)) out.contact = true;
    // Once a button is down a later report cannot lift it, and a failed button query is ignored.
    count = kUsageRoom;
    if (!out.button && packet.usages->get_usages(kPageButton, report, usages, count) == platform::kHidpStatusSuccess &&
        count > 0) {
      out.button = true;
    }
  }
  return out;
}

// A finger on the touchpad does not count by itself; a button does, and so does a short tap,
// judged when the finger lifts. Down at 0 ms and up at 200 ms counts, up at 300 ms does not.
bool TouchpadState::counts(const RawInputReading& reading, std::chrono::steady_clock::time_point now) {
  if (reading.unreadable) return true;
  if (reading.usage != kDigitizerTouchPad) return reading.contact;
  std::lock_guard lock(mutex_);
  if (reading.contact) {
    // Later packets of the same touch keep the first time; otherwise a long drag would end as a
    // tap.
    if (!contact_start_) contact_start_ = now;
    return reading.button;
  }
  if (!contact_start_) return reading.button;
  const auto lasted = now - *contact_start_;
  contact_start_.reset();
  // A clock that went backwards counts as a tap too.
  return reading.button || lasted <= kTapLimit;
}

bool takeover_step(const std::function<void()>& send_close) {
  if (!CONTROL_ACTIVE.load()) return false;
  // The exchange lets one caller win when several arrive at once, so send_close runs once per
  // takeover.
  if (USER_TOOK_OVER.exchange(true)) return false;
  if (send_close) send_close();
  return true;
}

}  // namespace mendly::control
