/*
 * Turns an alias token back into the value stored for it, provided that alias is of the kind asked
 * for.
 */
#include "mendly/app/core/alias_lookup.h"

#include "mendly/app/core/redact/alias_table.h"

namespace mendly::app::core {

std::expected<std::optional<std::string>, std::string> resolve_alias_value(Store& store, AliasValueKind kind,
                                                                           std::string_view token) {
  auto found = redact::lookup_alias(store, token);
  if (!found) return std::unexpected(found.error().text());
  const common::AliasKind wanted =
      kind == AliasValueKind::wifi_network ? common::AliasKind::wifi : common::AliasKind::printer;
  // A token of another kind is answered like an unknown one, with an empty optional and no error.
  if (!*found || (*found)->kind != wanted) return std::optional<std::string>{};
  return std::optional<std::string>{std::move((*found)->value)};
}

}  // namespace mendly::app::core
