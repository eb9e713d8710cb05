// The simulated PC's Wi-Fi: the WLAN service with the profile's "wlan" interfaces, their saved
// profiles, the access points they hear and their radios. Lists and query answers are built in
// Windows' own layouts (WLAN_CONNECTION_ATTRIBUTES, WLAN_BSS_LIST, ...), so the readers above
// parse the same bytes as on Windows. Connects, deletions and radio switches change the running
// PC; the notifications of a scan come from a thread of the simulated service.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/wlan.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_wifi_world.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using Bssid = std::array<std::uint8_t, 6>;

// These are the Windows error codes the simulated calls answer with; 87 is
// ERROR_INVALID_PARAMETER, given when a GUID matches no interface.
constexpr std::uint32_t kWlanInvalidParameter = 87;
constexpr std::uint32_t kWlanNotFound = 1168;      // ERROR_NOT_FOUND
constexpr std::uint32_t kWlanInvalidState = 5023;  // ERROR_INVALID_STATE
constexpr std::uint32_t kWlanGenFailure = 31;

// Layout sizes of wlanapi.h.
constexpr std::size_t kConnectionAttributesSize = 604;
// A count, then room for 64 PHY entries of three 32-bit fields: 4 + 64 * 12 = 772.
constexpr std::size_t kRadioStateSize = 772;
constexpr std::size_t kBssEntrySize = 360;
constexpr std::size_t kProfileInfoSize = 516;
constexpr std::size_t kAvailableNetworkSize = 628;
// Each list starts with two 32-bit fields. The BSS list holds its total size and then the entry
// count; the other lists hold the count first and leave the second field zero.
constexpr std::size_t kListHeaderSize = 8;

constexpr std::uint32_t kAvailableConnected = 0x1;   // WLAN_AVAILABLE_NETWORK_CONNECTED
constexpr std::uint32_t kAvailableHasProfile = 0x2;  // WLAN_AVAILABLE_NETWORK_HAS_PROFILE
constexpr std::uint32_t kProfileGroupPolicy = 0x1;   // WLAN_PROFILE_GROUP_POLICY
constexpr std::uint32_t kGetPlaintextKey = 0x4;      // WLAN_PROFILE_GET_PLAINTEXT_KEY

// An unreadable GUID gives nullopt, which the profile reader turns into an error, while the
// constructor and load_state skip the entry.
std::optional<WlanGuid> parse_guid(std::string_view text) {
  const auto bytes = sim_guid_bytes(text);
  if (!bytes) return std::nullopt;
  WlanGuid guid{};
  std::copy(bytes->begin(), bytes->end(), guid.begin());
  return guid;
}

