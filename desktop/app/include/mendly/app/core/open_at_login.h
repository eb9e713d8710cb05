#pragma once
// Open at login: the per-user Run value "Mendly" that starts the program with --login, the
// settings open_at_login.wanted and open_at_login.show_next_start, and the reconciliation of the
// two at every start.
//
// What callers rely on:
// - Only a copy whose own program file lies under a Program Files folder (exe_in_program_files)
//   reads or writes the Run value or open_at_login.wanted; any other copy reports the feature as
//   unavailable and changes nothing.
// - The entry is on when the Run value is a text (REG_SZ or REG_EXPAND_SZ, whatever it says) and
//   the StartupApproved value, which Windows writes when the user switches the entry off in its
//   own settings, does not mark it disabled (REG_BINARY whose first byte has its lowest bit set).
// - Values are found by name without regard to ASCII letter case; writes and deletes use the
//   exact name "Mendly". Deleting a value that is not there is success.
// - Failures of the registry are the UI-language sentence login_change_refused towards the front
//   end; at start-up they only go to the log, in English. Store failures are logged, never
//   returned.
// - sync_open_at_login never turns back on an entry the user switched off in Windows: a stale
//   command line is rewritten with the approval value kept, and not at all while
//   open_at_login.wanted is false.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mendly/app/core/store.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

inline constexpr std::string_view kOpenAtLoginLog = "mendly_desktop_lib::core::open_at_login";
inline constexpr std::string_view kOpenAtLoginPlatformLog = "mendly_desktop_lib::core::open_at_login::platform";

inline constexpr std::string_view kLoginFlag = "--login";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kRunValueName = "Mendly";

// The answer of open_at_login_get and open_at_login_set; `on` is false whenever `available` is.
struct OpenAtLogin {
  bool on = false;
  bool available = false;
  friend bool operator==(const OpenAtLogin&, const OpenAtLogin&) = default;
};
// {"on":...,"available":...}
[[nodiscard]] std::string write_open_at_login(const OpenAtLogin& state);

// Windows refused to write or delete a value; the error number is only logged by the caller.
struct RunEntryRefused {
  std::uint32_t code = 0;
};

// True when one argument is exactly "--login" (whole argument, letter case as written).
[[nodiscard]] bool started_at_login(std::span<const std::string> args);

// Reads open_at_login.show_next_start; when it holds true, stores false and answers true (also
// when storing false failed, which is logged). False when false, absent or unreadable.
[[nodiscard]] bool take_show_next_start(Store& store);

// Stores open_at_login.show_next_start as true, so that the next start by login shows the main
// window; a store that fails is logged ("could not save that the next start shows the window:
// {}") and nothing else happens.
void set_show_next_start(Store& store);

// Stores open_at_login.wanted; a failure is logged.
void save_open_at_login_wanted(Store& store, bool wanted);

// "\"<exe>\" --login"
[[nodiscard]] std::string run_command_line(std::string_view exe);

// The running program's full path when it lies under a Program Files folder; nothing otherwise,
// or when the path cannot be had. Asked afresh at every call.
[[nodiscard]] std::optional<std::string> exe_in_program_files(const platform::Platform& windows);

// Whether the entry is on (see above); keys that cannot be opened count as holding nothing.
[[nodiscard]] bool read_run_entry(const platform::Registry& registry);

// Writes the Run value for `exe` as REG_SZ, then deletes the approval value; a refused write
// leaves the approval value alone.
[[nodiscard]] std::expected<void, RunEntryRefused> write_run_entry(platform::Registry& registry,
                                                                   std::string_view exe);
// Deletes "Mendly" under `key` of HKEY_CURRENT_USER; a missing value (error 2) is success.
[[nodiscard]] std::expected<void, RunEntryRefused> delete_run_entry(platform::Registry& registry,
                                                                    std::string_view key);

// The start-up reconciliation of the entry with open_at_login.wanted.
void sync_open_at_login(const platform::Platform& windows, Store& store);

// The body of open_at_login_get.
[[nodiscard]] OpenAtLogin open_at_login_state(const platform::Platform& windows);

// The body of open_at_login_set: the install sentence for a copy outside Program Files, the
// registry sentence when Windows refuses; open_at_login.wanted is stored only after the registry
// change went through.
[[nodiscard]] std::expected<OpenAtLogin, std::string> set_open_at_login(const platform::Platform& windows,
                                                                        Store& store, bool on);

}  // namespace mendly::app::core
