/*
 * Turns the byte buffers that the WLAN port returns into typed values, and finds wireless
 * interfaces and adapter addresses. The parsers check a buffer's length first and then read fixed
 * offsets through unchecked helpers, so a short buffer gives nullopt instead of a read past its
 * end. The query functions take an already open client, ask it and pass the answer to a parser,
 * keeping a denied access apart from other failures. The braced GUID text from interface_id links
 * a WLAN interface to its IP Helper adapter. No state is kept between calls.
 */
#include "mendly/app/functions/windows/network/wlan.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kAdapterBufferFirst = 16 * 1'024;
// Adapters can appear between the call that reports a size and the next one, so one retry may not
// be enough; the limit keeps the loop from running on.
constexpr int kAdapterCallsMax = 3;

// Puts the lowest byte first: 78 56 34 12 gives 0x12345678. The caller keeps `size` at 4 or less
// and the range inside the GUID.
std::uint32_t little_endian(const platform::WlanGuid& guid, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(guid[at + i]) << (8 * i);
  return value;
}

// Layout sizes and offsets of wlanapi.h.
constexpr std::size_t kWlanConnectionAttributesSize = 604;
// A 4-byte count and 64 entries of 12 bytes: 4 + 64 * 12 = 772.
constexpr std::size_t kWlanRadioStateSize = 772;
constexpr std::size_t kWlanMaxPhys = 64;
constexpr std::size_t kWlanListHeader = 8;
constexpr std::size_t kWlanBssEntrySize = 360;
constexpr std::size_t kWlanAvailableNetworkSize = 628;
constexpr std::size_t kWlanProfileInfoSize = 516;
constexpr std::uint32_t kDot11RadioStateOn = 1;
constexpr std::uint32_t kWlanAvailableConnected = 0x1;
constexpr std::uint32_t kWlanAvailableHasProfile = 0x2;
constexpr std::uint32_t kWlanErrorAccessDenied = 5;

// The caller has checked that the bytes reach.
std::uint32_t wlan_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// DOT11_SSID at `at`: a 32-bit length and 32 bytes.
std::optional<std::string> wlan_ssid_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The stored length goes on unchecked because network_name limits it. The caller guarantees 36
  // bytes from `at`.
  return network_name(bytes.subspan(at + 4, 32), wlan_u32(bytes, at));
}

// WCHAR[256] at `at`.
std::string wlan_name_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Reads all 512 bytes of the field, which the caller has to guarantee; utf16_text then cuts at
  // the first nul.
  std::u16string units;
  for (std::size_t i = 0; i < kWlanNameUnits; ++i) {
    units.push_back(static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8));
  }
  return utf16_text(units, kWlanNameUnits);
}

// The items of a list whose header holds its count at `count_at` and whose entries start at 8:
// the span of each entry, or none when count x size does not fit the bytes.
std::optional<std::vector<std::span<const std::uint8_t>>> wlan_list_items(std::span<const std::uint8_t> bytes,
                                                                          std::size_t count_at,
                                                                          std::size_t entry_size) {
  // Covers the count as well, since `count_at` is 0 or 4 and both lie inside the 8-byte header.
  if (bytes.size() < kWlanListHeader) return std::nullopt;
  const std::uint64_t count = wlan_u32(bytes, count_at);
  // The product is made in 64 bits, so a huge count can't wrap round to a small size. With 1,000
  // bytes and entries of 360, a count of 2 passes (720 <= 992) and a count of 3 is refused
  // (1,080). Spare bytes at the end are accepted.
  if (count * entry_size > static_cast<std::uint64_t>(bytes.size()) - kWlanListHeader) return std::nullopt;
  std::vector<std::span<const std::uint8_t>> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The spans point into the caller's buffer, which has to outlive them.
    out.push_back(bytes.subspan(kWlanListHeader + static_cast<std::size_t>(i) * entry_size, entry_size));
  }
  return out;
}

}  // namespace

