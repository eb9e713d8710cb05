#pragma once
// The saved Wi-Fi networks and installed printers become aliases at every start, before any text
// is filtered, so that the filter knows them from the first message on. A name already in the
// table keeps its token.
#include <cstddef>
#include <span>
#include <string>

#include "mendly/app/core/store.h"
#include "mendly/app/core/windows/printer_names.h"

namespace mendly::app::core::redact {

// Distinctive names first (looked for in free texts too), then the common-word ones (replaced
// only where a function result names them as networks); empty names are skipped. Gives how many
// WIFI aliases were made; the first store error ends the call, aliases made before it stay.
[[nodiscard]] StoreResult<std::size_t> add_wifi_aliases(Store& store, std::span<const std::string> names);

// Each printer with a name gets its token and keeps its display name when that differs. Gives
// how many PRINTER aliases were made; the first store error ends the call.
[[nodiscard]] StoreResult<std::size_t> add_printer_aliases(Store& store,
                                                           std::span<const InstalledPrinter> printers);

}  // namespace mendly::app::core::redact
