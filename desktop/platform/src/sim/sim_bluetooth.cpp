// The simulated PC's Bluetooth devices: the profile's "bluetooth", its paired endpoints and the
// device nodes of their containers, answered as the Windows Runtime's device queries do.
#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/text.h"
#include "mendly/platform/bluetooth.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Answered when the profile's classic_fails, le_fails or nodes_fail flag asks for a failing query.
constexpr std::uint32_t kBluetoothFailed = 0x80004005;  // E_FAIL
constexpr std::uint32_t kBadFilter = 0x80070057;        // E_INVALIDARG
// The four selectors are made-up tokens rather than real query text: classic_selector and
// le_selector hand them out, and find_all knows them again by exact comparison.
constexpr std::string_view kClassicPaired = "sim:bluetooth-classic:paired";
constexpr std::string_view kClassicUnpaired = "sim:bluetooth-classic:unpaired";
constexpr std::string_view kLePaired = "sim:bluetooth-le:paired";
constexpr std::string_view kLeUnpaired = "sim:bluetooth-le:unpaired";
// Includes the opening quote, so what follows it in a filter is the container's text up to the
// next quote.
constexpr std::string_view kContainerCondition = "System.Devices.ContainerId:=\"";

// Builds the GUID from the bytes of its text, taking the first three fields as little-endian and
// the last eight bytes in their order: b[0] to b[3] of 78 56 34 12 give a data1 of 0x12345678.
// Absent text or text that is no GUID gives nothing, and find_all then leaves the property out.
std::optional<WinRtGuid> winrt_guid(const std::optional<std::string>& text) {
  const auto bytes = text ? sim_guid_bytes(*text) : std::nullopt;
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  WinRtGuid guid;
  // The top byte is widened to an unsigned 32-bit value before its shift, so 0x80 or more does not
  // land in the sign bit of an int.
  guid.data1 = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  guid.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  guid.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  std::copy(b.begin() + 8, b.end(), guid.data4.begin());
  return guid;
}

// The containers a filter of container conditions joined with " OR " names; none for any other text.
std::optional<std::vector<std::string>> filter_containers(std::string_view filter) {
  std::vector<std::string> containers;
  // Each turn takes one condition off the front. System.Devices.ContainerId:="{A}" OR
  // System.Devices.ContainerId:="{B}" yields {A} in the first turn and {B} in the second, where
  // the filter is used up and the loop ends.
  while (!filter.empty()) {
    if (!filter.starts_with(kContainerCondition)) return std::nullopt;
    filter.remove_prefix(kContainerCondition.size());
    const auto quote = filter.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    // The text between the quotes is kept as it stands, without a check that it is a GUID; one
    // that fits no node simply finds nothing.
    containers.emplace_back(filter.substr(0, quote));
    filter.remove_prefix(quote + 1);
    if (filter.empty()) break;
    if (!filter.starts_with(" OR ")) return std::nullopt;
    filter.remove_prefix(4);
  }
  // An empty filter never enters the loop and is refused here, so it cannot stand for "all nodes".
  if (containers.empty()) return std::nullopt;
  return containers;
}

// Answers from a copy of the profile's section that no method changes, so queries need no lock of
// their own. Results keep the order of the profile.
class SimBluetoothPort final : public Bluetooth {
 public:
  SimBluetoothPort(SimBluetooth bluetooth, std::shared_ptr<SimControls> controls)
      : bluetooth_(std::move(bluetooth)), controls_(std::move(controls)) {}

  OsResult<std::string> classic_selector(bool paired) const override {
    return std::string(paired ? kClassicPaired : kClassicUnpaired);
  }
  OsResult<std::string> le_selector(bool paired) const override {
    return std::string(paired ? kLePaired : kLeUnpaired);
  }