// "aa:bb:cc:dd:ee:ff".
std::optional<Bssid> parse_bssid(std::string_view text) {
  // Six pairs and five colons make 17 characters, so the colons must stand at indexes 2, 5, 8, 11
  // and 14, where i % 3 is 2. The other twelve characters go to from_hex.
  if (text.size() != 17) return std::nullopt;
  std::string hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2) {
      if (text[i] != ':') return std::nullopt;
    } else {
      hex.push_back(text[i]);
    }
  }
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  Bssid out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// A block of Windows' layout being written.
class Image {
 public:
  // Starts with all bytes zero, so a field that no one writes reads as 0. The writers below don't
  // check their offsets: the caller must size the block so that each field ends within it.
  explicit Image(std::size_t size) : bytes_(size, 0) {}
  // Writes the low byte first, whatever the host's byte order. A signed value cast to unsigned
  // keeps its two's complement form: -60 becomes 0xFFFFFFC4 and is stored as C4 FF FF FF.
  void u32(std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void bytes(std::size_t at, std::span<const std::uint8_t> data) { std::ranges::copy(data, bytes_.begin() + at); }
  // DOT11_SSID: its length, then up to 32 bytes.
  void ssid(std::size_t at, std::string_view name) {
    // A longer name is cut to 32 bytes, so the field takes at most 36 bytes with its length and
    // can't run into the next one.
    const std::size_t n = std::min<std::size_t>(name.size(), 32);
    u32(at, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) bytes_[at + 4 + i] = static_cast<std::uint8_t>(name[i]);
  }
  // WCHAR[256], NUL-terminated.
  void name(std::size_t at, std::string_view text) {
    const std::u16string wide = base::text::utf8_to_utf16(text);
    // At most 255 units are copied, so the last of the 256 keeps its zero from the constructor and
    // ends the string.
    const std::size_t n = std::min<std::size_t>(wide.size(), 255);
    for (std::size_t i = 0; i < n; ++i) u16(at + 2 * i, static_cast<std::uint16_t>(wide[i]));
  }
  // Moves the bytes out, so it must be the last call on an Image.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Replaces the five characters that XML reserves, so a name such as "A&B" becomes "A&amp;B" and
// leaves the document well-formed.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The profile as WlanGetProfile writes it, with its key: encrypted unless the plain text was
// asked for.
std::string profile_document(const SimWlanProfile& p, bool plain_key) {
  // The hex is made from the raw bytes of the SSID, so it also carries names that aren't ASCII
  // exactly. An SSID of "lab" gives 6C6162 after the change to upper case.
  const std::span<const std::uint8_t> ssid(reinterpret_cast<const std::uint8_t*>(p.ssid.data()), p.ssid.size());
  std::string hex = to_hex(ssid);
  std::ranges::transform(hex, hex.begin(), [](char c) { return base::text::ascii_to_upper(c); });
  const std::string key = plain_key ? "sim-passphrase-" + p.name : "013B3E941410018187AC3CE286C197E0D63DEB38F9FF";
  return fmt::format(
      R"(<?xml version="1.0"?>)"
      "\n"
      R"(<WLANProfile xmlns="http://www.microsoft.com/networking/WLAN/profile/v1"><name>{}</name>)"
      R"(<SSIDConfig><SSID><hex>{}</hex><name>{}</name></SSID></SSIDConfig><connectionType>ESS</connectionType>)"
      R"(<MSM><security><sharedKey><keyType>passPhrase</keyType><protected>{}</protected>)"
      R"(<keyMaterial>{}</keyMaterial></sharedKey></security></MSM></WLANProfile>)",
      xml_escaped(p.name), hex, xml_escaped(p.ssid), plain_key ? "false" : "true", key);
}

// Maps -100 dBm to 0 and -50 dBm to 100 in a straight line and clamps what lies outside: -70 gives
// (-70 + 100) * 2 = 60, and -40 gives 100 rather than 120.
std::uint32_t signal_quality(std::int32_t rssi) {
  return static_cast<std::uint32_t>(std::clamp((rssi + 100) * 2, 0, 100));
}

}  // namespace

// ---- The running Wi-Fi world -------------------------------------------------------------

struct SimWifiWorld::Interface {
  WlanGuid guid{};
  std::string id;  // the GUID's text as the profile gives it
  // Starts as a copy of what the PC's profile says. Its list of saved profiles shrinks as profiles
  // are deleted, while config.profile goes on naming the network the PC started with, which the
  // signal and BSSID choices compare against.
  SimWlanInterface config;
  // True only while the radio is on, and not together with checks_left: a join clears it first and
  // sets it again when the join completes.
  bool connected = false;
  std::optional<std::string> profile;  // connected or joining to it
  std::optional<std::string> ssid;     // of the connection, kept when its profile goes
  // Empty means no join is under way. A positive number counts down with each current-connection
  // query, and 0 marks a join that doesn't complete.
  std::optional<std::uint32_t> checks_left;  // joining: queries until the connection completes
  // Noted when the radio goes off, and cleared by set_radio once it has switched the radio on and
  // tried the join.
  std::optional<std::string> resume;         // the profile to join again when the radio comes on
  SimWifiRadio radio = SimWifiRadio::on;
};

namespace {
// The signal of the link: the profile's own figure while the interface is on the network the
// profile names, else the strongest access point of the network it joined since (a join moves
// the PC to that network's radio), else the profile's figure.
std::optional<std::int32_t> wlan_link_rssi(const SimWlanInterface& config, const std::optional<std::string>& profile,
                                           const std::optional<std::string>& ssid,
                                           const std::vector<SimAccessPoint>& access_points) {
  // The profile's own figure also serves when there is no profile or no SSID to look up. Only a
  // join to another profile goes on to the search below.
  if (!profile || profile == config.profile || !ssid || ssid->empty()) return config.rssi;
  std::optional<std::int32_t> strongest;
  for (const auto& ap : access_points) {
    if (ap.ssid == *ssid && (!strongest || ap.rssi > *strongest)) strongest = ap.rssi;
  }
  // With access points for the SSID at -72 and -55 the answer is -55. If none carries it, the
  // configured figure stands in, which may itself be empty.
  return strongest ? strongest : config.rssi;
}
}  // namespace

// Builds the state of each interface from the PC's profile, then lets the state file override it.
// The interfaces keep their order here, and radios() and set_radio() rely on that order for their
// indexes.
SimWifiWorld::SimWifiWorld(const SimWlan& wlan, std::filesystem::path state_file)
    : state_file_(std::move(state_file)), location_(wlan.location), access_points_(wlan.access_points) {
  for (const auto& i : wlan.interfaces) {
    auto guid = parse_guid(i.guid);
    if (!guid) continue;
    Interface state{.guid = *guid, .id = i.guid, .config = i};
    state.radio = i.radio;
    // An interface described as connected while its radio is off starts disconnected.
    if (i.connected && i.radio == SimWifiRadio::on) {
      state.connected = true;
      state.profile = i.profile;
      if (i.profile) {
        for (const auto& p : i.profiles) {
          // The SSID comes from the saved profile of that name; if the list has no such profile,
          // ssid stays empty.
          if (p.name == *i.profile) state.ssid = p.ssid;
        }
      }
    }
    interfaces_.push_back(std::move(state));
  }
  // Has to run after the interfaces are in place, since it looks them up by GUID. It takes no
  // lock, as no other thread can reach the object while it is being constructed.
  load_state();
}

// The state file: {"format": 1, "interfaces": [{"guid", "profiles": [name...], "profile": name |
// null}]}. A file that cannot be read leaves the profile's Wi-Fi as it is.
void SimWifiWorld::load_state() {
  if (state_file_.empty()) return;
  const auto bytes = read_state_file(state_file_);
  if (!bytes || !*bytes) return;
  // With exceptions turned off, malformed text gives a discarded value, which isn't an object and
  // so ends at the next check. That check also has to come before the loop, because operator[] on
  // a const object needs the key to exist.
  const json document = json::parse(**bytes, nullptr, false);
  if (!document.is_object() || !document.contains("interfaces") || !document["interfaces"].is_array()) return;
  for (const json& saved : document["interfaces"]) {
    if (!saved.is_object() || !saved.contains("guid") || !saved["guid"].is_string()) continue;
    const auto guid = parse_guid(saved["guid"].get<std::string>());
    Interface* i = guid ? find(*guid) : nullptr;
    if (i == nullptr) continue;
    if (const auto kept = saved.find("profiles"); kept != saved.end() && kept->is_array()) {
      // The file can only take profiles away. With Home and Cafe configured and ["Home"] saved,
      // Cafe goes; a saved name that isn't configured adds nothing.
      std::erase_if(i->config.profiles, [&](const SimWlanProfile& p) {
        return std::ranges::find(*kept, json(p.name)) == kept->end();
      });
    }
    // A missing "profile" member keeps the configured connection, while null means the interface
    // was saved without one and leaves it disconnected.
    if (const auto on = saved.find("profile"); on != saved.end()) {
      i->connected = false;
      i->profile.reset();
      i->ssid.reset();
      // Runs after the deletions above, so a connection whose profile was deleted before the save
      // isn't restored. With the radio off, the profile and SSID are set but the interface stays
      // disconnected.
      for (const auto& p : i->config.profiles) {
        if (!on->is_string() || p.name != on->get<std::string>()) continue;
        i->profile = p.name;
        i->ssid = p.ssid;
        i->connected = i->radio == SimWifiRadio::on;
      }
    }
  }
}

// Takes no lock itself: callers must hold mutex_. An interface that is still joining is written
// with a null profile, just like a disconnected one.
void SimWifiWorld::save_state() const {
  if (state_file_.empty()) return;
  json list = json::array();
  for (const auto& i : interfaces_) {
    json names = json::array();
    for (const auto& p : i.config.profiles) names.push_back(p.name);
    list.push_back({{"guid", i.id},
                    {"profile", i.connected && i.profile ? json(*i.profile) : json(nullptr)},
                    {"profiles", std::move(names)}});
  }
  // Bytes that aren't valid UTF-8 are replaced on output, because the default handler would throw
  // from dump(). The result of the write is dropped, so a failed write doesn't fail the Wi-Fi call
  // that caused it.
  const json document = {{"format", 1}, {"interfaces", std::move(list)}};
  (void)write_state_file(state_file_, document.dump(1, ' ', false, json::error_handler_t::replace), 0600);
}

SimWifiWorld::~SimWifiWorld() {
  // The stop is requested under the lock, but the join must come after it is released: deliver()
  // needs the mutex to leave its wait and to end its loop, so joining with the lock held would
  // hang.
  std::unique_lock lock(mutex_);
  if (service_.joinable()) {
    service_.request_stop();
    lock.unlock();
    wake_.notify_all();
    service_.join();
  }
}

// Callers must hold mutex_ for as long as they use the pointer. It points into interfaces_, which
// doesn't grow after construction.
SimWifiWorld::Interface* SimWifiWorld::find(const WlanGuid& guid) {
  for (auto& i : interfaces_) {
    if (i.guid == guid) return &i;
  }
  return nullptr;
}

std::vector<WlanInterfaceInfo> SimWifiWorld::interfaces() const {
  std::lock_guard lock(mutex_);
  std::vector<WlanInterfaceInfo> out;
  for (const auto& i : interfaces_) {
    // Reports a join as associating, also one that will not complete. Listing doesn't count down
    // checks_left, so a caller that polls only this list doesn't see the join finish.
    const std::uint32_t state = i.connected    ? kWlanInterfaceStateConnected
                                : i.checks_left ? kWlanInterfaceStateAssociating
                                                : kWlanInterfaceStateDisconnected;
    out.push_back({i.guid, state});
  }
  return out;
}

bool SimWifiWorld::adapter_connected(std::string_view adapter_name) const {
  std::lock_guard lock(mutex_);
  for (const auto& i : interfaces_) {
    // The match ignores ASCII case, since the GUID text of the profile and the adapter name may
    // differ in the case of their hex digits.
    if (base::text::equals_ignore_ascii_case(i.id, adapter_name)) return i.connected;
  }
  return true;  // not a Wi-Fi adapter
}

// Answers each opcode under the lock with a freshly built block. An unknown GUID is an invalid
// parameter, and an opcode that isn't handled here is "not found".
OsResult<std::vector<std::uint8_t>> SimWifiWorld::query(const WlanGuid& guid, std::uint32_t opcode) {
  constexpr std::string_view kCall = "WlanQueryInterface";
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error(kCall, kWlanInvalidParameter));
  switch (opcode) {
    case kWlanOpcodeRssi: {
      // Unlike the current connection and the network lists, this query doesn't depend on the
      // location setting. It fails only if there is no figure at all.
      const auto rssi = wlan_link_rssi(i->config, i->profile, i->ssid, access_points_);
      if (!rssi) return std::unexpected(os_error(kCall, win_error::not_found));
      Image image(4);
      image.u32(0, static_cast<std::uint32_t>(*rssi));
      return image.take();
    }
    case kWlanOpcodeChannelNumber: {
      // The channel exists only on a completed connection, so a join under way gets "invalid
      // state" as well.
      if (!i->connected || !i->config.channel) return std::unexpected(os_error(kCall, kWlanInvalidState));
      Image image(4);
      image.u32(0, *i->config.channel);
      return image.take();
    }
    case kWlanOpcodeRadioState: {
      if (i->config.radio_query_fails) return std::unexpected(os_error(kCall, kWlanGenFailure));
      Image image(kRadioStateSize);
      // One PHY entry follows the count, and the other 63 stay zero. In the two state fields 1
      // means on and 2 means off, so a radio switched off by hardware still shows its software
      // state as on.
      image.u32(0, 1);
      image.u32(4, 0);                                          // dwPhyIndex
      image.u32(8, i->radio == SimWifiRadio::software_off ? 2 : 1);  // software state
      image.u32(12, i->radio == SimWifiRadio::hardware_off ? 2 : 1);  // hardware state
      return image.take();
    }
    case kWlanOpcodeCurrentConnection: return connection(*i);
    default: return std::unexpected(os_error(kCall, win_error::not_found));
  }
}

