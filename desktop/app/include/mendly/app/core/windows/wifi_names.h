#pragma once
// The saved Wi-Fi networks whose names the privacy filter gives aliases: each profile's own name
// and the network name (SSID) inside its WLAN profile XML.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::core {

// One saved profile as the WLAN service lists it: the name (converted from UTF-16, cut at its first
// NUL) and its profile XML, absent when WlanGetProfile failed or gave none.
struct SavedWlanProfile {
  std::string name;
  std::optional<std::string> xml;
};

// The profiles of one wireless interface, in the order WlanGetProfileList gives them; empty when
// the list could not be read.
struct WlanInterfaceProfiles {
  std::vector<SavedWlanProfile> profiles;
};

// Profile names and network names, each once (exact comparison), in the order found: for every
// profile its name, then its network name. Empty names are left out.
[[nodiscard]] std::vector<std::string> saved_wifi_names(std::span<const WlanInterfaceProfiles> interfaces);

// The text between the first "<tag>" and the first "</tag>" after it; absent when either is
// missing. Plain text search: attributes, comments and CDATA get no special treatment.
[[nodiscard]] std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view tag);

// The network name of a WLAN profile: the SSID block's <name>, its five XML entities undone, or
// else its <hex> bytes when they are valid UTF-8 (then trimmed).
[[nodiscard]] std::optional<std::string> ssid_from_profile_xml(std::string_view xml);

}  // namespace mendly::app::core
