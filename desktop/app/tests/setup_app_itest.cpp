// The setup sequence on a small simulated PC with the build's signed built-in catalog.
#include "mendly/app/setup_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../common/tests/catalog_fixture.h"
#include "app_context_fixture.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/open_at_login.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/log.h"
#include "mendly/platform/registry.h"
#include "program_at.h"
#include "sim_pc_fixture.h"

namespace mendly::app {
namespace {

using core::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;

// The tests press this shortcut, reserve it for another program, and look for it among those the
// shell registered.
const shell::Shortcut kAltSpace{.modifiers = shell::Modifiers::alt, .key = shell::Key::space};

// A test may first call make_shell() or replace windows_, then calls setup(), which runs setup_app
// inside the shell's start. Afterwards it reads the outcome from three places: the shell's shared
// state, the window and tray states, and the captured log.
class SetupAppTest : public core::testing::SimPcTest {
 protected:
  // The language is read through current_ui_language() without a core, so it outlives a test. The
  // simulated PC puts German first, and without this reset a later test in the same process would
  // start in German.
  void TearDown() override { core::set_ui_language(core::UiLanguage::en); }

  // Replaces the fixture's shell. Passing std::nullopt for `data` gives a shell that has no
  // application-data folder at all, which is different from a folder that does not exist yet.
  std::shared_ptr<shell::HeadlessShell> make_shell(std::optional<std::filesystem::path> data,
                                                   std::filesystem::path resources = MENDLY_RUNTIME_DIR) {
    shell::HeadlessOptions options{.config = mendly::app::program_test_context()};
    options.app_data_dir = std::move(data);
    options.resource_dir = std::move(resources);
    shell_ = std::make_shared<shell::HeadlessShell>(std::move(options));
    return shell_;
  }

  // Keeps a shell the test has already made, so a special data folder, resource folder or reserved
  // shortcut survives. With none it makes the usual one on data_dir(). The result is that of
  // start(), so a failed setup_app is seen here as an error.
  base::Result<void> setup(std::vector<std::string> args = {}) {
    if (!shell_) make_shell(data_dir());
    // windows_ is taken at this point, so a test that wants another PC must assign it before
    // calling setup(). The folder "no-shared" is not created by these tests, so the fallback to a
    // development catalog finds nothing there and a good load must come from the resource folder.
    context_ = SetupContext{.windows = windows_,
                            .args = std::move(args),
                            .app = shell_,
                            .dev_shared_dir = dir_.path() / "no-shared"};
    return shell_->start([this](shell::Shell& app) { return setup_app(app, context_); });
  }

  // The same path on each call, so a test can prepare the database before setup() or start a
  // second shell on what the first one stored.
  std::filesystem::path data_dir() const { return dir_.path() / "app.mendly.desktop"; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : log_.records()) out.push_back(record.message);
    return out;
  }

  // Declared before the shell and therefore destroyed after it, so the folder is still there while
  // the shell lets go of the files it keeps inside.
  TempDir dir_;
  // Each entry feeds a check in the first test. German stands before English, one printer out of
  // three deserves an alias, and one Wi-Fi profile has a network name that differs from its own
  // name while the other gives none.
  platform::Platform windows_ = open_pc(
      platform::sim::SimPcBuilder()
          .user("ana")
          .ui_languages({"de-DE", "en-US"})
          .spooler({.printers = {
                        {.name = "Office Printer"}, {.name = "Microsoft Print to PDF"}, {.name = "  "}}})
          .wlan({.interfaces = {{.guid = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}",
                                 .profiles = {{.name = "Casa Rossi", .ssid = "ROSSI-5G"}, {.name = "Garage"}}}}}));
  std::shared_ptr<shell::HeadlessShell> shell_;
  SetupContext context_;
  base::log::CaptureSink log_;
};

