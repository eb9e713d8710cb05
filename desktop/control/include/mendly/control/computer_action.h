#pragma once
// The service's computer actions, parsed and checked into one ComputerAction or into the one
// sentence that tells the service what was wrong. Only names, shapes, numbers and the closed list
// of keys are checked here; what needs the screen is the control worker's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace mendly::control {

struct ModifierSet {
  bool shift = false, ctrl = false, alt = false, cmd = false;  // cmd is the Windows key
  friend bool operator==(const ModifierSet&, const ModifierSet&) = default;
};

enum class NamedKey { Return, Tab, Escape, space, BackSpace, Delete, Up, Down, Left, Right, Page_Up, Page_Down, Home, End };

struct KeyCombo {
  std::variant<NamedKey, char> key;  // a named key, or a letter 'a' to 'z'
  ModifierSet modifiers;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

struct Coordinate {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

enum class MouseButton { left, right };
enum class ScrollDirection { up, down, left, right };

namespace action {
struct Screenshot {
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
struct Zoom {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
struct Click {
  MouseButton button = MouseButton::left;
  std::uint32_t count = 1;
  ModifierSet modifiers;
  std::optional<Coordinate> coordinate;
  friend bool operator==(const Click&, const Click&) = default;
};
struct LeftClickDrag {
  Coordinate start, end;
  friend bool operator==(const LeftClickDrag&, const LeftClickDrag&) = default;
};
struct MouseMove {
  Coordinate coordinate;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct LeftMouseDown {
  friend bool operator==(const LeftMouseDown&, const LeftMouseDown&) = default;
};
struct LeftMouseUp {
  friend bool operator==(const LeftMouseUp&, const LeftMouseUp&) = default;
};
struct CursorPosition {
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};
struct Scroll {
  std::optional<Coordinate> coordinate;
  ScrollDirection direction = ScrollDirection::down;
  std::uint32_t amount = 1;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Type {
  std::string text;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Key {
  KeyCombo combo;
  std::uint32_t repeat = 1;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Wait {
  double seconds = 0;
  friend bool operator==(const Wait&, const Wait&) = default;
};
}  // namespace action

using ComputerAction =
    std::variant<action::Screenshot, action::Zoom, action::Click, action::LeftClickDrag, action::MouseMove,
                 action::LeftMouseDown, action::LeftMouseUp, action::CursorPosition, action::Scroll, action::Type,
                 action::Key, action::Wait>;

// A ComputerAction, or the message for the service.
using ParsedAction = std::variant<ComputerAction, std::string>;

// `name` matched exactly; arguments that are not an object read as an empty one; the arguments
// are read in a fixed order per action and the first message wins.
[[nodiscard]] ParsedAction parse_computer_action(std::string_view name, const nlohmann::json& input);

// The readers, each over the arguments object. Messages are the texts for the service.
using CoordinateArg = std::variant<std::optional<Coordinate>, std::string>;
[[nodiscard]] CoordinateArg parse_coordinate_arg(const nlohmann::json& input, std::string_view key);
using NumberArg = std::variant<std::uint32_t, std::string>;
[[nodiscard]] NumberArg parse_number_arg(const nlohmann::json& input, std::string_view key, std::uint32_t max,
                                         bool default_one);
using ModifiersArg = std::variant<ModifierSet, std::string>;
[[nodiscard]] ModifiersArg parse_modifiers(std::string_view text);
// Adds the modifier the word names; false when it names none.
[[nodiscard]] bool parse_modifier_name(ModifierSet& set, std::string_view word);
using KeyArg = std::variant<KeyCombo, std::string>;
[[nodiscard]] KeyArg parse_key_name(std::string_view text);

// The reply of every action that succeeds without a value of its own.
[[nodiscard]] std::string_view ok_reply();

}  // namespace mendly::control