  OsResult<std::vector<DeviceInformationEntry>> find_all(std::string_view filter,
                                                         std::span<const std::string_view> properties,
                                                         DeviceInformationKind kind) const override {
    // Comes before the checks, so a hold or delay on the Bluetooth probe also applies to queries
    // that end in an error.
    controls_->pass(SimProbe::bluetooth);
    constexpr std::string_view kCall = "DeviceInformation.FindAllAsync";
    // As in a real device query, an entry carries just the properties the caller listed. Names are
    // compared exactly, including their case.
    const auto asked = [&](std::string_view name) {
      return std::ranges::find(properties, name) != properties.end();
    };
    std::vector<DeviceInformationEntry> out;
    if (kind == DeviceInformationKind::association_endpoint) {
      // An unknown filter also leaves `le` false, so the next test must turn it away before `le`
      // picks the failure flag and the endpoints.
      const bool le = filter == kLePaired || filter == kLeUnpaired;
      if (!le && filter != kClassicPaired && filter != kClassicUnpaired)
        return std::unexpected(os_error(kCall, kBadFilter));
      if (le ? bluetooth_.le_fails : bluetooth_.classic_fails)
        return std::unexpected(os_error(kCall, kBluetoothFailed));
      for (const auto& e : bluetooth_.endpoints) {
        if (e.le != le) continue;
        DeviceInformationEntry entry{.id = e.id, .properties = {}};
        const auto put = [&](std::string_view name, DevicePropertyValue value) {
          if (asked(name)) entry.properties.emplace_back(std::string(name), std::move(value));
        };
        // An endpoint whose paired state is unset gets no IsPaired property at all, which a caller
        // can tell from false. The connected state has no such third case and is put whenever it
        // is asked for.
        if (e.paired) put("System.Devices.Aep.IsPaired", *e.paired);
        put("System.Devices.Aep.IsConnected", e.connected);
        if (auto guid = winrt_guid(e.container)) put("System.Devices.Aep.ContainerId", *guid);
        // The casts give the values the width of the property. They lose nothing, because
        // read_bluetooth caps the major class at 31, the minor at 63 and the appearance at 0xFFFF.
        if (e.cod_major)
          put("System.Devices.Aep.Bluetooth.Cod.Major", static_cast<std::uint8_t>(*e.cod_major));
        if (e.cod_minor)
          put("System.Devices.Aep.Bluetooth.Cod.Minor", static_cast<std::uint8_t>(*e.cod_minor));
        if (e.appearance)
          put("System.Devices.Aep.Bluetooth.Le.Appearance", static_cast<std::uint16_t>(*e.appearance));
        out.push_back(std::move(entry));
      }
      return out;
    }
    // Any kind other than association_endpoint gets here, but only `device` with a filter made of
    // container conditions goes on.
    const auto containers = filter_containers(filter);
    if (kind != DeviceInformationKind::device || !containers)
      return std::unexpected(os_error(kCall, kBadFilter));
    // Tested after the filter, so a malformed filter gives E_INVALIDARG even where nodes_fail is
    // set.
    if (bluetooth_.nodes_fail) return std::unexpected(os_error(kCall, kBluetoothFailed));
    for (std::size_t i = 0; i < bluetooth_.nodes.size(); ++i) {
      const auto& n = bluetooth_.nodes[i];
      // A node matches once however often the filter repeats its container, and {ab...} matches
      // {AB...}.
      const bool named = std::ranges::any_of(*containers, [&](const std::string& c) {
        return base::text::equals_ignore_ascii_case(c, n.container);
      });
      if (!named) continue;
      // The number is the node's place in the whole profile list, not in the answer, so its id
      // does not depend on the filter: if only the second node matches, its id is still
      // SIM\BTHNODE\1.
      DeviceInformationEntry entry{.id = fmt::format("SIM\\BTHNODE\\{}", i), .properties = {}};
      const auto put = [&](std::string_view name, DevicePropertyValue value) {
        if (asked(name)) entry.properties.emplace_back(std::string(name), std::move(value));
      };
      if (auto guid = winrt_guid(n.container)) put("System.Devices.ContainerId", *guid);
      if (!n.hardware_ids.empty()) put("System.Devices.HardwareIds", n.hardware_ids);
      // The key is compared as plain text, so a caller must spell it just like this, with braces,
      // capitals and the space before the number.
      if (n.battery) put("{104EA319-6EE2-4701-BD47-8DDBF425BBE5} 2", static_cast<std::uint8_t>(*n.battery));
      if (n.vendor_id)
        put("{2BD67D8B-8BEB-48D5-87E0-6CDA3428040A} 7", static_cast<std::uint16_t>(*n.vendor_id));
      if (n.class_of_device) put("{2BD67D8B-8BEB-48D5-87E0-6CDA3428040A} 10", *n.class_of_device);
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  // Held by value, so the port does not rely on the profile outliving make_sim_bluetooth.
  SimBluetooth bluetooth_;
  std::shared_ptr<SimControls> controls_;
};

// A missing flag counts as false, while a present value that is not a JSON boolean, such as 0 or
// "true", is refused with its path.
base::Result<bool> bluetooth_flag(const json& object, std::string_view name, std::string_view where) {
  const json* value = find_member(object, name);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

// `max` is itself a 32-bit value, so a number within it survives the cast unchanged. Nothing is
// returned for a member that is not there, which keeps "unknown" apart from 0.
base::Result<std::optional<std::uint32_t>> bluetooth_number(const json& object, std::string_view name,
                                                            std::string_view where, std::uint32_t max) {
  MENDLY_TRY(auto value, optional_unsigned(object, name, where, max));
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Checks with sim_guid_bytes, the same parser winrt_guid uses, so a container accepted here can be
// turned into a property later.
base::Result<std::optional<std::string>> bluetooth_container(const json& object, std::string_view where) {
  MENDLY_TRY(auto text, optional_text(object, "container", where));
  if (text && !sim_guid_bytes(*text))
    return std::unexpected(profile_error(member_path(where, "container"), "must be a GUID in braces"));
  return text;
}

// Fills a local SimBluetooth and hands it to `out` only at the end, so an error on the way leaves
// out.bluetooth as it was.
base::Result<void> read_bluetooth(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(
      only_members(section, where, {"endpoints", "nodes", "classic_fails", "le_fails", "nodes_fail"}));
  SimBluetooth bluetooth;
  MENDLY_TRY(bluetooth.classic_fails, bluetooth_flag(section, "classic_fails", where));
  MENDLY_TRY(bluetooth.le_fails, bluetooth_flag(section, "le_fails", where));
  MENDLY_TRY(bluetooth.nodes_fail, bluetooth_flag(section, "nodes_fail", where));
  // A profile without this list has no endpoints; that is not an error.
  if (const json* list = find_member(section, "endpoints"); list != nullptr) {
    const std::string at = member_path(where, "endpoints");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& e = (*list)[i];
      MENDLY_TRY_VOID(only_members(
          e, p, {"id", "le", "paired", "connected", "container", "cod_major", "cod_minor", "appearance"}));
      SimBluetoothEndpoint endpoint;
      MENDLY_TRY_VOID(read_text_into(e, "id", p, endpoint.id));
      MENDLY_TRY(endpoint.le, bluetooth_flag(e, "le", p));
      if (const json* paired = find_member(e, "paired"); paired != nullptr) {
        // null clears the state, so find_all omits IsPaired. Leaving the member out is different:
        // the default of SimBluetoothEndpoint then stays.
        if (paired->is_null()) {
          endpoint.paired.reset();
        } else if (paired->is_boolean()) {
          endpoint.paired = paired->get<bool>();
        } else {
          return std::unexpected(profile_error(member_path(p, "paired"), "must be true, false or null"));
        }
      }
      MENDLY_TRY(endpoint.connected, bluetooth_flag(e, "connected", p));
      MENDLY_TRY(endpoint.container, bluetooth_container(e, p));
      // The limits are the largest values of the five-bit major and six-bit minor fields in a
      // Bluetooth class of device.
      MENDLY_TRY(endpoint.cod_major, bluetooth_number(e, "cod_major", p, 31));
      MENDLY_TRY(endpoint.cod_minor, bluetooth_number(e, "cod_minor", p, 63));
      MENDLY_TRY(endpoint.appearance, bluetooth_number(e, "appearance", p, 0xFFFF));
      bluetooth.endpoints.push_back(std::move(endpoint));
    }
  }
  if (const json* list = find_member(section, "nodes"); list != nullptr) {
    const std::string at = member_path(where, "nodes");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& n = (*list)[i];
      MENDLY_TRY_VOID(
          only_members(n, p, {"container", "battery", "vendor_id", "class_of_device", "hardware_ids"}));
      SimBluetoothNode node;
      MENDLY_TRY(auto container, bluetooth_container(n, p));
      // Required here though optional for an endpoint, because find_all selects nodes by their
      // container alone.
      if (!container) return std::unexpected(profile_error(member_path(p, "container"), "is required"));
      node.container = std::move(*container);
      MENDLY_TRY(node.battery, bluetooth_number(n, "battery", p, 0xFF));
      MENDLY_TRY(node.vendor_id, bluetooth_number(n, "vendor_id", p, 0xFFFF));
      MENDLY_TRY(node.class_of_device, bluetooth_number(n, "class_of_device", p, UINT32_MAX));
      if (const json* ids = find_member(n, "hardware_ids"); ids != nullptr) {
        const std::string ids_at = member_path(p, "hardware_ids");
        if (!ids->is_array()) return std::unexpected(profile_error(ids_at, "must be an array of texts"));
        for (const auto& id : *ids) {
          if (!id.is_string()) return std::unexpected(profile_error(ids_at, "must be an array of texts"));
          node.hardware_ids.push_back(id.get<std::string>());
        }
      }
      bluetooth.nodes.push_back(std::move(node));
    }
  }
  out.bluetooth = std::move(bluetooth);
  return {};
}

constexpr ProfileSection kBluetoothSections[] = {{"bluetooth", &read_bluetooth}};

}  // namespace

std::span<const ProfileSection> sim_bluetooth_sections() {
  return kBluetoothSections;
}

// Needs only the profile and the controls, so it does not depend on which ports were built before
// it.
base::Result<std::shared_ptr<Bluetooth>> make_sim_bluetooth(SimBuild& build) {
  return std::make_shared<SimBluetoothPort>(build.profile.bluetooth, build.controls);
}

}  // namespace mendly::platform::sim
