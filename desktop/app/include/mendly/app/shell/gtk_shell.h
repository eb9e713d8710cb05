#pragma once
// The gtk shell: WebKitGTK windows, the mendui scheme through WebKit's URI-scheme handler, the
// command bridge through a script message handler, the tray through libayatana-appindicator3 and
// global shortcuts through keybinder. Only this backend's library links GTK; nothing of GTK
// shows here.
//
// What callers rely on, beyond the port:
// - make_gtk_shell() opens the display (X11 or Wayland, as GDK chooses) on the calling thread,
//   which becomes the loop thread; "no_display" when there is none.
// - Each window holds one view, which bears the window's label. A view shows only the program's
//   own pages: every navigation of any of its frames to an address other than
//   "mendui://localhost" is refused, and so is every new window a page asks for. A message from
//   a page carries the origin of the address the view committed, never anything the page sent.
// - The page-side bridge object (desktop/web/e2e/README.md) is put on every top frame by a
//   document-start user script. Answers and events reach the page as call arguments (JSON text
//   the page parses), never as script source; both travel over the loop, so those one thread
//   sends arrive in that order.
// - A window operation called on the loop thread runs at once; from another thread it is carried
//   to the loop and waited for. So a command that runs on the loop never waits on itself.
// - Tray images are written as PNG files under fresh names into a folder made for the run inside
//   the runtime folder, which only this user may open; the folder goes with the shell. The
//   indicator reports no clicks and shows no tooltip, so the tray's icon handler is never called.
// - Global shortcuts report presses only (KeyState::pressed). Without X11, or when the grab is
//   refused, registering answers "shortcut_unavailable".
// - Single instance as the headless shell does it: a lock and a Unix socket in the runtime folder.
#include <filesystem>
#include <memory>
#include <optional>

#include "mendly/app/shell/shell.h"
#include "mendly/base/expected.h"

namespace mendly::app::shell {

struct GtkShellOptions {
  ShellConfig config{};
  std::optional<std::filesystem::path> app_data_dir{};
  std::optional<std::filesystem::path> resource_dir{};
  // A folder of this user that nobody else may write to: the single-instance lock and socket,
  // and the run's tray folder. None: claims and trays fail.
  std::optional<std::filesystem::path> runtime_dir{};
};

// Sets what the shell's WebKit processes read from the environment at their start, before the
// program starts any thread (the environment is changed): pages are painted with Skia on the
// CPU and composited on GL, unless WEBKIT_SKIA_ENABLE_CPU_RENDERING is already set.
void prepare_gtk_environment();

[[nodiscard]] base::Result<std::shared_ptr<Shell>> make_gtk_shell(GtkShellOptions options);

}  // namespace mendly::app::shell
