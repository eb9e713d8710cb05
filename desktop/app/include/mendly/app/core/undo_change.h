#pragma once
// Undoing a recorded change: the body of the command undo_change. The record is claimed before
// the undo runs, so two undos of one record never both run; a successful undo marks the record
// done, writes an "undo" activity line and marks every line of the change undone.
#include <cstdint>

#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

struct Core;

// Codes: "no_catalog", "db_error", "unknown_undo", "undo_unavailable" (also while another undo
// of the same record runs), the preparation's refusals, or the undo's own outcome.
[[nodiscard]] common::FunctionOutcome undo_change(Core& core, std::int64_t undo_id);

}  // namespace mendly::app::core
