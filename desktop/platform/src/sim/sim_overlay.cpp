// The simulated PC's overlay (see mendly/platform/sim/sim_overlay.h): the program's own layered
// windows in the PC's window list, a thread loop that serves wake-ups and ticks, the fixed text
// metrics of the label font, and the record of every operation.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_overlay.h"
#include "sim_backend.h"
#include "sim_process_world.h"

namespace mendly::platform::sim {

// Adds a window to the program's own process, starting that process first if it is not running.
// The caller holds the world's mutex, as create_window does. The window is raised before it is
// stored, and next_handle_ moves on by 0x10 so that the next window gets a different handle.
WindowHandle SimProcessWorld::add_own_window(SimWindow window) {
  SimLiveProcess* own = own_pid != 0 ? find(own_pid) : nullptr;
  if (own == nullptr) {
    own_pid = start_now(SimProcess{.name = "mendly-desktop.exe", .own = true});
    own = find(own_pid);
  }
  SimLiveWindow live{.handle = next_handle_, .window = std::move(window)};
  next_handle_ += 0x10;
  raise(live);
  own->windows.push_back(std::move(live));
  return own->windows.back().handle;
}

// The handle does not tell which process owns the window, so all of them are searched. An unknown
// handle changes nothing.
void SimProcessWorld::remove_window(WindowHandle handle) {
  for (SimLiveProcess& p : running) {
    std::erase_if(p.windows, [&](const SimLiveWindow& w) { return w.handle == handle; });
  }
}

namespace {

constexpr auto kOverlayTick = std::chrono::milliseconds(30);
constexpr std::size_t kOverlayOpsKept = 20'000;  // a long run keeps the newest half of the record
constexpr std::uint32_t kOverlayFirstThread = 0x1000;

// Two locks are in play: the world's mutex for the PC's window list and mutex_ for everything in
// this class. No method holds both at once, so there is no lock order to keep. world_ may be null;
// then create_window gives 0 and the other calls only touch the port's own record.
class SimOverlayPort final : public Overlay {
 public:
  explicit SimOverlayPort(std::shared_ptr<SimProcessWorld> world) : world_(std::move(world)) {}

  // Takes over the calling thread and does not return. Waiting wake-ups are served one at a time
  // and come before a due tick. The sink is called with the mutex released, so it may call back
  // into this port.
  void run(std::shared_ptr<OverlaySink> sink, std::function<void(std::uint32_t)> started) override {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex_);
      ++runs_;
      id = next_thread_++;
    }
    // The thread is registered only after the hold is passed, so until then wake() returns false
    // for its id. The run is already counted in runs_.
    pass_hold();
    {
      std::lock_guard lock(mutex_);
      // The entry must exist before started() hands out the id, or a wake-up sent straight from
      // that callback would be turned down.
      pending_[id] = 0;
    }
    started(id);
    std::unique_lock lock(mutex_);
    auto next_tick = std::chrono::steady_clock::now() + kOverlayTick;
    for (;;) {
      if (pending_[id] > 0) {
        --pending_[id];
        lock.unlock();
        sink->wake();
        lock.lock();
        // Counted after the sink has returned, so wait_served() reports wake-ups that are finished
        // and not merely taken up.
        ++served_;
        changed_.notify_all();
        continue;
      }
      if (std::chrono::steady_clock::now() >= next_tick) {
        // The next tick is set from the current time and not from the missed deadline: after a 100
        // ms stall one tick follows, not three in a row.
        next_tick = std::chrono::steady_clock::now() + kOverlayTick;
        lock.unlock();
        sink->tick();
        lock.lock();
        continue;
      }
      // Any notification ends this wait, including those meant for the hold or for wait_served(),
      // so the loop checks both conditions afresh each time.
      changed_.wait_until(lock, next_tick);
    }
  }

  bool wake(std::uint32_t thread_id) override {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(thread_id);
    if (it == pending_.end()) return false;  // no such thread: ERROR_INVALID_THREAD_ID
    ++it->second;
    ++posted_;
    changed_.notify_all();
    return true;
  }

  // The window starts hidden until show(). Without a world, or with a width or height of zero or
  // less, the handle is 0 and no window is listed, but the attempt is still recorded.
  OverlayWindow create_window(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
    pass_hold();
    WindowHandle handle = 0;
    if (world_ && width > 0 && height > 0) {
      std::lock_guard lock(world_->mutex);
      handle = world_->add_own_window(SimWindow{.visible = false,
                                                .tool = true,
                                                .rect = SimRect{x, y, width, height},
                                                .topmost = true,
                                                .transparent = true,
                                                .capture_excluded = true});
    }
    std::lock_guard lock(mutex_);
    if (handle != 0) windows_.push_back({.handle = handle, .x = x, .y = y, .width = width, .height = height});
    record({.kind = SimOverlayOp::Kind::create, .window = handle, .x = x, .y = y, .width = width, .height = height});
    return handle;
  }

