// The control worker's jobs on the simulated laptop: Settings opened at Wi-Fi on its 1920 x 1080
// display (screenshots of 1280 x 720, so a screenshot pixel is 1.5 screen pixels), WhatsApp always
// on top over Settings' lower right corner, and the real pointer starting at (960, 540). The input
// log is what reached the input port, one line per batch, points read back in screen pixels.
#include "mendly/app/core/control/control_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/base/log.h"
#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"
#include "mendly/control/input_watch.h"
#include "mendly/control/presence.h"
#include "mendly/platform/capture.h"
#include "mendly/platform/display.h"
#include "mendly/platform/input.h"
#include "mendly/platform/sim/sim_input.h"
#include "mendly/platform/sim/sim_overlay.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/testing/temp_folder.h"
#include "quick_control.h"
#include "wait_until.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using nlohmann::json;

// Refusal for a click whose spot is not in Settings. Both cases that expect it also expect an
// empty input log, so the spot is checked before the first batch goes out.
constexpr std::string_view kNotInSettings =
    "That spot is not in Settings: Mendly clicks only inside Settings. Take a screenshot to see where things are "
    "now.";
// Wording of the failure when send() reports that none of a batch was taken; LoggingInput brings
// it about by returning 0 for a batch marked with fail_batch().
constexpr std::string_view kNotTaken =
    "Windows took no input: an administrator's window or its secure desktop may have the screen";
// Expected both when the focus is in a password field before typing starts and when it moves there
// between two characters.
constexpr std::string_view kPasswordField =
    "Typing now would go into a password field: only the user types there. Stop, and tell the user what to do.";
constexpr std::string_view kKeyboardElsewhere = "The keyboard is not in Settings: click a field in Settings first.";

// The input port as the actions see it: every batch goes to the simulated PC's port unless the
// test makes it fail (Windows takes none of it) or throw, and each is written down.
class LoggingInput final : public platform::Input {
 public:
  // The screen is kept because pointer records carry positions scaled to the whole virtual screen;
  // point() needs its origin and size to turn them back into pixels.
  LoggingInput(std::shared_ptr<platform::Input> real, platform::VirtualScreen screen)
      : real_(std::move(real)), screen_(screen) {}

  // A batch takes its number before anything else happens, so a refused or throwing batch still
  // counts. A refused one is logged with "(not taken)" and never reaches the simulated PC, which
  // keeps the simulated pointer and keyboard as they were.
  std::uint32_t send(std::span<const platform::InputRecord> records) override {
    const std::size_t index = sent_++;
    // Thrown before the log is written, so a throwing batch leaves neither a log line nor a time.
    if (throws_.contains(index)) throw std::runtime_error("the input went away");
    const bool refused = fails_.contains(index);
    log_.push_back(describe(records) + (refused ? " (not taken)" : ""));
    times_.push_back(std::chrono::steady_clock::now());
    const std::uint32_t taken = refused ? 0 : real_->send(records);
    // Runs once the simulated PC has had the batch and before the action gets its answer, so a
    // change made here, such as a moved focus, is in place when the action goes on to its next
    // step.
    if (auto after = after_.find(index); after != after_.end()) after->second();
    return taken;
  }
  // Read from the simulated PC and not from the log, so a refused move does not change it.
  platform::OsResult<platform::CursorPoint> cursor_position() const override { return real_->cursor_position(); }

  // Batch numbers count from 0, from the moment this is called.
  void fail_batch(std::size_t n) { fails_.insert(sent_ + n); }
  // The offset is added to the batches already sent: with 7 sent, throw_at_batch(4) hits batch 11.
  // Call it just before the action it is meant for, or batches of earlier steps use up the offset.
  void throw_at_batch(std::size_t n) { throws_.insert(sent_ + n); }
  void after_batch(std::size_t n, std::function<void()> then) { after_[sent_ + n] = std::move(then); }
  // Hands over the lines gathered since the last call and leaves the log empty. The batch counter
  // is untouched, so faults already planned keep their place.
  std::vector<std::string> take_log() { return std::exchange(log_, {}); }
  std::vector<std::chrono::steady_clock::time_point> take_times() { return std::exchange(times_, {}); }

