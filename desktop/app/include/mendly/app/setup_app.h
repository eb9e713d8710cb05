#pragma once
// The setup hook: runs once on the shell's loop thread after the windows main and quick exist
// (both hidden). It builds and completes Core, loads the catalog, seeds the privacy filter, sets
// the UI language, builds the AgentClient, sets up the tray, the quick bar and the main window,
// registers both shared states and starts the background work. Only a missing application-data
// folder, a store that cannot be opened and a tray that cannot be made end the start-up; every
// other step logs its failure and goes on.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/runtime.h"
#include "mendly/app/core/windows/printer_names.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_updates.h"
#include "mendly/app/watch_loop.h"
#include "mendly/base/expected.h"
#include "mendly/base/time.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/platform/platform.h"

namespace mendly::app {

namespace core {
struct Core;
}

inline constexpr std::string_view kDatabaseFile = "mendly.sqlite";
inline constexpr std::string_view kCatalogUpdatesFolder = "catalog-updates";
inline constexpr std::string_view kBuiltinCatalogFolder = "catalog";

struct SetupContext {
  platform::Platform windows;
  std::vector<std::string> args;  // the command line without the program's name
  // The same shell the hook runs in, for the event sink and the tasks that outlive the hook.
  std::weak_ptr<shell::Shell> app;
  std::shared_ptr<base::Clock> clock = base::real_clock();
  // The repository's shared folder, the catalog's place in a development tree.
  std::filesystem::path dev_shared_dir;
  std::string_view trusted_keys;  // empty: the built-in trusted keys
  // The program's runtime, made before the hook and stopped after the shell's loop.
  core::RuntimeHandle runtime;
  // The front end's watchdog limit; the watchdog waits on a timer of `runtime`.
  shell::UiLimits ui_limits{};
  // The background watch's periods; its loop waits on timers of `runtime`.
  WatchLimits watch_limits{};
};

[[nodiscard]] base::Result<void> setup_app(shell::Shell& app, const SetupContext& context);

// The user's own names and this PC's facts into Core; the saved Wi-Fi networks and the installed
// printers given become aliases of the privacy filter, each step logged, start-up going on
// whatever fails.
void collect_private_names(core::Core& core, std::span<const std::string> saved_wifi,
                           std::span<const core::InstalledPrinter> printers);

// <resource folder>/catalog when it holds catalog.json, else <shared>/catalog with its scripts
// resolved from <shared>.
[[nodiscard]] common::CatalogLocation builtin_catalog_location(shell::Shell& app,
                                                               const std::filesystem::path& dev_shared_dir);

// Sets catalog and catalog_status: loaded, or rejected with the loader's or the check's reason
// (a catalog naming built-in tools this build lacks: "this app lacks built-in " and their ids).
void load_catalog_into_core(core::Core& core, const common::CatalogLocation& builtin,
                            const std::filesystem::path& downloads, std::string_view trusted_keys);

}  // namespace mendly::app
