/*
 * Turns an action name and its JSON input into a ComputerAction, or into a message saying what was
 * wrong with the input. parse_computer_action picks a branch by exact name and hands the members
 * it needs to small parsers, which mostly answer with a variant of a value or a message. The first
 * message met is returned at once, so the order of the checks decides what is reported when
 * several members are bad. Coordinates are checked for shape and type, not against the size of a
 * screenshot. No state is kept between calls.
 */
#include "mendly/control/computer_action.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "mendly/base/text.h"

namespace mendly::control {
namespace {

using nlohmann::json;

// Quoted to the caller by key_message. It is written by hand, not derived from kKeySpellings or
// the rules in parse_key_name, so a change to either has to be repeated here.
constexpr std::string_view kKeysThatWork =
    "Return, Tab, Escape, space, BackSpace, Delete, Up, Down, Left, Right, Page_Up, Page_Down, Home, End, "
    "shift with Tab or an arrow, ctrl+a and ctrl+f";

struct KeySpelling {
  std::string_view spelling;
  NamedKey key;
};

// Spellings must be lower case, because parse_key_name compares them with lowercased input. The
// length is stated by hand: too few rows would still compile and leave entries with an empty
// spelling.
constexpr std::array<KeySpelling, 27> kKeySpellings{{
    {"return", NamedKey::Return},       {"enter", NamedKey::Return},        {"kp_enter", NamedKey::Return},
    {"tab", NamedKey::Tab},             {"escape", NamedKey::Escape},       {"esc", NamedKey::Escape},
    {"space", NamedKey::space},         {"backspace", NamedKey::BackSpace}, {"back_space", NamedKey::BackSpace},
    {"delete", NamedKey::Delete},       {"del", NamedKey::Delete},          {"up", NamedKey::Up},
    {"arrowup", NamedKey::Up},          {"down", NamedKey::Down},           {"arrowdown", NamedKey::Down},
    {"left", NamedKey::Left},           {"arrowleft", NamedKey::Left},      {"right", NamedKey::Right},
    {"arrowright", NamedKey::Right},    {"page_up", NamedKey::Page_Up},     {"pageup", NamedKey::Page_Up},
    {"prior", NamedKey::Page_Up},       {"page_down", NamedKey::Page_Down}, {"pagedown", NamedKey::Page_Down},
    {"next", NamedKey::Page_Down},      {"home", NamedKey::Home},           {"end", NamedKey::End},
}};

// A missing member and a null one are the same: absent.
const json* action_arg(const json& input, std::string_view key) {
  // Input that is not an object counts as having no members, so a required member is then reported
  // as missing.
  if (!input.is_object()) return nullptr;
  const auto it = input.find(key);
  if (it == input.end() || it->is_null()) return nullptr;
  // The pointer leads into input and is good only while input lives unchanged.
  return &*it;
}

// Integers and fractions both pass, but a number written as text, such as "5", does not. The
// finite check matters to the range test in parse_number_arg: a NaN is neither below 1 nor above
// max and would slip through it.
std::optional<double> finite_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Half away from zero, saturating at the 64-bit limits.
std::int64_t rounded_i64(double d) {
  const double r = std::round(d);
  // The bound is 2^63, which a double holds exactly while the largest 64-bit integer does not fit
  // one. Hence >= here: casting 2^63 itself would be undefined.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A whole JSON integer is taken exactly, so a coordinate beyond 2^53 saturates rather than moves.
std::optional<std::int64_t> coordinate_part(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  const auto d = finite_number(value);
  if (!d) return std::nullopt;
  // Fractions go to the nearest whole pixel: 10.5 becomes 11 and -10.5 becomes -11.
  return rounded_i64(*d);
}

// Gives at least one part, even for empty text, which is what lets parse_key_name call back()
// unchecked. "ctrl + a" gives "ctrl" and "a"; "shift+" gives "shift" and an empty part. The parts
// are views, so the text must outlive them.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto plus = text.find('+');
    parts.push_back(base::text::trim_text(text.substr(0, plus)));
    if (plus == std::string_view::npos) return parts;
    text.remove_prefix(plus + 1);
  }
}

// Callers pass the whole text they were given, not just the part that failed, so the reader sees
// the full combination.
std::string key_message(std::string_view text) {
  return fmt::format("\"{}\" is not a key Mendly presses here. Keys that work: {}. Type words with the type action.",
                     text, kKeysThatWork);
}

// A text member: absent, a text, or the message "text must be text.".
using TextArg = std::variant<std::optional<std::string>, std::string>;
TextArg text_member(const json& input) {
  const json* value = action_arg(input, "text");
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return std::string("text must be text.");
  // The explicit optional is needed: a bare string would select the variant's other alternative
  // and turn good text into an error message.
  return std::optional<std::string>{value->get<std::string>()};
}

// Returns the refusal, not the text: nullopt means the action may go on. Absent, null and blank
// text pass, while "shift" on a scroll gives "scroll takes no modifier keys here."
std::optional<std::string> parse_text_arg(const json& input, std::string_view action_name) {
  auto text = text_member(input);
  if (auto* message = std::get_if<std::string>(&text)) return *message;
  const auto& value = std::get<std::optional<std::string>>(text);
  if (!value || base::text::trim_text(*value).empty()) return std::nullopt;
  return fmt::format("{} takes no modifier keys here.", action_name);
}

// Serves the left, right, double and triple clicks, which differ only in button and count. The
// coordinate is optional: when absent, the Click carries an empty one. Here text names the
// modifiers to hold.
ParsedAction parse_click_action(const json& input, MouseButton button, std::uint32_t count) {
  auto coordinate = parse_coordinate_arg(input, "coordinate");
  if (auto* message = std::get_if<std::string>(&coordinate)) return *message;
  ModifierSet modifiers;
  auto text = text_member(input);
  if (auto* message = std::get_if<std::string>(&text)) return *message;
  if (const auto& value = std::get<std::optional<std::string>>(text)) {
    // Text that is present but empty also gets here and is refused as an unknown modifier, whereas
    // parse_text_arg lets blank text pass.
    auto parsed = parse_modifiers(*value);
    if (auto* message = std::get_if<std::string>(&parsed)) return *message;
    modifiers = std::get<ModifierSet>(parsed);
  }
  // parse_modifiers accepts all four modifiers, so the narrower rule for clicks is applied
  // afterwards. "ctrl+shift" is refused as a whole rather than clicked with shift alone.
  if (modifiers.ctrl || modifiers.alt) return std::string("Only shift and cmd work with a click here.");
  return ComputerAction{action::Click{button, count, modifiers, std::get<std::optional<Coordinate>>(coordinate)}};
}

// Settles only absence and type; the caller decides that a duration is required and which range it
// may have.
std::variant<std::optional<double>, std::string> parse_wait_duration(const json& input) {
  const json* value = action_arg(input, "duration");
  if (value == nullptr) return std::optional<double>{};
  const auto d = finite_number(*value);
  if (!d) return std::string("duration must be a number.");
  return std::optional<double>{*d};
}

std::variant<ScrollDirection, std::string> parse_scroll_direction(const json& input) {
  const json* value = action_arg(input, "scroll_direction");
  if (value != nullptr && !value->is_string()) return std::string("scroll_direction must be text.");
  if (value != nullptr) {
    // The match is exact, so "Up" falls through to the same message as a missing member.
    const auto& word = value->get_ref<const std::string&>();
    if (word == "up") return ScrollDirection::up;
    if (word == "down") return ScrollDirection::down;
    if (word == "left") return ScrollDirection::left;
    if (word == "right") return ScrollDirection::right;
  }
  return std::string("scroll_direction must be up, down, left or right.");
}

// Line breaks and tabs included: below U+0020 and U+007F to U+009F.
bool is_action_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

ParsedAction parse_type(const json& input) {
  auto text = text_member(input);
  if (auto* message = std::get_if<std::string>(&text)) return *message;
  const auto& value = std::get<std::optional<std::string>>(text);
  if (!value || value->empty()) return std::string("type needs text.");
  // The limit goes by count_chars, not by the byte length of the string; exactly 100 passes. The
  // text is never trimmed, so leading and trailing spaces are kept.
  if (base::text::count_chars(*value) > 100) return std::string("type takes at most 100 characters at a time.");
  for (std::string_view rest = *value; !rest.empty();) {
    const auto decoded = base::text::decode_utf8_char(rest);
    if (is_action_control(decoded.value)) {
      return std::string("type takes one line of plain text: press Return or Tab with key.");
    }
    // Moving on by at least one byte keeps the loop finite even if the decoder reports a length of
    // 0.
    rest.remove_prefix(std::max<std::size_t>(decoded.length, 1));
  }
  return ComputerAction{action::Type{*value}};
}

ParsedAction parse_zoom(const json& input) {
  const json* value = action_arg(input, "region");
  // One message covers each way a region can fail: absent, wrong shape, a part that is no number,
  // or edges out of order.
  const std::string message = "region must be [left, top, right, bottom], pixels of the screenshot.";
  if (value == nullptr || !value->is_array() || value->size() != 4) return message;
  std::array<std::int64_t, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto part = coordinate_part((*value)[i]);
    if (!part) return message;
    parts[i] = *part;
  }
  // Tested after rounding, so [10.2, 0, 10.4, 5] becomes 10 to 10 and is refused as having no
  // width. Negative edges, or ones beyond the screenshot, still pass, as its size is not known
  // here.
  if (parts[0] >= parts[2] || parts[1] >= parts[3]) return message;
  return ComputerAction{action::Zoom{parts[0], parts[1], parts[2], parts[3]}};
}

}  // namespace

