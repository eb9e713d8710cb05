// Input injection: the events of each command, exactly as SendInput gets them, and the batches on
// a simulated PC with a display left of the main one.
#include <gtest/gtest.h>

#include <limits>

#include "mendly/control/input_injection.h"
#include "mendly/platform/sim/sim_input.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::control {
namespace {

using platform::InputRecord;
using platform::KeyInput;
using platform::PointerInput;

// The main display at the origin, a second one of 2560 x 1440 to its left.
constexpr platform::VirtualScreen kTwoDisplays{-2560, 0, 4480, 1440};

// The flags are those of Win32 keyboard input: 1 marks an extended key and 2 a release, so letting
// go of an arrow key is 3.
KeyInput key(std::uint16_t vk, std::uint32_t flags) {
  return {.virtual_key = vk, .flags = flags, .extra_info = kOwnInputMarker};
}
// Typed text travels as UTF-16 units in the scan code field, with no virtual key set. Flag 4 marks
// such a unit and 6 is its release.
KeyInput unit(std::uint16_t u, std::uint32_t flags) {
  return {.scan_code = u, .flags = flags, .extra_info = kOwnInputMarker};
}
// The position is absolute, on a scale of 0 to 65535 over the whole virtual desktop. 0xC001 is
// absolute (0x8000), virtual desktop (0x4000) and move (1); a button adds its own bit, so right
// down (8) makes 0xC009.
PointerInput pointer(std::int32_t dx, std::int32_t dy, std::uint32_t flags) {
  return {.dx = dx, .dy = dy, .flags = flags, .extra_info = kOwnInputMarker};
}
// Wheel events carry only an amount, 120 for each notch, and no position, so they act wherever the
// pointer already is.
PointerInput wheel(std::int32_t data, std::uint32_t flags) {
  return {.mouse_data = data, .flags = flags, .extra_info = kOwnInputMarker};
}

// Modifiers enclose the main event: pressed before it and released after it in reverse order, so
// they are held for its whole duration. For positions, x = 0 lies 2560 pixels from the left edge
// of a desktop 4480 wide, and 2560 x 65535 / 4479 rounds to 37457.
TEST(InputInjectionTest, EventsOfEachCommand) {
  // The ends of the 32-bit fields. The horizontal count changes sign on its way to Windows, and
  // kMin has no positive counterpart in 32 bits, so the sum must be done in a wider type and then
  // limited: horizontal kMin ends as kMax.
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* note;
    InputCommand command;
    std::vector<InputRecord> want;
  };
  const Case cases[] = {
      {"Tab down with shift: shift first", InputKeyStroke{true, 0x09, {.shift = true}}, {key(0x10, 0), key(0x09, 0)}},
      {"Tab up with shift: shift last", InputKeyStroke{false, 0x09, {.shift = true}}, {key(0x09, 2), key(0x10, 2)}},
      {"every modifier, pressed shift ctrl alt cmd",
       InputKeyStroke{true, 0x41, {.shift = true, .ctrl = true, .alt = true, .cmd = true}},
       {key(0x10, 0), key(0x11, 0), key(0x12, 0), key(0x5B, 0), key(0x41, 0)}},
      {"and released in reverse", InputKeyStroke{false, 0x41, {.shift = true, .ctrl = true, .alt = true, .cmd = true}},
       {key(0x41, 2), key(0x5B, 2), key(0x12, 2), key(0x11, 2), key(0x10, 2)}},
      {"Delete and the arrows are extended keys", InputKeyStroke{true, 0x2E, {}}, {key(0x2E, 1)}},
      {"Up key released", InputKeyStroke{false, 0x26, {}}, {key(0x26, 3)}},
      {"right button down with cmd", InputButtonDown{{0, 0}, MouseButton::right, {.cmd = true}},
       {key(0x5B, 0), pointer(37457, 0, 0xC009)}},
      {"right button up with cmd", InputButtonUp{{0, 0}, MouseButton::right, {.cmd = true}},
       {pointer(37457, 0, 0xC011), key(0x5B, 2)}},
      {"left down", InputButtonDown{{1919, 1439}, MouseButton::left, {}}, {pointer(65535, 65535, 0xC003)}},
      {"left up", InputButtonUp{{1919, 1439}, MouseButton::left, {}}, {pointer(65535, 65535, 0xC005)}},
      {"a move on the display at negative x", InputMove{{-2560, 700}}, {pointer(0, 31879, 0xC001)}},
      {"far off the screen saturates", InputMove{{1e12, -1e12}}, {pointer(kMax, kMin, 0xC001)}},
      {"a NaN point is 0", InputMove{{std::nan(""), 0}}, {pointer(0, 0, 0xC001)}},
      {"wheel up 2", InputWheel{2, 0}, {wheel(240, 0x0800)}},
      {"horizontal -1 is 120 to Windows", InputWheel{0, -1}, {wheel(120, 0x1000)}},
      {"both: vertical first", InputWheel{-1, 1}, {wheel(-120, 0x0800), wheel(-120, 0x1000)}},
      {"a very large count saturates", InputWheel{kMax, kMin}, {wheel(kMax, 0x0800), wheel(kMax, 0x1000)}},
      {"and the other way", InputWheel{kMin, kMax}, {wheel(kMin, 0x0800), wheel(kMin, 0x1000)}},
      {"no notches, no events", InputWheel{0, 0}, {}},
      {"typing one letter", InputTypeText{"a"}, {unit(u'a', 4), unit(u'a', 6)}},
      {"an emoji is two surrogate units", InputTypeText{"\xF0\x9F\x98\x80"},
       {unit(0xD83D, 4), unit(0xD83D, 6), unit(0xDE00, 4), unit(0xDE00, 6)}},
      {"empty text", InputTypeText{""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::vector<InputRecord> got = input_events(c.command, kTwoDisplays);
    EXPECT_EQ(got, c.want);
    // The input watch recognises the program's own events by this marker alone. An event sent
    // without it would count as the user taking over.
    for (const InputRecord& e : got) {
      std::visit([](const auto& r) { EXPECT_EQ(r.extra_info, kOwnInputMarker); }, e);
    }
  }
}

TEST(InputInjectionTest, AbsoluteCoordinatesOfATinyScreen) {
  // A screen one pixel wide is not divided by zero.
  EXPECT_EQ(absolute_coordinate(0, 0, 1), 0);
  // The divisor is the size less one but at least 1, so one pixel past the origin already reaches
  // the full 65535.
  EXPECT_EQ(absolute_coordinate(1, 0, 1), 65535);
  // A size of 0 would make the divisor -1 and flip the sign. With 1 in its place, 0.5 gives
  // 32767.5, which rounds to 32768.
  EXPECT_EQ(absolute_coordinate(0.5, 0, 0), 32768) << "half away from zero";
  EXPECT_EQ(absolute_coordinate(-0.5, 0, 0), -32768);
}

// Windows uses the upper-case ASCII code for letters, so 'a' (0x61) must become 0x41, while a
// digit keeps its own code.
TEST(InputInjectionTest, KeyToVirtualKey) {
  struct Case {
    std::variant<NamedKey, char> key;
    std::uint16_t want;
  };
  const Case cases[] = {
      {NamedKey::Return, 0x0D}, {NamedKey::Tab, 0x09},       {NamedKey::Escape, 0x1B},    {NamedKey::space, 0x20},
      {NamedKey::BackSpace, 0x08}, {NamedKey::Delete, 0x2E}, {NamedKey::Up, 0x26},        {NamedKey::Down, 0x28},
      {NamedKey::Left, 0x25},   {NamedKey::Right, 0x27},     {NamedKey::Page_Up, 0x21},   {NamedKey::Page_Down, 0x22},
      {NamedKey::Home, 0x24},   {NamedKey::End, 0x23},       {'a', 0x41},                 {'z', 0x5A},
      {'5', 0x35},
  };
  for (const Case& c : cases) EXPECT_EQ(key_to_virtual_key(c.key), c.want) << c.want;
}

class InputInjectionSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::SimProfile p;
    // The same layout as kTwoDisplays: 2560 + 1920 makes the width of 4480, starting at x = -2560.
    p.displays = {{.rect = {0, 0, 1920, 1080}, .primary = true}, {.rect = {-2560, 0, 2560, 1440}}};
    pc_ = platform::sim::SimPc::open(p, temp_.path()).value();
  }
  const platform::Platform& ports() const { return pc_->ports(); }

