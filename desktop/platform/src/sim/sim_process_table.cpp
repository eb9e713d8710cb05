// The simulated PC's process table: the profile's "processes" as the kernel lays them out, each
// process's CPU time growing at its rate from the moment the PC was opened.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_process_world.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Keeps a table of simulated processes and answers the process queries of the platform from it,
// down to the byte layout of the native snapshot. The section readers fill a SimProfile,
// SimProcessWorld copies its processes into `running`, and SimProcessTablePort serves them. No
// thread moves the world on: closings, starts and timed events wait with a due time until a query
// takes the world's mutex and calls settle, which applies what is due. Code that changes `running`
// must call reindex, and code that adds a due time must call plan_next_event. The sim_ functions
// at the end steer the same world from outside.
constexpr std::int64_t kSimBootFileTime = 134'000'000'000'000'000;  // late 2025
// The fixed part of a snapshot record. The name's text follows it, so the field offsets used in
// query_processes have to stay below this size.
constexpr std::size_t kProcessRecordSize = 256;
constexpr std::string_view kAppsFolder = "shell:AppsFolder\\";

// Elapsed time in the 100 ns units of Windows file times: 1 ms is 1,000,000 ns and gives 10,000.
// The early return keeps a negative span from wrapping to a huge unsigned number.
std::uint64_t units_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() /
                                    100);
}

// Copies bytes, so `at` needs no alignment. It does not check bounds: callers compare the buffer
// with the needed size first. They also spell out T, because its size decides how many bytes are
// written.
template <typename T>
void put_at(std::span<std::uint8_t> out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// The command line Windows would show for a program started by its path.
std::string sim_command_line_of(const std::optional<std::string>& path, const std::string& name,
                                std::optional<std::string_view> parameters) {
  // A path is quoted, a bare name is not: the path C:\a b\c.exe with the parameters -x gives "C:\a
  // b\c.exe" -x.
  std::string line = path ? "\"" + *path + "\"" : name;
  if (parameters) {
    line += ' ';
    line += *parameters;
  }
  return line;
}

}  // namespace

// Sets up the PC as it stands at the moment of opening. `known` keeps the profile's entries for
// open_app even after their processes have ended, while `running` holds the live copies. The
// uptime turns from milliseconds into 100 ns units, so 1 ms becomes 10,000.
SimProcessWorld::SimProcessWorld(const SimProfile& profile,
                                 std::vector<std::pair<char, std::string>> drive_rows)
    : known(profile.processes),
      drives(std::move(drive_rows)),
      processors(profile.system.active_processors),
      mismatch_first(profile.process_mismatch_first),
      opened_(Clock::now()),
      boot_(kSimBootFileTime),
      uptime_100ns_(profile.system.uptime_ms * 10'000) {
  displays = profile.displays;
  // A profile without displays still gets one, so `displays` is not empty after construction.
  if (displays.empty()) displays.push_back(SimDisplay{.rect = {0, 0, 1920, 1080}, .dpi = 96, .primary = true});
  settings_app = profile.settings_app;
  settings_page = settings_app.page;
  settings_delay = std::chrono::milliseconds(settings_app.open_delay_ms);
  ui_automation = settings_app.ui_automation;
  for (const SimProcess& p : profile.processes) {
    SimLiveProcess live{.process = p,
                        .created = boot_ + static_cast<std::int64_t>(p.started_s) * 10'000'000,
                        .counted_from = opened_};
    add_windows(live);
    if (p.own) own_pid = p.pid;
    running.push_back(std::move(live));
  }
  reindex();
}

// by_pid_ holds positions in `running`, which shift with each erase, so it is rebuilt whole. If
// two rows share a pid, the later one is found.
void SimProcessWorld::reindex() {
  by_pid_.clear();
  for (std::size_t i = 0; i < running.size(); ++i) by_pid_.insert_or_assign(running[i].process.pid, i);
}

void SimProcessWorld::add_windows(SimLiveProcess& live) {
  for (const SimWindow& w : live.process.windows) {
    // The profile's windows stack in table order, the first on top; later ones go above them.
    SimLiveWindow window{.handle = next_handle_, .window = w, .stack = --next_stack_};
    next_handle_ += 0x10;
    // A window with a core window takes two handles, its own and the child's: if it gets H, the
    // child gets H + 0x10 and the next window H + 0x20.
    if (w.core_window_pid) {
      window.core_child = next_handle_;
      next_handle_ += 0x10;
    }
    live.windows.push_back(window);
  }
}

