// The presence window on a simulated PC with a laptop panel at 150 % and a display at 100 % to its
// right: the handlers at chosen times, the pictures placed and scaled, the thread and its channel,
// and the input watch's Close, which never waits.
#include "mendly/control/presence.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mendly/control/input_watch.h"
#include "mendly/control/settings_finder.h"
#include "mendly/platform/capture.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/sim/sim_input.h"
#include "mendly/platform/sim/sim_overlay.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::control {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimOverlayOp;
using Kind = platform::sim::SimOverlayOp::Kind;

// Left, top, width and height: the frame runs to x 1800 and y 1200, with its centre at (1050,
// 700).
constexpr PresenceFrame kSettingsFrame{300, 200, 1500, 1000};  // on the 150 % panel
constexpr std::string_view kText = "Opening Wi-Fi settings";   // 22 characters

// Copies the text, so the command owns it when another thread runs it later.
PresenceCommand label(std::string_view text, PresenceFrame frame) {
  return {PresenceCommand::Label{.text = std::string(text), .frame = frame}};
}
PresenceCommand point_at(double x, double y) {
  return {PresenceCommand::PointAt{.x = x, .y = y}};
}
PresenceCommand close_command() {
  return {PresenceCommand::Close{}};
}

// Four bytes a pixel with alpha last, rows without padding. An index past the buffer throws, but
// an x beyond the width would silently read from the next row.
std::uint8_t alpha_at(const platform::sim::SimOverlayWindow& w, std::int32_t x, std::int32_t y) {
  return w.pixels.at((static_cast<std::size_t>(y) * static_cast<std::size_t>(w.width) + static_cast<std::size_t>(x)) * 4 + 3);
}

// Tests using windows() run the handlers on the test's own thread, with time standing still
// between advances. Those that build a Presence use its real thread and must wait until it has
// served its commands before they look at the windows.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_ = platform::sim::SimPc::open_file(std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/scaled.json",
                                          temp_.path())
              .value();
    // The simulated overlay gets the same clock as the handlers, so both agree on the time when a
    // test advances it.
    platform::sim::sim_overlay_use_clock(ports(), clock_);
    // Both flags outlive a test, so they are cleared before and after; a flag left set would
    // change how the next test's input is treated.
    CONTROL_ACTIVE.store(false);
    USER_TOOK_OVER.store(false);
  }
  void TearDown() override {
    CONTROL_ACTIVE.store(false);
    USER_TOOK_OVER.store(false);
  }
  const platform::Platform& ports() const { return pc_->ports(); }
  PresenceWindows windows() { return PresenceWindows(ports().overlay, ports().display, clock_); }
  // Keeps the order in which the operations happened, so back() is the latest of its kind. Counts
  // start at the last sim_overlay_clear_ops, or at the start of the test.
  std::vector<SimOverlayOp> ops_of(Kind kind) const {
    std::vector<SimOverlayOp> out;
    for (auto& op : platform::sim::sim_overlay_ops(ports())) {
      if (op.kind == kind) out.push_back(op);
    }
    return out;
  }
  // A window that exists but is hidden, such as the pointer before its first PointAt, is left out.
  std::vector<platform::sim::SimOverlayWindow> shown() const {
    std::vector<platform::sim::SimOverlayWindow> out;
    for (auto& w : platform::sim::sim_overlay_windows(ports())) {
      if (w.shown) out.push_back(w);
    }
    return out;
  }

  test_support::TempFolder temp_{"presence"};
  std::shared_ptr<platform::sim::SimPc> pc_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
};

