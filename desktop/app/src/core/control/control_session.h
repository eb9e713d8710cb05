#pragma once
// The control session as the worker keeps it between jobs, and the steps that the session's
// jobs and the pointer and keyboard actions share.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/control/control_actions.h"
#include "mendly/control/computer_action.h"
#include "mendly/control/geometry.h"
#include "mendly/control/input_injection.h"
#include "mendly/control/presence.h"
#include "mendly/control/private_names.h"
#include "mendly/control/settings_finder.h"

namespace mendly::app::core::control_steps {

inline constexpr std::string_view kNoSessionBegun = "No session has begun.";
inline constexpr std::string_view kScreenshotFirst = "Take a screenshot first.";
inline constexpr std::string_view kUserTookOver = "The user clicked or pressed a key, so Mendly stopped.";

// A step that did not go: the answer's kind and text.
struct StepFailure {
  ControlFailure kind = ControlFailure::failed;
  std::string message;
};
template <typename T>
using Step = std::expected<T, StepFailure>;

[[nodiscard]] inline std::unexpected<StepFailure> refused(std::string message) {
  return std::unexpected(StepFailure{ControlFailure::refused, std::move(message)});
}
[[nodiscard]] inline std::unexpected<StepFailure> failed(std::string message) {
  return std::unexpected(StepFailure{ControlFailure::failed, std::move(message)});
}

class ScreenControlSession final : public ControlSession {
 public:
  ScreenControlSession(std::uint64_t counter, std::unique_ptr<control::SettingsFinder> finder,
                       control::IdentityNames names, std::shared_ptr<control::Presence> presence,
                       ControlLimits limits);
  // Releases a held button, whatever way the session goes.
  ~ScreenControlSession() override;
  ScreenControlSession(const ScreenControlSession&) = delete;
  ScreenControlSession& operator=(const ScreenControlSession&) = delete;

  // When a button is held: released where the real pointer is now (not sent when that cannot be
  // read), then the real pointer goes back to where it was before the press.
  void release_pointer_button() override;

  const std::uint64_t counter;
  std::optional<control::ShotGeometry> shot_frame;
  std::optional<control::ScreenPoint> control_pointer;  // Mendly's pointer
  std::optional<control::ScreenPoint> held_button;      // the real pointer before the press
  std::unique_ptr<control::SettingsFinder> finder;      // the Settings context
  control::IdentityNames names;
  std::string app_name = "Settings";
  bool stopped = false;
  std::shared_ptr<control::Presence> presence;
  const ControlLimits limits;

  [[nodiscard]] Step<void> send(const control::InputCommand& command);
  [[nodiscard]] Step<control::ScreenPoint> read_real_pointer() const;
};

// Sleeps on the real monotonic clock; nothing for zero.
void control_wait(std::chrono::milliseconds span);

[[nodiscard]] Step<control::ScreenPoint> map_screenshot_point(const ScreenControlSession& session,
                                                              control::Coordinate at);
[[nodiscard]] Step<control::ScreenPoint> resolve_action_point(const ScreenControlSession& session,
                                                              const std::optional<control::Coordinate>& at);
[[nodiscard]] Step<void> check_point_in_settings(ScreenControlSession& session, control::ScreenPoint point);

// The pointer and keyboard actions; the rest are the session's own.
[[nodiscard]] Step<void> run_pointer_action(ScreenControlSession& session, const control::ComputerAction& action);

}  // namespace mendly::app::core::control_steps