// Only the first request sets the time; repeated ones do not postpone it. Nothing closes here:
// settle carries out the reaction once the delay is over.
void SimProcessWorld::request_close(SimLiveProcess& process) {
  if (process.close_at) return;
  process.close_at = Clock::now() + std::chrono::milliseconds(process.process.close_delay_ms);
  plan_next_event();
}

// Finds the earliest due time anew from closings, queued starts and timed events. With none left
// next_event_ stays empty, and settle returns at once.
void SimProcessWorld::plan_next_event() {
  next_event_.reset();
  const auto earlier = [&](Clock::time_point at) {
    if (!next_event_ || at < *next_event_) next_event_ = at;
  };
  for (const SimLiveProcess& p : running) {
    // A closing already carried out is left out. Its time lies in the past and would make each
    // later settle walk the table for nothing.
    if (p.close_at && !p.close_shown) earlier(*p.close_at);
  }
  for (const auto& pending : pending_) earlier(pending.first);
  for (const auto& timed : timed_) earlier(timed.first);
}

// Brings the world up to the present. It takes no lock itself, so the caller must hold the mutex.
// `now` is read once, so that all steps judge what is due by the same instant.
void SimProcessWorld::settle() {
  const auto now = Clock::now();
  // Most queries find nothing due: they cost no walk of the table.
  if (!next_event_ || now < *next_event_) return;
  // Timed work can replace entries of `running`, as the one from sim_reuse_process_id does, so it
  // runs before the loops that hold references into it.
  run_timed_events(now);
  // An app that ends takes its window-less helper processes with it, as browsers do.
  std::vector<std::uint32_t> ended;
  for (SimLiveProcess& p : running) {
    if (!p.close_at || p.close_shown || *p.close_at > now) continue;
    // Marks the reaction as done, so it happens once. A process that neither ends nor hides keeps
    // running with its windows unchanged.
    p.close_shown = true;
    if (p.process.on_close == SimCloseReaction::end) ended.push_back(p.process.pid);
    if (p.process.on_close == SimCloseReaction::hide) {
      for (SimLiveWindow& w : p.windows) w.window.visible = false;
    }
  }
  // Repeats until a pass adds nothing, since a helper may stand before its parent in the table.
  // Say 10 ends and the table lists 12 (child of 11), then 11 (child of 10): the first pass adds
  // 11, the second 12, and the third finds no more.
  for (bool more = !ended.empty(); more;) {
    more = false;
    for (SimLiveProcess& p : running) {
      if (p.windows.empty() && std::ranges::find(ended, p.process.parent_pid) != ended.end() &&
          std::ranges::find(ended, p.process.pid) == ended.end()) {
        if (p.process.linger_ms > 0) {
          // It ends on its own a little later, as if it had been asked to close.
          if (!p.close_at) {
            // Only this reaction makes settle remove a process. The process is not in `ended` yet,
            // so its own helpers stay until its time comes.
            p.process.on_close = SimCloseReaction::end;
            p.close_at = now + std::chrono::milliseconds(p.process.linger_ms);
          }
          continue;
        }
        ended.push_back(p.process.pid);
        more = true;
      }
    }
  }
  if (!ended.empty()) {
    // Erased only after the loops, because erasing moves the entries they refer to.
    std::erase_if(running, [&](const SimLiveProcess& p) {
      return std::ranges::find(ended, p.process.pid) != ended.end();
    });
    reindex();
  }
  // Starts come after the removals, so a new process gets its place in a table already cleared of
  // those that ended.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->first > now) {
      ++it;
      continue;
    }
    (void)start_now(it->second);
    it = pending_.erase(it);
  }
  // The steps above used up due times and may have added lingering ones, so the next event must be
  // found again.
  plan_next_event();
}

// The pointer leads into `running` and holds only until the next start or end. Settle first, then
// find, and use the result while the mutex is held.
SimLiveProcess* SimProcessWorld::find(std::uint32_t pid) {
  const auto it = by_pid_.find(pid);
  return it == by_pid_.end() ? nullptr : &running[it->second];
}

