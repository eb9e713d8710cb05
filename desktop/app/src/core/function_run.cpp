/*
 * Runs catalog functions and records what they did. run_call prepares the call, writes a pending
 * undo record for an undoable action, dispatches it, filters private names out of the outcome and
 * hands that to record_call_outcome, which completes or drops the pending record and writes the
 * activity line. While the tool runs it can keep undo data in the pending record through a note.
 * recover_interrupted_changes later settles records whose run never reached its end. Store
 * failures are logged and do not change the outcome of the function.
 */
#include "mendly/app/core/function_run.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "mendly/app/core/activity.h"
#include "mendly/app/core/alias_lookup.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/redact/result_redaction.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kFunctionRunLog = "mendly_desktop_lib::core";

const common::CatalogFunction* find_first(const std::vector<common::CatalogFunction>& functions,
                                          std::string_view id) {
  for (const auto& function : functions) {
    if (function.id == id) return &function;
  }
  return nullptr;
}

std::string_view status_word(const common::FunctionOutcome& outcome) {
  struct Word {
    std::string_view operator()(const common::OkOutcome&) const { return activity_status_words::ok; }
    std::string_view operator()(const common::ErrorOutcome&) const { return activity_status_words::error; }
    std::string_view operator()(const common::DeniedOutcome&) const { return activity_status_words::denied; }
    std::string_view operator()(const common::TimeoutOutcome&) const {
      return activity_status_words::timeout;
    }
  };
  return std::visit(Word{}, outcome.value());
}

// Only ok and error outcomes carry a detail; denied and timed out ones give none, and their status
// word says it all.
std::optional<nlohmann::json> detail_of(const common::FunctionOutcome& outcome) {
  if (const auto* ok = outcome.ok()) return ok->result;
  if (const auto* error = outcome.error()) {
    nlohmann::json detail = nlohmann::json::object();
    detail["code"] = error->code;
    detail["message"] = error->message;
    return detail;
  }
  return std::nullopt;
}

// An action whose change can be undone: it gets an undo record.
const common::Undo* undo_rule_of(const common::CatalogFunction& function) {
  if (function.kind != common::FunctionKind::action || !function.undo ||
      function.undo->strategy == common::UndoStrategy::none) {
    return nullptr;
  }
  return &*function.undo;
}

// Counted from the moment of the call. It is asked once before the run and again on completion, so
// the time to undo starts when the change is finished, not when it began.
std::int64_t undo_expiry(Core& core, common::UndoStrategy strategy) {
  const std::int64_t keep =
      strategy == common::UndoStrategy::holding_folder ? kHoldingFolderUndoMs : kUndoKeepMs;
  return core.store.now_ms() + keep;
}

// The shape shared by pending and completed records. A null result means the tool has kept no undo
// data yet, and recover_interrupted_changes relies on that to tell an untouched run from one that
// changed something.
nlohmann::json saved_change(const nlohmann::json& params, nlohmann::json result) {
  nlohmann::json data = nlohmann::json::object();
  data["params"] = params;  // as the service sent them, tokens kept
  data["result"] = std::move(result);
  return data;
}

// The undo record written before an undoable action runs, and the note its tool keeps its undo
// data in. The note stops touching the run once it is closed, so a tool that outlives its run
// cannot reach into it.
class PendingChange {
 public:
  PendingChange(Core& core, redact::PrivateNames& names, const common::CallRequest& call, std::int64_t id)
      : state_(std::make_shared<State>()) {
    // These three are borrowed, not owned. They may be used only while open is true, because names
    // and call can be gone once the run has returned.
    state_->core = &core;
    state_->names = &names;
    state_->call = &call;
    state_->id = id;
  }
  PendingChange(const PendingChange&) = delete;
  PendingChange& operator=(const PendingChange&) = delete;
  // In run_call the pending change is declared after the names it points to, so it is destroyed
  // first, and the note is closed before they go, also when an exception leaves the run.
  ~PendingChange() { close(); }

  [[nodiscard]] std::int64_t id() const { return state_->id; }

