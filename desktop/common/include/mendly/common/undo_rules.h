#pragma once
// Undo rules: whether a recorded change may be undone, and exactly what its undo receives — the
// arguments the change ran with, and only the members of its result that the catalog's undo
// `data` schema names, with their alias tokens turned back into private values (desktop only).
//
// Every refusal about the saved data shows one fixed error ("bad_undo_data", "Mendly can't undo
// this change, so nothing was changed.") and logs its reason as a warning, target
// mendly_common::runtime, "an undo was refused: {reason}". Nothing is run here.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/common/call_checks.h"
#include "mendly/common/catalog.h"
#include "mendly/common/function_outcome.h"
#include "mendly/common/private_params.h"

namespace mendly::common {

inline constexpr std::string_view kUndoLogTarget = "mendly_common::runtime";

// {"params": the arguments, "result": the members the undo reads}, as the undo receives it.
struct PreparedUndo {
  nlohmann::json saved;
  const CatalogFunction* function;  // in the loaded catalog, which outlives this
  nlohmann::json params;
};

// Desktop: from an undo record's saved change (any JSON value), resolving alias tokens.
[[nodiscard]] OutcomeResult<PreparedUndo> prepare_undo_call(const Catalog& catalog, Platform platform,
                                                            SchemaCache& cache, std::string_view function_id,
                                                            const nlohmann::json& saved_change,
                                                            const AliasResolver& resolver);

// Both programs: the full test of an undo with these arguments and saved change.
[[nodiscard]] OutcomeResult<PreparedUndo> prepare_undo(const Catalog& catalog, Platform platform,
                                                       SchemaCache& cache, std::string_view function_id,
                                                       const nlohmann::json& params,
                                                       const nlohmann::json& saved_change);

// The saved change that passed, {"params", "result"}.
[[nodiscard]] OutcomeResult<nlohmann::json> check_undo_request(const Catalog& catalog, Platform platform,
                                                               const CatalogFunction& function,
                                                               SchemaCache& cache,
                                                               const nlohmann::json& params,
                                                               const nlohmann::json& saved_change);

// The members of the saved result (absent or null counts as {}) that `data`'s `properties` names.
[[nodiscard]] OutcomeResult<nlohmann::json> select_undo_data(const nlohmann::json& data_schema,
                                                             const nlohmann::json* saved_result);

[[nodiscard]] OutcomeResult<DeclaredPrivateParams> read_undo_aliases(const CatalogFunction& function);

// Logs the reason and gives the fixed refusal.
[[nodiscard]] FunctionOutcome refuse_undo(std::string_view reason);
// For a validate_params text ("/member message"): the reason reads "/result/member message".
[[nodiscard]] FunctionOutcome refuse_invalid_undo_data(std::string_view validator_text);
// A "bad_params" error becomes the refusal with its message as reason; anything else is kept.
[[nodiscard]] FunctionOutcome refusal_from_bad_params(FunctionOutcome outcome);

// JSON equality with number classes kept apart (1 and 1.0 differ), member order irrelevant.
[[nodiscard]] bool json_value_eq(const nlohmann::json& a, const nlohmann::json& b) noexcept;
// The same for two objects; false when either is not an object.
[[nodiscard]] bool json_map_eq(const nlohmann::json& a, const nlohmann::json& b) noexcept;

}  // namespace mendly::common
