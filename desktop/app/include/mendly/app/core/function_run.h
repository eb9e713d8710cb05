#pragma once
// Running one catalog function for the session or the scan: the call gate, the runner, the
// privacy filter, then the activity log (with an undo record when the change can be undone).
// Every failure is an error outcome; recording never changes the outcome.
#include <cstdint>
#include <optional>
#include <vector>

#include "mendly/app/core/redact/private_names.h"
#include "mendly/common/call_checks.h"
#include "mendly/common/catalog.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

struct Core;

enum class Record { no, yes };

// Code "no_catalog" without a loaded catalog; "redaction_failed" (not recorded) when the result's
// private values cannot be aliased. A refusal of a function the catalog lacks is not recorded.
[[nodiscard]] common::FunctionOutcome run_function_call(Core& core, const common::CallRequest& call,
                                                        Record record);

// A recorded run and the id of the undo record it wrote (none when its change cannot be undone
// or the record, or its activity line, could not be written). The id is this run's own, also
// when other runs of the same function end at the same time.
struct RecordedRun {
  common::FunctionOutcome outcome;
  std::optional<std::int64_t> undo_id;
};
[[nodiscard]] RecordedRun run_recorded_call(Core& core, const common::CallRequest& call);

// The unrecorded run of a catalog check; "not_a_check" ("{id} is not a check") for anything else.
[[nodiscard]] common::FunctionOutcome run_check_function(Core& core, const common::CallRequest& call);

// The activity line, and the undo record of a successful action whose strategy is not none.
// Failures are logged as warnings. Answers the undo record's id when both were written.
// `pending_undo`: the record written before the run, which a success completes and any other
// end but a time-out removes.
std::optional<std::int64_t> record_call_outcome(Core& core,
                                                const std::vector<common::CatalogFunction>& functions,
                                                const common::CallRequest& call,
                                                const common::FunctionOutcome& outcome,
                                                std::optional<std::int64_t> pending_undo = std::nullopt);

// At start, once the catalog is loaded: the undo records of runs that never ended (the program
// was killed). One whose tool had kept its undo data becomes an undo like any other, with an
// activity line that offers it; the others are removed, as their tools changed nothing yet.
void recover_interrupted_changes(Core& core);

// The user's own names prepared for one run, undo or outgoing text, over Core's store.
[[nodiscard]] redact::PrivateNames alias_context(Core& core);

// The alias lookup the call gate uses, over the names' store; the names outlive it.
[[nodiscard]] common::AliasResolver alias_resolver(redact::PrivateNames& names);

}  // namespace mendly::app::core
