// The pointer and keyboard actions. Two pointers take part: Mendly's own (the presence pointer,
// which shows where Mendly is about to act) and the real one, which is moved only for the
// moment of a click, press, release, drag or wheel turn and then goes back where the user left it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "control_session.h"
#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"

namespace mendly::app::core::control_steps {
namespace {

using control::InputButtonDown;
using control::InputButtonUp;
using control::InputMove;
using control::ScreenPoint;

constexpr std::uint32_t kDragMoves = 12;

// The real pointer's way back to where it was at the start of an action: taken on purpose by
// put_back(), whose failure counts; on any other way out (a step that threw) by the destructor.
class PointerReturn {
 public:
  PointerReturn(ScreenControlSession& session, ScreenPoint to) : session_(session), to_(to) {}
  ~PointerReturn() {
    if (!pending_) return;
    try {
      (void)session_.send(InputMove{to_});
    } catch (...) {
      // Already on the way out of a failing step.
    }
  }
  PointerReturn(const PointerReturn&) = delete;
  PointerReturn& operator=(const PointerReturn&) = delete;

  [[nodiscard]] Step<void> put_back() {
    pending_ = false;
    return session_.send(InputMove{to_});
  }

 private:
  ScreenControlSession& session_;
  ScreenPoint to_;
  bool pending_ = true;
};

// A button pressed within one action: released at `at` when the action leaves by a throw
// before its own release.
class PressedButton {
 public:
  PressedButton(ScreenControlSession& session, InputButtonUp release) : session_(session), release_(release) {}
  ~PressedButton() {
    if (!pressed_) return;
    try {
      (void)session_.send(release_);
    } catch (...) {
      // Already on the way out of a failing step.
    }
  }
  PressedButton(const PressedButton&) = delete;
  PressedButton& operator=(const PressedButton&) = delete;

  [[nodiscard]] Step<void> press(const InputButtonDown& down) {
    auto done = session_.send(down);
    pressed_ = done.has_value();
    return done;
  }
  [[nodiscard]] Step<void> release() {
    pressed_ = false;
    return session_.send(release_);
  }

