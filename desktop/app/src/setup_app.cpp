/*
 * Brings the program up: it opens the store as a Core, fills that with built-in functions, private
 * names and the catalog, and then shares it with the agent client, the tray and the background
 * tasks. The order matters, because whatever changes the Core must come before it is shared, and
 * the Core and the client must be in the app's state before the connection and the pages start. A
 * missing data folder, a store that does not open or a tray that fails ends the setup. A rejected
 * catalog is recorded in the Core's status, and the program starts without one.
 */
#include "mendly/app/setup_app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/steady_timer.hpp>

#include <system_error>
#include <variant>

#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/connection/core_events.h"
#include "mendly/app/core/connection/websocket_url.h"
#include "mendly/app/core/control/control_actions.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/open_at_login.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/redact/alias_seed.h"
#include "mendly/app/core/runtime_asio.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/app/core/ui_package_updates.h"
#include "mendly/app/core/watch/watch_cards.h"
#include "mendly/app/core/web_url.h"
#include "mendly/app/core/windows/own_names.h"
#include "mendly/app/core/windows/printer_names.h"
#include "mendly/app/core/windows/wifi_names.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/shell/quick_bar/quick_bar.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/app/watch_loop.h"
#include "mendly/base/log.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/common/trusted_keys.h"

namespace mendly::app {
namespace {

constexpr std::string_view kSetupAppLog = "mendly_desktop_lib";
constexpr std::string_view kCoreLogTarget = "mendly_desktop_lib::core";

// A close request hides the main window; the program goes on in the tray.
void hide_main_window_on_close(shell::Shell& app) {
  const auto main = app.window(shell::kMainWindow);
  if (!main) return;
  (void)main->on_event([](shell::Shell&, shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::close_requested) return shell::DefaultAction::keep;
    (void)window.hide();
    // Without this answer the default action would go on to close the window that was just hidden.
    return shell::DefaultAction::prevent;
  });
}

// A timer on the runtime's task thread; what runs when it is due goes to the blocking pool, as
// it may touch files. A stopped runtime drops it unrun.
shell::DelayedTask runtime_timer(const core::RuntimeHandle& runtime) {
  return [runtime](std::chrono::milliseconds delay, std::function<void()> task) {
    (void)runtime.spawn([runtime, delay, task = std::move(task)]() mutable {
      boost::asio::io_context* io = core::runtime_io_context(runtime);
      // Without an io_context no timer can be set, so the task is dropped.
      if (io == nullptr) return;
      auto timer = std::make_shared<boost::asio::steady_timer>(*io, delay);
      // The handler holds the shared pointer to its own timer. Without it the timer would be
      // destroyed at the end of this block, which cancels the wait.
      timer->async_wait(
          [runtime, timer, task = std::move(task)](const boost::system::error_code& error) mutable {
            // A cancelled wait calls the handler too, with an error set; the task must not run
            // then.
            if (!error) (void)runtime.spawn_blocking(std::move(task));
          });
    });
  };
}

}  // namespace

// Writes into the Core, so it must run before the Core is shared. The two kinds of alias are
// independent: when one cannot be added, that is logged and the other is still tried. The success
// messages give counts and not the names, which are private.
void collect_private_names(core::Core& core, std::span<const std::string> saved_wifi,
                           std::span<const core::InstalledPrinter> printers) {
  const platform::Platform& windows = core.runner.ports;
  core.own_names = core::local_private_names(windows);
  core.device = core::device_facts(windows);

  if (auto added = core::redact::add_wifi_aliases(core.store, saved_wifi); !added) {
    base::log::warn(kCoreLogTarget, "the saved Wi-Fi networks could not be added: {}", added.error().text());
  } else if (*added > 0) {
    base::log::info(kCoreLogTarget, "{} saved Wi-Fi network(s) added to the privacy filter", *added);
  }
  if (auto added = core::redact::add_printer_aliases(core.store, printers); !added) {
    base::log::warn(kCoreLogTarget, "the printers could not be added: {}", added.error().text());
  } else if (*added > 0) {
    base::log::info(kCoreLogTarget, "{} printer(s) added to the privacy filter", *added);
  }
}

// A catalog beside the program's resources wins over the one in the development folder, but only
// if its catalog.json exists. The check takes an error code, so a missing or unreadable folder
// leads to the fallback instead of an exception.
common::CatalogLocation builtin_catalog_location(shell::Shell& app,
                                                 const std::filesystem::path& dev_shared_dir) {
  if (auto resources = app.resource_dir()) {
    const std::filesystem::path beside = *resources / kBuiltinCatalogFolder;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(beside / "catalog.json", error))) {
      return common::catalog_location_same(beside);
    }
  }
  return common::catalog_location(dev_shared_dir / kBuiltinCatalogFolder, dev_shared_dir);
}

