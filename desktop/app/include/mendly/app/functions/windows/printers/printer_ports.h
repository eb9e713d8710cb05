/*
 * Breaks an installed printer down into typed facts that the listing, the network search and the
 * scanner search share. Data takes two routes: PrinterConnection says how the queue is reached,
 * while PrinterIdentity is the flat record that found devices are matched against. Registry values
 * pass through TcpipPortInfo before they become a HostPort, and text in URL form has its own way
 * to the same type. Functions that take a Platform ask Windows, and the others work on their
 * arguments alone.
 */
#pragma once
// What stands behind an installed printer: Windows' own virtual printer, a USB printer, a queue
// shared by another computer, or a device on the network with its host, TCP port and identity,
// read from the port monitors' keys, from port names that are URLs and from the device nodes
// of WSD printers. Everything here only reads and reports a missing fact as none.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

inline constexpr std::string_view kTcpipPortsKey =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";
inline constexpr std::string_view kWsdPortsKey =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\WSD Port\\Ports";

// The two texts cannot tell a missing value from an empty one, but the two numbers can: none
// differs from a stored 0.
struct TcpipPortInfo {
  std::string host_name;
  std::string ip_address;
  std::optional<std::uint32_t> port_number;
  std::optional<std::uint32_t> protocol;  // 2: LPR
  friend bool operator==(const TcpipPortInfo&, const TcpipPortInfo&) = default;
};

// The port has 16 bits while TcpipPortInfo::port_number has 32, so the range matters before
// narrowing: a plain cast would turn 74636 into 9100 (74636 - 65536).
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

namespace printer_connection_kind {
// Without fields, two values are always equal. The operator is still needed, because comparing the
// variant requires one on every alternative.
struct WindowsOwn {
  friend bool operator==(const WindowsOwn&, const WindowsOwn&) = default;
};
struct Local {
  std::string kind;  // "usb" or "other"
  friend bool operator==(const Local&, const Local&) = default;
};
struct Network {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Network&, const Network&) = default;
};
// Carries no host or port, unlike Network, so code that handles this alternative has to get an
// address elsewhere, such as from PrinterDevice.
struct Wsd {
  friend bool operator==(const Wsd&, const Wsd&) = default;
};
struct Shared {
  std::string server;
  friend bool operator==(const Shared&, const Shared&) = default;
};
}  // namespace printer_connection_kind

using PrinterConnection = std::variant<printer_connection_kind::WindowsOwn, printer_connection_kind::Local,
                                       printer_connection_kind::Network, printer_connection_kind::Wsd,
                                       printer_connection_kind::Shared>;

using Ipv4Address = std::array<std::uint8_t, 4>;

// Each fact is optional by itself: a known model does not imply a known address or UUID.
struct PrinterDevice {
  std::optional<std::string> uuid;
  std::optional<std::string> model;
  std::optional<std::uint16_t> port;
  std::optional<Ipv4Address> ipv4;
  friend bool operator==(const PrinterDevice&, const PrinterDevice&) = default;
};

enum class PortProtocol { raw, lpr, http, https, web_services, unspecified };
// Finer than PrinterConnection: an address and a host name are separate kinds here but both fit
// Network, and usb and other_port both fit Local.
enum class AttachmentKind {
  ip_address,
  host_name,
  wsd_device,
  usb,
  shared_by_computer,
  windows_virtual,
  other_port
};

// Equality compares names in order, so the same names in another order make a different identity.
// The port is a plain number, where 0 is the starting value, whereas PrinterDevice::port can be
// none.
struct PrinterIdentity {
  std::string address;
  std::vector<std::string> names;
  std::optional<std::string> uuid;
  std::uint16_t port = 0;
  std::optional<Ipv4Address> ipv4;
  PortProtocol protocol = PortProtocol::unspecified;
  AttachmentKind connection = AttachmentKind::other_port;
  friend bool operator==(const PrinterIdentity&, const PrinterIdentity&) = default;
};

// A dotted-quad IPv4 address: at most 15 characters, four parts 0 to 255 without leading zeros.
[[nodiscard]] std::optional<Ipv4Address> parse_dotted_ipv4(std::string_view text);

// The caller owns the returned key and must test the pointer before reading through it.
[[nodiscard]] std::unique_ptr<platform::RegistryKey> open_port_key(const platform::Platform& windows,
                                                                   std::string_view base,
                                                                   std::string_view port);
[[nodiscard]] std::optional<TcpipPortInfo> tcpip_port_info(const platform::Platform& windows,
                                                           std::string_view port);
[[nodiscard]] std::optional<HostPort> printer_port_address(const TcpipPortInfo& info);
[[nodiscard]] std::optional<HostPort> url_host(std::string_view text);
[[nodiscard]] PrinterConnection printer_connection(const platform::Platform& windows,
                                                   const InstalledPrinter& printer);
[[nodiscard]] std::optional<std::string> driver_model_name(std::string_view driver);
[[nodiscard]] std::string local_mdns_host_name(const platform::Platform& windows);
[[nodiscard]] PrinterDevice find_printer_device(const platform::Platform& windows, std::string_view name);
[[nodiscard]] std::optional<std::string> printer_device_location(const platform::Platform& windows,
                                                                 std::string_view name);
[[nodiscard]] PrinterIdentity printer_identity(const platform::Platform& windows,
                                               const InstalledPrinter& printer);

}  // namespace mendly::app::functions
