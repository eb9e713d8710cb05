#pragma once
// What a test sees and steers of a simulated PC's overlay: every operation on its windows in call
// order, stamped by the clock the test gives (the real monotonic clock by default), the windows
// that exist now, the wake-ups posted and served, and a hold that stops the overlay thread.
//
// The overlay's windows belong to the program's own process (one is started when the profile has
// none): desktop_windows lists them as its topmost, click-through tool windows and capture leaves
// them out. run() serves wake-ups at once and ticks every 30 ms of real time until the process
// ends. The label font's metrics are fixed stand-ins: each UTF-16 unit of the text is half the font's
// height wide, rounded up, and a line is 4/3 of the height, rounded up; draw_text fills the
// background and draws the text as one white bar, the text's width by half its height, centred.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mendly/base/time.h"
#include "mendly/platform/overlay.h"
#include "mendly/platform/platform.h"

namespace mendly::platform::sim {

struct SimOverlayOp {
  enum class Kind { create, update_bitmap, set_alpha, move, show, destroy, measure_text, draw_text };
  Kind kind = Kind::create;
  base::MonotonicTime at;
  OverlayWindow window = 0;  // 0 for the text calls, and for a create that made no window
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // as given (move: x and y only)
  std::uint8_t alpha = 0;                             // set_alpha
  std::string text;                                   // the text calls
  std::int32_t font_height = 0;                       // the text calls
};

struct SimOverlayWindow {
  OverlayWindow handle = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
  std::uint8_t alpha = 255;           // the constant alpha last set
  std::vector<std::uint8_t> pixels;  // the bitmap last put in
};

[[nodiscard]] std::vector<SimOverlayOp> sim_overlay_ops(const Platform& ports);
void sim_overlay_clear_ops(const Platform& ports);
// The windows that exist now, oldest first.
[[nodiscard]] std::vector<SimOverlayWindow> sim_overlay_windows(const Platform& ports);
// The clock that stamps the operations.
void sim_overlay_use_clock(const Platform& ports, std::shared_ptr<const base::Clock> clock);
// How many wake-ups were posted, and whether the overlay thread has served all of them (waiting
// up to `limit` for it).
[[nodiscard]] std::size_t sim_overlay_wakes(const Platform& ports);
[[nodiscard]] bool sim_overlay_wait_served(const Platform& ports, std::chrono::milliseconds limit);
// While held, the overlay thread stops before it tells its id and before each window operation.
void sim_overlay_hold(const Platform& ports, bool hold);
// Whether the overlay thread is stopped at the hold now (waiting up to `limit` for it to get there).
[[nodiscard]] bool sim_overlay_wait_held(const Platform& ports, std::chrono::milliseconds limit);
// How many times run() was called.
[[nodiscard]] std::size_t sim_overlay_runs(const Platform& ports);

}  // namespace mendly::platform::sim
