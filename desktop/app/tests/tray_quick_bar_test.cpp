// The tray icon and its menu, the quick bar and the main window on the headless shell with the
// program's own windows: what the windows, the tray and the page events show after each thing
// the user or the program does, window operations that fail included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "app_context_fixture.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/web_url.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/quick_bar/quick_bar.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/log.h"
#include "mendly/platform/sim/sim_shell.h"
#include "mendly/testing/temp_folder.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using shell::HeadlessShell;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::WindowOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests press this combination and reserve it ahead of the program, so it has to stay equal to
// the one register_quick_shortcut asks for.
constexpr shell::Shortcut kQuickKeys{.modifiers = shell::Modifiers::alt, .key = shell::Key::space};
// logged() compares log targets for exact equality. A target renamed in the program would leave
// the checks for an empty log passing without looking at anything, so this name and the next must
// follow the program's.
constexpr std::string_view kTrayLog = "mendly_desktop_lib::shell::tray";
constexpr std::string_view kQuickLog = "mendly_desktop_lib::shell::quick_bar";

// An opener whose system answers as no program handles the link (ShellExecuteW's 31); the
// simulated PC's own shell always succeeds.
class RefusingOpener final : public UrlOpener {
 public:
  // Notes the link before refusing it, so a test can tell an opener that was asked and failed from
  // one that was not asked. The 31 comes back in the text of the expected warning.
  std::int64_t open(const std::string& url) override {
    asked.push_back(url);
    return 31;
  }
  std::vector<std::string> asked;
};

// The error injected into window operations. Where these failures are set, the tests expect
// nothing from the tray or quick bar targets, so neither text should turn up in the captured log.
base::Error shell_failure() {
  return base::Error{"window_closed", "the window went away"};
}

// Holds one simulated PC for the whole test and a headless shell that make_shell() can replace, so
// a table of cases can start each row on a new shell. The PC, its shell log and log_ carry over
// from one shell to the next.
class TrayQuickBarTest : public SimPcTest {
 protected:
  void SetUp() override {
    pc_ = open_sim(platform::sim::SimPcBuilder().user("ana"));
    // The next lines dereference pc_. A fatal failure in SetUp also keeps the test's body from
    // running.
    ASSERT_NE(pc_, nullptr);
    ports_ = platform::sim::make_sim_platform(*pc_);
    make_shell(program_test_context());
  }

  // The UI language is set through a free function and belongs to no fixture object, so a test
  // that switched it would otherwise leave its language to the next test in the process.
  void TearDown() override { set_ui_language(UiLanguage::en); }

  // Drops the fixture's earlier shell and starts a new one. The tray, the shortcut registration,
  // the blur handler and injected failures belong to the old shell, so a test sets up again
  // whatever it needs.
  void make_shell(shell::ShellConfig config) {
    shell_ = std::make_shared<HeadlessShell>(shell::HeadlessOptions{.config = std::move(config)});
    ASSERT_TRUE(shell_->start({}).has_value());
  }

  // Without an opener of its own, a test gets the one that opens links through the simulated PC,
  // which is where opened() finds them. Each shell takes one tray, so call this once after a
  // make_shell().
  void make_tray(std::shared_ptr<UrlOpener> opener = nullptr) {
    if (!opener) opener = shell_url_opener(ports_.shell);
    ASSERT_TRUE(shell::setup_tray(*shell_, std::move(opener)).has_value());
  }

  // Dereferences the state without a check, so the window must exist in the current shell. Tests
  // that remove a window from the configuration must not call the helper for it.
  shell::WindowState quick() const { return *shell_->window_state(shell::kQuickWindow); }
  shell::WindowState main() const { return *shell_->window_state(shell::kMainWindow); }

  // Keeps the order of arrival and repeats an event received twice, so comparing the list also
  // checks how many events there were.
  std::vector<std::string> names(std::string_view window) const {
    std::vector<std::string> out;
    for (const auto& event : shell_->events_received(window)) out.push_back(event.name);
    return out;
  }
  // The texts the events to a window carried, each read back from its JSON payload.
  std::vector<std::string> texts(std::string_view window) const {
    std::vector<std::string> out;
    for (const auto& event : shell_->events_received(window)) {
      // With exceptions off, a malformed payload parses to a discarded value, which is not a
      // string. The payload "x" in quotes gives x, while a bare x gives "not a JSON string: x" and
      // shows up in the failed comparison.
      const auto payload = nlohmann::json::parse(event.payload, nullptr, false);
      out.push_back(payload.is_string() ? payload.get<std::string>() : "not a JSON string: " + event.payload);
    }
    return out;
  }

