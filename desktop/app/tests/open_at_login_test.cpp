// Open at login against the simulated registry: the start-up reconciliation as a table, the
// two command bodies, the start argument and the one-time window flag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mendly/app/core/open_at_login.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/log.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "program_at.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using platform::Hive;
using platform::ValueType;

// Path under Program Files, which exe_in_program_files accepts for the running program; the
// Downloads path below it stands for a copy that may not manage the entry.
constexpr std::string_view kInstalled = "C:\\Program Files\\Mendly\\mendly-desktop.exe";
constexpr std::string_view kUnpacked = "C:\\Users\\ana\\Downloads\\Mendly\\mendly-desktop.exe";
// The exact text the Run value must hold. The path is quoted because it contains a space, and the
// argument follows outside the quotes.
const std::string kCommand = "\"C:\\Program Files\\Mendly\\mendly-desktop.exe\" --login";

// A stored value as the test arranges or finds it.
struct Stored {
  // The type takes part in the comparison, so the same text stored as REG_SZ and as REG_EXPAND_SZ
  // counts as two different values.
  ValueType type = ValueType::sz;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Stored&, const Stored&) = default;
};

Stored text(std::string_view value, ValueType type = ValueType::sz) {
  return {type, platform::registry_string_bytes(value)};
}
Stored binary(std::vector<std::uint8_t> bytes) {
  return {ValueType::binary, std::move(bytes)};
}
// Lays the number out low byte first, as the registry stores a REG_DWORD: dword(1) becomes 01 00
// 00 00.
Stored dword(std::uint32_t value) {
  return {ValueType::dword,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

class OpenAtLoginTest : public SimPcTest {
 protected:
  void SetUp() override { fresh_store(); }

  // A store of its own for each row of a table.
  void fresh_store() {
    // The counter gives each store its own file, so a second call in the same test opens an empty
    // database. SetUp takes 1.sqlite, so the first row of the table below runs on 2.sqlite.
    auto opened = open_store((store_dir_.path() / (std::to_string(++stores_) + ".sqlite")).string());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::make_unique<Store>(std::move(*opened));
    // The language is not tied to a store or a fixture. A test that switched to German would
    // otherwise pass it on to the next one, whose expected sentences are English.
    set_ui_language(UiLanguage::en);
  }

  // The PC with this process running `exe`, a file that exists on it.
  void open_copy_at(std::string_view exe, const platform::sim::SimPcBuilder& builder = default_pc()) {
    // Opens a new PC on each call, so registry values and faults from an earlier row do not reach
    // the next one. Values and faults must therefore be arranged after this call.
    pc_ = open_sim(builder);
    ASSERT_TRUE(pc_);
    windows_ = platform::sim::make_sim_platform(*pc_);
    // ProgramAt wraps the simulated process port and answers with `exe` as this program's path. It
    // has to come after make_sim_platform, whose result replaces the whole of windows_.
    windows_.processes = std::make_shared<ProgramAt>(windows_.processes, std::string(exe));
    // The simulated path is mapped to a real file on the host, and its folders are made first
    // because ofstream does not create them.
    const auto real = pc_->paths().to_real(exe);
    ASSERT_TRUE(real.has_value());
    std::filesystem::create_directories(real->parent_path());
    std::ofstream(*real) << "MZ";
  }

  static platform::sim::SimPcBuilder default_pc() { return platform::sim::SimPcBuilder().user("ana"); }

  void put(std::string_view key, std::string name, const Stored& value) {
    ASSERT_TRUE(windows_.registry->set_value(Hive::current_user, key, name, value.type, value.bytes));
  }
  // Reads the raw type and bytes; a value that is absent or cannot be read gives nullopt. The
  // default name serves both the Run key and the approval key, since Windows pairs the two by
  // value name.
  std::optional<Stored> value(std::string_view key, std::string_view name = kRunValueName) {
    auto raw = platform::read_raw(*windows_.registry, Hive::current_user, key, name);
    if (!raw) return std::nullopt;
    return Stored{raw->type, std::move(raw->data)};
  }
  // Folds two levels into one: a failed read and a setting that was never stored both come out as
  // nullopt.
  std::optional<bool> wanted() {
    return get_setting_bool(*store_, setting_keys::open_at_login_wanted).value_or(std::nullopt);
  }
  // Makes later operations on one key fail with the given codes. Passing an empty set lifts the
  // faults again.
  void faults(std::string_view key, platform::sim::RegistryFaults faults) {
    ASSERT_TRUE(platform::sim::set_registry_faults(*windows_.registry, Hive::current_user, key, faults));
  }

  // Declared before store_ because members are destroyed in reverse order: the database closes
  // before its directory object goes.
  TempDir store_dir_;
  int stores_ = 0;
  std::unique_ptr<Store> store_;
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
};

// Each row: what the registry and the setting hold before a start of the installed copy, and
// what they hold after it.
struct SyncCase {
  const char* note;
  // An empty optional means the value does not exist. That differs from binary({}), a value that
  // exists with no bytes in it.
  std::optional<Stored> run;
  std::optional<Stored> approval;
  std::optional<bool> wanted;
  std::optional<Stored> run_after;
  std::optional<Stored> approval_after;
  std::optional<bool> wanted_after;
  // Comes last and has a default, so only the rows that test a refused write need to name it.
  bool run_write_refused = false;
};

TEST_F(OpenAtLoginTest, StartUpReconcilesTheEntryWithTheSetting) {
  // The two marks differ in their first byte alone: the rows treat 0x03 as switched off and 0x02
  // as on.
  const Stored off = binary({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Stored on = binary({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Stored stale = text("\"C:\\Program Files (x86)\\Mendly\\mendly-desktop.exe\" --login");
  // Windows would open the same file through this path, but the command is compared as exact text,
  // so this entry gets rewritten.
  const Stored other_case = text("\"c:\\program files\\mendly\\mendly-desktop.exe\" --login");
  // The rows fix an order: a stale text is mended first, then the state is weighed against the
  // setting. With stale, off and wanted true, the text becomes kCommand, the mark stays, and
  // wanted turns false. While wanted is true, a missing entry is written again, but one that is
  // present and off is adopted as the user's choice. With no setting stored, the entry is turned
  // on and a disabling mark removed. A stored false is left alone even when the entry is on.
  const SyncCase cases[] = {
      {"first start: the entry is written and wanted", {}, {}, {}, text(kCommand), {}, true},
      {"an enabled entry and no setting: only the setting", text(kCommand), on, {}, text(kCommand), on, true},
      {"a disabled entry and no setting: enabled again", text(kCommand), off, {}, text(kCommand), {}, true},
      {"wanted and on: nothing", text(kCommand), {}, true, text(kCommand), {}, true},
      {"wanted and removed by something else: written again", {}, {}, true, text(kCommand), {}, true},
      {"wanted but switched off in Windows: adopted as off", text(kCommand), off, true, text(kCommand), off, false},
      {"not wanted and written by something else: left on", text(kCommand), {}, false, text(kCommand), {}, false},
      {"not wanted and off: nothing", {}, {}, false, {}, {}, false},
      {"a stale path is brought up to date", stale, {}, true, text(kCommand), {}, true},
      {"the path in other letter case counts as stale", other_case, {}, true, text(kCommand), {}, true},
      // The user's switch-off stays when the text is brought up to date, and is then adopted.
      {"a stale path switched off stays off", stale, off, true, text(kCommand), off, false},
      {"a stale path the user does not want is brought up to date and stays off", stale, off, false,
       text(kCommand), off, false},
      {"a stale path the user turned on in Windows again is mended", stale, on, false, text(kCommand), on,
       false},
      {"REG_EXPAND_SZ with the current text is on", text(kCommand, ValueType::expand_sz), {}, {},
       text(kCommand, ValueType::expand_sz), {}, true},
      {"a REG_DWORD Run value is off, wanted becomes false", dword(1), {}, true, dword(1), {}, false},
      {"an empty approval value does not disable", text(kCommand), binary({}), {}, text(kCommand), binary({}),
       true},
      {"an approval value of another type does not disable", text(kCommand), dword(3), {}, text(kCommand),
       dword(3), true},
      {"a refused write at first start still stores wanted", {}, {}, {}, {}, {}, true, true},
      {"a refused write while wanted keeps the setting", {}, {}, true, {}, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    fresh_store();
    open_copy_at(kInstalled);
    if (c.run) put(kRunKey, "Mendly", *c.run);
    if (c.approval) put(kStartupApprovedKey, "Mendly", *c.approval);
    if (c.wanted) {
      ASSERT_TRUE(set_setting_bool(*store_, setting_keys::open_at_login_wanted, *c.wanted));
    }
    // Set after the values are arranged, because put writes through the same registry and would be
    // refused too.
    if (c.run_write_refused) faults(kRunKey, {.write = 5});
    base::log::CaptureSink log;

    sync_open_at_login(windows_, *store_);

    // Compares type and bytes, so the REG_EXPAND_SZ row also proves that an entry with the current
    // text is not rewritten as REG_SZ.
    EXPECT_EQ(value(kRunKey), c.run_after);
    EXPECT_EQ(value(kStartupApprovedKey), c.approval_after);
    EXPECT_EQ(wanted(), c.wanted_after);
    // A refusal at start-up ends in a warning only. Because wanted stays true and the entry is
    // still missing, the next start tries the write again.
    if (c.run_write_refused) {
      EXPECT_TRUE(log.contains(base::log::Level::warn, kOpenAtLoginLog,
                               "could not set Mendly to open at login: Windows did not let Mendly change whether "
                               "it opens when you sign in."));
    }
  }
}

TEST_F(OpenAtLoginTest, AValueNamedInOtherLetterCaseIsTheEntry) {
  open_copy_at(kInstalled);
  // Registry value names ignore letter case, so the sync must update this value in place. The
  // check on value_names shows that no second entry appears and that the old spelling is kept.
  put(kRunKey, "MENDLY", text("\"C:\\Old\\mendly-desktop.exe\" --login"));
  ASSERT_TRUE(set_setting_bool(*store_, setting_keys::open_at_login_wanted, true));
  sync_open_at_login(windows_, *store_);
  EXPECT_THAT(windows_.registry->value_names(Hive::current_user, kRunKey).value(), ::testing::ElementsAre("MENDLY"));
  EXPECT_EQ(value(kRunKey), text(kCommand));
}

TEST_F(OpenAtLoginTest, AStaleEntryThatCannotBeRewrittenIsLogged) {
  open_copy_at(kInstalled);
  put(kRunKey, "Mendly", text("\"C:\\Old\\mendly-desktop.exe\" --login"));
  faults(kRunKey, {.write = 5});
  // The start-up runs before the UI language is chosen: its log lines are English.
  set_ui_language(UiLanguage::de);
  base::log::CaptureSink log;
  sync_open_at_login(windows_, *store_);
  // Mending a stale path logs under kOpenAtLoginPlatformLog, while a failed attempt to turn the
  // entry on logs under kOpenAtLoginLog.
  EXPECT_TRUE(log.contains(base::log::Level::warn, kOpenAtLoginPlatformLog,
                           "could not update Mendly's startup entry: Windows did not let Mendly change whether it "
                           "opens when you sign in."));
  EXPECT_EQ(wanted(), true);  // the old entry is still a text value: on
}

TEST_F(OpenAtLoginTest, ACopyOutsideProgramFilesTouchesNothing) {
  open_copy_at(kUnpacked);
  // An installed copy would treat this path as stale and rewrite it. A copy outside Program Files
  // has to leave it alone, as it may belong to another copy.
  put(kRunKey, "Mendly", text("\"C:\\Elsewhere\\mendly-desktop.exe\" --login"));
  sync_open_at_login(windows_, *store_);
  EXPECT_EQ(value(kRunKey), text("\"C:\\Elsewhere\\mendly-desktop.exe\" --login"));
  EXPECT_EQ(wanted(), std::nullopt);

  // Reports off although a Run value exists: without an installed program the entry is not this
  // copy's to judge.
  EXPECT_EQ(open_at_login_state(windows_), (OpenAtLogin{.on = false, .available = false}));
  // Turning it off is refused as well as turning it on, and the checks after the loop show that
  // neither attempt touched the registry or the setting.
  for (const bool on : {true, false}) {
    EXPECT_EQ(set_open_at_login(windows_, *store_, on),
              std::unexpected(std::string(ui_texts().login_needs_install)));
  }
  EXPECT_EQ(value(kRunKey), text("\"C:\\Elsewhere\\mendly-desktop.exe\" --login"));
  EXPECT_EQ(wanted(), std::nullopt);
}

TEST_F(OpenAtLoginTest, AProgramPathThatCannotBeHadIsNotInstalled) {
  open_copy_at(kInstalled);
  // With nullopt, ProgramAt reports that the program path could not be had. The state then falls
  // back to a default OpenAtLogin instead of an error.
  windows_.processes = std::make_shared<ProgramAt>(windows_.processes, std::nullopt);
  EXPECT_EQ(exe_in_program_files(windows_), std::nullopt);
  EXPECT_EQ(open_at_login_state(windows_), OpenAtLogin{});
}

TEST_F(OpenAtLoginTest, SettingItFromTheFrontEnd) {
  open_copy_at(kInstalled);
  EXPECT_EQ(exe_in_program_files(windows_), std::string(kInstalled));

  // On removes a disabled mark Windows kept, also when the entry was there already.
  put(kRunKey, "Mendly", text(kCommand));
  // A single byte is enough to disable the entry; the remaining bytes seen in the table do not
  // matter for the state.
  put(kStartupApprovedKey, "Mendly", binary({0x03}));
  EXPECT_EQ(open_at_login_state(windows_), (OpenAtLogin{.on = false, .available = true}));
  EXPECT_EQ(set_open_at_login(windows_, *store_, true), (OpenAtLogin{.on = true, .available = true}));
  // The mark is deleted, not rewritten as enabled: an entry without an approval value counts as
  // on.
  EXPECT_EQ(value(kStartupApprovedKey), std::nullopt);
  EXPECT_EQ(wanted(), true);

  EXPECT_EQ(set_open_at_login(windows_, *store_, false), (OpenAtLogin{.on = false, .available = true}));
  EXPECT_EQ(value(kRunKey), std::nullopt);
  EXPECT_EQ(wanted(), false);
  // Nothing left to delete is no failure.
  EXPECT_EQ(set_open_at_login(windows_, *store_, false), (OpenAtLogin{.on = false, .available = true}));
}

TEST_F(OpenAtLoginTest, RefusalsOfWindowsAndOfTheStore) {
  open_copy_at(kInstalled);
  put(kRunKey, "Mendly", text(kCommand));
  put(kStartupApprovedKey, "Mendly", binary({0x03}));
  ASSERT_TRUE(set_setting_bool(*store_, setting_keys::open_at_login_wanted, true));

  // A refused delete of the Run value: the sentence alone, the approval value and the setting
  // untouched.
  faults(kRunKey, {.remove = 5});
  EXPECT_EQ(set_open_at_login(windows_, *store_, false),
            std::unexpected(std::string("Windows did not let Mendly change whether it opens when you sign in.")));
  EXPECT_EQ(value(kStartupApprovedKey), binary({0x03}));
  EXPECT_EQ(wanted(), true);

  // A refused write, in the UI language.
  faults(kRunKey, {.write = 5});
  set_ui_language(UiLanguage::de);
  // Taking the expected sentence from the German texts keeps the test valid when the wording
  // changes.
  EXPECT_EQ(set_open_at_login(windows_, *store_, true),
            std::unexpected(std::string(ui_texts_for(UiLanguage::de).login_change_refused)));
  set_ui_language(UiLanguage::en);
  faults(kRunKey, {});

  // The store refusing the setting: logged, and the answer still comes from the registry.
  ASSERT_TRUE(store_->lock()
                  .connection()
                  .execute("CREATE TRIGGER no_wanted BEFORE UPDATE ON settings WHEN NEW.key = "
                           "'open_at_login.wanted' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  base::log::CaptureSink log;
  EXPECT_EQ(set_open_at_login(windows_, *store_, true), (OpenAtLogin{.on = true, .available = true}));
  // This is the value stored at the start of the test, which the refused update left in place.
  EXPECT_EQ(wanted(), true);
  const auto records = log.records();
  // Only the start of the message is compared, as the rest carries the store's own error text.
  EXPECT_TRUE(std::ranges::any_of(records, [](const base::log::Record& record) {
    return record.target == kOpenAtLoginLog &&
           record.message.starts_with("could not save whether Mendly opens at login: ");
  }));
}

TEST(OpenAtLoginArguments, OnlyTheWholeArgumentCounts) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(started_at_login(Args{"--login"}));
  EXPECT_TRUE(started_at_login(Args{"--minimized", "--login"}));
  // The argument is compared whole: other letter case, an attached value, a single dash or a
  // trailing space each make it a different argument. Its position does not matter.
  for (const Args& args : {Args{}, Args{"--LOGIN"}, Args{"--login=yes"}, Args{"-login"}, Args{"--login "}}) {
    // front() on an empty vector is undefined, so the empty row prints an empty string.
    EXPECT_FALSE(started_at_login(args)) << (args.empty() ? "" : args.front());
  }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ShowNextStartTest : public OpenAtLoginTest {};

TEST_F(ShowNextStartTest, TheFlagShowsOneLoginStart) {
  EXPECT_FALSE(take_show_next_start(*store_));  // absent
  set_show_next_start(*store_);
  EXPECT_TRUE(take_show_next_start(*store_));
  // Taking the flag stores false and does not delete the row, which is what lets the update
  // trigger below catch the next attempt to clear it.
  EXPECT_EQ(get_setting_bool(*store_, setting_keys::open_at_login_show_next_start).value(), false);
  EXPECT_FALSE(take_show_next_start(*store_));

  // Storing false refused: the window still shows, the warning is logged, and the next login
  // start shows it again.
  set_show_next_start(*store_);
  // Blocks updates that store the text 'false', under whatever key. It is created after the flag
  // is set to true, so only the clearing inside take_show_next_start fails.
  ASSERT_TRUE(store_->lock()
                  .connection()
                  .execute("CREATE TRIGGER keep_flag BEFORE UPDATE ON settings WHEN NEW.value = 'false' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  base::log::CaptureSink log;
  EXPECT_TRUE(take_show_next_start(*store_));
  EXPECT_TRUE(take_show_next_start(*store_));
  const auto records = log.records();
  EXPECT_TRUE(std::ranges::any_of(records, [](const base::log::Record& record) {
    return record.message.starts_with("could not clear the next start's window: ");
  }));
}

TEST(OpenAtLoginRecords, Written) {
  EXPECT_EQ(write_open_at_login({.on = true, .available = true}), R"({"on":true,"available":true})");
  // Backslashes inside the quotes stay single; only the C++ literals double them.
  EXPECT_EQ(run_command_line("C:\\A B\\m.exe"), "\"C:\\A B\\m.exe\" --login");
}

}  // namespace
}  // namespace mendly::app::core::testing
