#pragma once
// Global shortcuts: a key combination that reaches the program whichever window has the focus.
#include <cstdint>
#include <functional>
#include <string>

namespace mendly::app::shell {

class Shell;

// Modifier keys as flags; combine with |.
enum class Modifiers : std::uint8_t { none = 0, alt = 1, control = 2, shift = 4, super = 8 };

[[nodiscard]] constexpr Modifiers operator|(Modifiers a, Modifiers b) noexcept {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
[[nodiscard]] constexpr bool has_modifier(Modifiers set, Modifiers one) noexcept {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

// The keys the program binds; a backend maps each to its own key code.
enum class Key { space };

struct Shortcut {
  Modifiers modifiers = Modifiers::none;
  Key key = Key::space;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The display form: modifiers in the order Control, Alt, Shift, Super, then the key, joined by
// "+" ("Alt+Space").
[[nodiscard]] std::string shortcut_text(const Shortcut& shortcut);

enum class KeyState { pressed, released };

// Called at every press and every release of the shortcut, on the main-loop thread.
using ShortcutHandler = std::function<void(Shell&, const Shortcut&, KeyState)>;

}  // namespace mendly::app::shell
