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

namespace {

// ask_alias_resolver for a declared member holding a token, with the member's path built only for
// a message: the private value, or the refusal.
[[nodiscard]] OutcomeResult<std::string> resolve_call_alias_token(const std::string& name,
                                                                  const std::string& token,
                                                                  PrivateParamKind kind,
                                                                  const AliasResolver& resolver) {
  AliasAnswer answer = resolver ? resolver(kind, token) : AliasAnswer{std::nullopt};
  if (!answer) return std::unexpected(error_outcome("alias_lookup_failed", answer.error()));
  if (!*answer) {
    return std::unexpected(bad_params_call_checks(
        fmt::format("/{} is {}, which names nothing this computer knows", name, token)));
  }
  return std::move(**answer);
}

}  // namespace

// The steps of check_call, with what prepare_call reuses from them: the declared private-value
// parameters and the cache entry that accepted the arguments.
struct CallGate {
  // The private-value parameters a function declares, read straight from its `aliases` map: the
  // same pairs, in the same name order, as declared_private_params gives, without copying them.
  class Declared {
   public:
    // Refuses, with declared_private_params' own message, a kind this version does not know.
    [[nodiscard]] static OutcomeResult<Declared> of(const std::map<std::string, std::string>& aliases) {
      for (const auto& [name, kind] : aliases) {
        if (!kind_of(kind)) {
          MENDLY_TRY_VOID(declared_private_params(aliases, ""));
        }
      }
      return Declared(aliases);
    }

    // The declared kind of exactly `name`, or nothing. Functions declare one or two such
    // parameters, so a scan by equality (lengths first) beats a search by order.
    [[nodiscard]] std::optional<PrivateParamKind> kind(const std::string& name) const noexcept {
      for (const auto& [declared, kind] : *aliases_) {
        if (declared == name) return kind_of(kind);
      }
      return std::nullopt;
    }
    [[nodiscard]] bool empty() const noexcept { return aliases_->empty(); }

   private:
    explicit Declared(const std::map<std::string, std::string>& aliases) : aliases_(&aliases) {}
    [[nodiscard]] static std::optional<PrivateParamKind> kind_of(std::string_view text) noexcept {
      if (text == "wifi") return PrivateParamKind::wifi;
      if (text == "printer") return PrivateParamKind::printer;
      return std::nullopt;
    }
    const std::map<std::string, std::string>* aliases_;
  };

  // The members prepare_call put in placeholder form, kept on the stack for the usual few.
  class PlaceholderList {
   public:
    void push(SchemaCache::Placeholder placeholder, std::string* value) {
      if (count_ < kInline) {
        inline_[count_] = placeholder;
        values_[count_] = value;
      } else {
        if (spilled_.empty()) {
          spilled_.assign(inline_.begin(), inline_.end());
          spilled_values_.assign(values_.begin(), values_.end());
        }
        spilled_.push_back(placeholder);
        spilled_values_.push_back(value);
      }
      ++count_;
    }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    [[nodiscard]] std::span<const SchemaCache::Placeholder> placeholders() const noexcept {
      if (count_ <= kInline) return {inline_.data(), count_};
      return spilled_;
    }
    // The value of the member of placeholder `i`, in the prepared arguments.
    [[nodiscard]] std::string* value(std::size_t i) const noexcept {
      return count_ <= kInline ? values_[i] : spilled_values_[i];
    }

   private:
    static constexpr std::size_t kInline = 4;
    std::array<SchemaCache::Placeholder, kInline> inline_{};
    std::array<std::string*, kInline> values_{};
    std::vector<SchemaCache::Placeholder> spilled_;
    std::vector<std::string*> spilled_values_;
    std::size_t count_ = 0;
  };

  struct Checked {
    const CatalogFunction* function = nullptr;
    Declared declared;
    std::uint64_t generation = 0;
  };

