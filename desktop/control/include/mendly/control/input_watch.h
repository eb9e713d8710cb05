#pragma once
// The input watch's rules: which low-level key and mouse events and which raw-input packets from
// pens, touch screens and touch pads are the user's own, and the takeover step that stops control
// at the first of them. The rules are pure, so the hooks stay short and tests reach every case.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "mendly/base/time.h"
#include "mendly/platform/input_watch.h"

namespace mendly::control {

class Presence;

// True while the program drives input. Set and cleared by the session's control code.
extern std::atomic<bool> CONTROL_ACTIVE;  // NOLINT: the system's own name for the flag
// Set once per control stint, on the user's first own input while CONTROL_ACTIVE is true; the
// control code resets it when a stint begins.
extern std::atomic<bool> USER_TOOK_OVER;  // NOLINT: the system's own name for the flag

// WH_KEYBOARD_LL: a key or system-key press (never a release) without the program's marker.
[[nodiscard]] bool keyboard_event_counts(int code, std::uintptr_t message, std::uint64_t extra_info);
// WH_MOUSE_LL: a press of any of the five buttons without the marker; never a move, a release,
// a double click or a wheel turn.
[[nodiscard]] bool mouse_event_counts(int code, std::uintptr_t message, std::uint64_t extra_info);

inline constexpr std::uint16_t kDigitizerPen = 0x02;
inline constexpr std::uint16_t kDigitizerTouchScreen = 0x04;
inline constexpr std::uint16_t kDigitizerTouchPad = 0x05;

// What one raw-input packet says: unreadable (which counts as the user's own event), or its
// device's usage with whether a finger or pen touches and whether a button is down.
struct RawInputReading {
  bool unreadable = false;
  std::uint16_t usage = 0;
  bool contact = false;
  bool button = false;
  friend bool operator==(const RawInputReading&, const RawInputReading&) = default;
};
// Every size in the packet comes from the device and is checked in 64-bit arithmetic before a
// report is read.
[[nodiscard]] RawInputReading read_raw_input(const platform::RawInputPacket& packet);

// When the current touch-pad contact began; only the watch thread uses it.
class TouchpadState {
 public:
  // Whether the reading counts as the user's own input at `now` (a monotonic instant): a pen or
  // a touch screen that touches; on a touch pad a button, or a contact lifted within 250 ms.
  [[nodiscard]] bool counts(const RawInputReading& reading, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> contact_start_;
};

// When CONTROL_ACTIVE is true, raises USER_TOOK_OVER; only the first raise of a stint calls
// `send_close` (the presence window's Close). Answers whether it called it.
bool takeover_step(const std::function<void()>& send_close);

// The input watch of one program: its thread, started by the first ready(), sees every key,
// button and raw-input event through the port and runs the takeover step on the user's own.
class InputWatchService {
 public:
  // `send_close` closes the presence window; the hooks call it, so it must never wait: the
  // presence thread is started before the watch is. `clock` gives the touch pad's instants.
  InputWatchService(std::shared_ptr<platform::InputWatch> port, std::function<void()> send_close,
                    std::shared_ptr<const base::Clock> clock);
  // The program's watch: the user's first own input of a stint sends Close to `presence`. The
  // presence thread is started before the watch thread installs its hooks, so a hook that posts
  // Close never waits for a thread start (Windows removes a low-level hook that takes too long,
  // silently, which would leave control running with nothing watching).
  InputWatchService(std::shared_ptr<platform::InputWatch> port, std::shared_ptr<Presence> presence,
                    std::shared_ptr<const base::Clock> clock);

  // INPUT_WATCH_READY: whether the watch thread installed both hooks. The first call starts the
  // thread and waits for its answer; later calls give the same answer (a failed watch is not
  // retried). A thread that ends without answering gives false.
  [[nodiscard]] bool ready();

 private:
  std::shared_ptr<platform::InputWatch> port_;
  std::function<void()> send_close_;
  std::function<void()> before_hooks_;
  std::shared_ptr<const base::Clock> clock_;
  std::once_flag started_;
  bool ready_ = false;
};

}  // namespace mendly::control
