#include "mendly/common/call_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/expected.h"
#include "mendly/base/json_equal.h"

namespace mendly::common {
namespace {

[[nodiscard]] FunctionOutcome bad_params(std::string message) { return error_outcome("bad_params", message); }

}  // namespace

std::optional<std::string> SchemaCache::validate(std::string_view catalog_version, std::string_view function_id,
                                                 SchemaSlot slot, const nlohmann::json& schema,
                                                 const nlohmann::json& instance) {
  std::lock_guard lock(mutex_);
  try {
    auto it = entries_.find(function_id);
    if (it == entries_.end()) it = entries_.emplace(std::string(function_id), std::array<std::optional<Entry>, 2>{}).first;
    std::optional<Entry>& entry = it->second[slot == SchemaSlot::params ? 0 : 1];
    if (!entry || entry->catalog_version != catalog_version || !base::json::values_equal(entry->schema, schema)) {
      auto compiled = json_schema::Validator::compile(schema);
      if (!compiled) return fmt::format("bad schema in the catalog: {}", compiled.error());
      ++compiles_;
      entry.emplace(Entry{std::string(catalog_version), schema, std::move(*compiled)});
    }
    // The quick test allocates nothing; errors are listed only for an instance that fails.
    if (entry->validator.is_valid(instance)) return std::nullopt;
    const auto errors = entry->validator.validate(instance);
    if (errors.empty()) return std::nullopt;
    return fmt::format("{} {}", errors.front().instance_location, errors.front().description);
  } catch (const std::exception& e) {
    // Only allocation can fail here; the call is refused rather than let through unchecked.
    return fmt::format("the arguments could not be checked: {}", e.what());
  }
}

std::size_t SchemaCache::size() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, slots] : entries_) count += static_cast<std::size_t>(std::ranges::count_if(slots, [](const auto& e) { return e.has_value(); }));
  return count;
}

std::uint64_t SchemaCache::compiles() const {
  std::lock_guard lock(mutex_);
  return compiles_;
}

std::optional<std::string> validate_params(SchemaCache& cache, std::string_view catalog_version,
                                           std::string_view function_id, SchemaSlot slot,
                                           const nlohmann::json& schema, const nlohmann::json& instance) {
  return cache.validate(catalog_version, function_id, slot, schema, instance);
}

OutcomeResult<const CatalogFunction*> find_runnable_function(const std::vector<CatalogFunction>& functions,
                                                             Platform platform, std::string_view function_id) {
  const auto it = std::ranges::find_if(functions, [&](const CatalogFunction& f) { return f.id == function_id; });
  if (it == functions.end()) {
    return std::unexpected(error_outcome("unknown_function", fmt::format("{} is not in the catalog.", function_id)));
  }
  if (std::ranges::find(it->platforms, platform) == it->platforms.end()) {
    return std::unexpected(error_outcome("wrong_platform", "This function does not run on this platform."));
  }
  if (it->kind == FunctionKind::ui) {
    return std::unexpected(error_outcome("ui_function", "UI functions are shown by the app, not run."));
  }
  return &*it;
}

OutcomeResult<const CatalogFunction*> check_call(const Catalog& catalog, Platform platform, SchemaCache& cache,
                                                 const CallRequest& call) {
  MENDLY_TRY(const CatalogFunction* function, find_runnable_function(catalog.functions, platform, call.function));
  MENDLY_TRY(const DeclaredPrivateParams declared, declared_private_params(function->aliases, ""));
  if (auto message = validate_params(cache, catalog.version, function->id, SchemaSlot::params, function->params,
                                     call.params)) {
    return std::unexpected(bad_params(std::move(*message)));
  }
  if (call.params.is_object()) {
    for (const auto& [key, value] : call.params.items()) {
      const auto kind = declared_kind(declared, key);
      if (!has_misplaced_alias(value, kind)) continue;
      MENDLY_TRY_VOID(reject_alias_params(value, fmt::format("/{}", key), kind));
    }
  }
  return function;
}

OutcomeResult<PreparedCall> prepare_call(const Catalog& catalog, Platform platform, SchemaCache& cache,
                                         const CallRequest& call, const AliasResolver& resolver) {
  MENDLY_TRY(const CatalogFunction* function, check_call(catalog, platform, cache, call));
  CallRequest copy = call;
  MENDLY_TRY(const DeclaredPrivateParams declared, declared_private_params(function->aliases, ""));
  if (copy.params.is_object()) {
    for (const auto& [name, kind] : declared) {
      const auto it = copy.params.find(name);
      if (it == copy.params.end()) continue;
      MENDLY_TRY_VOID(ask_alias_resolver(*it, kind, fmt::format("/{}", name), resolver));
    }
  }
  MENDLY_TRY_VOID(check_params(catalog.version, platform, *function, cache, copy.params));
  return PreparedCall{std::move(copy), function};
}

OutcomeResult<void> check_params(std::string_view catalog_version, Platform platform, const CatalogFunction& function,
                                 SchemaCache& cache, const nlohmann::json& params) {
  MENDLY_TRY(const DeclaredPrivateParams declared, declared_private_params(function.aliases, ""));
  nlohmann::json working = params;
  MENDLY_TRY_VOID(check_private_params(working, declared, "", platform));
  if (auto message = validate_params(cache, catalog_version, function.id, SchemaSlot::params, function.params,
                                     working)) {
    return std::unexpected(bad_params(std::move(*message)));
  }
  return {};
}

}  // namespace mendly::common
