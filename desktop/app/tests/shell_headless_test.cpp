/*
 * Drives HeadlessShell through windows, events, commands, tray icons, shortcuts, schemes and the
 * loop, and checks the record it keeps of them. The fixtures build a shell from two_windows() and
 * start it on the test's own thread, which thereby becomes the loop thread. Tests then play the
 * platform through calls such as raise_window_event(), click_tray_menu() and press_shortcut(), and
 * read the outcome from state snapshots or from what their handlers noted. Tests that need run()
 * or options of their own build a local shell instead. Many handlers capture test locals by
 * reference, so nothing may call them once the test body has ended.
 */
#include "mendly/app/shell/headless_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace mendly::app::shell {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Two windows that differ where the tests need it: main carries a minimum size, which the
// set_size() cases depend on, and quick carries none. Their order here is the order
// window_labels() is expected to give.
ShellConfig two_windows() {
  ShellConfig config;
  config.identity = {"Mendly", "0.4.4", "app.mendly.desktop"};
  WindowConfig main{.label = "main",
                    .url = "http://mendui.localhost/index.html",
                    .title = "Mendly",
                    .size = {760, 560},
                    .min_size = LogicalSize{560, 420}};
  // Both windows start hidden, so a test that finds one visible knows that its own show() did it.
  main.visible = false;
  WindowConfig quick{.label = "quick",
                     .url = "http://mendui.localhost/index.html#quick",
                     .title = "Mendly quick bar",
                     .size = {620, 92}};
  quick.visible = false;
  quick.focus = false;
  // This does not stop set_size(): a later test still takes quick from 620 by 92 to 620 by 300.
  quick.resizable = false;
  config.windows = {main, quick};
  return config;
}

// Starts a fresh shell for each test, so windows, captured events and injected failures never
// carry over from one to the next.
class HeadlessShellTest : public ::testing::Test {
 protected:
  // The thread that constructs the shell is its loop thread. Here that is the test thread, which
  // is why test bodies may call invoke() directly.
  HeadlessShellTest() : shell_(HeadlessOptions{.config = two_windows()}) {}

  // An empty setup hook is enough: start() brings the configured windows into being without
  // entering run(), so control comes straight back to the test.
  void SetUp() override { ASSERT_TRUE(shell_.start({}).has_value()); }

  // Returns a reference that stays good for the whole test, because handles_ keeps a share of the
  // window even after the shell has closed it. Growth of the vector moves the shared pointers, not
  // the windows they point to.
  Window& window(std::string_view label) {
    handles_.push_back(shell_.window(label));
    EXPECT_NE(handles_.back(), nullptr) << label;
    return *handles_.back();
  }
  // Takes a fresh snapshot at each call. value() throws when there is no such window, so a test
  // that may have closed one asks window_state() first.
  WindowState state(std::string_view label) { return shell_.window_state(label).value(); }

  HeadlessShell shell_;
  // Declared after shell_ and therefore destroyed before it, so no handle kept here outlives the
  // shell.
  std::vector<std::shared_ptr<Window>> handles_;
};

TEST_F(HeadlessShellTest, CreatesTheConfiguredWindowsHiddenAndCentred) {
  EXPECT_THAT(shell_.window_labels(), ElementsAre("main", "quick"));
  // The positions follow from a work area of 1920 by 1080: (1920 - 760) / 2 = 580 and (1080 - 560)
  // / 2 = 260. For quick, (1920 - 620) / 2 = 650 and (1080 - 92) / 2 = 494. The inner parentheses
  // keep the macro from splitting the braces at their commas.
  EXPECT_EQ(state("main"), (WindowState{.size = {760, 560}, .position = {580, 260}}));
  EXPECT_EQ(state("quick"), (WindowState{.size = {620, 92}, .position = {650, 494}}));
  EXPECT_EQ(shell_.window("Main"), nullptr);  // labels compare exactly
}

