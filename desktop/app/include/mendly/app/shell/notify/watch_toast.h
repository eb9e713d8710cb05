#pragma once
// The Windows notification that carries a disk card of the background watch: a title and one
// line in the UI language, in the name of the application's identifier; a click brings the main
// window forward.
//
// What callers rely on:
// - show_watch_toast() answers true only when the notification was handed to Windows; the round
//   keeps the card as told only then. disk_failing and disk_full have a notification; any other
//   card answers false at once, silently. Notifications switched off for the app (or the user,
//   by policy or by manifest) answer false with an info line; a setting that cannot be read
//   counts as on; every other failure answers false with a warning (target
//   mendly_desktop_lib::shell::notify).
// - The texts are read from the UI language when the notification is built and set as the inner
//   texts of the two "text" elements of kWatchToastTemplate, so markup shows as written.
// - The last notification shown, with its click handler, is kept until the next one replaces
//   it. A click may come on any thread: it only queues show_main_window on the shell's loop.
//   The handler holds the application weakly, so a click after the application has gone does
//   nothing.
#include <memory>
#include <string_view>

#include "mendly/app/shell/shell.h"
#include "mendly/platform/toasts.h"

namespace mendly::app::shell {

inline constexpr std::string_view kWatchToastTemplate =
    R"(<toast><visual><binding template="ToastGeneric"><text/><text/></binding></visual></toast>)";
inline constexpr std::string_view kNotifyLog = "mendly_desktop_lib::shell::notify";

[[nodiscard]] bool show_watch_toast(const std::shared_ptr<Shell>& app, platform::Toasts* toasts,
                                    std::string_view card);

}  // namespace mendly::app::shell
