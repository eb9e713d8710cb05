#pragma once
// Front-end package updates: every six hours the program asks the service whether a newer signed
// package of the web front end exists for its version, and downloads, checks and stores it in
// ui-packages, where the next start finds it.
//
// What callers rely on:
// - A package gets its folder name only once every file has its declared size and SHA-256 and
//   the whole folder has passed verify_ui_package. A failed fetch or write leaves the staging
//   folder, which the next attempt for that version removes first; a wrong file or a failed
//   verification removes it at once.
// - Every body is read only up to its limit (the feed to 64 KiB); every address from the service
//   must be https, or http to a loopback host. Files are written only into a staging folder
//   this check has created.
// - The prune after an install keeps the two newest packages and the one in use.
// - Log lines use the target mendly_desktop_lib::shell::ui_updates.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/shell/ui_package.h"
#include "mendly/app/shell/ui_updates.h"

namespace mendly::app::shell {
class Shell;
}

namespace mendly::app::core {

inline constexpr std::string_view kUiUpdatesLog = "mendly_desktop_lib::shell::ui_updates";

struct UiRelease {
  std::string version;
  std::string min_core;
  std::string base_url;
  friend bool operator==(const UiRelease&, const UiRelease&) = default;
};

// The feed's answer read strictly; the three texts required, other members skipped.
[[nodiscard]] std::expected<UiRelease, std::string> parse_ui_release(std::string_view bytes);

struct UiUpdateLimits {
  std::chrono::milliseconds first_wait{45'000};
  std::chrono::milliseconds every{21'600'000};
  std::size_t feed = 65'536;
  std::size_t manifest = 1'048'576;
  std::size_t signature = 16'384;
  std::size_t file = 52'428'800;
  std::size_t total = 52'428'800;
  std::size_t files = 500;
  std::chrono::milliseconds request_timeout{60'000};
};

// The version of a newly stored package, none when there is nothing newer, or the failure.
// `in_use` is the package being served, which the prune spares.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> check_ui_update(
    const std::filesystem::path& app_data_dir, std::string_view app_version, std::string_view server_url,
    std::string_view trusted_keys, const std::optional<shell::UiPackage>& in_use,
    const UiUpdateLimits& limits = {});

// The run's updater: the first check limits.first_wait after the call, each next one limits.every
// after the previous one ended, while the shell lives. A shell without an application-data
// folder skips a pass without a word.
void ui_update_task(std::weak_ptr<shell::Shell> app, std::string server_url, std::string trusted_keys,
                    shell::DelayedTask timer, UiUpdateLimits limits = {});

}  // namespace mendly::app::core
