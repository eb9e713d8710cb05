// The simulated PC's device tree: the profile's "devices", each node with its friendly name,
// location, container and PnP-X string properties, answered as the Configuration Manager does.
#include <fmt/format.h>

#include <array>

#include "mendly/base/text.h"
#include "mendly/platform/devices.h"
#include "mendly/platform/registry.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

constexpr std::string_view kPnpxFormat = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}";
constexpr std::string_view kDeviceFormat = "{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}";  // DEVPKEY_Device_*
struct SimDevicePropertyName {
  std::string_view name;
  std::string_view fmtid;
  std::uint32_t pid;
};
constexpr SimDevicePropertyName kPnpxKeys[] = {
    {"pnpx_global_identity", kPnpxFormat, 4096},
    {"pnpx_id", kPnpxFormat, 4101},
    {"pnpx_manufacturer", kPnpxFormat, 8192},
    {"pnpx_model_name", kPnpxFormat, 8194},
    {"pnpx_ip_address", kPnpxFormat, 12297},
    {"pnpx_service_address", kPnpxFormat, 16384},
    {"bus_reported_device_desc", kDeviceFormat, 4},
};

std::vector<std::uint8_t> utf16_bytes(const std::vector<std::string>& texts, bool multi) {
  std::vector<std::uint8_t> out;
  const auto put = [&](char16_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (const auto& text : texts) {
    for (char16_t unit : base::text::utf8_to_utf16(text)) put(unit);
    put(0);
  }
  if (multi) put(0);
  return out;
}

DeviceProperty sized_property(std::uint32_t type, std::vector<std::uint8_t> data, std::uint32_t buffer_size) {
  const auto size = static_cast<std::uint32_t>(data.size());
  if (buffer_size < size) return {.result = config_ret::buffer_small, .type = type, .size = size, .data = {}};
  return {.result = config_ret::success, .type = type, .size = size, .data = std::move(data)};
}

class SimDevicesPort final : public Devices {
 public:
  explicit SimDevicesPort(std::vector<SimDeviceNode> nodes) : nodes_(std::move(nodes)) {
    for (const auto& node : nodes_) {
      list_ += base::text::utf8_to_utf16(node.id);
      list_.push_back(u'\0');
      if (!node.present) continue;
      present_list_ += base::text::utf8_to_utf16(node.id);
      present_list_.push_back(u'\0');
    }
    list_.push_back(u'\0');
    present_list_.push_back(u'\0');
  }

  DeviceIdListSize device_id_list_size(std::uint32_t flags) const override {
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(list_for(flags).size())};
  }

  DeviceIdList device_id_list(std::uint32_t units, std::uint32_t flags) const override {
    const std::u16string& list = list_for(flags);
    if (units < list.size()) return {.result = config_ret::buffer_small, .units = {}};
    return {.result = config_ret::success, .units = list};
  }

  DeviceNode locate(std::u16string_view instance_id) const override {
    const std::string id = base::text::utf16_to_utf8(instance_id);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      // Instance ids are not case sensitive.
      if (base::text::equals_ignore_ascii_case(nodes_[i].id, id)) {
        return {.result = config_ret::success, .handle = static_cast<std::uint32_t>(i + 1)};
      }
    }
    return {.result = config_ret::no_such_devnode, .handle = 0};
  }

  DeviceProperty registry_property(std::uint32_t node, std::uint32_t property,
                                   std::uint32_t buffer_size) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .type = 0, .size = 0, .data = {}};
    if (property == device_registry::compatible_ids) {
      if (n->compatible_ids.empty())
        return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(static_cast<std::uint32_t>(ValueType::multi_sz), utf16_bytes(n->compatible_ids, true),
                            buffer_size);
    }
    const std::optional<std::string>* text = nullptr;
    if (property == device_registry::friendly_name) text = &n->friendly_name;
    if (property == device_registry::location_information) text = &n->location;
    if (property == device_registry::base_container_id) text = &n->container_id;
    if (property == device_registry::class_guid) text = &n->class_guid;
    if (property == device_registry::driver) text = &n->driver;
    if (property == device_registry::device_desc) text = &n->description;
    if (text == nullptr || !*text)
      return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
    return sized_property(static_cast<std::uint32_t>(ValueType::sz), utf16_bytes({**text}, false),
                          buffer_size);
  }

  DeviceProperty property(std::uint32_t node, const DevPropKey& key,
                          std::uint32_t buffer_size) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .type = 0, .size = 0, .data = {}};
    for (const auto& p : n->properties) {
      if (p.pid != key.pid || !base::text::equals_ignore_ascii_case(p.fmtid, key.fmtid)) continue;
      if (p.list)
        return sized_property(kDevpropTypeString | kDevpropTypemodList, utf16_bytes(p.strings, true),
                              buffer_size);
      return sized_property(kDevpropTypeString,
                            utf16_bytes({p.strings.empty() ? "" : p.strings.front()}, false), buffer_size);
    }
    return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
  }

 private:
  const std::u16string& list_for(std::uint32_t flags) const {
    return (flags & kGetIdListFilterPresent) != 0 ? present_list_ : list_;
  }

  const SimDeviceNode* find(std::uint32_t handle) const {
    return handle >= 1 && handle <= nodes_.size() ? &nodes_[handle - 1] : nullptr;
  }

  std::vector<SimDeviceNode> nodes_;
  std::u16string list_;
  std::u16string present_list_;
};

