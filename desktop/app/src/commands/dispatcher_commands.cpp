// The commands answered inside the dispatcher and the asynchronous ones: each a few steps around
// one service of another part of the program.
#include <fmt/format.h>

#include "command_table.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/agent_session_control.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/connection/core_events.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/helper/helper_setup.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/self_update.h"
#include "mendly/app/core/snip/screen_clip.h"
#include "mendly/app/core/snip/settings_page.h"
#include "mendly/base/time.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/core/web_url.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::commands {
namespace {

// Commands that take no state of their own but reach Windows go through the Core's ports.
std::expected<platform::Shell*, std::string> windows_shell(const Call& call) {
  // obtain() looks up the Core for every command but rejects a missing one only when the command's
  // row lists Receives::core, so the pointer can still be null here. The text matches the
  // dispatcher's own for a missing state.
  if (!call.core || !call.core->runner.ports.shell) {
    return std::unexpected(fmt::format("state not managed for field `core` on command `{}`", call.name));
  }
  // A borrowed pointer: call.core keeps the Core alive during the call, so use the result only
  // inside the body.
  return call.core->runner.ports.shell.get();
}

// Only fit for asynchronous commands: AsyncCommand::start() fills app_owner, while a synchronous
// Call leaves it empty. The client is likewise set only when the command's row lists
// Receives::client.
std::shared_ptr<core::auth::SignInNotifier> notifier_of(const Call& call) {
  return std::make_shared<core::WindowSignInNotifier>(call.app_owner, call.client);
}

}  // namespace

// The client is dereferenced unchecked, so this command's row has to list Receives::client;
// obtain() then rejects the call before the body runs if that state is missing.
Answer connect(Call& call) {
  core::start_connection(*call.client);
  return answer_null();
}

Answer app_info(Call& call) {
  nlohmann::json info = nlohmann::json::object();
  info["name"] = kProductName;
  info["version"] = core::kProgramVersion;
  info["platform"] = "windows";
  // The status comes as JSON text and is parsed so that it nests as a value; assigned as text, it
  // would reach the page as one escaped string. A parse error throws, and run_body turns that into
  // a rejection.
  info["catalog"] = nlohmann::json::parse(common::catalog_status_json(call.core->catalog_status));
  info["connection"] = core::connection_state_json(call.client->connection_state());
  return answer_json(std::move(info));
}

Answer scan_last(Call& call) {
  const auto scan = core::load_last_scan(*call.core);
  // Having no scan to show is answered with null, not with a rejection.
  if (!scan) return answer_null();
  return answer_text(core::write_last_scan(*scan));
}

Answer auth_state(Call& call) {
  // answer_written passes the success text on as JSON without parsing it, and finish_answer checks
  // only that it is valid UTF-8, so the auth function has to return complete JSON. Failure text
  // becomes the rejection.
  return answer_written(core::auth::auth_state(*call.core->auth));
}

Answer undo_change(Call& call) {
  // There is no rejection path here: whatever outcome undo_change returns is written as the
  // answer, so the page has to read the outcome itself.
  return answer_text(common::write_function_outcome(core::undo_change(*call.core, call.integer(0))));
}

Answer conversation_open(Call& call) {
  return answer_void(call.client->open_conversation(call.text(0)));
}

Answer conversation_delete(Call& call) {
  return answer_void(call.client->delete_conversation(call.text(0)));
}

Answer open_settings_page(Call& call) {
  auto shell = windows_shell(call);
  if (!shell) return reject(std::move(shell).error());
  // The first dereference opens the expected, the second the borrowed pointer. Success is answered
  // with null.
  return answer_void(core::launch_settings_page(**shell, call.text(0)));
}

Answer control_ask_permission(Call&) {
  // Windows asks for neither permission.
  return answer_null();
}

Answer helper_open_settings(Call&) {
  // The helper has no settings page on Windows.
  return answer_null();
}

Answer auth_request_code(Call& call) {
  return answer_written(core::auth::auth_request_code(*call.core->auth, call.text(0)));
}

Answer auth_verify_code(Call& call) {
  // The session control is a local that ends with this body, so it serves only for the length of
  // the auth call.
  core::AgentSessionControl session(call.client);
  return answer_written(
      core::auth::auth_verify_code(*call.core->auth, session, call.core->device, call.text(0), call.text(1)));
}

