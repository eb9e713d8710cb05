#pragma once
// printer.find_on_network: where one installed printer is now. It reads how the queue reaches
// its printer, searches the local network with DNS-SD, matches what it hears to the queue,
// probes at most two addresses and answers a verdict with its evidence. It changes nothing.
//
// What callers rely on:
// - Tool errors: "bad_params" without a text `printer`, "spooler_stopped" / "spooler_failed"
//   when the listing fails or is late, "unknown_printer" for a name no printer has, and
//   "browse_failed" when no DNS-SD browse could be started.
// - The run blocks for the listing (10 s at most), the browse (3 s) and its resolves (2.5 s),
//   and two probes of 2 s; a host name resolves on a thread of its own during the browse. A
//   listing worker or resolver thread that cannot be started counts as a failed listing or
//   as no address.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/printers/lookup/device_matching.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

inline constexpr std::string_view kPrinterServiceTypes[] = {"_ipp._tcp", "_ipps._tcp", "_pdl-datastream._tcp",
                                                            "_printer._tcp"};

[[nodiscard]] nlohmann::json printer_find_result(std::string_view printer_name, const PrinterIdentity& identity,
                                                 const Ranking& ranking, const std::vector<FoundDevice>& devices,
                                                 std::uint64_t extra, const std::vector<LocalNetwork>& networks,
                                                 const std::optional<std::string>& machine_guid);

[[nodiscard]] ToolResult printer_find_on_network(const platform::Platform& windows, const nlohmann::json& params,
                                                 const PrinterLimits& limits);
[[nodiscard]] ToolResult run_printer_find_on_network(const platform::Platform& windows,
                                                     const nlohmann::json& params);

}  // namespace mendly::app::functions
