// The input watch's rules: the hooks' tests, the raw-input packets in Windows' layout and the
// takeover step with its one Close per stint.
#include <gtest/gtest.h>

#include <thread>

#include "mendly/control/input_injection.h"
#include "mendly/control/input_watch.h"
#include "mendly/platform/sim/sim_input.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::control {
namespace {

using namespace std::chrono_literals;
using platform::RawInputPacket;

// Debian has no HID parser to stand in for hid.dll, so this reader takes the usages from the
// report's first byte: bit 0 Tip Switch, bit 1 Confidence, bit 2 a button; bit 7 makes the
// digitizer query fail.
class BitReportReader final : public platform::HidUsageReader {
 public:
  // Answers for two usage pages: 0x0D gives Tip Switch (0x42) and Confidence (0x47), and 0x09
  // gives button 1. A report byte of 3 is thus a confident touch, and 7 adds the button. The span
  // must have room for two usages, as nothing here checks its length.
  std::uint32_t get_usages(std::uint16_t page, std::span<const std::uint8_t> report, std::span<std::uint16_t> usages,
                           std::uint32_t& count) const override {
    const std::uint8_t bits = report.empty() ? 0 : report[0];
    std::uint32_t n = 0;
    if (page == 0x0D) {
      // Leaves count untouched, so a caller may read it only after a success. Bit 7 does not
      // affect the button page, which still answers.
      if (bits & 0x80) return 0xC0110001;  // HIDP_STATUS_INVALID_REPORT_LENGTH
      if (bits & 1) usages[n++] = 0x42;
      if (bits & 2) usages[n++] = 0x47;
    } else if (page == 0x09 && (bits & 4)) {
      usages[n++] = 1;
    }
    // Set even when nothing was found: a page with no usages is a success with a count of 0.
    count = n;
    return platform::kHidpStatusSuccess;
  }
};

// Writes the lowest byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00. The
// vector must already reach at + 4, since operator[] does not grow it.
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A RAWINPUT of type HID with `reports` of one byte each, unless the sizes are given.
RawInputPacket hid_packet(std::uint16_t usage, std::vector<std::uint8_t> reports,
                          std::optional<std::pair<std::uint32_t, std::uint32_t>> size_and_count = {}) {
  // On 64-bit Windows the header takes 24 bytes, then come the report size at 24 and the report
  // count at 28, so the reports start at 32.
  std::vector<std::uint8_t> b(32, 0);
  // Type 2 is HID. The RawInputReadings test overwrites it with 0, a mouse, to get a packet that
  // must be turned down.
  put_le32(b, 0, 2);
  b.insert(b.end(), reports.begin(), reports.end());
  // Written after the reports are appended, so that the total includes them.
  put_le32(b, 4, static_cast<std::uint32_t>(b.size()));
  // By default the two fields agree with the bytes present. Passing them lets a packet claim more
  // than it holds, such as three reports where only two bytes follow.
  const auto [size, count] = size_and_count.value_or(std::pair{1u, static_cast<std::uint32_t>(reports.size())});
  put_le32(b, 24, size);
  put_le32(b, 28, count);
  // Equal to bytes.size() in a well-formed packet; the tests change one of the two to imitate a
  // failed or short read. It is taken before b is moved from.
  const auto reported = static_cast<std::uint32_t>(b.size());
  return {reported, std::move(b), usage, std::make_shared<BitReportReader>()};
}

TEST(InputWatchTest, HookRules) {
  struct Case {
    const char* note;
    bool keyboard;
    std::uintptr_t message;
    std::uint64_t extra;
    bool counts;
  };
  // Only presses count, not releases, moves or wheel turns. Being injected does not exempt an
  // event, only the program's own marker does. The marker is compared in all 64 bits: cut to 32,
  // the last row's value would look like ours and a real click would be missed.
  const Case cases[] = {
      {"key down", true, 0x100, 0, true},
      {"system key down (Alt held)", true, 0x104, 0, true},
      {"key up", true, 0x101, 0, false},
      {"system key up", true, 0x105, 0, false},
      {"our own key", true, 0x100, kOwnInputMarker, false},
      {"another program's injected key", true, 0x100, 0x1234, true},
      {"left down", false, 0x201, 0, true},
      {"right down", false, 0x204, 0, true},
      {"middle down", false, 0x207, 0, true},
      {"X buttons down (both share the message)", false, 0x20B, 0, true},
      {"left up", false, 0x202, 0, false},
      {"left double click", false, 0x203, 0, false},
      {"move", false, 0x200, 0, false},
      {"wheel", false, 0x20A, 0, false},
      {"horizontal wheel", false, 0x20E, 0, false},
      {"our own click", false, 0x201, kOwnInputMarker, false},
      {"the marker's upper bits set is not ours", false, 0x201, kOwnInputMarker | (1ull << 32), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The leading 0 is HC_ACTION, the one hook code under which a message may count.
    EXPECT_EQ(c.keyboard ? keyboard_event_counts(0, c.message, c.extra) : mouse_event_counts(0, c.message, c.extra),
              c.counts);
  }
  EXPECT_FALSE(keyboard_event_counts(3, 0x100, 0)) << "HC_NOREMOVE is not an action";
  EXPECT_FALSE(mouse_event_counts(3, 0x201, 0));
}

// Each packet prepared here starts well formed and has one thing spoiled, so a row can fail only
// for the reason in its note. The usages are 2 for a pen, 4 for a touch screen and 5 for a touch
// pad.
TEST(InputWatchTest, RawInputReadings) {
  RawInputPacket no_usage = hid_packet(2, {1});
  no_usage.device_usage.reset();
  RawInputPacket size_zero = hid_packet(2, {1});
  size_zero.reported_size = 0;
  RawInputPacket short_read = hid_packet(2, {1});
  short_read.bytes.pop_back();
  RawInputPacket mouse_type = hid_packet(2, {1});
  put_le32(mouse_type.bytes, 0, 0);
  RawInputPacket tiny = hid_packet(2, {});
  // Both sizes are set to 10 so that they agree; only the check against the header's length can
  // refuse this packet.
  tiny.bytes.resize(10);
  tiny.reported_size = 10;
  RawInputPacket no_reader = hid_packet(5, {3});
  no_reader.usages.reset();
  struct Case {
    const char* note;
    RawInputPacket packet;
    RawInputReading want;
  };
  // When the reports cannot be read, the device decides: a pen or touch screen is taken to be in
  // contact, a touch pad is not. The default also replaces what earlier reports said: in {7, 0x80}
  // the first shows contact and button, the second fails, and neither is left. A packet without
  // reports is no failure and means no contact. The packet's claimed length is size times count,
  // so 1 x 3 does not fit in two bytes.
  const Case cases[] = {
      {"a packet of size 0", size_zero, {.unreadable = true}},
      {"read gave another size", short_read, {.unreadable = true}},
      {"not HID", mouse_type, {.unreadable = true}},
      {"shorter than the header", tiny, {.unreadable = true}},
      {"device info failed", no_usage, {.unreadable = true}},
      {"pen hovering", hid_packet(2, {0}), {.usage = 2}},
      {"pen touching", hid_packet(2, {1}), {.usage = 2, .contact = true}},
      {"pen barrel button alone", hid_packet(2, {4}), {.usage = 2, .button = true}},
      {"touch screen, the second report touches", hid_packet(4, {0, 1}), {.usage = 4, .contact = true}},
      {"touch pad tip without confidence", hid_packet(5, {1}), {.usage = 5}},
      {"touch pad tip with confidence", hid_packet(5, {3}), {.usage = 5, .contact = true}},
      {"touch pad button", hid_packet(5, {4}), {.usage = 5, .button = true}},
      {"a failed query undoes earlier reports", hid_packet(5, {7, 0x80}), {.usage = 5}},
      {"failed query, pen: contact by default", hid_packet(2, {0x80}), {.usage = 2, .contact = true}},
      {"no preparsed data: the default", no_reader, {.usage = 5}},
      {"no reports: no contact", hid_packet(4, {}), {.usage = 4}},
      {"report size 0: the default", hid_packet(4, {0}, std::pair{0u, 1u}), {.usage = 4, .contact = true}},
      {"reports past the packet", hid_packet(4, {0, 0}, std::pair{1u, 3u}), {.usage = 4, .contact = true}},
      // In 32 bits 0x10000 x 0x10000 wraps to 0 and 2 x 0x80000001 to 2: both would pass.
      {"size times count wraps 32 bits", hid_packet(4, {0, 0}, std::pair{0x10000u, 0x10000u}),
       {.usage = 4, .contact = true}},
      {"and a count that wraps to fit", hid_packet(4, {0, 0}, std::pair{2u, 0x80000001u}),
       {.usage = 4, .contact = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read_raw_input(c.packet), c.want);
  }
}

// A touch pad contact counts only when it ends, and only if it was short enough to be a tap;
// resting or moving a finger does not stop control. A pen counts as soon as it touches, and a
// pressed pad at once.
TEST(InputWatchTest, TouchPadTapsAndPenDecisions) {
  // Ten seconds past the clock's epoch, so that the later step back to t0 - 1s is still a positive
  // time.
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  const RawInputReading down{.usage = 5, .contact = true}, up{.usage = 5};
  // The limit includes 250 ms itself.
  for (auto [lasted, counts] : {std::pair{249ms, true}, {250ms, true}, {251ms, false}}) {
    SCOPED_TRACE(lasted.count());
    TouchpadState pad;
    EXPECT_FALSE(pad.counts(down, t0)) << "a finger down alone";
    // If this second packet restarted the timing, the 251 ms contact would measure 126 ms and pass
    // for a tap.
    EXPECT_FALSE(pad.counts(down, t0 + lasted / 2)) << "moving keeps the first instant";
    EXPECT_EQ(pad.counts(up, t0 + lasted), counts);
    EXPECT_FALSE(pad.counts(up, t0 + lasted + 1ms)) << "the contact was cleared";
  }
  TouchpadState pad;
  EXPECT_FALSE(pad.counts(down, t0));
  EXPECT_TRUE(pad.counts({.usage = 5, .contact = true, .button = true}, t0 + 2s)) << "pad pressed, finger down";
  EXPECT_TRUE(pad.counts(up, t0 - 1s)) << "a clock that went back counts";
  EXPECT_TRUE(pad.counts({.usage = 5, .button = true}, t0)) << "button without contact";
  EXPECT_FALSE(pad.counts({.usage = 2}, t0)) << "pen hovering";
  EXPECT_FALSE(pad.counts({.usage = 2, .button = true}, t0)) << "pen button alone";
  EXPECT_TRUE(pad.counts({.usage = 2, .contact = true}, t0)) << "pen touching";
  // Input that cannot be understood is taken as the user's, so that a reading failure stops
  // control rather than letting it run on.
  EXPECT_TRUE(pad.counts({.unreadable = true}, t0));
}

// takeover_step works on two process-wide flags: it acts only while CONTROL_ACTIVE is set, and
// only the caller that turns USER_TOOK_OVER from false to true runs the close callback.
TEST(InputWatchTest, OneClosePerStint) {
  int closes = 0;
  const auto close = [&] { ++closes; };
  // Other tests in the same process share these flags, so nothing may be assumed about their
  // values here.
  CONTROL_ACTIVE.store(false);
  USER_TOOK_OVER.store(false);
  EXPECT_FALSE(takeover_step(close)) << "not in control: nothing changes";
  EXPECT_FALSE(USER_TOOK_OVER.load());

  // The old takeover is cleared before control begins. In the opposite order, a click landing
  // between the two lines would be recorded and then wiped out.
  USER_TOOK_OVER.exchange(false);
  CONTROL_ACTIVE.exchange(true);
  EXPECT_TRUE(takeover_step(close));
  EXPECT_FALSE(takeover_step(close)) << "a second click";
  EXPECT_TRUE(USER_TOOK_OVER.load());
  EXPECT_EQ(closes, 1);

  // Keyboard, mouse and raw input reporting at the same moment still give one Close.
  USER_TOOK_OVER.exchange(false);
  std::atomic<int> racing_closes{0};
  {
    // A jthread joins when it is destroyed, so by the end of this block the three calls have
    // finished and the count is final.
    std::vector<std::jthread> sources;
    for (int i = 0; i < 3; ++i) {
      // Which thread wins is unknown, so the results are dropped and only the number of closes is
      // checked.
      sources.emplace_back([&] { (void)takeover_step([&] { racing_closes.fetch_add(1); }); });
    }
  }
  EXPECT_EQ(racing_closes.load(), 1);
  CONTROL_ACTIVE.exchange(false);
  USER_TOOK_OVER.exchange(false);
}

class InputWatchSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_ = platform::sim::SimPc::open(platform::sim::SimProfile{}, temp_.path()).value();
    CONTROL_ACTIVE.store(false);
    USER_TOOK_OVER.store(false);
  }
  // Runs even when an ASSERT ended the test early, so a stint left open cannot leak into the next
  // test.
  void TearDown() override {
    CONTROL_ACTIVE.store(false);
    USER_TOOK_OVER.store(false);
  }
  const platform::Platform& ports() const { return pc_->ports(); }
  InputWatchService service() {
    // The callback holds its own share of the counter instead of a pointer to the fixture, so a
    // late call would still have something valid to add to.
    return InputWatchService(ports().input_watch, [closes = closes_] { closes->fetch_add(1); }, clock_);
  }
  // Leaves closes_ alone, so the count runs on across stints: 1 after the first takeover, 2 after
  // the second.
  void begin_stint() {
    USER_TOOK_OVER.exchange(false);
    CONTROL_ACTIVE.exchange(true);
  }

  test_support::TempFolder temp_{"watch"};
  std::shared_ptr<platform::sim::SimPc> pc_;
  // Time moves only through advance, which makes the length of a tap exact and independent of the
  // machine's speed.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<std::atomic<int>> closes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(InputWatchSimTest, ReadyIsComputedOnceAndTheUsersClickStopsControl) {
  InputWatchService watch = service();
  EXPECT_TRUE(watch.ready());
  EXPECT_TRUE(watch.ready());
  // Two calls to ready() but a single run: the second call returns the first answer without
  // starting another watch.
  EXPECT_EQ(platform::sim::sim_watch_runs(ports()), 1u);

  platform::sim::sim_user_mouse(ports(), 0x201);
  EXPECT_FALSE(USER_TOOK_OVER.load()) << "not in control";
  begin_stint();
  // The program's own clicks and keys go through the hooks too, and never count.
  ASSERT_TRUE(send_input_events(*ports().input, *ports().display,
                                InputButtonDown{{10, 10}, MouseButton::left, {.ctrl = true}}));
  ASSERT_TRUE(send_input_events(*ports().input, *ports().display, InputTypeText{"hi"}));
  EXPECT_FALSE(USER_TOOK_OVER.load());
  EXPECT_EQ(closes_->load(), 0);

  platform::sim::sim_user_mouse(ports(), 0x200);
  platform::sim::sim_user_key(ports(), 0x101);
  EXPECT_FALSE(USER_TOOK_OVER.load()) << "a move and a release";
  // Alt held with a key is a press and takes over. The right click after it falls in the same
  // stint and must not add a second Close.
  platform::sim::sim_user_key(ports(), 0x104);
  platform::sim::sim_user_mouse(ports(), 0x204);
  EXPECT_TRUE(USER_TOOK_OVER.load());
  EXPECT_EQ(closes_->load(), 1);

  // A tap on the touch pad in the next stint.
  begin_stint();
  // Tip with confidence, then nothing: a finger set down and lifted. The 250 ms between them is
  // the longest contact that is still a tap.
  RawInputPacket down = hid_packet(5, {3}), up = hid_packet(5, {0});
  platform::sim::sim_user_raw_input(ports(), down);
  clock_->advance(250ms);
  EXPECT_FALSE(USER_TOOK_OVER.load());
  platform::sim::sim_user_raw_input(ports(), up);
  EXPECT_TRUE(USER_TOOK_OVER.load());
  EXPECT_EQ(closes_->load(), 2);
}

TEST_F(InputWatchSimTest, HooksThatCannotBeInstalledMakeItFalse) {
  platform::sim::sim_watch_hooks_fail(ports(), true);
  InputWatchService watch = service();
  EXPECT_FALSE(watch.ready());
  // The cause of the failure is gone, yet the answer stays false, because the first result is kept
  // for the life of the service.
  platform::sim::sim_watch_hooks_fail(ports(), false);
  EXPECT_FALSE(watch.ready()) << "not retried";
  EXPECT_EQ(platform::sim::sim_watch_runs(ports()), 1u);
}

// Repeated for 20 stints because a race shows only under some timings. The threads reach the same
// step through three different sources in the simulated PC.
TEST_F(InputWatchSimTest, KeyboardMouseAndRawInputTogetherGiveOneClose) {
  InputWatchService watch = service();
  ASSERT_TRUE(watch.ready());
  for (int round = 0; round < 20; ++round) {
    begin_stint();
    {
      std::jthread keys([&] { platform::sim::sim_user_key(ports(), 0x100); });
      std::jthread clicks([&] { platform::sim::sim_user_mouse(ports(), 0x201); });
      // A touching pen counts at once, so unlike a touch pad tap it needs no second packet and no
      // clock.
      std::jthread pen([&] { platform::sim::sim_user_raw_input(ports(), hid_packet(2, {1})); });
    }
    // The inner block has joined all three threads. The counter is not reset between rounds, so
    // one Close per stint makes it round + 1.
    EXPECT_EQ(closes_->load(), round + 1);
  }
}

}  // namespace
}  // namespace mendly::control
