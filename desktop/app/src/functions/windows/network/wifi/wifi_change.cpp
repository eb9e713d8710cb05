// network.join_known_wifi, network.forget_wifi and network.wifi_power_cycle, written against
// WifiSystem alone: they wait only through its sleep and change only what it changes.
#include "mendly/app/functions/windows/network/wifi.h"

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared by the join and the forget: it goes with bad_params when wifi_name_allowed turns the name
// down, before any call to the system.
constexpr std::string_view kWifiBadName = "That isn't a Wi-Fi network this PC knows, so nothing was changed.";
constexpr std::string_view kWifiNone = "This PC has no Wi-Fi.";
constexpr std::string_view kWifiNotAllowed =
    "Windows didn't let Mendly forget that network: an administrator or your organization looks after it.";
constexpr std::string_view kWifiSwitchedOff =
    "Wi-Fi is turned off on the PC itself, with a key or a switch, so Windows can't turn it on: use that key or "
    "switch (it often shows a plane or a radio mast).";
constexpr std::string_view kWifiStateUnknown = "Windows didn't say whether Wi-Fi is on, so nothing was changed.";
constexpr std::string_view kWifiOffRefused = "Windows didn't let Mendly turn Wi-Fi off, so nothing was changed.";
constexpr std::string_view kWifiNotBackOn =
    "Wi-Fi didn't turn back on, so turn it on in Quick Settings (the network icon at the right of the taskbar), or "
    "restart the PC if it won't.";

constexpr std::string_view kJoinNotSaved = "That network is not saved on this PC, so it needs the password.";
constexpr std::string_view kJoinRefused = "Windows couldn't join that network.";
constexpr std::string_view kJoinTooLong = "Windows took too long to join that network.";
constexpr std::string_view kJoinNoAddressHidden =
    "Windows didn't get an address on that network in time, and didn't say which network it is on: it shares "
    "network names only with desktop apps that may use the location.";
constexpr std::string_view kJoinedUnnamed =
    "Windows joined a network and has an address on it, but didn't say its name: it shares network names only "
    "with desktop apps that may use the location.";

// One look per step makes at most 80 looks (40 s / 500 ms). Only the sleeps are counted, so time
// spent inside the system calls comes on top of the 40 s.
constexpr auto kJoinStep = 500ms;
constexpr auto kJoinWatch = 40s;
constexpr auto kCycleOffTime = 3s;
constexpr auto kCycleAddressStep = 1s;
// With the 1 s step this gives up to 30 s for an address, after a first look that doesn't wait.
constexpr int kCycleAddressChecks = 30;
constexpr std::uint32_t kWifiDeleteRefused = 5;

// 1 to 32 bytes of UTF-8 without C0 controls, DEL or C1 controls.
bool wifi_name_allowed(std::string_view name) {
  // The limit counts bytes, not characters: 16 times "é" is 32 bytes and passes, 17 times is 34
  // and fails.
  if (name.empty() || name.size() > 32) return false;
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = base::text::decode_utf8_char(name.substr(at));
    // The ranges are tested on the decoded character, since a byte such as 0x80 is normal inside
    // one: "À" is C3 80 but decodes to 0xC0 and passes. An invalid decode returns first, so its
    // value and length are never used.
    if (!decoded.valid || decoded.value < 0x20 || (decoded.value >= 0x7F && decoded.value <= 0x9F)) return false;
    at += decoded.length;
  }
  return true;
}

// A profile can be called otherwise than its network, so either name finds it: profile "Home 2"
// for network "Home" answers to both. The comparison is exact, including case.
bool profile_matches(const SavedProfile& p, std::string_view name) {
  return p.name == name || (p.network && *p.network == name);
}

// `now` is on the target: its profile is the target's, or both network names are known and equal.
bool on_target(const CurrentWifi& now, const SavedProfile& target) {
  // A different or unknown profile name isn't a mismatch yet, as the network names are compared
  // next. Two unknown names don't count as equal.
  return now.connected && ((now.profile && *now.profile == target.name) ||
                           (now.network && target.network && *now.network == *target.network));
}

// Reads the lists anew, so that forget_saved_wifi judges by what is left and not by what the
// deletions returned.
bool any_still_saved(const WifiSystem& system, const std::vector<std::string>& interfaces, std::string_view name) {
  for (const std::string& id : interfaces) {
    for (const SavedProfile& p : system.saved_profiles(id)) {
      if (profile_matches(p, name)) return true;
    }
  }
  return false;
}

}  // namespace

// The four keys are present in each answer, with null for what isn't known. A join that fails is
// reported this way too, with connected false and a note; tool errors are kept for a bad name and
// for no Wi-Fi.
json join_result(bool connected, const std::optional<std::string>& network, std::optional<std::string_view> note,
                 const std::optional<std::string>& previous) {
  return json{{"connected", connected},
              {"network", network ? json(*network) : json(nullptr)},
              {"note", note ? json(*note) : json(nullptr)},
              {"previous", previous ? json(*previous) : json(nullptr)}};
}