 private:
  // Undoes the absolute scaling, where 0 is the first pixel and 65535 the last: with origin 0 and
  // extent 1920, 65535 gives 1919. The origin is added because a display left of the main one has
  // negative coordinates.
  std::string point(const platform::PointerInput& p) const {
    const auto back = [](std::int32_t d, std::int32_t origin, std::int32_t extent) {
      return origin + std::lround(d * std::max(extent - 1.0, 1.0) / 65535.0);
    };
    return fmt::format("{},{}", back(p.dx, screen_.left, screen_.width), back(p.dy, screen_.top, screen_.height));
  }
  // Makes one line of one batch, its records joined by " + ". Records sent together therefore read
  // differently from the same records sent one by one, and the tests rely on that: shift and the
  // right press must share a batch.
  std::string describe(std::span<const platform::InputRecord> records) const {
    std::vector<std::string> parts;
    std::u16string typed;
    for (const auto& r : records) {
      if (const auto* p = std::get_if<platform::PointerInput>(&r)) {
        // The first matching flag names the record, so a record that both moves and presses reads
        // as the press with its point; "move" is what remains when no button or wheel flag is set.
        // A wheel notch is 120, so mouse_data of -360 reads as "wheel -3".
        if (p->flags & 0x0800) parts.push_back(fmt::format("wheel {}", p->mouse_data / 120));
        else if (p->flags & 0x1000) parts.push_back(fmt::format("hwheel {}", p->mouse_data / 120));
        else if (p->flags & 0x0002) parts.push_back("left down " + point(*p));
        else if (p->flags & 0x0004) parts.push_back("left up " + point(*p));
        else if (p->flags & 0x0008) parts.push_back("right down " + point(*p));
        else if (p->flags & 0x0010) parts.push_back("right up " + point(*p));
        else parts.push_back("move " + point(*p));
        // Needed because std::get below throws on a record that holds a pointer input.
        continue;
      }
      const auto& k = std::get<platform::KeyInput>(r);
      // Text arrives as UTF-16 units in the scan code, with no virtual key. Only the press is
      // gathered, so a character sent down and up appears once.
      if (k.flags & 0x0004) {
        if ((k.flags & 0x0002) == 0) typed.push_back(static_cast<char16_t>(k.scan_code));
        continue;
      }
      parts.push_back(fmt::format("key {:02X}{}", k.virtual_key, (k.flags & 0x0002) ? " up" : " down"));
    }
    // Converted only after the whole batch is read, because a character such as 😀 is two UTF-16
    // units in two records, and half a pair has no UTF-8 form. Typed text stands last in the line,
    // wherever it was in the batch.
    if (!typed.empty()) parts.push_back("type " + base::text::utf16_to_utf8(typed));
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " + ") + p;
    return out;
  }

  std::shared_ptr<platform::Input> real_;
  platform::VirtualScreen screen_;
  // Counts over the whole life of the object and is never set back, so each batch number comes up
  // once and a planned fault strikes at most once.
  std::size_t sent_ = 0;
  // Absolute batch numbers, already shifted by the count at the time of planning.
  std::set<std::size_t> fails_, throws_;
  std::map<std::size_t, std::function<void()>> after_;
  std::vector<std::string> log_;
  // Grows in step with log_, one entry a batch, but is emptied separately by take_times().
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// Counts the screen captures.
class CountingCapture final : public platform::ScreenCapture {
 public:
  explicit CountingCapture(std::shared_ptr<platform::ScreenCapture> real) : real_(std::move(real)) {}
  platform::OsResult<std::vector<std::uint8_t>> capture(std::int32_t left, std::int32_t top, std::int32_t width,
                                                        std::int32_t height) const override {
    // Counted before the real capture, so a capture that fails counts too.
    ++count;
    return real_->capture(left, top, width, height);
  }
  // Mutable because the port declares capture() const.
  mutable std::atomic<int> count{0};

 private:
  std::shared_ptr<platform::ScreenCapture> real_;
};

// Flattens a result to one string, so a test can compare kind and wording at once: a text stands
// as it is, a picture gives only its size, and a failure gives its kind and message.
std::string control_answer(const ControlResult& result) {
  return std::visit(base::Overloaded{
                        [](const ControlOutcomeValue::Text& t) { return t.text; },
                        [](const ControlOutcomeValue::Picture& p) {
                          return fmt::format("picture {}x{}", p.width, p.height);
                        },
                        [](const ControlOutcomeValue::Failure& f) {
                          // Indexed by the numeric value of the failure's kind, so the order here
                          // must follow the order of that enum. A failure without a message shows
                          // "-"; a cancelled job reads "failed: -".
                          const char* kinds[] = {"refused", "failed", "took_over", "unavailable"};
                          return fmt::format("{}: {}", kinds[static_cast<int>(f.kind)], f.message.value_or("-"));
                        },
                    },
                    result.outcome.value);
}

// Runs jobs directly on the test's thread through actions_, with state_ carrying the session from
// one job to the next. The wrapped input and capture ports sit between the actions and the
// simulated PC. CONTROL_ACTIVE and USER_TOOK_OVER live outside the fixture and outlast a test.
class ControlActionsTest : public ::testing::Test {
 public:
  void SetUp() override { open_laptop(); }
  // Dropping the session can still send input, for instance to release a held button, so it goes
  // while the ports are alive. The two flags are then cleared, or the next test would start as if
  // a session ran or the user had stepped in.
  void TearDown() override {
    state_.session.reset();
    control::CONTROL_ACTIVE = false;
    control::USER_TOOK_OVER = false;
  }

