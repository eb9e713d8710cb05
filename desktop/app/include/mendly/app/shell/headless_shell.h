#pragma once
// HeadlessShell: the shell without a display, for tests and for runs on a machine without one.
// Windows are state records, events sent to windows are kept in order, commands are invoked by
// name, and the user's side (tray clicks, the shortcut, closing or leaving a window) is played
// by calling the methods under "The user's side".
//
// Its loop thread is the thread that made it: run(), run_pending() and the user's-side methods
// belong there and answer "not_loop_thread" elsewhere; everything else of Shell may be called
// from any thread, as the port promises. Window operations change the records at once and raise
// no events of their own: show() does not move the focus (set_focus() does), and a focus change
// reaches handlers only when a test raises it.
//
// Single instance works across processes and across shells of one process: the first shell
// to claim holds an flock(2) lock on "<identifier>.lock" in the runtime folder and listens on
// the Unix socket "<identifier>.sock" beside it; a later one connects, checks that the peer is
// the same user, sends its start as one JSON line and waits for the first one's "ok".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/shell/shell.h"

namespace mendly::app::shell {

struct CapturedEvent;

// Whether the shell keeps the events it was sent for events() and events_received().
enum class KeepEvents { yes, no };

struct HeadlessOptions {
  ShellConfig config{};
  std::optional<std::filesystem::path> app_data_dir{};
  std::optional<std::filesystem::path> resource_dir{};
  // Where the single-instance lock and socket live: a folder of this user that nobody else may
  // write to (XDG_RUNTIME_DIR, or a test's own temporary folder). None: claims fail.
  std::optional<std::filesystem::path> runtime_dir{};
  LogicalSize screen{1920, 1080};  // what center() centres on
  // How long invoke() waits for a command that answers from another thread.
  std::chrono::milliseconds command_wait{10'000};
  KeepEvents keep_events = KeepEvents::yes;
  // Sees every event as it is sent, in the order the shell records them: it is called under the
  // shell's lock, so it must be quick and must not call the shell.
  std::function<void(const CapturedEvent&)> on_event{};
  // For a backend that serves more than the task queue on the loop thread (the browser shell's
  // page sockets). When both are set, run() waits for work in `wait` on the loop thread, which
  // may do the backend's own work there and returns once `wake` was called (a `wake` before the
  // `wait` makes it return at once); post() and quit() call `wake` from whichever thread they
  // run on.
  std::function<void()> wait{};
  std::function<void()> wake{};
};

// A window as the headless shell keeps it.
struct WindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  LogicalSize size{};
  LogicalPosition position{};

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// One event as it was sent: its name, its payload as the compact JSON text that the pages
// receive, whom it was addressed to (empty: every window), and the labels of the windows that
// received it, in window order.
struct CapturedEvent {
  std::string name;
  std::string payload;
  std::string target;
  std::vector<std::string> received_by;

  friend bool operator==(const CapturedEvent&, const CapturedEvent&) = default;
};

struct TrayState {
  RgbaImage icon;
  IconAsTemplate icon_as_template = IconAsTemplate::no;
  std::string tooltip;
  Menu menu;
  MenuOnLeftClick menu_on_left_click = MenuOnLeftClick::yes;
};

// Window operations whose failure a test can make the shell report.
enum class WindowOp { show, hide, unminimize, set_focus, center, set_size, is_visible, on_event };

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options);
  ~HeadlessShell() override;

