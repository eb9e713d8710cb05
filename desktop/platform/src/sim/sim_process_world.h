#pragma once
// The running processes and their windows of a simulated PC, shared by its process table, its
// desktop windows and its shell (which starts apps again). Lives in memory for the life of the
// PC object: an app closed in one run is running again when the PC is opened anew.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

struct SimLiveWindow {
  WindowHandle handle = 0;
  WindowHandle core_child = 0;  // the CoreWindow child of a packaged app's frame
  SimWindow window;
};

struct SimLiveProcess {
  SimProcess process;
  std::int64_t created = 0;                            // FILETIME units
  std::chrono::steady_clock::time_point counted_from;  // where cpu_rate starts counting
  std::vector<SimLiveWindow> windows;
  std::optional<std::chrono::steady_clock::time_point> close_at;  // when its reaction to WM_CLOSE shows
  bool close_shown = false;
};

class SimProcessWorld {
 public:
  SimProcessWorld(const SimProfile& profile, std::vector<std::pair<char, std::string>> drives);

  std::mutex mutex;
  // Applies the reactions to WM_CLOSE whose time has come; the caller holds the mutex.
  void settle();
  [[nodiscard]] SimLiveProcess* find(std::uint32_t pid);
  // WM_CLOSE reached one of the process's windows.
  void request_close(SimLiveProcess& process);
  [[nodiscard]] std::uint64_t cpu_time(const SimLiveProcess& process) const;
  // The kernel's path of a Win32 path through the drive table, if its drive has a row.
  [[nodiscard]] std::optional<std::string> device_path_of(const std::string& win32) const;
  // Starts the program again (a new id and creation time) unless it runs; false for a target
  // that names no program of the PC, or while opens are refused.
  [[nodiscard]] bool open_app(std::string_view target);

  std::vector<SimLiveProcess> running;
  std::vector<SimProcess> known;  // every program of the profile, for starting again
  std::vector<std::pair<char, std::string>> drives;
  std::uint32_t own_pid = 0;
  std::uint32_t processors = 1;
  bool mismatch_first = false;
  std::uint64_t query_calls = 0;
  std::size_t pass_snapshots = 0, fail_snapshots = 0;  // see sim_fail_snapshots
  bool refuse_opens = false;
  std::chrono::milliseconds open_delay{0};

 private:
  void add_windows(SimLiveProcess& live);
  void reindex();
  void plan_next_event();
  std::optional<std::chrono::steady_clock::time_point> next_event_;
  std::unordered_map<std::uint32_t, std::size_t> by_pid_;
  std::chrono::steady_clock::time_point opened_;
  std::int64_t boot_ = 0;
  std::uint64_t uptime_100ns_ = 0;
  WindowHandle next_handle_ = 0x10010;
  std::vector<std::pair<std::chrono::steady_clock::time_point, SimProcess>> pending_;
};

// The world of the PC whose ports these are; nullptr for ports not of a simulated PC.
std::shared_ptr<SimProcessWorld> sim_process_world(const Platform& ports);

}  // namespace mendly::platform::sim
