// Function runs on a core with the laptop's own names: results and error messages leave with
// alias tokens, tokens the filter made resolve back for the tools, a result that cannot be
// filtered is dropped, and start-up seeds the networks and printers it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core_fixture.h"
#include "mendly/app/core/alias_lookup.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/setup_app.h"
#include "mendly/base/log.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"

namespace mendly::app::core::testing {
namespace {

using base::log::Level;
using common::CallRequest;
using nlohmann::json;

// The log assertions pass this target together with a level and the full text, so a line logged
// under another target would not count.
constexpr std::string_view kCoreTarget = "mendly_desktop_lib::core";

// This fixture builds its own core instead of the one CoreTest::SetUp makes, because the filter
// has to know a real set of private names. With two networks and one printer seeded, the tests can
// tell a seeded token such as WIFI_1 from one made during a run, which starts at WIFI_3 or
// PRINTER_2.
class FunctionRunPrivacy : public CoreTest {
 protected:
  void SetUp() override {
    auto pc = platform::sim::SimPc::open_file(
        std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json", dir_.path() / "laptop");
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    windows_ = platform::sim::make_sim_platform(**pc);
    auto opened = open_core((dir_.path() / "mendly.sqlite").string(), windows_, CoreOptions{.clock = clock_});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    core_ = std::make_unique<Core>(std::move(*opened));
    // This has to come before any run, since token numbers follow the order in which names are
    // added: Casa Rossi becomes WIFI_1, Home WIFI_2 and the printer HP-4F PRINTER_1. The numbers
    // expected in the tests below depend on it.
    collect_private_names(*core_, std::vector<std::string>{"Casa Rossi", "Home"},
                          std::vector<InstalledPrinter>{{"HP-4F", "HP-4F"}});
    // The "aliases" rule names the parameter in which a token is swapped back and the kind of
    // token it must be. The three checks have no such rule, as they only produce names.
    use_catalog({
        test_function("network.wifi_scan", "check", "Scan"),
        test_function("printer.list", "check", "Printers"),
        test_function("sys.check", "check", "Check"),
        test_function("wifi.join", "action", "Join", R"("aliases":{"name":"wifi"})"),
        test_function("printer.pause", "action", "Pause", R"("aliases":{"name":"printer"})"),
    });
  }

  // Calls are recorded, so a test can inspect both what the caller gets and what the activity log
  // keeps.
  common::FunctionOutcome run(std::string function, json params = json::object()) {
    return run_function_call(*core_,
                             CallRequest{.call_id = "c1",
                                         .function = std::move(function),
                                         .problem_id = "p1",
                                         .params = std::move(params)},
                             Record::yes);
  }

  // The store lock lasts for this one statement and is released on return, before the core needs
  // the store again.
  void execute(const char* sql) {
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection().execute(sql).has_value()) << sql;
  }

  // As a member it exists before SetUp runs, so it also catches the lines that seeding logs there.
  base::log::CaptureSink log_;
};

TEST_F(FunctionRunPrivacy, StartUpSeedsTheNamesItIsGivenAndLogsEachStep) {
  EXPECT_EQ(core_->own_names.user_name, "ana");
  EXPECT_EQ(core_->own_names.netbios_name, "ANA-LAPTOP");
  EXPECT_EQ(core_->own_names.serial_number, "NW3K7QF2");
  // The outer expected reports a store error and the inner optional an unknown token, so both must
  // hold a value here.
  EXPECT_EQ(resolve_alias_value(core_->store, AliasValueKind::wifi_network, "WIFI_1"),
            (std::expected<std::optional<std::string>, std::string>("Casa Rossi")));
  EXPECT_TRUE(
      log_.contains(Level::info, kCoreTarget, "2 saved Wi-Fi network(s) added to the privacy filter"));
  EXPECT_TRUE(log_.contains(Level::info, kCoreTarget, "1 printer(s) added to the privacy filter"));

  // Casa Rossi already has its token and the printer list is empty, so nothing is added. Clearing
  // the sink first keeps the SetUp lines out of the check.
  log_.clear();
  collect_private_names(*core_, std::vector<std::string>{"Casa Rossi"}, std::vector<InstalledPrinter>{});
  EXPECT_TRUE(log_.records().empty()) << "nothing new, nothing said";

  // Without the table both steps fail, each with its own warning: a failure on the networks does
  // not keep the printers from being tried.
  execute("DROP TABLE aliases");
  collect_private_names(*core_, std::vector<std::string>{"Garage"},
                        std::vector<InstalledPrinter>{{"Attic", "Attic"}});
  EXPECT_TRUE(
      log_.contains(Level::warn, kCoreTarget,
                    "the saved Wi-Fi networks could not be added: database error: no such table: aliases"));
  EXPECT_TRUE(log_.contains(Level::warn, kCoreTarget,
                            "the printers could not be added: database error: no such table: aliases"));
  EXPECT_EQ(core_->own_names.user_name, "ana") << "start-up goes on";
}

TEST_F(FunctionRunPrivacy, ResultsAndErrorsLeaveWithTokens) {
  // The result mixes a seeded network that occurs twice, the computer's own name inside free text,
  // and a network not seen before. Both places for Casa Rossi must give the same WIFI_1, while
  // Neighbour 5G gets the next free number, WIFI_3.
  outcomes_.insert_or_assign("network.wifi_scan", json::parse(R"({
    "networks": [{"network": "Casa Rossi", "note": "ANA-LAPTOP sees it"}, {"network": "Neighbour 5G"}],
    "saved_in_range": ["Casa Rossi", "Home"]})"));
  takes_.insert_or_assign("network.wifi_scan", std::chrono::milliseconds{9});
  const auto scanned = run("network.wifi_scan");
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned.ok()->result, json::parse(R"({
    "networks": [{"network": "WIFI_1", "note": "HOST_1 sees it"}, {"network": "WIFI_3"}],
    "saved_in_range": ["WIFI_1", "WIFI_2"]})"));
  EXPECT_EQ(scanned.ok()->duration_ms, 9U);

