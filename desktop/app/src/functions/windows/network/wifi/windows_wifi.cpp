// WindowsWifi over the WLAN, radio and IP Helper ports, and the adapters of the tools that change
// the PC's Wi-Fi.
#include "mendly/app/functions/windows/network/windows_wifi.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Returned by connect and delete_profile in place of a Windows code when the request never got as
// far as an adapter: no WLAN port, no client, or no interface with the given id.
constexpr std::uint32_t kWifiNoInterface = 0xFFFFFFFF;
constexpr std::string_view kRadioCallStopped = "the radio call stopped";
constexpr std::string_view kJoinNoPrevious =
    "Mendly doesn't know which network you were on before, so it can't switch back.";

// Runs `call` on a thread of its own and waits for it: the radio calls block, and a failure on
// that thread comes back as a text rather than ending the program.
template <typename Result, typename Call>
std::expected<Result, std::string> on_radio_thread(Call call) {
  // Two layers tell two endings apart: an empty optional means `call` threw, while an inner error
  // is one that `call` itself returned.
  std::optional<std::expected<Result, std::string>> answer;
  {
    // The enclosing block is there for the thread's destructor, which joins. `answer` is therefore
    // complete when it is read below, and whatever `call` captured by reference outlives the
    // thread.
    std::jthread worker([&] {
      try {
        answer = call();
      } catch (...) {
        // An exception that left the thread function would end in std::terminate. It is dropped
        // here, and the empty answer becomes kRadioCallStopped.
        answer.reset();
      }
    });
  }
  if (!answer) return std::unexpected(std::string(kRadioCallStopped));
  return std::move(*answer);
}

std::string radio_error(const platform::OsError& error) {
  return error.rendered();
}

}  // namespace

// Null entries and radios of other kinds are left out, but one radio whose kind can't be read
// fails the whole listing, so callers never work on a partial list.
std::expected<std::vector<std::shared_ptr<platform::RadioDevice>>, std::string> list_radios(
    const platform::Radios& radios) {
  auto listed = radios.list();
  if (!listed) return std::unexpected(radio_error(listed.error()));
  std::vector<std::shared_ptr<platform::RadioDevice>> out;
  for (auto& radio : *listed) {
    if (!radio) continue;
    const auto kind = radio->kind();
    if (!kind) return std::unexpected(radio_error(kind.error()));
    if (*kind == platform::RadioKind::wifi) out.push_back(std::move(radio));
  }
  return out;
}

// One radio that is on decides the answer, and hardware_off needs all of them disabled. So {on,
// disabled} gives switched_on, {disabled, disabled} gives hardware_off, and {off, disabled} gives
// switched_off.
std::expected<WifiRadioState, std::string> summarize_radios(const platform::Radios& radios) {
  auto wifi = list_radios(radios);
  if (!wifi) return std::unexpected(std::move(wifi.error()));
  // Without this check an empty list would leave all_disabled true and be reported as
  // hardware_off.
  if (wifi->empty()) return WifiRadioState::no_radio;
  bool all_disabled = true;
  bool any_on = false;
  for (const auto& radio : *wifi) {
    const auto state = radio->state();
    if (!state) return std::unexpected(radio_error(state.error()));
    any_on = any_on || *state == platform::RadioState::on;
    all_disabled = all_disabled && *state == platform::RadioState::disabled;
  }
  if (any_on) return WifiRadioState::switched_on;
  if (all_disabled) return WifiRadioState::hardware_off;
  return WifiRadioState::switched_off;
}

// A failed call stops at once and leaves the radios before it already switched, while a refusal is
// only noted, so the remaining radios still get their turn. A PC with no Wi-Fi radio counts as
// success.
std::expected<void, std::string> switch_radios(const platform::Radios& radios, bool on) {
  // Only a failure of the request counts: Windows' answer to it is not looked at.
  if (const auto access = radios.request_access(); !access) return std::unexpected(radio_error(access.error()));
  auto wifi = list_radios(radios);
  if (!wifi) return std::unexpected(std::move(wifi.error()));
  // Holds the latest refusal; when several radios refuse, the last one's status is the one
  // reported.
  std::optional<platform::RadioAccessStatus> refused;
  for (const auto& radio : *wifi) {
    const auto state = radio->state();
    if (!state) return std::unexpected(radio_error(state.error()));
    // A disabled radio is passed over and counts as neither a failure nor a refusal.
    if (*state == platform::RadioState::disabled) continue;
    const auto status = radio->set_state(on ? platform::RadioState::on : platform::RadioState::off);
    if (!status) return std::unexpected(radio_error(status.error()));
    if (*status != platform::RadioAccessStatus::allowed) refused = *status;
  }
  if (refused) return std::unexpected(fmt::format("Windows answered {}", static_cast<std::int32_t>(*refused)));
  return {};
}

// Each port may be null, and the methods test theirs before use. Holding shared pointers keeps the
// ports alive as long as this object.
WindowsWifi::WindowsWifi(std::shared_ptr<const platform::Wlan> wlan,
                         std::shared_ptr<const platform::IpHelper> ip_helper,
                         std::shared_ptr<const platform::Radios> radios)
    : wlan_(std::move(wlan)), ip_helper_(std::move(ip_helper)), radios_(std::move(radios)) {}

// The ids come with connected interfaces first, the order wlan_interfaces gives. An empty list can
// also mean that the WLAN client could not be opened.
std::vector<std::string> WindowsWifi::interfaces() const {
  if (!wlan_) return {};
  auto client = wlan_->open(platform::kWlanClientVersion2);
  if (!client) return {};
  std::vector<std::string> out;
  for (const WlanInterface& i : wlan_interfaces(**client)) out.push_back(interface_id(i.guid));
  return out;
}