// The CPU seconds at the start of counting plus the rate times the time since. With cpu_s 2, a
// rate of 0.5 and 3 s passed: 20,000,000 + 15,000,000 = 35,000,000 units, or 3.5 s.
std::uint64_t SimProcessWorld::cpu_time(const SimLiveProcess& p) const {
  const double busy = p.process.cpu_rate * static_cast<double>(units_between(p.counted_from, Clock::now()));
  return static_cast<std::uint64_t>(p.process.cpu_s * 1e7 + busy);
}

// Swaps the drive for its device: with C on \Device\HarddiskVolume3, c:\a\b.exe becomes
// \Device\HarddiskVolume3\a\b.exe. Relative and network paths and letters without a row give
// nothing.
std::optional<std::string> SimProcessWorld::device_path_of(const std::string& win32) const {
  if (win32.size() < 3 || win32[1] != ':' || win32[2] != '\\') return std::nullopt;
  const char letter = base::text::ascii_to_upper(win32[0]);
  for (const auto& [drive, device] : drives) {
    if (drive == letter) return device + win32.substr(2);
  }
  return std::nullopt;
}

// True means the program already runs or its start is queued, not that a new process exists. False
// means opens are refused or no entry of the profile matches.
bool SimProcessWorld::open_app(std::string_view target, std::optional<std::string_view> parameters) {
  if (refuse_opens) return false;
  // The shell starts the program in the session of the program that asks: of the profile's
  // entries for it, one of that session if there is one.
  const SimLiveProcess* own = own_pid != 0 ? find(own_pid) : nullptr;
  const std::optional<std::uint32_t> own_session =
      own != nullptr ? std::optional(own->process.session_id) : std::nullopt;
  const SimProcess* program = nullptr;
  for (const SimProcess& p : known) {
    // The model id must match exactly, case included; a path matches in either case.
    const bool by_model = p.app_model_id && target.starts_with(kAppsFolder) &&
                          target.substr(kAppsFolder.size()) == *p.app_model_id;
    const bool by_path = p.path && base::text::equals_ignore_ascii_case(target, *p.path);
    if (!by_model && !by_path) continue;
    // The first match stands unless a later one is in the asking program's session and it is not.
    // With own session 1 and matches in sessions 0, 1 and 1, the second is taken.
    if (program == nullptr || (own_session && p.session_id == *own_session && program->session_id != *own_session)) {
      program = &p;
    }
  }
  if (program == nullptr) return false;
  // Programs are compared by path and session, so an entry without a path does not count as
  // running and is started again.
  const bool runs = std::ranges::any_of(running, [&](const SimLiveProcess& p) {
    return p.process.session_id == program->session_id && p.process.path && program->path &&
           base::text::equals_ignore_ascii_case(*p.process.path, *program->path);
  });
  if (runs) return true;  // Windows brings the running app to the front
  SimProcess started = *program;
  started.command_line = sim_command_line_of(started.path, started.name, parameters);
  // The start is queued even without a delay. The settle below then carries it out at once if it
  // is already due.
  pending_.emplace_back(Clock::now() + open_delay, std::move(started));
  plan_next_event();
  settle();
  return true;
}

// A pid of 0 asks for a free one: the highest running pid plus 4, so 5120 leads to 5124 and an
// empty table to 8. Another pid is used as given, so the caller must have ended its former owner.
std::uint32_t SimProcessWorld::start_now(SimProcess program, std::uint32_t pid) {
  const auto now = Clock::now();
  if (pid == 0) {
    pid = 4;
    for (const SimLiveProcess& p : running) pid = std::max(pid, p.process.pid);
    pid += 4;
  }
  // The creation time is boot plus the uptime at opening plus the time since, which puts it on the
  // same scale as the profile's processes.
  SimLiveProcess live{.process = std::move(program),
                      .created = boot_ + static_cast<std::int64_t>(uptime_100ns_ + units_between(opened_, now)),
                      .counted_from = now};
  live.process.pid = pid;
  // The profile's CPU seconds belong to the process it described; a new one counts from zero.
  live.process.cpu_s = 0;
  add_windows(live);
  // add_windows places windows below all earlier ones, but a program just started should appear on
  // top.
  for (SimLiveWindow& w : live.windows) raise(w);
  running.push_back(std::move(live));
  reindex();
  return pid;
}