 private:
  ScreenControlSession& session_;
  InputButtonUp release_;
  bool pressed_ = false;
};

// Mendly's pointer goes to the point, and the action waits for its glide.
void point_presence_at(ScreenControlSession& session, ScreenPoint p) {
  if (session.presence) (void)control::post_presence_command(*session.presence, {control::PresenceCommand::PointAt{p.x, p.y}});
  session.control_pointer = p;
  control_wait(session.limits.pointer);
}

// The answer once the real pointer went back: its own failure, else the first one before it,
// else "OK" after the closing wait.
Step<void> answer_after_return(ScreenControlSession& session, Step<void> returned, Step<void> first) {
  if (!returned) return returned;
  if (!first) return first;
  control_wait(session.limits.closing);
  return {};
}

Step<void> check_focus(ScreenControlSession& session) {
  switch (session.finder->focused_element_kind()) {
    case control::kFocusInSettings:
      return {};
    case control::kFocusOnPassword:
      return refused(
          "Typing now would go into a password field: only the user types there. Stop, and tell the user what to "
          "do.");
    default:
      break;
  }
  return refused(fmt::format("The keyboard is not in {0}: click a field in {0} first.", session.app_name));
}

Step<void> run_click(ScreenControlSession& session, const control::action::Click& click) {
  auto p = resolve_action_point(session, click.coordinate);
  if (!p) return std::unexpected(std::move(p).error());
  if (auto inside = check_point_in_settings(session, *p); !inside) return inside;
  point_presence_at(session, *p);
  auto r = session.read_real_pointer();
  if (!r) return std::unexpected(std::move(r).error());
  PointerReturn back(session, *r);
  Step<void> first = session.send(InputMove{*p});
  if (first) {
    control_wait(session.limits.settle);
    for (std::uint32_t k = 1; k <= click.count; ++k) {
      PressedButton button(session, InputButtonUp{*p, click.button, click.modifiers});
      first = button.press(InputButtonDown{*p, click.button, click.modifiers});
      if (!first) break;
      control_wait(session.limits.settle);
      first = button.release();
      if (!first) break;
      if (k < click.count) control_wait(session.limits.click_gap);
    }
  }
  return answer_after_return(session, back.put_back(), std::move(first));
}

// Press at s, twelve held moves to e, release at e even after a failed move.
Step<void> drag_pointer(ScreenControlSession& session, ScreenPoint s, ScreenPoint e) {
  if (auto moved = session.send(InputMove{s}); !moved) return moved;
  control_wait(session.limits.settle);
  PressedButton button(session, InputButtonUp{e, control::MouseButton::left, {}});
  if (auto pressed = button.press(InputButtonDown{s, control::MouseButton::left, {}}); !pressed) return pressed;
  Step<void> moves;
  for (std::uint32_t k = 1; k <= kDragMoves; ++k) {
    control_wait(session.limits.drag_step);
    const ScreenPoint to = k == kDragMoves ? e
                                           : ScreenPoint{s.x + (e.x - s.x) * k / kDragMoves,
                                                         s.y + (e.y - s.y) * k / kDragMoves};
    moves = session.send(InputMove{to});
    if (!moves) break;
  }
  auto released = button.release();
  if (!moves) return moves;
  return released;
}

Step<void> run_drag(ScreenControlSession& session, const control::action::LeftClickDrag& drag) {
  auto s = map_screenshot_point(session, drag.start);
  if (!s) return std::unexpected(std::move(s).error());
  auto e = map_screenshot_point(session, drag.end);
  if (!e) return std::unexpected(std::move(e).error());
  if (auto inside = check_point_in_settings(session, *s); !inside) return inside;
  if (auto inside = check_point_in_settings(session, *e); !inside) return inside;
  point_presence_at(session, *s);
  auto r = session.read_real_pointer();
  if (!r) return std::unexpected(std::move(r).error());
  PointerReturn back(session, *r);
  Step<void> dragged = drag_pointer(session, *s, *e);
  Step<void> returned = back.put_back();
  if (session.presence) (void)control::post_presence_command(*session.presence, {control::PresenceCommand::PointAt{e->x, e->y}});
  session.control_pointer = *e;
  if (!returned) return returned;
  if (!dragged) return dragged;
  control_wait(session.limits.closing);
  return {};
}

Step<void> run_mouse_move(ScreenControlSession& session, const control::action::MouseMove& move) {
  auto p = map_screenshot_point(session, move.coordinate);
  if (!p) return std::unexpected(std::move(p).error());
  if (auto inside = check_point_in_settings(session, *p); !inside) return inside;
  // With the button held the real pointer follows, which drags.
  if (session.held_button) {
    if (auto moved = session.send(InputMove{*p}); !moved) return moved;
  }
  point_presence_at(session, *p);
  return {};
}

Step<void> run_mouse_down(ScreenControlSession& session) {
  if (session.held_button) return refused("The mouse button is already down: use left_mouse_up.");
  if (!session.control_pointer) return refused("Move Mendly's pointer first, with mouse_move.");
  const ScreenPoint at = *session.control_pointer;
  if (auto inside = check_point_in_settings(session, at); !inside) return inside;
  auto r = session.read_real_pointer();
  if (!r) return std::unexpected(std::move(r).error());
  if (auto moved = session.send(InputMove{at}); !moved) return moved;
  // From here the session releases the button and puts the pointer back whenever it goes.
  session.held_button = *r;
  control_wait(session.limits.settle);
  return session.send(InputButtonDown{at, control::MouseButton::left, {}});
}

Step<void> run_mouse_up(ScreenControlSession& session) {
  if (!session.held_button) return refused("The mouse button is not down.");
  const ScreenPoint back_to = *std::exchange(session.held_button, std::nullopt);
  auto c = session.read_real_pointer();
  if (!c) return std::unexpected(std::move(c).error());
  Step<void> released = session.send(InputButtonUp{*c, control::MouseButton::left, {}});
  return answer_after_return(session, session.send(InputMove{back_to}), std::move(released));
}

Step<void> run_scroll(ScreenControlSession& session, const control::action::Scroll& scroll) {
  auto p = resolve_action_point(session, scroll.coordinate);
  if (!p) return std::unexpected(std::move(p).error());
  if (auto inside = check_point_in_settings(session, *p); !inside) return inside;
  point_presence_at(session, *p);
  const auto n = static_cast<std::int32_t>(
      std::min<std::uint64_t>(scroll.amount, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
  control::InputWheel wheel;
  switch (scroll.direction) {
    case control::ScrollDirection::up:
      wheel.vertical = n;
      break;
    case control::ScrollDirection::down:
      wheel.vertical = -n;
      break;
    case control::ScrollDirection::left:
      wheel.horizontal = n;
      break;
    case control::ScrollDirection::right:
      wheel.horizontal = -n;
      break;
  }
  auto r = session.read_real_pointer();
  if (!r) return std::unexpected(std::move(r).error());
  PointerReturn back(session, *r);
  Step<void> first = session.send(InputMove{*p});
  if (first) {
    control_wait(session.limits.settle);
    first = session.send(wheel);
  }
  return answer_after_return(session, back.put_back(), std::move(first));
}

Step<void> run_type(ScreenControlSession& session, const control::action::Type& type) {
  const std::string_view text = type.text;
  // One Unicode scalar value at a time, so that the focus is checked before each.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = base::text::utf8_sequence(text, at).length;
    if (auto focus = check_focus(session); !focus) return focus;
    if (auto typed = session.send(control::InputTypeText{std::string(text.substr(at, length))}); !typed) return typed;
    control_wait(session.limits.after_character);
    at += length;
  }
  control_wait(session.limits.closing);
  return {};
}

Step<void> run_key(ScreenControlSession& session, const control::action::Key& key) {
  const std::uint16_t vk = control::key_to_virtual_key(key.combo.key);
  for (std::uint32_t k = 1; k <= key.repeat; ++k) {
    if (auto focus = check_focus(session); !focus) return focus;
    if (auto down = session.send(control::InputKeyStroke{true, vk, key.combo.modifiers}); !down) return down;
    control_wait(session.limits.settle);
    if (auto up = session.send(control::InputKeyStroke{false, vk, key.combo.modifiers}); !up) return up;
    control_wait(session.limits.settle);
  }
  control_wait(session.limits.closing);
  return {};
}

Step<void> run_wait(const control::action::Wait& wait) {
  std::this_thread::sleep_for(std::chrono::duration<double>(std::max(wait.seconds, 0.0)));
  return {};
}

}  // namespace

Step<void> run_pointer_action(ScreenControlSession& session, const control::ComputerAction& action) {
  return std::visit(
      base::Overloaded{
          [&](const control::action::Click& a) { return run_click(session, a); },
          [&](const control::action::LeftClickDrag& a) { return run_drag(session, a); },
          [&](const control::action::MouseMove& a) { return run_mouse_move(session, a); },
          [&](const control::action::LeftMouseDown&) { return run_mouse_down(session); },
          [&](const control::action::LeftMouseUp&) { return run_mouse_up(session); },
          [&](const control::action::Scroll& a) { return run_scroll(session, a); },
          [&](const control::action::Type& a) { return run_type(session, a); },
          [&](const control::action::Key& a) { return run_key(session, a); },
          [&](const control::action::Wait& a) { return run_wait(a); },
          // The session's own actions never come here.
          [&](const auto&) -> Step<void> { return failed(std::string(kHandsStopped)); },
      },
      action);
}

}  // namespace mendly::app::core::control_steps