  // The laptop, its profile changed by `edit` first.
  void open_laptop(const std::function<void(json&)>& edit = {}, ControlLimits limits = quick_control_limits()) {
    // Without an edit the shared profile is opened directly; with one, a changed copy in the
    // temporary folder is used and the source file stays as it is.
    std::filesystem::path profile = std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json";
    if (edit) {
      std::ifstream in(profile);
      json laptop = json::parse(in);
      edit(laptop);
      profile = temp_.path() / "laptop.json";
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before open_file reads the profile.
      std::ofstream(profile) << laptop.dump();
    }
    // A test may open the laptop more than once; the counter gives each simulated PC a folder of
    // its own: pc1, pc2 and so on.
    pc_ = platform::sim::SimPc::open_file(profile, temp_.path() / fmt::format("pc{}", ++opened_)).value();
    platform::sim::sim_settings_open_delay(pc_->ports(), std::chrono::milliseconds{10});
    ports_ = pc_->ports();
    input_ = std::make_shared<LoggingInput>(pc_->ports().input, pc_->display()->virtual_screen());
    // Only the fixture's copy of the ports is changed. Calls on pc_->ports() still reach the
    // simulated PC's own ports, and so appear in neither the log nor the capture count.
    ports_.input = input_;
    capture_ = std::make_shared<CountingCapture>(pc_->ports().capture);
    ports_.capture = capture_;
    presence_ = std::make_shared<control::Presence>(pc_->overlay(), pc_->display(), base::real_clock());
    actions_ = quick_control_actions(ports_, limits);
    // A whole new state, so a session, counter or names loader set earlier in the test is gone.
    // The cancel counter starts at 0, which lets the default job counter of 1 run.
    state_ = ControlWorkerState{.cancel_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
                                .names = names_,
                                .presence = presence_};
  }

  // The counter ties jobs to a session: a screenshot with counter 2 finds no session begun with
  // counter 1. A job whose counter equals the stored cancel counter is answered as cancelled.
  ControlResult run(ControlJob job, std::uint64_t counter = 1) {
    return actions_->run_control_action(
        state_, ControlWork{.problem_id = "p", .request_id = "r", .job = std::move(job), .counter = counter});
  }
  std::string answer(ControlJob job, std::uint64_t counter = 1) { return control_answer(run(std::move(job), counter)); }
  std::string act(std::string name, json input = json::object()) {
    return answer(ControlJob{ControlJob::Action{.name = std::move(name), .input = std::move(input)}});
  }
  // Settings at Wi-Fi, with a first screenshot.
  void begin_with_screenshot() {
    // A failed ASSERT here leaves only this helper, not the calling test. The log is emptied at
    // the end, so a test sees just the batches of its own actions.
    ASSERT_EQ(answer(ControlJob{ControlJob::Begin{.text = "Fixing the Wi-Fi", .page = "wifi"}}), "OK");
    ASSERT_EQ(answer(ControlJob{ControlJob::Screenshot{}}), "picture 1280x720");
    (void)input_->take_log();
  }
  // The window list is read only after the wait has succeeded; if either part fails, the answer is
  // false.
  bool presence_shown() {
    return platform::sim::sim_overlay_wait_served(pc_->ports(), kThreadWaitLimit) &&
           !platform::sim::sim_overlay_windows(pc_->ports()).empty();
  }

  // Declared first and so destroyed last, after the simulated PC whose folders lie inside it.
  test_support::TempFolder temp_{"control-actions"};
  int opened_ = 0;
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform ports_;
  std::shared_ptr<LoggingInput> input_;
  std::shared_ptr<CountingCapture> capture_;
  std::shared_ptr<control::Presence> presence_;
  std::shared_ptr<ControlActions> actions_;
  // Loads a single private name without error; BeginFailures puts a failing loader in state_
  // instead.
  std::shared_ptr<const PrivateNamesLoader> names_ = std::make_shared<const PrivateNamesLoader>(
      []() -> std::expected<std::vector<std::string>, std::string> { return std::vector<std::string>{"Casa-5G"}; });
  // Declared last and so destroyed first, while the ports and actions that its session may use
  // still exist.
  ControlWorkerState state_;
};

// The default input is an empty object and not null, so a case can give just a name, as
// {"left_click"} does.
struct ActionStep {
  std::string name;
  json input = json::object();
};

// One row of the table: the steps that prepare, the action under test, its exact answer and every
// batch it may send. An empty log means that nothing at all may reach the input port.
struct ActionCase {
  const char* note;
  std::vector<ActionStep> before;  // their input is not in the log
  ActionStep action;
  std::function<void(ControlActionsTest&)> arrange;  // before the action
  std::string want;
  std::vector<std::string> log;
};

// Pixel (400, 200) is screen (600.75, 300.75); (480, 200) is (720.75, 300.75); (900, 500) lies under
// WhatsApp.
const std::string kHome = "move 960,540";

