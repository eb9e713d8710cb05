#pragma once
// scanner.find_on_network: the scanners this PC can see on its network, from eSCL announcements
// over DNS-SD and from the WS-Scan scanners Windows has installed, merged, linked to the printer
// of the same device and asked for their state, at most 10 at once, every wait with a limit.
// Only addresses on this PC's networks or in private ranges are ever asked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/dnssd/dnssd.h"
#include "mendly/app/functions/windows/printers/network_identities.h"
#include "mendly/app/functions/windows/scanner/scanner_protocols.h"

namespace mendly::app::functions {

inline constexpr std::string_view kScannerBrowseFailedCode = "browse_failed";
inline constexpr std::string_view kScannerBrowseFailedMessage =
    "Windows couldn't look for scanners on the network just now.";

struct ScannerFindLimits {
  std::chrono::milliseconds browse{3'000};
  std::chrono::milliseconds browse_resolve{2'500};
  std::chrono::milliseconds inventory{8'000};  // installed printers and imaging devices
  std::chrono::milliseconds resolve{2'500};    // an eSCL host without an address
  std::chrono::milliseconds request{3'000};    // one status request
  ScannerHttpLimits http{};
};

struct EsclEndpoint {
  std::string host;
  std::string path;
  std::uint16_t port = 0;
  std::optional<Ipv4Address> ipv4;
  friend bool operator==(const EsclEndpoint&, const EsclEndpoint&) = default;
};

struct EsclScanner {
  std::string key;
  std::string name;
  std::optional<std::string> uuid;
  std::optional<EsclEndpoint> http;
  std::optional<EsclEndpoint> https;
  friend bool operator==(const EsclScanner&, const EsclScanner&) = default;
};

struct EsclSource {
  std::optional<EsclEndpoint> http;
  std::optional<EsclEndpoint> https;
  friend bool operator==(const EsclSource&, const EsclSource&) = default;
};
using ScannerSource = std::variant<EsclSource, ServiceEndpoint>;

struct ScannerCandidate {
  std::string key;
  std::string name;
  std::optional<std::string> printer;
  std::optional<std::string> id_key;
  ScannerSource source;
  friend bool operator==(const ScannerCandidate&, const ScannerCandidate&) = default;
};

[[nodiscard]] ToolResult run_scanner_find_on_network(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult scanner_find_on_network(const platform::Platform& windows, const ScannerFindLimits& limits);

[[nodiscard]] PrinterPorts scanner_ports_thread(const platform::Platform& windows, const ScannerFindLimits& limits);
[[nodiscard]] std::vector<EsclScanner> browse_escl_scanners(const std::vector<FoundService>& services,
                                                            std::string_view own_host);
[[nodiscard]] std::optional<std::string> escl_resource_path(const std::optional<std::string>& rs);
[[nodiscard]] std::vector<ScannerCandidate> collect_scanners(const std::vector<EsclScanner>& scanners,
                                                             const std::vector<ImagingDevice>& devices,
                                                             const std::vector<PrinterNetworkIdentity>& printers);
[[nodiscard]] ScannerAnswer scanner_answer_thread(const platform::Platform& windows, const ScannerSource& source,
                                                  const std::vector<LocalNetwork>& networks,
                                                  const ScannerFindLimits& limits);
[[nodiscard]] std::optional<HttpReply> escl_endpoint_thread(const platform::Platform& windows,
                                                            const std::optional<EsclEndpoint>& endpoint, bool tls,
                                                            const std::vector<LocalNetwork>& networks,
                                                            const ScannerFindLimits& limits);
[[nodiscard]] nlohmann::json scanner_find_result(std::vector<nlohmann::json> entries, std::uint64_t more);

}  // namespace mendly::app::functions
