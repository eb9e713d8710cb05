// The simulated PC's input injection and input watch (see mendly/platform/sim/sim_input.h). The
// pointer starts in the middle of the primary display; each absolute pointer record that goes in
// moves it, and each record that goes in is seen by the watch like the user's own.
#include <cmath>
#include <mutex>

#include "mendly/platform/display.h"
#include "mendly/platform/sim/sim_input.h"
#include "sim_backend.h"
#include "sim_process_world.h"

namespace mendly::platform::sim {
namespace {

constexpr std::uint32_t kSimMouseMove = 0x0001;         // MOUSEEVENTF_MOVE
constexpr std::uint32_t kSimMouseLeftDown = 0x0002;     // MOUSEEVENTF_LEFTDOWN
constexpr std::uint32_t kSimMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE
constexpr std::uint32_t kSimMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
constexpr std::uint32_t kSimCursorUnreadable = 5;       // ERROR_ACCESS_DENIED

// Keeps the sink that simulated hook events go to. run starts no thread and delivers nothing
// itself: SimInputPort::send and the sim_user_ functions fetch the sink and call it on their own
// thread.
class SimInputWatchPort final : public InputWatch {
 public:
  void run(std::shared_ptr<InputWatchSink> sink, std::function<void(bool)> answer) override {
    bool installed = false;
    {
      std::lock_guard lock(mutex_);
      // Failed attempts count too, so a test can see that the watch was tried again. A failed run
      // also leaves an earlier sink in place.
      ++runs_;
      installed = !hooks_fail_;
      if (installed) sink_ = std::move(sink);
    }
    // Called after the lock is released, because the callback may come back into this port and the
    // mutex is not recursive.
    answer(installed);
  }

  // The returned shared pointer keeps the sink alive during a call even if another run replaces it
  // meanwhile.
  std::shared_ptr<InputWatchSink> sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
  }
  void hooks_fail(bool fail) {
    std::lock_guard lock(mutex_);
    hooks_fail_ = fail;
  }
  std::size_t runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<InputWatchSink> sink_;
  bool hooks_fail_ = false;
  std::size_t runs_ = 0;
};

// The hook message an injected pointer record makes.
std::uintptr_t sim_mouse_message(std::uint32_t flags) {
  // The first matching bit decides, so a record makes one message: flags 0x0003, a move with a
  // left press, give 0x201 and no separate 0x200.
  if (flags & 0x0002) return 0x201;  // WM_LBUTTONDOWN
  if (flags & 0x0004) return 0x202;  // WM_LBUTTONUP
  if (flags & 0x0008) return 0x204;  // WM_RBUTTONDOWN
  if (flags & 0x0010) return 0x205;  // WM_RBUTTONUP
  if (flags & 0x0800) return 0x20A;  // WM_MOUSEWHEEL
  if (flags & 0x1000) return 0x20E;  // WM_MOUSEHWHEEL
  return 0x200;                      // WM_MOUSEMOVE
}

// Stands in for input injection: send applies a batch to the cursor, clicks into fields, then
// reports to the watch. mutex_ guards the batches, the cursor and the test settings; it is not
// held while the world or the sink is called.
class SimInputPort final : public Input {
 public:
  SimInputPort(std::shared_ptr<Display> display, std::shared_ptr<SimInputWatchPort> watch,
               std::shared_ptr<SimProcessWorld> world)
      : display_(std::move(display)), watch_(std::move(watch)), world_(std::move(world)) {
    for (const MonitorInfo& m : display_->monitors()) {
      if (!m.primary) continue;
      // A primary display of 1920 by 1080 at the origin puts the cursor at 960, 540. With no
      // primary display the cursor keeps its default value.
      cursor_ = {static_cast<std::int32_t>(m.rect.left + m.rect.width() / 2),
                 static_cast<std::int32_t>(m.rect.top + m.rect.height() / 2)};
    }
  }

  std::uint32_t send(std::span<const InputRecord> records) override {
    if (records.empty()) return 0;
    // take must run first: it decides how many records go in and moves the cursor that
    // press_fields reads. Records beyond that count neither click nor reach the sink.
    const std::size_t taken = take(records);
    press_fields(records.first(taken));
    // The hooks see what went in; the sink is called without the port's lock held.
    if (const auto sink = watch_->sink()) {
      for (const InputRecord& r : records.first(taken)) {
        if (const auto* p = std::get_if<PointerInput>(&r)) {
          sink->mouse(0, sim_mouse_message(p->flags), p->extra_info);
        } else {
          const auto& k = std::get<KeyInput>(r);
          sink->keyboard(0, (k.flags & 0x0002) ? 0x101 : 0x100, k.extra_info);  // WM_KEYUP : WM_KEYDOWN
        }
      }
    }
    return static_cast<std::uint32_t>(taken);
  }

