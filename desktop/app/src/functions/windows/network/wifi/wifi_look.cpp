// network.wifi_details and network.wifi_scan: what the PC's first Wi-Fi interface is on and what
// it hears around, gathered from the WLAN service and then rendered.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kWifiNoAdapterNote = "Windows shows no Wi-Fi adapter on this PC.";
constexpr std::string_view kWifiHiddenNameNote =
    "Windows hides the network's name until desktop apps may use the location (Settings > Privacy & security > "
    "Location).";
constexpr std::string_view kWifiHiddenListNote =
    "Windows hides the networks around until desktop apps may use the location (Settings > Privacy & security > "
    "Location).";
// Limits the rows for unsaved networks only; saved ones are listed even beyond it.
constexpr std::size_t kWifiScanKept = 30;
constexpr std::uint32_t kWlanAccessDenied = 5;

// Takes any optional. Both arms are wrapped in json because the conditional needs one common type.
json wifi_optional_json(const auto& value) {
  return value ? json(*value) : json(nullptr);
}

std::optional<std::uint32_t> wifi_query_u32(const platform::WlanClient& client, const platform::WlanGuid& guid,
                                       std::uint32_t opcode) {
  const auto answer = client.query(guid, opcode);
  if (!answer) return std::nullopt;
  return parse_query_u32(*answer);
}

// The receiving end of the scan's messages; the callback's context holds only a weak hold on it.
struct WlanScanInbox {
  // Guards messages and pairs with arrived, so a message can't slip in unnoticed between the
  // waiter's check and its sleep.
  std::mutex mutex;
  std::condition_variable arrived;
  // Each entry is the id of an interface whose scan has ended, whether it completed or failed.
  std::deque<std::string> messages;
};

}  // namespace

// The context of wlan_scan_callback: the sending end, behind its lock. Shared with the WLAN
// client, which keeps it alive while the registration can still deliver a call.
struct WlanScanContext {
  std::mutex lock;
  // Weak, so that once gather_wifi_scan drops its inbox a late callback finds nothing to write to.
  std::weak_ptr<WlanScanInbox> sender;
};

// Can run on another thread than the one waiting in gather_wifi_scan. It takes the context's lock
// first and the inbox's mutex second; the waiter takes only the inbox's, so the two can't deadlock
// on each other.
void wlan_scan_callback(const platform::WlanNotification* data, void* context) {
  if (data == nullptr || context == nullptr) return;
  if (data->source != platform::kWlanNotificationSourceAcm) return;
  // A failed scan also ends the wait, so the lists are read at once and not after the full time
  // limit.
  if (data->code != platform::kWlanNotificationAcmScanComplete && data->code != platform::kWlanNotificationAcmScanFail) {
    return;
  }
  auto& scan = *static_cast<WlanScanContext*>(context);
  std::lock_guard lock(scan.lock);
  // The shared pointer keeps the inbox alive to the end of this function, even if the waiter lets
  // go of its own in the meantime.
  const auto inbox = scan.sender.lock();
  if (!inbox) return;  // the scan stopped listening
  {
    // The inner scope frees the mutex before the notify, so the woken waiter doesn't run straight
    // into a held lock.
    std::lock_guard inner(inbox->mutex);
    inbox->messages.push_back(interface_id(data->interface_guid));
  }
  inbox->arrived.notify_one();
}

