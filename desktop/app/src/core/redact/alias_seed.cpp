#include "mendly/app/core/redact/alias_seed.h"

#include <vector>

#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/common_words.h"
#include "mendly/base/expected.h"

namespace mendly::app::core::redact {
namespace {

StoreResult<std::size_t> alias_count(Store& store, AliasKind kind) {
  MENDLY_TRY(const auto pairs, aliases_of_kind(store, kind, OnlyInText::no));
  return pairs.size();
}

}  // namespace

StoreResult<std::size_t> add_wifi_aliases(Store& store, std::span<const std::string> names) {
  MENDLY_TRY(const std::size_t before, alias_count(store, AliasKind::wifi));
  std::vector<std::string_view> distinctive;
  std::vector<std::string_view> common;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    (is_common_word(name) ? common : distinctive).push_back(name);
  }
  // Distinctive names first, so that among the new ones they get the lower numbers.
  for (const std::string_view name : distinctive) {
    MENDLY_TRY_VOID(alias_for(store, AliasKind::wifi, name, NotInText::no));
  }
  // "Home" in a sentence is no network: a common-word name is replaced only where a function
  // result names it as one.
  for (const std::string_view name : common) {
    MENDLY_TRY_VOID(alias_for(store, AliasKind::wifi, name, NotInText::yes));
  }
  MENDLY_TRY(const std::size_t after, alias_count(store, AliasKind::wifi));
  return after >= before ? after - before : 0;  // a wipe in between starts the count afresh
}

StoreResult<std::size_t> add_printer_aliases(Store& store, std::span<const InstalledPrinter> printers) {
  MENDLY_TRY(const std::size_t before, alias_count(store, AliasKind::printer));
  for (const InstalledPrinter& printer : printers) {
    if (printer.queue_name.empty()) continue;
    MENDLY_TRY_VOID(set_alias_shown(store, printer.queue_name, printer.shown_name));
  }
  MENDLY_TRY(const std::size_t after, alias_count(store, AliasKind::printer));
  return after >= before ? after - before : 0;  // a wipe in between starts the count afresh
}

}  // namespace mendly::app::core::redact
