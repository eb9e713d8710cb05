#pragma once
// BrowserShell: the front end in a browser (Debian's Chromium under Playwright) against the real
// program. It keeps windows, tray, shortcut and single instance as the headless shell does
// (their records are the headless shell's), and adds a small HTTP server on 127.0.0.1 that
// serves the program's pages and a WebSocket command bridge. It starts only when asked for
// (mendly-desktop --shell=browser) and never listens beyond loopback.
//
// Who may talk to it. A loopback port is open to every local process and to every page of every
// browser on the machine, and the commands can delete the account or install the helper, so:
// - Each run makes a random token (32 bytes, hex). It is handed over once, as the address
//   "http://127.0.0.1:<port>/__open?token=<token>" (open_url()); the program prints it on
//   standard output and keeps it in a 0600 file of the simulated PC's run folder, never in the
//   log. GET /__open with the right token (compared in constant time) sets the cookie
//   "mendly_bridge" (HttpOnly, SameSite=Strict, Path=/) and redirects to "/".
// - Every other request, and the WebSocket upgrade, needs that cookie and the Host header
//   "127.0.0.1:<port>" exactly (a rebound DNS name arrives with its own Host). The upgrade and
//   every request that changes something (POST under /__shell/) also need the Origin
//   "http://127.0.0.1:<port>" exactly: SameSite does not part two loopback ports, they are one
//   site, so a page of another port would carry the cookie. A refusal is 403 with no detail.
//
// What it serves:
// - Pages: every GET outside /__ goes to the handler registered for the "mendui" scheme (the
//   program's serve_ui_request: the built-in front end or the package in use), as the webview
//   would ask it. Into every text/html answer the shell puts <script src="/__bridge.js"> as the
//   first script of the page.
// - /__bridge.js: puts the bridge object (below) on the page before the page's own script runs,
//   and makes navigator.userAgent name Windows, as the program's own web view does.
// - /__bridge?label=main|quick: the WebSocket of one page of that window. Frames to the program
//   are {"id": <integer>, "cmd": <name>, "args": <object>}; back come {"id", "ok": true,
//   "value"} or {"id", "ok": false, "error"} once per id, and {"event", "payload"} for events.
//   Frames are read with the strict reader (depth limit 128, duplicate members refused) up to
//   BrowserLimits::frame_bytes; an unreadable frame is answered with an error for its id when
//   one can be read from it, and dropped otherwise. A frame over the size limit ends the socket.
//   Each page has one ordered outgoing queue; a page whose queue holds more than
//   BrowserLimits::queue_bytes (it stopped reading) loses its socket, and nobody waits for it.
//   The server's own thread answers the HTTP requests and takes the upgrades; the bridge's
//   sockets are then served on the loop thread while run() waits for tasks, as a web view's
//   messages reach the program on its UI thread, so a command and its answer need no hand-over
//   between threads. A frame longer than 256 KiB is read to its end and checked on a thread of
//   its own, and the loop gets only the finished call: that page reads no further frame
//   meanwhile (its commands keep their order, its answers wait), while the other pages and the
//   loop go on. While a task holds the loop for more than 20 ms, the server's thread serves the
//   sockets in its stead; a program command waits until the loop runs. When run() ends, the
//   pages' sockets end.
// - Every connection that has not become a bridge socket must send each request within 5 s,
//   and at most 64 such connections are kept, the oldest closed first: idle sockets of other
//   local processes cannot hold every descriptor and lock a new page out.
// - Every command passes decide_command() with the calling window's label and the page as the
//   program's own (its Origin was checked to be this server), then: program commands go to the
//   dispatcher as tasks of the loop; the shell's own commands "plugin:event|listen" {event}
//   (answers the listener's id), "plugin:event|unlisten" {event, eventId},
//   "plugin:window|start_dragging" and "plugin:window|internal_toggle_maximize" (answer null;
//   there is no window to move) are answered by the shell at once; every other granted shell
//   command answers command_not_found_text(). Events go to the pages of the targeted windows
//   that listen for their name, one frame per page, in the order the shell recorded them. Only
//   command names may be logged, never arguments, answers or payloads.
// - Hooks for tests, behind the same cookie: GET /__shell/windows (every window's state:
//   {"<label>": {focused, height, minimized, visible, width, x, y}}); POST /__shell/shortcut
//   {"shortcut": "Alt+Space"} presses a registered shortcut; POST /__shell/tray {"item": <id>,
//   "tray": <id, optional when there is one icon>} chooses a tray menu item; POST
//   /__shell/blur {"window": <label>} takes the focus from a window. They answer 200 with
//   {"ok": true}, or 400 with {"error": <code>, "message": <text>}.
//
// The bridge object, window.__MENDLY_BRIDGE__ (desktop/web/e2e/README.md holds the same text;
// the gtk shell and the front end's lib/core take it from there):
//   invoke(cmd, args): Promise<unknown> -- one command; settles once with its answer, or rejects
//     with its error value (a JSON string, or scan_run's FunctionOutcome record). An unknown
//     name rejects with "Command {name} not found".
//   listen(event, handler): Promise<() => void> -- the handler gets each event's payload (null
//     for quick_shown); settles with the function that stops listening, which does nothing when
//     called again. Travels as plugin:event|listen, its stop as plugin:event|unlisten.
//   startDragging(): Promise<void>, toggleMaximize(): Promise<void> -- the drag region of a
//     frameless window; travel as plugin:window|start_dragging and
//     plugin:window|internal_toggle_maximize.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app::shell {

struct BrowserLimits {
  // The largest frame a page may send: four 8,000,000-character attachments and their frame.
  std::size_t frame_bytes = 40ULL << 20;
  // What a page may leave unread before its socket is dropped.
  std::size_t queue_bytes = 64ULL << 20;
};

struct BrowserOptions {
  HeadlessOptions headless{};
  std::uint16_t port = 0;  // 0: a free port
  BrowserLimits limits{};
};

class BrowserShell final : public Shell {
 public:
  // Binds 127.0.0.1:port and starts the server's thread; pages are answered from then on.
  // "listen_failed" when the port cannot be had, "crypto" when no token can be made.
  [[nodiscard]] static base::Result<std::shared_ptr<BrowserShell>> start(BrowserOptions options);
  ~BrowserShell() override;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>/__open?token=<token>". It holds the run's secret: hand it to the
  // one who drives the pages, never to the log.
  [[nodiscard]] std::string open_url() const;
  // The shell's records of windows, tray and events (the events the pages were sent are not
  // kept).
  [[nodiscard]] HeadlessShell& records() noexcept;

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

  struct Impl;

 private:
  explicit BrowserShell(BrowserOptions options);
  std::shared_ptr<Impl> impl_;
};

}  // namespace mendly::app::shell