  void update_bitmap(OverlayWindow window, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height, std::span<const std::uint8_t> bgra) override {
    pass_hold();
    place(window, x, y, width, height, false);
    std::lock_guard lock(mutex_);
    if (SimOverlayWindow* w = find(window)) {
      // Negative sizes become 0 before the conversion to size_t, where they would turn huge. A 10
      // by 5 bitmap takes 200 bytes; if bgra is shorter, only what it holds is copied.
      const std::size_t bytes =
          std::min(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4,
                   bgra.size());
      w->pixels.assign(bgra.begin(), bgra.begin() + static_cast<std::ptrdiff_t>(bytes));
      w->x = x, w->y = y, w->width = width, w->height = height;
    }
    record({.kind = SimOverlayOp::Kind::update_bitmap, .window = window, .x = x, .y = y, .width = width,
            .height = height});
  }

  // The alpha is kept only in this port's own window, not in the PC's list. As with the other
  // operations, a call on an unknown handle is recorded all the same.
  void set_alpha(OverlayWindow window, std::uint8_t alpha) override {
    pass_hold();
    std::lock_guard lock(mutex_);
    if (SimOverlayWindow* w = find(window)) w->alpha = alpha;
    record({.kind = SimOverlayOp::Kind::set_alpha, .window = window, .alpha = alpha});
  }

  // The zeros for the size are ignored because position_only is set. In that mode place() also
  // raises the window, which update_bitmap does not do.
  void move(OverlayWindow window, std::int32_t x, std::int32_t y) override {
    pass_hold();
    place(window, x, y, 0, 0, true);
    std::lock_guard lock(mutex_);
    if (SimOverlayWindow* w = find(window)) w->x = x, w->y = y;
    record({.kind = SimOverlayOp::Kind::move, .window = window, .x = x, .y = y});
  }

  void show(OverlayWindow window) override {
    pass_hold();
    if (world_) {
      std::lock_guard lock(world_->mutex);
      if (SimLiveWindow* w = world_->window(window)) w->window.visible = true;
    }
    std::lock_guard lock(mutex_);
    if (SimOverlayWindow* w = find(window)) w->shown = true;
    record({.kind = SimOverlayOp::Kind::show, .window = window});
  }

