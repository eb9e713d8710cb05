#pragma once
// What the spooler does not tell about a print queue's device: the Plug and Play nodes with
// their registry and string-list properties, and this PC's own IPv4 networks. Nothing here
// fails: what Windows refuses is none or an empty list.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/devices.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct LocalNetwork {
  std::array<std::uint8_t, 4> address{};  // network order
  std::uint8_t prefix_len = 0;
  friend bool operator==(const LocalNetwork&, const LocalNetwork&) = default;
};

inline constexpr std::string_view kNullContainerId = "{00000000-0000-0000-ffff-ffffffffffff}";

// Every device instance id, in Windows' order.
[[nodiscard]] std::vector<std::string> device_instance_ids(const platform::Platform& windows);
// A CM_DRP_* property as text (the first string of a multi-string), untrimmed; none when blank.
[[nodiscard]] std::optional<std::string> device_registry_text(const platform::Platform& windows,
                                                              std::string_view instance_id,
                                                              std::uint32_t property);
// A property's first `size` bytes as UTF-16LE units, an odd last byte dropped, at most `max_units`.
[[nodiscard]] std::u16string device_units(const std::vector<std::uint8_t>& bytes, std::size_t size,
                                          std::size_t max_units);
// The texts of a multi-string (texts ended by NULs), at most `max_texts`, trimmed, blanks left out.
[[nodiscard]] std::vector<std::string> multi_string_texts(std::u16string_view units, std::size_t max_texts);
// A string or string-list property: at most 16 texts, trimmed, blanks left out.
[[nodiscard]] std::vector<std::string> device_string_list(const platform::Platform& windows,
                                                          std::string_view instance_id,
                                                          const platform::DevPropKey& key);
// The container of the print queue whose software device is called `name`.
[[nodiscard]] std::optional<std::string> printer_container_id(const platform::Platform& windows,
                                                              std::string_view name,
                                                              const std::vector<std::string>& ids);
[[nodiscard]] std::vector<LocalNetwork> local_networks(const platform::Platform& windows);
// Whether an address a device announced may be connected to: never the unspecified, broadcast,
// loopback or multicast addresses; the private and shared ranges; else only this PC's own networks.
[[nodiscard]] bool is_local_ipv4(const std::array<std::uint8_t, 4>& address,
                                 const std::vector<LocalNetwork>& networks);

}  // namespace mendly::app::functions
