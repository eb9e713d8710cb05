#pragma once
// Pointer and keyboard input on behalf of the service. Each InputCommand becomes one batch of
// events handed to Windows in a single call, and every event carries kOwnInputMarker, by which the
// input watch tells the program's own events from the user's. Pauses between commands, their order
// for an action and the checks before them are the control worker's. Called on the control worker
// thread only.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/control/computer_action.h"
#include "mendly/control/geometry.h"
#include "mendly/platform/display.h"
#include "mendly/platform/input.h"

namespace mendly::control {

// In the extra-information field (dwExtraInfo) of every injected event, the rest of it zero.
inline constexpr std::uint64_t kOwnInputMarker = 0x4D4E4459;  // "MNDY"

// Points are physical screen pixels.
struct InputMove {
  ScreenPoint point;
};
struct InputButtonDown {
  ScreenPoint point;
  MouseButton button = MouseButton::left;
  ModifierSet modifiers;
};
struct InputButtonUp {
  ScreenPoint point;
  MouseButton button = MouseButton::left;
  ModifierSet modifiers;
};
// Notches: a positive vertical count scrolls up, a positive horizontal one scrolls left.
struct InputWheel {
  std::int32_t vertical = 0, horizontal = 0;
};
struct InputKeyStroke {
  bool down = true;
  std::uint16_t virtual_key = 0;
  ModifierSet modifiers;
};
struct InputTypeText {
  std::string text;  // UTF-8
};
using InputCommand = std::variant<InputMove, InputButtonDown, InputButtonUp, InputWheel, InputKeyStroke, InputTypeText>;

inline constexpr std::string_view kInputNotTaken =
    "Windows took no input: an administrator's window or its secure desktop may have the screen";
inline constexpr std::string_view kNoPointerPosition = "Windows gave no pointer position";

// The events of one command, in order, with absolute coordinates over `screen`: modifiers pressed
// shift, ctrl, alt, cmd and released in reverse; the wheel's data saturating at the 32-bit limits.
[[nodiscard]] std::vector<platform::InputRecord> input_events(const InputCommand& command,
                                                              const platform::VirtualScreen& screen);

// dx or dy of a pointer event: round((v - origin) * 65535 / max(extent - 1, 1)), half away from
// zero, saturating to 32 bits, NaN to 0.
[[nodiscard]] std::int32_t absolute_coordinate(double v, std::int32_t origin, std::int32_t extent);

// Done only when Windows took every event; an empty batch is done without calling Windows.
[[nodiscard]] std::expected<void, std::string> send_input_events(platform::Input& input,
                                                                 const platform::Display& display,
                                                                 const InputCommand& command);

// The virtual-key code of a key: the named keys' table, a letter's upper-case code, else the
// character's low 8 bits.
[[nodiscard]] std::uint16_t key_to_virtual_key(const std::variant<NamedKey, char>& key);

[[nodiscard]] std::expected<ScreenPoint, std::string> read_cursor_position(const platform::Input& input);

}  // namespace mendly::control