TEST_F(HeadlessShellTest, WindowOperationsChangeTheRecord) {
  Window& main = window("main");
  Window& quick = window("quick");

  ASSERT_TRUE(main.show().has_value());
  ASSERT_TRUE(main.set_focus().has_value());
  EXPECT_TRUE(state("main").visible);
  EXPECT_TRUE(state("main").focused);
  EXPECT_EQ(main.is_visible(), true);

  // One window holds the focus at a time.
  ASSERT_TRUE(quick.show().has_value());
  ASSERT_TRUE(quick.set_focus().has_value());
  EXPECT_TRUE(state("quick").focused);
  EXPECT_FALSE(state("main").focused);

  // Hiding drops the focus with the window.
  ASSERT_TRUE(quick.hide().has_value());
  EXPECT_FALSE(state("quick").visible);
  EXPECT_FALSE(state("quick").focused);
  EXPECT_EQ(quick.is_visible(), false);

  // Minimized windows still count as visible.
  ASSERT_TRUE(shell_.minimize("main").has_value());
  EXPECT_TRUE(state("main").minimized);
  // Minimizing takes the focus away as hiding does, although the window goes on counting as
  // visible.
  EXPECT_FALSE(state("main").focused);
  EXPECT_EQ(main.is_visible(), true);
  ASSERT_TRUE(main.unminimize().has_value());
  EXPECT_FALSE(state("main").minimized);

  ASSERT_TRUE(quick.set_size({620, 300}).has_value());
  // Needed after the resize, as the expected position is worked out from the new height: (1080 -
  // 300) / 2 = 390, where 92 had given 494. The width is unchanged, so x stays 650.
  ASSERT_TRUE(quick.center().has_value());
  EXPECT_EQ(state("quick").position, (LogicalPosition{650, 390}));
}

// Two different outcomes are kept apart here: a size that is merely too small is raised to the
// minimum and succeeds, while one that is zero, negative or not finite is an error and leaves the
// window as it was.
TEST_F(HeadlessShellTest, SetSizeKeepsTheConfiguredMinimumAndRefusesNonsense) {
  struct Case {
    const char* note;
    LogicalSize asked;
    std::optional<LogicalSize> got;  // none: refused with invalid_size
  };
  // A NaN compares false with everything, so a plain "less than the minimum" or "not above zero"
  // test would let it through. It needs a case of its own beside infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"at the minimum", {560, 420}, LogicalSize{560, 420}},
      {"one below the minimum on both axes", {559, 419}, LogicalSize{560, 420}},
      {"fractions pass unchanged", {800.5, 600.25}, LogicalSize{800.5, 600.25}},
      {"zero width", {0, 500}, std::nullopt},
      {"negative height", {600, -1}, std::nullopt},
      {"not a number", {nan, 500}, std::nullopt},
      {"infinite", {600, inf}, std::nullopt},
  };
  Window& main = window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Puts the size back before each case, so that a refused request can be checked against 760 by
    // 560 rather than against what the previous case left.
    ASSERT_TRUE(main.set_size({760, 560}).has_value());
    const auto done = main.set_size(c.asked);
    // An accepted size is compared with what was recorded, not with what was asked: 559 by 419
    // comes out as 560 by 420, while 800.5 by 600.25 keeps its fractions.
    if (c.got) {
      ASSERT_TRUE(done.has_value()) << done.error().message;
      EXPECT_EQ(state("main").size, *c.got);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().code, "invalid_size");
      EXPECT_EQ(state("main").size, (LogicalSize{760, 560}));
    }
  }
}

TEST_F(HeadlessShellTest, CloseRequestClosesUnlessAHandlerPreventsIt) {
  // The main window's way: refuse the close and hide instead.
  ASSERT_TRUE(window("main")
                  .on_event([](Shell&, Window& w, const WindowEvent& e) {
                    // The handler sees other kinds of event too, and keep leaves their default
                    // action alone.
                    if (e.kind != WindowEventKind::close_requested) return DefaultAction::keep;
                    (void)w.hide();
                    // Without prevent the default action would follow and close the window that
                    // was just hidden.
                    return DefaultAction::prevent;
                  })
                  .has_value());
  ASSERT_TRUE(window("main").show().has_value());
  ASSERT_TRUE(shell_.raise_window_event("main", {WindowEventKind::close_requested}).has_value());
  // Proves that the window still exists before state() is used, since its value() would throw on a
  // closed one.
  ASSERT_TRUE(shell_.window_state("main").has_value());
  EXPECT_FALSE(state("main").visible);

  // Without such a handler the window goes, and handles kept from before say so.
  Window& quick = window("quick");
  // No handler was added to quick, so the default action runs and removes it. The reference taken
  // above still points to a live object through handles_, which lets show() be called on a closed
  // window and report window_closed.
  ASSERT_TRUE(shell_.raise_window_event("quick", {WindowEventKind::close_requested}).has_value());
  EXPECT_EQ(shell_.window("quick"), nullptr);
  EXPECT_THAT(shell_.window_labels(), ElementsAre("main"));
  const auto shown = quick.show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().code, "window_closed");
  // A closed label is refused in the same way when an event is raised for it, so the error code is
  // the same whether the caller holds a handle or a name.
  EXPECT_EQ(shell_.raise_window_event("quick", {WindowEventKind::close_requested}).error().code,
            "window_closed");
}