// One run through the pointer's life: no windows, hidden, jump, glide, replaced glide. The glow's
// cycle follows on the same clock.
TEST_F(PresenceTest, ThePointerJumpsFirstThenGlidesAndTheGlowBreathes) {
  PresenceWindows presence = windows();
  presence.run(point_at(500, 500));
  presence.tick();
  EXPECT_TRUE(platform::sim::sim_overlay_ops(ports()).empty()) << "PointAt and the tick before any Label";

  presence.run(label(kText, kSettingsFrame));
  auto all = platform::sim::sim_overlay_windows(ports());
  ASSERT_EQ(all.size(), 3u);
  // The list's order is glow, label, pointer, and the other tests index it the same way. These are
  // copies, so later commands do not show in them; the list has to be fetched again.
  const auto glow = all[0], text = all[1], pointer = all[2];
  EXPECT_TRUE(glow.shown);
  EXPECT_TRUE(text.shown);
  EXPECT_FALSE(pointer.shown) << "the pointer waits for its first PointAt";
  EXPECT_EQ((std::array{pointer.x, pointer.y}), (std::array{300, 200}));

  // Fractions go to the nearest pixel: 1000.4 becomes 1000 and 500.6 becomes 501.
  presence.run(point_at(1000.4, 500.6));
  EXPECT_EQ(platform::sim::sim_overlay_windows(ports())[2].shown, true);
  const auto jump = ops_of(Kind::move);
  ASSERT_EQ(jump.size(), 1u);
  EXPECT_EQ((std::array{jump[0].x, jump[0].y}), (std::array{1000, 501})) << "the first one jumps";
  clock_->advance(1s);
  presence.tick();
  EXPECT_EQ(ops_of(Kind::move).size(), 1u) << "no glide after a jump";

  // The second one glides over 0.3 s with the ease-out 1 - (1 - p)^3.
  presence.run(point_at(1300, 800));
  struct Step {
    std::chrono::milliseconds after;
    std::int32_t x, y;
  };
  // The times are increments, so the glide is read at 0, 150 and 300 ms. Half-way, 1 - 0.5^3 =
  // 0.875: x is 1000 + 262.5, giving 1263, and y is 501 + 261.6, giving 763.
  for (const Step& s : {Step{0ms, 1000, 501}, Step{150ms, 1263, 763}, Step{150ms, 1300, 800}}) {
    clock_->advance(s.after);
    presence.tick();
    const auto moved = ops_of(Kind::move).back();
    EXPECT_EQ((std::array{moved.x, moved.y}), (std::array{s.x, s.y})) << s.after.count();
  }
  const std::size_t moves = ops_of(Kind::move).size();
  clock_->advance(30ms);
  presence.tick();
  EXPECT_EQ(ops_of(Kind::move).size(), moves) << "the glide ended at its target";

  // A glide replaced half-way starts from where the pointer is: 1300 - round(300 x 0.875).
  presence.run(point_at(1000, 800));
  clock_->advance(150ms);
  presence.tick();
  // The result fits rounding the distance and not the position: 262.5 becomes 263 and leaves 1037,
  // while 1037.5 itself would have become 1038.
  EXPECT_EQ(ops_of(Kind::move).back().x, 1037);
  presence.run(point_at(1300, 800));
  // No time has passed since the new PointAt, so the glide is at its start: 1037, neither the old
  // start of 1300 nor the old target of 1000.
  presence.tick();
  EXPECT_EQ(ops_of(Kind::move).back().x, 1037);
  clock_->advance(300ms);
  presence.tick();
  EXPECT_EQ(ops_of(Kind::move).back().x, 1300);

  // The glow's constant alpha: full at the start, 198 a quarter period in, 140 at half of 3.2 s.
  presence.run(label(kText, kSettingsFrame));
  // Read again because the Label has just replaced the windows, and the earlier handles with them.
  const auto glow_now = platform::sim::sim_overlay_windows(ports())[0].handle;
  // Increments again: 0, 0.8, 1.6 and 3.2 s into the cycle. The quarter value is the middle of the
  // extremes, (255 + 140) / 2 = 197.5, rounded to 198. The 255 at 0 ms also shows that a Label
  // restarts the cycle, since 1.78 s had passed after the first one.
  for (const auto& [after, alpha] : {std::pair{0ms, 255}, std::pair{800ms, 198}, std::pair{800ms, 140},
                                     std::pair{1600ms, 255}}) {
    clock_->advance(after);
    // Cleared before the tick, so the list holds nothing but what this one tick did.
    platform::sim::sim_overlay_clear_ops(ports());
    presence.tick();
    const auto ops = platform::sim::sim_overlay_ops(ports());
    ASSERT_EQ(ops.size(), 1u) << "a tick only sets the glow's alpha: no pixels are drawn";
    EXPECT_EQ(ops[0].kind, Kind::set_alpha);
    EXPECT_EQ(ops[0].window, glow_now);
    EXPECT_EQ(ops[0].alpha, alpha) << after.count();
  }
}

