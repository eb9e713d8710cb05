#pragma once
// Stand-in for the desktop shell's own parts (tray, quick bar, open at login, front-end serving
// package downloads, background watch) until they are built. What needs only the Shell port is done
// plainly; what needs a port or a front end that does not exist yet does nothing. The desktop
// shell's issue replaces this file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/store.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app::core {
struct Core;
}

namespace mendly::app {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kLoginFlag = "--login";
// The quick bar's size, put back whenever it hides.
inline constexpr shell::LogicalSize kQuickBarSize{620, 92};

// True when any argument equals "--login" exactly.
[[nodiscard]] bool started_at_login(std::span<const std::string> args);

// Reads "open_at_login.show_next_start" (absent or unreadable: false); when true, stores false
// and answers true.
[[nodiscard]] bool take_show_next_start(core::Store& store);

// The login entry of Windows is not written yet.
void sync_open_at_login(core::Store& store);

// The tray icon with its menu in the current UI language.
[[nodiscard]] base::Result<void> setup_tray(shell::Shell& app);
// 0 without a scan, 1 without attention entries, 2 with some, 3 when one has severity "crit".
[[nodiscard]] int scan_attention_level(const std::optional<nlohmann::json>& scan_result);
void update_tray_icon(shell::Shell& app, int level);
void rebuild_tray_menu(shell::Shell& app);

// Alt+Space opens the quick bar.
[[nodiscard]] std::expected<void, std::string> register_quick_shortcut(shell::Shell& app);
// The quick bar hides when it loses the focus.
void create_quick_bar(shell::Shell& app);
// Show, unminimize, focus; each failure ignored; nothing without a main window.
void show_main_window(shell::Shell& app);

// No front-end package downloads and no background watch yet: these start nothing.
void ui_update_task(const std::shared_ptr<shell::Shell>& app, std::string server_url);
void watch_loop(const std::shared_ptr<shell::Shell>& app);

}  // namespace mendly::app

namespace mendly::app::core {

// The task that fetches the catalog the service named in hello_ok, for the next start. No
// catalog download exists yet: it logs the offered version and ends.
void catalog_update_task(std::shared_ptr<Core> core, std::filesystem::path app_data_dir, std::string version);

}  // namespace mendly::app::core