// Both handlers write to one list, which shows the order of registration and that hiding the
// window in the first does not keep the event from the second.
TEST_F(HeadlessShellTest, FocusEventsReachEveryHandlerInOrderThenMoveTheFocus) {
  std::vector<std::string> seen;
  Window& quick = window("quick");
  ASSERT_TRUE(quick
                  .on_event([&](Shell&, Window& w, const WindowEvent& e) {
                    seen.push_back(e.focus == Focus::lost ? "first lost" : "first gained");
                    if (e.focus == Focus::lost) (void)w.hide();  // the quick bar's way
                    return DefaultAction::keep;
                  })
                  .has_value());
  ASSERT_TRUE(quick
                  .on_event([&](Shell&, Window&, const WindowEvent& e) {
                    seen.push_back(e.focus == Focus::lost ? "second lost" : "second gained");
                    return DefaultAction::keep;
                  })
                  .has_value());

  ASSERT_TRUE(quick.show().has_value());
  ASSERT_TRUE(
      shell_.raise_window_event("quick", {WindowEventKind::focus_changed, Focus::gained}).has_value());
  // Nothing here called set_focus(), so the recorded focus can come only from the raised event.
  EXPECT_TRUE(state("quick").focused);
  EXPECT_TRUE(state("quick").visible);
  ASSERT_TRUE(shell_.raise_window_event("quick", {WindowEventKind::focus_changed, Focus::lost}).has_value());
  EXPECT_FALSE(state("quick").focused);
  EXPECT_FALSE(state("quick").visible);
  EXPECT_THAT(seen, ElementsAre("first gained", "second gained", "first lost", "second lost"));
}

// A failure is set for one label and one operation together: show() on main fails and changes
// nothing, while set_focus() on main and show() on quick still work.
TEST_F(HeadlessShellTest, AnInjectedFailureHitsOnlyItsOperation) {
  shell_.set_window_failure("main", WindowOp::show, base::Error{"os_error", "ShowWindow failed"});
  Window& main = window("main");
  const auto shown = main.show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), (base::Error{"os_error", "ShowWindow failed"}));
  EXPECT_FALSE(state("main").visible);
  EXPECT_TRUE(main.set_focus().has_value());
  EXPECT_TRUE(window("quick").show().has_value());

  // Passing nullopt removes the injected failure, after which the same call succeeds.
  shell_.set_window_failure("main", WindowOp::show, std::nullopt);
  EXPECT_TRUE(main.show().has_value());
}

// Each captured event holds its name, its payload as JSON text, the label it was aimed at and the
// windows that got it. An empty label stands for emit(), which reaches both windows.
TEST_F(HeadlessShellTest, EventsToAllAndToOneWindowAreCapturedInOrder) {
  ASSERT_TRUE(shell_.emit("core", json{{"kind", "session"}, {"b", 1}, {"a", "x\"y"}}).has_value());
  ASSERT_TRUE(shell_.emit_to("quick", "quick_shown", nullptr).has_value());
  ASSERT_TRUE(shell_.emit_to("main", "quick_problem", "my \"printer\"\n").has_value());
  // Nobody bears the label: delivered to no one, which is no failure.
  ASSERT_TRUE(shell_.emit_to("settings", "nothing", 1).has_value());

  // Payloads are compared as compact text, so form matters: object keys come out sorted, a before
  // b before kind, whatever order they were written in, and strings keep their quotes and escapes.
  EXPECT_THAT(
      shell_.events(),
      ElementsAre(CapturedEvent{"core", R"({"a":"x\"y","b":1,"kind":"session"})", "", {"main", "quick"}},
                  CapturedEvent{"quick_shown", "null", "quick", {"quick"}},
                  CapturedEvent{"quick_problem", R"("my \"printer\"\n")", "main", {"main"}},
                  CapturedEvent{"nothing", "1", "settings", {}}));
  // events_received() filters by receiver, not by target: the core event went to all and counts
  // for main, while the one aimed at quick does not.
  std::vector<std::string> to_main;
  for (const auto& e : shell_.events_received("main")) to_main.push_back(e.name);
  EXPECT_THAT(to_main, ElementsAre("core", "quick_problem"));

  shell_.set_emit_failure(base::Error{"event_not_sent", "the webview is gone"});
  EXPECT_EQ(shell_.emit("core", 1).error().code, "event_not_sent");
  EXPECT_EQ(shell_.emit_to("main", "core", 1).error().code, "event_not_sent");
  // The two refused sends were not recorded, so the count stays at the four from before.
  EXPECT_EQ(shell_.events().size(), 4u);
}