  std::vector<base::log::Record> logged(std::string_view target) const {
    std::vector<base::log::Record> out;
    for (const auto& record : log_.records()) {
      if (record.target == target) out.push_back(record);
    }
    return out;
  }

  // What the tray, the quick bar and the main window logged.
  std::vector<base::log::Record> ours() const {
    // The tray's records come first and the quick bar's after them, so the result is not in time
    // order. It suits checks for emptiness rather than for sequence.
    auto out = logged(kTrayLog);
    for (auto& record : logged(kQuickLog)) out.push_back(std::move(record));
    return out;
  }

  // Reads the log kept under the simulated PC's root, so it lists what was opened since the test
  // began, whichever shell did it. Records with another verb are left out.
  std::vector<std::string> opened() const {
    std::vector<std::string> targets;
    for (const auto& record : platform::sim::read_shell_log(pc_->root())) {
      if (record.verb == "open") targets.push_back(record.target);
    }
    return targets;
  }

  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform ports_;
  std::shared_ptr<HeadlessShell> shell_;
  // Collects over the whole test, across replaced shells. A single check after a loop therefore
  // covers every case in it.
  base::log::CaptureSink log_;
};

// Where the headless shell's centre operation puts a window of this size on its 1920 x 1080 screen.
LogicalPosition centred(LogicalSize size) {
  // For the collapsed bar of 620 x 92 this gives (1920 - 620) / 2 = 650 and (1080 - 92) / 2 = 494.
  return {(1920 - size.width) / 2, (1080 - size.height) / 2};
}

// --- The icon's picture ---------------------------------------------------------------------