// The length is cut to 32 and to the bytes at hand, so a wrong length can't read too far. Bytes
// that aren't valid UTF-8 are decoded with loss rather than refused.
std::optional<std::string> network_name(std::span<const std::uint8_t> ssid, std::uint32_t length) {
  const std::size_t n = std::min<std::size_t>({length, 32, ssid.size()});
  const auto bytes = ssid.first(n);
  // all_of is true for an empty range, so a length of 0 gives nullopt just as a name made of zero
  // bytes does.
  if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return base::text::decode_utf8_lossy(bytes);
}

// The limit is applied before the search for a nul, so text that fills its field without a
// terminator ends at `max_units`.
std::string utf16_text(std::u16string_view units, std::size_t max_units) {
  units = units.substr(0, std::min(max_units, units.size()));
  if (const auto nul = units.find(u'\0'); nul != std::u16string_view::npos) units = units.substr(0, nul);
  return base::text::utf16_to_utf8(units);
}

// Security that is switched off wins over both numbers, and an unlisted `auth` gives nullopt
// rather than a guess. Only `auth` 1 depends on the cipher: with cipher 5 it gives "WEP", with
// cipher 0 "None".
std::optional<std::string> security_name(bool enabled, std::uint32_t auth, std::uint32_t cipher) {
  if (!enabled) return "None";
  switch (auth) {
    case 1: return cipher == 1 || cipher == 5 || cipher == 0x101 ? "WEP" : "None";
    case 2: return "WEP";
    case 3: return "WPA Enterprise";
    case 4:
    case 5: return "WPA Personal";
    case 6: return "WPA2 Enterprise";
    case 7: return "WPA2 Personal";
    case 8:
    case 11: return "WPA3 Enterprise";
    case 9: return "WPA3 Personal";
    case 10: return "Enhanced Open";
    default: return std::nullopt;
  }
}

// Takes kHz and computes in whole MHz: 2,437,000 gives (2437 - 2407) / 5 = 6, 5,180,000 gives
// (5180 - 5000) / 5 = 36, and 5,955,000 gives (5955 - 5950) / 5 = 1.
std::optional<std::uint32_t> channel_number(std::uint32_t f) {
  const std::uint32_t m = f / 1000;
  // Channel 14 at 2484 MHz and the 6 GHz channel 2 at 5935 MHz lie outside the ranges below and
  // would otherwise get no number.
  if (m == 2484) return 14;
  if (m == 5935) return 2;
  // The upper limits end in 999 so that the last channel's whole megahertz counts: 2,472,999 still
  // gives m = 2472 and channel 13.
  if (f >= 2'412'000 && f <= 2'472'999) return (m - 2407) / 5;
  // Below 5000 MHz the 5 GHz formula would go negative: Japan's 4.9 GHz channels (182 to 196)
  // are counted from 4000 MHz.
  if (f >= 4'910'000 && f < 5'000'000) return (m - 4000) / 5;
  if (f >= 5'000'000 && f <= 5'885'999) return (m - 5000) / 5;
  if (f >= 5'955'000 && f <= 7'115'999) return (m - 5950) / 5;
  return std::nullopt;
}

// The bands are wider than the ranges in channel_number, so a frequency can have a band and no
// channel: 2,480,000 is "2.4ghz" there with nullopt for the channel.
std::string_view band_name(std::uint32_t f) {
  if (f >= 2'400'000 && f <= 2'500'000) return "2.4ghz";
  if (f >= 4'900'000 && f <= 5'900'000) return "5ghz";
  if (f >= 5'925'000 && f <= 7'125'000) return "6ghz";
  return "unknown";
}

// The one length check covers all the reads below, the last of which takes the four bytes at 600
// and ends exactly at 604.
std::optional<WlanConnection> parse_connection_attributes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kWlanConnectionAttributesSize) return std::nullopt;
  WlanConnection out;
  out.connected = wlan_u32(bytes, 0) == platform::kWlanInterfaceStateConnected;
  out.profile_name = wlan_name_at(bytes, 8);
  out.network = wlan_ssid_at(bytes, 520);
  std::copy_n(bytes.begin() + 560, 6, out.bssid.begin());
  const std::uint32_t rx = wlan_u32(bytes, 580);
  const std::uint32_t tx = wlan_u32(bytes, 584);
  // The receive rate stands in when the transmit rate is 0; if both are 0, the result stays 0.
  out.link_rate_kbps = tx != 0 ? tx : rx;
  out.security = security_name(wlan_u32(bytes, 588) != 0, wlan_u32(bytes, 596), wlan_u32(bytes, 600));
  return out;
}