// Fills in as much as it can learn about the first interface. Each early return hands back what
// was gathered so far, and fields left empty come out as null or "unknown" in
// wifi_connection_details.
WifiDetails gather_wifi_details(const platform::Wlan& wlan) {
  WifiDetails details;
  auto client = wlan.open(platform::kWlanClientVersion2);
  if (!client) return details;
  const auto interfaces = wlan_interfaces(**client);
  if (interfaces.empty()) return details;
  const WlanInterface& first = interfaces.front();
  details.adapter = true;
  details.connected = first.connected;
  // Asked before the connection check, so the radio's state is known for an unconnected PC too.
  if (const auto radio = (*client)->query(first.guid, platform::kWlanOpcodeRadioState)) {
    details.radio_on = parse_radio_state(*radio);
  }
  if (!first.connected) return details;
  if (const auto rssi = wifi_query_u32(**client, first.guid, platform::kWlanOpcodeRssi)) {
    // The answer arrives unsigned and is reread as signed: 0xFFFFFFC4 becomes -60. Zero or a
    // positive value isn't kept as a reading.
    if (static_cast<std::int32_t>(*rssi) < 0) details.signal_dbm = static_cast<std::int32_t>(*rssi);
  }
  // Channel 0 is treated as not known.
  if (const auto channel = wifi_query_u32(**client, first.guid, platform::kWlanOpcodeChannelNumber); channel && *channel != 0) {
    details.channel = *channel;
  }
  const auto connection = wlan_current_connection(**client, first.guid);
  if (!connection) {
    // Only a denied access means a hidden name; after other failures the name is just missing.
    // Signal and channel, read earlier, are kept either way.
    details.name_hidden = connection.error() == WlanRefusal::access_denied;
    return details;
  }
  details.network = connection->network;
  details.security = connection->security;
  // Whole megabits, rounded down: 866700 kbps gives 866. A rate of 0 leaves the speed unknown.
  if (connection->link_rate_kbps != 0) details.link_speed_mbps = connection->link_rate_kbps / 1000;

  const auto access_points = wlan_bss_list(**client, first.guid);
  if (!access_points) return details;
  // The BSSID names the very access point in use. Its frequency is wanted because a channel number
  // alone doesn't tell the band: channel 1 exists at 2.4 GHz and at 6 GHz.
  const auto by_bssid = std::ranges::find(*access_points, connection->bssid, &BssEntry::bssid);
  if (by_bssid != access_points->end()) {
    details.frequency_khz = by_bssid->frequency_khz;
    return details;
  }
  // Fallback when that access point isn't in the list: the first one with the same network name
  // and channel lends its frequency.
  for (const BssEntry& ap : *access_points) {
    const auto channel = ap.frequency_khz ? channel_number(*ap.frequency_khz) : std::nullopt;
    if (ap.network == connection->network && channel == details.channel) {
      details.frequency_khz = ap.frequency_khz;
      break;
    }
  }
  return details;
}

// Makes no system calls, so its answer depends on the gathered details alone. Values tied to a
// connection are blanked when there is none, even if the details carry them.
json wifi_connection_details(const WifiDetails& d) {
  const bool connected = d.adapter && d.connected;
  json out{{"connected", connected}, {"noise_dbm", nullptr}};
  // The key is left out when the radio's state is unknown, whereas the other unknown values are
  // written as null or "unknown".
  if (d.adapter && d.radio_on) out["wifi_on"] = *d.radio_on;
  const auto signal = connected ? d.signal_dbm : std::nullopt;
  std::string_view quality = "none";
  if (connected) {
    // Both limits belong to the better grade: -60 is good, -61 to -75 fair, -76 and below poor.
    // Connected without a reading is "unknown"; "none" stands for no connection.
    quality = !signal ? "unknown" : *signal >= -60 ? "good" : *signal >= -75 ? "fair" : "poor";
  }
  out["network"] = connected ? wifi_optional_json(d.network) : json(nullptr);
  out["signal_dbm"] = wifi_optional_json(signal);
  out["quality"] = quality;
  out["channel"] = connected ? wifi_optional_json(d.channel) : json(nullptr);
  out["band"] = connected && d.frequency_khz ? band_name(*d.frequency_khz) : "unknown";
  out["link_speed_mbps"] = connected ? wifi_optional_json(d.link_speed_mbps) : json(nullptr);
  out["security"] = connected ? wifi_optional_json(d.security) : json(nullptr);
  if (!d.adapter) {
    out["note"] = kWifiNoAdapterNote;
  } else if (connected && d.name_hidden) {
    out["note"] = kWifiHiddenNameNote;
  } else {
    out["note"] = nullptr;
  }
  return out;
}

