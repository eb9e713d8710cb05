#pragma once
// printer.list, printer.queue and printer.check_reachable: which printers are set up and how each
// is reached, which jobs wait and for how long, and whether one printer answers right now. Also
// the resolver worker and the timed TCP connect that the network search uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

inline constexpr std::size_t kQueueJobsMax = 50;

[[nodiscard]] nlohmann::json printer_list_result(const InstalledPrinter& printer,
                                                 const PrinterConnection& connection,
                                                 const std::optional<std::string>& default_printer);
// None for a finished job; `now` is a Windows file time.
[[nodiscard]] std::optional<nlohmann::json> print_job_entry(std::string_view printer_name,
                                                            const PrintJob& job, std::uint64_t now);

[[nodiscard]] ToolResult run_printer_list(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_printer_queue(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult printer_list(const platform::Platform& windows, const PrinterLimits& limits);
[[nodiscard]] ToolResult printer_queue(const platform::Platform& windows, const nlohmann::json& params,
                                       const PrinterLimits& limits);

// The first IPv4 address the resolver gives for the host, within `limits.resolve`.
[[nodiscard]] std::optional<Ipv4Address> resolve_host_ipv4(const platform::Platform& windows,
                                                           std::string_view host,
                                                           const PrinterLimits& limits = {});

struct ConnectOutcome {
  bool connected = false;
  std::uint64_t elapsed_ms = 0;  // meaningful only when connected
  friend bool operator==(const ConnectOutcome&, const ConnectOutcome&) = default;
};
// Connects to the first address the host resolves to, then closes at once.
[[nodiscard]] ConnectOutcome tcp_connect_ms(const platform::Platform& windows, std::string_view host,
                                            std::uint16_t port, std::chrono::milliseconds limit);
[[nodiscard]] ConnectOutcome probe_ipv4_port(const platform::Platform& windows, const Ipv4Address& address,
                                             std::uint16_t port, const PrinterLimits& limits = {});
[[nodiscard]] nlohmann::json reachability_result(const PrinterConnection& connection, std::uint32_t status,
                                                 bool connected, std::uint64_t elapsed_ms);
[[nodiscard]] ToolResult check_printer_reachable(const platform::Platform& windows, std::string_view printer,
                                                 const PrinterLimits& limits = {});
// The adapter: "printer is required" unless `printer` is a text.
[[nodiscard]] ToolResult run_printer_check_reachable(const platform::Platform& windows,
                                                     const nlohmann::json& params);

}  // namespace mendly::app::functions
