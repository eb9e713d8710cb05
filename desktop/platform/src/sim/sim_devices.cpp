// The simulated PC's device tree: the profile's "devices", each node with its friendly name,
// location, container and PnP-X string properties, answered as the Configuration Manager does.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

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
// Ties a name used in the profile to the property key, format id plus pid, under which callers ask
// for it.
struct SimDevicePropertyName {
  std::string_view name;
  std::string_view fmtid;
  std::uint32_t pid;
};
// read_device_property looks up a profile entry's "key" here and builds its error text from the
// same rows, so a new row extends both the accepted names and the message.
constexpr SimDevicePropertyName kPnpxKeys[] = {
    {"pnpx_global_identity", kPnpxFormat, 4096},
    {"pnpx_id", kPnpxFormat, 4101},
    {"pnpx_manufacturer", kPnpxFormat, 8192},
    {"pnpx_model_name", kPnpxFormat, 8194},
    {"pnpx_ip_address", kPnpxFormat, 12297},
    {"pnpx_service_address", kPnpxFormat, 16384},
    {"bus_reported_device_desc", kDeviceFormat, 4},
};

// Writes each text as UTF-16 with the low byte first and a two-byte terminator; multi adds one
// more terminator to close the list. {"AB"} without multi gives 41 00 42 00 00 00, 6 bytes. {"A",
// "B"} with multi gives 4 + 4 + 2 = 10 bytes. The sizes reported to callers therefore include the
// terminators.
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

constexpr std::string_view kDevicePkeyFormat = "{A45C254E-DF1C-4EFD-8020-67D146A850E0}";
constexpr std::string_view kDevicePresentFormat = "{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}";
constexpr std::string_view kDeviceProblemFormat = "{4340A6C5-93FA-4706-972C-7B648008A5A7}";
constexpr std::string_view kDeviceContainerFormat = "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}";
constexpr std::string_view kDeviceRemovalFormat = "{83DA6326-97A6-4088-9453-A1923F573B29}";
// FILETIME of the Unix epoch, and 100-ns units in a day.
constexpr std::int64_t kDevicesEpochFileTime = 116'444'736'000'000'000;
constexpr double kDevicesFileTimeDay = 864'000'000'000.0;

// Lowest byte first: 28 with a count of 4 gives 1C 00 00 00. The count must not exceed 8, as
// shifting a 64-bit value by 64 or more is undefined.
std::vector<std::uint8_t> device_le_bytes(std::uint64_t value, std::size_t count) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  return out;
}

// An explicit enumerator wins; otherwise it is the part of the id before the first backslash, so
// "USB\X\1" gives "USB". An id without a backslash is returned whole, because substr accepts npos
// as the length.
std::string node_enumerator(const SimDeviceNode& node) {
  if (node.enumerator) return *node.enumerator;
  return node.id.substr(0, node.id.find('\\'));
}

// Serves the usual two-step query: a buffer that is too small still gets the type and the needed
// size, but no data. For a 6-byte value, a call with buffer_size 0 returns buffer_small and size
// 6, and a second call with 6 returns the bytes.
DeviceProperty sized_property(std::uint32_t type, std::vector<std::uint8_t> data, std::uint32_t buffer_size) {
  const auto size = static_cast<std::uint32_t>(data.size());
  if (buffer_size < size) return {.result = config_ret::buffer_small, .type = type, .size = size, .data = {}};
  return {.result = config_ret::success, .type = type, .size = size, .data = std::move(data)};
}

// Answers from a copy of the profile's nodes that doesn't change after construction. A node's
// handle is its index plus 1, which leaves 0 free for "no node" and keeps handles valid for the
// life of the port. Lookups by id go through locate_any and lookups by handle through find. Absent
// nodes keep their handles too, so each query decides for itself whether presence matters.
class SimDevicesPort final : public Devices {
 public:
  SimDevicesPort(std::vector<SimDeviceNode> nodes, std::shared_ptr<SimControls> controls)
      : nodes_(std::move(nodes)), controls_(std::move(controls)) {
    // Both lists are built once, each id followed by a NUL and the list closed by one more. For
    // "A" present and "B" absent, list_ is A, NUL, B, NUL, NUL, 5 units, and present_list_ is A,
    // NUL, NUL, 3 units. With no nodes each list is a single NUL.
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

  // The size includes the terminators, so passing it on to device_id_list with the same flags is
  // exactly enough.
  DeviceIdListSize device_id_list_size(std::uint32_t flags) const override {
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(list_for(flags).size())};
  }

