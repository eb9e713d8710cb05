/*
 * Works out how each installed printer is attached and which host, port, UUID and model names
 * describe it. The evidence comes from the queue's name, driver and port name, then the port's
 * registry key, and for WSD ports the device nodes that share the printer's container id. Two
 * entry points classify a queue: printer_connection gives a short description, printer_identity a
 * fuller record for matching. Both test the kinds of attachment in the same order and the first
 * hit wins, so a change to one order needs the same change in the other.
 */
#include "mendly/app/functions/windows/printers/printer_ports.h"

#include <fmt/format.h>

#include <charconv>

#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/platform/identity.h"

namespace mendly::app::functions {
namespace {

namespace kind = printer_connection_kind;

constexpr std::uint32_t kLprProtocol = 2;
constexpr std::uint16_t kRawPort = 9100;
constexpr std::uint16_t kLprPort = 515;
constexpr std::uint16_t kWsdDefaultPort = 80;
constexpr std::size_t kDriverModelChars = 60;
constexpr std::size_t kDeviceModelChars = 80;
constexpr std::string_view kPnpxFormatId = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}";
const platform::DevPropKey kPnpxGlobalIdentity{std::string(kPnpxFormatId), 4096};
const platform::DevPropKey kPnpxId{std::string(kPnpxFormatId), 4101};
const platform::DevPropKey kPnpxManufacturer{std::string(kPnpxFormatId), 8192};
const platform::DevPropKey kPnpxModelName{std::string(kPnpxFormatId), 8194};
const platform::DevPropKey kPnpxIpAddress{std::string(kPnpxFormatId), 12297};

// A missing value and one of another registry type both read as empty text, so callers need just
// one check.
std::string reg_text(const std::optional<RegData>& data) {
  if (data) {
    if (const auto* text = std::get_if<RegText>(&*data)) return text->text;
  }
  return {};
}

// Returns nothing for a missing or differently typed value, which keeps that case apart from a
// stored zero.
std::optional<std::uint32_t> reg_dword(const std::optional<RegData>& data) {
  if (data) {
    if (const auto* value = std::get_if<RegDword>(&*data)) return value->value;
  }
  return std::nullopt;
}

// "+"? digits, fitting 16 bits.
std::optional<std::uint16_t> url_port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value below 655,360, so long input can't wrap the 32-bit
    // number.
    if (value > 65'535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Needs "usb" in any case followed by at least one digit and nothing else: "USB001" passes, while
// "USB" and "usbprint" don't.
bool is_usb_port(std::string_view port) {
  if (port.size() <= 3 || !base::text::equals_ignore_ascii_case(port.substr(0, 3), "usb")) return false;
  return std::ranges::all_of(port.substr(3), [](char c) { return c >= '0' && c <= '9'; });
}

// The name prefix is tested first, so the registry is consulted only for ports that don't follow
// the "wsd-" pattern.
bool is_wsd_port(const platform::Platform& windows, std::string_view port) {
  return (port.size() >= 4 && base::text::equals_ignore_ascii_case(port.substr(0, 4), "wsd-")) ||
         open_port_key(windows, kWsdPortsKey, port) != nullptr;
}

std::optional<HostPort> tcpip_address(const platform::Platform& windows, std::string_view port) {
  const auto info = tcpip_port_info(windows, port);
  return info ? printer_port_address(*info) : std::nullopt;
}

std::string dotted(const Ipv4Address& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

// Visits the device nodes whose container id equals the printer's, in listing order, until visit
// returns false. If the printer has no container id, nothing is visited.
template <typename Visit>
void for_each_container_node(const platform::Platform& windows, std::string_view name, Visit&& visit) {
  const auto ids = device_instance_ids(windows);
  const auto container = printer_container_id(windows, name, ids);
  if (!container) return;
  for (const auto& id : ids) {
    const auto node_container =
        device_registry_text(windows, id, platform::device_registry::base_container_id);
    if (node_container && base::text::equals_ignore_ascii_case(*node_container, *container)) {
      if (!visit(id)) return;
    }
  }
}

}  // namespace

std::optional<Ipv4Address> parse_dotted_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  Ipv4Address out{};
  std::size_t part = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view digits = text.substr(at, end - at);
    // The empty check also catches doubled and trailing dots, and the three-digit cap bounds the
    // value before it is converted.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0'))
      return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    // Returns at the fourth part in either case, so the array is never written past its end and
    // trailing text is refused.
    if (part == 4) return end == text.size() ? std::optional(out) : std::nullopt;
    if (end >= text.size() || text[end] != '.') return std::nullopt;
    at = end + 1;
  }
}

