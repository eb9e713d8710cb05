/*
 * Notices when a loaded UI package does not come up, and marks it as failed. start_ui hands the
 * timer a check for the package; ui_ready sets the shared ScreensReported flag when the screens
 * call in; when the check runs and finds the flag unset, it writes the marker file into the
 * package's directory. The built-in UI is not watched.
 */
#include "mendly/app/shell/ui_updates.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kUiUpdatesLog = "mendly_desktop_lib::shell::ui_updates";

// Creates or replaces the file; the error is the system's text.
std::expected<void, std::string> write_marker(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const auto failure = [](int number) {
    return std::unexpected(
        fmt::format("{} (os error {})", std::error_code(number, std::generic_category()).message(), number));
  };
  // errno was cleared before the call, so 0 here means fopen gave no reason and EIO stands in for
  // it.
  if (file == nullptr) return failure(errno == 0 ? EIO : errno);
  const bool written =
      std::fwrite(kUiFailedText.data(), 1, kUiFailedText.size(), file) == kUiFailedText.size();
  // Kept before fclose, which may overwrite errno. fclose comes first in the condition below, so
  // the file is closed after a short write too, and the write's error wins over the close's.
  const int write_error = errno;
  if (std::fclose(file) != 0 || !written) return failure(written ? errno : write_error);
  return {};
}

}  // namespace

std::shared_ptr<ScreensReported> screens_reported(Shell& app) {
  if (auto flag = app.state().get<ScreensReported>()) return flag;
  (void)app.state().manage(std::make_shared<ScreensReported>());
  return app.state().get<ScreensReported>();  // the first one registered, whoever it was
}

void ui_ready(ScreensReported& screens) {
  if (screens.report()) base::log::info(kUiUpdatesLog, "the screens reported in");
}

void check_ui_started(const UiPackage& package, const ScreensReported& screens, const UiLimits& limits) {
  if (screens.reported()) return;
  base::log::error(
      kUiUpdatesLog, "UI package {} did not start within {} s; it is skipped from the next launch",
      package.version, std::chrono::duration_cast<std::chrono::seconds>(limits.start_wait).count());
  if (auto written = write_marker(package.dir / kUiFailedMarker); !written) {
    base::log::error(kUiUpdatesLog, "could not mark UI package {} as failed: {}", package.version,
                     written.error());
  }
}

void ui_start_watchdog(UiPackage package, std::shared_ptr<const ScreensReported> screens,
                       const DelayedTask& timer, UiLimits limits) {
  // The task owns its package and a share of the flag, so it does not depend on the caller's
  // objects when it runs.
  timer(limits.start_wait, [package = std::move(package), screens = std::move(screens), limits] {
    check_ui_started(package, *screens, limits);
  });
}

void start_ui(Shell& app, const DelayedTask& timer, UiLimits limits) {
  const auto server = ui_server(app);
  if (!server) return;
  const UiServerState& state = server->state(app);
  if (!state || !timer) return;
  ui_start_watchdog(*state, screens_reported(app), timer, limits);
}

}  // namespace mendly::app::shell
