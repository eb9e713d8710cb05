#include "mendly/app/core/undo_change.h"

#include "mendly/app/core/activity.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/common/undo_rules.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kUndoChangeLog = "mendly_desktop_lib::core";

common::FunctionOutcome db_error(const StoreError& error) {
  return common::error_outcome("db_error", error.text());
}

}  // namespace

common::FunctionOutcome undo_change(Core& core, std::int64_t undo_id) {
  if (!core.catalog) return common::error_outcome("no_catalog", ui_texts().catalog_not_loaded);
  const common::LoadedCatalog& catalog = *core.catalog;

  auto read = store_read_undo(core.store, undo_id);
  if (!read) return db_error(read.error());
  if (!read->has_value()) return common::error_outcome("unknown_undo", ui_texts().nothing_to_undo);
  const UndoRecord record = std::move(**read);

  // The claim checks availability and reserves the record in one step, so a second undo of the
  // same change cannot pass the check while this one runs.
  auto claim = store_claim_undo(core.store, undo_id);
  if (!claim) return db_error(claim.error());
  switch (claim->status()) {
    case UndoClaimStatus::claimed:
      break;
    case UndoClaimStatus::unknown:
      return common::error_outcome("unknown_undo", ui_texts().nothing_to_undo);
    case UndoClaimStatus::unavailable:
    case UndoClaimStatus::in_progress:
    default:
      return common::error_outcome("undo_unavailable", ui_texts().undo_expired);
  }

  redact::PrivateNames names = alias_context(core);
  const common::AliasResolver resolver = alias_resolver(names);
  auto prepared = common::prepare_undo_call(catalog.catalog, core.runner.catalog_platform,
                                            *core.runner.schemas, record.function, record.data, resolver);
  if (!prepared) return std::move(prepared).error();

  common::FunctionOutcome outcome = functions::dispatch_function_undo(core.runner, catalog, *prepared);
  // A failed undo leaves the record available (the claim ends with this scope) for another try.
  if (!outcome.is_ok()) return outcome;

  if (auto marked = claim->mark_done(); !marked) {
    base::log::warn(kUndoChangeLog, "could not mark undo {} as done: {}", undo_id, marked.error().text());
  }
  const NewActivity line{
      .problem_id = record.problem_id,
      .kind = ActivityKind::undo,
      .function = record.function,
      .title = "Undid: " + base::text::to_lowercase(prepared->function->title),
      .status = std::string(activity_status_words::ok),
      .detail = std::nullopt,
      .undo_id = std::nullopt,
  };
  (void)store_insert_activity(core.store, line);
  // Every line of the change, however far back in the log, stops offering the undo.
  (void)store_mark_undo_activity_undone(core.store, undo_id);
  return outcome;
}

}  // namespace mendly::app::core
