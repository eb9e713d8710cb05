#pragma once
// The presence window: while the program drives the mouse and keyboard inside Settings, a
// breathing glow along the edges of the Settings window, a dark label with a short text near its
// top, and an arrow pointer with the product's name tag that glides to each spot where the
// program is about to act. The windows belong to one thread of their own, which other threads
// drive with three commands through an unbounded channel and a wake-up message.
//
// Only that thread touches the windows and its state; the state changes only in its command and
// tick handlers, which take the time from the clock they were given, so tests run them with
// chosen times.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mendly/base/time.h"
#include "mendly/control/art.h"
#include "mendly/platform/display.h"
#include "mendly/platform/overlay.h"

namespace mendly::control {

// left, top, width, height in physical screen pixels.
struct PresenceFrame {
  double left = 0, top = 0, width = 0, height = 0;
};

struct PresenceCommand {
  // (Re)builds the three windows for the window at `frame`, with `text` on the label.
  struct Label {
    std::string text;
    PresenceFrame frame;
  };
  // Puts the pointer at (x, y), physical screen pixels.
  struct PointAt {
    double x = 0, y = 0;
  };
  // Removes the windows.
  struct Close {};
  std::variant<Label, PointAt, Close> value;
};

// Premultiplied BGRA, as layered windows take it.
using LayerBitmap = ArtPicture;

inline constexpr std::uint32_t kPresenceLabelColour = 0x084533;  // RGB(8, 69, 51)
inline constexpr std::uint32_t kPresenceTagColour = 0x46C8A2;    // RGB(70, 200, 162), the accent

// A pill of `colour` with `text` in white, in the label font at `points` x `scale`: height
// trunc(16 x scale) plus the text's, width max(trunc(32 x scale), that height) plus the text's.
// A bitmap the overlay could not draw keeps its size and stays transparent.
[[nodiscard]] LayerBitmap draw_presence_label(platform::Overlay& overlay, std::string_view text, double points,
                                              double scale, std::uint32_t colour);
// Lays `layer` over `canvas` with its top-left corner at (at_x, at_y); what falls outside the
// canvas is left out.
void compose_presence_layer(LayerBitmap& canvas, const LayerBitmap& layer, std::int64_t at_x, std::int64_t at_y);

// One presence window: its handle (0 when Windows made none), where it stands and its size.
struct LayeredWindow {
  platform::OverlayWindow handle = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The presence thread's state and its handlers. The pixel work is done once per Label; a tick
// changes only the glow's constant alpha and the pointer's position.
class PresenceWindows {
 public:
  PresenceWindows(std::shared_ptr<platform::Overlay> overlay, std::shared_ptr<const platform::Display> display,
                  std::shared_ptr<const base::Clock> clock);
  ~PresenceWindows();
  PresenceWindows(const PresenceWindows&) = delete;
  PresenceWindows& operator=(const PresenceWindows&) = delete;

  void run(const PresenceCommand& command);
  // The 30 ms timer: the glow breathes between 140 and 255 over 3.2 s; a glide moves the pointer
  // along 0.3 s with an ease-out.
  void tick();

 private:
  struct Windows {
    LayeredWindow glow, label, pointer;
  };
  struct Glide {
    base::MonotonicTime start;
    std::int32_t from_x, from_y, to_x, to_y;
  };
  void label(const PresenceCommand::Label& command);
  void point_at(const PresenceCommand::PointAt& command);
  void close();

  std::shared_ptr<platform::Overlay> overlay_;
  std::shared_ptr<const platform::Display> display_;
  std::shared_ptr<const base::Clock> clock_;
  std::optional<Windows> windows_;
  base::MonotonicTime pulse_start_{};
  bool pointer_shown_ = false;
  std::int32_t pointer_x_ = 0, pointer_y_ = 0;
  std::optional<Glide> glide_;
};

class PresenceChannel;

// PRESENCE: the sending end of the channel to the presence thread and that thread's id. The thread
// starts with the first command (or with start()) and lives as long as the process.
class Presence {
 public:
  Presence(std::shared_ptr<platform::Overlay> overlay, std::shared_ptr<const platform::Display> display,
           std::shared_ptr<const base::Clock> clock);
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Starts the presence thread unless it was started, and waits until it told its id (0 when it
  // ended before that). Later calls never wait. The input watch calls it before it installs its
  // hooks, so that no hook ever waits for a thread start.
  void start();

 private:
  friend bool post_presence_command(Presence& presence, PresenceCommand command);
  std::shared_ptr<platform::Overlay> overlay_;
  std::shared_ptr<const platform::Display> display_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<PresenceChannel> channel_;
  std::once_flag started_;
  std::uint32_t thread_id_ = 0;
};

// Callable from any thread, a low-level hook's included: makes sure the thread exists (only the
// first call of all may wait, for the thread's start), puts the command on the unbounded channel
// (a thread that is gone drops it) and posts the wake-up. Whether the wake-up was posted; callers
// may ignore it.
bool post_presence_command(Presence& presence, PresenceCommand command);
// Label with the frame and a copy of the text.
bool post_presence_label(Presence& presence, PresenceFrame frame, std::string_view text);

}  // namespace mendly::control