// A backslash in the port name would make the path point at a deeper key, so such names are
// refused. Null covers that, an empty name, a missing registry and a key that can't be opened.
std::unique_ptr<platform::RegistryKey> open_port_key(const platform::Platform& windows, std::string_view base,
                                                     std::string_view port) {
  if (!windows.registry || port.empty() || port.find('\\') != std::string_view::npos) return nullptr;
  auto key = windows.registry->open_key(platform::Hive::local_machine, fmt::format("{}\\{}", base, port));
  return key ? std::move(*key) : nullptr;
}

// Being able to open the key is what marks the port as a TCP/IP one; values absent from it are
// left empty for printer_port_address to judge.
std::optional<TcpipPortInfo> tcpip_port_info(const platform::Platform& windows, std::string_view port) {
  const auto key = open_port_key(windows, kTcpipPortsKey, port);
  if (!key) return std::nullopt;
  return TcpipPortInfo{.host_name = reg_text(find_reg_value(*key, "HostName")),
                       .ip_address = reg_text(find_reg_value(*key, "IPAddress")),
                       .port_number = reg_dword(find_reg_value(*key, "PortNumber")),
                       .protocol = reg_dword(find_reg_value(*key, "Protocol"))};
}

// Prefers the host name and falls back to the IP address; with both blank there is no address. LPR
// uses 515 whatever PortNumber says. For other protocols a number outside 1 to 65535 gives way to
// 9100, so a stored 0 yields 9100.
std::optional<HostPort> printer_port_address(const TcpipPortInfo& info) {
  std::string_view host = base::text::trim_text(info.host_name);
  if (host.empty()) host = base::text::trim_text(info.ip_address);
  if (host.empty()) return std::nullopt;
  std::uint16_t port = kRawPort;
  if (info.protocol == kLprProtocol) {
    port = kLprPort;
  } else if (info.port_number && *info.port_number >= 1 && *info.port_number <= 65'535) {
    port = static_cast<std::uint16_t>(*info.port_number);
  }
  return HostPort{std::string(host), port};
}