// Removes the process at once, with no closing delay and without touching its helpers. An unknown
// pid removes nothing.
void SimProcessWorld::end_now(std::uint32_t pid) {
  std::erase_if(running, [&](const SimLiveProcess& p) { return p.process.pid == pid; });
  reindex();
}

namespace {

// The port's methods are const, yet they change the world through the shared pointer: a mere query
// may end or start processes by settling. Lookups by pid follow one order: lock, settle, find,
// answer.
class SimProcessTablePort final : public ProcessTable {
 public:
  SimProcessTablePort(std::shared_ptr<SimProcessWorld> world, std::shared_ptr<SimControls> controls)
      : world_(std::move(world)), controls_(std::move(controls)) {}

  NtQueryAnswer query_processes(std::span<std::uint8_t> buffer) const override {
    // Passed before the mutex is taken, so time spent in the probe does not hold up other users of
    // the world.
    controls_->pass(SimProbe::process_snapshot);
    std::lock_guard lock(world_->mutex);
    world_->settle();
    // With mismatch_first set, the first, third and fifth query report a length mismatch and those
    // between are answered. The counter moves only while the option is on.
    const bool mismatch = world_->mismatch_first && (world_->query_calls++ % 2 == 0);
    bool empty = false;
    // The counters are used up in this order: pass, fail, empty. Pass 1 and fail 2 give one normal
    // answer, two refusals, then normal ones again. A query that ends in a length mismatch uses up
    // a count too.
    if (world_->pass_snapshots > 0) {
      --world_->pass_snapshots;
    } else if (world_->fail_snapshots > 0) {
      --world_->fail_snapshots;
      return {nt_status::access_denied, 0};
    } else if (world_->empty_snapshots > 0) {
      --world_->empty_snapshots;
      empty = true;
    }
    // The idle process first, as Windows lists it, then the table.
    struct Row {
      const SimLiveProcess* live;
      std::u16string name;
    };
    // The idle process has no live entry, so its fields stay at the zeros written by the fill, its
    // pid 0 among them.
    std::vector<Row> rows{{nullptr, u""}};
    for (const SimLiveProcess& p : empty ? std::span<const SimLiveProcess>{} : std::span(world_->running))
      rows.push_back({&p, base::text::utf8_to_utf16(p.process.name)});
    std::size_t need = 0;
    // Name bytes plus a two-byte NUL, rounded up to 8 so the next record is aligned. "ab.exe"
    // needs 12 + 2 = 14, rounded to 16, so its record takes 272 bytes. The size computed in the
    // writing loop must use the same formula.
    for (const Row& row : rows) need += kProcessRecordSize + ((row.name.size() * 2 + 2 + 7) / 8) * 8;
    // Asks for 4096 bytes more than needed, and does so even if the buffer is large enough.
    if (mismatch) return {nt_status::info_length_mismatch, static_cast<std::uint32_t>(need + 4096)};
    if (buffer.size() < need) return {nt_status::info_length_mismatch, static_cast<std::uint32_t>(need)};
    // Clears the fields not written below, the NUL after each name and the padding.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    std::size_t at = 0;
    // Name pointers are absolute addresses inside the caller's buffer, so they keep pointing there
    // if the bytes are copied elsewhere.
    const auto base_address = reinterpret_cast<std::uint64_t>(buffer.data());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const std::size_t name_at = at + kProcessRecordSize;
      const std::size_t size = kProcessRecordSize + ((row.name.size() * 2 + 2 + 7) / 8) * 8;
      // The distance to the next record; 0 marks the last one and ends a reader's walk.
      put_at<std::uint32_t>(buffer, at, i + 1 < rows.size() ? static_cast<std::uint32_t>(size) : 0);
      if (row.live != nullptr) {
        const SimProcess& p = row.live->process;
        const std::uint64_t cpu = world_->cpu_time(*row.live);
        put_at<std::int64_t>(buffer, at + 8, static_cast<std::int64_t>(p.private_bytes));
        put_at<std::int64_t>(buffer, at + 32, row.live->created);
        // User time gets three quarters and kernel time the rest. Subtracting keeps the sum exact:
        // 10 units split into 8 and 2.
        put_at<std::int64_t>(buffer, at + 40, static_cast<std::int64_t>(cpu - cpu / 4));
        put_at<std::int64_t>(buffer, at + 48, static_cast<std::int64_t>(cpu / 4));
        if (!row.name.empty()) {
          // Lengths are in bytes, first without the NUL and then with it: 12 and 14 for "ab.exe".
          // A process without a name keeps zero lengths and a null pointer.
          put_at<std::uint16_t>(buffer, at + 56, static_cast<std::uint16_t>(row.name.size() * 2));
          put_at<std::uint16_t>(buffer, at + 58, static_cast<std::uint16_t>(row.name.size() * 2 + 2));
          put_at<std::uint64_t>(buffer, at + 64, base_address + name_at);
          std::memcpy(buffer.data() + name_at, row.name.data(), row.name.size() * 2);
        }
        put_at<std::uint64_t>(buffer, at + 80, p.pid);
        put_at<std::uint64_t>(buffer, at + 88, p.parent_pid);
        put_at<std::uint32_t>(buffer, at + 100, p.session_id);
      }
      at += size;
    }
    return {nt_status::success, static_cast<std::uint32_t>(need)};
  }

