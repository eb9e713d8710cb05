#pragma once
// SimPcBuilder: a small simulated PC in a test's own code.
//   auto pc = SimPcBuilder().user("ana").dword(Hive::local_machine, kKey, "UBR", 4317)
//                 .open(temp.path());
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

class SimPcBuilder {
 public:
  SimPcBuilder() = default;
  explicit SimPcBuilder(SimProfile start) : profile_(std::move(start)) {}

  SimPcBuilder& user(std::string name, std::string profile_folder = {});
  SimPcBuilder& computer(std::string netbios, std::string dns_host, std::string dns_domain = {});
  SimPcBuilder& windows_folder(std::string path);
  SimPcBuilder& known_folder(KnownFolder folder, std::optional<std::string> path);
  SimPcBuilder& env(std::string name, std::optional<std::string> value);
  SimPcBuilder& ui_languages(const std::vector<std::string>& names);
  SimPcBuilder& ui_languages_raw(std::u16string raw);
  // The programs' files carry their application icon (by default they carry none).
  SimPcBuilder& program_icon(bool carried);
  SimPcBuilder& installed_memory_kib(std::uint64_t kib);
  SimPcBuilder& smbios(SmbiosProfile smbios);
  // Registry values, stored as the typed writes store them; value() takes the bytes as given.
  SimPcBuilder& string(Hive hive, std::string key, std::string name, std::string text,
                       ValueType type = ValueType::sz);
  SimPcBuilder& multi_string(Hive hive, std::string key, std::string name,
                             const std::vector<std::string>& texts);
  SimPcBuilder& dword(Hive hive, std::string key, std::string name, std::uint32_t value);
  SimPcBuilder& qword(Hive hive, std::string key, std::string name, std::uint64_t value);
  SimPcBuilder& value(Hive hive, std::string key, std::string name, ValueType type,
                      std::vector<std::uint8_t> bytes);
  SimPcBuilder& key(Hive hive, std::string key);  // an empty key
  SimPcBuilder& credential(std::string target, std::string user, std::string secret);
  // Memory, page files, the clock since start, drives, disks, power and batteries, whole.
  SimPcBuilder& memory(SimMemory memory);
  SimPcBuilder& system(SimSystem system);
  SimPcBuilder& volumes(std::vector<SimVolume> volumes);
  SimPcBuilder& disks(std::vector<SimDisk> disks);
  SimPcBuilder& power(SimPower power);
  SimPcBuilder& batteries(std::vector<SimBattery> batteries);
  SimPcBuilder& audio(SimAudio audio);
  SimPcBuilder& service(SimService service);
  SimPcBuilder& spooler(SimSpooler spooler);
  SimPcBuilder& device(SimDeviceNode node);
  SimPcBuilder& adapter(SimAdapter adapter);
  SimPcBuilder& net(SimNetwork network);
  SimPcBuilder& dns_sd(SimDnsSd services);
  SimPcBuilder& radios(SimRadios radios);
  SimPcBuilder& power_settings(SimPowerSettings settings);
  SimPcBuilder& bluetooth(SimBluetooth bluetooth);
  SimPcBuilder& wlan(SimWlan wlan);
  SimPcBuilder& process(SimProcess process);
  SimPcBuilder& file(SimFile file);  // made under the sim root when the PC is first set up
  SimPcBuilder& recycle_bin(SimRecycleBin bin);
  // nullopt: the setting cannot be read.
  SimPcBuilder& notifications(std::string app_id, std::optional<NotificationSetting> setting);
  SimPcBuilder& displays(std::vector<SimDisplay> displays);
  SimPcBuilder& display_config(SimDisplayConfig config);

  const SimProfile& profile() const { return profile_; }
  [[nodiscard]] base::Result<std::shared_ptr<SimPc>> open(std::filesystem::path root,
                                                          SimOptions options = {}) const;

 private:
  SimProfile profile_;
};

}  // namespace mendly::platform::sim