  DeviceIdList device_id_list(std::uint32_t units, std::uint32_t flags) const override {
    const std::u16string& list = list_for(flags);
    if (units < list.size()) return {.result = config_ret::buffer_small, .units = {}};
    return {.result = config_ret::success, .units = list};
  }

  // Flags of 0 leave out the phantom flag, so a node that is not present is reported as missing.
  DeviceNode locate(std::u16string_view instance_id) const override { return locate_with(instance_id, 0); }

  DeviceProperty registry_property(std::uint32_t node, std::uint32_t property,
                                   std::uint32_t buffer_size) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .type = 0, .size = 0, .data = {}};
    if (property == device_registry::compatible_ids) {
      // A node without compatible ids has no such value, rather than an empty list.
      if (n->compatible_ids.empty())
        return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(static_cast<std::uint32_t>(ValueType::multi_sz), utf16_bytes(n->compatible_ids, true),
                            buffer_size);
    }
    // Two levels of absence meet here: a null pointer means the property is not supported, an
    // empty optional means this node has no text for it. Both end in no_such_value.
    const std::optional<std::string>* text = nullptr;
    if (property == device_registry::friendly_name) text = &n->friendly_name;
    if (property == device_registry::location_information) text = &n->location;
    if (property == device_registry::base_container_id) text = &n->container_id;
    if (property == device_registry::class_guid) text = &n->setup_class;
    if (property == device_registry::driver) text = &n->driver;
    if (property == device_registry::device_desc) text = &n->device_desc;
    if (text == nullptr || !*text)
      return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
    // The types here are registry types, sz and multi_sz, whereas property() reports DEVPROP types
    // for the same texts.
    return sized_property(static_cast<std::uint32_t>(ValueType::sz), utf16_bytes({**text}, false),
                          buffer_size);
  }

  DeviceProperty property(std::uint32_t node, const DevPropKey& key,
                          std::uint32_t buffer_size) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .type = 0, .size = 0, .data = {}};
    // The container id is returned in binary as a GUID, while registry_property returns it as
    // text. A missing id, or one that sim_guid_bytes can't convert, gives no_such_value.
    if (key.pid == kDevpkeyDeviceContainerId.pid &&
        base::text::equals_ignore_ascii_case(key.fmtid, kDevpkeyDeviceContainerId.fmtid)) {
      const auto guid = n->container_id ? sim_guid_bytes(*n->container_id) : std::nullopt;
      if (!guid) return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(kDevpropTypeGuid, *guid, buffer_size);
    }
    // The common keys come before the node's own list, so an entry in "properties" can't override
    // them. A common key the node has no value for also ends here, with no_such_value, and doesn't
    // fall through to the loop.
    if (auto common = common_property(*n, key, buffer_size)) return std::move(*common);
    for (const auto& p : n->properties) {
      if (p.pid != key.pid || !base::text::equals_ignore_ascii_case(p.fmtid, key.fmtid)) continue;
      if (p.list)
        return sized_property(kDevpropTypeString | kDevpropTypemodList, utf16_bytes(p.strings, true),
                              buffer_size);
      // A single-text property with no strings is sent as an empty text, which is still 2 bytes
      // for its terminator.
      return sized_property(kDevpropTypeString,
                            utf16_bytes({p.strings.empty() ? "" : p.strings.front()}, false), buffer_size);
    }
    return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
  }

  OsResult<std::unique_ptr<DeviceInfoSet>> class_devices(std::string_view class_guid) const override {
    // A GUID in braces has 38 characters: 32 hex digits, 4 hyphens and 2 braces. Only the length
    // is checked, so another text of 38 characters passes and simply matches no node unless a node
    // has it as its class.
    if (class_guid.size() != 38) return std::unexpected(os_error("SetupDiGetClassDevsW", win_error::invalid_parameter));
    std::vector<std::uint32_t> handles;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const auto& node = nodes_[i];
      // Only present nodes join the set, and a node without a class is in no set. The handles
      // stored are the same index-plus-1 values that find() expects.
      if (node.present && node.setup_class && base::text::equals_ignore_ascii_case(*node.setup_class, class_guid))
        handles.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return std::make_unique<SimDeviceInfoSet>(std::move(handles));
  }

  DeviceIdText device_id(std::uint32_t node, std::uint32_t units) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr) return {.result = config_ret::no_such_devnode, .id = {}};
    std::u16string id = base::text::utf8_to_utf16(n->id);
    // The caller's buffer must have room for the terminator although the returned id doesn't
    // contain it: an id of 10 units needs 11.
    if (id.size() + 1 > units) return {.result = config_ret::buffer_small, .id = {}};
    return {.result = config_ret::success, .id = std::move(id)};
  }

  DeviceNode parent(std::uint32_t node) const override {
    const SimDeviceNode* n = find(node);
    if (n == nullptr || !n->parent) return {.result = config_ret::no_such_devnode, .handle = 0};
    // The parent is named by its instance id and looked up on each call. A parent that is missing
    // from the profile or not present gives no_such_devnode.
    return locate(base::text::utf8_to_utf16(*n->parent));
  }

  DeviceIdListSize filtered_id_list_size(std::u16string_view filter, std::uint32_t flags) const override {
    // A size query filtered by class passes the camera probe before the list is computed.
    // filtered_id_list has no such step, so a caller meets the probe once per size and list pair.
    // controls_ must not be null.
    if ((flags & device_flags::id_list_filter_class) != 0) controls_->pass(SimProbe::camera);
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(filtered(filter, flags).size())};
  }

  DeviceIdList filtered_id_list(std::u16string_view filter, std::uint32_t flags,
                                std::uint32_t units) const override {
    // The list is computed afresh, with the same filter and flags as the size query, so the two
    // agree as the nodes don't change.
    std::u16string list = filtered(filter, flags);
    if (units < list.size()) return {.result = config_ret::buffer_small, .units = {}};
    return {.result = config_ret::success, .units = std::move(list)};
  }

  DeviceNode locate_with(std::u16string_view instance_id, std::uint32_t flags) const override {
    // locate_any also finds absent nodes, so presence is tested afterwards. The early return on
    // failure matters, since a handle of 0 would make the index below wrap around.
    DeviceNode found = locate_any(instance_id);
    if (found.result != config_ret::success) return found;
    // Without the phantom flag a device that is gone is not found.
    if ((flags & device_flags::locate_phantom) == 0 && !nodes_[found.handle - 1].present)
      return {.result = config_ret::no_such_devnode, .handle = 0};
    return found;
  }

  DeviceIdListSize interface_list_size(std::string_view interface_class, std::u16string_view instance_id,
                                       std::uint32_t flags) const override {
    // The device is found even when it is absent, since a caller may ask for the interfaces of all
    // devices.
    const DeviceNode found = locate_any(instance_id);
    if (found.result != config_ret::success) return {.result = found.result, .units = 0};
    const SimDeviceNode& n = nodes_[found.handle - 1];
    // The count starts at 1 for the NUL that closes the list, so a device without a matching
    // interface reports 1. An id of 7 units and a class of 38 add 4 + 7 + 1 + 38 + 1 = 51 for each
    // matching interface, giving 52 for one.
    std::size_t units = 1;
    for (const auto& i : n.interfaces) {
      if (!base::text::equals_ignore_ascii_case(i.interface_class, interface_class)) continue;
      // Without the all-devices flag an interface counts only if it is enabled and its device is
      // present.
      if ((flags & device_flags::interfaces_all_devices) == 0 && !(i.enabled && n.present)) continue;
      // "\\?\" + the instance id with "#" for "\" + "#" + the class + NUL
      units += 4 + base::text::utf8_to_utf16(n.id).size() + 1 + interface_class.size() + 1;
    }
    return {.result = config_ret::success, .units = static_cast<std::uint32_t>(units)};
  }

  DeviceNodeStatus node_status(std::uint32_t node) const override {
    const SimDeviceNode* n = find(node);
    // An absent node has no status, even though its handle still works for the property queries.
    if (n == nullptr || !n->present) return {.result = config_ret::no_such_devnode, .status = 0, .problem = 0};
    constexpr std::uint32_t kStarted = 0x8, kHasProblem = 0x400;  // DN_STARTED, DN_HAS_PROBLEM
    // Started and has-problem exclude each other here: problem code 0 gives status 0x8, and code
    // 28 gives status 0x400 with problem 28.
    return {.result = config_ret::success,
            .status = n->problem_code == 0 ? kStarted : kHasProblem,
            .problem = n->problem_code};
  }

 private:
  // The size and the content queries both choose their list here, so they can't disagree about
  // what the flags mean.
  const std::u16string& list_for(std::uint32_t flags) const {
    return (flags & kGetIdListFilterPresent) != 0 ? present_list_ : list_;
  }

  // The result of class_devices: a fixed list of node handles, read by index from 0 until nullopt
  // marks the end. It owns its handles and holds no reference to the port.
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

  // Searches in profile order, so if two nodes share an id the first is found. The handle it
  // returns is the index plus 1.
  DeviceNode locate_any(std::u16string_view instance_id) const {
    const std::string id = base::text::utf16_to_utf8(instance_id);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      // Instance ids are not case sensitive.
      if (base::text::equals_ignore_ascii_case(nodes_[i].id, id)) {
        return {.result = config_ret::success, .handle = static_cast<std::uint32_t>(i + 1)};
      }
    }
    return {.result = config_ret::no_such_devnode, .handle = 0};
  }

  // The flags narrow the list together: a node must pass each filter that is set. The one filter
  // text serves both class and enumerator, so with both flags set it has to equal both. With none
  // of the three flags the text is ignored and all nodes are listed. If nothing matches, the
  // result is a single NUL, never an empty string.
  std::u16string filtered(std::u16string_view filter, std::uint32_t flags) const {
    const std::string wanted = base::text::utf16_to_utf8(filter);
    std::u16string list;
    for (const auto& node : nodes_) {
      if ((flags & device_flags::id_list_filter_class) != 0 &&
          !(node.setup_class && base::text::equals_ignore_ascii_case(*node.setup_class, wanted)))
        continue;
      if ((flags & device_flags::id_list_filter_enumerator) != 0 &&
          !base::text::equals_ignore_ascii_case(node_enumerator(node), wanted))
        continue;
      if ((flags & device_flags::id_list_filter_present) != 0 && !node.present) continue;
      list += base::text::utf8_to_utf16(node.id);
      list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return list;
  }

  // The Configuration Manager's own properties of every node.
  static std::optional<DeviceProperty> common_property(const SimDeviceNode& n, const DevPropKey& key,
                                                       std::uint32_t buffer_size) {
    const auto is = [&](std::string_view fmtid, std::uint32_t pid) {
      return key.pid == pid && base::text::equals_ignore_ascii_case(key.fmtid, fmtid);
    };
    // A missing text still yields a result, no_such_value, so the caller sees that the key was
    // recognised.
    const auto text = [&](const std::optional<std::string>& value) -> DeviceProperty {
      if (!value) return {.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(kDevpropTypeString, utf16_bytes({*value}, false), buffer_size);
    };
    // A DEVPROP boolean is one byte, with all bits set for true, so 1 would not be the standard
    // true value.
    const auto boolean = [&](bool value) {
      return sized_property(kDevpropTypeBoolean, {static_cast<std::uint8_t>(value ? 0xFF : 0x00)}, buffer_size);
    };
    if (is(kDevicePkeyFormat, 14)) return text(n.friendly_name);
    if (is(kDevicePkeyFormat, 2)) return text(n.device_desc);
    if (is(kDevicePkeyFormat, 24)) return text(node_enumerator(n));
    if (is(kDevicePkeyFormat, 4)) {
      if (n.compatible_ids.empty()) return DeviceProperty{.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      return sized_property(kDevpropTypeString | kDevpropTypemodList, utf16_bytes(n.compatible_ids, true),
                            buffer_size);
    }
    if (is(kDevicePresentFormat, 5)) return boolean(n.present);
    if (is(kDeviceContainerFormat, 4)) return boolean(n.in_machine_container);
    if (is(kDeviceProblemFormat, 3)) return sized_property(kDevpropTypeUint32, device_le_bytes(n.problem_code, 4), buffer_size);
    // The removal time exists only for nodes with removed_days_ago; presence plays no part in it.
    if (is(kDeviceRemovalFormat, 103)) {
      if (!n.removed_days_ago) return DeviceProperty{.result = config_ret::no_such_value, .type = 0, .size = 0, .data = {}};
      const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() /
                               100;
      // Counts back from the current time in 100-ns units, so 1.5 days subtracts
      // 1,296,000,000,000. The profile holds an age and not a date, which means the reported time
      // moves forward with the clock between queries.
      const auto at = kDevicesEpochFileTime + since_epoch -
                      static_cast<std::int64_t>(std::llround(*n.removed_days_ago * kDevicesFileTimeDay));
      return sized_property(kDevpropTypeFiletime, device_le_bytes(static_cast<std::uint64_t>(at), 8), buffer_size);
    }
    // An empty optional means only that the key is not a common one; property() then goes on to
    // the node's own properties.
    return std::nullopt;
  }

  // Handles come from callers, so 0 and values past the last node give null instead of an invalid
  // access.
  const SimDeviceNode* find(std::uint32_t handle) const {
    return handle >= 1 && handle <= nodes_.size() ? &nodes_[handle - 1] : nullptr;
  }

  // The order must stay as it is, since handles are positions in this vector.
  std::vector<SimDeviceNode> nodes_;
  std::shared_ptr<SimControls> controls_;
  std::u16string list_;
  std::u16string present_list_;
};

// ----- the profile's "devices"

base::Result<SimDeviceProperty> read_device_property(const json& entry, const std::string& at) {
  MENDLY_TRY_VOID(only_members(entry, at, {"key", "strings", "string"}));
  SimDeviceProperty property;
  const json* key = find_member(entry, "key");
  std::string names;
  // The loop doesn't stop at a match, because it also gathers the names for the error message
  // below.
  for (const auto& known : kPnpxKeys) {
    names += (names.empty() ? "" : ", ") + std::string(known.name);
    if (key != nullptr && key->is_string() && key->get_ref<const std::string&>() == known.name) {
      property.fmtid = std::string(known.fmtid);
      property.pid = known.pid;
    }
  }
  // An empty format id means that "key" was missing, not a text or not in the table; all three
  // give the same message.
  if (property.fmtid.empty())
    return std::unexpected(profile_error(member_path(at, "key"), "must be one of " + names));
  // "strings" takes precedence: if both members are given, "string" is not read. Only the single
  // form clears list, which is what makes property() answer with a plain string instead of a
  // string list.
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

// A missing member takes the fallback, but one of another type is an error, so a text such as
// "true" is refused.
base::Result<bool> device_flag(const json& entry, std::string_view name, const std::string& at, bool fallback) {
  const json* value = find_member(entry, name);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return std::unexpected(profile_error(member_path(at, name), "must be true or false"));
  return value->get<bool>();
}

// A missing member gives an empty vector, the same result as an empty array. One entry that is not
// a text fails the whole list.
base::Result<std::vector<std::string>> device_texts(const json& entry, std::string_view name, const std::string& at) {
  std::vector<std::string> out;
  const json* list = find_member(entry, name);
  if (list == nullptr) return out;
  const std::string where = member_path(at, name);
  if (!list->is_array()) return std::unexpected(profile_error(where, "must be an array of texts"));
  for (const auto& text : *list) {
    if (!text.is_string()) return std::unexpected(profile_error(where, "must be an array of texts"));
    out.push_back(text.get<std::string>());
  }
  return out;
}

// What the Configuration Manager keeps of a node: its class, presence, problem and interfaces.
base::Result<void> read_device_state(const json& entry, const std::string& at, SimDeviceNode& node) {
  MENDLY_TRY(node.setup_class, optional_text(entry, "class", at));
  MENDLY_TRY(node.enumerator, optional_text(entry, "enumerator", at));
  MENDLY_TRY(node.device_desc, optional_text(entry, "device_desc", at));
  MENDLY_TRY(node.present, device_flag(entry, "present", at, true));
  MENDLY_TRY(node.in_machine_container, device_flag(entry, "in_machine_container", at, false));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "problem_code", at, node.problem_code));
  MENDLY_TRY(node.compatible_ids, device_texts(entry, "compatible_ids", at));
  // Fractions are allowed, so 0.5 means twelve hours ago. Negative ages are refused, as they would
  // put the removal in the future.
  if (const json* days = find_member(entry, "removed_days_ago"); days != nullptr) {
    if (!days->is_number() || days->get<double>() < 0)
      return std::unexpected(profile_error(member_path(at, "removed_days_ago"), "must be a number of 0 or more"));
    node.removed_days_ago = days->get<double>();
  }
  if (const json* list = find_member(entry, "interfaces"); list != nullptr) {
    const std::string where = member_path(at, "interfaces");
    if (!list->is_array()) return std::unexpected(profile_error(where, "must be an array"));
    for (std::size_t j = 0; j < list->size(); ++j) {
      const std::string item = fmt::format("{}[{}]", where, j);
      MENDLY_TRY_VOID(only_members((*list)[j], item, {"class", "enabled"}));
      SimDeviceInterface face;
      MENDLY_TRY_VOID(read_text_into((*list)[j], "class", item, face.interface_class));
      // An interface has to name its class, since interface_list_size matches by it. "enabled" may
      // be left out and then counts as true.
      if (face.interface_class.empty()) return std::unexpected(profile_error(item, "\"class\" is missing"));
      MENDLY_TRY(face.enabled, device_flag((*list)[j], "enabled", item, true));
      node.interfaces.push_back(std::move(face));
    }
  }
  return {};
}

// Replaces the device list already in the profile instead of adding to it. Reading stops at the
// first error, with the entries read so far left in out.devices. The array's order decides the
// handles and which of two equal ids is found.
base::Result<void> read_devices(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  out.devices.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json& entry = section[i];
    // The index goes into the error path, so with a where of "devices" the third entry is reported
    // as devices[2].
    const std::string at = fmt::format("{}[{}]", where, i);
    // A member outside this list is an error, so a new setting must be added here as well as read
    // below.
    MENDLY_TRY_VOID(only_members(entry, at,
                                 {"id", "friendly_name", "location", "container_id", "properties", "class",
                                  "parent", "enumerator", "present", "problem_code", "in_machine_container",
                                  "device_desc", "compatible_ids", "removed_days_ago", "interfaces", "driver"}));
    SimDeviceNode node;
    MENDLY_TRY_VOID(read_text_into(entry, "id", at, node.id));
    if (node.id.empty()) return std::unexpected(profile_error(at, "\"id\" is missing"));
    MENDLY_TRY(node.friendly_name, optional_text(entry, "friendly_name", at));
    MENDLY_TRY(node.location, optional_text(entry, "location", at));
    MENDLY_TRY(node.container_id, optional_text(entry, "container_id", at));
    MENDLY_TRY(node.setup_class, optional_text(entry, "class", at));
    MENDLY_TRY(node.parent, optional_text(entry, "parent", at));
    MENDLY_TRY(node.driver, optional_text(entry, "driver", at));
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
    MENDLY_TRY_VOID(read_device_state(entry, at, node));
    // A node is added only after all its parts have been read, so a faulty entry never appears
    // half filled.
    out.devices.push_back(std::move(node));
  }
  return {};
}

constexpr ProfileSection kDeviceSections[] = {{"devices", &read_devices}};

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const ProfileSection> sim_devices_sections() {
  return kDeviceSections;
}

// The port gets its own copy of the devices, so later changes to the build's profile don't reach
// it, while the controls stay shared with the build.
base::Result<std::shared_ptr<Devices>> make_sim_devices(SimBuild& build) {
  return std::make_shared<SimDevicesPort>(build.profile.devices, build.controls);
}

}  // namespace mendly::platform::sim
