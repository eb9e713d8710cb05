// The health scan through the function runner, kept as the setting "last_scan", read back, and
// the answer and tray icon of the command's body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app_context_fixture.h"
#include "core_fixture.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/log.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;

// Runs a health scan through a fake tool, a hand-moved clock and a headless shell, then checks
// what is answered, stored, recorded as activity and shown in the tray. A test sets scan_outcome_,
// the tool hands it back when the runner calls it, and the caller gets either a LastScan or a JSON
// error. Store, clock and shell belong to the fixture, so the effects of a run are read from them
// afterwards. The value here is the successful outcome: one warning, nothing critical.
const nlohmann::json kScan = {
    {"attention", {{{"area", "disk"}, {"severity", "warn"}, {"summary", "Nearly full"}}}}, {"score", 71}};

// SetUp joins three parts that depend on each other: a catalog entry, the tool registered under
// the same id, and a started shell with its tray. The tests change scan_outcome_ before a run to
// choose how it ends.
class LastScanTest : public CoreTest {
 protected:
  // The scan takes 30 seconds and answers what the test says.
  class ScanTool final : public functions::BuiltinFunction {
   public:
    explicit ScanTool(LastScanTest& test) : test_(test) {}
    functions::ToolResult run(const platform::Platform&, const nlohmann::json& params) const override {
      test_.seen_params_ = params;
      // Moving the clock inside the run makes its start and end differ by 30,000 ms, so a test can
      // tell which of the two was kept. It stays below the entry's timeout_sec of 60.
      test_.clock_->advance(std::chrono::seconds(30));
      return test_.scan_outcome_;
    }

   private:
    // A reference, because run() is const and yet has to record the parameters and read the
    // outcome as it stands at the time of the call, not at registration.
    LastScanTest& test_;
  };

  void SetUp() override {
    CoreTest::SetUp();
    set_ui_language(UiLanguage::en);
    // The entry's impl type is "builtin", so the id here and the one registered below must stay
    // equal for the runner to reach ScanTool.
    use_catalog(
        {R"({"id":"system.health_scan","kind":"check","title":"Health scan","summary":"S","platforms":["windows"],)"
         R"("risk":"none","params":{},"returns":{},"timeout_sec":60,"impl":{"windows":{"type":"builtin"}}})"});
    functions::register_builtin(core_->runner.builtins, "system.health_scan",
                                std::make_unique<ScanTool>(*this));
    // The shell is started before the tray is set up, and tray_colour() dereferences the tray
    // state without a check, so both steps must succeed before a test body runs.
    ASSERT_TRUE(shell_->start({}).has_value());
    ASSERT_TRUE(shell::setup_tray(*shell_, shell_url_opener(core_->runner.ports.shell)).has_value());
  }

  // Reads the raw row by SQL instead of through load_last_scan, so a test sees the exact text even
  // where the loader would reject it. A missing row or a failed prepare gives nullopt, while an
  // SQL NULL gives an empty string.
  std::optional<std::string> stored() {
    // Declared before the statement, so it is destroyed after it: the store stays locked until the
    // statement is finished with.
    auto held = core_->store.lock();
    auto statement = held.connection().prepare("SELECT value FROM settings WHERE key = 'last_scan'");
    if (!statement || statement->step() != sqlite::StepResult::row) return std::nullopt;
    return statement->column_text(0).value_or("");
  }

  // The colour at the centre of the tray icon's dot (row 28, column 28).
  std::vector<std::uint8_t> tray_colour() {
    const auto state = shell_->tray_state(shell::kTrayId);
    const auto& icon = state->icon;
    // Pixels lie row by row with four bytes each. For an icon 64 pixels wide the offset would be
    // (28 * 64 + 28) * 4 = 7280. Three bytes are taken from there, which leaves out alpha.
    const std::size_t middle = (28 * icon.width + 28) * 4;
    return {icon.rgba.begin() + static_cast<long>(middle), icon.rgba.begin() + static_cast<long>(middle) + 3};
  }

  functions::ToolResult scan_outcome_ = kScan;
  nlohmann::json seen_params_;
  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(
      shell::HeadlessOptions{.config = mendly::app::program_test_context()});
};

TEST(LastScanForm, AtComesFirst) {
  EXPECT_EQ(
      write_last_scan(LastScan{.at = 1735689630000, .result = kScan}),
      R"({"at":1735689630000,"result":{"attention":[{"area":"disk","severity":"warn","summary":"Nearly full"}],"score":71}})");
  // Reading depends neither on the order of the keys nor on their number: "at" comes last here and
  // the unknown "other" is dropped.
  EXPECT_EQ(parse_last_scan(R"({"result":{"x":1},"other":true,"at":5})"),
            (LastScan{.at = 5, .result = {{"x", 1}}}));
}

TEST_F(LastScanTest, AScanIsKeptWithTheTimeItEndedAndRecordedAsACall) {
  const auto scan = scan_run(*core_, *shell_);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->at, kStartMs + 30'000) << "read after the run, not when it began";
  EXPECT_EQ(scan->result, kScan);
  // A json member also starts out as null, so it is the result checked above that shows the tool
  // really ran.
  EXPECT_TRUE(seen_params_.is_null()) << "the scan is called with null parameters";
  EXPECT_EQ(stored(), write_last_scan(*scan)) << "the stored text is the answer's form";
  EXPECT_EQ(load_last_scan(*core_), scan.value());
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "system.health_scan");
  EXPECT_EQ(lines[0].status, "ok");
  // Findings without a critical one: the tray turns amber.
  EXPECT_THAT(tray_colour(), ElementsAre(224, 160, 0));
}