TEST_F(PresenceTest, ALabelRebuildsEveryWindowAndHidesThePointerAgain) {
  PresenceWindows presence = windows();
  presence.run(label(kText, kSettingsFrame));
  presence.run(point_at(1000, 500));
  presence.run(point_at(1200, 600));  // a glide under way
  // Taken before the second Label, since the old handles are gone from the list afterwards.
  const auto before = platform::sim::sim_overlay_windows(ports());
  platform::sim::sim_overlay_clear_ops(ports());

  presence.run(label("Changing the DNS server", {3000, 100, 800, 600}));
  const auto destroyed = ops_of(Kind::destroy);
  ASSERT_EQ(destroyed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(destroyed[i].window, before[i].handle) << "glow, label, pointer";
  const auto after = platform::sim::sim_overlay_windows(ports());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(shown().size(), 2u) << "the pointer is hidden again";
  EXPECT_EQ((std::array{after[0].x, after[0].y, after[0].width, after[0].height}), (std::array{3000, 100, 800, 600}));
  // Longer than the 0.3 s of a glide, so one that had survived the rebuild would have moved the
  // pointer by now.
  clock_->advance(1s);
  presence.tick();
  EXPECT_TRUE(ops_of(Kind::move).empty()) << "the old glide went with the old windows";
  presence.run(point_at(3100, 200));
  // The move comes with the command itself, without a tick; a glide would have waited for one.
  EXPECT_EQ(ops_of(Kind::move).size(), 1u) << "the first PointAt after a Label jumps again";

  presence.run(close_command());
  EXPECT_TRUE(platform::sim::sim_overlay_windows(ports()).empty());
  // The count is taken after the first Close, so an operation from any of the next three calls
  // would raise it.
  const std::size_t count = platform::sim::sim_overlay_ops(ports()).size();
  presence.run(close_command());
  presence.run(point_at(10, 10));
  presence.tick();
  EXPECT_EQ(platform::sim::sim_overlay_ops(ports()).size(), count) << "Close, PointAt and ticks without windows";
}

TEST_F(PresenceTest, At150PercentTheBandIs66TheMarker45AndTheLabel66BelowTheTop) {
  PresenceWindows presence = windows();
  presence.run(label(kText, kSettingsFrame));
  const auto all = platform::sim::sim_overlay_windows(ports());
  ASSERT_EQ(all.size(), 3u);
  const auto& glow = all[0];
  EXPECT_EQ((std::array{glow.x, glow.y, glow.width, glow.height}), (std::array{300, 200, 1500, 1000}));
  // Alphas of the band of 66 along the left edge, half-way down (44 would give 130 at 10 and 0 at 43).
  for (const auto& [d, alpha] : {std::pair{0, 230}, std::pair{10, 160}, std::pair{43, 23}, std::pair{66, 0}}) {
    // Row 500 is the middle of 1000, far from the top and bottom bands, so the left one acts
    // alone. The values fit 230 x (1 - d / 66)^2.2: at 10 that is 230 x 0.697, or 160; at 43 it is
    // 22.6, or 23.
    EXPECT_EQ(alpha_at(glow, d, 500), alpha) << d;
  }
  // The label font is 16 points at 150 %: 32 pixels; the stand-in metrics make the text 22 x 16
  // by 43, so the label is 419 by 67, centred on the frame, 66 below its top.
  const auto& text = all[1];
  // The label is measured first and the name tag second. At 150 % a point is 2 pixels, hence 32
  // and 18; a negative height asks Windows for the character height without the internal leading.
  const auto measured = ops_of(Kind::measure_text);
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0].font_height, -32);
  EXPECT_EQ(measured[1].font_height, -18) << "the name tag at 9 points";
  // The width is the text's 352 plus the label's own height of 67. The left edge is 300 + (1500 -
  // 419) / 2, with 540.5 cut to 540.
  EXPECT_EQ((std::array{text.x, text.y, text.width, text.height}), (std::array{840, 266, 419, 67}));
  EXPECT_EQ(alpha_at(text, 0, 0), 0) << "the pill's corner";
  // Left of the text, on the middle line: the label's colour, premultiplied at full coverage.
  const std::size_t mid = (33u * 419u + 31u) * 4;
  // The bytes stand as blue, green, red, alpha. Row 33 is the middle of 67, and column 31 lies
  // inside the pill just before the text begins.
  EXPECT_EQ((std::array{text.pixels[mid], text.pixels[mid + 1], text.pixels[mid + 2], text.pixels[mid + 3]}),
            (std::array<std::uint8_t, 4>{51, 69, 8, 255}));

  // The marker is 45 pixels; the tag (102 by 48) sits at (27, 33): the canvas is 129 by 81.
  const auto& pointer = all[2];
  EXPECT_EQ((std::array{pointer.width, pointer.height}), (std::array{129, 81}));
  const ArtPicture marker = premultiply_to_bgra(draw_pointer_marker(45));
  // The tag starts at row 33, so these 27 rows hold the marker alone and must match it byte for
  // byte, transparent pixels included.
  for (std::uint32_t y = 0; y < 27; ++y) {
    for (std::uint32_t x = 0; x < 45; ++x) {
      // The same pixel has two offsets, because a row is 45 pixels long in the marker and 129 in
      // the canvas.
      const std::size_t at = (y * 45 + x) * 4, on = (y * 129 + x) * 4;
      ASSERT_TRUE(std::equal(marker.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                             marker.pixels.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             pointer.pixels.begin() + static_cast<std::ptrdiff_t>(on)))
          << x << ", " << y;
    }
  }
}