// --- Commands ---

TEST_F(HeadlessShellTest, InvokeReachesTheDispatcherAndGivesBackItsAnswerOrError) {
  // Holds one line per call with name, arguments and window, which shows what the dispatcher was
  // handed as well as what came back.
  std::vector<std::string> calls;
  shell_.set_command_dispatcher([&](Shell&, const CommandCall& call, CommandResponder respond) {
    calls.push_back(call.name + " " + call.args.dump() + " from " + call.window);
    if (call.name == "quick_hide") return respond(json(nullptr));
    respond(std::unexpected(json("unknown command " + call.name)));
  });

  EXPECT_EQ(shell_.invoke("quick_hide", json::object(), "quick"), json(nullptr));
  // An error is itself a JSON value and arrives unchanged. With no window given the call counts as
  // coming from main, as the list below shows.
  EXPECT_EQ(shell_.invoke("nope", json{{"x", 1}}), std::unexpected(json("unknown command nope")));
  EXPECT_THAT(calls, ElementsAre("quick_hide {} from quick", "nope {\"x\":1} from main"));
}

TEST_F(HeadlessShellTest, InvokeWaitsForAnAnswerFromAnotherThread) {
  std::thread worker;
  shell_.set_command_dispatcher([&](Shell&, const CommandCall& call, CommandResponder respond) {
    // Copied before the thread starts, because call is a reference that need not outlive the
    // dispatcher's return.
    const json args = call.args;
    worker = std::thread([respond = std::move(respond), args] {
      // The pause lets the dispatcher return first, so that invoke() really has to wait for the
      // answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      respond(json{{"echo", args}});
      // The first answer settles the call. This one must neither replace it nor fail, even if
      // invoke() has returned by then.
      respond(json("a second answer is ignored"));
    });
  });
  EXPECT_EQ(shell_.invoke("scan", json{{"deep", true}}), (json{{"echo", {{"deep", true}}}}));
  // Needed before worker goes out of scope, since destroying a thread that is still joinable ends
  // the program.
  worker.join();
}

TEST_F(HeadlessShellTest, InvokeRunsQueuedTasksWhileItWaits) {
  // A command that finishes its work on the loop, as window work does.
  shell_.set_command_dispatcher([](Shell& shell, const CommandCall&, CommandResponder respond) {
    // The answer comes from a task queued on the very thread that is blocked in invoke(). If
    // invoke() only slept, the task would never run and the call would end at its time limit. The
    // responder is copied into the task and so outlives the dispatcher.
    ASSERT_TRUE(shell.post([&shell, respond] { respond(json(shell.on_loop_thread())); }).has_value());
  });
  EXPECT_EQ(shell_.invoke("quick_submit", json::object()), json(true));
}

// Four ways for invoke() to fail without any answer from a command, each with its own text in the
// error. The wait is cut to 30 ms so that the case which runs into it stays quick.
TEST(HeadlessShellInvoke, TheShellsOwnFailures) {
  HeadlessShell shell(
      HeadlessOptions{.config = two_windows(), .command_wait = std::chrono::milliseconds(30)});
  EXPECT_EQ(shell.invoke("x", json::object()), std::unexpected(json("no command dispatcher is set")));

  // A responder dropped without an answer.
  shell.set_command_dispatcher([](Shell&, const CommandCall&, CommandResponder) {});
  EXPECT_EQ(shell.invoke("x", json::object()), std::unexpected(json(kUnansweredCommand)));

  // A responder kept but never called.
  CommandResponder kept;
  // Keeping the responder alive is what sets this case apart from the one before, where its
  // destruction already tells the shell that no answer will come. Here nothing happens until the
  // wait has run out, and the text names the command and the limit.
  shell.set_command_dispatcher([&](Shell&, const CommandCall&, CommandResponder r) { kept = std::move(r); });
  EXPECT_EQ(shell.invoke("slow", json::object()),
            std::unexpected(json("the command slow did not answer within 30 ms")));
  // Drops the responder after invoke() has given up, so its end finds no one waiting.
  kept = nullptr;

  // Not on the loop thread.
  CommandAnswer elsewhere;
  // join() comes before elsewhere is read, so the write in the other thread is complete and
  // visible by then.
  std::thread([&] { elsewhere = shell.invoke("x", json::object()); }).join();
  EXPECT_EQ(elsewhere, std::unexpected(json("invoke() belongs on the shell's loop thread")));
}

