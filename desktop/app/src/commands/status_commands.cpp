// The watch, the helper's state, the quick bar, the pending browser sign-in, the status of the
// front end and the catalog, and opening a web address.
#include <fmt/format.h>

#include <algorithm>

#include "command_table.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/helper/helper_setup.h"
#include "mendly/app/core/web_url.h"
#include "mendly/app/core/watch/watch_state.h"
#include "mendly/app/shell/quick_bar/quick_bar.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/app/shell/ui_updates.h"
#include "mendly/base/log.h"

namespace mendly::app::commands {
namespace {

// Given to the logger as the target of the warning in tell_windows.
constexpr std::string_view kStatusCommandsLog = "mendly_desktop_lib";

// Unix ms of the Core's wall clock; a time before 1970 counts as 0.
std::int64_t now_ms(const core::Core& core) {
  return std::max<std::int64_t>(0, base::unix_millis(core.runner.clock->now_wall()));
}

// The new status goes to every window before it is the answer; a refused event changes nothing.
Answer tell_windows(shell::Shell& app, std::expected<core::WatchStatus, std::string> status) {
  if (!status) return reject(std::move(status).error());
  // By this point the change to the watch has been made, so a failed event is only logged and the
  // caller still gets the new status.
  if (auto sent = core::emit_watch_event(app, *status); !sent) {
    base::log::warn(kStatusCommandsLog, "could not tell the windows about the watch: {}",
                    sent.error().message);
  }
  return answer_text(core::write_watch_status(*status));
}

}  // namespace

Answer watch_status(Call& call) {
  return answer_text(core::write_watch_status(core::build_watch_status(*call.core, now_ms(*call.core))));
}

Answer watch_set(Call& call) {
  // The argument is evaluated first, so the switch is made or refused before tell_windows sends
  // anything.
  return tell_windows(*call.app, core::set_watch_on(*call.core, call.flag(0), now_ms(*call.core)));
}

Answer watch_put_off(Call& call) {
  // The text goes on as it came. If put_off_card refuses it, the reason comes back as a rejection
  // and no window is told.
  return tell_windows(*call.app, core::put_off_card(*call.core, call.text(0), now_ms(*call.core)));
}

Answer helper_status(Call& call) {
  return answer_text(core::helper_status_json(core::helper_status(*call.core)));
}

Answer quick_submit(Call& call) {
  shell::submit_quick_text(*call.app, call.text(0));
  return answer_null();
}

Answer quick_hide(Call& call) {
  shell::hide_quick_bar(*call.app);
  return answer_null();
}

Answer quick_resize(Call& call) {
  shell::resize_quick_bar(*call.app, call.number(0));
  return answer_null();
}

Answer auth_oauth_cancel(Call& call) {
  // Nothing the cancel may give back is looked at, so the caller gets null whether or not a
  // sign-in was pending.
  core::auth::auth_oauth_cancel(*call.core->auth);
  return answer_null();
}

Answer auth_oauth_reopen(Call& call) {
  // This local keeps the opener alive for the whole call, since auth_oauth_reopen is handed the
  // object and not its owner.
  const auto opener = core::shell_url_opener(call.core->runner.ports.shell);
  return answer_written(core::auth::auth_oauth_reopen(*call.core->auth, *opener));
}

Answer ui_status(Call& call) {
  return answer_json(shell::ui_status_json(shell::ui_status(*call.app)));
}

Answer ui_ready(Call& call) {
  shell::ui_ready(*shell::screens_reported(*call.app));
  return answer_null();
}

Answer catalog_status(Call& call) {
  const auto folder = call.app->app_data_dir();
  // Without an app data folder the status is still read, with an empty path, and the command does
  // not reject.
  return answer_text(core::write_catalog_info(
      core::read_catalog_status(*call.core, folder ? *folder : std::filesystem::path())));
}

Answer open_url(Call& call) {
  const std::string& url = call.text(0);
  // Checked before the Core or the shell port is touched, so an address with another scheme, such
  // as http or file, gets a plain reason and never reaches the opener.
  if (!core::is_https_url(url)) return reject("only https addresses can be opened");
  // The lines below go through both pointers, so a call that comes while either is null ends in a
  // rejection naming the command and not in a null dereference.
  if (!call.core || !call.core->runner.ports.shell) {
    return reject(fmt::format("state not managed for field `core` on command `{}`", call.name));
  }
  const auto opener = core::shell_url_opener(call.core->runner.ports.shell);
  return answer_void(core::open_in_browser(*opener, url));
}

}  // namespace mendly::app::commands