  [[nodiscard]] static OutcomeResult<Checked> check_call(const Catalog& catalog, Platform platform,
                                                         SchemaCache& cache, const CallRequest& call) {
    MENDLY_TRY(const CatalogFunction* function,
               find_runnable_function(catalog.functions, platform, call.function));
    MENDLY_TRY(const Declared declared, Declared::of(function->aliases));
    Checked checked{.function = function, .declared = declared, .generation = 0};
    if (auto message =
            cache.validate_tracked(catalog.version, function->id, SchemaSlot::params, function->params,
                                   call.params, 0, &checked.generation, catalog.identity)) {
      return std::unexpected(bad_params_call_checks(std::move(*message)));
    }
    if (call.params.is_object()) {
      for (const auto& [key, value] : call.params.get_ref<const nlohmann::json::object_t&>()) {
        const auto kind = declared.kind(key);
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
// - the declared private-value parameters are read from the function where they stand;
// - the arguments are copied once, each resolved private value put in as the member is copied;
// - the second validation takes the cache entry of the first without comparing schemas again
//   when no other catalog replaced it in between;
// - it is skipped when it cannot refuse: nothing was put in placeholder form (so it would see the
//   very arguments the first one accepted), or the schema decides each member alone and already
//   accepted these placeholders in these members;
// - otherwise the placeholders are swapped into the copy and back instead of checking a second
//   copy.
OutcomeResult<PreparedCall> CallGate::prepare_call(const Catalog& catalog, Platform platform,
                                                   SchemaCache& cache, const CallRequest& call,
                                                   const AliasResolver& resolver) {
  MENDLY_TRY(const Checked checked, check_call(catalog, platform, cache, call));
  const CatalogFunction* function = checked.function;
  const Declared& declared = checked.declared;
  const std::uint64_t first = checked.generation;

  if (!call.params.is_object() || declared.empty()) {
    // Nothing to resolve or to put in placeholder form: the arguments stay as validated.
    return PreparedCall{call, function};
  }
  // Members come in name order, as the declared ones do, so the resolver is asked in that order.
  // check_call refused every token in a place that does not take it, so a token left in a
  // declared member is of the member's kind. The private value goes into the copy's own string.
  PreparedCall prepared{call, function};
  auto& members = prepared.call.params.get_ref<nlohmann::json::object_t&>();
  for (auto& [key, value] : members) {
    if (!value.is_string()) continue;
    const auto kind = declared.kind(key);
    if (!kind) continue;
    auto& text = value.get_ref<std::string&>();
    if (!parse_alias_token(text)) continue;
    MENDLY_TRY(std::string real, resolve_call_alias_token(key, text, *kind, resolver));
    text = std::move(real);
  }

  // check_private_params on the prepared arguments: members that are not declared cannot fail
  // here, as check_call refused every token in them and they are unchanged since; declared ones
  // are visited in name order.
  PlaceholderList placeholders;
  for (auto& [key, value] : members) {
    const auto kind = declared.kind(key);
    if (!kind || value.is_null()) continue;
    if (!value.is_string()) {
      return std::unexpected(bad_params_call_checks(fmt::format("/{} is not a name", key)));
    }
    auto& text = value.get_ref<std::string&>();
    if (const auto broken = check_alias_value(*kind, text, platform)) {
      return std::unexpected(bad_params_call_checks(fmt::format("/{} {}", key, *broken)));
    }
    placeholders.push({key, placeholder_token(*kind)}, &text);
  }
  if (placeholders.empty() || cache.accepts_placeholders(function->id, first, placeholders.placeholders())) {
    return prepared;
  }
  // The schema sees each checked value in placeholder form, then the value is put back.
  const auto shown = placeholders.placeholders();
  std::vector<std::string> held(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    held[i] = std::move(*placeholders.value(i));
    *placeholders.value(i) = std::string(shown[i].token);
  }
  std::uint64_t second = 0;
  auto message = cache.validate_tracked(catalog.version, function->id, SchemaSlot::params, function->params,
                                        prepared.call.params, first, &second);
  for (std::size_t i = 0; i < shown.size(); ++i) *placeholders.value(i) = std::move(held[i]);
  if (message) return std::unexpected(bad_params_call_checks(std::move(*message)));
  if (second == first) cache.note_placeholders(function->id, first, shown);
  return prepared;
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