  OsResult<std::string> image_path(std::uint32_t pid) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr) return std::unexpected(os_error("OpenProcess", win_error::invalid_parameter));
    // A process with device_only access is refused here, though image_device_path still answers
    // for it.
    if (p->process.path_access != SimPathAccess::full || !p->process.path) {
      return std::unexpected(os_error("OpenProcess", win_error::access_denied));
    }
    return *p->process.path;
  }

  ImageNameAnswer image_device_path(std::uint32_t pid) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr || p->process.path_access == SimPathAccess::none) return {nt_status::access_denied, {}};
    // A device path given in the profile wins over one derived from the drive letter. With neither
    // path the query succeeds with an empty name.
    if (p->process.device_path) return {nt_status::success, *p->process.device_path};
    if (!p->process.path) return {nt_status::success, {}};
    auto device = world_->device_path_of(*p->process.path);
    if (!device) return {nt_status::access_denied, {}};
    return {nt_status::success, *device};
  }

  OsResult<std::string> dos_device(std::string_view drive) const override {
    // Takes exactly a letter and a colon, as in "C:"; a longer text such as "C:\" ends in
    // file_not_found.
    if (drive.size() == 2 && drive[1] == ':') {
      for (const auto& [letter, device] : world_->drives) {
        if (letter == drive[0]) return device;
      }
    }
    return std::unexpected(os_error("QueryDosDeviceW", win_error::file_not_found));
  }

  std::uint32_t own_process_id() const override { return world_->own_pid; }

  OsResult<ModelIdAnswer> app_user_model_id(std::uint32_t pid) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr) return std::unexpected(os_error("OpenProcess", win_error::invalid_parameter));
    // Having no id is an answer with its own code, not a failed call. The error above is for a pid
    // that does not run.
    if (!p->process.app_model_id) return ModelIdAnswer{15'703, {}};  // APPMODEL_ERROR_NO_APPLICATION
    return ModelIdAnswer{0, *p->process.app_model_id};
  }

  OsResult<std::vector<ToolhelpProcess>> toolhelp_processes() const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    std::vector<ToolhelpProcess> out{{0, "[System Process]"}};
    for (const SimLiveProcess& p : world_->running) {
      // The kernel's own process, pid 4, may have no name in the profile; this listing then shows
      // it as "System".
      out.push_back({p.process.pid, p.process.pid == 4 && p.process.name.empty() ? "System" : p.process.name});
    }
    return out;
  }

  OsResult<std::int64_t> creation_time(std::uint32_t pid) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr) return std::unexpected(os_error("OpenProcess", win_error::invalid_parameter));
    return p->created;
  }

  std::uint32_t active_processor_count() const override { return world_->processors; }
  std::uint32_t system_processor_count() const override { return world_->processors; }

  // A packaged process's application user model id is its package family, "!", its app id.
  OsResult<ModelIdAnswer> package_family_name(std::uint32_t pid) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr) return std::unexpected(os_error("OpenProcess", win_error::invalid_parameter));
    const auto& id = p->process.app_model_id;
    // "Pack_1!Main" gives "Pack_1". An id without "!" has no family part, so its process counts as
    // unpackaged.
    if (!id || id->find('!') == std::string::npos) return ModelIdAnswer{15'700, {}};  // APPMODEL_ERROR_NO_PACKAGE
    return ModelIdAnswer{0, id->substr(0, id->find('!'))};
  }

  // A UNICODE_STRING at the start of the buffer, its text right after it, NUL-terminated.
  OsResult<NtQueryAnswer> query_command_line(std::uint32_t pid,
                                             std::span<std::uint8_t> buffer) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveProcess* p = world_->find(pid);
    if (p == nullptr) return std::unexpected(os_error("OpenProcess", win_error::invalid_parameter));
    if (p->process.path_access == SimPathAccess::none) {
      return std::unexpected(os_error("OpenProcess", win_error::access_denied));
    }
    // The profile's command line if it gives one, otherwise one built from the path or name
    // without parameters.
    const std::string line =
        p->process.command_line.value_or(sim_command_line_of(p->process.path, p->process.name, std::nullopt));
    const std::u16string text = base::text::utf8_to_utf16(line);
    constexpr std::size_t kHeader = 16;
    // The lengths are 16-bit fields and the larger one includes the NUL: 0xFFFC + 2 = 0xFFFE still
    // fits. The limit is even, so no UTF-16 unit is cut in half.
    const std::size_t bytes = std::min<std::size_t>(text.size() * 2, 0xFFFC);
    // Ten characters need 16 + 20 + 2 = 38 bytes. A smaller buffer is left untouched and the
    // caller learns the size to retry with.
    const std::size_t need = kHeader + bytes + 2;
    if (buffer.size() < need) {
      return NtQueryAnswer{nt_status::info_length_mismatch, static_cast<std::uint32_t>(need)};
    }
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    put_at<std::uint16_t>(buffer, 0, static_cast<std::uint16_t>(bytes));
    put_at<std::uint16_t>(buffer, 2, static_cast<std::uint16_t>(bytes + 2));
    put_at<std::uint64_t>(buffer, 8, reinterpret_cast<std::uint64_t>(buffer.data()) + kHeader);
    std::memcpy(buffer.data() + kHeader, text.data(), bytes);
    return NtQueryAnswer{nt_status::success, static_cast<std::uint32_t>(need)};
  }

  // The way by which sim_process_world reaches the state behind a port.
  const std::shared_ptr<SimProcessWorld>& world() const { return world_; }

 private:
  std::shared_ptr<SimProcessWorld> world_;
  std::shared_ptr<SimControls> controls_;
};