std::optional<HostPort> url_host(std::string_view input) {
  const std::string_view text = base::text::trim_text(input);
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = base::text::ascii_lowercase(text.substr(0, sep));
  std::uint16_t port = 0;
  if (scheme == "ipp") {
    port = 631;
  } else if (scheme == "http") {
    port = 80;
  } else if (scheme == "ipps" || scheme == "https") {
    port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view authority = text.substr(sep + 3);
  // The path is cut off before the search for "@", so an "@" inside the path can't be mistaken for
  // the end of the user part.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    // A bracketed IPv6 host contains colons of its own, so the port is looked for only after the
    // bracket: "[fe80::1]:631" gives fe80::1 and 631.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  // What remains starts with a colon. A colon with no digits after it makes the whole URL invalid
  // rather than falling back to the default port.
  if (!rest.empty()) {
    const auto number = url_port_number(rest.substr(1));
    if (!number) return std::nullopt;
    port = *number;
  }
  if (host.empty()) return std::nullopt;
  return HostPort{std::string(host), port};
}

// Sharing and virtual printers are decided before the port is looked at, so their port names have
// no influence. Unlike printer_identity, this reports a WSD queue as a network one when its device
// location holds a usable URL.
PrinterConnection printer_connection(const platform::Platform& windows, const InstalledPrinter& printer) {
  if (auto server = split_shared_printer_name(printer.name)) return kind::Shared{std::move(*server)};
  if (is_virtual_printer(printer.name, printer.driver)) return kind::WindowsOwn{};
  if (is_usb_port(printer.port)) return kind::Local{"usb"};
  if (auto address = tcpip_address(windows, printer.port)) return kind::Network{address->host, address->port};
  if (auto address = url_host(printer.port)) return kind::Network{address->host, address->port};
  if (is_wsd_port(windows, printer.port)) {
    const auto location = printer_device_location(windows, printer.name);
    if (auto address = location ? url_host(*location) : std::nullopt) {
      return kind::Network{address->host, address->port};
    }
    return kind::Wsd{};
  }
  return kind::Local{"other"};
}

// Returns nothing for generic and class drivers, whose names don't tell which model is attached.
std::optional<std::string> driver_model_name(std::string_view driver) {
  const std::string_view trimmed = base::text::trim_text(driver);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = base::text::to_lowercase(trimmed);
  if (lowered.starts_with("generic") || lowered.find("class driver") != std::string::npos ||
      lowered.find("point and print") != std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const auto c = base::text::decode_utf8_char(rest);
    // A control character rejects the whole name, whereas normalize_words would replace it with a
    // space.
    if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) return std::nullopt;
    rest.remove_prefix(c.length);
  }
  // The text has no white space at its start, so trimming the cut text trims only its end.
  const std::string kept = base::text::take_chars(trimmed, kDriverModelChars);
  return std::string(base::text::trim_text(kept));
}

std::string local_mdns_host_name(const platform::Platform& windows) {
  if (!windows.identity) return {};
  auto name = windows.identity->computer_name(platform::ComputerNameKind::physical_dns_hostname);
  if (!name || name->empty()) return {};
  // The name may carry a terminating NUL; cutting there keeps it out of the host name, so
  // "DESKTOP-1" becomes "desktop-1.local".
  std::string host = name->substr(0, name->find('\0'));
  if (host.empty()) return {};
  return fmt::format("{}.local", base::text::ascii_lowercase(host));
}

// Merges the details spread over the container's nodes. Each field keeps the first usable value
// found and later nodes fill only the gaps, so all nodes are visited.
PrinterDevice find_printer_device(const platform::Platform& windows, std::string_view name) {
  PrinterDevice device;
  for_each_container_node(windows, name, [&](const std::string& id) {
    if (!device.uuid) {
      for (const auto* key : {&kPnpxGlobalIdentity, &kPnpxId}) {
        for (const auto& text : device_string_list(windows, id, *key)) {
          if (auto uuid = normalize_uuid(text); uuid && !device.uuid) device.uuid = std::move(uuid);
        }
      }
    }
    if (!device.model) {
      const auto models = device_string_list(windows, id, kPnpxModelName);
      if (!models.empty()) {
        const auto makers = device_string_list(windows, id, kPnpxManufacturer);
        const std::string maker = makers.empty() ? std::string() : makers.front();
        const std::string& model = models.front();
        // Puts the maker in front unless the model already starts with it, ignoring case: "HP" and
        // "LaserJet 400" become "HP LaserJet 400", while "hp LaserJet 400" stays as it is.
        const bool prefixed =
            maker.empty() || base::text::to_lowercase(model).starts_with(base::text::to_lowercase(maker));
        device.model =
            normalize_words(prefixed ? model : fmt::format("{} {}", maker, model), kDeviceModelChars);
      }
    }
    if (!device.ipv4) {
      for (const auto& text : device_string_list(windows, id, kPnpxIpAddress)) {
        if (auto address = text.size() <= 15 ? parse_dotted_ipv4(text) : std::nullopt) {
          device.ipv4 = address;
          break;
        }
      }
    }
    if (!device.port) {
      const auto location =
          device_registry_text(windows, id, platform::device_registry::location_information);
      if (auto address = location ? url_host(*location) : std::nullopt) {
        device.port = address->port;
        // The URL's host is a fallback, used only when neither this node's address property nor an
        // earlier node has given an IPv4 address.
        if (!device.ipv4 && address->host.size() <= 15) device.ipv4 = parse_dotted_ipv4(address->host);
      }
    }
    return true;
  });
  return device;
}