// Works on the first interface alone. It looks up the saved profile, asks for the connection, then
// polls until the target or the time limit is reached.
ToolResult join_saved_wifi(const WifiSystem& system, std::string_view name, const UndoNote& note) {
  if (!wifi_name_allowed(name)) return std::unexpected(make_tool_error("bad_params", kWifiBadName));
  const auto interfaces = system.interfaces();
  if (interfaces.empty()) return std::unexpected(make_tool_error("no_wifi", kWifiNone));
  const std::string& id = interfaces.front();

  // Must be read before connect, which may end this connection; afterwards the name for "previous"
  // could no longer be learned.
  const CurrentWifi before = system.current(id);
  const std::optional<std::string> previous = before.connected ? before.network : std::nullopt;
  const auto profiles = system.saved_profiles(id);
  // The first match in the list wins. The iterator points into profiles, which therefore has to
  // stay alive and unchanged until the polling ends.
  const auto target = std::ranges::find_if(profiles, [&](const SavedProfile& p) { return profile_matches(p, name); });
  if (target == profiles.end()) return join_result(false, std::nullopt, kJoinNotSaved, previous);
  // Already there, so nothing is changed and no undo note is kept.
  if (on_target(before, *target)) return join_result(true, before.network, std::nullopt, previous);
  (void)note.keep(json{{"previous", previous ? json(*previous) : json(nullptr)}});
  // Passes the profile's own name, since the caller may have given the network's name instead.
  // Zero isn't taken as joined, only as a reason to start watching.
  if (system.connect(id, target->name) != 0) return join_result(false, std::nullopt, kJoinRefused, previous);

  bool hidden_seen = false;
  for (auto waited = 0ms; waited < kJoinWatch; waited += kJoinStep) {
    system.sleep(kJoinStep);
    const CurrentWifi now = system.current(id);
    // Without a name the target can't be recognized, so a connection that has an address is taken
    // as the sign of success, and the answer leaves the network null.
    if (now.name_hidden) {
      hidden_seen = true;
      if (now.connected && system.has_address(id)) return join_result(true, std::nullopt, kJoinedUnnamed, previous);
      continue;
    }
    if (on_target(now, *target)) {
      if (hidden_seen) return join_result(true, std::nullopt, kJoinedUnnamed, previous);
      return join_result(true, now.network, std::nullopt, previous);
    }
  }
  // One hidden reading during the watch is enough to choose the note about hidden names.
  return join_result(false, std::nullopt, hidden_seen ? kJoinNoAddressHidden : kJoinTooLong, previous);
}

// Covers all interfaces, unlike the join. If "Home" and "Home 2" are both profiles for network
// "Home", asking for "Home" deletes both, while "Home 2" deletes just that one.
ToolResult forget_saved_wifi(const WifiSystem& system, std::string_view name) {
  if (!wifi_name_allowed(name)) return std::unexpected(make_tool_error("bad_params", kWifiBadName));
  const auto interfaces = system.interfaces();
  if (interfaces.empty()) return std::unexpected(make_tool_error("no_wifi", kWifiNone));
  bool tried = false;
  bool refused = false;
  for (const std::string& id : interfaces) {
    for (const SavedProfile& p : system.saved_profiles(id)) {
      if (!profile_matches(p, name)) continue;
      tried = true;
      // A refusal is only remembered, so the remaining matches still get their attempt.
      if (system.delete_profile(id, p.name) == kWifiDeleteRefused) refused = true;
    }
  }
  if (!tried) return json{{"forgotten", false}};
  // A refusal matters only if a match is still saved. Any other failed deletion that leaves one
  // gives forgotten false without an error.
  if (any_still_saved(system, interfaces, name)) {
    if (refused) return std::unexpected(make_tool_error("not_allowed", kWifiNotAllowed));
    return json{{"forgotten", false}};
  }
  return json{{"forgotten", true}};
}

// Fetches the interfaces on each call because power_cycle_wifi repeats it while Wi-Fi comes back;
// an empty list simply means not yet.
bool first_wifi_has_address(const WifiSystem& system) {
  const auto interfaces = system.interfaces();
  if (interfaces.empty()) return false;
  return system.current(interfaces.front()).connected && system.has_address(interfaces.front());
}

// The states that rule out a power cycle are sorted out before the first set_radio, so those
// errors leave the radio untouched.
ToolResult power_cycle_wifi(const WifiSystem& system) {
  const auto state = system.radio_state();
  if (!state) return std::unexpected(make_tool_error("power_failed", kWifiStateUnknown));
  if (*state == WifiRadioState::no_radio) return std::unexpected(make_tool_error("no_wifi", kWifiNone));
  if (*state == WifiRadioState::hardware_off) return std::unexpected(make_tool_error("switched_off", kWifiSwitchedOff));
  if (!system.set_radio(false)) return std::unexpected(make_tool_error("power_failed", kWifiOffRefused));
  system.sleep(kCycleOffTime);
  // The radio is off by now, so a failure here leaves the user without Wi-Fi; that is why its
  // message tells how to turn it on by hand.
  if (!system.set_radio(true)) return std::unexpected(make_tool_error("power_failed", kWifiNotBackOn));
  bool wifi_on = false;
  bool connected = false;
  // The radio is asked again, as an accepted switch isn't taken as proof. Unless it reads as on,
  // the wait is skipped and both answers stay false.
  if (const auto after = system.radio_state(); after && *after == WifiRadioState::switched_on) {
    wifi_on = true;
    connected = first_wifi_has_address(system);
    for (int check = 0; check < kCycleAddressChecks && !connected; ++check) {
      system.sleep(kCycleAddressStep);
      connected = first_wifi_has_address(system);
    }
  }
  // Wi-Fi that is on but got no address in time is a normal answer, not an error.
  return json{{"connected", connected}, {"wifi_on", wifi_on}};
}

}  // namespace mendly::app::functions