TEST_F(SetupAppTest, BuildsEverythingAndShowsTheMainWindow) {
  ASSERT_TRUE(setup().has_value());

  // get() gives a null pointer when nothing of that type was stored, which the failing start-up
  // test relies on. Both objects are asserted before use because the rest of this test reads
  // through them.
  const auto core = shell_->state().get<core::Core>();
  const auto client = shell_->state().get<core::AgentClient>();
  ASSERT_NE(core, nullptr);
  ASSERT_NE(client, nullptr);
  // The client must work on the very core that the shell holds. A second core would have its own
  // store and catalog, and changes in one would not show in the other.
  EXPECT_EQ(&client->core(), core.get());
  // The connection was asked to start: its stop signal set false once.
  EXPECT_EQ(client->stop_signal().changes(), 1u);
  // The count above shows that the signal was set, and this shows which way. Either check alone
  // would let a wrong start through.
  EXPECT_FALSE(client->stop_signal().get());
  EXPECT_EQ(client->config().ws_url, "ws://127.0.0.1:47600/ws");
  EXPECT_EQ(client->config().app_version, "0.4.4");
  EXPECT_EQ(client->config().app_data_dir, data_dir());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "mendly.sqlite"));

  const auto* loaded = std::get_if<common::CatalogStatusLoaded>(&core->catalog_status);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->source, "builtin");
  EXPECT_TRUE(core->catalog.has_value());
  // The built-in catalog's tools are this build's own.
  for (const char* id :
       {"system.device_info", "system.memory_pressure", "system.disk_space", "system.disk_health",
        "battery.health", "printer.list", "printer.queue", "printer.check_reachable"}) {
    SCOPED_TRACE(id);
    // Each tool has to be known on both sides: registered in the runner and named in the signed
    // catalog. A catalog that names a built-in tool the runner lacks is rejected whole, as the
    // last test shows.
    EXPECT_TRUE(core->runner.builtins.contains(id));
    EXPECT_NE(common::find_catalog_function(core->catalog->catalog, id), nullptr);
  }
  EXPECT_EQ(core->own_names.user_name, "ana");
  // The spooler's printers have their aliases; Windows' own and blank names are left out.
  const auto printers = core::redact::printer_alias_rows(core->store);
  ASSERT_TRUE(printers.has_value());
  ASSERT_EQ(printers->size(), 1u);
  EXPECT_EQ(printers->front().value, "Office Printer");
  // The saved Wi-Fi profiles' names and the network names inside them have theirs.
  const auto wifi = core::redact::aliases_of_kind(core->store, core::redact::AliasKind::wifi, core::redact::OnlyInText::no);
  ASSERT_TRUE(wifi.has_value());
  std::vector<std::string> saved;
  for (const auto& pair : *wifi) saved.push_back(pair.value);
  // Two profiles give three values: "Casa Rossi" and its network "ROSSI-5G" are two, "Garage" is
  // the third. The order of the rows is left open.
  EXPECT_THAT(saved, ::testing::UnorderedElementsAre("Casa Rossi", "ROSSI-5G", "Garage"));
  EXPECT_EQ(core::current_ui_language(), core::UiLanguage::de);
  EXPECT_THAT(messages(), Contains(HasSubstr("catalog: Loaded { version: \"")));

  EXPECT_TRUE(shell_->window_state("main")->visible);
  EXPECT_TRUE(shell_->window_state("main")->focused);
  EXPECT_FALSE(shell_->window_state("quick")->visible);
  ASSERT_TRUE(shell_->tray_state(shell::kTrayId).has_value());
  EXPECT_THAT(shell_->registered_shortcuts(), Contains(kAltSpace));

  // Closing the main window hides it; the program stays.
  ASSERT_TRUE(
      shell_->raise_window_event("main", {.kind = shell::WindowEventKind::close_requested}).has_value());
  // The window object must still exist, since hiding and destroying would both make the window
  // vanish from the screen. The tray and the shortcut need something to show again.
  EXPECT_NE(shell_->window("main"), nullptr);
  EXPECT_FALSE(shell_->window_state("main")->visible);

  // The quick bar hides when it loses the focus.
  ASSERT_TRUE(shell_->press_shortcut(kAltSpace, shell::KeyState::pressed).has_value());
  EXPECT_TRUE(shell_->window_state("quick")->visible);
  ASSERT_TRUE(shell_
                  ->raise_window_event(
                      "quick", {.kind = shell::WindowEventKind::focus_changed, .focus = shell::Focus::lost})
                  .has_value());
  EXPECT_FALSE(shell_->window_state("quick")->visible);
}

TEST_F(SetupAppTest, StartUpSweepsTheHoldingFolderBeforeItGoesOn) {
  const std::string holding = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\holding\\";
  // One folder is nine days old and holds a file, the other is three days old. With a limit of
  // seven days the first must go with its contents and the second must stay.
  auto pc = open_sim(platform::sim::SimPcBuilder()
                         .user("ana")
                         .file({.path = holding + "20250101-120000\\caches\\Temp\\old.tmp", .written_days_ago = 9})
                         .file({.path = holding + "20250101-120000", .folder = true, .written_days_ago = 9})
                         .file({.path = holding + "20250107-120000", .folder = true, .written_days_ago = 3}));
  ASSERT_NE(pc, nullptr);
  // The sweep is part of start-up, so the PC with the old folders has to be in place before
  // setup() takes windows_.
  windows_ = platform::sim::make_sim_platform(*pc);
  ASSERT_TRUE(setup().has_value());
  // The simulated drive C: is a folder named C below the PC's root, so the result can be checked
  // on the real file system without going through the platform.
  const auto folder = pc->root() / "C/Users/ana/AppData/Local/app.mendly/holding";
  EXPECT_FALSE(std::filesystem::exists(folder / "20250101-120000"));
  EXPECT_TRUE(std::filesystem::exists(folder / "20250107-120000"));
  // The count is of folders: the old.tmp inside the removed folder does not add to it, so the
  // number is 1.
  EXPECT_TRUE(log_.contains(base::log::Level::info, "mendly_desktop_lib::functions::cleanup",
                            "removed 1 holding folder(s) older than seven days"));
}