// Expected log of the drag from pixel (400, 200) to (480, 200). A pixel maps by its centre: (400 +
// 0.5) x 1.5 = 600.75, logged as 601, and (480 + 0.5) x 1.5 = 720.75, logged as 721. Pass 0 for no
// failure, since the moves count from 1.
std::vector<std::string> drag_log(int failing_move) {
  std::vector<std::string> log{"move 601,301", "left down 601,301"};
  // The 120 screen pixels are split into twelve moves of 10: the first lands on 610.75 (611), the
  // fifth on 650.75 (651) and the twelfth on 720.75, the end itself.
  for (int k = 1; k <= 12; ++k) {
    log.push_back(fmt::format("move {},301", static_cast<long>(std::lround(600.75 + 10.0 * k))) +
                  (k == failing_move ? " (not taken)" : ""));
    // No further move follows a refused one. Batches 0 and 1 are the first move and the press, so
    // fail_batch(2 + 4) strikes the fifth held move.
    if (k == failing_move) break;
  }
  // The release names the end point even when the moves broke off earlier, and the pointer goes
  // home in both cases, so the button is never left down.
  log.push_back("left up 721,301");
  log.push_back(kHome);
  return log;
}

// Table of single actions, each run in a session of its own on the same laptop. Both the answer
// and the full list of batches must match, so an extra batch fails a case as surely as a missing
// one.
TEST_F(ControlActionsTest, EachActionSendsItsStepsAndAnswers) {
  const json at = {{"coordinate", {400, 200}}};
  const ActionCase cases[] = {
      {"a left click puts the real pointer back", {}, {"left_click", at}, {}, "OK",
       {"move 601,301", "left down 601,301", "left up 601,301", kHome}},
      {"a double click clicks twice at one point", {}, {"double_click", at}, {}, "OK",
       {"move 601,301", "left down 601,301", "left up 601,301", "left down 601,301", "left up 601,301", kHome}},
      {"a triple click", {}, {"triple_click", at}, {}, "OK",
       {"move 601,301", "left down 601,301", "left up 601,301", "left down 601,301", "left up 601,301",
        "left down 601,301", "left up 601,301", kHome}},
      {"a right click with shift held", {}, {"right_click", {{"coordinate", {400, 200}}, {"text", "shift"}}}, {}, "OK",
       {"move 601,301", "key 10 down + right down 601,301", "right up 601,301 + key 10 up", kHome}},
      {"a click on the window on top of Settings", {}, {"left_click", {{"coordinate", {900, 500}}}}, {},
       "refused: " + std::string(kNotInSettings), {}},
      {"the last pixel maps, here onto the desktop beside Settings", {}, {"left_click", {{"coordinate", {1279, 719}}}},
       {}, "refused: " + std::string(kNotInSettings), {}},
      {"one past the last pixel", {}, {"left_click", {{"coordinate", {1280, 0}}}}, {},
       "refused: 1280, 0 is outside the screenshot (1280 by 720).", {}},
      {"a click without a place", {}, {"left_click"}, {},
       "refused: Say where, with a coordinate of the screenshot.", {}},
      {"a click without a place goes where Mendly's pointer is", {{"mouse_move", at}}, {"left_click"}, {}, "OK",
       {"move 601,301", "left down 601,301", "left up 601,301", kHome}},
      {"a click whose first move fails still puts the pointer back", {}, {"left_click", at},
       [](ControlActionsTest& t) { t.input_->fail_batch(0); }, "failed: " + std::string(kNotTaken),
       {"move 601,301 (not taken)", kHome}},
      {"a drag makes twelve held moves, the last on the end point", {},
       {"left_click_drag", {{"start_coordinate", {400, 200}}, {"coordinate", {480, 200}}}}, {}, "OK", drag_log(0)},
      {"a drag releases at the end point after a failed move", {},
       {"left_click_drag", {{"start_coordinate", {400, 200}}, {"coordinate", {480, 200}}}},
       [](ControlActionsTest& t) { t.input_->fail_batch(2 + 4); }, "failed: " + std::string(kNotTaken),
       drag_log(5)},
      {"a drag needs both ends on the screenshot", {},
       {"left_click_drag", {{"start_coordinate", {400, 200}}, {"coordinate", {400, 720}}}}, {},
       "refused: 400, 720 is outside the screenshot (1280 by 720).", {}},
      {"a mouse move without a held button leaves the real pointer", {}, {"mouse_move", at}, {}, "OK", {}},
      {"a mouse move with the button held drags", {{"mouse_move", at}, {"left_mouse_down"}},
       {"mouse_move", {{"coordinate", {480, 200}}}}, {}, "OK", {"move 721,301"}},
      {"left_mouse_down needs Mendly's pointer", {}, {"left_mouse_down"}, {},
       "refused: Move Mendly's pointer first, with mouse_move.", {}},
      {"left_mouse_down twice", {{"mouse_move", at}, {"left_mouse_down"}}, {"left_mouse_down"}, {},
       "refused: The mouse button is already down: use left_mouse_up.", {}},
      {"left_mouse_up without a press", {}, {"left_mouse_up"}, {}, "refused: The mouse button is not down.", {}},
      {"left_mouse_down moves the real pointer and presses", {{"mouse_move", at}}, {"left_mouse_down"}, {}, "OK",
       {"move 601,301", "left down 601,301"}},
      {"left_mouse_up right after left_mouse_down releases where the pointer is and puts it back",
       {{"mouse_move", at}, {"left_mouse_down"}}, {"left_mouse_up"}, {}, "OK", {"left up 601,301", kHome}},
      {"scroll up", {}, {"scroll", {{"coordinate", {400, 200}}, {"scroll_direction", "up"}, {"scroll_amount", 3}}},
       {}, "OK", {"move 601,301", "wheel 3", kHome}},
      {"scroll down", {}, {"scroll", {{"coordinate", {400, 200}}, {"scroll_direction", "down"}, {"scroll_amount", 3}}},
       {}, "OK", {"move 601,301", "wheel -3", kHome}},
      {"scroll left: Windows takes a negative horizontal turn", {},
       {"scroll", {{"coordinate", {400, 200}}, {"scroll_direction", "left"}, {"scroll_amount", 3}}}, {}, "OK",
       {"move 601,301", "hwheel -3", kHome}},
      {"scroll right", {}, {"scroll", {{"coordinate", {400, 200}}, {"scroll_direction", "right"}, {"scroll_amount", 3}}},
       {}, "OK", {"move 601,301", "hwheel 3", kHome}},
      {"type sends one character at a time, a character being a scalar value", {}, {"type", {{"text", "é😀"}}}, {},
       "OK", {"type é", "type 😀"}},
      {"type stops when the focus moves into a password field", {}, {"type", {{"text", "ab"}}},
       [](ControlActionsTest& t) {
         // Batch 0 is the "a". The focus moves before "b" is sent, so this passes only if the
         // field is checked again for each character.
         t.input_->after_batch(0, [&t] { platform::sim::sim_settings_focus(t.pc_->ports(), "Network security key"); });
       },
       "refused: " + std::string(kPasswordField), {"type a"}},
      {"nothing is typed into a password field", {}, {"type", {{"text", "ab"}}},
       [](ControlActionsTest& t) { platform::sim::sim_settings_focus(t.pc_->ports(), "Network security key"); },
       "refused: " + std::string(kPasswordField), {}},
      {"a click into the password field moves the focus there", {{"left_click", {{"coordinate", {500, 260}}}}},
       {"type", {{"text", "ab"}}}, {}, "refused: " + std::string(kPasswordField), {}},
      {"a key pressed three times", {}, {"key", {{"text", "Return"}, {"repeat", 3}}}, {}, "OK",
       {"key 0D down", "key 0D up", "key 0D down", "key 0D up", "key 0D down", "key 0D up"}},
      {"a repeated key stops when the focus leaves Settings", {}, {"key", {{"text", "Return"}, {"repeat", 3}}},
       [](ControlActionsTest& t) {
         // Batches 0 and 1 are the press and release of the first Return, so the focus leaves
         // between two full presses and no key stays down.
         t.input_->after_batch(1, [&t] { platform::sim::sim_settings_focus(t.pc_->ports(), std::nullopt); });
       },
       "refused: " + std::string(kKeyboardElsewhere), {"key 0D down", "key 0D up"}},
      {"wait", {}, {"wait", {{"duration", 0.01}}}, {}, "OK", {}},
      {"cursor_position before Mendly's pointer moved", {}, {"cursor_position"}, {},
       "Mendly's pointer is not on the screenshot yet.", {}},
      {"cursor_position after a move", {{"mouse_move", at}}, {"cursor_position"}, {}, "[400, 200]", {}},
      {"zoom on the whole screenshot", {}, {"zoom", {{"region", {0, 0, 1280, 720}}}}, {}, "picture 1280x720", {}},
      {"zoom one pixel past it", {}, {"zoom", {{"region", {0, 0, 1281, 720}}}}, {},
       "refused: region must be inside the screenshot (1280 by 720).", {}},
      {"zoom enlarges a small region", {}, {"zoom", {{"region", {0, 0, 320, 90}}}}, {}, "picture 1280x360", {}},
      {"an action the parser refuses", {}, {"middle_click"}, {},
       "refused: middle_click is not available here: use left_click.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Ends the session of the case before; a button it still held is released now, ahead of the
    // log being emptied.
    state_.session.reset();
    // Earlier cases leave the focus in the password field or outside Settings, where typing is
    // refused, so each case starts from an ordinary field.
    platform::sim::sim_settings_focus(pc_->ports(), "Find a setting");
    begin_with_screenshot();
    for (const auto& step : c.before) ASSERT_EQ(act(step.name, step.input), "OK") << step.name;
    (void)input_->take_log();
    // Comes after the preparing steps because planned batch numbers count from this moment; any
    // earlier, the batches of those steps would shift them.
    if (c.arrange) c.arrange(*this);
    EXPECT_EQ(act(c.action.name, c.action.input), c.want);
    EXPECT_THAT(input_->take_log(), ElementsAreArray(c.log));
  }
}

// The same drag made from separate actions. Home is where the real pointer stood before
// left_mouse_down, not before the last move, so the place has to be remembered across three
// actions.
TEST_F(ControlActionsTest, LeftMouseUpReleasesWhereThePointerIsAndReturnsItWhereItWasBeforeThePress) {
  begin_with_screenshot();
  // Moves only Mendly's pointer and sends nothing; the "move 601,301" in the log comes from
  // left_mouse_down.
  ASSERT_EQ(act("mouse_move", {{"coordinate", {400, 200}}}), "OK");
  ASSERT_EQ(act("left_mouse_down"), "OK");
  ASSERT_EQ(act("mouse_move", {{"coordinate", {480, 200}}}), "OK");
  EXPECT_EQ(act("left_mouse_up"), "OK");
  EXPECT_THAT(input_->take_log(),
              ElementsAre("move 601,301", "left down 601,301", "move 721,301", "left up 721,301", kHome));
  // Asks the simulated PC itself, since the log shows only what was sent and not where the pointer
  // ended.
  EXPECT_EQ(pc_->input()->cursor_position(), (platform::CursorPoint{960, 540}));
}

TEST_F(ControlActionsTest, TheNamedWaitsLieBetweenTheSteps) {
  // Starts from the quick limits and takes back just the four waits under test from a default
  // ControlLimits, so everything else stays fast.
  open_laptop({}, [] {
    ControlLimits limits = quick_control_limits();
    const ControlLimits named;
    limits.pointer = named.pointer;
    limits.closing = named.closing;
    limits.settle = named.settle;
    limits.click_gap = named.click_gap;
    return limits;
  }());
  begin_with_screenshot();
  (void)input_->take_times();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(act("double_click", {{"coordinate", {400, 200}}}), "OK");
  const auto took = std::chrono::steady_clock::now() - started;
  const auto t = input_->take_times();
  // Must hold before the indexes below are used: t[0] is the first move, t[1] and t[2] the first
  // click, t[3] and t[4] the second, t[5] the way back.
  ASSERT_EQ(t.size(), 6u);  // move, press, release, press, release, back
  using std::chrono::milliseconds;
  EXPECT_GE(t[0] - started, milliseconds{350}) << "the pointer's wait comes before the real pointer moves";
  EXPECT_GE(t[1] - t[0], milliseconds{40});
  EXPECT_GE(t[2] - t[1], milliseconds{40});
  // From the first release to the second press, the gap between the two clicks. All the checks are
  // lower bounds only, because a busy machine can stretch a wait but not shorten it.
  EXPECT_GE(t[3] - t[2], milliseconds{90});
  // The time from the last batch to the return of the action: with the last batch at 600 ms, the
  // action must take at least 950 ms.
  EXPECT_GE(took - (t[5] - started), milliseconds{350}) << "the closing wait comes after the pointer is back";
}

TEST_F(ControlActionsTest, BeginOpensSettingsAtThePageAndShowsThePresence) {
  ASSERT_EQ(answer(ControlJob{ControlJob::Begin{.text = "Fixing the Wi-Fi", .page = "wifi"}}), "OK");
  // The page's short name is looked up and not passed on: "wifi" opens "network-wifi".
  EXPECT_EQ(platform::sim::sim_settings_page(pc_->ports()), "network-wifi");
  EXPECT_TRUE(control::CONTROL_ACTIVE.load());
  EXPECT_TRUE(presence_shown());
  EXPECT_EQ(platform::sim::sim_watch_runs(pc_->ports()), 1u);
  // A session is running, but under counter 1, so a job with counter 2 is told there is none.
  EXPECT_EQ(answer(ControlJob{ControlJob::Screenshot{}}, 2), "refused: No session has begun.");
  // Unlike a screenshot, an End with another counter is not refused, and after it the flag and the
  // presence are gone.
  EXPECT_EQ(answer(ControlJob{ControlJob::End{}}, 2), "OK");
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
  EXPECT_FALSE(presence_shown());
  EXPECT_EQ(answer(ControlJob{ControlJob::Screenshot{}}), "refused: No session has begun.");
  EXPECT_EQ(answer(ControlJob{ControlJob::End{}}), "OK") << "an End without a session";
}

// Names must match the table exactly: a longer name, a full settings address, a path, other
// capitals and an empty name all fail, and the answer quotes the name as given.
TEST_F(ControlActionsTest, PagesNotInTheTableOpenNothing) {
  for (const char* page : {"wifi2", "ms-settings:network-wifi", "network/wifi", "WIFI", ""}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = page}}),
              fmt::format("failed: There is no Settings page \"{}\".", page));
    EXPECT_EQ(platform::sim::sim_settings_page(pc_->ports()), std::nullopt);
  }
}