// Called by query() with the lock held. This is also the call that moves a join forward, so the
// same query repeated can give a different answer.
OsResult<std::vector<std::uint8_t>> SimWifiWorld::connection(Interface& i) {
  constexpr std::string_view kCall = "WlanQueryInterface";
  // Checked before the countdown, so a query refused for lack of location access doesn't bring a
  // join nearer to its end.
  if (!location_) return std::unexpected(os_error(kCall, win_error::access_denied));
  // With connect_checks at 2, the first query takes the count to 1 and reports associating; the
  // second takes it to 0, completes the join, saves it and already reports connected. The test for
  // > 0 comes first so that a count of 0 isn't decremented and stays as it is.
  if (i.checks_left && *i.checks_left > 0 && --*i.checks_left == 0) {
    i.checks_left.reset();
    i.connected = true;
    save_state();
  }
  if ((!i.connected && !i.checks_left) || !i.profile) return std::unexpected(os_error(kCall, kWlanInvalidState));
  // Stays null when the connection's profile has been deleted. The link is still reported then,
  // with its kept SSID, but the security fields remain zero.
  const SimWlanProfile* profile = nullptr;
  for (const auto& p : i.config.profiles) {
    if (p.name == *i.profile) profile = &p;
  }
  Image image(kConnectionAttributesSize);
  image.u32(0, i.connected ? kWlanInterfaceStateConnected : kWlanInterfaceStateAssociating);
  image.u32(4, 0);  // wlan_connection_mode_profile
  image.name(8, *i.profile);
  const std::string ssid = i.ssid.value_or("");
  image.ssid(520, ssid);
  image.u32(556, 1);  // dot11_BSS_type_infrastructure
  std::optional<Bssid> bssid = i.config.bssid;
  std::optional<std::int32_t> strongest;
  // The configured BSSID belongs to the network the PC started on, so it holds only while that
  // profile is in use. For another profile, or without a configured one, the strongest access
  // point with the SSID replaces it; on equal signals the first in the list wins. If none matches,
  // the value stays as it was.
  if (!bssid || i.profile != i.config.profile) {
    for (const auto& ap : access_points_) {
      if (ap.ssid == ssid && !ssid.empty() && (!strongest || ap.rssi > *strongest)) {
        strongest = ap.rssi;
        bssid = ap.bssid;
      }
    }
  }
  if (bssid) image.bytes(560, *bssid);
  image.u32(568, 7);  // dot11_phy_type_ht
  // The quality follows the same signal that the RSSI query reports. Without any figure -70 is
  // assumed, which gives a quality of 60.
  image.u32(576, signal_quality(wlan_link_rssi(i.config, i.profile, i.ssid, access_points_).value_or(-70)));
  image.u32(580, i.config.rx_kbps);
  image.u32(584, i.config.tx_kbps);
  if (profile != nullptr) {
    image.u32(588, profile->security ? 1 : 0);
    image.u32(596, profile->auth);
    image.u32(600, profile->cipher);
  }
  return image.take();
}