TEST_F(PresenceTest, ANarrowFrameGetsALabelWiderThanItCentredOnIt) {
  PresenceWindows presence = windows();
  // On the display at 100 %: the font is 21 pixels, the text 22 x 11 by 28, the label 286 by 44.
  for (const auto& [width, left] : {std::pair{100.0, 2907}, std::pair{101.0, 2908}}) {
    presence.run(label(kText, {3000, 100, width, 300}));
    const auto text = platform::sim::sim_overlay_windows(ports())[1];
    // The half difference is cut toward zero: (100 - 286) / 2 is -93, giving 2907, but -92.5
    // becomes -92, giving 2908. Rounding down instead would put both labels at 2907. The top is
    // 100 + 44.
    EXPECT_EQ((std::array{text.x, text.y, text.width, text.height}), (std::array{left, 144, 286, 44})) << width;
    EXPECT_LT(text.x, 3000);
    EXPECT_GT(text.x + text.width, 3000 + width);
  }
  // A frame over both displays takes the scale of the one under its centre.
  presence.run(label(kText, {2000, 100, 1000, 300}));
  // The centre is at x 2500, on the 150 % panel, so the label sits 66 below the top; at 100 % it
  // would be at 144.
  EXPECT_EQ(platform::sim::sim_overlay_windows(ports())[1].y, 166);
}

// Source-over with premultiplied bytes: the canvas keeps (255 - alpha) / 255 of itself and the
// layer is added on top.
TEST(PresenceLayer, ComposesOverTheCanvasAndSkipsWhatFallsOutside) {
  LayerBitmap canvas{.pixels = std::vector<std::uint8_t>(2 * 2 * 4, 200), .width = 2, .height = 2};
  // A pixel left of the canvas, a half-covered one, one that saturates.
  const LayerBitmap layer{.pixels = {10, 20, 30, 255, 100, 0, 50, 128, 250, 250, 250, 128}, .width = 3, .height = 1};
  // At x -1 the layer's first pixel is dropped and the other two land in the lower row. The last
  // one sums to 250 + 100 = 350 and must stop at 255 instead of wrapping to 94.
  compose_presence_layer(canvas, layer, -1, 1);
  const std::vector<std::uint8_t> want = {200, 200, 200, 200, 200, 200, 200, 200,
                                          // (200 x 127 + 127) / 255 = 100, plus the layer's byte
                                          200, 100, 150, 228, 255, 255, 255, 228};
  EXPECT_EQ(canvas.pixels, want);
}