TEST_F(ControlActionsTest, BeginFailures) {
  // Without a watch on the user's own input the session must not start, and the answer is
  // "unavailable" and not "failed".
  platform::sim::sim_watch_hooks_fail(pc_->ports(), true);
  EXPECT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}),
            "unavailable: Mendly could not watch for the user's own clicks here, so it does not use the mouse.");
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
  EXPECT_TRUE(state_.session == nullptr);

  // A new laptop, because the failing hooks were set on the old one. It also replaces state_, so
  // the names loader has to be set after this call.
  open_laptop();
  state_.names = std::make_shared<const PrivateNamesLoader>(
      []() -> std::expected<std::vector<std::string>, std::string> { return std::unexpected("the store is locked"); });
  EXPECT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}), "failed: the store is locked");
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
  EXPECT_TRUE(state_.session == nullptr);

  open_laptop();
  // Equal to the job's counter of 1, so the Begin counts as cancelled before it has opened
  // Settings.
  state_.cancel_counter->store(1);
  EXPECT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}), "failed: -");
  EXPECT_EQ(platform::sim::sim_settings_page(pc_->ports()), std::nullopt) << "a cancelled Begin opens nothing";
}

TEST_F(ControlActionsTest, SixBlackCapturesInARowAndTheSixthIsSent) {
  // WhatsApp, always on top, covers the whole display: nothing of Settings can be seen.
  open_laptop([](json& laptop) {
    // The new rect covers the display from corner to corner; value() with a default passes over
    // processes that have no name.
    for (auto& p : laptop["processes"]) {
      if (p.value("name", "") == "WhatsApp.exe") p["windows"][0]["rect"] = {0, 0, 1920, 1080};
    }
  });
  ASSERT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}), "OK");
  // Set back to 0 after Begin, so only the captures of the screenshot are counted.
  capture_->count = 0;
  const ControlResult shot = run(ControlJob{ControlJob::Screenshot{}});
  ASSERT_EQ(control_answer(shot), "picture 1280x720");
  // Five black captures are each followed by another try; the sixth is answered as a picture even
  // though it is black too, so the job ends.
  EXPECT_EQ(capture_->count.load(), 6);
}

