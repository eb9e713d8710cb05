// The simulated PC's desktop windows: the windows of the profile's processes in Z order (the
// profile's in table order, the first on top, windows shown later above them, the topmost band
// above all), each app's reaction to WM_CLOSE as its profile says, and where each window stands.
#include "mendly/base/text.h"
#include "mendly/platform/desktop_windows.h"
#include "sim_backend.h"
#include "sim_process_world.h"

namespace mendly::platform::sim {
namespace {

// This is the one class name find_child answers for; a search for another class returns 0.
constexpr std::string_view kCoreWindowClass = "Windows.UI.Core.CoreWindow";
constexpr std::uint32_t kNoSuchWindow = 1400;  // ERROR_INVALID_WINDOW_HANDLE

// Turns a position and size into edges, so left 100 with width 800 gives right 900. The right and
// bottom edges lie just outside the rectangle.
ScreenRect screen_rect_of(const SimRect& r) {
  return {r.left, r.top, r.left + r.width, r.top + r.height};
}

// Holds no window state of its own. Methods lock the shared world and, except in find_child, call
// settle() before they look, so the answer reflects the world at the time of the call. Pointers
// got from world_->window() are used only while the lock is held. With a null world_ the methods
// answer as if no window existed.
class SimDesktopWindowsPort final : public DesktopWindows {
 public:
  explicit SimDesktopWindowsPort(std::shared_ptr<SimProcessWorld> world) : world_(std::move(world)) {}

  OsResult<std::vector<TopLevelWindow>> top_level_windows() const override {
    std::vector<TopLevelWindow> out;
    if (!world_) return out;
    std::lock_guard lock(world_->mutex);
    world_->settle();
    // The passes are used up before the failures. With 2 passes and 1 failure set, the first two
    // calls list the windows, the third reports access denied and the fourth lists them again.
    if (world_->pass_window_lists > 0) {
      --world_->pass_window_lists;
    } else if (world_->fail_window_lists > 0) {
      --world_->fail_window_lists;
      return std::unexpected(os_error("EnumWindows", win_error::access_denied));
    }
    for (const auto& [p, w] : world_->z_ordered()) {
      std::uint32_t ex_style = w->window.tool ? kWsExToolWindow : 0u;
      if (w->window.topmost) ex_style |= kWsExTopmost;
      if (w->window.transparent) ex_style |= kWsExTransparent;
      // An owned window names the first window of its process as owner. The title length counts
      // UTF-16 units, not UTF-8 bytes, so "é" counts as 1 although it takes two bytes in the
      // profile.
      out.push_back(TopLevelWindow{
          .handle = w->handle,
          .process_id = p->process.pid,
          .visible = w->window.visible,
          .owner = w->window.owned && !p->windows.empty() ? p->windows.front().handle : 0,
          .ex_style = ex_style,
          .title_length = static_cast<std::int32_t>(base::text::utf8_to_utf16(w->window.title).size())});
    }
    return out;
  }

  OsResult<bool> cloaked(WindowHandle window) const override {
    if (!world_) return std::unexpected(os_error("DwmGetWindowAttribute", win_error::invalid_handle));
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveWindow* w = world_->window(window);
    if (w == nullptr) return std::unexpected(os_error("DwmGetWindowAttribute", win_error::invalid_handle));
    return w->window.cloaked;
  }

  // The simulated windows have no invisible resize borders: the frame bounds are the rectangle.
  OsResult<ScreenRect> frame_bounds(WindowHandle window) const override {
    if (!world_) return std::unexpected(os_error("DwmGetWindowAttribute", win_error::invalid_handle));
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveWindow* w = world_->window(window);
    // A window without a rectangle is an error here, while window_rect answers the same window
    // with an all-zero rectangle.
    if (w == nullptr || !w->window.rect) {
      return std::unexpected(os_error("DwmGetWindowAttribute", win_error::invalid_handle));
    }
    return screen_rect_of(*w->window.rect);
  }