  // The lambda shares ownership of the state, so the mutex and the flag outlive this object if the
  // tool keeps the note. It answers true only when the store reports the record as updated; a
  // closed note, a result that cannot be filtered and a store error all give false. A null pointer
  // stores a null result, which counts as no undo data.
  [[nodiscard]] functions::UndoNote note() const {
    return functions::UndoNote([state = state_](const nlohmann::json* result) {
      // Held until the store update is over, so close() cannot return while a write still uses the
      // borrowed pointers.
      const std::lock_guard lock(state->mutex);
      if (!state->open) return false;
      nlohmann::json kept = nullptr;
      if (result != nullptr) {
        kept = *result;
        // Filtered as the result will be: the store never holds a private name in the clear.
        if (!redact::redact_function_result(*state->names, state->call->function, kept)) return false;
      }
      auto updated = store_update_pending_undo(state->core->store, state->id,
                                               saved_change(state->call->params, std::move(kept)));
      if (!updated) {
        base::log::warn(kFunctionRunLog, "could not save undo data: {}", updated.error().text());
        return false;
      }
      return *updated;
    });
  }

  // Waits for a note write in progress, then turns later ones away. Calling it twice is harmless,
  // which the explicit close in run_call followed by the destructor needs.
  void close() {
    const std::lock_guard lock(state_->mutex);
    state_->open = false;
  }

 private:
  struct State {
    std::mutex mutex;
    bool open = true;
    Core* core = nullptr;
    redact::PrivateNames* names = nullptr;
    const common::CallRequest* call = nullptr;
    std::int64_t id = 0;
  };
  std::shared_ptr<State> state_;
};

// Returns nothing both for a function without undo and when the store fails. A failed save does
// not stop the action: it runs without a note, and record_call_outcome tries to insert a full
// record afterwards.
std::optional<std::int64_t> begin_pending_change(Core& core, const common::CatalogFunction& function,
                                                 const common::CallRequest& call) {
  const common::Undo* rule = undo_rule_of(function);
  if (rule == nullptr) return std::nullopt;
  auto id = store_insert_pending_undo(core.store, call.problem_id, function.id,
                                      common::undo_strategy_name(rule->strategy),
                                      saved_change(call.params, nullptr), undo_expiry(core, rule->strategy));
  if (!id) {
    base::log::warn(kFunctionRunLog, "could not save undo data: {}", id.error().text());
    return std::nullopt;
  }
  return *id;
}

void drop_pending_change(Core& core, std::int64_t id) {
  if (auto dropped = store_drop_pending_undo(core.store, id); !dropped) {
    base::log::warn(kFunctionRunLog, "could not remove undo data: {}", dropped.error().text());
  }
}

AliasValueKind alias_value_kind(common::PrivateParamKind kind) {
  switch (kind) {
    case common::PrivateParamKind::printer:
      return AliasValueKind::printer_name;
    case common::PrivateParamKind::wifi:
    default:
      return AliasValueKind::wifi_network;
  }
}

}  // namespace

redact::PrivateNames alias_context(Core& core) {
  const LocalNames names = core.own_names;
  return redact::add_private_names(names, core.store);
}

// The resolver keeps a reference to names, so it must not outlive them.
common::AliasResolver alias_resolver(redact::PrivateNames& names) {
  return [&names](common::PrivateParamKind kind, std::string_view token) {
    return common::AliasAnswer(resolve_alias_value(*names.store, alias_value_kind(kind), token));
  };
}

