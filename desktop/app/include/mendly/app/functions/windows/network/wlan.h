#pragma once
// The PC's Wi-Fi interfaces and its adapters' addresses as the network tools read them: the text
// form of an interface's GUID (which is also its adapter's AdapterName), the interfaces with the
// connected ones first, and GetAdaptersAddresses with its buffer rule. None of these fails: what
// Windows does not give is an empty list or nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mendly/platform/ip_helper.h"
#include "mendly/platform/wlan.h"

namespace mendly::app::functions {

struct WlanInterface {
  platform::WlanGuid guid{};
  bool connected = false;
  friend bool operator==(const WlanInterface&, const WlanInterface&) = default;
};

// "{6B29FC40-CA47-1067-B31D-00DD010662DA}": upper-case hex digits, zero-padded.
[[nodiscard]] std::string interface_id(const platform::WlanGuid& guid);

// WlanEnumInterfaces, connected interfaces first, each group in Windows' order; empty on failure.
[[nodiscard]] std::vector<WlanInterface> wlan_interfaces(const platform::WlanClient& client);

// GetAdaptersAddresses into 16,384 bytes, then into the size Windows asks for (rounded up to a
// multiple of 8) while it answers 111, three calls in all; nothing on any other error or on a
// third overflow.
[[nodiscard]] std::optional<std::vector<platform::AdapterAddresses>> read_adapter_addresses(
    const platform::IpHelper& ip_helper, std::uint32_t family, std::uint32_t flags);

}  // namespace mendly::app::functions