TEST_F(ControlActionsTest, TheUsersOwnClickStopsTheSessionAtTheNextAction) {
  begin_with_screenshot();
  platform::sim::sim_user_mouse(pc_->ports(), 0x201);  // WM_LBUTTONDOWN, without Mendly's marker
  EXPECT_TRUE(control::USER_TOOK_OVER.load());
  EXPECT_FALSE(presence_shown()) << "the hook closes the presence at once";
  const std::string took_over = "took_over: The user clicked or pressed a key, so Mendly stopped.";
  // The click is refused before any input goes out, and the session ends with it.
  EXPECT_EQ(act("left_click", {{"coordinate", {400, 200}}}), took_over);
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
  // The answer stays the same after the session has ended, and does not turn into "No session has
  // begun.", because USER_TOOK_OVER is still set.
  EXPECT_EQ(answer(ControlJob{ControlJob::Screenshot{}}), took_over);
  EXPECT_EQ(act("type", {{"text", "x"}}), took_over);
  EXPECT_THAT(input_->take_log(), IsEmpty());
}

TEST_F(ControlActionsTest, StopDropsTheSessionWithItsHeldButton) {
  begin_with_screenshot();
  ASSERT_EQ(act("mouse_move", {{"coordinate", {400, 200}}}), "OK");
  ASSERT_EQ(act("left_mouse_down"), "OK");
  (void)input_->take_log();
  // Cancels counter 1, the one this session runs under, while its button is down.
  state_.cancel_counter->store(1);
  EXPECT_EQ(act("left_click", {{"coordinate", {400, 200}}}), "failed: -");
  EXPECT_TRUE(state_.session == nullptr);
  // The new click is not made. The only input comes from dropping the session: the button goes up
  // where it went down, then the pointer returns.
  EXPECT_THAT(input_->take_log(), ElementsAre("left up 601,301", kHome));
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
}