TEST(TrayIconPicture, ListedPixelsHoldAtEveryLevelAndOnlyTheDotChanges) {
  // The dot's red, green and blue for each level, indexed by the level itself: grey, green, amber,
  // red.
  const std::array<std::array<std::uint8_t, 3>, 4> dots{
      {{154, 154, 160}, {34, 160, 107}, {224, 160, 0}, {214, 69, 69}}};
  const std::array<shell::RgbaImage, 4> images{shell::draw_tray_icon(0), shell::draw_tray_icon(1),
                                               shell::draw_tray_icon(2), shell::draw_tray_icon(3)};
  // Pixels lie row by row, four bytes each: row 28, column 28 starts at (28 * 36 + 28) * 4 = 4144.
  // The bytes are widened to int so that a mismatch prints as numbers.
  const auto pixel = [&](std::size_t level, int row, int column) {
    const auto& rgba = images[level].rgba;
    const auto at = static_cast<std::size_t>((row * 36 + column) * 4);
    return std::vector<int>{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
  };
  for (std::size_t level = 0; level < 4; ++level) {
    SCOPED_TRACE(level);
    ASSERT_EQ(images[level].width, 36u);
    ASSERT_EQ(images[level].height, 36u);
    // 36 * 36 pixels of 4 bytes make 5184. These are fatal checks because pixel() indexes the
    // buffer without testing its bounds.
    ASSERT_EQ(images[level].rgba.size(), 5'184u);
    const std::vector<int> dot{dots[level][0], dots[level][1], dots[level][2]};
    // Partly covered pixels keep the full colour and carry the coverage in alpha alone; the colour
    // is not multiplied by it.
    const auto with = [&dot](int alpha) { return std::vector<int>{dot[0], dot[1], dot[2], alpha}; };
    // The dot is centred on (28.5, 28.5) with radius 6. The centre of column 22 is 22.5, exactly 6
    // away, so the edge crosses the middle of that pixel and half of 255 rounds to 128. The rows
    // below the dot's own expect the same bytes at every level.
    const struct {
      int row, column;
      std::vector<int> want;
      const char* note;
    } cases[] = {
        {28, 28, with(255), "the dot's centre"},
        {28, 22, with(128), "the dot's left edge, half covered"},
        {28, 34, with(128), "the dot's right edge, half covered"},
        {15, 4, {138, 138, 142, 255}, "the outline's left edge"},
        {15, 25, {138, 138, 142, 255}, "the outline's right edge"},
        {21, 26, {138, 138, 142, 71}, "the outline thinned by the gap round the dot"},
        {0, 0, {0, 0, 0, 0}, "a corner outside everything"},
        {22, 22, {0, 0, 0, 0}, "inside the square, off the pulse line"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.note);
      EXPECT_EQ(pixel(level, c.row, c.column), c.want);
    }
  }
  // Every pixel that differs between two levels lies on the dot (within its radius of 6 and the
  // half pixel of its soft edge).
  for (int row = 0; row < 36; ++row) {
    for (int column = 0; column < 36; ++column) {
      // Distances run from the pixel's centre, hence the added half. In row 28, column 22 is 6
      // away and is skipped as part of the dot, while column 21 is 7 away and must match level 0.
      const float dx = static_cast<float>(column) + 0.5F - 28.5F;
      const float dy = static_cast<float>(row) + 0.5F - 28.5F;
      if (std::sqrt(dx * dx + dy * dy) < 6.5F) continue;
      for (std::size_t level = 1; level < 4; ++level) {
        ASSERT_EQ(pixel(level, row, column), pixel(0, row, column))
            << "row " << row << ", column " << column << ", level " << level;
      }
    }
  }
  EXPECT_NE(images[0], images[1]);
  // Nothing outside the four levels reads past the colours.
  EXPECT_EQ(shell::draw_tray_icon(200), images[0]);
}

// --- The tray -------------------------------------------------------------------------------

TEST_F(TrayQuickBarTest, TheTrayIsMadeAsTheProgramWantsItAndSpeaksTheUiLanguage) {
  // The language is chosen first because the menu's texts are taken from it when the tray is set
  // up.
  set_ui_language(UiLanguage::fr);
  make_tray();
  const auto tray = shell_->tray_state(shell::kTrayId);
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Mendly");
  EXPECT_EQ(tray->icon_as_template, shell::IconAsTemplate::no);
  EXPECT_EQ(tray->menu_on_left_click, shell::MenuOnLeftClick::no);
  EXPECT_EQ(tray->icon, shell::draw_tray_icon(0));
  // The comparison covers ids, texts, separators and their order. The ids are what
  // click_tray_menu() is given in other tests, so they stay the same while the texts change with
  // the language.
  const shell::Menu french{{
      shell::MenuItem{.id = "open", .text = "Ouvrir Mendly"},
      shell::MenuItem{.id = "quick", .text = "Barre rapide  Alt+Space"},
      shell::MenuSeparator{},
      // A no-break space before the colon, as French writes it.
      shell::MenuItem{.id = "contact", .text = "Nous contacter\u00A0: support@mendly.example"},
      shell::MenuSeparator{},
      shell::QuitMenuItem{.text = "Quitter Mendly"},
  }};
  EXPECT_EQ(tray->menu, french);

  set_ui_language(UiLanguage::de);
  // Replaces the menu of the existing tray. Setting the tray up again is no way to change the
  // language, as the end of this test shows it refused.
  shell::rebuild_tray_menu(*shell_);
  const shell::Menu german{{
      shell::MenuItem{.id = "open", .text = "Mendly öffnen"},
      shell::MenuItem{.id = "quick", .text = "Schnelleingabe  Alt+Space"},
      shell::MenuSeparator{},
      shell::MenuItem{.id = "contact", .text = "Kontakt: support@mendly.example"},
      shell::MenuSeparator{},
      shell::QuitMenuItem{.text = "Mendly beenden"},
  }};
  const auto rebuilt = shell_->tray_state(shell::kTrayId);
  EXPECT_EQ(rebuilt->menu, german);
  EXPECT_EQ(rebuilt->tooltip, "Mendly");

  // The icon and the menu are updated independently: after this call the menu must still be the
  // German one.
  shell::update_tray_icon(*shell_, 3);
  EXPECT_EQ(shell_->tray_state(shell::kTrayId)->icon, shell::draw_tray_icon(3));
  EXPECT_EQ(shell_->tray_state(shell::kTrayId)->menu, german);
  EXPECT_THAT(logged(kTrayLog), IsEmpty());

  // Only one tray: a second set-up is the shell's refusal, which the start-up gives up on.
  auto again = shell::setup_tray(*shell_, shell_url_opener(ports_.shell));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "tray_exists");
}

TEST_F(TrayQuickBarTest, TheMenuLabelsInEveryLanguage) {
  const struct {
    UiLanguage language;
    std::vector<std::string> labels;  // open, quick bar, contact, quit
  } cases[] = {
      {UiLanguage::en,
       {"Open Mendly", "Quick bar  Alt+Space", "Contact us: support@mendly.example", "Quit Mendly"}},
      {UiLanguage::de,
       {"Mendly öffnen", "Schnelleingabe  Alt+Space", "Kontakt: support@mendly.example", "Mendly beenden"}},
      {UiLanguage::fr,
       {"Ouvrir Mendly", "Barre rapide  Alt+Space", "Nous contacter\u00A0: support@mendly.example",
        "Quitter Mendly"}},
      {UiLanguage::es,
       {"Abrir Mendly", "Barra rápida  Alt+Space", "Contacto: support@mendly.example", "Salir de Mendly"}},
      {UiLanguage::it,
       {"Apri Mendly", "Barra rapida  Alt+Space", "Contattaci: support@mendly.example", "Esci da Mendly"}},
      {UiLanguage::pt,
       {"Abrir Mendly", "Barra rápida  Alt+Space", "Fale conosco: support@mendly.example",
        "Encerrar Mendly"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    set_ui_language(c.language);
    // The items depend on the current language and need no shell or tray, so this test makes no
    // tray and calls the builder directly.
    const auto menu = shell::tray_menu_items();
    ASSERT_TRUE(menu.has_value());
    std::vector<std::string> labels;
    // Entries are variants. A separator matches neither type and drops out, which leaves four
    // labels in menu order; the quit entry has a type of its own and needs the second test.
    for (const auto& entry : menu->entries) {
      if (const auto* item = std::get_if<shell::MenuItem>(&entry)) labels.push_back(item->text);
      if (const auto* quit = std::get_if<shell::QuitMenuItem>(&entry)) labels.push_back(quit->text);
    }
    EXPECT_EQ(labels, c.labels);
  }
}

TEST_F(TrayQuickBarTest, BeforeTheTrayExistsItsUpdatesDoNothingAndLogNothing) {
  // Drops whatever starting the shell logged, because the check below looks at records of every
  // target and not just the tray's.
  log_.clear();
  shell::update_tray_icon(*shell_, 2);
  shell::rebuild_tray_menu(*shell_);
  EXPECT_FALSE(shell_->tray_state(shell::kTrayId).has_value());
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(TrayQuickBarTest, MenuChoices) {
  make_tray();
  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "open").has_value());
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);

  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "quick").has_value());
  EXPECT_TRUE(quick().visible);
  EXPECT_TRUE(quick().focused);

  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "contact").has_value());
  EXPECT_THAT(opened(), ElementsAre("mailto:support@mendly.example"));
  EXPECT_THAT(logged(kTrayLog), IsEmpty());

  // The quit entry was given no id in the menu, so it is chosen by the shell's own constant. It
  // ends the program with exit code 0 and leaves the list of opened links as it was.
  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, shell::kQuitMenuItemId).has_value());
  EXPECT_EQ(shell_->exit_code(), 0);
  EXPECT_THAT(opened(), ElementsAre("mailto:support@mendly.example"));
}

