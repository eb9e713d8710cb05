#pragma once
// Window: one webview window of the shell, found by its label ("main", "quick").
//
// What callers rely on:
// - Every operation may be called from any thread; the backend carries it to its main-loop
//   thread and hands the result back. Each answers success or an error, never throws.
// - A window that has been closed answers "window_closed" to every operation; look it up again
//   with Shell::window() to learn whether it exists.
// - Sizes are logical pixels, which the backend scales to the monitor. set_size() keeps the
//   configured minimum and maximum size and works whether or not the user may resize the window.
// - Event handlers run on the main-loop thread, in the order they were attached. A handler
//   that answers DefaultAction::prevent stops the shell's own handling of that event (for a
//   close request: the window stays open); every other answer leaves it as it is.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"

namespace mendly::app::shell {

class Shell;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuickWindow = "quick";

struct LogicalSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;

  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class WindowEventKind {
  close_requested,  // the user (or the system) asks the window to close
  focus_changed,    // see WindowEvent::focus
};

enum class Focus { gained, lost };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::focus_changed;
  Focus focus = Focus::lost;  // meaningful for focus_changed only

  friend bool operator==(const WindowEvent&, const WindowEvent&) = default;
};

enum class DefaultAction { keep, prevent };

class Window;
using WindowEventHandler = std::function<DefaultAction(Shell&, Window&, const WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const noexcept = 0;

  [[nodiscard]] virtual base::Result<void> show() = 0;
  [[nodiscard]] virtual base::Result<void> hide() = 0;
  // Takes the window out of the minimized state; a window that is not minimized stays as it is.
  [[nodiscard]] virtual base::Result<void> unminimize() = 0;
  // Gives the window the keyboard focus; the window that had it loses it.
  [[nodiscard]] virtual base::Result<void> set_focus() = 0;
  // Centres the window on its monitor at its current size.
  [[nodiscard]] virtual base::Result<void> center() = 0;
  [[nodiscard]] virtual base::Result<void> set_size(LogicalSize size) = 0;
  // Shown or hidden; a minimized window that was shown counts as visible.
  [[nodiscard]] virtual base::Result<bool> is_visible() = 0;

  // Attaches a listener for every event of this window, for the window's life.
  [[nodiscard]] virtual base::Result<void> on_event(WindowEventHandler handler) = 0;
};

}  // namespace mendly::app::shell