OsResult<std::vector<std::uint8_t>> SimWifiWorld::bss_list(const WlanGuid& guid) {
  constexpr std::string_view kCall = "WlanGetNetworkBssList";
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error(kCall, kWlanInvalidParameter));
  if (!location_) return std::unexpected(os_error(kCall, win_error::access_denied));
  // A radio that is off hears nothing, which gives a valid list with no entries rather than an
  // error.
  const std::vector<SimAccessPoint> heard =
      i->radio == SimWifiRadio::on ? access_points_ : std::vector<SimAccessPoint>{};
  // The first field counts the header too: two access points give 8 + 2 * 360 = 728 bytes, and the
  // entries start at 8 and 368.
  Image image(kListHeaderSize + heard.size() * kBssEntrySize);
  image.u32(0, static_cast<std::uint32_t>(kListHeaderSize + heard.size() * kBssEntrySize));
  image.u32(4, static_cast<std::uint32_t>(heard.size()));
  for (std::size_t n = 0; n < heard.size(); ++n) {
    const std::size_t at = kListHeaderSize + n * kBssEntrySize;
    const SimAccessPoint& ap = heard[n];
    image.ssid(at, ap.ssid);
    image.bytes(at + 40, ap.bssid);
    image.u32(at + 48, 1);  // infrastructure
    image.u32(at + 52, 7);
    image.u32(at + 56, static_cast<std::uint32_t>(ap.rssi));
    image.u32(at + 60, signal_quality(ap.rssi));
    image.u16(at + 66, 100);  // beacon period
    image.u32(at + 92, ap.frequency_khz);
  }
  return image.take();
}

// Merges the access points of one SSID into one network and then lists that network once for each
// saved profile that uses it, or once without a profile. Entries follow the order in which the
// networks first appear among the access points.
OsResult<std::vector<std::uint8_t>> SimWifiWorld::available_networks(const WlanGuid& guid) {
  constexpr std::string_view kCall = "WlanGetAvailableNetworkList";
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error(kCall, kWlanInvalidParameter));
  if (!location_) return std::unexpected(os_error(kCall, win_error::access_denied));
  struct Entry {
    std::string profile, ssid;
    std::uint32_t flags = 0, quality = 0;
  };
  std::vector<Entry> entries;
  if (i->radio == SimWifiRadio::on) {
    std::vector<std::string> seen;
    for (const auto& ap : access_points_) {
      if (ap.ssid.empty()) {  // each hidden network on its own
        entries.push_back({"", "", 0, signal_quality(ap.rssi)});
        continue;
      }
      // A later access point of a network already listed is skipped, because the loop below has
      // taken the best signal over all of them. "Cafe" heard at -80 and -60 gives a single entry
      // with quality 80.
      if (std::ranges::find(seen, ap.ssid) != seen.end()) continue;
      seen.push_back(ap.ssid);
      std::int32_t best = ap.rssi;
      for (const auto& other : access_points_) {
        if (other.ssid == ap.ssid) best = std::max(best, other.rssi);
      }
      bool with_profile = false;
      for (const auto& p : i->config.profiles) {
        if (p.ssid != ap.ssid) continue;
        with_profile = true;
        // Compares the profile name and not the SSID, so with two profiles for one network only
        // the one in use is marked as connected.
        const bool on_it = i->connected && i->profile == p.name;
        entries.push_back({p.name, ap.ssid, kAvailableHasProfile | (on_it ? kAvailableConnected : 0u),
                           signal_quality(best)});
      }
      if (!with_profile) entries.push_back({"", ap.ssid, 0, signal_quality(best)});
    }
  }
  // The size depends on the merged entries and not on the access points, so the block can be made
  // only after the loop. With the radio off it is the 8-byte header alone.
  Image image(kListHeaderSize + entries.size() * kAvailableNetworkSize);
  image.u32(0, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const std::size_t at = kListHeaderSize + n * kAvailableNetworkSize;
    image.name(at, entries[n].profile);
    image.ssid(at + 512, entries[n].ssid);
    image.u32(at + 548, 1);
    image.u32(at + 552, 1);
    image.u32(at + 556, 1);
    image.u32(at + 604, entries[n].quality);
    image.u32(at + 620, entries[n].flags);
  }
  return image.take();
}

