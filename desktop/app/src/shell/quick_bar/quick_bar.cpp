/*
 * Drives the quick bar window: a global shortcut toggles it, losing focus hides it, and submitted
 * text goes to the main window as an event. Each function looks the window up by its label again,
 * so no window pointer is kept between calls. When the window is missing, showing, hiding and
 * resizing do nothing.
 */
#include "mendly/app/shell/quick_bar/quick_bar.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "mendly/app/shell/tray/main_window.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kQuickBarLog = "mendly_desktop_lib::shell::quick_bar";
constexpr Shortcut kQuickBarShortcut{.modifiers = Modifiers::alt, .key = Key::space};

}  // namespace

std::expected<void, std::string> register_quick_shortcut(Shell& app) {
  auto registered =
      app.register_shortcut(kQuickBarShortcut, [](Shell& shell, const Shortcut&, KeyState state) {
        // Only the press toggles; acting on the release too would undo it at once.
        if (state == KeyState::pressed) toggle_quick_bar(shell);
      });
  if (!registered) return std::unexpected(std::move(registered).error().message);
  return {};
}

void hide_quick_bar_on_blur(Shell& app) {
  const auto quick = app.window(kQuickWindow);
  // The handler is attached only to a window that already exists, so create the window before
  // calling this.
  if (!quick) return;
  (void)quick->on_event([](Shell& shell, Window&, const WindowEvent& event) {
    if (event.kind == WindowEventKind::focus_changed && event.focus == Focus::lost) hide_quick_bar(shell);
    return DefaultAction::keep;
  });
}

// The shown event goes out after the window has been shown and focused. Results are dropped, so
// one failing step does not stop the next.
void show_quick_bar(Shell& app) {
  const auto quick = app.window(kQuickWindow);
  if (!quick) return;
  (void)quick->center();
  (void)quick->show();
  (void)quick->set_focus();
  (void)app.emit_to(kQuickWindow, kQuickShownEvent, nlohmann::json(nullptr));
}

// Restoring kQuickBarSize undoes what resize_quick_bar did, so the next showing starts at the
// standard size.
void hide_quick_bar(Shell& app) {
  const auto quick = app.window(kQuickWindow);
  if (!quick) return;
  (void)quick->hide();
  (void)quick->set_size(kQuickBarSize);
}

void toggle_quick_bar(Shell& app) {
  if (const auto quick = app.window(kQuickWindow)) {
    // If the visibility cannot be read, the bar counts as hidden and is shown.
    if (const auto visible = quick->is_visible(); visible && *visible) {
      hide_quick_bar(app);
      return;
    }
  }
  show_quick_bar(app);
}

void resize_quick_bar(Shell& app, double height) {
  const auto quick = app.window(kQuickWindow);
  if (!quick) return;
  // std::clamp would pass NaN through, so NaN and both infinities become the minimum height.
  const double kept =
      std::isfinite(height) ? std::clamp(height, kQuickBarMinHeight, kQuickBarMaxHeight) : kQuickBarMinHeight;
  (void)quick->set_size(LogicalSize{kQuickBarSize.width, kept});
}

void submit_quick_text(Shell& app, std::string_view text) {
  hide_quick_bar(app);
  show_main_window(app);
  if (auto sent = app.emit_to(kMainWindow, kQuickProblemEvent, nlohmann::json(std::string(text))); !sent) {
    base::log::warn(kQuickBarLog, "could not hand the quick bar's text to the main window: {}",
                    sent.error().message);
  }
}

}  // namespace mendly::app::shell
