#pragma once
// The gate every catalog function call passes before anything runs: the function is known, runs
// on this platform and is not a UI function; its arguments satisfy its JSON Schema; alias tokens
// stand only where the function takes them and are turned back into the private values, which
// must then pass the name rules of their kind. Every refusal is an Error outcome; nothing here
// logs.
//
// The schema always sees a private-value parameter in token form: the token itself as the
// service sent it, and after resolution the placeholder token of its kind.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/common/catalog.h"
#include "mendly/common/function_outcome.h"
#include "mendly/common/json_schema.h"
#include "mendly/common/private_params.h"

namespace mendly::common {

struct CallRequest {
  std::string call_id;
  std::string function;
  std::optional<std::string> problem_id;  // absent for a call outside a problem
  nlohmann::json params = nlohmann::json::object();
  friend bool operator==(const CallRequest&, const CallRequest&) = default;
};

struct PreparedCall {
  CallRequest call;                 // params hold the private values, not their tokens
  const CatalogFunction* function;  // in the loaded catalog, which outlives this
};

enum class SchemaSlot { params, undo_data };

// The compiled validators of one program, by (function id, slot), behind one mutex held through
// compiling and validating. An entry is reused only for the same catalog version and an equal
// schema (numbers compared within their class), and replaced otherwise; a schema that does not
// compile is not stored, so the next call tries again.
class SchemaCache {
 public:
  SchemaCache() = default;
  SchemaCache(const SchemaCache&) = delete;
  SchemaCache& operator=(const SchemaCache&) = delete;

  // Nothing when `instance` is valid; otherwise the message: "bad schema in the catalog: {e}",
  // or the first error's JSON Pointer, one space and the validator's description.
  [[nodiscard]] std::optional<std::string> validate(std::string_view catalog_version,
                                                    std::string_view function_id, SchemaSlot slot,
                                                    const nlohmann::json& schema,
                                                    const nlohmann::json& instance);

  // Entries held; for tests of reuse.
  [[nodiscard]] std::size_t size() const;
  // How many schemas have been compiled since the cache was made; for tests of reuse.
  [[nodiscard]] std::uint64_t compiles() const;

 private:
  // A declared member whose value prepare_call put in placeholder form: its name and the token.
  struct Placeholder {
    std::string_view name;
    std::string_view token;
  };
  struct Entry {
    std::string catalog_version;
    nlohmann::json schema;
    json_schema::Validator validator;
    std::uint64_t generation = 0;  // unique per stored entry, never reused
    // The loaded catalog's schema last found equal to `schema` (its catalog's identity and its
    // address): the same one again needs no comparison.
    std::uint64_t confirmed_catalog = 0;
    const nlohmann::json* confirmed_schema = nullptr;
    // The schema decides each member named in `properties` by that member's value alone.
    bool members_decide_alone = false;
    // (name, token) pairs whose token this schema has accepted in place of the member's value.
    std::vector<std::pair<std::string, std::string>> accepted_placeholders;
  };

  friend struct CallGate;  // check_call and prepare_call, in call_checks.cpp

  // validate, telling which entry decided (`*used`); when `trusted` names the current entry of the
  // key, it is taken without comparing schemas: the caller validated the same schema with it.
  // `catalog` is the identity of the loaded catalog that holds `schema`, or 0.
  [[nodiscard]] std::optional<std::string> validate_tracked(std::string_view catalog_version,
                                                            std::string_view function_id, SchemaSlot slot,
                                                            const nlohmann::json& schema,
                                                            const nlohmann::json& instance,
                                                            std::uint64_t trusted, std::uint64_t* used,
                                                            std::uint64_t catalog = 0);
  // Whether the params entry of `generation` is still stored and is known to accept every one of
  // `placeholders`, so that an instance valid before they were put in stays valid after.
  [[nodiscard]] bool accepts_placeholders(std::string_view function_id, std::uint64_t generation,
                                          std::span<const Placeholder> placeholders) const;
  void note_placeholders(std::string_view function_id, std::uint64_t generation,
                         std::span<const Placeholder> placeholders);
  // The params entry of `function_id` if it is still the one of `generation`; under the lock.
  [[nodiscard]] const Entry* find_params_entry(std::string_view function_id, std::uint64_t generation) const;
  mutable std::mutex mutex_;
  // By function id, then by slot (params, undo_data).
  std::map<std::string, std::array<std::optional<Entry>, 2>, std::less<>> entries_;
  std::uint64_t compiles_ = 0;
  std::uint64_t generations_ = 0;
};

// The first function with this id, if it runs here and is not a UI function.
[[nodiscard]] OutcomeResult<const CatalogFunction*> find_runnable_function(
    const std::vector<CatalogFunction>& functions, Platform platform, std::string_view function_id);

// The first checks, on the arguments as received. Used by prepare_call.
[[nodiscard]] OutcomeResult<const CatalogFunction*> check_call(const Catalog& catalog, Platform platform,
                                                               SchemaCache& cache, const CallRequest& call);

// The whole gate of the desktop program; `call` is never changed.
[[nodiscard]] OutcomeResult<PreparedCall> prepare_call(const Catalog& catalog, Platform platform,
                                                       SchemaCache& cache, const CallRequest& call,
                                                       const AliasResolver& resolver);

// Arguments that already hold real values (the helper program's, an undo's): private values must
// pass their rules, tokens are refused elsewhere, and the schema sees placeholders.
[[nodiscard]] OutcomeResult<void> check_params(std::string_view catalog_version, Platform platform,
                                               const CatalogFunction& function, SchemaCache& cache,
                                               const nlohmann::json& params);

// SchemaCache::validate under the name the callers use.
[[nodiscard]] std::optional<std::string> validate_params(SchemaCache& cache, std::string_view catalog_version,
                                                         std::string_view function_id, SchemaSlot slot,
                                                         const nlohmann::json& schema,
                                                         const nlohmann::json& instance);

}  // namespace mendly::common