namespace {
// The shared body of the recorded and unrecorded runs. The undo id in the answer is set only when
// a record was asked for and record_call_outcome returned one.
RecordedRun run_call(Core& core, const common::CallRequest& call, Record record) {
  if (!core.catalog)
    return {common::error_outcome("no_catalog", ui_texts().catalog_not_loaded), std::nullopt};
  const common::LoadedCatalog& catalog = *core.catalog;

  redact::PrivateNames names = alias_context(core);
  const common::AliasResolver resolver = alias_resolver(names);

  auto prepared = common::prepare_call(catalog.catalog, core.runner.catalog_platform, *core.runner.schemas,
                                       call, resolver);
  if (!prepared) {
    // The refusal message is filtered before it is recorded or returned. No pending record exists
    // yet at this point, so there is none to clean up.
    common::FunctionOutcome refusal = redact::redact_outcome_message(names, std::move(prepared).error());
    std::optional<std::int64_t> undo_id;
    if (record == Record::yes) undo_id = record_call_outcome(core, catalog.catalog.functions, call, refusal);
    return {std::move(refusal), undo_id};
  }

  // A recorded change gets its undo record before it runs: a kill during the run then still
  // leaves the record, with whatever undo data the tool kept in it (recover_interrupted_changes).
  std::optional<PendingChange> pending;
  // If no pending record could be made, pending stays empty and the tool gets an empty note.
  if (record == Record::yes) {
    if (auto id = begin_pending_change(core, *prepared->function, call)) pending.emplace(core, names, call, *id);
  }
  common::FunctionOutcome outcome = functions::dispatch_function_run(
      core.runner, catalog, *prepared, pending ? pending->note() : functions::UndoNote{});
  // Must come before the result is recorded. A tool still at work after a timeout could otherwise
  // write its undo data over a record that is being completed or dropped.
  if (pending) pending->close();
  const std::optional<std::int64_t> pending_id = pending ? std::optional(pending->id()) : std::nullopt;

  if (const auto* ok = outcome.ok()) {
    nlohmann::json result = ok->result;
    if (auto filtered = redact::redact_function_result(names, call.function, result); !filtered) {
      // A result that cannot be aliased must not be kept or passed on in the clear.
      if (pending_id) drop_pending_change(core, *pending_id);
      // Leaves before record_call_outcome, so this run gets neither an activity line nor an undo.
      return {common::error_outcome("redaction_failed", filtered.error().text()), std::nullopt};
    }
    // ok points into outcome. The new value is built in full, duration included, before the
    // assignment replaces what ok points to.
    outcome = common::OkOutcome{std::move(result), ok->duration_ms};
  } else {
    outcome = redact::redact_outcome_message(names, std::move(outcome));
  }
  std::optional<std::int64_t> undo_id;
  if (record == Record::yes) {
    undo_id = record_call_outcome(core, catalog.catalog.functions, call, outcome, pending_id);
  }
  return {std::move(outcome), undo_id};
}
}  // namespace

common::FunctionOutcome run_function_call(Core& core, const common::CallRequest& call, Record record) {
  return run_call(core, call, record).outcome;
}

RecordedRun run_recorded_call(Core& core, const common::CallRequest& call) {
  return run_call(core, call, Record::yes);
}

// Refuses whatever is not known to be a check, so an action cannot be run unrecorded this way. A
// missing catalog and an unknown id get the same answer as an action.
common::FunctionOutcome run_check_function(Core& core, const common::CallRequest& call) {
  if (core.catalog) {
    const auto* function = find_first(core.catalog->catalog.functions, call.function);
    if (function != nullptr && function->kind == common::FunctionKind::check) {
      return run_function_call(core, call, Record::no);
    }
  }
  return common::error_outcome("not_a_check", fmt::format("{} is not a check", call.function));
}

