#pragma once
// The installed printers whose names the privacy filter gives aliases, and the printers Windows
// and Office install without any device behind them.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::core {

struct InstalledPrinter {
  std::string queue_name;  // the name that gets an alias
  std::string shown_name;  // the name the user sees for it

  friend bool operator==(const InstalledPrinter&, const InstalledPrinter&) = default;
};

// True exactly for the names of Windows' and Office's own virtual printers ("Fax", "Microsoft
// Print to PDF", "OneNote", ...), compared byte for byte: a queue someone named differently is a
// real one.
[[nodiscard]] bool is_virtual_printer_name(std::string_view name);

// The printers from the spooler's names (EnumPrintersW level 4, in its order; a missing name as
// ""): both fields are the name as given, untrimmed. Names blank after trimming and virtual
// printers are left out.
[[nodiscard]] std::vector<InstalledPrinter> printer_names(std::span<const std::string> spooler_names);

}  // namespace mendly::app::core
