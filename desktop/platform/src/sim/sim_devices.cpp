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
constexpr std::pair<std::string_view, std::uint32_t> kPnpxKeys[] = {
    {"pnpx_global_identity", 4096}, {"pnpx_id", 4101},          {"pnpx_manufacturer", 8192},
    {"pnpx_model_name", 8194},      {"pnpx_ip_address", 12297},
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
    }
    list_.push_back(u'\0');
  }

  DeviceIdListSize device_id_list_size() const override {
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(list_.size())};
  }

  DeviceIdList device_id_list(std::uint32_t units) const override {
    if (units < list_.size()) return {.result = config_ret::buffer_small, .units = {}};
    return {.result = config_ret::success, .units = list_};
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
    const std::optional<std::string>* text = nullptr;
    if (property == device_registry::friendly_name) text = &n->friendly_name;
    if (property == device_registry::location_information) text = &n->location;
    if (property == device_registry::base_container_id) text = &n->container_id;
    if (text == nullptr || !*text)
      return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
    return sized_property(static_cast<std::uint32_t>(ValueType::sz), utf16_bytes({**text}, false),
                          buffer_size);
  }

  DeviceProperty property(std::uint32_t node, const DevPropKey& key,
                          std::uint32_t buffer_size) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .type = 0, .size = 0, .data = {}};
    if (key.pid == kDevpkeyDeviceContainerId.pid &&
        base::text::equals_ignore_ascii_case(key.fmtid, kDevpkeyDeviceContainerId.fmtid)) {
      const auto guid = n->container_id ? sim_guid_bytes(*n->container_id) : std::nullopt;
      if (!guid) return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(kDevpropTypeGuid, *guid, buffer_size);
    }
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

  OsResult<std::unique_ptr<DeviceInfoSet>> class_devices(std::string_view class_guid) const override {
    if (class_guid.size() != 38) return std::unexpected(os_error("SetupDiGetClassDevsW", win_error::invalid_parameter));
    std::vector<std::uint32_t> handles;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const auto& node = nodes_[i];
      if (node.present && node.setup_class && base::text::equals_ignore_ascii_case(*node.setup_class, class_guid))
        handles.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return std::make_unique<SimDeviceInfoSet>(std::move(handles));
  }

  DeviceIdText device_id(std::uint32_t node, std::uint32_t units) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .id = {}};
    std::u16string id = base::text::utf8_to_utf16(n->id);
    if (id.size() + 1 > units) return {.result = config_ret::buffer_small, .id = {}};
    return {.result = config_ret::success, .id = std::move(id)};
  }

  DeviceNode parent(std::uint32_t node) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr || !n->parent) return {.result = config_ret::no_such_devnode, .handle = 0};
    return locate(base::text::utf8_to_utf16(*n->parent));
  }

  DeviceIdListSize filtered_id_list_size(std::u16string_view filter, std::uint32_t flags) const override {
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(filtered(filter, flags).size())};
  }

  DeviceIdList filtered_id_list(std::u16string_view filter, std::uint32_t flags, std::uint32_t units) const override {
    std::u16string list = filtered(filter, flags);
    if (units < list.size()) return {.result = config_ret::buffer_small, .units = {}};
    return {.result = config_ret::success, .units = std::move(list)};
  }

  DeviceNodeStatus node_status(std::uint32_t node) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr || !n->present) return {.result = config_ret::no_such_devnode, .status = 0, .problem = 0};
    constexpr std::uint32_t kStarted = 0x8, kHasProblem = 0x400;  // DN_STARTED, DN_HAS_PROBLEM
    return {.result = config_ret::success,
            .status = n->problem == 0 ? kStarted : kHasProblem,
            .problem = n->problem};
  }

 private:
  class SimDeviceInfoSet final : public DeviceInfoSet {
   public:
    explicit SimDeviceInfoSet(std::vector<std::uint32_t> handles) : handles_(std::move(handles)) {}
    std::optional<std::uint32_t> device(std::uint32_t index) const override {
      if (index >= handles_.size()) return std::nullopt;
      return handles_[index];
    }

   private:
    std::vector<std::uint32_t> handles_;
  };

  // Only the enumerator filter (the id's first part) and the present-only bit are modelled.
  std::u16string filtered(std::u16string_view filter, std::uint32_t flags) const {
    const std::string wanted = base::text::utf16_to_utf8(filter);
    std::u16string out;
    for (const auto& node : nodes_) {
      if ((flags & kCmGetIdListFilterPresent) != 0 && !node.present) continue;
      if ((flags & kCmGetIdListFilterEnumerator) != 0) {
        const std::string_view id = node.id;
        if (!base::text::equals_ignore_ascii_case(id.substr(0, id.find('\\')), wanted)) continue;
      }
      out += base::text::utf8_to_utf16(node.id);
      out.push_back(u'\0');
    }
    out.push_back(u'\0');
    return out;
  }

  const SimDeviceNode* find(std::uint32_t handle) const {
    return handle >= 1 && handle <= nodes_.size() ? &nodes_[handle - 1] : nullptr;
  }

  std::vector<SimDeviceNode> nodes_;
  std::u16string list_;
};

// ----- the profile's "devices"

base::Result<SimDeviceProperty> read_device_property(const json& entry, const std::string& at) {
  MENDLY_TRY_VOID(only_members(entry, at, {"key", "strings", "string"}));
  SimDeviceProperty property;
  const json* key = find_member(entry, "key");
  std::string names;
  for (const auto& [name, pid] : kPnpxKeys) {
    names += (names.empty() ? "" : ", ") + std::string(name);
    if (key != nullptr && key->is_string() && key->get_ref<const std::string&>() == name) {
      property.fmtid = std::string(kPnpxFormat);
      property.pid = pid;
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
    MENDLY_TRY_VOID(only_members(
        entry, at, {"id", "friendly_name", "location", "container_id", "properties", "class", "parent", "present", "problem"}));
    SimDeviceNode node;
    MENDLY_TRY_VOID(read_text_into(entry, "id", at, node.id));
    if (node.id.empty()) return std::unexpected(profile_error(at, "\"id\" is missing"));
    MENDLY_TRY(node.friendly_name, optional_text(entry, "friendly_name", at));
    MENDLY_TRY(node.location, optional_text(entry, "location", at));
    MENDLY_TRY(node.container_id, optional_text(entry, "container_id", at));
    MENDLY_TRY(node.setup_class, optional_text(entry, "class", at));
    MENDLY_TRY(node.parent, optional_text(entry, "parent", at));
    if (const json* present = find_member(entry, "present"); present != nullptr) {
      if (!present->is_boolean()) return std::unexpected(profile_error(member_path(at, "present"), "must be true or false"));
      node.present = present->get<bool>();
    }
    MENDLY_TRY_VOID(read_unsigned_into(entry, "problem", at, node.problem));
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