// Settles the undo record first, because the activity line has to carry its id, then writes the
// line. The outcome must already be filtered, as its result goes into the store unchanged. The id
// is returned only when the line was written.
std::optional<std::int64_t> record_call_outcome(Core& core,
                                                const std::vector<common::CatalogFunction>& functions,
                                                const common::CallRequest& call,
                                                const common::FunctionOutcome& outcome,
                                                std::optional<std::int64_t> pending_undo) {
  const auto* function = find_first(functions, call.function);
  // A refused call may name a function the catalog does not hold. There is no title or kind to
  // show, so no line is written.
  if (function == nullptr) {
    if (pending_undo) drop_pending_change(core, *pending_undo);
    return std::nullopt;
  }

  NewActivity line{
      .problem_id = call.problem_id,
      .kind = function->kind == common::FunctionKind::action ? ActivityKind::action : ActivityKind::check,
      .function = function->id,
      .title = function->title,
      .status = std::string(status_word(outcome)),
      .detail = detail_of(outcome),
      .undo_id = std::nullopt,
  };

  const auto* ok = outcome.ok();
  const common::Undo* rule = undo_rule_of(*function);
  if (ok != nullptr && rule != nullptr) {
    const nlohmann::json data = saved_change(call.params, ok->result);  // the result already filtered
    const std::int64_t expires_at = undo_expiry(core, rule->strategy);
    // Starts as false so that a call without a pending record falls through to the plain insert.
    // The insert also covers a pending record that could not be completed: if record 7 fails and
    // the insert gives 9, 7 is dropped and the line points to 9. If the insert fails too, the line
    // is written without an undo.
    StoreResult<bool> completed = false;
    if (pending_undo) completed = store_complete_undo(core.store, *pending_undo, data, expires_at);
    if (completed && *completed) {
      line.undo_id = *pending_undo;
    } else if (auto undo_id = store_insert_undo(core.store, call.problem_id, function->id,
                                                common::undo_strategy_name(rule->strategy), data, expires_at)) {
      if (pending_undo) drop_pending_change(core, *pending_undo);
      line.undo_id = *undo_id;
    } else {
      base::log::warn(kFunctionRunLog, "could not save undo data: {}", undo_id.error().text());
    }
  } else if (pending_undo && !std::holds_alternative<common::TimeoutOutcome>(outcome.value())) {
    // No change to undo. A run that timed out may still be at work: its record stays pending,
    // and the next start keeps it if the tool got as far as keeping its undo data.
    drop_pending_change(core, *pending_undo);
  }

  if (auto written = store_insert_activity(core.store, line); !written) {
    base::log::warn(kFunctionRunLog, "could not record activity: {}", written.error().text());
    return std::nullopt;
  }
  return line.undo_id;
}

// Settles each pending record in one of two ways: dropped when it holds no undo data, else
// completed and given an activity line. Nothing here tells a cut off run from one still at work,
// so call it before new recorded runs begin.
void recover_interrupted_changes(Core& core) {
  auto pending = store_list_pending_undos(core.store);
  if (!pending) {
    base::log::warn(kFunctionRunLog, "could not read the undo records of unfinished runs: {}",
                    pending.error().text());
    return;
  }
  for (const UndoRecord& record : *pending) {
    // Only an object counts as undo data. The null written by begin_pending_change, a missing
    // field or another type leaves this null and the record is dropped.
    const nlohmann::json* result = nullptr;
    if (record.data.is_object()) {
      const auto found = record.data.find("result");
      if (found != record.data.end() && found->is_object()) result = &*found;
    }
    // No undo data: the tool was stopped before it changed anything.
    if (result == nullptr) {
      drop_pending_change(core, record.id);
      continue;
    }
    // The function may be absent, with no catalog loaded or with one that no longer lists it. The
    // line then shows the id as its title.
    const common::CatalogFunction* function =
        core.catalog ? find_first(core.catalog->catalog.functions, record.function) : nullptr;
    // The strategy is read from the record and not from the catalog, so the time to undo can be
    // worked out even when the function is not found. It counts from now, not from the interrupted
    // run.
    const std::int64_t keep =
        record.strategy == undo_strategy_words::holding_folder ? kHoldingFolderUndoMs : kUndoKeepMs;
    auto completed = store_complete_undo(core.store, record.id, record.data, core.store.now_ms() + keep);
    // A false answer without an error is passed over silently. Without a completed record there
    // must be no line, as it would offer an undo that cannot be relied on.
    if (!completed || !*completed) {
      if (!completed) base::log::warn(kFunctionRunLog, "could not save undo data: {}", completed.error().text());
      continue;
    }
    // The run's own line was never written: this one offers the undo of what it changed.
    NewActivity line{
        .problem_id = record.problem_id,
        .kind = ActivityKind::action,
        .function = record.function,
        .title = function != nullptr ? function->title : record.function,
        .status = std::string(activity_status_words::ok),
        .detail = *result,
        .undo_id = record.id,
    };
    if (auto written = store_insert_activity(core.store, line); !written) {
      base::log::warn(kFunctionRunLog, "could not record activity: {}", written.error().text());
    }
    base::log::info(kFunctionRunLog, "a change of {} cut off before its end can be undone (undo {})",
                    record.function, record.id);
  }
}

}  // namespace mendly::app::core
