#pragma once
// Every installed printer as the scanner search sees it, how it is reached and what identifies
// its device, collected with the PC's imaging devices in one pass on a worker thread.
#include <string>
#include <vector>

#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/app/functions/windows/scanner/imaging_devices.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct PrinterNetworkIdentity {
  std::string name;
  PrinterIdentity identity;
  friend bool operator==(const PrinterNetworkIdentity&, const PrinterNetworkIdentity&) = default;
};

// The worker's one message.
struct PrinterPorts {
  std::vector<ImagingDevice> devices;
  std::vector<PrinterNetworkIdentity> printers;
};

// The body of the worker: what it sends over its one-message channel (run_slow_probe carries it
// and drops it when the waiting side has gone). A listing that fails gives no identities.
[[nodiscard]] PrinterPorts printer_ports_thread(const platform::Platform& windows);

}  // namespace mendly::app::functions
