/*
 * Collects the PC's imaging devices and each installed printer's name and identity into one
 * message; a failed printer listing is treated as an empty one.
 */
#include "mendly/app/functions/windows/printers/network_identities.h"

namespace mendly::app::functions {

PrinterPorts printer_ports_thread(const platform::Platform& windows) {
  const std::vector<InstalledPrinter> printers = list_printers(windows).value_or(std::vector<InstalledPrinter>{});
  PrinterPorts message;
  message.devices = list_imaging_devices(windows, printers).devices;
  message.printers.reserve(printers.size());
  for (const auto& printer : printers) message.printers.push_back({printer.name, printer_identity(windows, printer)});
  return message;
}

}  // namespace mendly::app::functions