// Stops at the first location that parses as a printer URL, skipping free-text locations. It
// returns the text itself, so the caller parses it again with url_host.
std::optional<std::string> printer_device_location(const platform::Platform& windows, std::string_view name) {
  std::optional<std::string> found;
  for_each_container_node(windows, name, [&](const std::string& id) {
    auto location = device_registry_text(windows, id, platform::device_registry::location_information);
    if (location && url_host(*location)) {
      found = std::move(location);
      return false;
    }
    return true;
  });
  return found;
}

// The names list holds possible model names, driver first and then device model. A port that fits
// none of the tests leaves the connection at its default.
PrinterIdentity printer_identity(const platform::Platform& windows, const InstalledPrinter& printer) {
  PrinterIdentity identity;
  if (auto model = driver_model_name(printer.driver)) identity.names.push_back(std::move(*model));
  // Whether the host parses as dotted IPv4 decides the kind. Anything else, including an IPv6
  // literal, becomes a host_name queue with no ipv4 yet.
  const auto network = [&](const HostPort& address, PortProtocol protocol) {
    identity.protocol = protocol;
    identity.port = address.port;
    identity.address = base::text::ascii_lowercase(address.host);
    identity.ipv4 = parse_dotted_ipv4(address.host);
    identity.connection = identity.ipv4 ? AttachmentKind::ip_address : AttachmentKind::host_name;
  };
  if (split_shared_printer_name(printer.name)) {
    identity.connection = AttachmentKind::shared_by_computer;
  } else if (is_virtual_printer(printer.name, printer.driver)) {
    identity.connection = AttachmentKind::windows_virtual;
  } else if (is_usb_port(printer.port)) {
    identity.connection = AttachmentKind::usb;
  } else if (const auto info = tcpip_port_info(windows, printer.port); info && printer_port_address(*info)) {
    network(*printer_port_address(*info),
            info->protocol == kLprProtocol ? PortProtocol::lpr : PortProtocol::raw);
  } else if (const auto address = url_host(printer.port)) {
    const std::string lowered = base::text::ascii_lowercase(base::text::trim_text(printer.port));
    // The colon in each test keeps "http:" and "ipp:" apart from their TLS forms; both plain
    // schemes are recorded as http.
    network(*address, lowered.starts_with("https:") || lowered.starts_with("ipps:") ? PortProtocol::https
                                                                                    : PortProtocol::http);
  } else if (is_wsd_port(windows, printer.port)) {
    identity.connection = AttachmentKind::wsd_device;
    identity.protocol = PortProtocol::web_services;
    // Each device detail may be missing. Without a location URL the port falls back to 80, and
    // without an IPv4 address the address stays empty.
    PrinterDevice device = find_printer_device(windows, printer.name);
    identity.uuid = std::move(device.uuid);
    identity.ipv4 = device.ipv4;
    identity.port = device.port.value_or(kWsdDefaultPort);
    identity.address = device.ipv4 ? dotted(*device.ipv4) : std::string();
    if (device.model) identity.names.push_back(std::move(*device.model));
  }
  // The queue name is free text, so it is added only when neither the driver nor the device gave a
  // recognizable model, and only if it contains one itself.
  if (std::ranges::none_of(identity.names, [](const std::string& n) { return has_model_words(n); }) &&
      has_model_words(printer.name)) {
    identity.names.push_back(printer.name);
  }
  return identity;
}

}  // namespace mendly::app::functions