// --- Tray ---

RgbaImage image(std::uint32_t size, std::uint8_t shade) {
  return RgbaImage{std::vector<std::uint8_t>(std::size_t{size} * size * 4, shade), size, size};
}

// Entry 0 is the item whose text varies, and a test reads it back by that index. The list also
// holds a disabled item, which must not be choosable, and the predefined quit item, which takes a
// text but no id.
Menu tray_menu(std::string open_text) {
  return Menu{{MenuItem{"open", std::move(open_text)}, MenuItem{"quick", "Quick bar  Alt+Space"},
               MenuSeparator{}, MenuItem{"off", "Disabled", Enabled::no}, MenuSeparator{},
               QuitMenuItem{"Quit Mendly"}}};
}

// Adds a tray icon to the started shell and notes what its two callbacks receive. The callbacks
// hold this, and their lists are destroyed before shell_ in the base class, so no tray event may
// be raised after the test body.
class HeadlessTrayTest : public HeadlessShellTest {
 protected:
  void SetUp() override {
    // Must come first: it starts the shell that the tray is then created on.
    HeadlessShellTest::SetUp();
    auto tray = shell_.create_tray(TrayIconSpec{
        .id = "main",
        .icon = image(36, 1),
        .tooltip = "Mendly",
        .menu = tray_menu("Open Mendly"),
        .menu_on_left_click = MenuOnLeftClick::no,
        .on_menu =
            [this](Shell& s, std::string_view id) {
              // Stores a string of its own, as the string_view is not known to stay valid after
              // the callback.
              chosen_.emplace_back(id);
              on_loop_ = s.on_loop_thread();
            },
        .on_icon_event = [this](Shell&, const TrayIconEvent& e) { icon_events_.push_back(e); },
    });
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
  }

  std::vector<std::string> chosen_;
  std::vector<TrayIconEvent> icon_events_;
  bool on_loop_ = false;
};

TEST_F(HeadlessTrayTest, MenuChoicesAndIconEventsReachTheHandlers) {
  ASSERT_TRUE(shell_.click_tray_menu("main", "quick").has_value());
  ASSERT_TRUE(shell_.click_tray_menu("main", "open").has_value());
  EXPECT_TRUE(on_loop_);
  // The three refused clicks must not reach the callback, which the list of choices checks below:
  // it holds the two good ones and no more.
  EXPECT_EQ(shell_.click_tray_menu("main", "off").error().code, "invalid_menu");   // disabled
  EXPECT_EQ(shell_.click_tray_menu("main", "gone").error().code, "invalid_menu");  // not in the menu
  EXPECT_EQ(shell_.click_tray_menu("other", "open").error().code, "no_such_tray");
  EXPECT_THAT(chosen_, ElementsAre("quick", "open"));
  // Ordinary items do not end the application, so there is no exit code yet. Choosing the quit
  // item later changes this to 0.
  EXPECT_EQ(shell_.exit_code(), std::nullopt);

  const TrayIconEvent release{TrayIconEventKind::click, MouseButton::left, ButtonState::up};
  const TrayIconEvent enter{TrayIconEventKind::enter};
  ASSERT_TRUE(shell_.raise_tray_event("main", release).has_value());
  ASSERT_TRUE(shell_.raise_tray_event("main", enter).has_value());
  EXPECT_THAT(icon_events_, ElementsAre(release, enter));

  // The predefined quit item tells the handler, then ends the application.
  ASSERT_TRUE(shell_.click_tray_menu("main", kQuitMenuItemId).has_value());
  EXPECT_EQ(chosen_.back(), kQuitMenuItemId);
  EXPECT_EQ(shell_.exit_code(), 0);
}

