#pragma once
// Shell: the desktop program's port to its webview application shell. Backends: headless
// (in-process, for tests and runs without a display), gtk (WebKitGTK windows, appindicator
// tray, keybinder shortcut) and browser (the front end in a browser over a loopback WebSocket
// bridge). The program is written against this class only.
//
// What callers rely on:
// - One main-loop thread. Every callback the shell makes (setup hook, command dispatcher,
//   window, tray, menu and shortcut handlers, the single-instance handler, tasks given to
//   post()) runs on it, one at a time. Every operation of the shell, its windows and its tray
//   icons may be called from any thread: the backend carries it to the loop and hands back
//   the result.
// - Failures are values with a snake_case code: "window_closed", "no_such_tray",
//   "tray_exists", "invalid_icon", "invalid_menu", "invalid_size", "shortcut_unavailable",
//   "scheme_taken", "invalid_scheme", "loop_ended", "not_loop_thread", "no_app_data_dir",
//   "no_resource_dir", "single_instance_failed", "event_not_sent", "already_started". What a backend cannot
//   do at all answers "not_supported", never a silent success.
// - Every message from a page passes the configured permission set (ShellConfig::authority,
//   command_authority.h) before anything runs: a refused one is answered with its error, a
//   granted shell command the backend does not implement with "Command {name} not found", and
//   only program commands reach the dispatcher, with the page's origin as the backend knows it.
// - Events carry JSON payloads; a window that does not listen for an event simply does not see
//   it, which is no failure. Events to one window go to every window bearing that label.
//
// Program start, in this order: claim_single_instance() (a secondary instance has handed its
// start over and ends), register_scheme("mendui"), set_command_dispatcher(), then run(setup):
// the shell creates the configured windows, calls the setup hook on the loop thread and loops
// until quit(). Global shortcuts need no set-up of their own; the setup hook registers them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/shell/app_config.h"
#include "mendly/app/shell/builtin_assets.h"
#include "mendly/app/shell/commands.h"
#include "mendly/app/shell/managed_state.h"
#include "mendly/app/shell/scheme.h"
#include "mendly/app/shell/shortcut.h"
#include "mendly/app/shell/tray.h"
#include "mendly/app/shell/window.h"
#include "mendly/base/expected.h"

namespace mendly::app::shell {

inline constexpr std::string_view kUiScheme = "mendui";

// A start of the program: its command-line arguments (without the program's own name) and
// its working folder.
struct Invocation {
  std::vector<std::string> args;
  std::string working_dir;

  friend bool operator==(const Invocation&, const Invocation&) = default;
};

enum class InstanceRole {
  primary,    // this process is the one instance; later starts reach its handler
  secondary,  // another instance runs and has been handed this start; end this process
};

// Runs in the running instance, on its loop thread, once for every later start.
using SecondInstanceHandler = std::function<void(Shell&, const Invocation&)>;

// Runs once on the loop thread after the configured windows exist; an error ends run().
using SetupHook = std::function<base::Result<void>(Shell&)>;

using Task = std::function<void()>;

class Shell {
 public:
  virtual ~Shell() = default;
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- Identity, folders, settings -------------------------------------------------------

  [[nodiscard]] virtual const AppIdentity& identity() const noexcept = 0;
  // The per-user application-data folder (on Windows: RoamingAppData joined with the
  // identifier). Not created here. "no_app_data_dir" when the system gives none.
  [[nodiscard]] virtual base::Result<std::filesystem::path> app_data_dir() const = 0;
  // The folder of the running program's resources (on Windows: the program's own folder).
  // "no_resource_dir" when it cannot be found.
  [[nodiscard]] virtual base::Result<std::filesystem::path> resource_dir() const = 0;
  [[nodiscard]] virtual const UpdaterSettings& updater_settings() const noexcept = 0;
  // The content security policy configured for the program's pages, if any.
  [[nodiscard]] virtual const std::optional<std::string>& content_security_policy() const noexcept = 0;
  // The built-in web front end's answer for a request path, as BuiltinAssetLookup::get gives it
  // (its fallbacks, decompressed bytes, a page's policy header); none when nothing is built in
  // or nothing answers.
  [[nodiscard]] virtual std::optional<EmbeddedAsset> builtin_asset(std::string_view path) const = 0;

  // --- Program start ----------------------------------------------------------------------

  // Makes this process the one instance of the program for the current user, or hands `self`
  // to the instance that already runs. Call once, before run(); `handler` is called for every
  // later start while this instance runs.
  [[nodiscard]] virtual base::Result<InstanceRole> claim_single_instance(const Invocation& self,
                                                                         SecondInstanceHandler handler) = 0;

  // One handler per scheme name (lower-case letters, digits, "+", "-", "."; "invalid_scheme"
  // otherwise); a second one for the same name is refused with "scheme_taken". Before run().
  [[nodiscard]] virtual base::Result<void> register_scheme(std::string_view scheme,
                                                           SchemeHandler handler) = 0;

  // The one dispatcher of the front end's commands; replaces any earlier one.
  virtual void set_command_dispatcher(CommandDispatcher dispatcher) = 0;

  // Creates the configured windows, calls `setup` on the loop thread, then runs the loop on the
  // calling thread until quit(). Answers quit()'s exit code, or the setup hook's error with its
  // message prefixed by "Failed to setup app: ". Called once, on the thread that made the shell
  // ("not_loop_thread" otherwise).
  [[nodiscard]] virtual base::Result<int> run(SetupHook setup) = 0;

  // --- Main loop ----------------------------------------------------------------------------

  // Queues `task` to run on the loop thread, after the tasks queued before it. "loop_ended"
  // once the loop has ended; a task still queued then is dropped unrun.
  [[nodiscard]] virtual base::Result<void> post(Task task) = 0;
  // Ends the loop; run() answers `exit_code`. From any thread.
  virtual void quit(int exit_code) = 0;
  [[nodiscard]] virtual bool on_loop_thread() const noexcept = 0;

  // --- Windows and events -------------------------------------------------------------------

  // The window with this label (compared exactly), or null when there is none.
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // The event to every window of the program.
  [[nodiscard]] virtual base::Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;
  // The same with a payload already written as JSON text, delivered exactly as written (records
  // whose members keep their declared order). The text must be one valid JSON value.
  [[nodiscard]] virtual base::Result<void> emit_text(std::string_view event,
                                                     std::string_view payload_json) = 0;
  // The event to every window bearing `label`; none bearing it is no failure.
  [[nodiscard]] virtual base::Result<void> emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::json& payload) = 0;

  // --- Tray and global shortcut ---------------------------------------------------------

  // "tray_exists" when an icon with that id exists already; "invalid_icon", "invalid_menu".
  [[nodiscard]] virtual base::Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconSpec spec) = 0;
  // The tray icon with this id, or null.
  [[nodiscard]] virtual std::shared_ptr<TrayIcon> tray(std::string_view id) = 0;

  // Registers a global shortcut with its handler. "shortcut_unavailable" when the system or
  // another program holds it, or this program registered it already.
  [[nodiscard]] virtual base::Result<void> register_shortcut(const Shortcut& shortcut,
                                                             ShortcutHandler handler) = 0;

  // --- Managed state ------------------------------------------------------------------------

  [[nodiscard]] ManagedState& state() noexcept { return state_; }

 private:
  ManagedState state_;
};

}  // namespace mendly::app::shell