TEST_F(TrayQuickBarTest, AMailLinkNobodyOpensIsOneWarningAndNothingShown) {
  // The test keeps its own shared handle, so it can still read what was asked after the tray has
  // taken the opener.
  const auto opener = std::make_shared<RefusingOpener>();
  make_tray(opener);
  // The click itself succeeds although the link is refused: the failure ends in the handler as a
  // log record and does not travel back to the shell.
  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "contact").has_value());
  EXPECT_THAT(opener->asked, ElementsAre("mailto:support@mendly.example"));
  EXPECT_THAT(
      logged(kTrayLog),
      ElementsAre(base::log::Record{
          base::log::Level::warn, std::string(kTrayLog),
          "could not start an email to the support address: Windows could not open the browser (31)"}));
  EXPECT_FALSE(main().visible);
  EXPECT_THAT(shell_->events(), IsEmpty());
}

TEST_F(TrayQuickBarTest, OnlyALeftButtonReleaseRaisesTheMainWindow) {
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayIconEventKind;
  make_tray();
  // A click arrives as a press and a release. Acting on the release alone raises the window once
  // per click, and the other buttons, double clicks and pointer movement leave it as it was.
  const struct {
    shell::TrayIconEvent event;
    bool raises;
    const char* note;
  } cases[] = {
      {{TrayIconEventKind::click, MouseButton::left, ButtonState::down}, false, "left press"},
      {{TrayIconEventKind::click, MouseButton::right, ButtonState::up}, false, "right click: the menu's"},
      {{TrayIconEventKind::click, MouseButton::middle, ButtonState::up}, false, "middle click"},
      {{TrayIconEventKind::double_click, MouseButton::left, ButtonState::up}, false, "double click"},
      {{TrayIconEventKind::enter}, false, "pointer enters"},
      {{TrayIconEventKind::move}, false, "pointer moves"},
      {{TrayIconEventKind::leave}, false, "pointer leaves"},
      {{TrayIconEventKind::click, MouseButton::left, ButtonState::up}, true, "left release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // All cases share one shell, so every round first brings the window to the same state,
    // minimized and hidden. A raise then has to undo both and take the focus, which the three
    // checks below tell apart.
    ASSERT_TRUE(shell_->window(shell::kMainWindow)->show().has_value());
    ASSERT_TRUE(shell_->minimize(shell::kMainWindow).has_value());
    ASSERT_TRUE(shell_->window(shell::kMainWindow)->hide().has_value());
    ASSERT_TRUE(shell_->raise_tray_event(shell::kTrayId, c.event).has_value());
    EXPECT_EQ(main().visible, c.raises);
    EXPECT_EQ(main().minimized, !c.raises);
    EXPECT_EQ(main().focused, c.raises);
  }
}

// --- The main window ------------------------------------------------------------------------

TEST_F(TrayQuickBarTest, TheMainWindowComesForwardWhateverEachStepAnswers) {
  // The steps of show_main_window are show, unminimize and focus, and a failure in one must not
  // stop the others. The failed show leaves the window hidden, yet no longer minimized and with
  // the focus.
  const struct {
    const char* note;
    std::function<void(HeadlessShell&)> before;
    bool want_visible;
  } cases[] = {
      {"hidden", [](HeadlessShell&) {}, true},
      {"minimized",
       [](HeadlessShell& s) {
         ASSERT_TRUE(s.window(shell::kMainWindow)->show().has_value());
         ASSERT_TRUE(s.minimize(shell::kMainWindow).has_value());
       },
       true},
      {"a failed show still unminimizes and focuses",
       [](HeadlessShell& s) {
         ASSERT_TRUE(s.minimize(shell::kMainWindow).has_value());
         s.set_window_failure(shell::kMainWindow, WindowOp::show, shell_failure());
       },
       false},
      {"a failed unminimize still focuses",
       [](HeadlessShell& s) {
         // The window was not minimized here, so it still counts as not minimized although the
         // operation fails; what this case shows is that the focus follows.
         s.set_window_failure(shell::kMainWindow, WindowOp::unminimize, shell_failure());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A new shell for each case keeps an injected failure from reaching the next one.
    make_shell(program_test_context());
    c.before(*shell_);
    shell::show_main_window(*shell_);
    EXPECT_EQ(main().visible, c.want_visible);
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().focused);
    EXPECT_EQ(shell::main_window_visible(*shell_), c.want_visible);
  }
  // The shell cannot tell: not visible.
  shell_->set_window_failure(shell::kMainWindow, WindowOp::is_visible, shell_failure());
  EXPECT_FALSE(shell::main_window_visible(*shell_));
  EXPECT_THAT(ours(), IsEmpty());

  // Without a window "main" nothing happens, and it is not visible.
  auto config = program_test_context();
  // The window is taken out of the configuration before the shell starts, so it is never created.
  // The label check at the end proves that raising it does not create one either.
  std::erase_if(config.windows, [](const shell::WindowConfig& w) { return w.label == shell::kMainWindow; });
  make_shell(std::move(config));
  shell::show_main_window(*shell_);
  shell::second_instance_handler(*shell_, {{"--login"}, "/"});
  EXPECT_FALSE(shell::main_window_visible(*shell_));
  EXPECT_THAT(shell_->window_labels(), ElementsAre("quick"));
}

TEST_F(TrayQuickBarTest, ASecondStartRaisesTheFirstOnesMainWindow) {
  const mendly::test_support::TempFolder runtime{"mendly-2nd"};
  auto first_options = shell::HeadlessOptions{.config = program_test_context()};
  // Both shells get the same runtime folder, which is how the second one finds the first. With
  // separate folders each would become the primary.
  first_options.runtime_dir = runtime.path();
  HeadlessShell first(std::move(first_options));
  // The role is claimed before start(), and the primary's handler is the one that runs when a
  // later start hands over.
  ASSERT_EQ(first.claim_single_instance({{}, "/"}, shell::second_instance_handler),
            shell::InstanceRole::primary);
  ASSERT_TRUE(first.start({}).has_value());
  ASSERT_TRUE(first.window(shell::kMainWindow)->show().has_value());
  ASSERT_TRUE(first.minimize(shell::kMainWindow).has_value());
  ASSERT_TRUE(first.window(shell::kMainWindow)->hide().has_value());

  // A start by open at login hands over as well, and shows the window all the same.
  auto second_options = shell::HeadlessOptions{.config = program_test_context()};
  second_options.runtime_dir = runtime.path();
  HeadlessShell second(std::move(second_options));
  ASSERT_EQ(second.claim_single_instance({{"--login"}, "/home/ana"}, shell::second_instance_handler),
            shell::InstanceRole::secondary);
  // The hand-over waits in the first shell until its pending work is run; exactly one item is
  // expected. Before this call the window is still hidden and minimized.
  EXPECT_EQ(first.run_pending(), 1u);
  const auto state = *first.window_state(shell::kMainWindow);
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
  // The secondary was never started, so it has no window of its own.
  EXPECT_FALSE(second.window_state(shell::kMainWindow).has_value());
}

// --- The quick bar --------------------------------------------------------------------------

TEST_F(TrayQuickBarTest, QuickBarOrders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The text crosses to the page as JSON and texts() decodes it again, so equality shows that the
  // quotes, the control characters and the letters beyond ASCII survive both ways.
  const std::string awkward = "say \"hi\" \\ back\nslash\r\n\tgrüße, 日本, é";
  const std::string quick_shown = "quick_shown";
  const LogicalSize collapsed{620, 92};
  using Act = std::function<void(HeadlessShell&)>;
  // Heights are held between 92 and 320: 50 becomes 92, 1000 becomes 320, and 150.5 passes
  // unrounded. Not a number and infinity both become 92, so infinity does not count as a very
  // large height. The cases first resize to 200 so that a 92 afterwards proves the height was set.
  const auto resize = [](double height) -> Act {
    return [height](HeadlessShell& s) { shell::resize_quick_bar(s, height); };
  };
  // The shortcut toggles on the press: it hides a visible bar and shows it otherwise. If the shell
  // cannot tell whether the bar is visible, it counts as hidden, so the bar is shown and told
  // again.
  const auto press = [](shell::KeyState state) -> Act {
    return [state](HeadlessShell& s) { ASSERT_TRUE(s.press_shortcut(kQuickKeys, state).has_value()); };
  };
  // Showing centres, shows, focuses and then tells the page, going on past a failed step. It does
  // not collapse the bar: one resized to 200 while hidden is shown at 200.
  const Act show = [](HeadlessShell& s) { shell::show_quick_bar(s); };
  // Submitting hides the bar, brings the main window forward and sends it the text, even when the
  // hide fails. The text is captured by value because the action runs later, from the table.
  const auto submit = [](std::string text) -> Act {
    return [text](HeadlessShell& s) { shell::submit_quick_text(s, text); };
  };
  // Its place in a case's list matters, since the failure applies to the actions after it. In
  // {show, fail(hide), blur} the bar has already opened normally.
  const auto fail = [](WindowOp op) -> Act {
    return [op](HeadlessShell& s) { s.set_window_failure(shell::kQuickWindow, op, shell_failure()); };
  };
  const Act blur = [](HeadlessShell& s) {
    ASSERT_TRUE(s.raise_window_event(shell::kQuickWindow, {.kind = shell::WindowEventKind::focus_changed,
                                                           .focus = shell::Focus::lost})
                    .has_value());
  };
  // Hiding is where the bar collapses to 620 x 92, even if it was already hidden or the hide
  // itself fails. That is why a bar grown to 300 comes back small the next time.
  const Act hide = [](HeadlessShell& s) { shell::hide_quick_bar(s); };
  // Unlike the shortcut, the tray's item never toggles: an open bar stays open, takes the focus
  // back and gets a second quick_shown.
  const Act tray_quick = [](HeadlessShell& s) {
    // The user was in the main window meanwhile.
    ASSERT_TRUE(s.window(shell::kMainWindow)->set_focus().has_value());
    ASSERT_TRUE(s.click_tray_menu(shell::kTrayId, "quick").has_value());
  };

  struct Case {
    const char* note;
    std::vector<Act> acts;
    bool visible;
    bool focused;
    LogicalSize size;
    // Left empty where the position is not what the case is about. Resizing keeps the position, so
    // a bar grown to 320 is still expected at the place computed for 92.
    std::optional<LogicalPosition> position;  // checked when given
    std::vector<std::string> to_quick;        // event names
    std::vector<std::string> to_main;         // texts of quick_problem
    // Set in the cases that submit a text; in all the others the main window must stay hidden.
    bool main_visible = false;
  };
  const Case cases[] = {
      {"a height below the bounds",
       {show, resize(50)},
       true,
       true,
       {620, 92},
       centred(collapsed),
       {quick_shown},
       {}},
      {"a height above the bounds",
       {show, resize(1'000)},
       true,
       true,
       {620, 320},
       centred(collapsed),
       {quick_shown},
       {}},
      {"a fraction passes on", {resize(150.5)}, false, false, {620, 150.5}, {}, {}, {}},
      {"the lower bound itself", {resize(200), resize(92)}, false, false, {620, 92}, {}, {}, {}},
      {"the upper bound itself", {resize(320)}, false, false, {620, 320}, {}, {}, {}},
      {"not a number", {resize(200), resize(nan)}, false, false, {620, 92}, {}, {}, {}},
      {"an infinity", {resize(200), resize(inf)}, false, false, {620, 92}, {}, {}, {}},
      {"grown to 300, the focus lost, shown again: collapsed and centred",
       {show, resize(300), blur, show},
       true,
       true,
       collapsed,
       centred(collapsed),
       {quick_shown, quick_shown},
       {}},
      {"grown to 300 and hidden: collapsed",
       {show, resize(300), blur},
       false,
       false,
       collapsed,
       {},
       {quick_shown},
       {}},
      {"hiding a hidden bar only collapses it", {resize(250), hide}, false, false, collapsed, {}, {}, {}},
      {"an empty text still goes over",
       {show, submit("")},
       false,
       false,
       collapsed,
       {},
       {quick_shown},
       {""},
       true},
      {"quotes, backslashes, line breaks and other letters go over unchanged",
       {show, submit(awkward)},
       false,
       false,
       collapsed,
       {},
       {quick_shown},
       {awkward},
       true},
      {"Alt+Space opens a hidden bar",
       {press(shell::KeyState::pressed)},
       true,
       true,
       collapsed,
       centred(collapsed),
       {quick_shown},
       {}},
      {"Alt+Space again closes it",
       {press(shell::KeyState::pressed), press(shell::KeyState::pressed)},
       false,
       false,
       collapsed,
       {},
       {quick_shown},
       {}},
      {"releasing the keys does nothing",
       {press(shell::KeyState::released), press(shell::KeyState::pressed), press(shell::KeyState::released)},
       true,
       true,
       collapsed,
       {},
       {quick_shown},
       {}},
      {"the tray's item while the bar is open keeps it open, focused again and told again",
       {press(shell::KeyState::pressed), tray_quick},
       true,
       true,
       collapsed,
       centred(collapsed),
       {quick_shown, quick_shown},
       {}},
      {"a visibility the shell cannot tell shows the bar",
       {show, fail(WindowOp::is_visible), press(shell::KeyState::pressed)},
       true,
       true,
       collapsed,
       {},
       {quick_shown, quick_shown},
       {}},
      {"a failed centre still shows, focuses and tells",
       {fail(WindowOp::center), resize(200), show},
       true,
       true,
       {620, 200},
       centred(collapsed),
       {quick_shown},
       {}},
      {"a failed show still focuses and tells",
       {fail(WindowOp::show), show},
       false,
       true,
       collapsed,
       {},
       {quick_shown},
       {}},
      {"a failed hide still collapses",
       {show, resize(300), fail(WindowOp::hide), blur},
       true,
       false,
       collapsed,
       {},
       {quick_shown},
       {}},
      {"a failed hide on submit still shows the main window and hands the text over",
       {show, fail(WindowOp::hide), submit("slow")},
       true,
       false,
       collapsed,
       {},
       {quick_shown},
       {"slow"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    make_shell(program_test_context());
    make_tray();
    ASSERT_TRUE(shell::register_quick_shortcut(*shell_).has_value());
    // Wired up before the actions run, since the blur cases depend on it: losing the focus hides
    // the bar through this handler.
    shell::hide_quick_bar_on_blur(*shell_);
    for (const auto& act : c.acts) act(*shell_);
    EXPECT_EQ(quick().visible, c.visible);
    EXPECT_EQ(quick().focused, c.focused);
    EXPECT_EQ(quick().size, c.size);
    if (c.position) {
      EXPECT_EQ(quick().position, *c.position);
    }
    // Compares the whole list, so a missing or a repeated quick_shown fails the case.
    EXPECT_EQ(names(shell::kQuickWindow), c.to_quick);
    EXPECT_EQ(texts(shell::kMainWindow), c.to_main);
    for (const auto& event : shell_->events_received(shell::kMainWindow))
      EXPECT_EQ(event.name, "quick_problem");
    EXPECT_EQ(main().visible, c.main_visible);
    if (c.main_visible) {
      EXPECT_TRUE(main().focused);
    }
  }
  // Covers all the cases at once, as log_ outlives their shells: the window failures injected
  // above are passed over without a log record.
  EXPECT_THAT(ours(), IsEmpty());
}

TEST_F(TrayQuickBarTest, ATextTheMainWindowCannotBeHandedIsOneWarning) {
  shell::show_quick_bar(*shell_);
  // Set after the bar was opened, so it strikes the text and not the first quick_shown. The bar
  // must still close and the main window still open, although the text is lost with a warning.
  shell_->set_emit_failure(base::Error{"event_not_sent", "the page is gone"});
  shell::submit_quick_text(*shell_, "My printer is stuck");
  EXPECT_FALSE(quick().visible);
  EXPECT_TRUE(main().visible);
  EXPECT_THAT(logged(kQuickLog),
              ElementsAre(base::log::Record{
                  base::log::Level::warn, std::string(kQuickLog),
                  "could not hand the quick bar's text to the main window: the page is gone"}));
  // quick_shown that cannot be sent is dropped without a word.
  shell::show_quick_bar(*shell_);
  // The emit failure is still in force. The bar opens all the same and the record count stays at
  // one.
  EXPECT_TRUE(quick().visible);
  EXPECT_EQ(logged(kQuickLog).size(), 1u);
}

TEST_F(TrayQuickBarTest, WithTheShortcutHeldElsewhereTheTrayAndSubmitStillWork) {
  // The reservation has to come before the program's own registration, which then fails with a
  // plain text rather than an error with a code.
  shell_->reserve_shortcut(kQuickKeys);
  const auto registered = shell::register_quick_shortcut(*shell_);
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error(), "Alt+Space is held by another program");
  EXPECT_THAT(shell_->registered_shortcuts(), IsEmpty());

  make_tray();
  shell::hide_quick_bar_on_blur(*shell_);
  // The tray's item and submitting do not go through the shortcut, so the quick bar stays usable
  // without it.
  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "quick").has_value());
  EXPECT_TRUE(quick().visible);
  shell::submit_quick_text(*shell_, "Wi-Fi drops");
  EXPECT_FALSE(quick().visible);
  EXPECT_TRUE(main().visible);
  EXPECT_THAT(texts(shell::kMainWindow), ElementsAre("Wi-Fi drops"));
}

TEST_F(TrayQuickBarTest, WithoutTheQuickWindowOnlyTheMainWindowSideActs) {
  auto config = program_test_context();
  std::erase_if(config.windows, [](const shell::WindowConfig& w) { return w.label == shell::kQuickWindow; });
  make_shell(std::move(config));
  // Registering needs no quick window; the press below is still delivered and then does nothing.
  ASSERT_TRUE(shell::register_quick_shortcut(*shell_).has_value());
  shell::hide_quick_bar_on_blur(*shell_);
  ASSERT_TRUE(shell_->press_shortcut(kQuickKeys, shell::KeyState::pressed).has_value());
  shell::show_quick_bar(*shell_);
  shell::hide_quick_bar(*shell_);
  shell::resize_quick_bar(*shell_, 200);
  // Checked before the submit, because from then on there is one event: the text for the main
  // window, which does not depend on the bar.
  EXPECT_THAT(shell_->events(), IsEmpty());
  shell::submit_quick_text(*shell_, "x");
  EXPECT_TRUE(main().visible);
  EXPECT_THAT(texts(shell::kMainWindow), ElementsAre("x"));
  EXPECT_THAT(ours(), IsEmpty());
}

}  // namespace
}  // namespace mendly::app::core::testing
