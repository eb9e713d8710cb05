/*
 * Reports the state of the helper's Windows service and installs or removes it by running the
 * helper program elevated with a switch. The state is worked out afresh on each query from three
 * things: whether the program lies beside this one, whether the service runs, and whether the
 * folder is under Program Files. Install and uninstall wait for the elevated process, judge it by
 * its exit code and then query the state again. Errors of the elevated run come back as texts for
 * the user.
 */
#include "mendly/app/core/helper/helper_setup.h"

#include "mendly/app/core/core.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/services.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kServiceName = "MendlyHelper";

// Only unsupported carries a detail, since there the user has to move the program before anything
// else can work.
HelperStatus status_of(HelperState state, bool reachable) {
  HelperStatus status{.state = state, .reachable = reachable, .detail = std::nullopt};
  if (state == HelperState::unsupported) status.detail = std::string(ui_texts().helper_needs_program_files);
  return status;
}

// A failure at any step, a service that does not exist included, counts as not running. Only
// connect and query rights are asked for.
bool is_running(const platform::Platform& windows) {
  auto manager = windows.services->open_manager(platform::manager_access::connect);
  if (!manager) return false;
  auto service = (*manager)->open_service(kServiceName, platform::service_access::query_status);
  if (!service) return false;
  auto status = (*service)->query_status();
  return status && status->current_state == platform::service_state::running;
}

}  // namespace

std::string_view helper_state_name(HelperState state) noexcept {
  switch (state) {
    case HelperState::not_registered:
      return "not_registered";
    case HelperState::enabled:
      return "enabled";
    case HelperState::requires_approval:
      return "requires_approval";
    case HelperState::unsupported:
      return "unsupported";
    case HelperState::not_found:
    default:
      return "not_found";
  }
}

std::string helper_status_json(const HelperStatus& status) {
  base::json::ObjectWriter out;
  out.field("state", helper_state_name(status.state)).field("reachable", status.reachable);
  if (status.detail) out.field("detail", *status.detail);
  return std::move(out).finish();
}

// canonical_path serves only as a test that the file exists. The path returned is the one built
// from our own folder, not the resolved one.
std::optional<std::string> installed_helper_path(const platform::Platform& windows) {
  auto own = windows.processes->own_image_path();
  if (!own) return std::nullopt;
  const auto folder_end = own->find_last_of('\\');
  if (folder_end == std::string::npos) return std::nullopt;
  std::string path = own->substr(0, folder_end + 1) + "mendly-helper.exe";
  // Its metadata must be readable: the file is there.
  if (!windows.file_paths->canonical_path(path)) return std::nullopt;
  return path;
}

// The order matters. A missing program wins over a running service, and a running service is
// enabled wherever the program lies. An installed but stopped service is not told apart from one
// never installed: under Program Files both give not_registered.
HelperState query_helper_service(const platform::Platform& windows) {
  const auto helper = installed_helper_path(windows);
  if (!helper) return HelperState::not_found;
  if (is_running(windows)) return HelperState::enabled;
  return common::is_under_program_files(*windows.known_folders, *windows.file_paths, *helper)
             ? HelperState::not_registered
             : HelperState::unsupported;
}

std::expected<void, std::string> run_helper_elevated(const platform::Platform& windows,
                                                     std::string_view switch_,
                                                     const HelperSetupLimits& limits) {
  const UiTexts& texts = ui_texts();
  const auto helper = installed_helper_path(windows);
  if (!helper) return std::unexpected(std::string(texts.helper_missing));
  // Only a copy the user cannot replace while Windows asks gets administrator rights.
  if (!common::is_under_program_files(*windows.known_folders, *windows.file_paths, *helper)) {
    return std::unexpected(std::string(texts.helper_needs_program_files));
  }
  auto started = windows.shell->run_elevated(*helper, switch_);
  if (!started) {
    if (started.error().code == platform::win_error::cancelled)
      return std::unexpected(std::string(texts.helper_declined));
    return std::unexpected(fill_text(texts.helper_start_failed, {started.error().rendered()}));
  }
  // The start succeeded but gave no process to wait for, so the result cannot be known and is not
  // taken as success.
  if (!*started) return std::unexpected(std::string(texts.helper_no_result));
  auto ended = (*started)->wait(limits.elevated_wait);
  // A process still running goes on by itself.
  if (!ended || !*ended) return std::unexpected(std::string(texts.helper_too_slow));
  // An exit code that cannot be read becomes 1 and so counts as a failed setup; only a readable 0
  // is success.
  const std::uint32_t code = (*started)->exit_code().value_or(1);
  if (code != 0) return std::unexpected(fill_text(texts.helper_setup_failed, {std::to_string(code)}));
  return {};
}

// reachable is the caller's value from before the run, while the state is read after it. A first
// install can therefore answer enabled with reachable false, until helper_status is asked again.
std::expected<HelperStatus, std::string> install_helper(const platform::Platform& windows, bool reachable,
                                                        const HelperSetupLimits& limits) {
  if (auto run = run_helper_elevated(windows, "--install", limits); !run) return std::unexpected(run.error());
  return status_of(query_helper_service(windows), reachable);
}

// Reports the pipe as unreachable without probing for it; the state itself is still queried.
std::expected<HelperStatus, std::string> uninstall_helper(const platform::Platform& windows,
                                                          const HelperSetupLimits& limits) {
  if (auto run = run_helper_elevated(windows, "--uninstall", limits); !run)
    return std::unexpected(run.error());
  return status_of(query_helper_service(windows), false);
}

// The runner's pipes must be set, as they are used here without a check. State and reachability
// are measured separately, so they can disagree while the service starts or stops.
HelperStatus helper_status(const Core& core) {
  const bool reachable = helper_pipe_present(*core.runner.helper.pipes, core.runner.helper.pipe_name);
  return status_of(query_helper_service(core.runner.ports), reachable);
}

std::expected<HelperStatus, std::string> helper_install(const Core& core, const HelperSetupLimits& limits) {
  // Measured before the helper program starts, not after.
  const bool reachable = helper_pipe_present(*core.runner.helper.pipes, core.runner.helper.pipe_name);
  return install_helper(core.runner.ports, reachable, limits);
}

std::expected<HelperStatus, std::string> helper_uninstall(const platform::Platform& windows,
                                                          const HelperSetupLimits& limits) {
  return uninstall_helper(windows, limits);
}

}  // namespace mendly::app::core