OsResult<std::vector<std::uint8_t>> SimWifiWorld::profile_list(const WlanGuid& guid) {
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error("WlanGetProfileList", kWlanInvalidParameter));
  const auto& profiles = i->config.profiles;
  Image image(kListHeaderSize + profiles.size() * kProfileInfoSize);
  image.u32(0, static_cast<std::uint32_t>(profiles.size()));
  for (std::size_t n = 0; n < profiles.size(); ++n) {
    const std::size_t at = kListHeaderSize + n * kProfileInfoSize;
    image.name(at, profiles[n].name);
    // Marks the profiles that delete_profile refuses to remove.
    image.u32(at + 512, profiles[n].managed ? kProfileGroupPolicy : 0);
  }
  return image.take();
}

OsResult<std::u16string> SimWifiWorld::profile_xml(const WlanGuid& guid, const std::u16string& name,
                                                   std::uint32_t flags) {
  constexpr std::string_view kCall = "WlanGetProfile";
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error(kCall, kWlanInvalidParameter));
  const std::string wanted = base::text::utf16_to_utf8(name);
  for (const auto& p : i->config.profiles) {
    if (p.name != wanted) continue;
    std::u16string xml = base::text::utf8_to_utf16(profile_document(p, (flags & kGetPlaintextKey) != 0));
    // The terminating NUL is part of the returned string, so its size is one more than the length
    // of the text.
    xml.push_back(u'\0');
    return xml;
  }
  return std::unexpected(os_error(kCall, kWlanNotFound));
}

// A return of 0 means that the join has started, not that it is complete; the interface list or
// the current connection tells how it went.
std::uint32_t SimWifiWorld::connect(const WlanGuid& guid, const std::u16string& profile_name) {
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return kWlanInvalidParameter;
  // Tested before the name, so with the radio off even an unknown profile gives "invalid state".
  // Neither this nor an unknown name touches the present connection.
  if (i->radio != SimWifiRadio::on) return kWlanInvalidState;
  const std::string wanted = base::text::utf16_to_utf8(profile_name);
  for (const auto& p : i->config.profiles) {
    if (p.name != wanted) continue;
    start_join(*i, p);
    return 0;
  }
  return kWlanNotFound;
}

// Needs mutex_ held and the radio on, which both callers see to first. Any present connection ends
// here, and the new profile and SSID are recorded at once so that queries can name the network
// while it is being joined.
void SimWifiWorld::start_join(Interface& i, const SimWlanProfile& p) {
  i.connected = false;
  i.profile = p.name;
  i.ssid = p.ssid;
  const bool heard = std::ranges::any_of(access_points_, [&](const SimAccessPoint& ap) { return ap.ssid == p.ssid; });
  // A profile set not to join, or whose SSID no access point carries, still counts as associating:
  // the 0 keeps checks_left present without letting it run down.
  if (!p.joins || !heard) {
    i.checks_left = 0;  // joining for ever
  } else if (i.config.connect_checks == 0) {
    i.checks_left.reset();
    i.connected = true;
    // An immediate join is saved here. One that needs checks is saved by connection() when it
    // completes, so starting it writes nothing.
    save_state();
  } else {
    i.checks_left = i.config.connect_checks;
  }
}

std::uint32_t SimWifiWorld::delete_profile(const WlanGuid& guid, const std::u16string& name) {
  std::lock_guard lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return kWlanInvalidParameter;
  const std::string wanted = base::text::utf16_to_utf8(name);
  auto& profiles = i->config.profiles;
  const auto it = std::ranges::find_if(profiles, [&](const SimWlanProfile& p) { return p.name == wanted; });
  if (it == profiles.end()) return kWlanNotFound;
  // A profile set by policy can't be deleted by the user, so it is refused and the list stays
  // unchanged.
  if (it->managed) return win_error::access_denied;
  // Only the saved profile goes. An interface connected through it stays connected and keeps its
  // profile name and SSID, but a later start from the state file finds no such profile and comes
  // up disconnected.
  profiles.erase(it);
  save_state();
  return 0;
}

std::vector<SimWifiRadio> SimWifiWorld::radios() const {
  std::lock_guard lock(mutex_);
  std::vector<SimWifiRadio> out;
  for (const auto& i : interfaces_) out.push_back(i.radio);
  return out;
}

// The index is the one from radios(). Returns false for an index out of range and for a radio
// switched off by hardware, which software can't turn on; a switch to the state it already has
// succeeds.
bool SimWifiWorld::set_radio(std::size_t index, bool on) {
  std::lock_guard lock(mutex_);
  if (index >= interfaces_.size()) return false;
  Interface& i = interfaces_[index];
  if (i.radio == SimWifiRadio::hardware_off) return false;
  if (!on) {
    // The profile is noted only on the change from on to off, also for a join still under way. A
    // second "off" therefore leaves the noted profile as it was.
    if (i.radio == SimWifiRadio::on && (i.connected || i.checks_left)) i.resume = i.profile;
    i.radio = SimWifiRadio::software_off;
    i.connected = false;
    i.checks_left.reset();
    return true;
  }
  if (i.radio == SimWifiRadio::software_off) {
    // Must be set before start_join, which expects the radio to be on. The join then takes its
    // usual course, with connect_checks queries where the interface asks for them.
    i.radio = SimWifiRadio::on;
    if (i.resume) {
      for (const auto& p : i.config.profiles) {
        if (p.name == *i.resume) start_join(i, p);
      }
      // Cleared whether or not a profile matched, so one deleted while the radio was off isn't
      // tried again at the next switch.
      i.resume.reset();
    }
  }
  return true;
}

// Puts the radio into a given state, including hardware_off, which set_radio can't do. Going off
// notes a completed connection for later but not a join under way, and going on starts no join.
void SimWifiWorld::start_radio(std::size_t index, SimWifiRadio radio) {
  std::lock_guard lock(mutex_);
  if (index >= interfaces_.size()) return;
  Interface& i = interfaces_[index];
  if (radio != SimWifiRadio::on && i.radio == SimWifiRadio::on && i.connected) i.resume = i.profile;
  i.radio = radio;
  if (radio != SimWifiRadio::on) {
    i.connected = false;
    i.checks_left.reset();
  }
}

// ---- Notifications ------------------------------------------------------------------------

