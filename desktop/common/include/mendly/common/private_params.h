#pragma once
// Private-value arguments: alias tokens ("WIFI_3") stand for names the service must never see.
// A function declares in its `aliases` map which parameters take a private value; tokens are
// accepted only as the whole value of such a parameter, of its kind, and are turned back into
// the real value through the caller's AliasResolver before anything runs. Real names are checked
// here before they reach a tool or a script.
//
// Every refusal is an Error outcome ("bad_params", or "alias_lookup_failed" for a resolver that
// failed). Nothing here logs or keeps anything. Paths in messages are the caller's prefix, then
// "/name" per level, names put in as they are.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/common/catalog.h"
#include "mendly/common/function_outcome.h"

namespace mendly::common {

enum class AliasKind { wifi, user, host, serial, mac, printer };  // WIFI, USER, ... in tokens
enum class PrivateParamKind { wifi, printer };

// "WIFI", "USER", ...; "wifi", "printer".
[[nodiscard]] std::string_view alias_kind_name(AliasKind kind) noexcept;
// The name the alias table keeps in its kind column: "wifi", "user", "host", "serial", "mac",
// "printer"; and back, by exact comparison (a stored "WIFI" or "Wifi" is no kind).
[[nodiscard]] std::string_view alias_kind_stored_name(AliasKind kind) noexcept;
[[nodiscard]] std::optional<AliasKind> alias_kind_from_stored_name(std::string_view stored) noexcept;
[[nodiscard]] std::string_view private_param_kind_name(PrivateParamKind kind) noexcept;
// "WIFI_1", "PRINTER_1": what the schema sees in place of a checked real name.
[[nodiscard]] std::string_view placeholder_token(PrivateParamKind kind) noexcept;

// The kind of a whole text that is an alias token (KIND_ and 1 to 6 ASCII digits), else nothing.
[[nodiscard]] std::optional<AliasKind> parse_alias_token(std::string_view text) noexcept;

using DeclaredPrivateParams = std::vector<std::pair<std::string, PrivateParamKind>>;

// The (name, kind) pairs of an `aliases` map, in name order; an unknown kind text refuses.
[[nodiscard]] OutcomeResult<DeclaredPrivateParams> declared_private_params(
    const std::map<std::string, std::string>& aliases, std::string_view prefix);

// The declared kind of exactly `name`, or nothing.
[[nodiscard]] std::optional<PrivateParamKind> declared_kind(const DeclaredPrivateParams& declared,
                                                            std::string_view name) noexcept;

// Refuses a token anywhere but as the whole value of a parameter declared for its kind.
[[nodiscard]] OutcomeResult<void> reject_alias_params(const nlohmann::json& value, std::string_view path,
                                                      std::optional<PrivateParamKind> declared);

// The resolver's three answers: the private value, no value (nothing), or a failure text.
using AliasAnswer = std::expected<std::optional<std::string>, std::string>;
using AliasResolver = std::function<AliasAnswer(PrivateParamKind kind, std::string_view token)>;

// Whether reject_alias_params would refuse the value; allocates nothing, so callers build the
// path of a message only when there is one to give.
[[nodiscard]] bool has_misplaced_alias(const nlohmann::json& value,
                                       std::optional<PrivateParamKind> declared) noexcept;

// A value that is a token is replaced in place by what the resolver answers for `kind`.
[[nodiscard]] OutcomeResult<void> ask_alias_resolver(nlohmann::json& value, PrivateParamKind kind,
                                                     std::string_view path, const AliasResolver& resolver);

// Checks each declared value as a name of its kind and puts the placeholder token in its place;
// refuses tokens in every other member. Callers pass a working copy.
[[nodiscard]] OutcomeResult<void> check_private_params(nlohmann::json& object,
                                                       const DeclaredPrivateParams& declared,
                                                       std::string_view prefix, Platform platform);

// Nothing, or the text of the first rule a real name of `kind` breaks on `platform`.
[[nodiscard]] std::optional<std::string_view> check_alias_value(PrivateParamKind kind, std::string_view value,
                                                                Platform platform) noexcept;

}  // namespace mendly::common
