#pragma once
// A real IPP printer behind one mapped address of the simulated PC: ippeveprinter (from CUPS),
// bound to loopback only, with DNS-SD registration off and the profile's markers, on a private
// D-Bus bus of its own (it wants one even with registration off). It starts on the first
// connect that reaches it, so a PC that never asks a printer runs neither process, and both end
// with the object, by their pids.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

inline constexpr const char* kIppEvePrinterPath = "/usr/sbin/ippeveprinter";
inline constexpr const char* kDbusDaemonPath = "/usr/bin/dbus-daemon";

class SimIppPeer {
 public:
  SimIppPeer(SimIppPrinter printer, std::filesystem::path folder)
      : printer_(std::move(printer)), folder_(std::move(folder)) {}
  ~SimIppPeer();
  SimIppPeer(const SimIppPeer&) = delete;
  SimIppPeer& operator=(const SimIppPeer&) = delete;

  // The printer's loopback port, starting it first when needed; none when it cannot run.
  std::optional<std::uint16_t> loopback_port();

 private:
  bool start_locked();
  void stop_locked();

  SimIppPrinter printer_;
  std::filesystem::path folder_;
  std::filesystem::path bus_dir_;
  std::mutex mutex_;
  bool tried_ = false;
  std::optional<std::uint16_t> port_;
  pid_t bus_pid_ = -1;
  pid_t printer_pid_ = -1;
};

}  // namespace mendly::platform::sim