TEST_F(SetupAppTest, ALoginStartStaysHiddenUnlessTheLastRunAskedOtherwise) {
  {
    // The block leaves a setting behind as an earlier run would. The store goes out of scope at
    // its end, before setup() opens the same database file.
    auto store = core::open_store((data_dir() / "mendly.sqlite").string());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(
        core::set_setting_bool(*store, core::setting_keys::open_at_login_show_next_start, true).has_value());
  }
  ASSERT_TRUE(setup({"--login"}).has_value());
  EXPECT_TRUE(shell_->window_state("main")->visible);
  const auto core = shell_->state().get<core::Core>();
  // The wish holds for one start, so showing the window also writes it back as false. The
  // comparison is with a stored false; a missing setting would be an empty optional and would not
  // match.
  EXPECT_EQ(core::get_setting_bool(core->store, core::setting_keys::open_at_login_show_next_start),
            core::StoreResult<std::optional<bool>>{false});

  // The next login start stays in the tray, with the tray, shortcut and connection all set up.
  shell_.reset();
  // The shell was reset, so setup() makes a new one on the same data folder. It reads the false
  // that the first start stored, and that is why --login now keeps the window hidden.
  ASSERT_TRUE(setup({"--login"}).has_value());
  EXPECT_FALSE(shell_->window_state("main")->visible);
  EXPECT_TRUE(shell_->tray_state(shell::kTrayId).has_value());
  EXPECT_EQ(shell_->state().get<core::AgentClient>()->stop_signal().changes(), 1u);
}

TEST_F(SetupAppTest, AnInstalledCopyOpensAtLoginFromItsFirstStart) {
  constexpr std::string_view kInstalled = "C:\\Program Files\\Mendly\\mendly-desktop.exe";
  const auto pc = open_sim(platform::sim::SimPcBuilder().user("ana"));
  ASSERT_TRUE(pc);
  windows_ = platform::sim::make_sim_platform(*pc);
  // The simulated processes are wrapped together with the installed path, and the Run value
  // checked below names that path. Without the wrapper the start would not be taken for that of
  // this installed copy.
  windows_.processes = std::make_shared<core::testing::ProgramAt>(windows_.processes, std::string(kInstalled));
  const auto exe = pc->paths().to_real(kInstalled).value();
  // An output file stream creates no folders, so the parents must exist before the next line can
  // put a file at the translated path.
  std::filesystem::create_directories(exe.parent_path());
  std::ofstream(exe) << "MZ";

  ASSERT_TRUE(setup({"--login"}).has_value());
  // The path contains a space, so it stands in quotes, and --login comes after the closing quote
  // as an argument of its own. That argument is what keeps later starts at login in the tray.
  EXPECT_EQ(platform::read_string(*windows_.registry, platform::Hive::current_user, core::kRunKey, "Mendly"),
            "\"C:\\Program Files\\Mendly\\mendly-desktop.exe\" --login");
  const auto core = shell_->state().get<core::Core>();
  EXPECT_EQ(core::get_setting_bool(core->store, core::setting_keys::open_at_login_wanted),
            core::StoreResult<std::optional<bool>>{true});
  EXPECT_FALSE(shell_->window_state("main")->visible);
}

TEST_F(SetupAppTest, StartUpEndsWithoutAFolderOrAStore) {
  // With no data folder there is no place for the database, so start-up must stop with an error
  // that has its own code, and start() must hand that error on.
  make_shell(std::nullopt);
  auto no_folder = setup();
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().code, "no_app_data_dir");
  EXPECT_EQ(no_folder.error().message,
            "Failed to setup app: this shell was given no application-data folder");

  // The data folder's place is taken by a file: the store cannot be opened.
  const auto blocker = dir_.path() / "blocker";
  { std::ofstream(blocker) << "x"; }
  // This replaces the first shell, so the checks at the end are about the second failure. A folder
  // cannot be created where a regular file already stands.
  make_shell(blocker);
  auto no_store = setup();
  ASSERT_FALSE(no_store.has_value());
  EXPECT_TRUE(no_store.error().message.starts_with(
      "Failed to setup app: database file folder could not be created: "))
      << no_store.error().message;
  // The store is opened before anything is shared or shown, so this failure must leave neither a
  // core in the state nor an icon in the tray.
  EXPECT_EQ(shell_->state().get<core::Core>(), nullptr);
  EXPECT_FALSE(shell_->tray_state(shell::kTrayId).has_value());
}