OsResult<void> SimWifiWorld::register_notification(std::uint64_t client, std::uint32_t source,
                                                   WlanNotificationCallback callback,
                                                   std::shared_ptr<void> context) {
  // Each client has one registration: a second call replaces the first, and the source "none"
  // removes it. That cancel needs no callback, so it is handled before the null check.
  std::lock_guard lock(mutex_);
  if (source == kWlanNotificationSourceNone) {
    registrations_.erase(client);
    return {};
  }
  if (callback == nullptr) return std::unexpected(os_error("WlanRegisterNotification", kWlanInvalidParameter));
  registrations_[client] = Registration{source, callback, std::move(context)};
  return {};
}

OsResult<void> SimWifiWorld::scan(const WlanGuid& guid) {
  std::unique_lock lock(mutex_);
  Interface* i = find(guid);
  if (i == nullptr) return std::unexpected(os_error("WlanScan", kWlanInvalidParameter));
  // A silent scan reports success but queues nothing, so a caller that waits for a notification
  // needs a time limit of its own.
  if (i->config.scan == SimScanEnd::silent) return {};
  // The outcome is fixed when the scan is requested; switching the radio while the scan is pending
  // doesn't change it.
  const bool failed = i->config.scan == SimScanEnd::fail || i->radio != SimWifiRadio::on;
  const auto now = std::chrono::steady_clock::now();
  // Queues at least one notification, each scan_ms after the one before. With scan_ms at 500 and
  // three notifications they are due after 500, 1000 and 1500 ms, all with the same code.
  for (std::uint32_t n = 1; n <= std::max<std::uint32_t>(i->config.scan_notifications, 1); ++n) {
    pending_.push_back({now + std::chrono::milliseconds(i->config.scan_ms) * n, guid,
                        failed ? kWlanNotificationAcmScanFail : kWlanNotificationAcmScanComplete});
  }
  // The thread starts with the first scan that queues something and then serves all later ones.
  // Holding the lock here keeps two scans from each starting one, and the new thread waits for the
  // mutex until the unlock below.
  if (!service_.joinable()) {
    service_ = std::jthread([this](std::stop_token stop) { deliver(stop); });
  }
  lock.unlock();
  wake_.notify_all();
  return {};
}

// The service's notification thread: each call is made outside the lock, with the registration's
// callback and context copied first, so a cancel during a call waits for nothing and the context
// stays alive until the call returns.
void SimWifiWorld::deliver(std::stop_token stop) {
  // The lock is held except during the waits and the calls. Once a stop is requested the loop
  // ends, and notifications still pending are dropped.
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      // The stop token wakes this wait as well, though the list is still empty then; going back to
      // the loop condition is what ends the thread.
      wake_.wait(lock, stop, [&] { return !pending_.empty(); });
      continue;
    }
    // Looks for the earliest entry rather than taking the first, since interfaces with different
    // scan_ms can queue a sooner one behind a later one.
    const auto next = std::ranges::min_element(pending_, {}, &Pending::due);
    // A copy: the wait lets go of the lock, and a scan queued meanwhile may move the list.
    const auto due = next->due;
    if (std::chrono::steady_clock::now() < due) {
      // Woken early by a notification queued meanwhile, which may be due sooner.
      wake_.wait_until(lock, stop, due, [&, queued = pending_.size()] { return pending_.size() != queued; });
      continue;
    }
    // Copied before the erase, which makes next invalid. The copy stays in place while the
    // callbacks read it through the pointer.
    const WlanNotification data{.source = kWlanNotificationSourceAcm, .code = next->code,
                                .interface_guid = next->guid};
    pending_.erase(next);
    std::vector<Registration> calls;
    for (const auto& [client, r] : registrations_) {
      if ((r.source & kWlanNotificationSourceAcm) != 0) calls.push_back(r);
    }
    // Callbacks may call back into this class, for instance to start another scan or to cancel,
    // and each of those calls takes the same mutex.
    lock.unlock();
    for (const auto& r : calls) r.callback(&data, r.context.get());
    // Drops the copied contexts before the lock is taken again, so a context whose last reference
    // is held here is destroyed without the mutex held.
    calls.clear();
    lock.lock();
  }
}

namespace {

// An open WLAN handle. It forwards each call to the shared world, so all handles see the same
// interfaces, and its id keeps its notification registration apart from those of other handles.
// The shared pointer keeps the world alive while a handle is open.
class SimWlanClient final : public WlanClient {
 public:
  SimWlanClient(std::shared_ptr<SimWifiWorld> world, std::uint64_t id) : world_(std::move(world)), id_(id) {}
  // Closing the handle cancels its registration, as WlanCloseHandle does.
  ~SimWlanClient() override {
    (void)world_->register_notification(id_, kWlanNotificationSourceNone, nullptr, nullptr);
  }

  OsResult<std::vector<WlanInterfaceInfo>> interfaces() const override { return world_->interfaces(); }
  OsResult<std::vector<std::uint8_t>> query(const WlanGuid& guid, std::uint32_t opcode) const override {
    return world_->query(guid, opcode);
  }
  OsResult<std::vector<std::uint8_t>> bss_list(const WlanGuid& guid) const override { return world_->bss_list(guid); }
  OsResult<std::vector<std::uint8_t>> available_networks(const WlanGuid& guid, std::uint32_t /*flags*/) const override {
    return world_->available_networks(guid);
  }
  OsResult<std::vector<std::uint8_t>> profile_list(const WlanGuid& guid) const override {
    return world_->profile_list(guid);
  }
  OsResult<std::u16string> profile_xml(const WlanGuid& guid, const std::u16string& name,
                                       std::uint32_t flags) const override {
    return world_->profile_xml(guid, name, flags);
  }
  std::uint32_t connect(const WlanGuid& guid, const std::u16string& profile_name) const override {
    return world_->connect(guid, profile_name);
  }
  std::uint32_t delete_profile(const WlanGuid& guid, const std::u16string& name) const override {
    return world_->delete_profile(guid, name);
  }
  OsResult<void> register_notification(std::uint32_t source, WlanNotificationCallback callback,
                                       std::shared_ptr<void> context) const override {
    return world_->register_notification(id_, source, callback, std::move(context));
  }
  OsResult<void> scan(const WlanGuid& guid) const override { return world_->scan(guid); }