  void destroy(OverlayWindow window) override {
    pass_hold();
    if (world_) {
      std::lock_guard lock(world_->mutex);
      world_->remove_window(window);
    }
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const SimOverlayWindow& w) { return w.handle == window; });
    record({.kind = SimOverlayOp::Kind::destroy, .window = window});
  }

  // Measuring and drawing text do not stop at the hold, unlike the window operations.
  TextExtent measure_text(std::string_view text, std::int32_t font_height) override {
    std::lock_guard lock(mutex_);
    record({.kind = SimOverlayOp::Kind::measure_text, .text = std::string(text), .font_height = font_height});
    return extent_of(text, font_height);
  }

  std::optional<std::vector<std::uint8_t>> draw_text(std::string_view text, std::int32_t font_height,
                                                     std::int32_t width, std::int32_t height,
                                                     std::uint32_t background) override {
    {
      std::lock_guard lock(mutex_);
      record({.kind = SimOverlayOp::Kind::draw_text, .width = width, .height = height,
              .text = std::string(text), .font_height = font_height});
    }
    // Multiplied in 64 bits so that large sizes cannot overflow. 8192 by 8192 is exactly the limit
    // of 2^26 pixels and still passes.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > (std::int64_t{1} << 26)) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // The low byte of background goes first, so 0x112233 is stored as 33 22 11. The fourth byte of
    // each pixel keeps the 0 from the vector, also under the bar.
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i] = static_cast<std::uint8_t>(background);
      out[i + 1] = static_cast<std::uint8_t>(background >> 8);
      out[i + 2] = static_cast<std::uint8_t>(background >> 16);
    }
    // The text as one white bar, centred.
    const TextExtent e = extent_of(text, font_height);
    const std::int32_t bar_h = e.height / 2;
    // At font height 16, "Hello" measures 40 by 22, so in a 100 by 30 bitmap its bar is 11 high
    // and starts at column 30, row 9. Text wider than the bitmap starts at column 0 and is cut off
    // at the right edge.
    const std::int32_t left = std::max((width - e.width) / 2, 0), top = std::max((height - bar_h) / 2, 0);
    for (std::int32_t y = top; y < std::min(top + bar_h, height); ++y) {
      for (std::int32_t x = left; x < std::min(left + e.width, width); ++x) {
        std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(x)) * 4;
        p[0] = p[1] = p[2] = 255;
      }
    }
    return out;
  }

  // ----- the tests' side

  std::vector<SimOverlayOp> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  void clear_ops() {
    std::lock_guard lock(mutex_);
    ops_.clear();
  }
  std::vector<SimOverlayWindow> windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  // A null clock puts the time stamps back on the steady clock.
  void use_clock(std::shared_ptr<const base::Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
  }
  std::size_t wakes() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Compares totals over all threads since the port was made; with nothing posted it returns true
  // at once. False means that the limit ran out first.
  bool wait_served(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return served_ == posted_; });
  }
  // Turning the hold off needs the notification, since threads stopped in pass_hold() wait without
  // a limit.
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }
  bool wait_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return at_hold_; });
  }
  std::size_t runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  // Works on the size without its sign, widened first so that even INT32_MIN has an absolute
  // value. Each UTF-16 unit is half the height wide, rounded up, so a character outside the basic
  // plane counts twice. Height 16 gives 8 per unit and a line height of 22; empty text measures 0
  // by 0.
  static TextExtent extent_of(std::string_view text, std::int32_t font_height) {
    const std::int64_t h = std::abs(std::int64_t{font_height});
    const auto units = static_cast<std::int64_t>(base::text::utf8_to_utf16(text).size());
    const std::int64_t width = units * ((h + 1) / 2), height = text.empty() ? 0 : (h * 4 + 2) / 3;
    return {static_cast<std::int32_t>(std::min<std::int64_t>(width, INT32_MAX)),
            static_cast<std::int32_t>(std::min<std::int64_t>(height, INT32_MAX))};
  }

  // Stops the caller while a test holds the port, and tells wait_held() that someone has arrived.
  // It locks mutex_ itself, so it must be called before the caller takes that lock.
  void pass_hold() {
    std::unique_lock lock(mutex_);
    if (!hold_) return;
    at_hold_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    at_hold_ = false;
  }

  // The window in the PC's list: its position, and its size unless `position_only`.
  void place(OverlayWindow window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
             bool position_only) {
    if (!world_) return;
    std::lock_guard lock(world_->mutex);
    SimLiveWindow* w = world_->window(window);
    if (w == nullptr) return;
    SimRect r = w->window.rect.value_or(SimRect{});
    r.left = x;
    r.top = y;
    if (!position_only) {
      r.width = width;
      r.height = height;
    }
    w->window.rect = r;
    if (position_only) world_->raise(*w);  // HWND_TOPMOST: the top of the topmost band
  }

  // The caller holds the mutex, and the pointer is good only until it is released: adding or
  // destroying a window moves the elements.
  SimOverlayWindow* find(OverlayWindow window) {
    const auto it = std::ranges::find(windows_, window, &SimOverlayWindow::handle);
    return it == windows_.end() ? nullptr : &*it;
  }

  // The caller holds the mutex.
  void record(SimOverlayOp op) {
    op.at = clock_ ? clock_->now_monotonic() : std::chrono::steady_clock::now();
    // At 20,000 entries the oldest 10,000 go in a single step, so the costly shift of the vector
    // happens rarely.
    if (ops_.size() >= kOverlayOpsKept) ops_.erase(ops_.begin(), ops_.begin() + kOverlayOpsKept / 2);
    ops_.push_back(std::move(op));
  }

  std::shared_ptr<SimProcessWorld> world_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const base::Clock> clock_;
  std::vector<SimOverlayOp> ops_;
  std::vector<SimOverlayWindow> windows_;
  std::map<std::uint32_t, std::size_t> pending_;  // wake-ups not yet served, by thread
  std::size_t posted_ = 0, served_ = 0, runs_ = 0;
  std::uint32_t next_thread_ = kOverlayFirstThread;
  bool hold_ = false, at_hold_ = false;
};

// The cast to a reference throws std::bad_cast if the platform's overlay is of another type.
SimOverlayPort& sim_overlay_port(const Platform& ports) {
  // Only a simulated PC's Platform reaches these test hooks.
  return dynamic_cast<SimOverlayPort&>(*ports.overlay);
}

}  // namespace

std::vector<SimOverlayOp> sim_overlay_ops(const Platform& ports) {
  return sim_overlay_port(ports).ops();
}

void sim_overlay_clear_ops(const Platform& ports) {
  sim_overlay_port(ports).clear_ops();
}

std::vector<SimOverlayWindow> sim_overlay_windows(const Platform& ports) {
  return sim_overlay_port(ports).windows();
}

void sim_overlay_use_clock(const Platform& ports, std::shared_ptr<const base::Clock> clock) {
  sim_overlay_port(ports).use_clock(std::move(clock));
}

std::size_t sim_overlay_wakes(const Platform& ports) {
  return sim_overlay_port(ports).wakes();
}

bool sim_overlay_wait_served(const Platform& ports, std::chrono::milliseconds limit) {
  return sim_overlay_port(ports).wait_served(limit);
}

void sim_overlay_hold(const Platform& ports, bool hold) {
  sim_overlay_port(ports).hold(hold);
}

bool sim_overlay_wait_held(const Platform& ports, std::chrono::milliseconds limit) {
  return sim_overlay_port(ports).wait_held(limit);
}

std::size_t sim_overlay_runs(const Platform& ports) {
  return sim_overlay_port(ports).runs();
}

std::span<const ProfileSection> sim_overlay_sections() {
  return {};
}

// The port shares the process world, so overlay windows appear in the same list that the rest of
// the simulated PC sees.
base::Result<std::shared_ptr<Overlay>> make_sim_overlay(SimBuild& build) {
  return std::make_shared<SimOverlayPort>(sim_process_world(build.ports));
}

}  // namespace mendly::platform::sim
