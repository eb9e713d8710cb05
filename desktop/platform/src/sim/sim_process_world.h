#pragma once
// The running processes and their windows of a simulated PC, shared by its process table, its
// desktop windows and its shell (which starts apps again). Lives in memory for the life of the
// PC object: an app closed in one run is running again when the PC is opened anew.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_profile.h"
#include "mendly/platform/sim/sim_screen.h"

namespace mendly::platform::sim {

struct SimLiveWindow {
  WindowHandle handle = 0;
  WindowHandle core_child = 0;  // the CoreWindow child of a packaged app's frame
  SimWindow window;
  std::int64_t stack = 0;  // the Z order within its band (topmost or not): higher is nearer the top
};

struct SimClipboardState {
  std::uint32_t sequence = 1;
  std::map<std::uint32_t, std::vector<std::uint8_t>> formats;
  std::map<std::string, std::uint32_t> registered;  // by ASCII-lower-cased name
  std::uint32_t next_format = 0xC000;
  bool open = false;
  std::size_t refuse_opens = 0;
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
  // Starts the program again (a new id and creation time) unless it runs, with the quoted path
  // and the parameters as its command line; false for a target that names no program of the PC,
  // or while opens are refused.
  [[nodiscard]] bool open_app(std::string_view target, std::optional<std::string_view> parameters);

  // ----- the screen (sim_screen.cpp)
  // Runs `event` under the mutex once `at` has come, at the first settle after it.
  void at(std::chrono::steady_clock::time_point when, std::function<void(SimProcessWorld&)> event);
  // Starts a program now: a new id (or `pid` when it is not 0), given back, and a new creation
  // time; its windows go on top.
  std::uint32_t start_now(SimProcess program, std::uint32_t pid = 0);
  void end_now(std::uint32_t pid);
  void raise(SimLiveWindow& window);
  // Every window of every process, in Z order (topmost band first).
  [[nodiscard]] std::vector<std::pair<SimLiveProcess*, SimLiveWindow*>> z_ordered();
  [[nodiscard]] SimLiveWindow* window(WindowHandle handle, SimLiveProcess** owner = nullptr);
  // The Settings app's frame window, if the profile has one.
  [[nodiscard]] SimLiveWindow* settings_frame(SimLiveProcess** owner = nullptr);
  [[nodiscard]] std::uint32_t settings_process_id();
  // "ms-settings:<page>": the frame shows that page, on top, after the open delay.
  void open_settings(std::string page);
  // A left-button press at a screen point: when the topmost window there is the Settings frame, its
  // field (an element with a value or a password) under the point takes the keyboard focus.
  void click_at(std::int32_t x, std::int32_t y);
  // "ms-screenclip:": the clipping host starts (unless it runs) and does as planned.
  void open_screen_clip();
  void put_on_clipboard(std::uint32_t format, std::vector<std::uint8_t> bytes, bool replace = true);
  [[nodiscard]] std::uint32_t clipboard_format(std::string_view name);

  // ----- the overlay (sim_overlay.cpp)
  // A window of the program's own process (started first when the profile has none), on top.
  WindowHandle add_own_window(SimWindow window);
  void remove_window(WindowHandle handle);

  std::vector<SimDisplay> displays;
  SimSettingsApp settings_app;
  std::string settings_page;
  std::chrono::milliseconds settings_delay{0};
  bool ui_automation = true;
  SimClipboardState clipboard;
  SimScreenClip clip_plan;

  std::vector<SimLiveProcess> running;
  std::vector<SimProcess> known;  // every program of the profile, for starting again
  std::vector<std::pair<char, std::string>> drives;
  std::uint32_t own_pid = 0;
  std::uint32_t processors = 1;
  bool mismatch_first = false;
  std::uint64_t query_calls = 0;
  std::size_t pass_snapshots = 0, fail_snapshots = 0;  // see sim_fail_snapshots
  std::size_t empty_snapshots = 0;                     // see sim_empty_snapshots
  std::size_t pass_window_lists = 0, fail_window_lists = 0;  // see sim_fail_window_lists
  bool refuse_opens = false;
  std::chrono::milliseconds open_delay{0};

 private:
  void add_windows(SimLiveProcess& live);
  void reindex();
  void plan_next_event();
  void run_timed_events(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> next_event_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void(SimProcessWorld&)>>> timed_;
  std::int64_t next_stack_ = 0;  // the profile's windows count down from 0
  std::int64_t top_stack_ = 0;   // raised windows count up from 0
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
