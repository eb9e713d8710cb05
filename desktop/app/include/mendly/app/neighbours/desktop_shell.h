#pragma once
// Stand-in for the desktop shell's own parts (open at login, front-end serving
// package downloads, background watch, updates) until they are built. What needs only the Shell
// port and the store is done plainly; what needs a port or a front end that does not exist yet
// does the least: no busy app is ever seen, the program never counts as installed in Program
// Files, and the update feed offers nothing. The desktop shell's issue replaces this file.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/store.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app::core {
struct Core;
}

namespace mendly::app {

inline constexpr std::string_view kLoginFlag = "--login";

// True when any argument equals "--login" exactly.
[[nodiscard]] bool started_at_login(std::span<const std::string> args);

// Reads "open_at_login.show_next_start" (absent or unreadable: false); when true, stores false
// and answers true.
[[nodiscard]] bool take_show_next_start(core::Store& store);

// The login entry of Windows is not written yet.
void sync_open_at_login(core::Store& store);

// 0 without a scan, 1 without attention entries, 2 with some, 3 when one has severity "crit".
[[nodiscard]] int scan_attention_level(const std::optional<nlohmann::json>& scan_result);

// --- The watch's status ------------------------------------------------------------------------

inline constexpr std::string_view kWatchEvent = "watch";

struct WatchBusy {
  std::string app_id;
  std::string name;
  std::int64_t minutes = 0;
  friend bool operator==(const WatchBusy&, const WatchBusy&) = default;
};

struct WatchStatus {
  bool on = true;
  std::optional<WatchBusy> busy;
  std::map<std::string, std::int64_t> put_off;  // card -> Unix ms until it may come back
  friend bool operator==(const WatchStatus&, const WatchStatus&) = default;
};

// {"on":...,"busy":...,"put_off":{...}}, in that order, keys of put_off ascending.
[[nodiscard]] std::string write_watch_status(const WatchStatus& status);
// On unless "watch_on" is stored false; the cards put off until after `now`.
[[nodiscard]] WatchStatus build_watch_status(core::Core& core, std::int64_t now);
[[nodiscard]] std::expected<WatchStatus, std::string> set_watch_on(core::Core& core, bool on,
                                                                   std::int64_t now);
// disk_full, disk_failing (one day), battery_service, busy_app:<id> (seven days); any other card
// fails with "unknown card {card}".
[[nodiscard]] std::expected<WatchStatus, std::string> put_off_card(core::Core& core, std::string_view card,
                                                                   std::int64_t now);
// "watch" to every window.
[[nodiscard]] base::Result<void> emit_watch_event(shell::Shell& app, const WatchStatus& status);

// --- Open at login -----------------------------------------------------------------------------

struct OpenAtLogin {
  bool on = false;
  bool available = false;
  friend bool operator==(const OpenAtLogin&, const OpenAtLogin&) = default;
};
[[nodiscard]] std::string write_open_at_login(const OpenAtLogin& state);
// The running program's path inside a Program Files folder: this build is never installed there.
[[nodiscard]] std::optional<std::string> exe_in_program_files();
[[nodiscard]] bool read_run_entry();
// Without an installed copy there is no entry to write: the UI-language sentence that says so.
[[nodiscard]] std::expected<OpenAtLogin, std::string> set_open_at_login(core::Core& core, bool on);

// No background watch yet: this starts nothing.
void watch_loop(const std::shared_ptr<shell::Shell>& app);

}  // namespace mendly::app