TEST_F(ControlActionsTest, AStepThatThrowsStillReleasesTheButtonAndPutsThePointerBack) {
  begin_with_screenshot();
  // Batch 0 is the move, 1 the press, 2 and 3 the held moves to 611 and 621; batch 4 throws and so
  // is missing from the log.
  input_->throw_at_batch(4);  // the third held move of a drag
  EXPECT_THROW((void)act("left_click_drag", {{"start_coordinate", {400, 200}}, {"coordinate", {480, 200}}}),
               std::runtime_error);
  // Cleaning up still works while the exception passes through: the release goes to the drag's end
  // at 721, although the last held move reached only 621.
  EXPECT_THAT(input_->take_log(),
              ElementsAre("move 601,301", "left down 601,301", "move 611,301", "move 621,301", "left up 721,301",
                          kHome));

  // A button left down by left_mouse_down goes up when the worker drops the session after a throw.
  ASSERT_EQ(act("mouse_move", {{"coordinate", {400, 200}}}), "OK");
  ASSERT_EQ(act("left_mouse_down"), "OK");
  // Strikes the first batch the click sends. The session itself survives the throw and still holds
  // the button.
  input_->throw_at_batch(0);
  EXPECT_THROW((void)act("left_click", {{"coordinate", {400, 200}}}), std::runtime_error);
  (void)input_->take_log();
  // Stands in for the worker, which drops its session after a throw; the drop alone must release
  // the button.
  state_.session.reset();
  EXPECT_THAT(input_->take_log(), ElementsAre("left up 601,301", kHome));
}