  std::size_t take(std::span<const InputRecord> records) {
    // Read before the lock is taken, so the display is not called while mutex_ is held.
    const VirtualScreen screen = display_->virtual_screen();
    std::lock_guard lock(mutex_);
    // The whole batch is kept even if only part of it goes in, so tests see what the caller tried
    // to send.
    batches_.emplace_back(records.begin(), records.end());
    // With a limit of 2, a batch of 5 takes 2 and a batch of 1 takes 1. The limit holds for later
    // batches until take_only changes it.
    const std::size_t taken = take_only_ ? std::min(*take_only_, records.size()) : records.size();
    for (std::size_t i = 0; i < taken; ++i) {
      const auto* pointer = std::get_if<PointerInput>(&records[i]);
      if (pointer == nullptr || (pointer->flags & kSimMouseMove) == 0) continue;
      if ((pointer->flags & kSimMouseAbsolute) == 0 || (pointer->flags & kSimMouseVirtualDesk) == 0) {
        cursor_.x += pointer->dx;  // relative motion, without the pointer's acceleration
        cursor_.y += pointer->dy;
        continue;
      }
      // Maps 0 to 65535 onto the first to last pixel: with origin 0 and extent 1920, 65535 gives
      // 1919 and 32768 gives 960 after rounding. The origin may be negative when a display lies
      // left of or above the primary one. The lower bound of 1.0 keeps the factor positive for
      // tiny extents.
      const auto back = [](std::int32_t d, std::int32_t origin, std::int32_t extent) {
        return static_cast<std::int32_t>(origin + std::lround(d * std::max(extent - 1.0, 1.0) / 65535.0));
      };
      cursor_ = {back(pointer->dx, screen.left, screen.width), back(pointer->dy, screen.top, screen.height)};
    }
    return taken;
  }

  // A left press that went in clicks into the field under the pointer.
  void press_fields(std::span<const InputRecord> records) {
    if (!world_) return;
    for (const InputRecord& r : records) {
      const auto* p = std::get_if<PointerInput>(&r);
      if (p == nullptr || (p->flags & kSimMouseLeftDown) == 0) continue;
      CursorPoint at;
      {
        // The cursor is copied under its own short lock, so mutex_ and the world's mutex are never
        // held together here and cannot deadlock by order. The batch's moves are already applied,
        // so a move and a press sent together click at the new place.
        std::lock_guard lock(mutex_);
        at = cursor_;
      }
      std::lock_guard lock(world_->mutex);
      world_->settle();
      world_->click_at(at.x, at.y);
    }
  }

  OsResult<CursorPoint> cursor_position() const override {
    std::lock_guard lock(mutex_);
    // Only reading fails; injected moves and put_cursor still change the stored position, which
    // shows again once the failure is switched off.
    if (cursor_fails_) return std::unexpected(os_error("GetCursorPos", kSimCursorUnreadable));
    return cursor_;
  }

  std::vector<std::vector<InputRecord>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  void take_only(std::optional<std::size_t> count) {
    std::lock_guard lock(mutex_);
    take_only_ = count;
  }
  void put_cursor(CursorPoint point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
  }
  void cursor_fails(bool fails) {
    std::lock_guard lock(mutex_);
    cursor_fails_ = fails;
  }

 private:
  std::shared_ptr<Display> display_;
  std::shared_ptr<SimInputWatchPort> watch_;
  std::shared_ptr<SimProcessWorld> world_;
  mutable std::mutex mutex_;
  std::vector<std::vector<InputRecord>> batches_;
  std::optional<std::size_t> take_only_;
  CursorPoint cursor_;
  bool cursor_fails_ = false;
};

SimInputPort& sim_input_port(const Platform& ports) {
  // Only a simulated PC's Platform reaches these test hooks.
  return dynamic_cast<SimInputPort&>(*ports.input);
}

SimInputWatchPort& sim_watch_port(const Platform& ports) {
  return dynamic_cast<SimInputWatchPort&>(*ports.input_watch);
}

}  // namespace

void sim_watch_hooks_fail(const Platform& ports, bool fail) {
  sim_watch_port(ports).hooks_fail(fail);
}

std::size_t sim_watch_runs(const Platform& ports) {
  return sim_watch_port(ports).runs();
}

// Goes directly to the sink, so it adds no batch. Without an installed sink the key is dropped.
void sim_user_key(const Platform& ports, std::uintptr_t message, std::uint64_t extra_info) {
  if (const auto sink = sim_watch_port(ports).sink()) sink->keyboard(0, message, extra_info);
}

// Reports a message only; the cursor stays where it is, and a test that needs it elsewhere calls
// sim_cursor_put.
void sim_user_mouse(const Platform& ports, std::uintptr_t message, std::uint64_t extra_info) {
  if (const auto sink = sim_watch_port(ports).sink()) sink->mouse(0, message, extra_info);
}

void sim_user_raw_input(const Platform& ports, const RawInputPacket& packet) {
  if (const auto sink = sim_watch_port(ports).sink()) sink->raw_input(packet);
}

std::vector<std::vector<InputRecord>> sim_input_batches(const Platform& ports) {
  return sim_input_port(ports).batches();
}

void sim_input_take_only(const Platform& ports, std::optional<std::size_t> count) {
  sim_input_port(ports).take_only(count);
}

void sim_cursor_put(const Platform& ports, CursorPoint point) {
  sim_input_port(ports).put_cursor(point);
}

void sim_cursor_fails(const Platform& ports, bool fails) {
  sim_input_port(ports).cursor_fails(fails);
}

std::span<const ProfileSection> sim_input_sections() {
  // Input takes no settings from the profile; tests steer it through the functions above.
  return {};
}

std::span<const ProfileSection> sim_input_watch_sections() {
  return {};
}

base::Result<std::shared_ptr<InputWatch>> make_sim_input_watch(SimBuild&) {
  return std::make_shared<SimInputWatchPort>();
}

base::Result<std::shared_ptr<Input>> make_sim_input(SimBuild& build) {
  // The display and the input watch must already be in build.ports: the constructor reads the
  // monitors at once, and send needs the same watch object that run stores its sink in.
  return std::make_shared<SimInputPort>(build.ports.display,
                                        std::dynamic_pointer_cast<SimInputWatchPort>(build.ports.input_watch),
                                        sim_process_world(build.ports));
}

}  // namespace mendly::platform::sim