std::string_view ok_reply() {
  return "OK";
}

// Absent gives an empty optional, leaving the caller to decide whether the coordinate is required;
// present but malformed gives a message. Exactly two elements are needed, so [1, 2, 3] is refused.
CoordinateArg parse_coordinate_arg(const json& input, std::string_view key) {
  const json* value = action_arg(input, key);
  if (value == nullptr) return std::optional<Coordinate>{};
  if (value->is_array() && value->size() == 2) {
    const auto x = coordinate_part((*value)[0]);
    const auto y = coordinate_part((*value)[1]);
    if (x && y) return std::optional<Coordinate>{Coordinate{*x, *y}};
  }
  return fmt::format("{} must be [x, y], pixels of the screenshot.", key);
}

// default_one decides what an absent or null member means: 1 when set, otherwise a message that
// the member is needed.
NumberArg parse_number_arg(const json& input, std::string_view key, std::uint32_t max, bool default_one) {
  const json* value = action_arg(input, key);
  if (value == nullptr) {
    if (default_one) return std::uint32_t{1};
    return fmt::format("{} is needed.", key);
  }
  const auto d = finite_number(*value);
  if (!d) return fmt::format("{} must be a number.", key);
  // The range is tested before rounding, which keeps the rounded result within 1 to max. With max
  // 15, 2.5 becomes 3, 0.9 is refused although it would round to 1, and 15.2 is refused too.
  if (*d < 1 || *d > max) return fmt::format("{} must be 1 to {}.", key, max);
  return static_cast<std::uint32_t>(std::round(*d));
}