  OsResult<ScreenRect> window_rect(WindowHandle window) const override {
    if (!world_) return std::unexpected(os_error("GetWindowRect", kNoSuchWindow));
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveWindow* w = world_->window(window);
    if (w == nullptr) return std::unexpected(os_error("GetWindowRect", kNoSuchWindow));
    return screen_rect_of(w->window.rect.value_or(SimRect{}));
  }

  // The DPI of the display under the window's centre.
  std::uint32_t window_dpi(WindowHandle window) const override {
    if (!world_) return 0;
    std::lock_guard lock(world_->mutex);
    world_->settle();
    const SimLiveWindow* w = world_->window(window);
    if (w == nullptr) return 0;
    const SimRect r = w->window.rect.value_or(SimRect{});
    // Widening to 64 bits before adding keeps a window near the 32-bit limits from overflowing.
    // Left -1920 with width 1000 gives a centre of -1420, on a display left of the origin.
    const std::int64_t x = std::int64_t{r.left} + r.width / 2, y = std::int64_t{r.top} + r.height / 2;
    const SimDisplay* best = nullptr;
    // The far edges are exclusive, so with displays side by side at 0 and 1920, a centre of x =
    // 1920 belongs to the second only. The loop runs to the end, so where displays overlap the
    // last match wins.
    for (const SimDisplay& d : world_->displays) {
      if (x >= d.rect.left && x < std::int64_t{d.rect.left} + d.rect.width && y >= d.rect.top &&
          y < std::int64_t{d.rect.top} + d.rect.height) {
        best = &d;
      }
    }
    // A centre outside all displays takes the DPI of the first one, so the world must hold at
    // least one display.
    return best != nullptr ? best->dpi : world_->displays.front().dpi;
  }

  // The close request goes to the window's whole process, not to the single window. True means the
  // request was handed over, not that anything has closed. Returning at once also means the loops
  // don't touch the window list after request_close.
  bool post_close(WindowHandle window) override {
    if (!world_) return false;
    std::lock_guard lock(world_->mutex);
    world_->settle();
    for (SimLiveProcess& p : world_->running) {
      for (const SimLiveWindow& w : p.windows) {
        if (w.handle != window) continue;
        world_->request_close(p);
        return true;
      }
    }
    return false;
  }

  WindowHandle foreground_window() const override {
    if (!world_) return 0;
    std::lock_guard lock(world_->mutex);
    world_->settle();
    for (const SimLiveProcess& p : world_->running) {
      for (const SimLiveWindow& w : p.windows) {
        // A hidden window doesn't count even if marked as foreground. If several qualify, the
        // first in process order is returned, whatever the Z order.
        if (w.window.foreground && w.window.visible) return w.handle;
      }
    }
    return 0;
  }

  WindowHandle find_child(WindowHandle parent, std::string_view class_name) const override {
    if (!world_ || class_name != kCoreWindowClass) return 0;
    std::lock_guard lock(world_->mutex);
    for (const SimLiveProcess& p : world_->running) {
      for (const SimLiveWindow& w : p.windows) {
        if (w.handle == parent) return w.core_child;
      }
    }
    return 0;
  }

  std::uint32_t window_process(WindowHandle window) const override {
    // Handle 0 has to be turned away first, since it would match a window whose core_child is 0.
    if (!world_ || window == 0) return 0;
    std::lock_guard lock(world_->mutex);
    world_->settle();
    for (const SimLiveProcess& p : world_->running) {
      for (const SimLiveWindow& w : p.windows) {
        if (w.handle == window) return p.process.pid;
        // The child can belong to a different process from the frame window that hosts it. Without
        // a core_window_pid it counts as the host process's own.
        if (w.core_child == window) return w.window.core_window_pid.value_or(p.process.pid);
      }
    }
    return 0;
  }

 private:
  std::shared_ptr<SimProcessWorld> world_;
};

}  // namespace

// There is nothing to read from the profile here, since the windows come with the process world.
std::span<const ProfileSection> sim_desktop_windows_sections() {
  return {};
}

base::Result<std::shared_ptr<DesktopWindows>> make_sim_desktop_windows(SimBuild& build) {
  return std::make_shared<SimDesktopWindowsPort>(sim_process_world(build.ports));
}

}  // namespace mendly::platform::sim