TEST_F(LastScanTest, AScanThatDidNotEndOkKeepsNothing) {
  // An older scan is put in place first, so the checks below can tell "left as it was" from
  // "overwritten" and from "deleted".
  ASSERT_TRUE(set_setting_text(core_->store, "last_scan", R"({"at":1,"result":{}})").has_value());
  const auto before = tray_colour();
  // A built-in scan can only fail; denied and timed-out runs come from the helper and the script
  // runner, so their outcomes are handed to the command's last step directly.
  struct Case {
    const char* note;
    common::FunctionOutcome outcome;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {"error",
       common::error_outcome("scan_broke", "It broke."),
       {{"status", "error"}, {"code", "scan_broke"}, {"message", "It broke."}}},
      {"denied", common::DeniedOutcome{}, {{"status", "denied"}}},
      {"timeout", common::TimeoutOutcome{}, {{"status", "timeout"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::expected<LastScan, nlohmann::json> scan;
    if (const auto* error = c.outcome.error()) {
      // The tool reads scan_outcome_ on its next call, so this error takes the whole way through
      // the runner.
      scan_outcome_ = std::unexpected(functions::make_tool_error(error->code, error->message));
      scan = scan_run(*core_, *shell_);
    } else {
      // Here the task did give something, namely an outcome that is not ok. That differs from
      // std::nullopt, which stands for a task that gave nothing and is answered with "run_failed".
      scan = finish_scan_run(*shell_, ScanTaskResult{std::unexpected(c.outcome)});
    }
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error(), c.answer);
    EXPECT_EQ(stored(), R"({"at":1,"result":{}})");
    EXPECT_EQ(tray_colour(), before);
  }
  // Done after the loop because the error case still needs the catalog to find the scan. Without
  // one the answer is an error too, and the older scan stays.
  core_->catalog.reset();
  const auto scan = scan_run(*core_, *shell_);
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error().value("code", ""), "no_catalog");
  EXPECT_EQ(stored(), R"({"at":1,"result":{}})");
}

TEST_F(LastScanTest, AScanThatCannotBeKeptIsStillGiven) {
  // The trigger aborts inserts into settings but leaves reading alone, so stored() finds no row
  // instead of failing. Its text, "disk full", comes back at the end of the logged warning.
  ASSERT_TRUE(core_->store.lock()
                  .connection()
                  .execute("CREATE TRIGGER keep_nothing BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, "
                           "'disk full'); END;")
                  .has_value());
  // Has to exist before the scan is saved, or the warning would not be captured.
  base::log::CaptureSink log;
  const auto scan = save_last_scan(*core_, ScanRun::full);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->result, kScan);
  EXPECT_FALSE(stored().has_value());
  EXPECT_THAT(log.records(), ::testing::Contains(base::log::Record{
                                 base::log::Level::warn, "mendly_desktop_lib::core::scan",
                                 "could not keep the scan result: database error: disk full"}));
}

TEST_F(LastScanTest, TheChecksOnlyFormRecordsNothing) {
  // check_only differs from the full form in the activity log alone as far as this test looks: no
  // line is written there, yet the result is still stored.
  const auto scan = save_last_scan(*core_, ScanRun::check_only);
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(stored().has_value());
}

TEST_F(LastScanTest, AKeptScanThatCannotBeReadIsNone) {
  // The texts cover broken JSON, a wrong outer type, a missing "at" or "result", an "at" that is a
  // string or a fraction, and trailing characters. 18446744073709551615 is 2^64 - 1, a whole
  // number but beyond the signed 64-bit range.
  for (const char* text :
       {"not json", "[]", R"({"result":{}})", R"({"at":"5","result":{}})", R"({"at":1.5,"result":{}})",
        R"({"at":1})", R"({"at":18446744073709551615,"result":{}})", R"({"at":1,"result":{}} x)"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(set_setting_text(core_->store, "last_scan", text).has_value());
    EXPECT_FALSE(load_last_scan(*core_).has_value());
  }
  // With the table gone the query itself fails, and that also reads as no scan. It comes last
  // because the loop writes to this table.
  ASSERT_TRUE(core_->store.lock().connection().execute("DROP TABLE settings").has_value());
  EXPECT_FALSE(load_last_scan(*core_).has_value());
}

TEST_F(LastScanTest, ATaskThatGaveNothingFailsInTheUiLanguage) {
  const std::pair<UiLanguage, const char*> texts[] = {
      {UiLanguage::en, "The scan could not be run."},
      {UiLanguage::de, "Die Prüfung konnte nicht durchgeführt werden."},
      {UiLanguage::fr, "La vérification n’a pas pu être lancée."},
      {UiLanguage::es, "No se pudo hacer la revisión."},
      {UiLanguage::it, "Non è stato possibile eseguire il controllo."},
      {UiLanguage::pt, "Não foi possível fazer a verificação."},
  };
  for (const auto& [language, text] : texts) {
    SCOPED_TRACE(ui_language_code(language));
    set_ui_language(language);
    const auto answer = finish_scan_run(*shell_, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              (nlohmann::json{{"status", "error"}, {"code", "run_failed"}, {"message", text}}));
  }
  // The language is set through a free function, not on the fixture, so it would otherwise stay
  // Portuguese after this test.
  set_ui_language(UiLanguage::en);
}

}  // namespace
}  // namespace mendly::app::core::testing