// Asks for a fresh scan, waits a limited time for its end, then reads the lists. A scan that can't
// start, or doesn't end in time, isn't an error: the lists are read anyway.
ScanSnapshot gather_wifi_scan(const platform::Wlan& wlan, const WifiScanLimits& limits) {
  ScanSnapshot snapshot;
  auto opened = wlan.open(platform::kWlanClientVersion2);
  if (!opened) return snapshot;
  const platform::WlanClient& client = **opened;
  const auto interfaces = wlan_interfaces(client);
  if (interfaces.empty()) return snapshot;
  const WlanInterface first = interfaces.front();
  snapshot.adapter = true;

  // The context outlives the registration: the client keeps a reference while it can still
  // call, and so does this run until after the cancel.
  auto inbox = std::make_shared<WlanScanInbox>();
  auto context = std::make_shared<WlanScanContext>();
  context->sender = inbox;
  // Registered before the scan is requested, or a scan that ends quickly could be missed and the
  // whole time limit waited out.
  const auto registered =
      client.register_notification(platform::kWlanNotificationSourceAcm, &wlan_scan_callback, context);
  const auto scanned = client.scan(first.guid);
  if (registered && scanned) {
    const std::string wanted = interface_id(first.guid);
    // One fixed deadline for the loop, so messages about other interfaces can't prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + limits.wait;
    std::unique_lock lock(inbox->mutex);
    bool done = false;
    while (!done) {
      // The condition is checked before sleeping, so a message that came before this point counts.
      // False means the deadline passed with an empty queue.
      if (!inbox->arrived.wait_until(lock, deadline, [&] { return !inbox->messages.empty(); })) break;
      while (!inbox->messages.empty()) {
        // Messages for other interfaces are taken out and ignored; otherwise the queue would stay
        // filled and the loop would spin.
        if (base::text::equals_ignore_ascii_case(inbox->messages.front(), wanted)) done = true;
        inbox->messages.pop_front();
      }
    }
  }
  // The inbox's mutex is free again here, as a callback still running may need it to finish.
  if (registered) {
    (void)client.register_notification(platform::kWlanNotificationSourceNone, nullptr, nullptr);
  }
  inbox.reset();  // a late call finds no receiver and sends nothing
  context.reset();

  std::vector<AvailableNetwork> available;
  if (const auto answer = client.available_networks(first.guid, 0)) {
    // An unreadable answer counts as an empty list, not as a denial, so the access points can
    // still be reported.
    available = parse_available_networks(*answer).value_or(std::vector<AvailableNetwork>{});
  } else if (answer.error().code == kWlanAccessDenied) {
    snapshot.location_denied = true;
  }
  if (auto access_points = wlan_bss_list(client, first.guid)) {
    snapshot.access_points = std::move(*access_points);
  } else {
    snapshot.location_denied = true;
  }
  if (snapshot.location_denied) return snapshot;

  for (const AvailableNetwork& entry : available) {
    if (!entry.network) continue;
    if (entry.connected) snapshot.current_network = entry.network;
    const auto known = std::ranges::find(snapshot.heard, *entry.network, &HeardNetwork::name);
    // One entry per name: if a network is listed twice, once with a profile and once without, it
    // stays a single saved one.
    if (known != snapshot.heard.end()) {
      known->saved = known->saved || entry.has_profile;
    } else {
      snapshot.heard.push_back({*entry.network, entry.has_profile});
    }
  }
  if (first.connected) {
    if (const auto connection = wlan_current_connection(client, first.guid)) {
      // The connection's own name takes precedence over the one from the list of available
      // networks.
      if (connection->network) snapshot.current_network = connection->network;
      const auto ap = std::ranges::find(snapshot.access_points, connection->bssid, &BssEntry::bssid);
      // Without this access point and its frequency the current channel stays empty, and the scan
      // reports null for the networks on it.
      if (ap != snapshot.access_points.end() && ap->frequency_khz) {
        if (const auto channel = channel_number(*ap->frequency_khz)) {
          snapshot.current_channel = CurrentChannel{*channel, std::string(band_name(*ap->frequency_khz))};
        }
      }
    }
  }
  return snapshot;
}

