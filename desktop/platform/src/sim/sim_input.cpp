// The simulated PC's input injection (see mendly/platform/sim/sim_input.h). The pointer starts in
// the middle of the primary display; each absolute pointer record that goes in moves it.
#include <cmath>
#include <mutex>

#include "mendly/platform/display.h"
#include "mendly/platform/sim/sim_input.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

constexpr std::uint32_t kSimMouseMove = 0x0001;         // MOUSEEVENTF_MOVE
constexpr std::uint32_t kSimMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE
constexpr std::uint32_t kSimMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
constexpr std::uint32_t kSimCursorUnreadable = 5;       // ERROR_ACCESS_DENIED

class SimInputPort final : public Input {
 public:
  explicit SimInputPort(std::shared_ptr<Display> display) : display_(std::move(display)) {
    for (const MonitorInfo& m : display_->monitors()) {
      if (!m.primary) continue;
      cursor_ = {static_cast<std::int32_t>(m.rect.left + m.rect.width() / 2),
                 static_cast<std::int32_t>(m.rect.top + m.rect.height() / 2)};
    }
  }

  std::uint32_t send(std::span<const InputRecord> records) override {
    if (records.empty()) return 0;
    const VirtualScreen screen = display_->virtual_screen();
    std::lock_guard lock(mutex_);
    batches_.emplace_back(records.begin(), records.end());
    const std::size_t taken = take_only_ ? std::min(*take_only_, records.size()) : records.size();
    for (std::size_t i = 0; i < taken; ++i) {
      const auto* pointer = std::get_if<PointerInput>(&records[i]);
      if (pointer == nullptr || (pointer->flags & kSimMouseMove) == 0) continue;
      if ((pointer->flags & kSimMouseAbsolute) == 0 || (pointer->flags & kSimMouseVirtualDesk) == 0) {
        cursor_.x += pointer->dx;  // relative motion, without the pointer's acceleration
        cursor_.y += pointer->dy;
        continue;
      }
      const auto back = [](std::int32_t d, std::int32_t origin, std::int32_t extent) {
        return static_cast<std::int32_t>(origin + std::lround(d * std::max(extent - 1.0, 1.0) / 65535.0));
      };
      cursor_ = {back(pointer->dx, screen.left, screen.width), back(pointer->dy, screen.top, screen.height)};
    }
    return static_cast<std::uint32_t>(taken);
  }

  OsResult<CursorPoint> cursor_position() const override {
    std::lock_guard lock(mutex_);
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

}  // namespace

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
  return {};
}

base::Result<std::shared_ptr<Input>> make_sim_input(SimBuild& build) {
  return std::make_shared<SimInputPort>(build.ports.display);
}

}  // namespace mendly::platform::sim
