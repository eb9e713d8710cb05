/*
 * Lists the Wi-Fi networks saved on this PC, by profile name and by the network name inside each
 * profile's XML. saved_wifi_names walks the profiles of all interfaces, ssid_from_profile_xml digs
 * out the SSID, and add_once keeps the first of equal names, so the result has no repeats and no
 * empty entries.
 */
#include "mendly/app/core/windows/wifi_names.h"

#include <algorithm>
#include <utility>

#include "mendly/app/core/windows/own_names.h"
#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

void add_once(std::vector<std::string>& names, std::string name) {
  if (name.empty() || std::ranges::find(names, name) != names.end()) return;
  names.push_back(std::move(name));
}

// One byte from two characters, read the way a base-16 number parser reads them: two digits, or a
// plus sign and one digit.
std::optional<std::uint8_t> hex_pair(char high, char low) {
  const int l = base::text::hex_digit_value(low);
  if (l < 0) return std::nullopt;
  if (high == '+') return static_cast<std::uint8_t>(l);
  const int h = base::text::hex_digit_value(high);
  if (h < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

std::optional<std::string> decode_hex_ssid(std::string_view hex) {
  // "486F6D65" becomes "Home". An odd length, a pair that is not hex or bytes that are not UTF-8
  // give nothing, and so does a blank name.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = hex_pair(hex[i], hex[i + 1]);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  return clean_text(bytes);
}

}  // namespace

// A plain text search, not an XML parser: it takes the first opening tag without attributes and
// the first matching closing tag after it. The bracket is part of the search, so SSID does not
// match SSIDConfig. The result points into `text`.
std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto body = start + open.size();
  const auto end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(body, end - body);
}

std::optional<std::string> ssid_from_profile_xml(std::string_view xml) {
  // A profile has a name element of its own outside the SSID block; narrowing the search first
  // keeps that one from being taken for the network's name.
  const auto block = xml_element_text(xml, "SSID");
  if (!block) return std::nullopt;
  if (const auto name = xml_element_text(*block, "name"); name && !name->empty()) {
    // "&amp;" goes last, so an escaped entity ("&amp;lt;") comes back as the entity's text.
    std::string text(*name);
    base::text::replace_all(text, "&lt;", "<");
    base::text::replace_all(text, "&gt;", ">");
    base::text::replace_all(text, "&quot;", "\"");
    base::text::replace_all(text, "&apos;", "'");
    base::text::replace_all(text, "&amp;", "&");
    return text;
  }
  // Reached only when the name is missing or empty.
  const auto hex = xml_element_text(*block, "hex");
  if (!hex) return std::nullopt;
  return decode_hex_ssid(*hex);
}

std::vector<std::string> saved_wifi_names(std::span<const WlanInterfaceProfiles> interfaces) {
  std::vector<std::string> names;
  for (const auto& wlan : interfaces) {
    for (const auto& profile : wlan.profiles) {
      // The profile name can differ from the SSID, so both are added; a profile without XML still
      // gives its name.
      add_once(names, profile.name);
      if (!profile.xml) continue;
      if (auto ssid = ssid_from_profile_xml(*profile.xml)) add_once(names, std::move(*ssid));
    }
  }
  return names;
}

}  // namespace mendly::app::core