// Turns a snapshot into the answer without system calls: access points are merged by name, saved
// flags added, then the rows sorted, cut and counted.
json scan_wifi_networks(const ScanSnapshot& s) {
  // The keys are set up front so the early returns have the same shape. The null count means not
  // known, unlike 0, which means none were heard.
  json out{{"networks", json::array()}, {"saved_in_range", json::array()}, {"current_channel_networks", nullptr}};
  if (!s.adapter) {
    out["note"] = kWifiNoAdapterNote;
    return out;
  }
  if (s.location_denied) {
    out["note"] = kWifiHiddenListNote;
    return out;
  }
  struct Group {
    std::string name;
    std::optional<std::int32_t> signal;
    std::optional<std::uint32_t> frequency;
    bool saved = false;
  };
  std::vector<Group> groups;
  for (const BssEntry& ap : s.access_points) {
    // Nameless access points get no row, but can still count on the current channel further down.
    if (!ap.network || ap.network == s.current_network) continue;
    const auto group = std::ranges::find(groups, *ap.network, &Group::name);
    if (group == groups.end()) {
      groups.push_back({*ap.network, ap.signal_dbm, ap.frequency_khz, false});
    } else if (ap.signal_dbm && (!group->signal || *ap.signal_dbm > *group->signal)) {
      group->signal = ap.signal_dbm;
      group->frequency = ap.frequency_khz;
    }
  }
  for (const HeardNetwork& heard : s.heard) {
    if (heard.name == s.current_network) continue;
    const auto group = std::ranges::find(groups, heard.name, &Group::name);
    if (group != groups.end()) {
      group->saved = group->saved || heard.saved;
    } else {
      // Listed as available but without a named access point, so the row has no signal, channel 0
      // and band "unknown".
      groups.push_back({heard.name, std::nullopt, std::nullopt, heard.saved});
    }
  }
  std::ranges::stable_sort(groups, [](const Group& a, const Group& b) {
    // Networks without a signal go last. Two of them compare as equal, which the sort needs for a
    // consistent order, and equal rows keep the order they were found in.
    if (!a.signal || !b.signal) return a.signal.has_value() && !b.signal.has_value();
    return *a.signal > *b.signal;
  });
  const auto saved_count = static_cast<std::size_t>(std::ranges::count_if(groups, &Group::saved));
  // Saved networks use up the places first: 4 saved leave 26 for others, 35 saved leave none. The
  // test also keeps the unsigned subtraction from wrapping around.
  std::size_t unsaved_left = saved_count >= kWifiScanKept ? 0 : kWifiScanKept - saved_count;
  for (const Group& g : groups) {
    if (!g.saved) {
      // Goes on instead of stopping, since saved networks may follow further down. As the
      // strongest come first, it is the weakest unsaved ones that drop out.
      if (unsaved_left == 0) continue;
      --unsaved_left;
    }
    const auto channel = g.frequency ? channel_number(*g.frequency) : std::nullopt;
    out["networks"].push_back({{"network", g.name},
                               {"signal_dbm", wifi_optional_json(g.signal)},
                               {"channel", channel.value_or(0)},
                               {"band", g.frequency ? band_name(*g.frequency) : "unknown"},
                               {"saved", g.saved}});
    if (g.saved) out["saved_in_range"].push_back(g.name);
  }
  if (s.current_channel) {
    // Named networks count once however many access points they have, nameless ones once per
    // BSSID. Two for "Cafe", one for "Shop" and three nameless make 2 + 3 = 5.
    std::set<std::string> names;
    std::set<Bssid> hidden;
    for (const BssEntry& ap : s.access_points) {
      if (!ap.frequency_khz) continue;
      const auto channel = channel_number(*ap.frequency_khz);
      // Band and channel must both match, because channel numbers repeat between bands. A
      // frequency without a channel number never matches.
      if (channel != s.current_channel->channel || band_name(*ap.frequency_khz) != s.current_channel->band) continue;
      if (ap.network) {
        if (ap.network != s.current_network) names.insert(*ap.network);
      } else {
        hidden.insert(ap.bssid);
      }
    }
    out["current_channel_networks"] = names.size() + hidden.size();
  }
  out["note"] = nullptr;
  return out;
}

ToolResult run_network_wifi_details(const platform::Platform& windows, const json& /*params*/) {
  // Default details have no adapter, so a PC without the WLAN service gets the same answer as one
  // without an adapter.
  if (!windows.wlan) return wifi_connection_details({});
  return wifi_connection_details(gather_wifi_details(*windows.wlan));
}

ToolResult run_network_wifi_scan(const platform::Platform& windows, const json& /*params*/) {
  if (!windows.wlan) return scan_wifi_networks({});
  return scan_wifi_networks(gather_wifi_scan(*windows.wlan));
}

// An unavailable or unreadable list gives an empty result, so a caller can't tell it from an
// interface with nothing saved.
std::vector<core::SavedWlanProfile> read_wlan_profiles(const platform::WlanClient& client,
                                                       const platform::WlanGuid& guid) {
  const auto listed = client.profile_list(guid);
  if (!listed) return {};
  const auto names = parse_profile_names(*listed);
  if (!names) return {};
  std::vector<core::SavedWlanProfile> out;
  for (const std::string& name : *names) {
    core::SavedWlanProfile profile{.name = name, .xml = std::nullopt};
    // Flags 0: no key in plain text. The XML still carries the key, encrypted; it stays here.
    if (auto xml = client.profile_xml(guid, base::text::utf8_to_utf16(name), 0)) {
      profile.xml = utf16_text(*xml, xml->size());
    }
    // Added even when its XML couldn't be read, so the name isn't lost.
    out.push_back(std::move(profile));
  }
  return out;
}

std::vector<core::WlanInterfaceProfiles> read_saved_wifi(const platform::Wlan& wlan) {
  auto client = wlan.open(platform::kWlanClientVersion2);
  if (!client) return {};
  std::vector<core::WlanInterfaceProfiles> out;
  // In Windows' order, connected or not: the order of the names gives their WIFI_n aliases.
  for (const WlanInterface& i : wlan_interfaces_as_listed(**client)) {
    // An interface without readable profiles still gets its entry, which keeps the result in step
    // with the interfaces as listed.
    out.push_back({read_wlan_profiles(**client, i.guid)});
  }
  return out;
}

}  // namespace mendly::app::functions
