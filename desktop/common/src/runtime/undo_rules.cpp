/*
 * Decides whether a saved change may be undone and builds the JSON its undo works from: the
 * change's "params" and the part of its "result" that the undo schema names. prepare_undo_call
 * starts from the saved change alone, puts real values in place of alias tokens through the
 * resolver, and hands over to prepare_undo, which looks the function up and runs
 * check_undo_request. Both entries therefore end at the same check. The first step that fails ends
 * the chain with its outcome, and the undo itself is not run here.
 */
#include "mendly/common/undo_rules.h"

#include <fmt/format.h>

#include "mendly/base/expected.h"
#include "mendly/base/json_equal.h"
#include "mendly/base/log.h"

namespace mendly::common {
namespace {

constexpr std::string_view kNoParams = "What was saved for this undo has no parameters.";
constexpr std::string_view kOtherParams =
    "An undo runs with the parameters of the change it undoes, and these are others.";
constexpr std::string_view kNotAResult = "What was saved for this undo is not a change's result.";
constexpr std::string_view kNoData =
    "This catalog doesn't say what this change's undo reads, so it can't be undone.";

// The "no_undo" test; nothing when the function has an undo worth trying.
[[nodiscard]] OutcomeResult<const Undo*> undo_rule(const CatalogFunction& function) {
  // The optional is tested before strategy is read through it. A function that is not an action
  // gets the same answer as one without an undo.
  if (!function.undo || function.kind != FunctionKind::action ||
      function.undo->strategy == UndoStrategy::none) {
    return std::unexpected(error_outcome("no_undo", "This change cannot be undone."));
  }
  // Callers dereference undo->data with no test of their own, so a rule without it has to stop
  // here.
  if (!function.undo->data) return std::unexpected(refuse_undo(kNoData));
  // The pointer leads into the function passed in, so it is good only as long as that function
  // lives.
  return &*function.undo;
}

// Null stands both for a non-object and for an absent member, so a saved change of any JSON shape
// can be passed. A member that is present but null comes back as a pointer to a JSON null.
[[nodiscard]] const nlohmann::json* member_undo_rules(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Lets a success through and rewrites a "bad_params" error as an undo refusal, so the parameter
// checks can be reused here under the undo's own error code.
template <typename T>
[[nodiscard]] OutcomeResult<T> as_refusal(OutcomeResult<T> result) {
  if (!result) return std::unexpected(refusal_from_bad_params(std::move(result).error()));
  return result;
}

}  // namespace

// The specific reason goes to the log, while the caller gets one fixed code and message whatever
// check failed.
FunctionOutcome refuse_undo(std::string_view reason) {
  base::log::warn(kUndoLogTarget, "an undo was refused: {}", reason);
  return error_outcome("bad_undo_data", "Mendly can't undo this change, so nothing was changed.");
}

// The validator's text begins with a location inside the checked value, so "/ssid ..." is reported
// as "/result/ssid ...".
FunctionOutcome refuse_invalid_undo_data(std::string_view validator_text) {
  return refuse_undo(fmt::format("/result{}", validator_text));
}

// Only the code "bad_params" is rewritten; a success or any other error is returned as it came.
FunctionOutcome refusal_from_bad_params(FunctionOutcome outcome) {
  if (const ErrorOutcome* error = outcome.error(); error != nullptr && error->code == "bad_params") {
    return refuse_undo(error->message);
  }
  return outcome;
}

bool json_value_eq(const nlohmann::json& a, const nlohmann::json& b) noexcept {
  return base::json::values_equal(a, b);
}

// Two equal values that are not objects still compare as different, so null never matches null
// here.
bool json_map_eq(const nlohmann::json& a, const nlohmann::json& b) noexcept {
  return a.is_object() && b.is_object() && base::json::values_equal(a, b);
}

// Keeps the members of the saved result that the schema lists under "properties". With "ssid"
// listed, {"ssid": "A", "count": 2} becomes {"ssid": "A"}. A missing or null result counts as an
// empty object, another non-object is refused, and a schema without an object under "properties"
// keeps nothing.
OutcomeResult<nlohmann::json> select_undo_data(const nlohmann::json& data_schema,
                                               const nlohmann::json* saved_result) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* result = saved_result;
  if (result == nullptr || result->is_null()) result = &kEmpty;
  if (!result->is_object()) return std::unexpected(refuse_undo(kNotAResult));
  nlohmann::json kept = nlohmann::json::object();
  const nlohmann::json* properties = member_undo_rules(data_schema, "properties");
  if (properties != nullptr && properties->is_object()) {
    for (const auto& [name, value] : result->items()) {
      if (properties->contains(name)) kept[name] = value;
    }
  }
  return kept;
}

// A function with no undo reads as one that declares no aliases.
OutcomeResult<DeclaredPrivateParams> read_undo_aliases(const CatalogFunction& function) {
  static const std::map<std::string, std::string> kNone;
  return declared_private_params(function.undo ? function.undo->aliases : kNone, "/result");
}

OutcomeResult<nlohmann::json> check_undo_request(const Catalog& catalog, Platform platform,
                                                 const CatalogFunction& function, SchemaCache& cache,
                                                 const nlohmann::json& params,
                                                 const nlohmann::json& saved_change) {
  MENDLY_TRY(const Undo* undo, undo_rule(function));
  const nlohmann::json* saved_params = member_undo_rules(saved_change, "params");
  // The caller's parameters must equal the saved ones by JSON value; a saved change without
  // parameters is refused the same way.
  if (saved_params == nullptr || !json_map_eq(*saved_params, params)) {
    return std::unexpected(refuse_undo(kOtherParams));
  }
  MENDLY_TRY_VOID(as_refusal(check_params(catalog.version, platform, function, cache, params)));
  MENDLY_TRY(nlohmann::json selected,
             select_undo_data(*undo->data, member_undo_rules(saved_change, "result")));
  MENDLY_TRY(const DeclaredPrivateParams declared, read_undo_aliases(function));
  // The private value check and then the schema work on this copy, while the answer is built from
  // selected, which neither of them touches.
  nlohmann::json working = selected;
  MENDLY_TRY_VOID(as_refusal(check_private_params(working, declared, "/result", platform)));
  if (auto message =
          validate_params(cache, catalog.version, function.id, SchemaSlot::undo_data, *undo->data, working)) {
    return std::unexpected(refuse_invalid_undo_data(*message));
  }
  nlohmann::json checked = nlohmann::json::object();
  checked["params"] = params;
  checked["result"] = std::move(selected);
  return checked;
}

// The result keeps a pointer to the catalog's function, so the catalog must outlive the
// PreparedUndo.
OutcomeResult<PreparedUndo> prepare_undo(const Catalog& catalog, Platform platform, SchemaCache& cache,
                                         std::string_view function_id, const nlohmann::json& params,
                                         const nlohmann::json& saved_change) {
  MENDLY_TRY(const CatalogFunction* function,
             find_runnable_function(catalog.functions, platform, function_id));
  MENDLY_TRY(nlohmann::json saved,
             check_undo_request(catalog, platform, *function, cache, params, saved_change));
  return PreparedUndo{std::move(saved), function, params};
}

// Takes the parameters from the saved change and not from the caller. The order matters: the
// schema sees the result with its tokens still in place, then misplaced tokens are refused, and
// only then is the resolver asked.
OutcomeResult<PreparedUndo> prepare_undo_call(const Catalog& catalog, Platform platform, SchemaCache& cache,
                                              std::string_view function_id,
                                              const nlohmann::json& saved_change,
                                              const AliasResolver& resolver) {
  MENDLY_TRY(const CatalogFunction* function,
             find_runnable_function(catalog.functions, platform, function_id));
  MENDLY_TRY(const Undo* undo, undo_rule(*function));
  MENDLY_TRY(const DeclaredPrivateParams declared, read_undo_aliases(*function));
  const nlohmann::json* saved_params = member_undo_rules(saved_change, "params");
  if (saved_params == nullptr || !saved_params->is_object()) return std::unexpected(refuse_undo(kNoParams));
  const nlohmann::json params = *saved_params;
  MENDLY_TRY(nlohmann::json selected,
             select_undo_data(*undo->data, member_undo_rules(saved_change, "result")));
  if (auto message = validate_params(cache, catalog.version, function->id, SchemaSlot::undo_data, *undo->data,
                                     selected)) {
    return std::unexpected(refuse_invalid_undo_data(*message));
  }
  // Every member is checked before the first one is resolved, so a misplaced token ends the call
  // without a lookup.
  for (const auto& [name, value] : selected.items()) {
    MENDLY_TRY_VOID(as_refusal(
        reject_alias_params(value, fmt::format("/result/{}", name), declared_kind(declared, name))));
  }
  // A declared member that the saved result lacks is skipped, not refused.
  for (const auto& [name, kind] : declared) {
    const auto it = selected.find(name);
    if (it == selected.end()) continue;
    MENDLY_TRY_VOID(as_refusal(ask_alias_resolver(*it, kind, fmt::format("/result/{}", name), resolver)));
  }
  nlohmann::json resolved = nlohmann::json::object();
  resolved["params"] = params;
  resolved["result"] = std::move(selected);
  // The same params are passed on their own and inside resolved, so the comparison in
  // check_undo_request holds, and the resolved values go through the whole check.
  return prepare_undo(catalog, platform, cache, function_id, params, resolved);
}

}  // namespace mendly::common
