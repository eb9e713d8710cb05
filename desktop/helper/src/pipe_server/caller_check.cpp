/*
 * Decides whether the process at the other end of the pipe may be served. A policy is built from
 * an environment variable and the helper's own path, and check_caller holds the peer against it:
 * by program path for the installed app, by user for development. check_peer_unchanged then asks
 * the pipe whether that peer is still the same one. Both return nullopt to accept and a reason to
 * refuse, and a failed lookup also refuses.
 */
#include "mendly/helper/caller_check.h"

#include <fmt/format.h>

#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/environment.h"

namespace mendly::helper {
namespace {

constexpr std::string_view kDesktopProgram = "mendly-desktop.exe";

}  // namespace

// Only the exact value "dev" selects the development policy; "Dev", an empty value or an unset
// variable all give the installed one.
PeerPolicy peer_policy_from(std::optional<std::string_view> variable,
                            const platform::OsResult<std::string>& own_program) {
  if (variable && base::text::is_valid_utf8(*variable) && *variable == "dev") return Development{};
  // With its own path unknown, the policy carries an empty app path, which no caller's program
  // matches.
  if (!own_program) return InstalledApp{};
  const auto folder_end = own_program->find_last_of("\\/");
  // The separator is kept: C:\Mendly\helper.exe has its last one at index 9, so the first 10
  // characters, C:\Mendly\, go in front of the program name.
  const std::string folder =
      folder_end == std::string::npos ? std::string() : own_program->substr(0, folder_end + 1);
  return InstalledApp{folder + std::string(kDesktopProgram)};
}

PeerPolicy peer_policy_from_env(const platform::Platform& windows) {
  std::optional<std::string> variable;
  if (windows.environment) variable = windows.environment->get(kPeerPolicyVariable);
  // Without a process backend the path counts as unreadable, so this ends in the empty app path
  // too.
  const auto own = windows.processes
                       ? windows.processes->own_image_path()
                       : platform::OsResult<std::string>(std::unexpected(platform::os_error("", 31)));
  return peer_policy_from(variable ? std::optional<std::string_view>(*variable) : std::nullopt, own);
}

std::string policy_text(const PeerPolicy& policy) {
  if (const auto* app = std::get_if<InstalledApp>(&policy)) return "installed app policy: " + app->app_path;
  return "development policy: same user";
}

platform::OsResult<std::vector<std::uint8_t>> process_user_sid(platform::Processes& processes,
                                                               std::optional<std::uint32_t> process_id) {
  return process_id ? processes.user_sid(*process_id) : processes.own_user_sid();
}

// The installed policy looks only at the program and the development policy only at the user.
std::optional<std::string> check_caller(platform::PipeStream& pipe, const PeerPolicy& policy,
                                        platform::Processes& processes, platform::FilePaths& paths) {
  auto pid = pipe.peer_process_id();
  if (!pid) return fmt::format("cannot tell which program is calling: {}", pid.error().rendered());

  if (const auto* app = std::get_if<InstalledApp>(&policy)) {
    auto program = common::process_image_path(processes, *pid);
    if (!program) {
      return fmt::format("cannot read the program of process {}: {}", *pid,
                         platform::os_error("", program.error()).rendered());
    }
    if (!common::same_file_path(paths, *program, app->app_path)) {
      return fmt::format("{} is not the app beside this helper", *program);
    }
    return std::nullopt;
  }

  auto caller = process_user_sid(processes, *pid);
  if (!caller) return fmt::format("cannot read the user of process {}: {}", *pid, caller.error().rendered());
  auto own = process_user_sid(processes, std::nullopt);
  if (!own) return fmt::format("cannot read my own user: {}", own.error().rendered());
  if (*caller != *own) return std::string("the caller runs as another user");
  return std::nullopt;
}

// serve_connection asks up to three times: before reading the request, after reading it, and
// before sending an outcome.
std::optional<std::string> check_peer_unchanged(platform::PipeStream& pipe, platform::PeerCheck check) {
  auto change = pipe.peer_change(check);
  if (!change)
    return fmt::format("cannot tell whether the caller is still the one checked: {}",
                       change.error().rendered());
  switch (*change) {
    case platform::PeerChange::none:
      return std::nullopt;
    case platform::PeerChange::ended:
      return std::string("the caller ended before it was served");
    case platform::PeerChange::program_changed:
      return std::string("the caller runs another program since it was checked");
    case platform::PeerChange::other_sender:
      return std::string("another process wrote on the caller's connection");
    case platform::PeerChange::shared:
    // A value not listed here is refused like a shared connection instead of passing.
    default:
      return std::string("another process holds the caller's connection");
  }
}

}  // namespace mendly::helper