TEST_F(HeadlessTrayTest, LookupMenuAndIconChanges) {
  EXPECT_EQ(shell_.tray("other"), nullptr);
  const auto tray = shell_.tray("main");
  ASSERT_NE(tray, nullptr);

  ASSERT_TRUE(tray->set_menu(tray_menu("Mendly öffnen")).has_value());
  ASSERT_TRUE(tray->set_icon(image(36, 2)).has_value());
  // This is a copy of the tray's state, so it does not follow later changes and has to be read
  // again after the refused ones.
  auto now = shell_.tray_state("main").value();
  EXPECT_EQ(std::get<MenuItem>(now.menu.entries[0]).text, "Mendly öffnen");
  EXPECT_EQ(now.icon, image(36, 2));
  EXPECT_EQ(now.tooltip, "Mendly");
  EXPECT_EQ(now.menu_on_left_click, MenuOnLeftClick::no);

  // Refused changes leave what was there.
  RgbaImage short_by_one = image(36, 3);
  // Leaves 5183 bytes for an image that still claims 36 by 36 and so needs 5184.
  short_by_one.rgba.pop_back();
  EXPECT_EQ(tray->set_icon(short_by_one).error().code, "invalid_icon");
  // Two items with one id are refused, since a choice is reported by id alone and could not be
  // told apart.
  EXPECT_EQ(tray->set_menu(Menu{{MenuItem{"a", "A"}, MenuItem{"a", "B"}}}).error().code, "invalid_menu");
  now = shell_.tray_state("main").value();
  EXPECT_EQ(now.icon, image(36, 2));
  EXPECT_EQ(std::get<MenuItem>(now.menu.entries[0]).text, "Mendly öffnen");

  EXPECT_EQ(shell_.create_tray(TrayIconSpec{.id = "main", .icon = image(36, 1)}).error().code, "tray_exists");
  EXPECT_EQ(shell_.create_tray(TrayIconSpec{.id = "second", .icon = image(0, 1)}).error().code,
            "invalid_icon");
}

// --- Global shortcut ---

TEST_F(HeadlessShellTest, ShortcutPressesAndReleasesReachTheHandler) {
  const Shortcut alt_space{Modifiers::alt, Key::space};
  std::vector<KeyState> states;
  ASSERT_TRUE(shell_
                  .register_shortcut(alt_space,
                                     [&](Shell&, const Shortcut& s, KeyState state) {
                                       EXPECT_EQ(s, alt_space);
                                       states.push_back(state);
                                     })
                  .has_value());
  ASSERT_TRUE(shell_.press_shortcut(alt_space, KeyState::pressed).has_value());
  ASSERT_TRUE(shell_.press_shortcut(alt_space, KeyState::released).has_value());
  EXPECT_THAT(states, ElementsAre(KeyState::pressed, KeyState::released));

  // The duplicate is refused because of the key combination, and the first handler stays in place.
  const auto again = shell_.register_shortcut(alt_space, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), (base::Error{"shortcut_unavailable", "Alt+Space is registered already"}));
  // Modifiers count as part of the shortcut: Ctrl+Alt+Space was never registered, although
  // Alt+Space was.
  EXPECT_EQ(shell_.press_shortcut({Modifiers::control | Modifiers::alt, Key::space}, KeyState::pressed)
                .error()
                .code,
            "shortcut_unavailable");
}

TEST(HeadlessShortcut, OneHeldByAnotherProgramCannotBeRegistered) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  shell.reserve_shortcut({Modifiers::alt, Key::space});
  const auto taken = shell.register_shortcut({Modifiers::alt, Key::space}, {});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), (base::Error{"shortcut_unavailable", "Alt+Space is held by another program"}));
  // A refused registration must leave no entry behind.
  EXPECT_TRUE(shell.registered_shortcuts().empty());
}

TEST(ShortcutText, ModifiersInFixedOrder) {
  EXPECT_EQ(shortcut_text({Modifiers::alt, Key::space}), "Alt+Space");
  // The flags are combined in the order super, shift, alt, control, to show that the text does not
  // depend on it.
  EXPECT_EQ(
      shortcut_text({Modifiers::super | Modifiers::shift | Modifiers::alt | Modifiers::control, Key::space}),
      "Ctrl+Alt+Shift+Super+Space");
  EXPECT_EQ(shortcut_text({Modifiers::none, Key::space}), "Space");
}

