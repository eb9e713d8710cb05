/*
 * Answers the pages' commands by name. Each branch responds once and returns, with a JSON value on
 * success or an unexpected JSON text as the error, and a name that no branch takes reaches the
 * not-found answer at the end.
 */
#include "mendly/app/neighbours/commands.h"

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/app/shell/ui_updates.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app {

void invoke_handler(shell::Shell& app, const shell::CommandCall& call, shell::CommandResponder respond) {
  if (call.name == "ui_ready") {
    shell::ui_ready(*shell::screens_reported(app));
    respond(nlohmann::json(nullptr));
    return;
  }
  if (call.name == "ui_status") {
    respond(shell::ui_status_json(shell::ui_status(app)));
    return;
  }
  if (call.name == "undo_change") {
    // setup_app puts the Core into the app's state, so a command that comes before that gets this
    // error.
    const auto core = app.state().get<core::Core>();
    if (!core) {
      respond(std::unexpected(nlohmann::json("state not managed for field `core`")));
      return;
    }
    // The id must be there as a JSON integer: 7 passes, while "7" and 7.0 are refused before any
    // change is undone.
    const auto undo_id = call.args.find("undoId");
    if (undo_id == call.args.end() || !undo_id->is_number_integer()) {
      respond(std::unexpected(nlohmann::json("invalid args `undoId` for command `undo_change`")));
      return;
    }
    respond(common::outcome_to_json(core::undo_change(*core, undo_id->get<std::int64_t>())));
    return;
  }
  respond(std::unexpected(nlohmann::json(shell::command_not_found_text(call.name))));
}

}  // namespace mendly::app