// ----- the profile's "devices"

base::Result<SimDeviceProperty> read_device_property(const json& entry, const std::string& at) {
  MENDLY_TRY_VOID(only_members(entry, at, {"key", "strings", "string"}));
  SimDeviceProperty property;
  const json* key = find_member(entry, "key");
  std::string names;
  for (const auto& known : kPnpxKeys) {
    names += (names.empty() ? "" : ", ") + std::string(known.name);
    if (key != nullptr && key->is_string() && key->get_ref<const std::string&>() == known.name) {
      property.fmtid = std::string(known.fmtid);
      property.pid = known.pid;
    }
  }
  if (property.fmtid.empty())
    return std::unexpected(profile_error(member_path(at, "key"), "must be one of " + names));
  if (const json* list = find_member(entry, "strings"); list != nullptr) {
    const std::string where = member_path(at, "strings");
    if (!list->is_array()) return std::unexpected(profile_error(where, "must be an array of texts"));
    for (const auto& text : *list) {
      if (!text.is_string()) return std::unexpected(profile_error(where, "must be an array of texts"));
      property.strings.push_back(text.get<std::string>());
    }
  } else {
    MENDLY_TRY(auto single, optional_text(entry, "string", at));
    if (!single) return std::unexpected(profile_error(at, "needs \"strings\" or \"string\""));
    property.strings.push_back(std::move(*single));
    property.list = false;
  }
  return property;
}

base::Result<void> read_devices(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  out.devices.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json& entry = section[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at,
                                 {"id", "friendly_name", "location", "container_id", "class_guid", "driver",
                                  "description", "compatible_ids", "present", "properties"}));
    SimDeviceNode node;
    MENDLY_TRY_VOID(read_text_into(entry, "id", at, node.id));
    if (node.id.empty()) return std::unexpected(profile_error(at, "\"id\" is missing"));
    MENDLY_TRY(node.friendly_name, optional_text(entry, "friendly_name", at));
    MENDLY_TRY(node.location, optional_text(entry, "location", at));
    MENDLY_TRY(node.container_id, optional_text(entry, "container_id", at));
    MENDLY_TRY(node.class_guid, optional_text(entry, "class_guid", at));
    MENDLY_TRY(node.driver, optional_text(entry, "driver", at));
    MENDLY_TRY(node.description, optional_text(entry, "description", at));
    if (const json* ids = find_member(entry, "compatible_ids"); ids != nullptr) {
      const std::string where_ids = member_path(at, "compatible_ids");
      if (!ids->is_array()) return std::unexpected(profile_error(where_ids, "must be an array of texts"));
      for (const auto& text : *ids) {
        if (!text.is_string()) return std::unexpected(profile_error(where_ids, "must be an array of texts"));
        node.compatible_ids.push_back(text.get<std::string>());
      }
    }
    if (const json* present = find_member(entry, "present"); present != nullptr) {
      if (!present->is_boolean()) return std::unexpected(profile_error(member_path(at, "present"), "must be true or false"));
      node.present = present->get<bool>();
    }
    if (const json* list = find_member(entry, "properties"); list != nullptr) {
      const std::string props = member_path(at, "properties");
      if (!list->is_array()) return std::unexpected(profile_error(props, "must be an array"));
      for (std::size_t j = 0; j < list->size(); ++j) {
        MENDLY_TRY(auto property, read_device_property((*list)[j], fmt::format("{}[{}]", props, j)));
        node.properties.push_back(std::move(property));
      }
    }
    out.devices.push_back(std::move(node));
  }
  return {};
}

constexpr ProfileSection kDeviceSections[] = {{"devices", &read_devices}};

}  // namespace

std::span<const ProfileSection> sim_devices_sections() {
  return kDeviceSections;
}

base::Result<std::shared_ptr<Devices>> make_sim_devices(SimBuild& build) {
  return std::make_shared<SimDevicesPort>(build.profile.devices);
}

}  // namespace mendly::platform::sim
