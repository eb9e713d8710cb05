#pragma once
// Reading the alias map back: which private value an alias token stands for. The map's other
// statements belong to the privacy filter.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/store.h"

namespace mendly::app::core {

struct AliasRow {
  std::string kind;  // WIFI, USER, HOST, SERIAL, MAC or PRINTER
  std::string value;

  friend bool operator==(const AliasRow&, const AliasRow&) = default;
};

// The row whose alias is the token; none when no row has it.
[[nodiscard]] StoreResult<std::optional<AliasRow>> lookup_alias(Store& store, std::string_view token);

// The kinds of private value a catalog parameter can stand for.
enum class AliasValueKind { wifi_network, printer_name };

// The alias resolver that function runs and undos use: the real value when the token is an alias
// of the asked kind, none for no row or a row of another kind, or the store error's text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> resolve_alias_value(Store& store,
                                                                                        AliasValueKind kind,
                                                                                        std::string_view token);

}  // namespace mendly::app::core
