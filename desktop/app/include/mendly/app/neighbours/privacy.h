#pragma once
// Stand-in for the privacy filter until it is built. Its operations keep their shapes, but none
// aliases anything yet: nothing leaves the device while there is no service connection either.
// The privacy filter's issue replaces this file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/store.h"
#include "mendly/app/core/windows/own_names.h"
#include "mendly/app/core/windows/printer_names.h"
#include "mendly/app/neighbours/session.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

// The privacy context of one run, undo or outgoing text.
struct AliasContext {
  std::vector<std::string> private_words;
  Store* store = nullptr;  // for alias lookups; outlives the context
};

[[nodiscard]] AliasContext add_private_names(Store& store, const OwnNames& names);

// How many names were newly given an alias.
[[nodiscard]] StoreResult<std::size_t> add_wifi_aliases(Store& store, std::span<const std::string> names);
[[nodiscard]] StoreResult<std::size_t> add_printer_aliases(Store& store, std::span<const InstalledPrinter> printers);

// Rewrites the private values of a function's result in place.
[[nodiscard]] StoreResult<void> redact_function_result(AliasContext& context, std::string_view function_id,
                                                       nlohmann::json& result);
// An error outcome with its message filtered; other outcomes unchanged.
[[nodiscard]] common::FunctionOutcome redact_outcome_message(const AliasContext& context,
                                                             common::FunctionOutcome outcome);
// Puts the real values back for alias tokens before an event reaches the windows.
[[nodiscard]] CoreEvent reveal_event(CoreEvent event);

}  // namespace mendly::app::core