// True needs one PHY whose software and hardware switches are both on; one switch on in each of
// two PHYs isn't enough. nullopt means a short buffer, not a radio that is off.
std::optional<bool> parse_radio_state(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kWlanRadioStateSize) return std::nullopt;
  // The count comes from the buffer, so it is held to the 64 entries that the size check has
  // covered.
  const std::size_t phys = std::min<std::size_t>(wlan_u32(bytes, 0), kWlanMaxPhys);
  for (std::size_t i = 0; i < phys; ++i) {
    const std::size_t at = 4 + i * 12;
    if (wlan_u32(bytes, at + 4) == kDot11RadioStateOn && wlan_u32(bytes, at + 8) == kDot11RadioStateOn) return true;
  }
  return false;
}

// This list's count sits at 4, not at 0 as in the two lists below. A count that doesn't fit drops
// the whole list rather than returning part of it.
std::optional<std::vector<BssEntry>> parse_bss_list(std::span<const std::uint8_t> bytes) {
  const auto items = wlan_list_items(bytes, 4, kWlanBssEntrySize);
  if (!items) return std::nullopt;
  std::vector<BssEntry> out;
  for (const auto item : *items) {
    BssEntry entry;
    entry.network = wlan_ssid_at(item, 0);
    std::copy_n(item.begin() + 40, 6, entry.bssid.begin());
    // The 32 bits are read as signed: 0xFFFFFFC4 is -60 dBm. Zero or a positive value is taken as
    // no reading.
    const auto rssi = static_cast<std::int32_t>(wlan_u32(item, 56));
    if (rssi < 0) entry.signal_dbm = rssi;
    if (const std::uint32_t f = wlan_u32(item, 92); f != 0) entry.frequency_khz = f;
    out.push_back(std::move(entry));
  }
  return out;
}

// The network name follows a 512-byte field, hence the offset. Networks without a readable name
// stay in the list with their flags.
std::optional<std::vector<AvailableNetwork>> parse_available_networks(std::span<const std::uint8_t> bytes) {
  const auto items = wlan_list_items(bytes, 0, kWlanAvailableNetworkSize);
  if (!items) return std::nullopt;
  std::vector<AvailableNetwork> out;
  for (const auto item : *items) {
    const std::uint32_t flags = wlan_u32(item, 620);
    out.push_back({wlan_ssid_at(item, 512), (flags & kWlanAvailableHasProfile) != 0,
                   (flags & kWlanAvailableConnected) != 0});
  }
  return out;
}

std::optional<std::vector<std::string>> parse_profile_names(std::span<const std::uint8_t> bytes) {
  const auto items = wlan_list_items(bytes, 0, kWlanProfileInfoSize);
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  for (const auto item : *items) out.push_back(wlan_name_at(item, 0));
  return out;
}

std::optional<std::uint32_t> parse_query_u32(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  return wlan_u32(bytes, 0);
}

// The id is compared without regard to case. A failed listing looks the same as an unknown id:
// nullopt.
std::optional<WlanInterface> find_wlan_interface(const platform::WlanClient& client, std::string_view id) {
  for (const WlanInterface& i : wlan_interfaces(client)) {
    if (base::text::equals_ignore_ascii_case(interface_id(i.guid), id)) return i;
  }
  return std::nullopt;
}

// A buffer that can't be parsed counts as `failed`, so access_denied means exactly that Windows
// refused.
std::expected<WlanConnection, WlanRefusal> wlan_current_connection(const platform::WlanClient& client,
                                                                   const platform::WlanGuid& guid) {
  const auto answer = client.query(guid, platform::kWlanOpcodeCurrentConnection);
  if (!answer) {
    return std::unexpected(answer.error().code == kWlanErrorAccessDenied ? WlanRefusal::access_denied
                                                                         : WlanRefusal::failed);
  }
  auto connection = parse_connection_attributes(*answer);
  if (!connection) return std::unexpected(WlanRefusal::failed);
  return std::move(*connection);
}

