#include "mendly/common/call_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/expected.h"
#include "mendly/base/json_equal.h"

namespace mendly::common {
namespace {

[[nodiscard]] FunctionOutcome bad_params_call_checks(std::string message) {
  return error_outcome("bad_params", message);
}

// Root keywords that look at the instance only through its member names or through the value of
// one member at a time (`properties`, `additionalProperties`), or not at all. A root made only of
// these decides a member named in `properties` by that member's value alone.
bool members_decide_alone(const nlohmann::json& schema) noexcept {
  static constexpr std::string_view kKeywords[] = {
      "$comment",      "$defs",       "$id",           "$schema",       "additionalProperties",
      "default",       "definitions", "deprecated",    "description",   "dependentRequired",
      "examples",      "id",          "maxProperties", "minProperties", "properties",
      "propertyNames", "readOnly",    "required",      "title",         "type",
      "writeOnly"};
  if (!schema.is_object()) return false;
  const auto& properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return false;
  for (const auto& [key, value] : schema.items()) {
    if (std::ranges::find(kKeywords, std::string_view(key)) == std::end(kKeywords)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SchemaCache::validate(std::string_view catalog_version,
                                                 std::string_view function_id, SchemaSlot slot,
                                                 const nlohmann::json& schema,
                                                 const nlohmann::json& instance) {
  return validate_tracked(catalog_version, function_id, slot, schema, instance, 0, nullptr);
}

std::optional<std::string> SchemaCache::validate_tracked(std::string_view catalog_version,
                                                         std::string_view function_id, SchemaSlot slot,
                                                         const nlohmann::json& schema,
                                                         const nlohmann::json& instance,
                                                         std::uint64_t trusted, std::uint64_t* used,
                                                         std::uint64_t catalog) {
  std::lock_guard lock(mutex_);
  try {
    auto it = entries_.find(function_id);
    if (it == entries_.end())
      it = entries_.emplace(std::string(function_id), std::array<std::optional<Entry>, 2>{}).first;
    std::optional<Entry>& entry = it->second[slot == SchemaSlot::params ? 0 : 1];
    // Generations are never reused, so an entry of the trusted generation is the very one the
    // caller compared with this schema, which a loaded catalog never changes.
    // A loaded catalog's schema that was found equal before is the same one: loaded catalogs do
    // not change, and their identities are never reused.
    const bool confirmed = entry && catalog != 0 && entry->confirmed_catalog == catalog &&
                           entry->confirmed_schema == &schema && entry->catalog_version == catalog_version;
    const bool reuse =
        entry &&
        ((trusted != 0 && entry->generation == trusted) || confirmed ||
         (entry->catalog_version == catalog_version && base::json::values_equal(entry->schema, schema)));
    if (reuse && !confirmed && catalog != 0) {
      entry->confirmed_catalog = catalog;
      entry->confirmed_schema = &schema;
    }
    if (!reuse) {
      auto compiled = json_schema::Validator::compile(schema);
      if (!compiled) return fmt::format("bad schema in the catalog: {}", compiled.error());
      ++compiles_;
      entry.emplace(Entry{.catalog_version = std::string(catalog_version),
                          .schema = schema,
                          .validator = std::move(*compiled),
                          .generation = ++generations_,
                          .confirmed_catalog = catalog,
                          .confirmed_schema = catalog != 0 ? &schema : nullptr,
                          .members_decide_alone = members_decide_alone(schema),
                          .accepted_placeholders = {}});
    }
    if (used != nullptr) *used = entry->generation;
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

const SchemaCache::Entry* SchemaCache::find_params_entry(std::string_view function_id,
                                                         std::uint64_t generation) const {
  const auto it = entries_.find(function_id);
  if (it == entries_.end()) return nullptr;
  const std::optional<Entry>& entry = it->second[0];
  return entry && entry->generation == generation ? &*entry : nullptr;
}

bool SchemaCache::accepts_placeholders(std::string_view function_id, std::uint64_t generation,
                                       std::span<const Placeholder> placeholders) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_params_entry(function_id, generation);
  if (entry == nullptr || !entry->members_decide_alone) return false;
  return std::ranges::all_of(placeholders, [&](const Placeholder& p) {
    return std::ranges::any_of(entry->accepted_placeholders, [&](const auto& known) {
      return known.first == p.name && known.second == p.token;
    });
  });
}

void SchemaCache::note_placeholders(std::string_view function_id, std::uint64_t generation,
                                    std::span<const Placeholder> placeholders) {
  std::lock_guard lock(mutex_);
  try {
    // The lock is held and the entry belongs to this cache, which is not const here.
    auto* entry = const_cast<Entry*>(find_params_entry(function_id, generation));
    if (entry == nullptr || !entry->members_decide_alone) return;
    // Only a member that `properties` names is decided by its own subschema, whatever else the
    // instance holds.
    const auto& properties = entry->schema.at("properties");
    for (const Placeholder& p : placeholders) {
      if (!properties.contains(p.name)) continue;
      const bool known = std::ranges::any_of(entry->accepted_placeholders, [&](const auto& k) {
        return k.first == p.name && k.second == p.token;
      });
      if (!known) entry->accepted_placeholders.emplace_back(std::string(p.name), std::string(p.token));
    }
  } catch (const std::exception&) {
    // Only allocation can fail; not noting just means the next call validates twice again.
  }
}

std::size_t SchemaCache::size() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, slots] : entries_)
    count +=
        static_cast<std::size_t>(std::ranges::count_if(slots, [](const auto& e) { return e.has_value(); }));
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
                                                             Platform platform,
                                                             std::string_view function_id) {
  const auto it =
      std::ranges::find_if(functions, [&](const CatalogFunction& f) { return f.id == function_id; });
  if (it == functions.end()) {
    return std::unexpected(
        error_outcome("unknown_function", fmt::format("{} is not in the catalog.", function_id)));
  }
  if (std::ranges::find(it->platforms, platform) == it->platforms.end()) {
    return std::unexpected(error_outcome("wrong_platform", "This function does not run on this platform."));
  }
  if (it->kind == FunctionKind::ui) {
    return std::unexpected(error_outcome("ui_function", "UI functions are shown by the app, not run."));
  }
  return &*it;
}

// The steps of check_call, with what prepare_call reuses from them: the declared private-value
// parameters and the cache entry that accepted the arguments.
struct CallGate {
  struct Checked {
    const CatalogFunction* function = nullptr;
    DeclaredPrivateParams declared;
    std::uint64_t generation = 0;
  };

  [[nodiscard]] static OutcomeResult<Checked> check_call(const Catalog& catalog, Platform platform,
                                                         SchemaCache& cache, const CallRequest& call) {
    Checked checked;
    MENDLY_TRY(checked.function, find_runnable_function(catalog.functions, platform, call.function));
    MENDLY_TRY(checked.declared, declared_private_params(checked.function->aliases, ""));
    if (auto message = cache.validate_tracked(catalog.version, checked.function->id, SchemaSlot::params,
                                              checked.function->params, call.params, 0, &checked.generation,
                                              catalog.identity)) {
      return std::unexpected(bad_params_call_checks(std::move(*message)));
    }
    if (call.params.is_object()) {
      for (const auto& [key, value] : call.params.items()) {
        const auto kind = declared_kind(checked.declared, key);
        if (!has_misplaced_alias(value, kind)) continue;
        MENDLY_TRY_VOID(reject_alias_params(value, fmt::format("/{}", key), kind));
      }
    }
    return checked;
  }

  [[nodiscard]] static OutcomeResult<PreparedCall> prepare_call(const Catalog& catalog, Platform platform,
                                                                SchemaCache& cache, const CallRequest& call,
                                                                const AliasResolver& resolver);
};

OutcomeResult<const CatalogFunction*> check_call(const Catalog& catalog, Platform platform,
                                                 SchemaCache& cache, const CallRequest& call) {
  MENDLY_TRY(const CallGate::Checked checked, CallGate::check_call(catalog, platform, cache, call));
  return checked.function;
}

// prepare_call runs check_call, resolution and check_params in that order, with their results;
// it keeps the work they would repeat on the same call out of the common path:
// - the declared private-value parameters are read once (the same pure function of the catalog);
// - the second validation takes the cache entry of the first without comparing schemas again
//   when no other catalog replaced it in between;
// - it is skipped when it cannot refuse: nothing was put in placeholder form (so it would see the
//   very arguments the first one accepted), or the schema decides each member alone and already
//   accepted these placeholders in these members;
// - the placeholders are swapped into the copy and back instead of checking a second copy.
OutcomeResult<PreparedCall> CallGate::prepare_call(const Catalog& catalog, Platform platform,
                                                   SchemaCache& cache, const CallRequest& call,
                                                   const AliasResolver& resolver) {
  MENDLY_TRY(const Checked checked, check_call(catalog, platform, cache, call));
  const CatalogFunction* function = checked.function;
  const DeclaredPrivateParams& declared = checked.declared;
  const std::uint64_t first = checked.generation;

  CallRequest copy = call;
  if (!copy.params.is_object()) {
    // Nothing to resolve or to put in placeholder form: the arguments stay as validated.
    return PreparedCall{std::move(copy), function};
  }
  for (const auto& [name, kind] : declared) {
    const auto it = copy.params.find(name);
    if (it == copy.params.end()) continue;
    MENDLY_TRY_VOID(ask_alias_resolver(*it, kind, fmt::format("/{}", name), resolver));
  }

  // check_private_params on the copy: members that are not declared cannot fail here, as
  // check_call refused every token in them and they are unchanged since; declared ones are
  // visited in name order, which is the key order of the arguments.
  struct Swapped {
    std::string* value;
    std::string held;  // the private value while the placeholder stands in the arguments
  };
  std::vector<SchemaCache::Placeholder> placeholders;
  std::vector<Swapped> swapped;
  const auto restore = [&] {
    for (Swapped& s : swapped) std::swap(*s.value, s.held);
  };
  for (const auto& [name, kind] : declared) {
    const auto it = copy.params.find(name);
    if (it == copy.params.end() || it->is_null()) continue;
    if (!it->is_string()) {
      restore();
      return std::unexpected(bad_params_call_checks(fmt::format("/{} is not a name", name)));
    }
    auto& text = it->get_ref<std::string&>();
    if (const auto broken = check_alias_value(kind, text, platform)) {
      restore();
      return std::unexpected(bad_params_call_checks(fmt::format("/{} {}", name, *broken)));
    }
    if (placeholders.empty()) {
      placeholders.reserve(declared.size());
      swapped.reserve(declared.size());
    }
    placeholders.push_back({name, placeholder_token(kind)});
    swapped.push_back({&text, std::string(placeholder_token(kind))});
    std::swap(text, swapped.back().held);
  }
  if (!placeholders.empty() && !cache.accepts_placeholders(function->id, first, placeholders)) {
    std::uint64_t second = 0;
    auto message = cache.validate_tracked(catalog.version, function->id, SchemaSlot::params, function->params,
                                          copy.params, first, &second);
    if (message) return std::unexpected(bad_params_call_checks(std::move(*message)));
    if (second == first) cache.note_placeholders(function->id, first, placeholders);
  }
  restore();
  return PreparedCall{std::move(copy), function};
}

OutcomeResult<PreparedCall> prepare_call(const Catalog& catalog, Platform platform, SchemaCache& cache,
                                         const CallRequest& call, const AliasResolver& resolver) {
  return CallGate::prepare_call(catalog, platform, cache, call, resolver);
}

OutcomeResult<void> check_params(std::string_view catalog_version, Platform platform,
                                 const CatalogFunction& function, SchemaCache& cache,
                                 const nlohmann::json& params) {
  MENDLY_TRY(const DeclaredPrivateParams declared, declared_private_params(function.aliases, ""));
  nlohmann::json working = params;
  MENDLY_TRY_VOID(check_private_params(working, declared, "", platform));
  if (auto message = validate_params(cache, catalog_version, function.id, SchemaSlot::params, function.params,
                                     working)) {
    return std::unexpected(bad_params_call_checks(std::move(*message)));
  }
  return {};
}

}  // namespace mendly::common