// Keeps the status and the catalog in step: both rejections also reset the catalog, so no older
// one stays in use under a rejected status.
void load_catalog_into_core(core::Core& core, const common::CatalogLocation& builtin,
                            const std::filesystem::path& downloads, std::string_view trusted_keys) {
  const functions::BuiltinRegistry& registry = core.runner.builtins;
  // Refuses a catalog that needs built-in functions this build does not have, and names them in
  // the error. The registry is looked at when the check runs, so it must be filled before this
  // function is called.
  const common::AcceptUpdate accept =
      [&registry](const common::LoadedCatalog& candidate) -> std::expected<void, std::string> {
    const auto missing =
        core::missing_builtins(candidate.catalog, common::Platform::windows,
                               [&registry](std::string_view id) { return registry.contains(id); });
    if (!missing.empty())
      return std::unexpected(fmt::format("this app lacks built-in {}", fmt::join(missing, ", ")));
    return {};
  };
  auto best = common::load_best_catalog(builtin, downloads, common::Platform::windows, trusted_keys, accept);
  if (!best) {
    core.catalog_status = common::CatalogStatusRejected{best.error().text()};
    core.catalog.reset();
    return;
  }
  // The loader checks only downloads; the built-in catalog must fit this build as well.
  if (auto fits = accept(best->catalog); !fits) {
    core.catalog_status = common::CatalogStatusRejected{fits.error()};
    core.catalog.reset();
    return;
  }
  // The status reads the catalog, so it is made before the next line moves the catalog away.
  core.catalog_status = common::catalog_status_loaded(best->catalog, best->source);
  core.catalog = std::move(best->catalog);
}

base::Result<void> setup_app(shell::Shell& app, const SetupContext& context) {
  const bool login = core::started_at_login(context.args);
  // The database and the catalog downloads both live in this folder, so without it the setup ends
  // before anything is opened.
  MENDLY_TRY(const std::filesystem::path data_dir, app.app_data_dir());

  auto opened = core::open_core((data_dir / kDatabaseFile).string(), context.windows,
                                core::CoreOptions{.clock = context.clock});
  if (!opened) return std::unexpected(base::Error{"store_failed", opened.error().text()});
  core::Core core = std::move(*opened);

  // The stored request is taken only on a start at login. Any other start shows the window anyway
  // and, as || stops at the first true, leaves the request for a later login.
  const bool show_main = !login || core::take_show_next_start(core.store);
  core::sync_open_at_login(context.windows, core.store);
  // Must come before load_catalog_into_core, which refuses a catalog whose built-ins are not in
  // the registry yet.
  functions::register_builtin_functions(core.runner.builtins);
  if (context.windows.known_folders) {
    if (auto holding = functions::holding_folder_path(*context.windows.known_folders)) {
      functions::start_holding_sweep(context.windows.file_system, std::move(*holding), context.clock);
    }
  }
  // The profiles' XML is read here for the network names alone and dropped with the list.
  const auto saved_wifi = context.windows.wlan ? functions::read_saved_wifi(*context.windows.wlan)
                                               : std::vector<core::WlanInterfaceProfiles>{};
  collect_private_names(core, core::saved_wifi_names(saved_wifi),
                        core::printer_names(functions::spooler_printer_names(core.runner.ports)));

  const common::CatalogLocation builtin = builtin_catalog_location(app, context.dev_shared_dir);
  // Keys given in the context replace the built-in ones; they are not added to them.
  const std::string_view keys =
      context.trusted_keys.empty() ? common::builtin_trusted_keys() : context.trusted_keys;
  // The Core needs its own copy, since keys is only a view; the page updates below read the keys
  // from the shared Core.
  core.trusted_keys = std::string(keys);
  load_catalog_into_core(core, builtin, data_dir / kCatalogUpdatesFolder, keys);
  base::log::info(kSetupAppLog, "catalog: {}", common::catalog_status_debug(core.catalog_status));
  core::recover_interrupted_changes(core);

  core::set_ui_language(core::effective_language(core.store, core::system_ui_languages(context.windows)));

  // From here on Core is shared and never changed.
  const auto shared = std::make_shared<core::Core>(std::move(core));
  core::ConnectionConfig config{
      .ws_url = core::websocket_url(shared->server_url),
      .app_version = std::string(core::kProgramVersion),
      .app_data_dir = data_dir,
  };
  const auto client = core::new_agent_client(shared, core::core_event_sink(context.app), std::move(config),
                                             context.runtime,
                                             core::control_actions(shared->runner.ports, shared->runner.clock));

  // The tray is required, because a closed main window is only hidden and the program goes on in
  // the tray. The shortcut below is optional: when it is not available, that is only logged.
  MENDLY_TRY_VOID(shell::setup_tray(app, core::shell_url_opener(shared->runner.ports.shell)));
  const auto last_scan = core::load_last_scan(*shared);
  shell::update_tray_icon(app, core::scan_attention_level(last_scan));
  if (auto shortcut = shell::register_quick_shortcut(app); !shortcut) {
    base::log::warn(kSetupAppLog, "Alt+Space is not available: {}", shortcut.error());
  }
  shell::hide_quick_bar_on_blur(app);
  hide_main_window_on_close(app);
  if (show_main) shell::show_main_window(app);

  (void)app.state().manage(shared);
  (void)app.state().manage(client);
  manage_shell_handle(context.app.lock());

  // The connection starts after the Core and the client are in the app's state, because commands
  // look up the Core there and run() finds the client there to shut it down.
  core::start_connection(*client);
  shell::start_ui(app, runtime_timer(context.runtime), context.ui_limits);
  const auto handle = context.app.lock();
  core::ui_update_task(handle, shared->server_url, shared->trusted_keys, runtime_timer(context.runtime));
  watch_loop(handle, shared, context.runtime, context.watch_limits);
  return {};
}

}  // namespace mendly::app