// --- Loop, setup and state ---

TEST(HeadlessLoop, PostFromAnotherThreadRunsOnTheLoopThreadAndQuitEndsRun) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  std::thread::id ran_on;
  std::vector<int> order;
  std::thread poster;
  // run() calls this hook on the loop thread before it handles tasks. The hook returns a value, so
  // it uses EXPECT, as the ASSERT macros work only in functions that return void.
  const auto code = shell.run([&](Shell& s) -> base::Result<void> {
    EXPECT_NE(s.window("main"), nullptr);  // the windows exist before the hook runs
    poster = std::thread([&s, &ran_on, &order] {
      ASSERT_TRUE(s.post([&] { order.push_back(1); }).has_value());
      // quit() is called by the second task itself, so the loop cannot end before both posts were
      // accepted. Both tasks run on the loop thread, and order therefore needs no lock.
      ASSERT_TRUE(s.post([&] {
                     order.push_back(2);
                     ran_on = std::this_thread::get_id();
                     s.quit(7);
                   }).has_value());
    });
    return {};
  });
  poster.join();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_THAT(order, ElementsAre(1, 2));

  // The end of the loop is final: the shell takes no more tasks and cannot be run a second time.
  const auto late = shell.post([] {});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, "loop_ended");
  EXPECT_EQ(shell.run({}).error().code, "loop_ended");
}

// A backend that waits in its own hook (as the browser shell waits in its sockets' context): a
// post and a quit from another thread each end the wait, and the task runs on the loop thread.
TEST(HeadlessLoop, WaitsInTheBackendsHookUntilAPostOrAQuitWakesIt) {
  // Everything the two hooks refer to is declared before the shell, so it outlives the shell that
  // may call them. The mutex guards signalled and waits, which the loop thread and the poster
  // share.
  std::mutex mutex;
  std::condition_variable woken;
  std::condition_variable entered;
  bool signalled = false;
  int waits = 0;
  int waits_that_timed_out = 0;
  HeadlessOptions options{.config = two_windows()};
  options.wait = [&] {
    std::unique_lock lock(mutex);
    ++waits;
    // Sent while the lock is held. The poster can go on only once wait_for() below releases it,
    // and by then the loop is truly waiting.
    entered.notify_all();
    // The flag keeps a wake that came early: if signalled is already true, the wait ends at once.
    // The five seconds turn a missed wake into a counted failure instead of a hang.
    if (!woken.wait_for(lock, 5s, [&] { return signalled; })) ++waits_that_timed_out;
    // Uses up the signal, so that the next wait needs a new one.
    signalled = false;
  };
  options.wake = [&] {
    {
      std::lock_guard lock(mutex);
      signalled = true;
    }
    woken.notify_all();
  };
  HeadlessShell shell(std::move(options));
  std::promise<std::thread::id> ran;
  // Shared because both the poster and the test thread look at the result, and a plain future
  // could be read only once.
  const std::shared_future<std::thread::id> ran_on = ran.get_future().share();
  bool posted = false;
  std::thread poster;
  const auto code = shell.run([&](Shell& s) -> base::Result<void> {
    poster = std::thread([&] {
      // Post only once the loop waits in the hook, so the post is what ends a wait.
      {
        std::unique_lock lock(mutex);
        (void)entered.wait_for(lock, 5s, [&] { return waits >= 1; });
      }
      posted = s.post([&ran] { ran.set_value(std::this_thread::get_id()); }).has_value();
      // The loop goes back to its wait once the task ran; the quit must end that wait too.
      if (posted) (void)ran_on.wait_for(5s);
      s.quit(3);
    });
    return {};
  });
  poster.join();
  // Reading posted without a lock is sound after join(), since the poster has finished writing it.
  ASSERT_TRUE(posted);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 3);
  // Checked before get(), which would block forever if the task had never run.
  ASSERT_EQ(ran_on.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(ran_on.get(), std::this_thread::get_id());
  EXPECT_GE(waits, 1);
  // No timeout means that a wake ended every wait, first for the post and then for the quit.
  EXPECT_EQ(waits_that_timed_out, 0);
}

