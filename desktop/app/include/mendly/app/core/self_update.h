#pragma once
// The self-update: update_check and update_install, the two commands with which the front end
// finds and installs a newer version of the program, and the updater under them.
//
// The updater asks the endpoint of the build's configuration (its {{target}}, {{arch}} and
// {{current_version}} filled with windows, x86_64 and the running version). 204 means no update;
// otherwise a JSON object {"version", "notes" (text or null), "date" (RFC 3339 or null), "url" (the
// package), "signature" (the package's minisign signature file)}.
//
// What callers rely on:
// - An update counts only when its version is newer than the running one.
// - The package is fetched with Accept "application/octet-stream" up to a limit, checked in
//   memory against the configured minisign key, and its trusted comment must name the offered
//   version ("version:<v>" among its words), so a validly signed older package is not taken for
//   a new one. Exactly the checked bytes are written into a new folder only the user may open,
//   and that file is started through the platform shell, with no read-back in between; the
//   program then ends with exit code 0.
// - Every address from the service must be https, or http to a loopback host.
// - One install at a time: install_in_progress() is set while one runs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/shell/app_config.h"

namespace mendly::app::shell {
class Shell;
}

namespace mendly::app::core {

struct Core;

inline constexpr std::string_view kSelfUpdateLog = "mendly_desktop_lib::shell::updates";

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // in the form of format_update_date
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// {"version","notes","date"} in that order.
[[nodiscard]] std::string write_update_info(const UpdateInfo& info);

// An RFC 3339 time as "2025-06-01 9:30:00.0 +00:00:00": the date, the hour without a leading
// zero, the fraction without trailing zeros but at least one digit, the offset with seconds.
// None for a text that is not such a time.
[[nodiscard]] std::optional<std::string> format_update_date(std::string_view rfc3339);

struct SelfUpdateLimits {
  std::size_t answer = 65'536;
  std::size_t package = 268'435'456;
  std::chrono::milliseconds request_timeout{60'000};
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // as the endpoint wrote it
  std::string url;
  std::string signature;
};

// The endpoint's answer for the running version: none when there is no newer one.
[[nodiscard]] std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(
    const shell::UpdaterSettings& settings, std::string_view current_version,
    const SelfUpdateLimits& limits = {});

[[nodiscard]] std::atomic<bool>& install_in_progress() noexcept;

[[nodiscard]] std::expected<std::optional<UpdateInfo>, std::string> update_check(
    shell::Shell& app, const SelfUpdateLimits& limits = {});

// On success the installer has been started and the program asked to end with 0.
[[nodiscard]] std::expected<void, std::string> update_install(shell::Shell& app, Core& core,
                                                              const SelfUpdateLimits& limits = {});

}  // namespace mendly::app::core
