#pragma once
// The PC's Wi-Fi interfaces and its adapters' addresses as the network tools read them: the text
// form of an interface's GUID (which is also its adapter's AdapterName), the interfaces with the
// connected ones first, and GetAdaptersAddresses with its buffer rule. None of these fails: what
// Windows does not give is an empty list or nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// WlanEnumInterfaces in Windows' order; empty on failure.
[[nodiscard]] std::vector<WlanInterface> wlan_interfaces_as_listed(const platform::WlanClient& client);
// The same, connected interfaces first, each group in Windows' order.
[[nodiscard]] std::vector<WlanInterface> wlan_interfaces(const platform::WlanClient& client);

// GetAdaptersAddresses into 16,384 bytes, then into the size Windows asks for (rounded up to a
// multiple of 8) while it answers 111, three calls in all; nothing on any other error or on a
// third overflow.
[[nodiscard]] std::optional<std::vector<platform::AdapterAddresses>> read_adapter_addresses(
    const platform::IpHelper& ip_helper, std::uint32_t family, std::uint32_t flags);

// ---- Text forms ----------------------------------------------------------------------------

// An SSID's name: its first min(length, 32) bytes as UTF-8, each invalid sequence U+FFFD; none
// for no bytes or only zero bytes.
[[nodiscard]] std::optional<std::string> network_name(std::span<const std::uint8_t> ssid, std::uint32_t length);

// UTF-16 from Windows: the units up to the first NUL (at most `max_units`), unpaired surrogates
// U+FFFD.
[[nodiscard]] std::string utf16_text(std::u16string_view units, std::size_t max_units);
inline constexpr std::size_t kWlanNameUnits = 256;

// "WPA2 Personal" and the like, from the security-enabled flag, DOT11_AUTH_ALGORITHM and
// DOT11_CIPHER_ALGORITHM; none for an algorithm this table does not name.
[[nodiscard]] std::optional<std::string> security_name(bool enabled, std::uint32_t auth, std::uint32_t cipher);

// The channel of a centre frequency in kHz (2.4, 5 and 6 GHz numbering); none outside them.
[[nodiscard]] std::optional<std::uint32_t> channel_number(std::uint32_t frequency_khz);
// "2.4ghz", "5ghz", "6ghz" or "unknown".
[[nodiscard]] std::string_view band_name(std::uint32_t frequency_khz);

// ---- Records and the parsers of Windows' blocks ------------------------------------------

using Bssid = std::array<std::uint8_t, 6>;

struct WlanConnection {
  std::string profile_name;
  std::optional<std::string> network;
  std::optional<std::string> security;
  std::uint32_t link_rate_kbps = 0;  // transmit rate, or receive rate when that is 0
  Bssid bssid{};
  bool connected = false;
  friend bool operator==(const WlanConnection&, const WlanConnection&) = default;
};

struct BssEntry {
  std::optional<std::int32_t> signal_dbm;  // only a negative RSSI
  std::optional<std::string> network;
  std::optional<std::uint32_t> frequency_khz;
  Bssid bssid{};
  friend bool operator==(const BssEntry&, const BssEntry&) = default;
};

// One entry of WlanGetAvailableNetworkList.
struct AvailableNetwork {
  std::optional<std::string> network;
  bool has_profile = false;
  bool connected = false;
  friend bool operator==(const AvailableNetwork&, const AvailableNetwork&) = default;
};

// The parsers take the bytes Windows returned and read nothing outside them. A list whose item
// count does not fit its bytes (counted in 64 bits) is refused whole.
// WLAN_CONNECTION_ATTRIBUTES: none under 604 bytes.
[[nodiscard]] std::optional<WlanConnection> parse_connection_attributes(std::span<const std::uint8_t> bytes);
// WLAN_RADIO_STATE: whether one of the first min(count, 64) PHYs has software and hardware on;
// none under 772 bytes.
[[nodiscard]] std::optional<bool> parse_radio_state(std::span<const std::uint8_t> bytes);
// WLAN_BSS_LIST.
[[nodiscard]] std::optional<std::vector<BssEntry>> parse_bss_list(std::span<const std::uint8_t> bytes);
// WLAN_AVAILABLE_NETWORK_LIST.
[[nodiscard]] std::optional<std::vector<AvailableNetwork>> parse_available_networks(
    std::span<const std::uint8_t> bytes);
// WLAN_PROFILE_INFO_LIST: the profile names (UTF-16 rule).
[[nodiscard]] std::optional<std::vector<std::string>> parse_profile_names(std::span<const std::uint8_t> bytes);
// A 32-bit answer of WlanQueryInterface (RSSI, channel); none under 4 bytes.
[[nodiscard]] std::optional<std::uint32_t> parse_query_u32(std::span<const std::uint8_t> bytes);

// ---- Readers over an open client ---------------------------------------------------------

enum class WlanRefusal { access_denied, failed };

[[nodiscard]] std::optional<WlanInterface> find_wlan_interface(const platform::WlanClient& client,
                                                               std::string_view id);
// WlanQueryInterface(current connection): 5 is access_denied; any other failure or fewer than
// 604 bytes is failed.
[[nodiscard]] std::expected<WlanConnection, WlanRefusal> wlan_current_connection(const platform::WlanClient& client,
                                                                                 const platform::WlanGuid& guid);
// WlanGetNetworkBssList: 5 is access_denied; any other failure or a bad block is an empty list.
[[nodiscard]] std::expected<std::vector<BssEntry>, WlanRefusal> wlan_bss_list(const platform::WlanClient& client,
                                                                              const platform::WlanGuid& guid);

// Whether the adapter named `id` (ASCII case-insensitive) has an IPv4 address other than
// 0.0.0.0 and 169.254/16.
[[nodiscard]] bool adapter_has_ipv4(const platform::IpHelper& ip_helper, std::string_view id);

}  // namespace mendly::app::functions
