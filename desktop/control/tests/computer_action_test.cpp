/*
 * Runs parse_computer_action over a table of action names and JSON inputs and compares each result
 * with the exact action or the exact refusal wording. Both outcomes fit in ParsedAction, so one
 * equality check covers accepted and refused input alike. Small builders make the click and key
 * values, and another builds the refusal that many key rows share. Some inputs carry two faults at
 * once, which pins the order in which the parser checks its arguments. A separate case calls
 * parse_coordinate_arg directly with numbers far beyond 64 bits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/control/computer_action.h"

namespace mendly::control {
namespace {

using nlohmann::json;

// Ends each refusal built by key_refusal and is compared character for character, so a change to
// the parser's wording or to the order of the keys must be made here too. KP_Enter is accepted as
// Return in the table below although this list does not name it.
const std::string kKeyList =
    "Keys that work: Return, Tab, Escape, space, BackSpace, Delete, Up, Down, Left, Right, Page_Up, Page_Down, "
    "Home, End, shift with Tab or an arrow, ctrl+a and ctrl+f. Type words with the type action.";

// Quotes the whole text the caller sent, not just the part that failed: "shift+Return" comes back
// entire, and empty text gives a bare pair of quotes. The view is copied into a std::string first
// because a string literal and a string_view cannot be joined with +.
std::string key_refusal(std::string_view text) {
  return "\"" + std::string(text) + "\" is not a key Mendly presses here. " + kKeyList;
}

struct ActionRow {
  const char* note;
  std::string name;
  // Need not be an object: one row passes an array and wants the same click as for an object with
  // no members.
  json input;
  // Either a ComputerAction or the refusal as a std::string.
  ParsedAction want;
};

// The defaults stand for input that names no modifier and no point. A missing or null coordinate
// must stay nullopt here, so the parser passes the absence on instead of making up a point. Double
// and triple clicks are the same action with a count of 2 or 3.
ComputerAction click(MouseButton button, std::uint32_t count, ModifierSet mods = {},
                     std::optional<Coordinate> at = std::nullopt) {
  return action::Click{button, count, mods, at};
}

// A letter is given in lower case, because the parser folds it: "ctrl+A" wants 'a' with ctrl. The
// repeat of 1 is what the parser gives when the input has no repeat.
ComputerAction key(std::variant<NamedKey, char> k, ModifierSet mods = {}, std::uint32_t repeat = 1) {
  return action::Key{KeyCombo{k, mods}, repeat};
}

TEST(ComputerActionTest, ParsesEveryActionOrSaysWhatWasWrong) {
  // Exactly at the limit for type. The row that appends one é has 101 characters, which take 102
  // bytes in UTF-8.
  const std::string hundred(100, 'x');
  // Rounding goes half away from zero, so 10.5 becomes 11, -3.5 becomes -4 and a repeat of 1.5
  // becomes 2. The repeat limit is tested before that: 10.4 would round to an allowed 10, yet it
  // is refused. Where two arguments are wrong, the wanted text shows which is checked first:
  // coordinate before modifiers on a click, modifiers before the amount on a scroll, text before
  // repeat on a key. Blank text of two spaces counts as no modifier on a scroll, while empty text
  // on a click is refused.
  const ActionRow rows[] = {
      {"screenshot reads nothing", "screenshot", json{{"text", 5}}, ComputerAction{action::Screenshot{}}},
      {"not an object is an empty object", "left_click", json::array({1, 2}), click(MouseButton::left, 1)},
      {"half away from zero", "left_click", json{{"coordinate", {10.5, -3.5}}},
       click(MouseButton::left, 1, {}, Coordinate{11, -4})},
      {"null is absent", "left_click", json{{"coordinate", nullptr}}, click(MouseButton::left, 1)},
      {"three numbers", "left_click", json{{"coordinate", {1, 2, 3}}},
       std::string("coordinate must be [x, y], pixels of the screenshot.")},
      {"text coordinate", "left_click", json{{"coordinate", {"1", 2}}},
       std::string("coordinate must be [x, y], pixels of the screenshot.")},
      {"shift and cmd", "left_click", json{{"text", "Shift + CMD"}},
       click(MouseButton::left, 1, {.shift = true, .cmd = true})},
      {"ctrl refused on a click", "left_click", json{{"text", "ctrl"}},
       std::string("Only shift and cmd work with a click here.")},
      {"empty modifier text", "left_click", json{{"text", ""}},
       std::string("\"\" is not a modifier key (shift, ctrl, alt or cmd).")},
      {"unknown modifier, trimmed", "right_click", json{{"text", "shift+ hyper "}},
       std::string("\"hyper\" is not a modifier key (shift, ctrl, alt or cmd).")},
      {"modifier text not text", "left_click", json{{"text", 3}}, std::string("text must be text.")},
      {"coordinate checked first", "left_click", json{{"coordinate", 1}, {"text", "ctrl"}},
       std::string("coordinate must be [x, y], pixels of the screenshot.")},
      {"right button", "right_click", json::object(), click(MouseButton::right, 1)},
      {"double", "double_click", json::object(), click(MouseButton::left, 2)},
      {"triple", "triple_click", json::object(), click(MouseButton::left, 3)},
      {"middle", "middle_click", json::object(), std::string("middle_click is not available here: use left_click.")},
      {"hold_key", "hold_key", json::object(), std::string("hold_key is not available here.")},
      {"capitalised name", "Left_Click", json::object(),
       std::string("Left_Click is not a computer action Mendly runs.")},
      {"unknown name", "right_mouse_down", json::object(),
       std::string("right_mouse_down is not a computer action Mendly runs.")},
      {"move needs a coordinate", "mouse_move", json::object(), std::string("coordinate is needed.")},
      {"move", "mouse_move", json{{"coordinate", {5, 6}}}, ComputerAction{action::MouseMove{{5, 6}}}},
      {"drag refuses modifiers first", "left_click_drag", json{{"text", "shift"}},
       std::string("left_click_drag takes no modifier keys here.")},
      {"drag needs a start", "left_click_drag", json{{"coordinate", {1, 1}}},
       std::string("start_coordinate is needed.")},
      {"drag needs an end", "left_click_drag", json{{"start_coordinate", {1, 1}}},
       std::string("coordinate is needed.")},
      {"drag", "left_click_drag", json{{"start_coordinate", {1, 2}}, {"coordinate", {3, 4}}},
       ComputerAction{action::LeftClickDrag{{1, 2}, {3, 4}}}},
      {"zoom", "zoom", json{{"region", {0, 0, 10.4, 20}}}, ComputerAction{action::Zoom{0, 0, 10, 20}}},
      {"zoom left must be below right", "zoom", json{{"region", {100, 50, 100, 80}}},
       std::string("region must be [left, top, right, bottom], pixels of the screenshot.")},
      {"zoom needs a region", "zoom", json::object(),
       std::string("region must be [left, top, right, bottom], pixels of the screenshot.")},
      {"scroll direction is case-sensitive", "scroll", json{{"scroll_direction", "Up"}, {"scroll_amount", 1}},
       std::string("scroll_direction must be up, down, left or right.")},
      {"scroll direction not text", "scroll", json{{"scroll_direction", 1}},
       std::string("scroll_direction must be text.")},
      {"scroll needs an amount", "scroll", json{{"scroll_direction", "down"}},
       std::string("scroll_amount is needed.")},
      {"scroll with a modifier", "scroll", json{{"text", "shift"}, {"scroll_direction", "down"}},
       std::string("scroll takes no modifier keys here.")},
      {"scroll with blank text", "scroll",
       json{{"text", "  "}, {"scroll_direction", "down"}, {"scroll_amount", 15}, {"coordinate", {1, 2}}},
       ComputerAction{action::Scroll{Coordinate{1, 2}, ScrollDirection::down, 15}}},
      {"scroll amount past its limit", "scroll", json{{"scroll_direction", "up"}, {"scroll_amount", 16}},
       std::string("scroll_amount must be 1 to 15.")},
      {"type 100 characters", "type", json{{"text", hundred}}, ComputerAction{action::Type{hundred}}},
      {"type 101 characters", "type", json{{"text", hundred + "é"}},
       std::string("type takes at most 100 characters at a time.")},
      {"type a tab", "type", json{{"text", "a\tb"}},
       std::string("type takes one line of plain text: press Return or Tab with key.")},
      {"type C1 control", "type", json{{"text", "a\xC2\x85"}},
       std::string("type takes one line of plain text: press Return or Tab with key.")},
      {"type empty", "type", json{{"text", ""}}, std::string("type needs text.")},
      {"type absent", "type", json::object(), std::string("type needs text.")},
      {"type untrimmed", "type", json{{"text", " hi "}}, ComputerAction{action::Type{" hi "}}},
      {"key shift+Tab", "key", json{{"text", "shift+Tab"}}, key(NamedKey::Tab, {.shift = true})},
      {"key Shift + Left", "key", json{{"text", "Shift + Left"}}, key(NamedKey::Left, {.shift = true})},
      {"key ctrl+A", "key", json{{"text", "ctrl+A"}}, key('a', {.ctrl = true})},
      {"key CTRL+f", "key", json{{"text", "CTRL+f"}}, key('f', {.ctrl = true})},
      {"key Page_Down", "key", json{{"text", "Page_Down"}}, key(NamedKey::Page_Down)},
      {"key KP_Enter, repeat rounded", "key", json{{"text", "KP_Enter"}, {"repeat", 1.5}}, key(NamedKey::Return, {}, 2)},
      {"key ctrl+c", "key", json{{"text", "ctrl+c"}}, key_refusal("ctrl+c")},
      {"key a letter alone", "key", json{{"text", "a"}}, key_refusal("a")},
      {"key shift+Return", "key", json{{"text", "shift+Return"}}, key_refusal("shift+Return")},
      {"key cmd+Tab", "key", json{{"text", "cmd+Tab"}}, key_refusal("cmd+Tab")},
      {"key ctrl+shift+a", "key", json{{"text", "ctrl+shift+a"}}, key_refusal("ctrl+shift+a")},
      {"key F5", "key", json{{"text", "F5"}}, key_refusal("F5")},
      {"key with an empty key part", "key", json{{"text", "shift+"}}, key_refusal("shift+")},
      {"key empty", "key", json{{"text", ""}}, key_refusal("")},
      {"key absent", "key", json::object(), std::string("key needs text: the key to press.")},
      {"key repeat 11", "key", json{{"text", "Return"}, {"repeat", 11}}, std::string("repeat must be 1 to 10.")},
      {"key repeat 10.4 tested before rounding", "key", json{{"text", "Return"}, {"repeat", 10.4}},
       std::string("repeat must be 1 to 10.")},
      {"key repeat as text", "key", json{{"text", "Return"}, {"repeat", "2"}}, std::string("repeat must be a number.")},
      {"key text checked before repeat", "key", json{{"text", "F5"}, {"repeat", 11}}, key_refusal("F5")},
      {"wait 5", "wait", json{{"duration", 5}}, ComputerAction{action::Wait{5}}},
      {"wait 0", "wait", json{{"duration", 0}}, std::string("wait takes 0 to 5 seconds: Settings answers sooner.")},
      {"wait 5.01", "wait", json{{"duration", 5.01}},
       std::string("wait takes 0 to 5 seconds: Settings answers sooner.")},
      {"wait as text", "wait", json{{"duration", "1"}}, std::string("duration must be a number.")},
      {"wait without duration", "wait", json::object(), std::string("wait needs a duration.")},
  };
  for (const ActionRow& row : rows) {
    // Each row fails at the same source line, so the note is what tells them apart in the output.
    SCOPED_TRACE(row.note);
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(parse_computer_action(row.name, row.input), row.want);
  }
}

// Converting a double outside the range of std::int64_t is undefined behaviour in C++, so the
// value has to be limited before the cast. Here 1e300 must end as the largest integer and -1e300
// as the smallest.
TEST(ComputerActionTest, CoordinatesSaturateAtTheirLimits) {
  const auto parsed = parse_coordinate_arg(json{{"at", {1e300, -1e300}}}, "at");
  // Must stop the test on failure: std::get on the next line throws if the result holds the other
  // alternative.
  ASSERT_TRUE(std::holds_alternative<std::optional<Coordinate>>(parsed));
  // An empty optional never equals a Coordinate, so this also proves that a point was found. The
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(std::get<std::optional<Coordinate>>(parsed),
            (Coordinate{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}));
}

}  // namespace
}  // namespace mendly::control