  outcomes_.insert_or_assign("printer.list", json::parse(R"({
    "printers": [{"name": "HP-4F", "display_name": "Office Laser", "model": "LaserJet"}]})"));
  const auto printers = run("printer.list");
  ASSERT_TRUE(printers.ok());
  EXPECT_EQ(printers.ok()->result["printers"][0]["name"], "PRINTER_1");

  // Only the message is filtered; the code disk_full passes unchanged. The user name is replaced
  // as a word of the sentence and as a part of the path.
  outcomes_.insert_or_assign("sys.check",
                             tool_error("disk_full", R"(ana's disk C:\Users\ana is full, SN NW3K7QF2)"));
  EXPECT_EQ(run("sys.check"),
            common::error_outcome("disk_full", R"(USER_1's disk C:\Users\USER_1 is full, SN SERIAL_1)"));

  // Filtering has to happen before the activity line is written, not just before the answer
  // leaves. The whole detail is searched as dumped JSON, so a name left in any field fails.
  for (const auto& line : activity()) {
    SCOPED_TRACE(line.function.value_or(""));
    const std::string detail = line.detail ? line.detail->dump() : "";
    for (const std::string_view secret : {"ana", "ANA-LAPTOP", "Casa Rossi", "NW3K7QF2", "HP-4F"}) {
      EXPECT_EQ(detail.find(secret), std::string::npos) << secret << " recorded in " << detail;
    }
  }

  // The rows carry the kinds in lower case, so that the tool runtime finds them again.
  for (const auto& [token, kind] : {std::pair{"WIFI_3", "wifi"}, std::pair{"HOST_1", "host"},
                                    std::pair{"PRINTER_1", "printer"}, std::pair{"SERIAL_1", "serial"}}) {
    // The statement is declared after the lock holder, so it is destroyed first and never outlives
    // the lock in an iteration.
    auto held = core_->store.lock();
    auto statement = held.connection().prepare("SELECT kind FROM aliases WHERE alias = ?1");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind(1, std::string_view{token}).has_value());
    ASSERT_EQ(statement->step(), sqlite::StepResult::row) << token;
    EXPECT_EQ(statement->column_text(0), kind);
  }
}

TEST_F(FunctionRunPrivacy, TokensTheFilterMadeResolveForTheTools) {
  outcomes_.insert_or_assign("network.wifi_scan",
                             json::parse(R"({"networks": [{"network": "Neighbour 5G"}]})"));
  ASSERT_TRUE(run("network.wifi_scan").ok());  // WIFI_3
  outcomes_.insert_or_assign("printer.list", json::parse(R"({"printers": [{"name": "Lobby Jet"}]})"));
  ASSERT_TRUE(run("printer.list").ok());  // PRINTER_2

  // The caller sends the token and the tool receives the real name, which shows that a token made
  // while filtering one result works as input to a later call.
  EXPECT_TRUE(run("wifi.join", json{{"name", "WIFI_3"}}).ok());
  EXPECT_EQ(last_params_["wifi.join"], (json{{"name", "Neighbour 5G"}}));
  EXPECT_TRUE(run("printer.pause", json{{"name", "PRINTER_2"}}).ok());
  EXPECT_EQ(last_params_["printer.pause"], (json{{"name", "Lobby Jet"}}));
  // WIFI_3 exists, but as a network. Asked for as a printer it gives an empty optional rather than
  // an error.
  EXPECT_EQ(resolve_alias_value(core_->store, AliasValueKind::printer_name, "WIFI_3"),
            (std::expected<std::optional<std::string>, std::string>(std::nullopt)))
      << "a token of the other kind";
}

TEST_F(FunctionRunPrivacy, AResultThatCannotBeFilteredIsDroppedUnrecorded) {
  // The trigger blocks new network rows only. Neighbour 5G has no token yet, so filtering must
  // insert one and fails; a seeded name would need no insert.
  execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON aliases WHEN NEW.kind = 'wifi'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  outcomes_.insert_or_assign("network.wifi_scan",
                             json::parse(R"({"networks": [{"network": "Neighbour 5G"}]})"));
  // The count before the run is compared with the count after it, so a dropped result must not
  // leave an activity line either.
  const std::size_t lines = activity().size();
  EXPECT_EQ(run("network.wifi_scan"), common::error_outcome("redaction_failed", "database error: refused"));
  EXPECT_EQ(activity().size(), lines);

  // Dropping the table also removes its trigger, so from here every alias lookup fails. A tool's
  // error keeps its own code and has its message replaced by "error", whereas an unfilterable
  // result turns into redaction_failed.
  execute("DROP TABLE aliases");
  outcomes_.insert_or_assign("sys.check", tool_error("failed", "ana could not"));
  EXPECT_EQ(run("sys.check"), common::error_outcome("failed", "error"))
      << "an unfilterable message is never sent";
}

}  // namespace
}  // namespace mendly::app::core::testing
