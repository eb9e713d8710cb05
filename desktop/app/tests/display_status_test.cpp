// display.status from hand-made probes, and the probe's derivations of Windows' numbers at their
// limits: names, kinds, refresh rounding, rotation, DPI to scale, scale steps, HDR bits, modes.
#include <gtest/gtest.h>

#include <limits>

#include "mendly/app/functions/windows/display/display_status.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
constexpr std::uint32_t kDisplayU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t kDisplayI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kDisplayI32Max = std::numeric_limits<std::int32_t>::max();

// The steps run in a fixed order: control characters are dropped, the rest is cut to 60
// characters, the ends are trimmed, and a name with nothing left becomes empty. With 59 spaces and
// "xy" the cut keeps the spaces and the x, and trimming leaves "x"; trimming first would give
// "xy".
TEST(DisplayDerivations, CleanDisplayName) {
  const struct {
    const char* note;
    // The length of 7 takes in the literal's closing zero, so a zero character is tested too. The
    // C1 case is split into several literals because B and C are hex digits and would be read as
    // part of the escape before them.
    std::string input;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "DELL U2720Q", "DELL U2720Q"},
      {"only control characters and spaces", std::string("\x01\x1f  \t\x7f", 7), std::nullopt},
      {"C1 controls dropped", "A\xC2\x85" "B\xC2\x9F" "C", "ABC"},
      {"U+00A0 kept inside, trimmed at the ends", "\xC2\xA0X\xC2\xA0Y\xC2\xA0", "X\xC2\xA0Y"},
      {"80 printable characters keep their first 60", std::string(60, 'a') + std::string(20, 'b'), std::string(60, 'a')},
      {"the cut comes before trimming", std::string(59, ' ') + "xy", std::string("x")},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(clean_display_name(c.input), c.want);
  }
}

// Kind and connection are looked up separately: the largest value is external with an unknown
// connection, while 17 is unknown in both. Four different values count as built in, so code that
// asks for the panel must go by the kind and not by one number.
TEST(DisplayDerivations, KindAndConnectionWords) {
  const struct {
    std::uint32_t technology;
    const char* kind;
    const char* connection;
  } cases[] = {
      {0, "external", "vga"},        {4, "external", "dvi"},         {5, "external", "hdmi"},
      {6, "built_in", "built_in"},   {10, "external", "displayport"}, {11, "built_in", "built_in"},
      {13, "built_in", "built_in"},  {0x80000000u, "built_in", "built_in"}, {15, "wireless", "wireless"},
      {16, "external", "usb"},       {17, "unknown", "unknown"},     {18, "external", "usb_c"},
      {kDisplayU32Max, "external", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.technology);
    // The functions must return a string type here. Between two char pointers EXPECT_EQ would
    // compare addresses and not words.
    EXPECT_EQ(display_kind(c.technology), c.kind);
    EXPECT_EQ(display_connection(c.technology), c.connection);
  }
}

// Half the denominator is added before dividing, which rounds to the nearest whole rate: 59940 +
// 500 is 60440, and over 1000 that gives 60, where plain division would give 59.
TEST(DisplayDerivations, RefreshRateRoundsInWideArithmetic) {
  const struct {
    const char* note;
    std::uint32_t numerator, denominator;
    // A zero in either place means the rate is not known, which is kept apart from a rate of 0 and
    // avoids a division by zero.
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"NTSC 59.94", 59940, 1000, 60},
      {"144000/1001 is 143.86", 144000, 1001, 144},
      {"zero denominator", 60, 0, std::nullopt},
      {"zero numerator", 0, 1000, std::nullopt},
      // numerator + denominator / 2 passes 2^32 here; 32-bit arithmetic would give 0.
      {"numerator near 2^32", kDisplayU32Max, 2, 2147483648u},
      {"both at the top", kDisplayU32Max, kDisplayU32Max, 1},
      {"denominator 1", kDisplayU32Max, 1, kDisplayU32Max},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(refresh_rate_hz(c.numerator, c.denominator), c.want);
  }
}

TEST(DisplayDerivations, RotationAndScale) {
  // Values outside 1 to 4 count as not rotated, as 0 and 5 show.
  const std::pair<std::uint32_t, std::uint32_t> rotations[] = {{0, 0}, {1, 0}, {2, 90}, {3, 180}, {4, 270}, {5, 0}};
  for (const auto& [rotation, degrees] : rotations) EXPECT_EQ(rotation_degrees(rotation), degrees) << rotation;
  // The scale is dpi * 100 / 96: 120 gives 125, and 97 gives 101.04, so 101. For the largest DPI
  // the result no longer fits in 32 bits and stops at the maximum instead of wrapping round to a
  // small scale.
  const std::pair<std::uint32_t, std::uint32_t> scales[] = {
      {96, 100}, {120, 125}, {144, 150}, {168, 175}, {192, 200}, {97, 101}, {kDisplayU32Max, kDisplayU32Max}};
  for (const auto& [dpi, scale] : scales) EXPECT_EQ(scale_from_dpi(dpi), scale) << dpi;
}

