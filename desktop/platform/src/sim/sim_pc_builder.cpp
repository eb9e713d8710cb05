/*
 * Builds a profile in memory through chained calls and opens a simulated PC from it. The calls
 * write to one shared `profile_`: some replace a whole value or list, others add an entry to a
 * list, so repeating a call means different things. The typed registry calls turn their value into
 * bytes and pass it on to value(). Nothing is checked while building; SimPc::open() checks the
 * finished profile.
 */
#include "mendly/platform/sim/sim_pc_builder.h"

namespace mendly::platform::sim {

SimPcBuilder& SimPcBuilder::user(std::string name, std::string profile_folder) {
  profile_.user_name = std::move(name);
  profile_.user_profile = std::move(profile_folder);
  return *this;
}

SimPcBuilder& SimPcBuilder::computer(std::string netbios, std::string dns_host, std::string dns_domain) {
  profile_.netbios_name = std::move(netbios);
  profile_.dns_host_name = std::move(dns_host);
  profile_.dns_domain = std::move(dns_domain);
  return *this;
}

SimPcBuilder& SimPcBuilder::windows_folder(std::string path) {
  profile_.windows_folder = std::move(path);
  return *this;
}

// An empty `path` is stored as an entry of its own, which differs from never naming the folder. A
// second call for the same folder replaces the first.
SimPcBuilder& SimPcBuilder::known_folder(KnownFolder folder, std::optional<std::string> path) {
  profile_.known_folders[folder] = std::move(path);
  return *this;
}

// As with known folders, an empty `value` stays in the map as an entry and does not erase the
// name.
SimPcBuilder& SimPcBuilder::env(std::string name, std::optional<std::string> value) {
  profile_.environment[std::move(name)] = std::move(value);
  return *this;
}

// Writes the same field as ui_languages_raw(), so the later of the two calls wins.
SimPcBuilder& SimPcBuilder::ui_languages(const std::vector<std::string>& names) {
  profile_.ui_languages_raw = ui_languages_multi_string(names);
  return *this;
}

// Takes the units as they are, with no encoding or terminators added, so a list that
// ui_languages() would not produce can be set.
SimPcBuilder& SimPcBuilder::ui_languages_raw(std::u16string raw) {
  profile_.ui_languages_raw = std::move(raw);
  return *this;
}

SimPcBuilder& SimPcBuilder::program_icon(bool carried) {
  profile_.program_icon = carried;
  return *this;
}

// The unit is KiB: 16 GiB is 16'777'216.
SimPcBuilder& SimPcBuilder::installed_memory_kib(std::uint64_t kib) {
  profile_.installed_memory_kib = kib;
  return *this;
}

SimPcBuilder& SimPcBuilder::smbios(SmbiosProfile smbios) {
  profile_.smbios = std::move(smbios);
  return *this;
}

// Adds a new registry entry holding this one value, even when an earlier call named the same key;
// entries are not merged here. The bytes are stored as given, without a check against `type`.
SimPcBuilder& SimPcBuilder::value(Hive hive, std::string key, std::string name, ValueType type,
                                  std::vector<std::uint8_t> bytes) {
  profile_.registry.push_back({hive, std::move(key), {{std::move(name), type, std::move(bytes)}}});
  return *this;
}

// `type` only labels the value: the text is encoded the same way whichever type is passed.
SimPcBuilder& SimPcBuilder::string(Hive hive, std::string key, std::string name, std::string text,
                                   ValueType type) {
  return value(hive, std::move(key), std::move(name), type, registry_string_bytes(text));
}

SimPcBuilder& SimPcBuilder::multi_string(Hive hive, std::string key, std::string name,
                                         const std::vector<std::string>& texts) {
  return value(hive, std::move(key), std::move(name), ValueType::multi_sz,
               registry_multi_string_bytes(texts));
}

// Lowest byte first, as Windows stores a REG_DWORD: 0x12345678 becomes 78 56 34 12.
SimPcBuilder& SimPcBuilder::dword(Hive hive, std::string key, std::string name, std::uint32_t v) {
  std::vector<std::uint8_t> bytes(4);
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return value(hive, std::move(key), std::move(name), ValueType::dword, std::move(bytes));
}

// The same order over eight bytes. The shift reaches 56, which is defined because `v` is 64 bits
// wide.
SimPcBuilder& SimPcBuilder::qword(Hive hive, std::string key, std::string name, std::uint64_t v) {
  std::vector<std::uint8_t> bytes(8);
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return value(hive, std::move(key), std::move(name), ValueType::qword, std::move(bytes));
}

// A key without values, for code that only asks whether the key exists.
SimPcBuilder& SimPcBuilder::key(Hive hive, std::string key) {
  profile_.registry.push_back({hive, std::move(key), {}});
  return *this;
}

// Adds to the list without looking for an earlier credential with the same target.
SimPcBuilder& SimPcBuilder::credential(std::string target, std::string user, std::string secret) {
  profile_.credentials.push_back({std::move(target), std::move(user), std::move(secret)});
  return *this;
}

SimPcBuilder& SimPcBuilder::memory(SimMemory memory) {
  profile_.memory = std::move(memory);
  return *this;
}

SimPcBuilder& SimPcBuilder::system(SimSystem system) {
  profile_.system = system;
  return *this;
}

// Replaces the whole list, so a second call drops the volumes of the first; disks(), displays()
// and batteries() work the same way.
SimPcBuilder& SimPcBuilder::volumes(std::vector<SimVolume> volumes) {
  profile_.volumes = std::move(volumes);
  return *this;
}

SimPcBuilder& SimPcBuilder::disks(std::vector<SimDisk> disks) {
  profile_.disks = std::move(disks);
  return *this;
}

SimPcBuilder& SimPcBuilder::audio(SimAudio audio) {
  profile_.audio = std::move(audio);
  return *this;
}

SimPcBuilder& SimPcBuilder::displays(std::vector<SimDisplay> displays) {
  profile_.displays = std::move(displays);
  return *this;
}

SimPcBuilder& SimPcBuilder::display_config(SimDisplayConfig config) {
  profile_.display_config = std::move(config);
  return *this;
}

SimPcBuilder& SimPcBuilder::power_settings(SimPowerSettings settings) {
  profile_.power_settings = settings;
  return *this;
}

SimPcBuilder& SimPcBuilder::bluetooth(SimBluetooth bluetooth) {
  profile_.bluetooth = std::move(bluetooth);
  return *this;
}

SimPcBuilder& SimPcBuilder::radios(SimRadios radios) {
  profile_.radios = std::move(radios);
  return *this;
}

SimPcBuilder& SimPcBuilder::wlan(SimWlan wlan) {
  profile_.wlan = std::move(wlan);
  return *this;
}

// Replaces the complete power state, including the battery report kept inside it.
SimPcBuilder& SimPcBuilder::power(SimPower power) {
  profile_.power = power;
  return *this;
}

// The order counts: a battery's position decides its device path and its tag, the first one
// getting tag 1.
SimPcBuilder& SimPcBuilder::batteries(std::vector<SimBattery> batteries) {
  profile_.batteries = std::move(batteries);
  return *this;
}

// Adds one service and keeps the earlier ones; device(), adapter(), process() and file() also add.
SimPcBuilder& SimPcBuilder::service(SimService service) {
  profile_.services.push_back(std::move(service));
  return *this;
}

SimPcBuilder& SimPcBuilder::spooler(SimSpooler spooler) {
  profile_.spooler = std::move(spooler);
  return *this;
}

SimPcBuilder& SimPcBuilder::device(SimDeviceNode node) {
  profile_.devices.push_back(std::move(node));
  return *this;
}

SimPcBuilder& SimPcBuilder::adapter(SimAdapter adapter) {
  profile_.adapters.push_back(std::move(adapter));
  return *this;
}

SimPcBuilder& SimPcBuilder::net(SimNetwork network) {
  profile_.net = std::move(network);
  return *this;
}

SimPcBuilder& SimPcBuilder::dns_sd(SimDnsSd services) {
  profile_.dns_sd = std::move(services);
  return *this;
}

SimPcBuilder& SimPcBuilder::process(SimProcess process) {
  profile_.processes.push_back(std::move(process));
  return *this;
}

SimPcBuilder& SimPcBuilder::file(SimFile file) {
  profile_.files.push_back(std::move(file));
  return *this;
}

SimPcBuilder& SimPcBuilder::recycle_bin(SimRecycleBin bin) {
  profile_.recycle_bin = bin;
  return *this;
}

// One entry per app: a later call for the same `app_id` replaces the setting, and an empty setting
// is kept as an entry.
SimPcBuilder& SimPcBuilder::notifications(std::string app_id, std::optional<NotificationSetting> setting) {
  profile_.notifications[std::move(app_id)] = setting;
  return *this;
}

// Hands over a copy of the profile, so the builder keeps its state and can be changed further and
// opened again, for example with another root.
base::Result<std::shared_ptr<SimPc>> SimPcBuilder::open(std::filesystem::path root,
                                                        SimOptions options) const {
  return SimPc::open(profile_, std::move(root), std::move(options));
}

}  // namespace mendly::platform::sim