// ----- the profile's "processes" and "process_table"

constexpr std::string_view kPathAccessWords[] = {"full", "device_only", "none"};
// As with the access words, the index of a word is cast to its enum, so the order here must follow
// SimCloseReaction.
constexpr std::string_view kCloseWords[] = {"end", "ask", "hide"};

base::Result<bool> optional_flag(const json& object, std::string_view name, std::string_view where,
                                 bool fallback) {
  const json* value = find_member(object, name);
  if (value == nullptr) return fallback;
  if (!value->is_boolean())
    return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

base::Result<double> optional_real(const json& object, std::string_view name, std::string_view where) {
  const json* value = find_member(object, name);
  if (value == nullptr) return 0.0;
  // Whole numbers pass as well as fractions; the type is tested first because get would throw on a
  // text.
  if (!value->is_number() || value->get<double>() < 0) {
    return std::unexpected(profile_error(member_path(where, name), "must be a number of 0 or more"));
  }
  return value->get<double>();
}

base::Result<SimWindow> read_sim_window(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(entry, where,
                               {"title", "visible", "owned", "tool", "foreground", "core_window_pid", "rect",
                                "topmost", "transparent", "cloaked", "capture_excluded"}));
  SimWindow w;
  MENDLY_TRY_VOID(read_text_into(entry, "title", where, w.title));
  // Visible is the one flag that defaults to true, so an entry with only a title describes a
  // window on show.
  MENDLY_TRY(w.visible, optional_flag(entry, "visible", where, true));
  MENDLY_TRY(w.owned, optional_flag(entry, "owned", where, false));
  MENDLY_TRY(w.tool, optional_flag(entry, "tool", where, false));
  MENDLY_TRY(w.foreground, optional_flag(entry, "foreground", where, false));
  MENDLY_TRY(auto core, optional_unsigned(entry, "core_window_pid", where, 0xFFFFFFFF));
  if (core) w.core_window_pid = static_cast<std::uint32_t>(*core);
  MENDLY_TRY(w.rect, optional_sim_rect(entry, "rect", where));
  MENDLY_TRY(w.topmost, optional_flag(entry, "topmost", where, false));
  MENDLY_TRY(w.transparent, optional_flag(entry, "transparent", where, false));
  MENDLY_TRY(w.cloaked, optional_flag(entry, "cloaked", where, false));
  MENDLY_TRY(w.capture_excluded, optional_flag(entry, "capture_excluded", where, false));
  return w;
}