 private:
  std::shared_ptr<SimWifiWorld> world_;
  std::uint64_t id_;
};

// The way into the simulated service: open() checks the request and hands out clients, which all
// work on one world.
class SimWlanPort final : public Wlan {
 public:
  SimWlanPort(bool service, std::shared_ptr<SimWifiWorld> world) : service_(service), world_(std::move(world)) {}

  OsResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) const override {
    constexpr std::string_view kCall = "WlanOpenHandle";
    // The version is checked before the service, so a wrong version is reported as an invalid
    // parameter even on a PC whose WLAN service isn't running.
    if (client_version != 1 && client_version != kWlanClientVersion2) {
      return std::unexpected(os_error(kCall, kWlanInvalidParameter));
    }
    if (!service_) return std::unexpected(os_error(kCall, win_error::service_not_active));
    // The ids start at 1 and increase atomically, so handles opened at the same time on different
    // threads don't share a registration slot.
    return std::make_unique<SimWlanClient>(world_, next_client_.fetch_add(1) + 1);
  }

 private:
  bool service_;
  std::shared_ptr<SimWifiWorld> world_;
  mutable std::atomic<std::uint64_t> next_client_{0};
};

// The IP Helper of the PC with its Wi-Fi adapters' IPv4 addresses only while their interface is
// connected, so a join or a radio switch shows in the addresses as on Windows.
class SimWifiIpHelper final : public IpHelper {
 public:
  SimWifiIpHelper(std::shared_ptr<IpHelper> inner, std::shared_ptr<SimWifiWorld> world)
      : inner_(std::move(inner)), world_(std::move(world)) {}

  AdaptersAnswer adapters_addresses(std::uint32_t family, std::uint32_t flags,
                                    std::uint32_t buffer_size) const override {
    AdaptersAnswer answer = inner_->adapters_addresses(family, flags, buffer_size);
    for (auto& adapter : answer.adapters) {
      // An adapter that isn't one of the Wi-Fi interfaces counts as connected here and so keeps
      // its addresses.
      if (world_->adapter_connected(adapter.adapter_name)) continue;
      // Takes away IPv4 alone; the adapter itself and its addresses of other families stay in the
      // answer.
      std::erase_if(adapter.unicast, [](const UnicastAddress& a) { return a.family == kAfInet; });
    }
    return answer;
  }
  OsResult<std::uint32_t> best_interface(std::uint32_t family,
                                         const std::array<std::uint8_t, 16>& address) const override {
    return inner_->best_interface(family, address);
  }
  OsResult<std::uint32_t> connectivity_hint() const override { return inner_->connectivity_hint(); }
  OsResult<std::uint32_t> interface_type(std::uint32_t index) const override {
    return inner_->interface_type(index);
  }

 private:
  std::shared_ptr<IpHelper> inner_;
  std::shared_ptr<SimWifiWorld> world_;
};

// Tells an absent value from a wrong one: a missing member gives an empty optional, while text
// that isn't a BSSID is an error that names the member.
base::Result<std::optional<Bssid>> optional_bssid(const json& object, std::string_view name, std::string_view where) {
  MENDLY_TRY(auto text, optional_text(object, name, where));
  if (!text) return std::optional<Bssid>{};
  auto bssid = parse_bssid(*text);
  if (!bssid) return std::unexpected(profile_error(member_path(where, name), "must be six hex pairs with colons"));
  return std::optional<Bssid>{*bssid};
}

// Leaves the default to the caller, which needs the difference between absent and false: "joins"
// and "security" default to true, "managed" to false.
base::Result<std::optional<bool>> optional_flag(const json& object, std::string_view name, std::string_view where) {
  const json* value = find_member(object, name);
  if (value == nullptr) return std::optional<bool>{};
  if (!value->is_boolean()) return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return std::optional<bool>{value->get<bool>()};
}

// Reads one saved profile. An unknown member is an error, so a misspelt name in the PC's profile
// shows up instead of being ignored.
base::Result<void> read_wlan_profile(const json& entry, std::string_view p, SimWlanProfile& out) {
  MENDLY_TRY_VOID(only_members(entry, p, {"name", "ssid", "managed", "joins", "auth", "cipher", "security"}));
  MENDLY_TRY_VOID(read_text_into(entry, "name", p, out.name));
  // The name is the key by which connecting, deleting and the state file find a profile, so it
  // can't be empty.
  if (out.name.empty()) return std::unexpected(profile_error(member_path(p, "name"), "is required"));
  // Set before "ssid" is read, so a profile that gives none uses its own name as the SSID.
  out.ssid = out.name;
  MENDLY_TRY_VOID(read_text_into(entry, "ssid", p, out.ssid));
  MENDLY_TRY(auto managed, optional_flag(entry, "managed", p));
  out.managed = managed.value_or(false);
  MENDLY_TRY(auto joins, optional_flag(entry, "joins", p));
  out.joins = joins.value_or(true);
  MENDLY_TRY(auto security, optional_flag(entry, "security", p));
  out.security = security.value_or(true);
  MENDLY_TRY_VOID(read_unsigned_into(entry, "auth", p, out.auth));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "cipher", p, out.cipher));
  return {};
}