// A step number is believed only if it agrees with the scale taken from the DPI. Current less
// minimum is an index into the list of scales, where 0 is 100, 1 is 125, 2 is 150 and 11, the
// last, is 500. In the third case the index would be 0 and match 100, but a minimum above 0 is
// refused first.
TEST(DisplayDerivations, ScaleStepMatch) {
  const struct {
    const char* note;
    // In the order minimum, current, maximum. A minimum of 0 with a current of -1 gives index -1,
    // which must be refused before the list is read.
    platform::ScaleSteps steps;
    std::optional<std::uint32_t> scale;
    bool want;
  } cases[] = {
      {"index 2 is 150", {-2, 0, 3}, 150, true},
      {"index 2 is not 125", {-2, 0, 3}, 125, false},
      {"a minimum above 0 never matches", {1, 1, 3}, 100, false},
      {"no monitor scale", {0, 0, 3}, std::nullopt, false},
      {"index 11 is 500", {-11, 0, 0}, 500, true},
      {"index 12 is past the table", {-12, 0, 0}, 500, false},
      {"current below minimum", {0, -1, 0}, 100, false},
      // current - minimum overflows 32 bits: in 64 bits it is far past the table.
      {"extreme step numbers", {kDisplayI32Min, kDisplayI32Max, kDisplayI32Max}, 100, false},
      {"extreme minimum only", {kDisplayI32Min, 0, 0}, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(scale_step_matches(c.steps, c.scale), c.want);
  }
}

// In the second version 0x10 is the support bit and 0x20 the user's switch; HDR is on if that
// switch is set or the colour mode is 2. Support is asked first: 0x0F with mode 2 is still not
// supported.
TEST(DisplayDerivations, HdrBitsInBothVersions) {
  const struct {
    const char* note;
    std::uint32_t value, mode;
    HdrState want;
  } second[] = {
      {"not supported", 0x0F, 2, HdrState::not_supported},
      {"supported, not enabled, SDR", 0x10, 0, HdrState::off},
      {"supported, user enabled", 0x30, 0, HdrState::on},
      {"supported, HDR colour mode", 0x10, 2, HdrState::on},
  };
  for (const auto& c : second) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(hdr_from_color_info_2({c.value, c.mode}), c.want);
  }
  // The first version has support in bit 0 and enabled in bit 1. Enabled without support, 0x2,
  // counts as not supported.
  EXPECT_EQ(hdr_from_color_info(0x2), HdrState::not_supported);
  EXPECT_EQ(hdr_from_color_info(0x1), HdrState::off);
  EXPECT_EQ(hdr_from_color_info(0x3), HdrState::on);
}

// The base for the cases below. A target at x 0 is main, so several can be. The first number of
// the source is the same throughout, so two targets mirror each other when they get the same
// source argument. Native and desktop size are equal, which makes the picture sharp unless a test
// changes one of them; the name, the scale and its step are left unset.
DisplayTarget active_display_target(std::uint32_t technology, std::int32_t x, std::uint32_t source) {
  DisplayTarget t;
  t.active = true;
  t.output_technology = technology;
  t.source = DisplaySource{7, source};
  t.position_x = x;
  t.main = x == 0;
  t.desktop_size = DisplaySize{1920, 1080};
  t.native_size = DisplaySize{1920, 1080};
  t.refresh_hz = 60;
  t.rotation_degrees = 0;
  return t;
}

