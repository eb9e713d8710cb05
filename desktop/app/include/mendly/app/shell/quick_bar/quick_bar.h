#pragma once
// The quick bar's run-time side: the window "quick" that Alt+Space opens and closes, shown
// centred and focused, hidden when it loses the focus, grown by its screen between two heights,
// and the text typed into it handed to the main window.
//
// What callers rely on:
// - No state of its own: whether the bar is visible is asked of the shell each time.
// - Window operations that fail, and a quick_shown the shell could not send, are dropped without
//   a log; the steps after them run all the same. Without the window "quick" nothing happens to
//   it (submit_quick_text still shows the main window and sends the text).
// - Every hide puts the size back to 620 x 92.
// - Callable from any thread; the shortcut and focus handlers run on the shell's loop thread.
#include <expected>
#include <string>
#include <string_view>

#include "mendly/app/shell/shell.h"

namespace mendly::app::shell {

inline constexpr std::string_view kQuickShownEvent = "quick_shown";
inline constexpr std::string_view kQuickProblemEvent = "quick_problem";

// The bar's width and its collapsed size, the configured start size.
inline constexpr LogicalSize kQuickBarSize{620, 92};
// Bounds, both inclusive, of the height a resize sets.
inline constexpr double kQuickBarMinHeight = 92;
inline constexpr double kQuickBarMaxHeight = 320;

// Alt+Space: a press toggles the bar, a release does nothing. The error is the shell's text.
[[nodiscard]] std::expected<void, std::string> register_quick_shortcut(Shell& app);
// The bar hides whenever it loses the focus.
void hide_quick_bar_on_blur(Shell& app);

// Centre, show, focus, then quick_shown (payload null) to "quick"; every call does all four.
void show_quick_bar(Shell& app);
// Hide, then 620 x 92 whether or not the hide worked.
void hide_quick_bar(Shell& app);
// Hides a visible bar; shows it in every other case (a visibility the shell cannot tell too).
void toggle_quick_bar(Shell& app);
// 620 x height, the height held to 92..320 (a fraction passed on; not finite: 92).
void resize_quick_bar(Shell& app, double height);
// Hides the bar, shows the main window, then quick_problem to "main" with the text unchanged as
// one JSON string; a failed send is a warning and is not retried.
void submit_quick_text(Shell& app, std::string_view text);

}  // namespace mendly::app::shell