// Adds to the set instead of replacing it, so callers can gather several names in turn and a
// repeated name changes nothing. An unknown word returns false and leaves the set as it was. The
// word must come already trimmed, as split_plus delivers it.
bool parse_modifier_name(ModifierSet& set, std::string_view word) {
  const std::string w = base::text::ascii_lowercase(word);
  if (w == "shift") {
    set.shift = true;
  } else if (w == "ctrl" || w == "control") {
    set.ctrl = true;
  } else if (w == "alt" || w == "opt" || w == "option") {
    set.alt = true;
  } else if (w == "cmd" || w == "win" || w == "meta" || w == "super" || w == "command") {
    set.cmd = true;
  } else {
    return false;
  }
  return true;
}

// Every part must be a modifier: "shift+cmd" sets both, while "shift+" fails on its empty second
// part.
ModifiersArg parse_modifiers(std::string_view text) {
  ModifierSet set;
  for (std::string_view part : split_plus(text)) {
    if (!parse_modifier_name(set, part)) {
      return fmt::format("\"{}\" is not a modifier key (shift, ctrl, alt or cmd).", part);
    }
  }
  return set;
}

// The last part is the key and those before it are modifiers. "Shift+Tab" splits in two, sets
// shift, finds "tab" in the table and passes, because Tab allows shift alone. A lone "+" gives two
// empty parts and is refused.
KeyArg parse_key_name(std::string_view text) {
  const auto parts = split_plus(text);
  ModifierSet modifiers;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parse_modifier_name(modifiers, parts[i])) return key_message(text);
  }
  const std::string key = base::text::ascii_lowercase(parts.back());
  if (key.empty()) return key_message(text);
  const ModifierSet none;
  const ModifierSet shift_alone{.shift = true};
  for (const KeySpelling& s : kKeySpellings) {
    if (s.spelling != key) continue;
    const bool arrow_or_tab = s.key == NamedKey::Tab || s.key == NamedKey::Up || s.key == NamedKey::Down ||
                              s.key == NamedKey::Left || s.key == NamedKey::Right;
    // Whole sets are compared, so any extra modifier refuses the key: shift+Up passes,
    // ctrl+shift+Up does not.
    const bool allowed = modifiers == none || (arrow_or_tab && modifiers == shift_alone);
    if (!allowed) return key_message(text);
    return KeyCombo{s.key, modifiers};
  }
  // Letters are not in the table. Only a and f pass, and only with ctrl alone; a plain "a" ends in
  // the message that points to the type action. Case is already gone, so "Ctrl+A" equals "ctrl+a".
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    const ModifierSet ctrl_alone{.ctrl = true};
    if (modifiers == ctrl_alone && (key[0] == 'a' || key[0] == 'f')) return KeyCombo{key[0], modifiers};
  }
  return key_message(text);
}

