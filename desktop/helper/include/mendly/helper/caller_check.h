#pragma once
// Who may use the helper: the PeerPolicy chosen once at start, and the check of the process at
// the other end of one connection, identified through the pipe alone, never through anything it
// writes.
//
// What callers rely on:
// - check_caller reads nothing from the pipe and gives nothing for an accepted caller, or the
//   reason (for standard error only; the caller learns only peer_refused).
// - Every failure to identify the caller refuses it.
// - Beyond the id the system recorded when the client connected, the process behind it must
//   still be that process, running the same program, alone with its end of the connection
//   (NamedPipes' peer_change); check_peer_unchanged says why not. A POSIX client could
//   otherwise run the desktop program under its id once its request is written, or hand the
//   connection to a child.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/platform/file_paths.h"
#include "mendly/platform/named_pipes.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/processes.h"

namespace mendly::helper {

inline constexpr const char* kPeerPolicyVariable = "MENDLY_HELPER_PEER_POLICY";

// Only a process whose program file is `app_path` (the desktop program beside the helper).
struct InstalledApp {
  std::string app_path;
  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};
// Any process of the helper's own user.
struct Development {
  friend bool operator==(const Development&, const Development&) = default;
};

using PeerPolicy = std::variant<InstalledApp, Development>;

// Development when the variable is exactly "dev"; otherwise InstalledApp with mendly-desktop.exe
// beside `own_program`, or with an empty path (which no caller matches) when that is unknown.
[[nodiscard]] PeerPolicy peer_policy_from(std::optional<std::string_view> variable,
                                          const platform::OsResult<std::string>& own_program);
// The same from this process's environment and program file.
[[nodiscard]] PeerPolicy peer_policy_from_env(const platform::Platform& windows);

// "installed app policy: {app_path}" or "development policy: same user".
[[nodiscard]] std::string policy_text(const PeerPolicy& policy);

// The SID bytes of process `process_id`'s user, or of this process's when none is given.
[[nodiscard]] platform::OsResult<std::vector<std::uint8_t>> process_user_sid(
    platform::Processes& processes, std::optional<std::uint32_t> process_id);

[[nodiscard]] std::optional<std::string> check_caller(platform::PipeStream& pipe, const PeerPolicy& policy,
                                                      platform::Processes& processes,
                                                      platform::FilePaths& paths);

// Nothing while the caller is the process that was checked; else the reason. `check` says
// whether to look for another process holding the caller's end too.
[[nodiscard]] std::optional<std::string> check_peer_unchanged(platform::PipeStream& pipe,
                                                              platform::PeerCheck check);

}  // namespace mendly::helper