// Here the error side can only be access_denied. Other failures, and a list that can't be parsed,
// come back as an empty list, so callers can't tell them from "nothing in range".
std::expected<std::vector<BssEntry>, WlanRefusal> wlan_bss_list(const platform::WlanClient& client,
                                                                const platform::WlanGuid& guid) {
  const auto answer = client.bss_list(guid);
  if (!answer) {
    if (answer.error().code == kWlanErrorAccessDenied) return std::unexpected(WlanRefusal::access_denied);
    return std::vector<BssEntry>{};
  }
  return parse_bss_list(*answer).value_or(std::vector<BssEntry>{});
}

// Tells whether the adapter has an IPv4 address it can use on a network. An unreadable adapter
// list and an unknown id both give false.
bool adapter_has_ipv4(const platform::IpHelper& ip_helper, std::string_view id) {
  const auto adapters = read_adapter_addresses(
      ip_helper, platform::kAfUnspec,
      platform::gaa_flag::skip_friendly_name | platform::gaa_flag::skip_dns_server |
          platform::gaa_flag::skip_multicast | platform::gaa_flag::skip_anycast);
  if (!adapters) return false;
  const auto adapter = std::ranges::find_if(*adapters, [&](const platform::AdapterAddresses& a) {
    return base::text::equals_ignore_ascii_case(a.adapter_name, id);
  });
  if (adapter == adapters->end()) return false;
  return std::ranges::any_of(adapter->unicast, [](const platform::UnicastAddress& a) {
    if (a.family != platform::kAfInet || a.address.size() != 4) return false;
    const bool unspecified = std::ranges::all_of(a.address, [](std::uint8_t b) { return b == 0; });
    const bool link_local = a.address[0] == 169 && a.address[1] == 254;
    return !unspecified && !link_local;
  });
}

// The first three fields are stored little-endian and the last eight bytes are printed in order:
// bytes 01 to 10 (hex) give {04030201-0605-0807-090A-0B0C0D0E0F10}.
std::string interface_id(const platform::WlanGuid& guid) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     little_endian(guid, 0, 4), little_endian(guid, 4, 2), little_endian(guid, 6, 2), guid[8],
                     guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
}

std::vector<WlanInterface> wlan_interfaces_as_listed(const platform::WlanClient& client) {
  auto listed = client.interfaces();
  if (!listed) return {};
  std::vector<WlanInterface> out;
  for (const auto& i : *listed) out.push_back({i.guid, i.state == platform::kWlanInterfaceStateConnected});
  return out;
}

// A stable partition keeps Windows' own order within each group, so taking the first entry gives a
// connected interface when there is one.
std::vector<WlanInterface> wlan_interfaces(const platform::WlanClient& client) {
  std::vector<WlanInterface> out = wlan_interfaces_as_listed(client);
  std::ranges::stable_partition(out, [](const WlanInterface& i) { return i.connected; });
  return out;
}

// Starts with 16 KB and retries with the size Windows reports, for three calls at most. A need of
// 16,390 bytes becomes 16,392. nullopt means another error or three buffers that were too small;
// an empty vector is a successful answer.
std::optional<std::vector<platform::AdapterAddresses>> read_adapter_addresses(const platform::IpHelper& ip_helper,
                                                                             std::uint32_t family,
                                                                             std::uint32_t flags) {
  std::uint32_t size = kAdapterBufferFirst;
  for (int call = 0; call < kAdapterCallsMax; ++call) {
    auto answer = ip_helper.adapters_addresses(family, flags, size);
    if (answer.error == platform::kErrorBufferOverflow) {
      // The size Windows asks for, rounded up so the adapters' records stay aligned.
      size = static_cast<std::uint32_t>((static_cast<std::uint64_t>(answer.needed) + 7) / 8 * 8);
      continue;
    }
    if (answer.error != 0) return std::nullopt;
    return std::move(answer.adapters);
  }
  return std::nullopt;
}

}  // namespace mendly::app::functions