TEST_F(PresenceTest, TheWindowsStayOutOfCapturesAndOfTheScreenWindows) {
  // Capture and window list are both taken before any presence window exists, as the reference for
  // the comparisons at the end.
  const auto before = ports().capture->capture(0, 0, 2880, 1800);
  ASSERT_TRUE(before.has_value());
  SettingsFinder finder(ports(), clock_);
  const auto screen_before = finder.screen_windows();

  PresenceWindows presence = windows();
  presence.run(label(kText, kSettingsFrame));
  // Brings up the pointer too, so that all three windows are on the screen when the second capture
  // is made.
  presence.run(point_at(900, 700));
  const auto own = platform::sim::sim_overlay_windows(ports());
  std::size_t listed = 0;
  const auto top_level = ports().desktop_windows->top_level_windows().value();
  for (const auto& w : top_level) {
    if (std::ranges::find(own, w.handle, &platform::sim::SimOverlayWindow::handle) == own.end()) continue;
    ++listed;
    EXPECT_EQ(w.process_id, ports().process_table->own_process_id());
    // The mask asks for all three style bits together and leaves the others free.
    EXPECT_EQ(w.ex_style & 0xA8, 0xA8u) << "topmost, click-through tool windows";
  }
  // Without this count the loop would pass even if it had met none of the windows. They are in the
  // system's list, so their absence from the finder's list is the finder's doing.
  EXPECT_EQ(listed, 3u);
  EXPECT_EQ(finder.screen_windows(), screen_before);
  EXPECT_EQ(ports().capture->capture(0, 0, 2880, 1800), before) << "the capture shows what lies beneath";
}

TEST_F(PresenceTest, TheThreadStartsWithTheFirstCommandAndRunsThemAllInOrder) {
  Presence presence(ports().overlay, ports().display, clock_);
  // Building a Presence starts nothing; the thread comes with the first post.
  EXPECT_EQ(platform::sim::sim_overlay_runs(ports()), 0u);
  EXPECT_TRUE(post_presence_label(presence, kSettingsFrame, kText));
  EXPECT_TRUE(post_presence_command(presence, point_at(900, 700)));
  EXPECT_TRUE(post_presence_command(presence, point_at(1000, 700)));
  EXPECT_TRUE(post_presence_command(presence, close_command()));
  EXPECT_TRUE(post_presence_label(presence, {3000, 100, 800, 600}, "Done"));
  // Waits in real time, since the thread is real even though the clock is manual. The windows may
  // be read only after this.
  ASSERT_TRUE(platform::sim::sim_overlay_wait_served(ports(), 10s));
  EXPECT_EQ(platform::sim::sim_overlay_runs(ports()), 1u);
  const auto all = platform::sim::sim_overlay_windows(ports());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].x, 3000) << "the last Label's windows";
  // These come from the Close. Neither Label found old windows to destroy: the first had none
  // before it, and the second came after the Close.
  EXPECT_EQ(ops_of(Kind::destroy).size(), 3u);
  EXPECT_EQ(ops_of(Kind::show).size(), 5u) << "glow and label twice, the pointer once";
}