  // --- Shell ---
  [[nodiscard]] const AppIdentity& identity() const noexcept override;
  [[nodiscard]] base::Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] base::Result<std::filesystem::path> resource_dir() const override;
  [[nodiscard]] const UpdaterSettings& updater_settings() const noexcept override;
  [[nodiscard]] const std::optional<std::string>& content_security_policy() const noexcept override;
  [[nodiscard]] std::optional<EmbeddedAsset> builtin_asset(std::string_view path) const override;
  [[nodiscard]] base::Result<InstanceRole> claim_single_instance(const Invocation& self,
                                                                 SecondInstanceHandler handler) override;
  [[nodiscard]] base::Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override;
  void set_command_dispatcher(CommandDispatcher dispatcher) override;
  [[nodiscard]] base::Result<int> run(SetupHook setup) override;
  [[nodiscard]] base::Result<void> post(Task task) override;
  void quit(int exit_code) override;
  [[nodiscard]] bool on_loop_thread() const noexcept override;
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override;
  [[nodiscard]] base::Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  [[nodiscard]] base::Result<void> emit_text(std::string_view event, std::string_view payload_json) override;
  [[nodiscard]] base::Result<void> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::json& payload) override;
  [[nodiscard]] base::Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconSpec spec) override;
  [[nodiscard]] std::shared_ptr<TrayIcon> tray(std::string_view id) override;
  [[nodiscard]] base::Result<void> register_shortcut(const Shortcut& shortcut,
                                                     ShortcutHandler handler) override;

  // --- Driving the loop without blocking ---

  // What run() does before it loops: creates the configured windows and calls `setup`.
  // run() after start() skips both and only loops.
  [[nodiscard]] base::Result<void> start(SetupHook setup);
  // Runs the tasks queued so far (and those they queue), without waiting; answers how many ran.
  std::size_t run_pending();
  // quit()'s exit code once it has been called.
  [[nodiscard]] std::optional<int> exit_code() const;

  // --- What the windows saw ---

  [[nodiscard]] std::optional<WindowState> window_state(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  [[nodiscard]] std::vector<CapturedEvent> events() const;
  // The events that reached windows bearing `label`, in the order they were sent.
  [[nodiscard]] std::vector<CapturedEvent> events_received(std::string_view label) const;
  void clear_events();
  [[nodiscard]] std::optional<TrayState> tray_state(std::string_view id) const;
  [[nodiscard]] std::vector<Shortcut> registered_shortcuts() const;

  // --- The user's side (on the loop thread) ---

  // The page of window `window` invokes a command; waits for its answer, running queued tasks
  // meanwhile. The message passes the configured permission set first (this shell implements
  // no shell command of its own). The shell's own failures (no dispatcher, no answer in time,
  // the loop ended) answer a JSON string error. Pages of this shell are the program's own
  // unless a test says otherwise with `origin`.
  [[nodiscard]] CommandAnswer invoke(std::string_view name, const nlohmann::json& args,
                                     std::string_view window = kMainWindow,
                                     PageOrigin origin = PageOrigin::local());
  // A webview request on a registered scheme ("mendui://localhost/index.html"), answered as
  // deliverable_response() gives it. "invalid_scheme" for an address of no registered scheme.
  [[nodiscard]] base::Result<SchemeResponse> fetch(std::string_view url);
  // The window's handlers see the event; then the shell does its own part unless one of them
  // prevented it: a close request closes the window, a focus change moves the focus.
  [[nodiscard]] base::Result<void> raise_window_event(std::string_view label, const WindowEvent& event);
  // The user minimizes the window: it stays visible and loses the focus.
  [[nodiscard]] base::Result<void> minimize(std::string_view label);
  // A choice in the tray icon's menu: "no_such_tray", or "invalid_menu" for an id the current
  // menu lacks or an item that is disabled. The quit item quits with 0 after the handler ran.
  [[nodiscard]] base::Result<void> click_tray_menu(std::string_view tray_id, std::string_view item_id);
  [[nodiscard]] base::Result<void> raise_tray_event(std::string_view tray_id, const TrayIconEvent& event);
  // "shortcut_unavailable" when the shortcut is not registered.
  [[nodiscard]] base::Result<void> press_shortcut(const Shortcut& shortcut, KeyState state);

  // --- The system's side ---

  // Another program holds the shortcut: registering it fails from now on.
  void reserve_shortcut(const Shortcut& shortcut);
  // From now on the operation on windows bearing `label` fails with `error` (none: works again).
  void set_window_failure(std::string_view label, WindowOp op, std::optional<base::Error> error);
  // From now on emit() and emit_to() fail with `error` (none: they work again).
  void set_emit_failure(std::optional<base::Error> error);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace mendly::app::shell