TEST_F(SetupAppTest, ATakenShortcutIsOnlyLogged) {
  // The shell is made here and not left to setup(), because the shortcut has to be taken before
  // setup_app tries to register it.
  make_shell(data_dir());
  shell_->reserve_shortcut(kAltSpace);
  ASSERT_TRUE(setup().has_value());
  EXPECT_THAT(messages(), Contains(HasSubstr("Alt+Space is not available: ")));
  // The exact text, and just once: a second attempt at registering would log it twice.
  EXPECT_EQ(
      std::ranges::count(messages(), "Alt+Space is not available: Alt+Space is held by another program"), 1);
  // The connection is there as well, so the refused shortcut did not cut start-up short.
  EXPECT_NE(shell_->state().get<core::AgentClient>(), nullptr);
}

TEST_F(SetupAppTest, WithoutACatalogBesideTheProgramTheDevelopmentTreeIsUsed) {
  // The resource folder does not exist, so the loader turns to the development folder from
  // setup(), which does not exist either.
  make_shell(data_dir(), dir_.path() / "empty-resources");
  ASSERT_TRUE(setup().has_value());
  const auto core = shell_->state().get<core::Core>();
  const auto* rejected = std::get_if<common::CatalogStatusRejected>(&core->catalog_status);
  ASSERT_NE(rejected, nullptr);
  // The reason names the path in the development folder, which proves that the second place was
  // tried and that its failure is the one reported. Start-up itself still succeeds, with no
  // catalog.
  EXPECT_THAT(rejected->reason, HasSubstr((dir_.path() / "no-shared" / "catalog" / "catalog.json").string()));
  EXPECT_THAT(messages(), Contains(HasSubstr("catalog: Rejected { reason: ")));
  EXPECT_EQ(core->catalog, std::nullopt);
}

// A built-in tool for the registry's checks only; it is never run.
class AnswersNothing final : public functions::BuiltinFunction {
 public:
  functions::ToolResult run(const platform::Platform&, const nlohmann::json&) const override {
    return nlohmann::json::object();
  }
};

TEST_F(SetupAppTest, ACatalogNamingBuiltInToolsThisBuildLacksIsRejected) {
  const auto key = common::testing::test_key(9);
  const auto folder = dir_.path() / "signed";
  // A catalog entry with %s where the id belongs. with_id() replaces those two characters, so the
  // same text serves for several tools.
  const std::string builtin =
      R"({"id":"%s","kind":"check","title":"T","summary":"S","platforms":["windows"],)"
      R"("risk":"low","params":{},"returns":{},"timeout_sec":5,)"
      R"("impl":{"windows":{"type":"builtin"}}})";
  auto with_id = [&](std::string_view id) {
    std::string text = builtin;
    text.replace(text.find("%s"), 2, id);
    return text;
  };
  common::testing::write_signed_catalog(
      folder, common::testing::catalog_document(with_id("printer.list") + "," + with_id("disk.space")), key);

  // The core is opened directly and not through setup_app, so none of the program's own tools are
  // registered yet. That is why even printer.list counts as lacking below.
  auto core = core::open_core((dir_.path() / "x.sqlite").string(), windows_);
  ASSERT_TRUE(core.has_value());
  load_catalog_into_core(*core, common::catalog_location_same(folder), dir_.path() / "none",
                         common::testing::trusted_keys_for(key));
  // Both ids are listed in the order of the catalog. One missing tool is enough to refuse the
  // whole catalog, so nothing of it is kept.
  EXPECT_EQ(core->catalog_status, common::CatalogStatus{common::CatalogStatusRejected{
                                      "this app lacks built-in printer.list, disk.space"}});
  EXPECT_EQ(core->catalog, std::nullopt);

  // With the tools registered, the same catalog loads.
  for (const char* id : {"printer.list", "disk.space"}) {
    functions::register_builtin(core->runner.builtins, id, std::make_unique<AnswersNothing>());
  }
  // The same core is loaded a second time, so an earlier rejection must not stick: the status is
  // replaced by the new result.
  load_catalog_into_core(*core, common::catalog_location_same(folder), dir_.path() / "none",
                         common::testing::trusted_keys_for(key));
  EXPECT_TRUE(std::holds_alternative<common::CatalogStatusLoaded>(core->catalog_status));
}

}  // namespace
}  // namespace mendly::app
