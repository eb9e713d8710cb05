/*
 * Gathers the names that identify this PC and its user into an alias context. The other functions
 * change nothing: they add no aliases and leave results, messages and events as they came.
 */
#include "mendly/app/neighbours/privacy.h"

namespace mendly::app::core {

AliasContext add_private_names(Store& store, const OwnNames& names) {
  AliasContext context;
  // The context holds a plain pointer, so the store must outlive it.
  context.store = &store;
  for (const auto* name : {&names.user_name, &names.profile_path, &names.netbios_name, &names.dns_name,
                           &names.serial_number}) {
    // A name that is not known is left out, so the list holds from zero to five words.
    if (*name) context.private_words.push_back(**name);
  }
  return context;
}

StoreResult<std::size_t> add_wifi_aliases(Store& /*store*/, std::span<const std::string> /*names*/) { return 0; }

StoreResult<std::size_t> add_printer_aliases(Store& /*store*/, std::span<const InstalledPrinter> /*printers*/) {
  return 0;
}

StoreResult<void> redact_function_result(AliasContext& /*context*/, std::string_view /*function_id*/,
                                         nlohmann::json& /*result*/) {
  return {};
}

common::FunctionOutcome redact_outcome_message(const AliasContext& /*context*/, common::FunctionOutcome outcome) {
  return outcome;
}

CoreEvent reveal_event(CoreEvent event) { return event; }

}  // namespace mendly::app::core
