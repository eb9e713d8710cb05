#pragma once
// The privacy filter over a function's outcome, before it is recorded or sent: the names at the
// function's Wi-Fi and printer paths become tokens of their kind, printer.list's printers get
// their tokens with the display names kept, and every other string of the result goes through
// the text engine (with printer or Wi-Fi names off at model and app paths). A failure drops the
// result; the caller answers "redaction_failed" instead.
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/redact/filter_error.h"
#include "mendly/app/core/redact/known_names.h"
#include "mendly/app/core/redact/private_names.h"
#include "mendly/app/core/redact/result_paths.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core::redact {

// Filters the result object in place. On failure the object may be partly filtered and must be
// dropped.
[[nodiscard]] FilterResult<void> redact_function_result(PrivateNames& names, std::string_view function_id,
                                                        nlohmann::json& result);

// The walk: values under an exhausted aliased path are left alone, strings go through the text
// engine, arrays and objects (members in ascending key order; keys unchanged) are walked.
[[nodiscard]] FilterResult<void> redact_json_value(PrivateNames& names, nlohmann::json& value,
                                                   std::span<const KnownName> wifi_names,
                                                   std::span<const KnownName> printer_names,
                                                   const ResultPathRules& rules);

// Every non-empty string at the path becomes its token of the kind (as it is, untrimmed), and a
// value that was left out of free texts is put back in. Values of another type are left alone.
[[nodiscard]] StoreResult<void> alias_at_path(PrivateNames& names, nlohmann::json& value,
                                              std::span<const std::string_view> segments, AliasKind kind);

// An error outcome with its message filtered ("error" when that fails, with nothing logged);
// other outcomes as they are.
[[nodiscard]] common::FunctionOutcome redact_outcome_message(PrivateNames& names,
                                                             common::FunctionOutcome outcome);

}  // namespace mendly::app::core::redact
