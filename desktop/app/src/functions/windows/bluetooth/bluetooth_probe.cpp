// The Bluetooth probe: radios and paired devices on a worker within its limit, then the present
// keyboards and pointing devices, then the lid through the power manager's notification.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "mendly/app/functions/windows/audio/audio_status.h"
#include "mendly/app/functions/windows/bluetooth/bluetooth_status.h"
#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/devices.h"
#include "mendly/platform/power_settings.h"
#include "mendly/platform/radios.h"

namespace mendly::app::functions {
namespace {

constexpr std::string_view kAepIsPaired = "System.Devices.Aep.IsPaired";
constexpr std::string_view kAepIsConnected = "System.Devices.Aep.IsConnected";
constexpr std::string_view kAepContainerId = "System.Devices.Aep.ContainerId";
constexpr std::string_view kAepCodMajor = "System.Devices.Aep.Bluetooth.Cod.Major";
constexpr std::string_view kAepCodMinor = "System.Devices.Aep.Bluetooth.Cod.Minor";
constexpr std::string_view kAepLeAppearance = "System.Devices.Aep.Bluetooth.Le.Appearance";
constexpr std::string_view kDeviceContainerId = "System.Devices.ContainerId";
constexpr std::string_view kDeviceHardwareIds = "System.Devices.HardwareIds";
// Properties without a readable name are addressed by the GUID of their property set followed by a
// number. The text has to match the key in the answer exactly, as find_property compares whole
// strings.
constexpr std::string_view kDeviceBattery = "{104EA319-6EE2-4701-BD47-8DDBF425BBE5} 2";
constexpr std::string_view kDeviceVendorId = "{2BD67D8B-8BEB-48D5-87E0-6CDA3428040A} 7";
constexpr std::string_view kDeviceClassOfDevice = "{2BD67D8B-8BEB-48D5-87E0-6CDA3428040A} 10";
// These two lists are what the queries ask for. A property read further down must be in the list
// of its query, or it may be missing from the entries.
constexpr std::array<std::string_view, 6> kEndpointProperties = {
    kAepIsPaired, kAepIsConnected, kAepContainerId, kAepCodMajor, kAepCodMinor, kAepLeAppearance};
constexpr std::array<std::string_view, 5> kNodeProperties = {
    kDeviceContainerId, kDeviceHardwareIds, kDeviceBattery, kDeviceVendorId, kDeviceClassOfDevice};

constexpr std::uint32_t kInputDevicesPerClass = 64;
constexpr std::uint32_t kInputAncestors = 16;
constexpr std::uint32_t kDeviceIdUnits = 201;
// The lid wait checks its time limit between these sleeps, so it can overrun the limit by about
// one of them.
constexpr auto kLidPoll = std::chrono::milliseconds(10);

// The pointer refers into the entry and is valid just as long as the entry is.
const platform::DevicePropertyValue* find_property(const platform::DeviceInformationEntry& entry,
                                                   std::string_view name) {
  for (const auto& [key, value] : entry.properties)
    if (key == name) return &value;
  return nullptr;
}

// A missing property and one of an unsuitable type look the same to the caller: both are empty.
std::optional<std::uint32_t> number_property(const platform::DeviceInformationEntry& entry,
                                             std::string_view name) {
  const auto* value = find_property(entry, name);
  return value != nullptr ? winrt_number(*value) : std::nullopt;
}

std::optional<bool> flag_property(const platform::DeviceInformationEntry& entry, std::string_view name) {
  const auto* value = find_property(entry, name);
  return value != nullptr ? winrt_flag(*value) : std::nullopt;
}

// The braced text serves as the key that joins endpoints to device nodes, so both sides must get
// it from this function.
std::optional<std::string> guid_property(const platform::DeviceInformationEntry& entry,
                                         std::string_view name) {
  const auto* value = find_property(entry, name);
  const auto* guid = value != nullptr ? std::get_if<platform::WinRtGuid>(value) : nullptr;
  return guid != nullptr ? std::optional<std::string>(braced_guid(*guid)) : std::nullopt;
}

// One radio that is on decides the result. Otherwise every Bluetooth radio must be off or disabled
// to report off: one off and one unknown give unknown. A failed listing counts as no radio.
std::uint8_t bluetooth_radio_state(const platform::Radios& radios) {
  const auto list = radios.list();
  if (!list) return kBluetoothNoRadio;
  std::vector<platform::RadioState> states;
  for (const auto& radio : *list) {
    const auto kind = radio->kind();
    if (!kind || *kind != platform::RadioKind::bluetooth) continue;
    // A radio whose state cannot be read still counts as present, but prevents the answer "off".
    states.push_back(radio->state().value_or(platform::RadioState::unknown));
  }
  if (states.empty()) return kBluetoothNoRadio;
  if (std::ranges::find(states, platform::RadioState::on) != states.end()) return kBluetoothRadioOn;
  const bool all_off = std::ranges::all_of(states, [](platform::RadioState s) {
    return s == platform::RadioState::off || s == platform::RadioState::disabled;
  });
  return all_off ? kBluetoothRadioOff : kBluetoothRadioUnknown;
}

// The key is the braced container GUID, or the endpoint's own id if it has no container.
struct Keyed {
  std::string key;
  PairedDevice device;
};

// The paired devices merged by container, in the order their keys first appear; none when a
// query fails.
std::optional<std::vector<Keyed>> paired_devices(const platform::Bluetooth& bluetooth) {
  std::vector<Keyed> devices;
  // Classic endpoints come first, so they set the order. A device paired over both transports
  // shares one container and becomes one record.
  for (const bool le : {false, true}) {
    const auto selector = le ? bluetooth.le_selector(true) : bluetooth.classic_selector(true);
    if (!selector) return std::nullopt;
    const auto found = bluetooth.find_all(*selector, kEndpointProperties,
                                          platform::DeviceInformationKind::association_endpoint);
    if (!found) return std::nullopt;
    for (const auto& entry : *found) {
      // An entry is dropped just for an explicit false; an empty optional does not equal false, so
      // an entry lacking the property stays.
      if (flag_property(entry, kAepIsPaired) == false) continue;
      std::string key = guid_property(entry, kAepContainerId).value_or(entry.id);
      auto it = std::ranges::find(devices, key, &Keyed::key);
      if (it == devices.end()) it = devices.insert(devices.end(), Keyed{std::move(key), {}});
      PairedDevice& d = it->device;
      // Connected on one transport is enough: the flag is set but not cleared by a later entry.
      if (flag_property(entry, kAepIsConnected) == true) d.connected = true;
      if (!le) {
        // The first value found is kept. Class numbers come from classic endpoints and the
        // appearance from low-energy ones, so a merged device can have both.
        if (!d.cod_major) d.cod_major = number_property(entry, kAepCodMajor);
        if (!d.cod_minor) d.cod_minor = number_property(entry, kAepCodMinor);
      } else if (!d.appearance) {
        d.appearance = number_property(entry, kAepLeAppearance);
      }
    }
  }
  return devices;
}

// Battery, vendor and class from the device nodes behind the containers; false when the query fails.
bool read_device_nodes(const platform::Bluetooth& bluetooth, std::vector<Keyed>& devices) {
  std::vector<std::string> containers;
  // Keys that are plain endpoint ids name no container and cannot be searched for.
  for (const Keyed& k : devices)
    if (k.key.starts_with('{')) containers.push_back(k.key);
  // Having nothing to ask is a success: returning false would make read_bluetooth_endpoints drop
  // the whole device list.
  if (containers.empty()) return true;
  std::string filter;
  for (const std::string& condition : container_id_filter(containers)) {
    if (!filter.empty()) filter += " OR ";
    filter += condition;
  }
  const auto nodes = bluetooth.find_all(filter, kNodeProperties, platform::DeviceInformationKind::device);
  if (!nodes) return false;
  for (const auto& node : *nodes) {
    const auto container = guid_property(node, kDeviceContainerId);
    if (!container) continue;
    const auto it = std::ranges::find(devices, *container, &Keyed::key);
    // The key comparison is exact, so a node whose container is not among the paired devices adds
    // nothing.
    if (it == devices.end()) continue;
    PairedDevice& d = it->device;
    // The lowest level of the device's parts counts; 101 and above are no level.
    if (const auto battery = number_property(node, kDeviceBattery); battery && *battery < 101)
      d.battery_percent = d.battery_percent ? std::min(*d.battery_percent, *battery) : *battery;
    // The number property is preferred, and the hardware ids are searched if the node lacks it.
    // The first node that yields a vendor settles it.
    if (!d.vendor_id) {
      d.vendor_id = number_property(node, kDeviceVendorId);
      if (!d.vendor_id) {
        const auto* ids = find_property(node, kDeviceHardwareIds);
        if (const auto* list = ids != nullptr ? std::get_if<std::vector<std::string>>(ids) : nullptr)
          d.vendor_id = bluetooth_vendor_id(*list);
      }
    }
    // Used just when the endpoint gave no major class. Major and minor are then both taken from
    // the same value, replacing a minor read earlier, so that they belong together.
    if (!d.cod_major) {
      if (const auto cod = number_property(node, kDeviceClassOfDevice)) {
        // 0x240404 gives major 4 from bits 8 to 12 and minor 1 from bits 2 to 7, which
        // bluetooth_kind calls headphones.
        d.cod_major = (*cod >> 8) & 0x1F;
        d.cod_minor = (*cod >> 2) & 0x3F;
      }
    }
  }
  return true;
}

std::optional<std::string> device_id_text(const platform::Devices& devices, std::uint32_t node) {
  const platform::DeviceIdText id = devices.device_id(node, kDeviceIdUnits);
  if (id.result != platform::config_ret::success) return std::nullopt;
  // The text is cut at the first NUL; if there is none, the search gives npos and the whole string
  // is used.
  const auto end = id.id.find(u'\0');
  return base::text::utf16_to_utf8(std::u16string_view(id.id).substr(0, end));
}

// The null container {00000000-0000-0000-FFFF-FFFFFFFFFFFF} as Windows stores it.
bool in_null_container(const platform::Devices& devices, std::uint32_t node) {
  // A container that cannot be read, or is not 16 bytes long, counts as not null, so the device is
  // not taken as built in.
  const platform::DeviceProperty container = devices.property(node, platform::kDevpkeyDeviceContainerId, 16);
  if (container.result != platform::config_ret::success || container.data.size() != 16) return false;
  return std::all_of(container.data.begin(), container.data.begin() + 8,
                     [](std::uint8_t b) { return b == 0; }) &&
         std::all_of(container.data.begin() + 8, container.data.end(),
                     [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The radio state is kept even if a device query fails. The devices are all or nothing: after a
// failed query the list stays empty rather than showing devices with half their data.
BluetoothEndpoints read_bluetooth_endpoints(const platform::Radios& radios,
                                            const platform::Bluetooth& bluetooth) {
  BluetoothEndpoints out;
  out.radio = bluetooth_radio_state(radios);
  auto devices = paired_devices(bluetooth);
  if (!devices || !read_device_nodes(bluetooth, *devices)) return out;
  for (Keyed& k : *devices) out.devices.push_back(k.device);
  return out;
}

// If one of the two classes cannot be listed, the whole result is empty, and input_summary then
// reports "unknown" instead of a missing keyboard or mouse.
std::optional<std::vector<InputDevice>> read_input_devices(const platform::Devices& devices) {
  std::vector<InputDevice> out;
  for (const auto& [class_guid, kind] : {std::pair{platform::kDevClassKeyboard, InputKind::keyboard},
                                         std::pair{platform::kDevClassMouse, InputKind::pointer}}) {
    const auto set = devices.class_devices(class_guid);
    if (!set) return std::nullopt;
    for (std::uint32_t index = 0; index < kInputDevicesPerClass; ++index) {
      const auto node = (*set)->device(index);
      if (!node) break;
      auto own = device_id_text(devices, *node);
      if (!own) continue;
      // The order of the ids matters: the device's own comes first, then its ancestors from the
      // nearest upwards. usb_device takes the first match in that order.
      InputDevice device{
          .ids = {std::move(*own)}, .kind = kind, .built_in = in_null_container(devices, *node)};
      std::uint32_t current = *node;
      // A failed step ends the climb but keeps the ids collected so far; the depth limit bounds
      // the walk.
      for (std::uint32_t depth = 0; depth < kInputAncestors; ++depth) {
        const platform::DeviceNode parent = devices.parent(current);
        if (parent.result != platform::config_ret::success) break;
        auto id = device_id_text(devices, parent.handle);
        if (!id) break;
        device.ids.push_back(std::move(*id));
        current = parent.handle;
      }
      out.push_back(std::move(device));
    }
  }
  return out;
}

// Subscribes to lid changes and waits for the first report, which Windows sends on registration
// with the current state. If none comes within the limit, the lid is unknown.
std::uint8_t read_lid_state(const platform::PowerSettings& power, std::chrono::milliseconds limit) {
  const auto present = power.lid_present();
  if (!present) return kLidUnknown;
  if (!*present) return kNoLid;
  // The callback comes on a thread of Windows' choosing and writes only this value, which it
  // shares; ending the subscription waits for a callback that is running.
  auto reported = std::make_shared<std::atomic<std::int32_t>>(-1);
  auto subscription = power.subscribe(platform::kGuidLidSwitchStateChange,
                                      [reported](std::uint32_t type, std::span<const std::uint8_t> data) {
                                        // An unsigned byte is stored, so a report is 0 or more and
                                        // cannot be mistaken for the initial -1 that the loop
                                        // below waits on.
                                        if (type == platform::kPbtPowerSettingChange && !data.empty())
                                          reported->store(data[0]);
                                      });
  if (!subscription) return kLidUnknown;
  const auto registered = std::chrono::steady_clock::now();
  while (reported->load() < 0 && std::chrono::steady_clock::now() - registered < limit)
    std::this_thread::sleep_for(kLidPoll);
  // The subscription ends before the final read, so the value can no longer change, and a report
  // that arrived after the last poll still counts.
  subscription->reset();
  switch (reported->load()) {
    case 1:
      return kLidOpen;
    case 0:
      return kLidClosed;
    default:
      return kLidUnknown;
  }
}

// Just the endpoint query runs on the worker; input devices and lid are read afterwards on the
// calling thread, outside that limit. The audio port may be absent, but radios, bluetooth, devices
// and power_settings must be set.
BluetoothProbe probe_bluetooth(const platform::Platform& windows, BluetoothLimits limits) {
  BluetoothProbe probe;
  // The ports are captured by value, so the worker does not depend on the caller's platform
  // reference.
  const auto answer = base::run_slow_probe(
      [audio = windows.audio, radios = windows.radios, bluetooth = windows.bluetooth] {
        // A COM apartment belongs to a thread, so it is set up here on the worker. The result is
        // ignored and the queries run either way.
        if (audio) (void)ensure_com_mta(*audio);
        return read_bluetooth_endpoints(*radios, *bluetooth);
      },
      limits.endpoints);
  // Without an answer the radio and the devices keep their defaults, and the rest of the probe
  // still goes on.
  if (answer) {
    probe.radio = answer->radio;
    probe.devices = answer->devices;
  }
  probe.input_devices = read_input_devices(*windows.devices);
  probe.lid = read_lid_state(*windows.power_settings, limits.lid);
  return probe;
}

}  // namespace mendly::app::functions
