#pragma once
// Whether the privileged helper is there and working, and installing or removing it from inside
// the app: the helper program does the service work; this starts it elevated with --install or
// --uninstall, waits for it, reads the service's state and tells the user in the UI language
// what went wrong.
//
// What callers rely on:
// - Nothing here keeps state; every answer is read afresh (the pipe, the service, the file).
// - A failure to read the service's state is never an error: it only makes the state
//   not_registered or unsupported.
// - The helper program is started elevated only from a Program Files folder: a copy in a folder
//   the user can write to could be replaced while Windows asks, and then the other program would
//   get the rights. Install and removal both fail with the Program Files text otherwise.
// - install_helper and uninstall_helper block for up to the elevated wait (two minutes); callers
//   run them on a thread that may block (the blocking pool), never on one the connection shares.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct Core;

enum class HelperState { not_registered, enabled, requires_approval, not_found, unsupported };

[[nodiscard]] std::string_view helper_state_name(HelperState state) noexcept;

struct HelperStatus {
  HelperState state = HelperState::not_found;
  bool reachable = false;
  std::optional<std::string> detail;  // the Program Files text, with unsupported only

  friend bool operator==(const HelperStatus&, const HelperStatus&) = default;
};

// {"state":...,"reachable":...} with "detail" after them when there is one.
[[nodiscard]] std::string helper_status_json(const HelperStatus& status);

struct HelperSetupLimits {
  std::chrono::milliseconds elevated_wait{120'000};
};

// mendly-helper.exe in the running program's folder, when its metadata can be read.
[[nodiscard]] std::optional<std::string> installed_helper_path(const platform::Platform& windows);

[[nodiscard]] HelperState query_helper_service(const platform::Platform& windows);

// Starts the helper program elevated with `switch_` (--install or --uninstall) and waits for it;
// the error is the text for the user.
[[nodiscard]] std::expected<void, std::string> run_helper_elevated(const platform::Platform& windows,
                                                                   std::string_view switch_,
                                                                   const HelperSetupLimits& limits = {});

[[nodiscard]] std::expected<HelperStatus, std::string> install_helper(const platform::Platform& windows,
                                                                      bool reachable,
                                                                      const HelperSetupLimits& limits = {});
[[nodiscard]] std::expected<HelperStatus, std::string> uninstall_helper(const platform::Platform& windows,
                                                                        const HelperSetupLimits& limits = {});

// The command bodies; the command surface calls them, the last two on the blocking pool.
[[nodiscard]] HelperStatus helper_status(const Core& core);
[[nodiscard]] std::expected<HelperStatus, std::string> helper_install(const Core& core,
                                                                      const HelperSetupLimits& limits = {});
[[nodiscard]] std::expected<HelperStatus, std::string> helper_uninstall(const platform::Platform& windows,
                                                                        const HelperSetupLimits& limits = {});

}  // namespace mendly::app::core