// The watch starts the presence thread before it installs its hooks, so a hook's Close never
// waits, not even while the presence thread is busy.
TEST_F(PresenceTest, TheHooksNeverWaitForThePresence) {
  auto presence = std::make_shared<Presence>(ports().overlay, ports().display, clock_);
  InputWatchService watch(ports().input_watch, presence, clock_);
  platform::sim::sim_overlay_hold(ports(), true);
  std::promise<bool> answered;
  std::future<bool> ready = answered.get_future();
  // On its own thread because ready() blocks while the presence thread is held; called here, it
  // would never reach the release below.
  std::jthread reader([&] { answered.set_value(watch.ready()); });
  ASSERT_TRUE(platform::sim::sim_overlay_wait_held(ports(), 10s));
  EXPECT_EQ(platform::sim::sim_watch_runs(ports()), 0u) << "no hook before the presence thread told its id";
  platform::sim::sim_overlay_hold(ports(), false);
  ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ready.get());
  EXPECT_EQ(platform::sim::sim_watch_runs(ports()), 1u);

  // The presence thread is stuck drawing a Label when the user clicks.
  platform::sim::sim_overlay_hold(ports(), true);
  (void)post_presence_label(*presence, kSettingsFrame, kText);
  // Makes sure the presence thread is really stuck before the click; otherwise the click might
  // meet an idle thread and prove nothing.
  ASSERT_TRUE(platform::sim::sim_overlay_wait_held(ports(), 10s));
  // Cleared before control is switched on. The other way round, input arriving between the two
  // lines would set the flag and then have it wiped.
  USER_TOOK_OVER.exchange(false);
  CONTROL_ACTIVE.exchange(true);
  std::promise<void> clicked;
  std::future<void> click_done = clicked.get_future();
  std::thread hook([&] {
    platform::sim::sim_user_mouse(ports(), 0x201);
    clicked.set_value();
  });
  // The outcome is noted before the hold is released, because the release would let a waiting hook
  // finish and hide that it had waited. The thread is joined after the release for the same
  // reason: a hook that does wait could not end sooner.
  const bool returned = click_done.wait_for(10s) == std::future_status::ready;
  platform::sim::sim_overlay_hold(ports(), false);
  hook.join();
  EXPECT_TRUE(returned) << "the hook waited for the presence thread";
  EXPECT_TRUE(USER_TOOK_OVER.load());
  // Once released, the thread finishes the Label and then runs the queued Close, so no windows
  // remain.
  ASSERT_TRUE(platform::sim::sim_overlay_wait_served(ports(), 10s));
  EXPECT_TRUE(platform::sim::sim_overlay_windows(ports()).empty()) << "the Close came after the Label";
}

TEST_F(PresenceTest, KeyboardMouseAndRawInputTogetherGiveOneClose) {
  auto presence = std::make_shared<Presence>(ports().overlay, ports().display, clock_);
  InputWatchService watch(ports().input_watch, presence, clock_);
  ASSERT_TRUE(watch.ready());
  // The three inputs race on real threads, so one round could pass by luck; twenty give different
  // orders a chance.
  for (int stint = 0; stint < 20; ++stint) {
    SCOPED_TRACE(stint);
    (void)post_presence_label(*presence, kSettingsFrame, kText);
    ASSERT_TRUE(platform::sim::sim_overlay_wait_served(ports(), 10s));
    ASSERT_EQ(platform::sim::sim_overlay_windows(ports()).size(), 3u);
    USER_TOOK_OVER.exchange(false);
    CONTROL_ACTIVE.exchange(true);
    // Read once the Label has been served, so that the difference below counts the Close and
    // nothing earlier.
    const std::size_t wakes = platform::sim::sim_overlay_wakes(ports());
    {
      // The three threads join at the end of this block, so all input has been handled before the
      // wakes are compared.
      std::jthread key([&] { platform::sim::sim_user_key(ports(), 0x100); });
      std::jthread mouse([&] { platform::sim::sim_user_mouse(ports(), 0x207); });
      // A packet that cannot be read counts as the user's own.
      std::jthread raw([&] { platform::sim::sim_user_raw_input(ports(), platform::RawInputPacket{}); });
    }
    EXPECT_EQ(platform::sim::sim_overlay_wakes(ports()), wakes + 1) << "one Close";
    ASSERT_TRUE(platform::sim::sim_overlay_wait_served(ports(), 10s));
    EXPECT_TRUE(platform::sim::sim_overlay_windows(ports()).empty());
    // Ends the stint; the next one clears the takeover flag again, without which its input would
    // not count as a first takeover.
    CONTROL_ACTIVE.exchange(false);
  }
}

}  // namespace
}  // namespace mendly::control