  // Declared before pc_ so that it is destroyed after it: the folder must still exist when the
  // fixture lets go of the simulated PC.
  test_support::TempFolder temp_{"input"};
  std::shared_ptr<platform::sim::SimPc> pc_;
};

TEST_F(InputInjectionSimTest, OneBatchPerCommandMovesThePointer) {
  EXPECT_EQ(read_cursor_position(*ports().input), (ScreenPoint{960, 540})) << "starts mid primary";
  // Ctrl down and the button event make two events in one batch. The negative x has to survive the
  // trip to the absolute scale and back, which the last check reads from the cursor.
  ASSERT_TRUE(send_input_events(*ports().input, *ports().display,
                                InputButtonDown{{-1000, 300}, MouseButton::left, {.ctrl = true}}));
  // Zero notches produce no events, and that is a success, not an error.
  ASSERT_TRUE(send_input_events(*ports().input, *ports().display, InputWheel{0, 0}));
  const auto batches = platform::sim::sim_input_batches(ports());
  ASSERT_EQ(batches.size(), 1u) << "no events, no call";
  EXPECT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(read_cursor_position(*ports().input), (ScreenPoint{-1000, 300}));
}

// The two letters make four events, a press and a release each. If the system takes fewer than all
// four, the caller must hear of it, whether none went in or some did.
TEST_F(InputInjectionSimTest, PartOfABatchIsAFailure) {
  // With 1 taken, the first letter is pressed and its release is lost; the error is the same as
  // for none.
  for (std::size_t taken : {0u, 1u}) {
    SCOPED_TRACE(taken);
    platform::sim::sim_input_take_only(ports(), taken);
    const auto sent = send_input_events(*ports().input, *ports().display, InputTypeText{"ok"});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), kInputNotTaken);
  }
  // Lifts the limit. The success that follows shows that an earlier failure does not stick.
  platform::sim::sim_input_take_only(ports(), std::nullopt);
  EXPECT_TRUE(send_input_events(*ports().input, *ports().display, InputTypeText{"ok"}));

  // A cursor that cannot be read must give its own error, not a point such as 0, 0 that a caller
  // could take for real.
  platform::sim::sim_cursor_fails(ports(), true);
  const auto cursor = read_cursor_position(*ports().input);
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error(), kNoPointerPosition);
}

}  // namespace
}  // namespace mendly::control
