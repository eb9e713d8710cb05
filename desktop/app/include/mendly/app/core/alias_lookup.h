#pragma once
// The tool runtime's alias resolver: which real Wi-Fi network or printer an alias token in a
// function's parameters stands for. Reads the alias map through the privacy filter's lookup.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/store.h"

namespace mendly::app::core {

// The kinds of private value a catalog parameter can stand for.
enum class AliasValueKind { wifi_network, printer_name };

// The real value when the token is an alias of the asked kind; none for no row or a row of
// another kind; or the store error's text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> resolve_alias_value(
    Store& store, AliasValueKind kind, std::string_view token);

}  // namespace mendly::app::core
