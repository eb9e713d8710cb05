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

void replace_all_wifi_names(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::optional<int> hex_value_wifi_names(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// One byte from two characters, read the way a base-16 number parser reads them: two digits, or a
// plus sign and one digit.
std::optional<std::uint8_t> hex_pair(char high, char low) {
  const auto l = hex_value_wifi_names(low);
  if (!l) return std::nullopt;
  if (high == '+') return static_cast<std::uint8_t>(*l);
  const auto h = hex_value_wifi_names(high);
  if (!h) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

std::optional<std::string> decode_hex_ssid(std::string_view hex) {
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
  const auto block = xml_element_text(xml, "SSID");
  if (!block) return std::nullopt;
  if (const auto name = xml_element_text(*block, "name"); name && !name->empty()) {
    // "&amp;" goes last, so an escaped entity ("&amp;lt;") comes back as the entity's text.
    std::string text(*name);
    replace_all_wifi_names(text, "&lt;", "<");
    replace_all_wifi_names(text, "&gt;", ">");
    replace_all_wifi_names(text, "&quot;", "\"");
    replace_all_wifi_names(text, "&apos;", "'");
    replace_all_wifi_names(text, "&amp;", "&");
    return text;
  }
  const auto hex = xml_element_text(*block, "hex");
  if (!hex) return std::nullopt;
  return decode_hex_ssid(*hex);
}

std::vector<std::string> saved_wifi_names(std::span<const WlanInterfaceProfiles> interfaces) {
  std::vector<std::string> names;
  for (const auto& wlan : interfaces) {
    for (const auto& profile : wlan.profiles) {
      add_once(names, profile.name);
      if (!profile.xml) continue;
      if (auto ssid = ssid_from_profile_xml(*profile.xml)) add_once(names, std::move(*ssid));
    }
  }
  return names;
}

}  // namespace mendly::app::core