TEST_F(ControlActionsTest, BeginLabelsTheLargestSettingsWindow) {
  // A second, larger Settings window on the left display.
  open_laptop([](json& laptop) {
    // The rect is left, top, width and height: 2000 by 1200, starting at x -2400, so the added
    // window lies wholly at negative x.
    for (auto& p : laptop["processes"]) {
      if (p.value("name", "") != "ApplicationFrameHost.exe") continue;
      p["windows"].push_back({{"title", "Settings"}, {"core_window_pid", 4700}, {"rect", {-2400, 100, 2000, 1200}}});
    }
  });
  ASSERT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}), "OK");
  ASSERT_TRUE(presence_shown());
  const auto windows = platform::sim::sim_overlay_windows(pc_->ports());
  // all_of is also true for an empty list, so the check that windows exist is still needed before
  // front() is called.
  EXPECT_TRUE(std::ranges::all_of(windows, [](const auto& w) { return w.x < 0; }))
      << "the presence stands on the left display";
  // The glow, the first window, lies along the window's edges inside its border (2 pixels at
  // 125 %, 1 at 100 %), not round the whole display.
  ASSERT_FALSE(windows.empty());
  // With a border of 2 pixels the glow starts at x -2398 and is 2000 - 2 x 2 = 1996 wide; with 1
  // pixel it is -2399 and 1998. The bounds below admit both and shut out a glow on or beyond the
  // window's edge.
  const auto& glow = windows.front();
  EXPECT_GT(glow.x, -2400);
  EXPECT_LE(glow.x, -2398);
  EXPECT_GT(glow.y, 100);
  EXPECT_LE(glow.y, 102);
  EXPECT_GE(glow.width, 1996);
  EXPECT_LT(glow.width, 2000);
  EXPECT_GE(glow.height, 1196);
  EXPECT_LT(glow.height, 1200);
}

TEST_F(ControlActionsTest, AWindowListWindowsDoesNotGiveFailsWithItsText) {
  const std::string unlisted =
      "failed: Windows did not list the windows on the screen: Access is denied. (os error 5)";
  // Begin: the wait for Settings sees it, then the list that picks its window fails (or the
  // wait's own list does, on a slow start): either way nothing begins.
  platform::sim::sim_fail_window_lists(pc_->ports(), 1, 1);
  // One window list is let through and the next one fails, which strikes inside Begin; the
  // session, the flag and the presence must all be absent afterwards.
  EXPECT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}), unlisted);
  EXPECT_TRUE(state_.session == nullptr);
  EXPECT_FALSE(control::CONTROL_ACTIVE.load());
  EXPECT_FALSE(presence_shown());

  // A click whose spot cannot be checked is not made; a screenshot that cannot tell what is on
  // top is not sent.
  begin_with_screenshot();
  // No list is let through first, so the very next one fails: the one that checks what lies under
  // the click.
  platform::sim::sim_fail_window_lists(pc_->ports(), 0, 1);
  EXPECT_EQ(act("left_click", {{"coordinate", {400, 200}}}), unlisted);
  EXPECT_THAT(input_->take_log(), IsEmpty());
  platform::sim::sim_fail_window_lists(pc_->ports(), 0, 1);
  EXPECT_EQ(answer(ControlJob{ControlJob::Screenshot{}}), unlisted);
  // A failed list costs only its own action; the session and its screenshot mapping remain usable.
  EXPECT_EQ(act("left_click", {{"coordinate", {400, 200}}}), "OK") << "the next list is read again";
}

TEST_F(ControlActionsTest, EachJobIsLoggedWithWhatItGave) {
  // Must exist before the first job, since it gathers only the records logged while it lives.
  base::log::CaptureSink log;
  ASSERT_EQ(answer(ControlJob{ControlJob::Begin{.text = "T", .page = "wifi"}}, 4), "OK");
  ASSERT_EQ(answer(ControlJob{ControlJob::Screenshot{}}, 4), "picture 1280x720");
  ASSERT_EQ(answer(ControlJob{ControlJob::Screenshot{}}, 5), "refused: No session has begun.");
  // Cancels counter 4, the running session, so the last screenshot ends as cancelled and not as a
  // picture.
  state_.cancel_counter->store(4);
  ASSERT_EQ(answer(ControlJob{ControlJob::Screenshot{}}, 4), "failed: -");
  std::vector<std::string> lines;
  for (const auto& r : log.records()) {
    // Other parts of the program log while the jobs run; only the control worker's own target is
    // compared.
    if (r.target != "mendly_desktop_lib::core::control") continue;
    EXPECT_EQ(r.level, base::log::Level::info);
    // The time varies; the rest stands as written.
    const auto in = r.message.rfind(" in ");
    // Guards the substr below. The last " in " is the one sought, so the same word earlier in a
    // message does not cut it short.
    ASSERT_NE(in, std::string::npos) << r.message;
    EXPECT_TRUE(r.message.ends_with(" ms")) << r.message;
    lines.push_back(r.message.substr(0, in));
  }
  // One line for each job, refused and cancelled ones included. The number is the job's own
  // counter, so the refused screenshot says 5 although no session 5 ever began.
  EXPECT_THAT(lines, ElementsAre("do it for me, session 4: done", "do it for me, session 4: a 1280x720 screenshot",
                                 "do it for me, session 5: Refused", "do it for me, session 4: cancelled"));
}

}  // namespace
}  // namespace mendly::app::core::testing
