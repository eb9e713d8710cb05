#include "mendly/app/shell/tray/main_window.h"

namespace mendly::app::shell {

void show_main_window(Shell& app) {
  const auto main = app.window(kMainWindow);
  if (!main) return;
  // A hidden window that was minimized before it was hidden comes back minimized; a failed show
  // may still leave a window that unminimize and focus can bring forward.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

bool main_window_visible(Shell& app) {
  const auto main = app.window(kMainWindow);
  if (!main) return false;
  const auto visible = main->is_visible();
  return visible && *visible;
}

void second_instance_handler(Shell& app, const Invocation& /*start*/) {
  show_main_window(app);
}

}  // namespace mendly::app::shell