Answer auth_sign_out(Call& call) {
  core::AgentSessionControl session(call.client);
  return answer_written(core::auth::auth_sign_out(*call.core->auth, session));
}

Answer auth_delete_account(Call& call) {
  core::AgentSessionControl session(call.client);
  return answer_written(core::auth::auth_delete_account(*call.core->auth, session, call.core->store));
}

Answer auth_providers(Call& call) {
  return answer_written(core::auth::auth_providers(*call.core->auth));
}

Answer auth_oauth_start(Call& call) {
  const auto opener = core::shell_url_opener(call.core->runner.ports.shell);
  // The auth object is handed over as its shared pointer, not as a reference like in the bodies
  // above, while the opener is only lent and is destroyed on return.
  return answer_written(core::auth::auth_oauth_start(call.core->auth, notifier_of(call), *opener,
                                                     call.core->device, call.text(0)));
}

Answer auth_oauth_continue(Call& call) {
  core::AgentSessionControl session(call.client);
  // Either argument is nullopt when the page left it out or sent null; the auth function receives
  // that absence as it is.
  return answer_written(core::auth::auth_oauth_continue(*call.core->auth, session, call.optional_text(0),
                                                        call.optional_text(1)));
}

Answer identities_list(Call& call) {
  return answer_written(core::auth::identities_list(*call.core->auth));
}

Answer identity_add(Call& call) {
  const auto opener = core::shell_url_opener(call.core->runner.ports.shell);
  return answer_written(
      core::auth::identity_add(call.core->auth, notifier_of(call), *opener, call.core->device, call.text(0)));
}

Answer identity_remove(Call& call) {
  return answer_written(core::auth::identity_remove(*call.core->auth, call.text(0)));
}

Answer update_check(Call& call) {
  // There are three results: a failure rejects, an empty value inside a success means null, and a
  // found update is written as its record. Testing only the outer value would dereference an empty
  // one.
  auto update = core::update_check(*call.app);
  if (!update) return reject(std::move(update).error());
  if (!*update) return answer_null();
  return answer_text(core::write_update_info(**update));
}

Answer update_install(Call& call) {
  return answer_void(core::update_install(*call.app, *call.core));
}

Answer capture_window(Call& call) {
  auto shell = windows_shell(call);
  if (!shell) return reject(std::move(shell).error());
  // On the blocking pool: the clipping waits up to its limit (120 s) for the user's picture.
  auto picture = core::capture_screen_clip(call.core->runner.ports, *base::real_clock());
  if (!picture) return reject(std::move(picture).error());
  // A successful call without a picture is answered with null, which keeps it apart from the
  // failure rejected just above.
  if (!*picture) return answer_null();
  return answer_text(core::write_captured_picture(**picture));
}

Answer helper_install(Call& call) {
  auto status = core::helper_install(*call.core);
  if (!status) return reject(std::move(status).error());
  return answer_text(core::helper_status_json(*status));
}

Answer helper_uninstall(Call& call) {
  // This check stands in for obtain()'s, which covers only rows that list Receives::core. Without
  // it, a missing Core would be dereferenced for its ports.
  if (!call.core) return reject(fmt::format("state not managed for field `core` on command `{}`", call.name));
  auto status = core::helper_uninstall(call.core->runner.ports);
  if (!status) return reject(std::move(status).error());
  return answer_text(core::helper_status_json(*status));
}

Answer scan_run(Call& call) {
  // A placeholder, since the expected needs some value before the try: either the call or the
  // catch block assigns over it, so the null error is not what the page receives.
  std::expected<core::LastScan, nlohmann::json> scan = std::unexpected(nlohmann::json());
  try {
    scan = core::scan_run(*call.core, *call.app);
  } catch (...) {
    // A scan that did not come to an end of its own is the run_failed outcome, still a record.
    scan = core::finish_scan_run(*call.app, std::nullopt);
  }
  // The error is already a JSON value and is passed on unchanged; reject() takes only text and
  // would lose its shape.
  if (!scan) return std::unexpected(std::move(scan).error());
  return answer_text(core::write_last_scan(*scan));
}

}  // namespace mendly::app::commands
