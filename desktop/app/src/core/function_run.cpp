#include "mendly/app/core/function_run.h"

#include <fmt/format.h>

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

common::AliasResolver alias_resolver(redact::PrivateNames& names) {
  return [&names](common::PrivateParamKind kind, std::string_view token) {
    return common::AliasAnswer(resolve_alias_value(*names.store, alias_value_kind(kind), token));
  };
}

namespace {
RecordedRun run_call(Core& core, const common::CallRequest& call, Record record) {
  if (!core.catalog)
    return {common::error_outcome("no_catalog", ui_texts().catalog_not_loaded), std::nullopt};
  const common::LoadedCatalog& catalog = *core.catalog;

  redact::PrivateNames names = alias_context(core);
  const common::AliasResolver resolver = alias_resolver(names);

  auto prepared = common::prepare_call(catalog.catalog, core.runner.catalog_platform, *core.runner.schemas,
                                       call, resolver);
  if (!prepared) {
    common::FunctionOutcome refusal = redact::redact_outcome_message(names, std::move(prepared).error());
    std::optional<std::int64_t> undo_id;
    if (record == Record::yes) undo_id = record_call_outcome(core, catalog.catalog.functions, call, refusal);
    return {std::move(refusal), undo_id};
  }

  common::FunctionOutcome outcome = functions::dispatch_function_run(core.runner, catalog, *prepared);
  if (const auto* ok = outcome.ok()) {
    nlohmann::json result = ok->result;
    if (auto filtered = redact::redact_function_result(names, call.function, result); !filtered) {
      // A result that cannot be aliased must not be kept or passed on in the clear.
      return {common::error_outcome("redaction_failed", filtered.error().text()), std::nullopt};
    }
    outcome = common::OkOutcome{std::move(result), ok->duration_ms};
  } else {
    outcome = redact::redact_outcome_message(names, std::move(outcome));
  }
  std::optional<std::int64_t> undo_id;
  if (record == Record::yes) undo_id = record_call_outcome(core, catalog.catalog.functions, call, outcome);
  return {std::move(outcome), undo_id};
}
}  // namespace

common::FunctionOutcome run_function_call(Core& core, const common::CallRequest& call, Record record) {
  return run_call(core, call, record).outcome;
}

RecordedRun run_recorded_call(Core& core, const common::CallRequest& call) {
  return run_call(core, call, Record::yes);
}

common::FunctionOutcome run_check_function(Core& core, const common::CallRequest& call) {
  if (core.catalog) {
    const auto* function = find_first(core.catalog->catalog.functions, call.function);
    if (function != nullptr && function->kind == common::FunctionKind::check) {
      return run_function_call(core, call, Record::no);
    }
  }
  return common::error_outcome("not_a_check", fmt::format("{} is not a check", call.function));
}

std::optional<std::int64_t> record_call_outcome(Core& core,
                                                const std::vector<common::CatalogFunction>& functions,
                                                const common::CallRequest& call,
                                                const common::FunctionOutcome& outcome) {
  const auto* function = find_first(functions, call.function);
  if (function == nullptr) return std::nullopt;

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
  if (ok != nullptr && function->kind == common::FunctionKind::action && function->undo &&
      function->undo->strategy != common::UndoStrategy::none) {
    const common::UndoStrategy strategy = function->undo->strategy;
    const std::int64_t keep =
        strategy == common::UndoStrategy::holding_folder ? kHoldingFolderUndoMs : kUndoKeepMs;
    const std::int64_t now = core.store.lock().now_ms();
    nlohmann::json data = nlohmann::json::object();
    data["params"] = call.params;  // as the service sent them, tokens kept
    data["result"] = ok->result;   // already filtered
    auto undo_id = store_insert_undo(core.store, call.problem_id, function->id,
                                     common::undo_strategy_name(strategy), data, now + keep);
    if (undo_id) {
      line.undo_id = *undo_id;
    } else {
      base::log::warn(kFunctionRunLog, "could not save undo data: {}", undo_id.error().text());
    }
  }

  if (auto written = store_insert_activity(core.store, line); !written) {
    base::log::warn(kFunctionRunLog, "could not record activity: {}", written.error().text());
    return std::nullopt;
  }
  return line.undo_id;
}

}  // namespace mendly::app::core
