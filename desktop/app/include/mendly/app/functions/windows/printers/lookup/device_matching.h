#pragma once
// Where an installed printer is now: the services DNS-SD found, folded into one record per
// device and ordered by likeness to the printer, and the verdict with its evidence. Pure apart
// from the probe, a TCP connect that the caller passes.
//
// What callers rely on:
// - At most 20 devices are kept, those resembling the printer first; the ranking makes at most
//   two probes.
// - A device is connected to only at an announced address that is_local_ipv4 accepts for this
//   PC's networks: any device on the link can announce any address, loopback and public ones
//   included. The queue's own configured address is probed as it is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/dnssd/dnssd.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"

namespace mendly::app::functions {

struct FoundDevice {
  std::string name;
  std::string host;  // lower case, ends in ".local"
  std::vector<std::string> models;
  std::string model;  // TXT "ty", or empty
  std::optional<std::string> uuid;
  std::optional<std::uint16_t> ipp_port, ipps_port, pdl_port, lpd_port;
  std::optional<Ipv4Address> ipv4;
  friend bool operator==(const FoundDevice&, const FoundDevice&) = default;
};

struct DeviceSearch {
  std::vector<FoundDevice> devices;
  std::uint64_t dropped = 0;
};

enum class PrinterVerdict { works, moved, several, not_answering, not_found, wrong_printer, cannot_tell, not_supported };

struct Ranking {
  std::optional<std::size_t> found_index;
  std::optional<std::size_t> old_index;
  std::uint64_t matches = 0;
  bool certain = false;
  bool other_printer_at_old_address = false;
  std::optional<bool> queue_answers;
  PrinterVerdict verdict = PrinterVerdict::not_found;
  friend bool operator==(const Ranking&, const Ranking&) = default;
};

// True when a TCP connection to the address and port succeeds.
using PrinterProbe = std::function<bool(const Ipv4Address& address, std::uint16_t port)>;

inline constexpr std::size_t kFoundDevicesMax = 20;

[[nodiscard]] std::string_view verdict_text(PrinterVerdict verdict);
// "address", "name", "wsd", "local" or "other".
[[nodiscard]] std::string_view connection_text(AttachmentKind connection);

[[nodiscard]] DeviceSearch match_found_devices(const std::vector<FoundService>& services, std::string_view own_host,
                                               const PrinterIdentity& identity);
[[nodiscard]] int match_tier(const PrinterIdentity& identity, const FoundDevice& device);
[[nodiscard]] std::optional<std::uint16_t> probe_port(const PrinterIdentity& identity, const FoundDevice& device);
// `networks` are this PC's own, for the check of announced addresses.
[[nodiscard]] Ranking rank_printer_matches(const PrinterIdentity& identity, const std::vector<FoundDevice>& devices,
                                           const PrinterProbe& probe, const std::vector<LocalNetwork>& networks);

}  // namespace mendly::app::functions