// A default CurrentWifi stands for an unknown interface as well as for a failed query; only a
// denied query gets an answer of its own.
CurrentWifi WindowsWifi::current(std::string_view id) const {
  if (!wlan_) return {};
  auto client = wlan_->open(platform::kWlanClientVersion2);
  if (!client) return {};
  const auto found = find_wlan_interface(**client, id);
  if (!found) return {};
  const auto connection = wlan_current_connection(**client, found->guid);
  if (!connection) {
    if (connection.error() == WlanRefusal::failed) return {};
    // Windows refused the connection details, but the interface list had already told whether the
    // adapter is connected, so that part is kept and the missing name is marked as hidden.
    return CurrentWifi{.profile = std::nullopt, .network = std::nullopt, .connected = found->connected,
                       .name_hidden = true};
  }
  // An empty profile name becomes nullopt, so callers need to test for just one form of "no
  // profile".
  return CurrentWifi{
      .profile = connection->profile_name.empty() ? std::nullopt : std::optional(connection->profile_name),
      .network = connection->network,
      .connected = connection->connected,
      .name_hidden = false};
}

std::vector<SavedProfile> WindowsWifi::saved_profiles(std::string_view id) const {
  if (!wlan_) return {};
  auto client = wlan_->open(platform::kWlanClientVersion2);
  if (!client) return {};
  const auto found = find_wlan_interface(**client, id);
  if (!found) return {};
  std::vector<SavedProfile> out;
  for (const core::SavedWlanProfile& p : read_wlan_profiles(**client, found->guid)) {
    // A profile whose XML is missing is still listed by name, with no network name beside it.
    out.push_back({p.name, p.xml ? core::ssid_from_profile_xml(*p.xml) : std::nullopt});
  }
  return out;
}

// The client's own code is passed back unchanged, so the caller has to tell kWifiNoInterface from
// a Windows error. The profile name goes out as UTF-16.
std::uint32_t WindowsWifi::connect(std::string_view id, std::string_view profile_name) const {
  if (!wlan_) return kWifiNoInterface;
  auto client = wlan_->open(platform::kWlanClientVersion2);
  if (!client) return kWifiNoInterface;
  const auto found = find_wlan_interface(**client, id);
  if (!found) return kWifiNoInterface;
  return (*client)->connect(found->guid, base::text::utf8_to_utf16(profile_name));
}

// Follows the same path and return rule as connect.
std::uint32_t WindowsWifi::delete_profile(std::string_view id, std::string_view profile_name) const {
  if (!wlan_) return kWifiNoInterface;
  auto client = wlan_->open(platform::kWlanClientVersion2);
  if (!client) return kWifiNoInterface;
  const auto found = find_wlan_interface(**client, id);
  if (!found) return kWifiNoInterface;
  return (*client)->delete_profile(found->guid, base::text::utf8_to_utf16(profile_name));
}

// Opens no WLAN client: the id is matched against the IP Helper adapter names, and a missing port
// reads as no address.
bool WindowsWifi::has_address(std::string_view id) const {
  return ip_helper_ && adapter_has_ipv4(*ip_helper_, id);
}

// A missing radio port is reported as no_radio rather than as an error. Capturing `this` by
// reference is sound because on_radio_thread waits for its thread.
std::expected<WifiRadioState, std::string> WindowsWifi::radio_state() const {
  if (!radios_) return WifiRadioState::no_radio;
  return on_radio_thread<WifiRadioState>([&] { return summarize_radios(*radios_); });
}

// Unlike radio_state, a missing port is an error here, since the requested change can't be made.
std::expected<void, std::string> WindowsWifi::set_radio(bool on) const {
  if (!radios_) return std::unexpected(std::string("no radio access on this PC"));
  // The bool is a placeholder for "done"; only the error side carries news.
  const auto done = on_radio_thread<bool>([&]() -> std::expected<bool, std::string> {
    auto switched = switch_radios(*radios_, on);
    if (!switched) return std::unexpected(std::move(switched.error()));
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

void WindowsWifi::sleep(std::chrono::nanoseconds duration) const {
  std::this_thread::sleep_for(duration);
}

static WindowsWifi windows_wifi(const platform::Platform& windows) {
  return WindowsWifi(windows.wlan, windows.ip_helper, windows.radios);
}

// A missing "network" becomes an empty name, which is left to join_saved_wifi to judge.
ToolResult run_network_join_known_wifi(const platform::Platform& windows, const json& params, const UndoNote& note) {
  return join_saved_wifi(windows_wifi(windows), read_param<std::string>(params, "network").value_or(""), note);
}

// Undoing is the same join, aimed at the network saved under /result/previous. Without that value
// it fails before Wi-Fi is touched, and no undo note is passed on, unlike in the forward run.
ToolResult undo_network_join_known_wifi(const platform::Platform& windows, const json& undo_data) {
  const auto previous = read_saved<std::string>(undo_data, "/result/previous");
  if (!previous) return std::unexpected(make_tool_error("bad_undo_data", kJoinNoPrevious));
  return join_saved_wifi(windows_wifi(windows), *previous);
}

ToolResult run_network_forget_wifi(const platform::Platform& windows, const json& params) {
  return forget_saved_wifi(windows_wifi(windows), read_param<std::string>(params, "network").value_or(""));
}

ToolResult run_network_wifi_power_cycle(const platform::Platform& windows, const json& /*params*/) {
  return power_cycle_wifi(windows_wifi(windows));
}

}  // namespace mendly::app::functions