// The code of the hook's error is passed on as it is, while its message gains the prefix "Failed
// to setup app: ".
TEST(HeadlessLoop, SetupFailureEndsRunWithItsText) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  const auto code = shell.run([](Shell&) -> base::Result<void> {
    return std::unexpected(base::Error{"store", "database file folder could not be created: denied"});
  });
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error(),
            (base::Error{"store", "Failed to setup app: database file folder could not be created: denied"}));
}

TEST(HeadlessLoop, RunBelongsToTheThreadThatMadeTheShell) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  // Starts as a success, so the error checked below can have come only from run().
  base::Result<int> elsewhere = 0;
  std::thread([&] { elsewhere = shell.run({}); }).join();
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().code, "not_loop_thread");
}

// Values are filed by their C++ type: the lookup gives null before anything is managed, and a
// second Core is turned down rather than replacing the first, so the id stays 1.
TEST(HeadlessShellState, OneValuePerTypeTheFirstStays) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  struct Core {
    int id;
  };
  EXPECT_EQ(shell.state().get<Core>(), nullptr);
  EXPECT_EQ(shell.state().manage(std::make_shared<Core>(Core{1})), Managed::added);
  EXPECT_EQ(shell.state().manage(std::make_shared<Core>(Core{2})), Managed::already_present);
  EXPECT_EQ(shell.state().get<Core>()->id, 1);
}

// Neither folder has a default: without one in the options the call fails with a code that names
// the missing folder.
TEST(HeadlessShellFolders, GivenOrMissing) {
  HeadlessShell bare(HeadlessOptions{.config = two_windows()});
  EXPECT_EQ(bare.app_data_dir().error().code, "no_app_data_dir");
  EXPECT_EQ(bare.resource_dir().error().code, "no_resource_dir");
  HeadlessShell given(HeadlessOptions{
      .config = two_windows(), .app_data_dir = "/data/app.mendly.desktop", .resource_dir = "/opt/mendly"});
  EXPECT_EQ(given.app_data_dir(), std::filesystem::path("/data/app.mendly.desktop"));
  EXPECT_EQ(given.resource_dir(), std::filesystem::path("/opt/mendly"));
}

// --- The mendui scheme ---

TEST(HeadlessScheme, RequestsReachTheHandlerOfTheirScheme) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  std::vector<std::string> seen;
  ASSERT_TRUE(shell
                  .register_scheme(
                      "mendui",
                      [&](Shell&, const SchemeRequest& r) {
                        seen.push_back(r.path + " ? " + r.query);
                        return SchemeResponse{
                            200, {{"content-type", "text/html"}, {"cache-control", "no-cache"}}, {'o', 'k'}};
                      })
                  .has_value());
  EXPECT_EQ(shell.register_scheme("mendui", {}).error().code, "scheme_taken");
  // Scheme names must be lower case and not empty. Both are rejected as invalid, not as taken,
  // though "mendui" is registered already.
  EXPECT_EQ(shell.register_scheme("Mendui", {}).error().code, "invalid_scheme");
  EXPECT_EQ(shell.register_scheme("", {}).error().code, "invalid_scheme");

  const auto page = shell.fetch("mendui://localhost/assets/app.js?v=2#x");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, (std::vector<std::uint8_t>{'o', 'k'}));
  ASSERT_TRUE(shell.fetch("http://mendui.localhost").has_value());
  // The first address yields path /assets/app.js and query v=2, with the fragment #x dropped. The
  // second has neither path nor query and arrives as "/" with an empty query. The refused calls
  // added nothing.
  EXPECT_THAT(seen, ElementsAre("/assets/app.js ? v=2", "/ ? "));
  EXPECT_EQ(shell.fetch("http://example.com/").error().code, "invalid_scheme");
}

// A line break inside a header value would start a new header on the wire. The whole answer is
// replaced by a default SchemeResponse, so status 404, the header and the body all go, while
// fetch() itself still succeeds.
TEST(HeadlessScheme, AnAnswerWithAHeaderHttpCannotCarryBecomesAnEmpty200) {
  HeadlessShell shell(HeadlessOptions{.config = two_windows()});
  ASSERT_TRUE(
      shell
          .register_scheme("mendui",
                           [](Shell&, const SchemeRequest&) {
                             return SchemeResponse{
                                 404, {{"content-security-policy", "default-src 'self'\r\nx: y"}}, {'n'}};
                           })
          .has_value());
  EXPECT_EQ(shell.fetch("mendui://localhost/").value(), SchemeResponse{});
}

}  // namespace
}  // namespace mendly::app::shell
