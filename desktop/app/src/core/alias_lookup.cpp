#include "mendly/app/core/alias_lookup.h"

namespace mendly::app::core {

StoreResult<std::optional<AliasRow>> lookup_alias(Store& store, std::string_view token) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("SELECT kind, value FROM aliases WHERE alias = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, token));
  MENDLY_TRY(const auto step, statement.step());
  if (step == sqlite::StepResult::done) return std::optional<AliasRow>{};
  AliasRow row;
  MENDLY_TRY(row.kind, statement.column_text(0));
  MENDLY_TRY(row.value, statement.column_text(1));
  return std::optional<AliasRow>{std::move(row)};
}

std::expected<std::optional<std::string>, std::string> resolve_alias_value(Store& store, AliasValueKind kind,
                                                                           std::string_view token) {
  auto row = lookup_alias(store, token);
  if (!row) return std::unexpected(row.error().text());
  const std::string_view wanted = kind == AliasValueKind::wifi_network ? "WIFI" : "PRINTER";
  if (!*row || (*row)->kind != wanted) return std::optional<std::string>{};
  return std::optional<std::string>{std::move((*row)->value)};
}

}  // namespace mendly::app::core
