// Input injection through the input port (see mendly/control/input_injection.h).
#include "mendly/control/input_injection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"

namespace mendly::control {
namespace {

using platform::InputRecord;
using platform::KeyInput;
using platform::PointerInput;

// These flags and key codes are the values Windows defines for SendInput, so they must not be
// renumbered.
constexpr std::uint32_t kMouseMove = 0x0001;
constexpr std::uint32_t kMouseLeftDown = 0x0002;
constexpr std::uint32_t kMouseLeftUp = 0x0004;
constexpr std::uint32_t kMouseRightDown = 0x0008;
constexpr std::uint32_t kMouseRightUp = 0x0010;
constexpr std::uint32_t kMouseWheel = 0x0800;
constexpr std::uint32_t kMouseHWheel = 0x1000;
constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
constexpr std::uint32_t kMouseAbsolute = 0x8000;
constexpr std::uint32_t kKeyExtended = 0x0001;
constexpr std::uint32_t kKeyUp = 0x0002;
constexpr std::uint32_t kKeyUnicode = 0x0004;
// One wheel notch in Windows units.
constexpr std::int64_t kWheelDelta = 120;

constexpr std::uint16_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLeftWin = 0x5B;

// Holds a large wheel count at the 32-bit limit; a plain cast could wrap and turn the scroll
// direction round.
std::int32_t saturate_to_int32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// These keys share their codes with the numeric keypad, and the extended flag is what tells the
// two apart.
bool is_extended_key(std::uint16_t vk) {
  // Page Up, Page Down, End, Home, the four arrows, Insert and Delete.
  return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E;
}

// Each record built in this file carries kOwnInputMarker, so that our own input can be told from
// the user's. A new kind of record needs it too.
KeyInput key_event(std::uint16_t vk, bool up) {
  return {.virtual_key = vk, .flags = (up ? kKeyUp : 0u) | (is_extended_key(vk) ? kKeyExtended : 0u),
          .extra_info = kOwnInputMarker};
}

// The order here is the order of pressing; release_modifiers walks the same list backwards, so
// keys come up nested: Shift, Ctrl down, then Ctrl, Shift up.
std::vector<std::uint16_t> modifier_keys(const ModifierSet& m) {
  std::vector<std::uint16_t> keys;
  if (m.shift) keys.push_back(kVkShift);
  if (m.ctrl) keys.push_back(kVkControl);
  if (m.alt) keys.push_back(kVkMenu);
  if (m.cmd) keys.push_back(kVkLeftWin);
  return keys;
}

void press_modifiers(std::vector<InputRecord>& out, const ModifierSet& m) {
  for (std::uint16_t vk : modifier_keys(m)) out.emplace_back(key_event(vk, false));
}

void release_modifiers(std::vector<InputRecord>& out, const ModifierSet& m) {
  const std::vector<std::uint16_t> keys = modifier_keys(m);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.emplace_back(key_event(*it, true));
}

// Each button event also carries an absolute move, so the click lands on its point wherever the
// pointer was before. The virtual desk flag makes the coordinates span all displays and not just
// the primary one.
PointerInput pointer_event(ScreenPoint p, const platform::VirtualScreen& screen, std::uint32_t button_flag) {
  return {.dx = absolute_coordinate(p.x, screen.left, screen.width),
          .dy = absolute_coordinate(p.y, screen.top, screen.height),
          .flags = kMouseMove | kMouseVirtualDesk | kMouseAbsolute | button_flag,
          .extra_info = kOwnInputMarker};
}

}  // namespace

// Maps a pixel to the 0..65535 range that Windows uses for absolute moves, the last pixel landing
// on 65535. With origin -1920 and extent 3840, -1920 gives 0, 0 gives 32776 and 1919 gives 65535.
// Points off the screen are not pulled in; they just map outside that range.
std::int32_t absolute_coordinate(double v, std::int32_t origin, std::int32_t extent) {
  // Dividing by extent - 1 makes the last pixel reach the end of the range. The floor of 1 avoids
  // a division by zero for an extent of 1 or less.
  const double span = std::max(static_cast<double>(extent) - 1.0, 1.0);
  const double scaled = std::round((v - origin) * 65535.0 / span);
  // Not a number and out-of-range values are settled before the cast, which would be undefined for
  // them.
  if (std::isnan(scaled)) return 0;
  if (scaled <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (scaled >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

// Turns one command into the records to inject, without sending anything. Presses and releases are
// separate commands, so modifiers pressed with a down stay held until an up with the same
// modifiers is sent.
std::vector<InputRecord> input_events(const InputCommand& command, const platform::VirtualScreen& screen) {
  std::vector<InputRecord> out;
  std::visit(base::Overloaded{
                 [&](const InputMove& c) { out.emplace_back(pointer_event(c.point, screen, 0)); },
                 [&](const InputButtonDown& c) {
                   // Modifiers go down before the button and come up after it, so the target sees
                   // them held at both ends of the click.
                   press_modifiers(out, c.modifiers);
                   out.emplace_back(pointer_event(
                       c.point, screen, c.button == MouseButton::left ? kMouseLeftDown : kMouseRightDown));
                 },
                 [&](const InputButtonUp& c) {
                   out.emplace_back(
                       pointer_event(c.point, screen, c.button == MouseButton::left ? kMouseLeftUp : kMouseRightUp));
                   release_modifiers(out, c.modifiers);
                 },
                 [&](const InputWheel& c) {
                   // Wheel records carry no move flag and leave the pointer where it is, so the
                   // scroll applies at its current position. A count of -2 becomes -240. A zero
                   // direction adds no record, and zero in both leaves the list empty.
                   if (c.vertical != 0) {
                     out.emplace_back(PointerInput{.mouse_data = saturate_to_int32(c.vertical * kWheelDelta),
                                                   .flags = kMouseWheel, .extra_info = kOwnInputMarker});
                   }
                   if (c.horizontal != 0) {
                     // Windows scrolls right for a positive horizontal count; ours means left.
                     out.emplace_back(PointerInput{.mouse_data = saturate_to_int32(-(c.horizontal * kWheelDelta)),
                                                   .flags = kMouseHWheel, .extra_info = kOwnInputMarker});
                   }
                 },
                 [&](const InputKeyStroke& c) {
                   if (c.down) {
                     press_modifiers(out, c.modifiers);
                     out.emplace_back(key_event(c.virtual_key, false));
                   } else {
                     out.emplace_back(key_event(c.virtual_key, true));
                     release_modifiers(out, c.modifiers);
                   }
                 },
                 [&](const InputTypeText& c) {
                   // Text goes in as UTF-16 units and not as keys, so it does not depend on the
                   // keyboard layout. A character outside the basic plane, such as U+1F600, is two
                   // units and so four records, which must stay in this order.
                   for (char16_t unit : base::text::utf8_to_utf16(c.text)) {
                     out.emplace_back(KeyInput{.scan_code = unit, .flags = kKeyUnicode, .extra_info = kOwnInputMarker});
                     out.emplace_back(
                         KeyInput{.scan_code = unit, .flags = kKeyUnicode | kKeyUp, .extra_info = kOwnInputMarker});
                   }
                 },
             },
             command);
  return out;
}

std::expected<void, std::string> send_input_events(platform::Input& input, const platform::Display& display,
                                                   const InputCommand& command) {
  // The virtual screen is read afresh for each command: displays come and go.
  const std::vector<InputRecord> events = input_events(command, display.virtual_screen());
  // A command can legitimately produce nothing, such as empty text; that counts as success.
  if (events.empty()) return {};
  // A short count fails the whole command. Records already taken are not undone or sent again.
  if (input.send(events) != events.size()) return std::unexpected(std::string{kInputNotTaken});
  return {};
}

std::uint16_t key_to_virtual_key(const std::variant<NamedKey, char>& key) {
  if (const char* c = std::get_if<char>(&key)) {
    // Virtual key codes for letters are the upper-case ASCII codes, so "a" becomes 0x41. Upper
    // case adds no Shift here; that has to come from the modifiers.
    if (*c >= 'a' && *c <= 'z') return static_cast<std::uint16_t>(*c - 'a' + 'A');
    return static_cast<std::uint8_t>(*c);
  }
  switch (std::get<NamedKey>(key)) {
    case NamedKey::Return: return 0x0D;
    case NamedKey::Tab: return 0x09;
    case NamedKey::Escape: return 0x1B;
    case NamedKey::space: return 0x20;
    case NamedKey::BackSpace: return 0x08;
    case NamedKey::Delete: return 0x2E;
    case NamedKey::Up: return 0x26;
    case NamedKey::Down: return 0x28;
    case NamedKey::Left: return 0x25;
    case NamedKey::Right: return 0x27;
    case NamedKey::Page_Up: return 0x21;
    case NamedKey::Page_Down: return 0x22;
    case NamedKey::Home: return 0x24;
    case NamedKey::End: return 0x23;
  }
  // Reached only for a value outside the enumerators above.
  return 0;
}

std::expected<ScreenPoint, std::string> read_cursor_position(const platform::Input& input) {
  const auto point = input.cursor_position();
  if (!point) return std::unexpected(std::string{kNoPointerPosition});
  return ScreenPoint{static_cast<double>(point->x), static_cast<double>(point->y)};
}

}  // namespace mendly::control
