/*
 * Reads device properties through the Windows device port, chiefly to match printers to their
 * devices, and decides whether an IPv4 address is local. A property goes from instance id to node
 * handle, then to raw bytes, UTF-16 units and UTF-8 text. The ids from device_instance_ids are
 * meant for printer_container_id, and the subnets from local_networks for is_local_ipv4. Failures
 * come back as empty results without a reason.
 */
#include "mendly/app/functions/windows/printers/device_props.h"

#include <algorithm>

#include "mendly/app/functions/windows/network/wlan.h"
#include "mendly/base/text.h"
#include "mendly/platform/ip_helper.h"

namespace mendly::app::functions {
namespace {

// Twice the unit limit below, as a UTF-16 unit takes two bytes; the string list limits are paired
// the same way.
constexpr std::uint32_t kRegistryPropertyBytes = 1'024;
constexpr std::size_t kRegistryPropertyUnits = 512;
constexpr std::uint32_t kStringListBytes = 2'048;
constexpr std::size_t kStringListUnits = 1'024;
constexpr std::size_t kStringListMax = 16;
constexpr std::uint32_t kAdapterFlags = 0xE;  // skip anycast, multicast and DNS servers
// Has to stay in upper case, because it is compared with an id that has been made upper case.
constexpr std::string_view kPrintQueuePrefix = "SWD\\PRINTENUM\\{";

// Also tests the device port, so callers may use `windows.devices` once they hold a handle.
std::optional<std::uint32_t> locate_node(const platform::Platform& windows, std::string_view instance_id) {
  if (!windows.devices) return std::nullopt;
  const auto node = windows.devices->locate(base::text::utf8_to_utf16(instance_id));
  if (node.result != platform::config_ret::success) return std::nullopt;
  return node.handle;
}

}  // namespace

// Windows returns the ids as one run of nul-separated strings, sized by a first call and filled by
// a second. Empty pieces, such as the one the closing nul makes, are skipped.
std::vector<std::string> device_instance_ids(const platform::Platform& windows) {
  if (!windows.devices) return {};
  const auto size = windows.devices->device_id_list_size(0);
  if (size.result != platform::config_ret::success || size.units == 0) return {};
  const auto list = windows.devices->device_id_list(size.units, 0);
  if (list.result != platform::config_ret::success) return {};
  std::vector<std::string> ids;
  std::u16string_view rest(list.units);
  while (!rest.empty()) {
    const auto nul = rest.find(u'\0');
    const auto piece = rest.substr(0, nul);
    if (!piece.empty()) ids.push_back(base::text::utf16_to_utf8(piece));
    // Has to come before the next line: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last piece forever.
    if (nul == std::u16string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return ids;
}

std::optional<std::string> device_registry_text(const platform::Platform& windows,
                                                std::string_view instance_id, std::uint32_t property) {
  const auto node = locate_node(windows, instance_id);
  if (!node) return std::nullopt;
  const auto answer = windows.devices->registry_property(*node, property, kRegistryPropertyBytes);
  if (answer.result != platform::config_ret::success) return std::nullopt;
  std::u16string units = device_units(answer.data, answer.size, kRegistryPropertyUnits);
  if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  std::string text = base::text::utf16_to_utf8(units);
  // Trimming is just for this test; the text is returned with its spaces, which count when
  // printer_container_id compares names.
  if (base::text::trim_text(text).empty()) return std::nullopt;
  return text;
}

// `size` is cut to the bytes that are really there, and an odd last byte is dropped: 5 bytes give
// 2 units. The low byte comes first, so 41 00 is "A".
std::u16string device_units(const std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t max_units) {
  size = std::min(size, bytes.size());
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size && units.size() < max_units; i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

// Blank strings are dropped and don't count towards `max_texts`. "A", "" and " B " give "A" and
// "B".
std::vector<std::string> multi_string_texts(std::u16string_view units, std::size_t max_texts) {
  std::vector<std::string> texts;
  std::u16string_view rest = units;
  while (!rest.empty() && texts.size() < max_texts) {
    const auto nul = rest.find(u'\0');
    const std::string text = base::text::utf16_to_utf8(rest.substr(0, nul));
    if (const auto trimmed = base::text::trim_text(text); !trimmed.empty()) texts.emplace_back(trimmed);
    if (nul == std::u16string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return texts;
}

std::vector<std::string> device_string_list(const platform::Platform& windows, std::string_view instance_id,
                                            const platform::DevPropKey& key) {
  const auto node = locate_node(windows, instance_id);
  if (!node) return {};
  const auto answer = windows.devices->property(*node, key, kStringListBytes);
  // Masking out the list modifier lets a single string pass as well as a string list; other types
  // give an empty result.
  if (answer.result != platform::config_ret::success ||
      (answer.type & ~platform::kDevpropTypemodList) != platform::kDevpropTypeString) {
    return {};
  }
  const std::u16string units = device_units(answer.data, answer.size, kStringListUnits);
  return multi_string_texts(units, kStringListMax);
}

// The first print queue whose friendly name equals `name` decides. If it has no usable container
// id the answer is nullopt, and later queues aren't tried.
std::optional<std::string> printer_container_id(const platform::Platform& windows, std::string_view name,
                                                const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    const std::string upper = base::text::ascii_uppercase(id);
    // Testing the id first keeps the slower property reads to print queues.
    if (upper.size() <= 14 || !upper.starts_with(kPrintQueuePrefix)) continue;
    // A missing friendly name is nullopt and so never equals `name`. The comparison is exact,
    // including case.
    if (device_registry_text(windows, id, platform::device_registry::friendly_name) != name) continue;
    auto container = device_registry_text(windows, id, platform::device_registry::base_container_id);
    if (!container || base::text::equals_ignore_ascii_case(*container, kNullContainerId)) return std::nullopt;
    return container;
  }
  return std::nullopt;
}

// Collects the IPv4 address and prefix length of adapters that are up, leaving out loopback. The
// host's own address is stored, and is_local_ipv4 masks it down to the network.
std::vector<LocalNetwork> local_networks(const platform::Platform& windows) {
  if (!windows.ip_helper) return {};
  const auto adapters = read_adapter_addresses(*windows.ip_helper, platform::kAfInet, kAdapterFlags);
  if (!adapters) return {};
  std::vector<LocalNetwork> networks;
  for (const auto& adapter : *adapters) {
    if (adapter.oper_status != platform::kIfOperStatusUp) continue;
    for (const auto& a : adapter.unicast) {
      if (a.family != platform::kAfInet || a.address.size() != 4 || a.address[0] == 127) continue;
      networks.push_back({{a.address[0], a.address[1], a.address[2], a.address[3]}, a.on_link_prefix_length});
    }
  }
  return networks;
}

bool is_local_ipv4(const std::array<std::uint8_t, 4>& address, const std::vector<LocalNetwork>& networks) {
  const auto as_number = [](const std::array<std::uint8_t, 4>& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  };
  const std::uint32_t ip = as_number(address);
  const auto within = [ip](std::uint32_t network, int bits) {
    // For 24 bits this is ~0x000000FF = 0xFFFFFF00. The case of 32 is kept apart because shifting
    // a 32-bit value by 32 is undefined.
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFU : ~(0xFFFFFFFFU >> bits);
    return (ip & mask) == (network & mask);
  };
  // The unspecified, broadcast, loopback and multicast addresses are refused first, so no adapter
  // subnet below can let them through.
  if (ip == 0 || ip == 0xFFFFFFFFU || within(0x7F000000U, 8) || within(0xE0000000U, 4)) return false;
  if (within(0x0A000000U, 8) || within(0x64400000U, 10) || within(0xA9FE0000U, 16) ||
      within(0xAC100000U, 12) || within(0xC0A80000U, 16)) {
    return true;
  }
  for (const LocalNetwork& network : networks) {
    // A prefix of 0 gives an empty mask that matches any address, which would make the whole
    // internet local.
    if (network.prefix_len == 0) continue;
    if (within(as_number(network.address), std::min<int>(network.prefix_len, 32))) return true;
  }
  return false;
}

}  // namespace mendly::app::functions