TEST(DisplayStatus, SharpnessAndBestRefreshRate) {
  const struct {
    const char* note;
    // The picture is sharp when the drawn size covers the native one, with the sides compared
    // regardless of orientation: 1080x1920 on a 1920x1080 panel is sharp, and so is drawing larger
    // than native.
    DisplaySize drawn, native;
    std::optional<std::uint32_t> hz, best;
    bool sharp;
    // When sharp, the best rate is the larger of the current and the native best, so a screen
    // running at 165 is not told that 144 is its best. When not sharp, the current 165 belongs to
    // a smaller size and does not count, which leaves 144.
    std::optional<std::uint32_t> want_best;
  } cases[] = {
      {"1920x1080 on 2560x1440", {1920, 1080}, {2560, 1440}, 60, 60, false, 60},
      {"3840x2160 on 2560x1440", {3840, 2160}, {2560, 1440}, 60, 60, true, 60},
      {"portrait", {1080, 1920}, {1920, 1080}, 60, 60, true, 60},
      {"sharp at 165 with a native best of 144", {2560, 1440}, {2560, 1440}, 165, 144, true, 165},
      {"drawn smaller: the native best", {1920, 1080}, {2560, 1440}, 165, 144, false, 144},
      {"sharp without a native best", {2560, 1440}, {2560, 1440}, 75, std::nullopt, true, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DisplayProbe probe;
    DisplayTarget t = active_display_target(5, 0, 0);
    t.desktop_size = c.drawn;
    t.native_size = c.native;
    t.refresh_hz = c.hz;
    t.best_hz = c.best;
    probe.targets = {t};
    const json entry = display_status_result(probe)["displays"][0];
    EXPECT_EQ(entry["sharp"], c.sharp);
    EXPECT_EQ(entry["best_hz"], c.want_best ? json(*c.want_best) : json(nullptr));
  }
  // Without a native size, sharpness is unknown and not false. The best rate then stays at the
  // listed 50, although the target runs at 60, because the current rate is used only for a sharp
  // picture.
  DisplayProbe unknown;
  unknown.targets = {active_display_target(5, 0, 0)};
  unknown.targets[0].native_size.reset();
  unknown.targets[0].best_hz = 50;
  const json entry = display_status_result(unknown)["displays"][0];
  EXPECT_EQ(entry["sharp"], nullptr);
  EXPECT_EQ(entry["pixels"], nullptr);
  EXPECT_EQ(entry["best_hz"], 50);
}

// The sign of the step gives the word: 0 is the default, above it larger text, below it more
// space. Without a match the step says nothing, so the word is unknown even for step 0, while the
// scale of 150 from the DPI is still reported.
TEST(DisplayStatus, TextSizeFollowsTheScaleStep) {
  const struct {
    bool matches;
    std::int32_t step;
    const char* want;
  } cases[] = {{true, 0, "default"}, {true, 2, "larger_text"}, {true, -1, "more_space"}, {false, 0, "unknown"}};
  for (const auto& c : cases) {
    DisplayProbe probe;
    probe.targets = {active_display_target(5, 0, 0)};
    probe.targets[0].scale_step_matches = c.matches;
    probe.targets[0].scale_step = c.step;
    probe.targets[0].scale_percent = 150;
    const json entry = display_status_result(probe)["displays"][0];
    EXPECT_EQ(entry["text_size"], c.want);
    EXPECT_EQ(entry["scale"], 150);
  }
}

TEST(DisplayStatus, OrderMirrorsAndNames) {
  DisplayProbe probe;
  DisplayTarget left = active_display_target(10, -1920, 1);
  left.name = "Left";
  DisplayTarget panel = active_display_target(11, 0, 0);
  panel.name = "Panel";
  DisplayTarget copy = active_display_target(5, 0, 0);  // shows the panel's source
  copy.name = "Copy";
  DisplayTarget wireless = active_display_target(15, 1920, 2);
  wireless.name = "Living room TV";
  DisplayTarget odd = active_display_target(17, 3840, 3);
  odd.name = "Virtual";
  // The probe order differs from the expected one: left, the wireless screen and the copy all come
  // before the panel. Sorting puts the panel first because it is built in, then the copy because
  // it is main at x 0, then the rest by x: -1920, 1920, 3840.
  probe.targets = {left, wireless, copy, panel, odd};
  probe.topology = 2;
  const json result = display_status_result(probe);
  const json& displays = result["displays"];
  ASSERT_EQ(displays.size(), 5u);
  // The panel first, then the main one, then by position.
  EXPECT_EQ(displays[0]["name"], "Panel");
  EXPECT_EQ(displays[1]["name"], "Copy");
  // The number is a place in the sorted list, so mirrors can be numbered only after sorting. The
  // panel, first of the two on this source, has place 1.
  EXPECT_EQ(displays[1]["mirror_of"], 1);
  EXPECT_EQ(displays[1]["main"], true);
  EXPECT_EQ(displays[2]["name"], "Left");
  EXPECT_EQ(displays[2]["mirror_of"], nullptr);
  EXPECT_EQ(displays[3]["kind"], "wireless");
  // A name is given out only for some kinds: the wireless screen and the one of unknown kind both
  // had names in the probe, and both come out null.
  EXPECT_EQ(displays[3]["name"], nullptr);
  EXPECT_EQ(displays[4]["kind"], "unknown");
  EXPECT_EQ(displays[4]["name"], nullptr);
  EXPECT_EQ(displays[4]["connection"], "unknown");
  // Left and the copy. Wireless and unknown screens are not counted as external, though
  // online_count includes them.
  EXPECT_EQ(result["external_count"], 2);
  EXPECT_EQ(result["online_count"], 5);
  EXPECT_EQ(result["mode"], "duplicate");

  // Equal on every rule: the stable sort keeps probe order.
  DisplayTarget a = active_display_target(5, 0, 0), b = active_display_target(5, 0, 1);
  // Neither comes before the other, as a sort needs for equal elements; true both ways would break
  // its ordering rule.
  EXPECT_FALSE(display_order_less(a, b));
  EXPECT_FALSE(display_order_less(b, a));
  // With the same kind, main flag and x, the y position decides, and the higher screen at -5 comes
  // first.
  b.position_y = -5;
  EXPECT_TRUE(display_order_less(b, a));
}

TEST(DisplayStatus, SevenDisplaysListSixAndTheKeysAreInByteOrder) {
  DisplayProbe probe;
  // Seven different sources side by side, so none is a mirror and only the one at x 0 is main.
  for (int i = 0; i < 7; ++i) probe.targets.push_back(active_display_target(5, i * 1920, static_cast<std::uint32_t>(i)));
  const json result = display_status_result(probe);
  EXPECT_EQ(result["displays"].size(), 6u);
  // The counts are taken after the list is cut to six, so they agree with the entries shown and
  // not with the probe.
  EXPECT_EQ(result["online_count"], 6);
  EXPECT_EQ(result["mode"], "extend");  // no topology read
  // This json type keeps its keys sorted, so the text is the same on each run and can be compared
  // byte for byte. Only the first entry and the tail are spelled out. A new key or another null in
  // place of a value changes this text.
  const std::string text = result.dump();
  EXPECT_TRUE(text.starts_with(R"({"approval_pending":null,"displaylink":"none","displays":[{"asleep":false,"best_hz":60,)"
                               R"("connection":"hdmi","hdr":"unknown","hz":60,"kind":"external","looks_like":"1920x1080",)"
                               R"("main":true,"mirror_of":null,"name":null,"pixels":"1920x1080","rotation":0,"scale":null,)"
                               R"("sharp":true,"text_size":"unknown"},)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"external_count":6,"external_limit":null,"lid":"none","limit_note":"none",)"
                             R"("links":null,"mode":"extend","not_shown":[],"online_count":6})"))
      << text;
}

TEST(DisplayStatus, ModeAndScreensThatShowNothing) {
  // The active flag and the source keep their defaults, which makes this a connected screen that
  // shows nothing.
  DisplayTarget idle_panel;
  idle_panel.output_technology = 11;
  DisplayTarget idle_monitor;
  idle_monitor.output_technology = 10;
  idle_monitor.name = "LG";

  // A probe without targets still gives a valid answer: one_screen and an empty array, not null.
  DisplayProbe none;
  EXPECT_EQ(display_status_result(none)["mode"], "one_screen");
  EXPECT_EQ(display_status_result(none)["displays"], json::array());

  // The lid closed with one external monitor: the panel's target still listed, yet one screen.
  DisplayProbe closed;
  closed.lid = LidState::closed;
  closed.topology = 4;
  closed.targets = {active_display_target(5, 0, 0), idle_panel, idle_monitor};
  json result = display_status_result(closed);
  EXPECT_EQ(result["mode"], "extend") << "three targets, less the panel, are two";
  // Two targets less the panel behind the closed lid leave one, and that outweighs topology 4,
  // which would otherwise say extend.
  closed.targets = {active_display_target(5, 0, 0), idle_panel};
  result = display_status_result(closed);
  EXPECT_EQ(result["mode"], "one_screen");
  EXPECT_EQ(result["not_shown"], json::array());
  EXPECT_EQ(result["lid"], "closed");

  // The same two targets with the lid open. The panel now counts, so there are two screens and the
  // topology decides the mode.
  DisplayProbe open = closed;
  open.lid = LidState::open;
  open.topology = 1;
  EXPECT_EQ(display_status_result(open)["mode"], "pc_screen_only");
  open.topology = 8;
  EXPECT_EQ(display_status_result(open)["mode"], "second_screen_only");
  // An unknown topology is treated like a missing one: the targets are counted, and two of them
  // give extend.
  open.topology = 99;
  EXPECT_EQ(display_status_result(open)["mode"], "extend");
  // Five idle targets against a limit of four in the list.
  open.targets = {active_display_target(5, 0, 0), idle_panel, idle_monitor, idle_monitor, idle_monitor, idle_monitor};
  const json not_shown = not_shown_displays(open, false);
  ASSERT_EQ(not_shown.size(), 4u);
  EXPECT_EQ(not_shown[0], json::parse(R"({"connection":"built_in","kind":"built_in","name":null})"));
  EXPECT_EQ(not_shown[1], json::parse(R"({"connection":"displayport","kind":"external","name":"LG"})"));
  // The second argument leaves the built-in panel out. Four entries here show that it is removed
  // before the cut to four; the other way round, only three monitors would be left.
  EXPECT_EQ(not_shown_displays(open, true).size(), 4u);
  EXPECT_EQ(not_shown_displays(open, true)[0]["name"], "LG");
}

}  // namespace
}  // namespace mendly::app::functions