base::Result<SimProcess> read_sim_process(const json& entry, const std::string& where) {
  // Refuses members not listed here, so a new one must be added to this list as well as read
  // below.
  MENDLY_TRY_VOID(only_members(
      entry, where,
      {"pid", "parent", "name", "session", "path", "path_access", "device_path", "started_s", "cpu_s",
       "cpu_rate", "private_bytes", "app_model_id", "own", "windows", "on_close", "close_delay_ms", "open_files",
       "linger_ms", "command_line"}));
  SimProcess p;
  MENDLY_TRY_VOID(read_unsigned_into(entry, "pid", where, p.pid));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "parent", where, p.parent_pid));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "session", where, p.session_id));
  MENDLY_TRY_VOID(read_text_into(entry, "name", where, p.name));
  MENDLY_TRY(p.path, optional_text(entry, "path", where));
  MENDLY_TRY(auto access, optional_word(entry, "path_access", where, kPathAccessWords));
  if (access) p.path_access = static_cast<SimPathAccess>(*access);
  MENDLY_TRY(p.device_path, optional_text(entry, "device_path", where));
  MENDLY_TRY(p.command_line, optional_text(entry, "command_line", where));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "started_s", where, p.started_s));
  MENDLY_TRY(p.cpu_s, optional_real(entry, "cpu_s", where));
  MENDLY_TRY(p.cpu_rate, optional_real(entry, "cpu_rate", where));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "private_bytes", where, p.private_bytes));
  MENDLY_TRY(p.app_model_id, optional_text(entry, "app_model_id", where));
  MENDLY_TRY(p.own, optional_flag(entry, "own", where, false));
  MENDLY_TRY(auto reaction, optional_word(entry, "on_close", where, kCloseWords));
  if (reaction) p.on_close = static_cast<SimCloseReaction>(*reaction);
  MENDLY_TRY_VOID(read_unsigned_into(entry, "close_delay_ms", where, p.close_delay_ms));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "linger_ms", where, p.linger_ms));
  if (const json* windows = find_member(entry, "windows"); windows != nullptr) {
    const std::string at = member_path(where, "windows");
    if (!windows->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < windows->size(); ++i) {
      // The index goes into the place named by an error, so the message points at the very window
      // that is wrong.
      MENDLY_TRY(auto w, read_sim_window((*windows)[i], fmt::format("{}[{}]", at, i)));
      p.windows.push_back(std::move(w));
    }
  }
  if (const json* files = find_member(entry, "open_files"); files != nullptr) {
    const std::string at = member_path(where, "open_files");
    if (!files->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < files->size(); ++i) {
      const std::string file_at = fmt::format("{}[{}]", at, i);
      if (!(*files)[i].is_string()) return std::unexpected(profile_error(file_at, "must be a text"));
      MENDLY_TRY(auto path, checked_path((*files)[i].get_ref<const std::string&>(), file_at));
      p.open_files.push_back(std::move(path));
    }
  }
  return p;
}

base::Result<void> read_processes(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  // Replaces what `out` held. If an entry is bad, those before it remain in `out` and the error is
  // returned.
  out.processes.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    MENDLY_TRY(auto p, read_sim_process(section[i], fmt::format("{}[{}]", where, i)));
    out.processes.push_back(std::move(p));
  }
  return {};
}

base::Result<void> read_process_table(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"mismatch_first"}));
  MENDLY_TRY(out.process_mismatch_first, optional_flag(section, "mismatch_first", where, false));
  return {};
}

