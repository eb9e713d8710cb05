#pragma once
// The running Wi-Fi of the simulated PC, shared by its WLAN service, the IP Helper's Wi-Fi
// adapters and its radios: the interfaces' connections and saved profiles, the access points and
// the notification thread of the WLAN service. Every member may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mendly/platform/sim/sim_profile.h"
#include "mendly/platform/wlan.h"

namespace mendly::platform::sim {

class SimWifiWorld {
 public:
  // `state_file` keeps the saved profiles and the network each interface is on across restarts
  // of the PC; an empty path keeps nothing.
  SimWifiWorld(const SimWlan& wlan, std::filesystem::path state_file);
  // Stops the notification thread; a call it is making finishes first.
  ~SimWifiWorld();
  SimWifiWorld(const SimWifiWorld&) = delete;
  SimWifiWorld& operator=(const SimWifiWorld&) = delete;

  [[nodiscard]] std::vector<WlanInterfaceInfo> interfaces() const;
  [[nodiscard]] OsResult<std::vector<std::uint8_t>> query(const WlanGuid& guid, std::uint32_t opcode);
  [[nodiscard]] OsResult<std::vector<std::uint8_t>> bss_list(const WlanGuid& guid);
  [[nodiscard]] OsResult<std::vector<std::uint8_t>> available_networks(const WlanGuid& guid);
  [[nodiscard]] OsResult<std::vector<std::uint8_t>> profile_list(const WlanGuid& guid);
  [[nodiscard]] OsResult<std::u16string> profile_xml(const WlanGuid& guid, const std::u16string& name,
                                                     std::uint32_t flags);
  [[nodiscard]] std::uint32_t connect(const WlanGuid& guid, const std::u16string& profile_name);
  [[nodiscard]] std::uint32_t delete_profile(const WlanGuid& guid, const std::u16string& name);
  [[nodiscard]] OsResult<void> register_notification(std::uint64_t client, std::uint32_t source,
                                                     WlanNotificationCallback callback, std::shared_ptr<void> context);
  [[nodiscard]] OsResult<void> scan(const WlanGuid& guid);

  // Whether the adapter of that AdapterName may show an IPv4 address: true for one that is no
  // Wi-Fi interface.
  [[nodiscard]] bool adapter_connected(std::string_view adapter_name) const;

  // The Wi-Fi radios, one per interface in profile order. set_radio switches one in software
  // (false for a hardware-disabled one, which stays as it is); off drops its connection, on
  // joins the network it was on again.
  [[nodiscard]] std::vector<SimWifiRadio> radios() const;
  bool set_radio(std::size_t index, bool on);
  // The radio's state as the PC starts; a radio that is not on has no connection.
  void start_radio(std::size_t index, SimWifiRadio radio);

 private:
  struct Interface;
  struct Registration {
    std::uint32_t source = 0;
    WlanNotificationCallback callback = nullptr;
    std::shared_ptr<void> context;
  };
  struct Pending {
    std::chrono::steady_clock::time_point due;
    WlanGuid guid{};
    std::uint32_t code = 0;
  };

  Interface* find(const WlanGuid& guid);
  OsResult<std::vector<std::uint8_t>> connection(Interface& i);
  void start_join(Interface& i, const SimWlanProfile& p);
  void deliver(std::stop_token stop);
  void load_state();
  void save_state() const;  // under the lock

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::filesystem::path state_file_;
  bool location_;
  std::vector<SimAccessPoint> access_points_;
  std::vector<Interface> interfaces_;
  std::map<std::uint64_t, Registration> registrations_;
  std::vector<Pending> pending_;
  std::jthread service_;  // last: stopped before the members it reads go
};

}  // namespace mendly::platform::sim
