/*
 * Picks out of the spooler's printer names those that may say something about the user, leaving
 * out blank names and the virtual printers that come with Windows and Office.
 */
#include "mendly/app/core/windows/printer_names.h"

#include <algorithm>
#include <array>

#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

// Installed by Windows and Office on every PC; their names say nothing about the user.
constexpr std::array<std::string_view, 9> kVirtualPrinters = {
    "Fax",
    "OneNote",
    "OneNote (Desktop)",
    "Send To OneNote 2010",
    "Send To OneNote 2013",
    "Send To OneNote 2016",
    "Microsoft Print to PDF",
    "OneNote for Windows 10",
    "Microsoft XPS Document Writer",
};

}  // namespace

bool is_virtual_printer_name(std::string_view name) {
  // The match is exact and case-sensitive: "Fax" is dropped, "Fax (Copy 1)" stays.
  return std::ranges::find(kVirtualPrinters, name) != kVirtualPrinters.end();
}

std::vector<InstalledPrinter> printer_names(std::span<const std::string> spooler_names) {
  std::vector<InstalledPrinter> printers;
  for (const auto& name : spooler_names) {
    if (base::text::trim_text(name).empty() || is_virtual_printer_name(name)) continue;
    // The name is kept untrimmed and in the order given, and repeated names are not merged.
    printers.push_back({name, name});
  }
  return printers;
}

}  // namespace mendly::app::core