base::Result<void> read_wlan_interface(const json& entry, std::string_view p, SimWlanInterface& iface) {
  MENDLY_TRY_VOID(only_members(entry, p,
                               {"guid", "state", "rssi", "channel", "connection", "profiles", "connect_checks", "scan",
                                "scan_ms", "scan_notifications", "radio", "radio_query_fails"}));
  MENDLY_TRY_VOID(read_text_into(entry, "guid", p, iface.guid));
  // Checked here so that a bad GUID is reported with its place in the profile; the world's
  // constructor would leave the interface out without a word.
  if (!parse_guid(iface.guid)) return std::unexpected(profile_error(member_path(p, "guid"), "must be a GUID in braces"));
  constexpr std::string_view kStates[] = {"disconnected", "connected"};
  MENDLY_TRY(auto state, optional_word(entry, "state", p, kStates));
  // optional_word gives the position in kStates, where 1 is "connected". Without a state the
  // interface starts disconnected.
  iface.connected = state && *state == 1;
  MENDLY_TRY(auto rssi, optional_number(entry, "rssi", p, INT32_MIN, INT32_MAX, Null::absent));
  if (rssi) iface.rssi = static_cast<std::int32_t>(*rssi);
  MENDLY_TRY(auto channel, optional_unsigned(entry, "channel", p, UINT32_MAX));
  if (channel) iface.channel = static_cast<std::uint32_t>(*channel);
  if (const json* connection = find_member(entry, "connection"); connection != nullptr) {
    const std::string at = member_path(p, "connection");
    MENDLY_TRY_VOID(only_members(*connection, at, {"profile", "bssid", "rx_kbps", "tx_kbps"}));
    std::string profile;
    MENDLY_TRY_VOID(read_text_into(*connection, "profile", at, profile));
    // Set whenever there is a "connection" object, so one without a profile name gives an empty
    // name and not an absent profile.
    iface.profile = profile;
    MENDLY_TRY(iface.bssid, optional_bssid(*connection, "bssid", at));
    MENDLY_TRY_VOID(read_unsigned_into(*connection, "rx_kbps", at, iface.rx_kbps));
    MENDLY_TRY_VOID(read_unsigned_into(*connection, "tx_kbps", at, iface.tx_kbps));
  }
  if (const json* list = find_member(entry, "profiles"); list != nullptr) {
    const std::string at = member_path(p, "profiles");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t n = 0; n < list->size(); ++n) {
      SimWlanProfile profile;
      MENDLY_TRY_VOID(read_wlan_profile((*list)[n], fmt::format("{}[{}]", at, n), profile));
      iface.profiles.push_back(std::move(profile));
    }
  }
  MENDLY_TRY_VOID(read_unsigned_into(entry, "connect_checks", p, iface.connect_checks));
  // The position of the word is cast to SimScanEnd below, so this list must keep the order of the
  // enumerators. The same holds for kRadios and SimWifiRadio.
  constexpr std::string_view kScans[] = {"complete", "fail", "silent"};
  MENDLY_TRY(auto scan, optional_word(entry, "scan", p, kScans));
  if (scan) iface.scan = static_cast<SimScanEnd>(*scan);
  MENDLY_TRY_VOID(read_unsigned_into(entry, "scan_ms", p, iface.scan_ms));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "scan_notifications", p, iface.scan_notifications));
  constexpr std::string_view kRadios[] = {"on", "software_off", "hardware_off"};
  MENDLY_TRY(auto radio, optional_word(entry, "radio", p, kRadios));
  if (radio) iface.radio = static_cast<SimWifiRadio>(*radio);
  MENDLY_TRY(auto fails, optional_flag(entry, "radio_query_fails", p));
  iface.radio_query_fails = fails.value_or(false);
  return {};
}

base::Result<void> read_wlan(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"service", "location", "interfaces", "access_points"}));
  // Filled as a local and moved into the profile at the end, so an error halfway leaves out.wlan
  // as it was.
  SimWlan wlan;
  MENDLY_TRY(auto service, optional_flag(section, "service", where));
  // A section that leaves out "service" and "location" describes a PC whose service runs and whose
  // location access is allowed.
  wlan.service = service.value_or(true);
  MENDLY_TRY(auto location, optional_flag(section, "location", where));
  wlan.location = location.value_or(true);
  if (const json* list = find_member(section, "interfaces"); list != nullptr) {
    const std::string at = member_path(where, "interfaces");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      SimWlanInterface iface;
      MENDLY_TRY_VOID(read_wlan_interface((*list)[i], fmt::format("{}[{}]", at, i), iface));
      wlan.interfaces.push_back(std::move(iface));
    }
  }
  if (const json* list = find_member(section, "access_points"); list != nullptr) {
    const std::string at = member_path(where, "access_points");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& entry = (*list)[i];
      MENDLY_TRY_VOID(only_members(entry, p, {"ssid", "bssid", "rssi", "frequency_khz"}));
      SimAccessPoint ap;
      MENDLY_TRY_VOID(read_text_into(entry, "ssid", p, ap.ssid));
      MENDLY_TRY(auto bssid, optional_bssid(entry, "bssid", p));
      // An access point without a BSSID gets one made from its index, so that the entries stay
      // distinct: index 258 gives 02:00:00:00:01:02. The 0x02 in the first byte marks a locally
      // administered address.
      ap.bssid = bssid.value_or(Bssid{0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
      MENDLY_TRY(auto rssi, optional_number(entry, "rssi", p, -127, 0));
      if (rssi) ap.rssi = static_cast<std::int32_t>(*rssi);
      MENDLY_TRY_VOID(read_unsigned_into(entry, "frequency_khz", p, ap.frequency_khz));
      wlan.access_points.push_back(std::move(ap));
    }
  }
  out.wlan = std::move(wlan);
  return {};
}

// Ties the "wlan" key to its reader. The array has static storage, so the span that
// sim_wlan_sections() returns stays valid for the whole run.
constexpr ProfileSection kWlanSections[] = {{"wlan", &read_wlan}};

}  // namespace

std::span<const ProfileSection> sim_wlan_sections() {
  return kWlanSections;
}

// Creates the one world that the WLAN port, the IP Helper wrapper and the build share, so that a
// change made through one of them shows in the others.
base::Result<std::shared_ptr<Wlan>> make_sim_wlan(SimBuild& build) {
  auto world = std::make_shared<SimWifiWorld>(build.profile.wlan, build.state_folder / "wlan.json");
  // The IP Helper is built before this port; its Wi-Fi adapters follow the interfaces from here on.
  if (build.ports.ip_helper) build.ports.ip_helper = std::make_shared<SimWifiIpHelper>(build.ports.ip_helper, world);
  // Stored before the move in the next statement, which leaves the local pointer empty.
  build.wifi_world = world;
  return std::make_shared<SimWlanPort>(build.profile.wlan.service, std::move(world));
}

}  // namespace mendly::platform::sim