// Ties each section name of the profile to its reader: "processes" is an array, "process_table" an
// object.
constexpr ProfileSection kProcessTableSections[] = {{"processes", &read_processes},
                                                    {"process_table", &read_process_table}};

// The drive letters of the profile's volumes, each on a volume device of its own.
std::vector<std::pair<char, std::string>> sim_drive_rows(const SimProfile& profile) {
  std::vector<std::pair<char, std::string>> rows;
  // Without a volumes section there is a C drive; a section that is present but empty gives no
  // drives at all.
  if (!profile.volumes) return {{'C', "\\Device\\HarddiskVolume3"}};
  for (std::size_t i = 0; i < profile.volumes->size(); ++i) {
    const std::string& root = (*profile.volumes)[i].root;
    if (root.size() >= 2 && root[1] == ':') {
      // The device number follows the volume's place in the list, counted from 3. A volume without
      // a drive letter gets no row but still uses its number: a lettered first and third volume
      // become 3 and 5.
      rows.emplace_back(base::text::ascii_to_upper(root[0]),
                        fmt::format("\\Device\\HarddiskVolume{}", i + 3));
    }
  }
  return rows;
}

}  // namespace

// Returns null if the platform's process table is not the simulated one. The sim_ functions below
// then do nothing, or return an empty list.
std::shared_ptr<SimProcessWorld> sim_process_world(const Platform& ports) {
  const auto* table = dynamic_cast<const SimProcessTablePort*>(ports.process_table.get());
  return table == nullptr ? nullptr : table->world();
}

// Lets `pass` snapshots through, then refuses `fail` of them. The new numbers replace what is left
// of earlier ones.
void sim_fail_snapshots(const Platform& ports, std::size_t pass, std::size_t fail) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    world->pass_snapshots = pass;
    world->fail_snapshots = fail;
  }
}

// An empty snapshot succeeds and lists the idle process alone. The pass count is shared with
// sim_fail_snapshots, and refusals still outstanding come first.
void sim_empty_snapshots(const Platform& ports, std::size_t pass, std::size_t empty) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    world->pass_snapshots = pass;
    world->empty_snapshots = empty;
  }
}

void sim_reuse_process_id(const Platform& ports, std::uint32_t pid, SimProcess program,
                          std::chrono::milliseconds after) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    // Both steps run in one event, so no query sees the pid missing in between. Ending comes
    // first, since end_now removes each row with that pid and would take the new process too.
    world->at(Clock::now() + after, [pid, program = std::move(program)](SimProcessWorld& w) {
      w.end_now(pid);
      (void)w.start_now(program, pid);
    });
  }
}

void sim_refuse_app_opens(const Platform& ports, bool refuse) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    // Affects later calls of open_app; starts already queued still take place.
    world->refuse_opens = refuse;
  }
}

void sim_app_open_delay(const Platform& ports, std::chrono::milliseconds delay) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    // Queued starts keep the time computed when they were opened; only later opens use the new
    // delay.
    world->open_delay = delay;
  }
}

void sim_end_process(const Platform& ports, std::uint32_t pid) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    world->settle();
    // The pids are collected first, because end_now erases from the table this loop walks. Only
    // direct children without windows go along, at once and without lingering.
    std::vector<std::uint32_t> ended{pid};
    for (const SimLiveProcess& p : world->running) {
      if (p.process.parent_pid == pid && p.windows.empty()) ended.push_back(p.process.pid);
    }
    for (const std::uint32_t gone : ended) world->end_now(gone);
  }
}

std::vector<std::uint32_t> sim_running_processes(const Platform& ports) {
  std::vector<std::uint32_t> pids;
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    // Settles first, so processes whose closing is due are gone from the list and due starts are
    // in it.
    world->settle();
    for (const SimLiveProcess& p : world->running) pids.push_back(p.process.pid);
  }
  return pids;
}

std::span<const ProfileSection> sim_process_table_sections() {
  return kProcessTableSections;
}

base::Result<std::shared_ptr<ProcessTable>> make_sim_process_table(SimBuild& build) {
  // The port receives a world of its own, built from the profile, and shares the build's controls.
  return std::make_shared<SimProcessTablePort>(
      std::make_shared<SimProcessWorld>(build.profile, sim_drive_rows(build.profile)), build.controls);
}

}  // namespace mendly::platform::sim