// Names are matched case-sensitively and untrimmed. Members that a branch does not read are
// ignored, so a screenshot accepts any input.
ParsedAction parse_computer_action(std::string_view name, const json& input) {
  if (name == "screenshot") return ComputerAction{action::Screenshot{}};
  if (name == "left_mouse_down") return ComputerAction{action::LeftMouseDown{}};
  if (name == "left_mouse_up") return ComputerAction{action::LeftMouseUp{}};
  if (name == "cursor_position") return ComputerAction{action::CursorPosition{}};
  if (name == "left_click") return parse_click_action(input, MouseButton::left, 1);
  if (name == "right_click") return parse_click_action(input, MouseButton::right, 1);
  if (name == "double_click") return parse_click_action(input, MouseButton::left, 2);
  if (name == "triple_click") return parse_click_action(input, MouseButton::left, 3);
  if (name == "middle_click") return std::string("middle_click is not available here: use left_click.");
  if (name == "hold_key") return std::string("hold_key is not available here.");
  if (name == "mouse_move") {
    auto coordinate = parse_coordinate_arg(input, "coordinate");
    if (auto* message = std::get_if<std::string>(&coordinate)) return *message;
    const auto& c = std::get<std::optional<Coordinate>>(coordinate);
    if (!c) return std::string("coordinate is needed.");
    return ComputerAction{action::MouseMove{*c}};
  }
  if (name == "left_click_drag") {
    // Modifiers are refused before the points are read, and the start is checked before the end;
    // both points are required, unlike the coordinate of a click or a scroll.
    if (auto message = parse_text_arg(input, name)) return *message;
    auto start = parse_coordinate_arg(input, "start_coordinate");
    if (auto* message = std::get_if<std::string>(&start)) return *message;
    const auto& s = std::get<std::optional<Coordinate>>(start);
    if (!s) return std::string("start_coordinate is needed.");
    auto end = parse_coordinate_arg(input, "coordinate");
    if (auto* message = std::get_if<std::string>(&end)) return *message;
    const auto& e = std::get<std::optional<Coordinate>>(end);
    if (!e) return std::string("coordinate is needed.");
    return ComputerAction{action::LeftClickDrag{*s, *e}};
  }
  if (name == "zoom") return parse_zoom(input);
  if (name == "scroll") {
    if (auto message = parse_text_arg(input, "scroll")) return *message;
    auto coordinate = parse_coordinate_arg(input, "coordinate");
    if (auto* message = std::get_if<std::string>(&coordinate)) return *message;
    auto direction = parse_scroll_direction(input);
    if (auto* message = std::get_if<std::string>(&direction)) return *message;
    auto amount = parse_number_arg(input, "scroll_amount", 15, false);
    if (auto* message = std::get_if<std::string>(&amount)) return *message;
    return ComputerAction{action::Scroll{std::get<std::optional<Coordinate>>(coordinate),
                                         std::get<ScrollDirection>(direction), std::get<std::uint32_t>(amount)}};
  }
  if (name == "type") return parse_type(input);
  if (name == "key") {
    auto text = text_member(input);
    if (auto* message = std::get_if<std::string>(&text)) return *message;
    const auto& value = std::get<std::optional<std::string>>(text);
    if (!value) return std::string("key needs text: the key to press.");
    // Empty text is not caught above; parse_key_name refuses it.
    auto combo = parse_key_name(*value);
    if (auto* message = std::get_if<std::string>(&combo)) return *message;
    // An absent repeat means one press; a given one may be 1 to 10.
    auto repeat = parse_number_arg(input, "repeat", 10, true);
    if (auto* message = std::get_if<std::string>(&repeat)) return *message;
    return ComputerAction{action::Key{std::get<KeyCombo>(combo), std::get<std::uint32_t>(repeat)}};
  }
  if (name == "wait") {
    auto duration = parse_wait_duration(input);
    if (auto* message = std::get_if<std::string>(&duration)) return *message;
    const auto& d = std::get<std::optional<double>>(duration);
    if (!d) return std::string("wait needs a duration.");
    if (*d > 0 && *d <= 5) return ComputerAction{action::Wait{*d}};
    return std::string("wait takes 0 to 5 seconds: Settings answers sooner.");
  }
  return fmt::format("{} is not a computer action Mendly runs.", name);
}

}  // namespace mendly::control
