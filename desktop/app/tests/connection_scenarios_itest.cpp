// Every scenario of devservice's scenario folder, end to end: the real connection task and loop
// on the real runtime, the AgentClient, session, privacy filter and store, a catalog and a
// simulated PC per row, and the user's side through the client's entry points and undo_change.
// Each row ends when devservice judges its scenario passed; then the program's own end state
// is compared: the problem's status, the phases of its calls, the connection state.
//
// Most rows run on devservice's fixture catalog (shell scripts with fixed answers). The rows of
// the three scripted problems (stuck_printer, weak_wifi, full_disk, full_disk_fixed) run as a
// user's program does: the program's own tools on sim/profiles/laptop.json, with the built-in
// catalog and devservice's signed catalog update (its printer.cancel_jobs script) downloaded and
// chosen at start, and the privacy filter fed from the PC's own printers and saved networks;
// devservice's record of what the program sent then holds none of the laptop's real names.
// Scenario times that only make a run long (a 120 s watch for a second hello, a ping every 30 s)
// are shortened per row, and so are the program's limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "connection_fixture.h"
#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/core/windows/printer_names.h"
#include "mendly/app/core/windows/wifi_names.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/setup_app.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/trusted_keys.h"
#include "mendly/devservice/catalog_offering.h"

namespace mendly::app::core::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const fs::path kScenarioFolder = fs::path(MENDLY_SOURCE_ROOT) / "tools/devservice/scenarios";
const fs::path kFixtureCatalog = fs::path(MENDLY_RUNTIME_DIR) / "scenario-catalog";
const fs::path kLaptop = fs::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json";

class ScenarioTest;

// One thing the user does, once `ready` holds.
struct UserStep {
  std::string note;
  std::function<bool(ScenarioTest&)> ready;
  std::function<void(ScenarioTest&)> act;
};

// The real names of the laptop that no message to the service may hold.
const std::vector<std::string> kLaptopRealNames = {
    "Office Printer", "Living Room Printer", "Kitchen Printer", "Upstairs Printer", "Kowalski",
    "KOWALSKI",       "Cafe Aroma",          "Aroma Guest",     "ANA-LAPTOP",       "Ana Oliveira"};

struct ScenarioRow {
  std::string scenario;
  // The program's own tools, the built-in catalog and devservice's catalog update, on `profile`.
  bool builtin_and_update = false;
  fs::path catalog = kFixtureCatalog;
  fs::path profile = kLaptop;
  std::vector<UserStep> user;
  // Settings: members replaced in the scenario ("ping_interval_ms", or {"steps": {"1": {...}}}),
  // the program's silence limit, and what the service is told before the run.
  json scenario_changes = json::object();
  // Long enough for the quiet ten seconds of stop_during_action's running change.
  std::chrono::milliseconds silence_timeout{30'000};
  std::function<void(devservice::DevService&)> before;
  // The program's end state.
  std::optional<ProblemStatus> problem_status;
  std::map<std::string, CallPhase> call_phases;
  std::string connection = "online";
  std::optional<std::string> blocked_code;

  friend void PrintTo(const ScenarioRow& row, std::ostream* out) { *out << row.scenario; }
};

class ScenarioTest : public ConnectionTest, public ::testing::WithParamInterface<ScenarioRow> {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    const ScenarioRow& row = GetParam();
    // The row's PC and a Core on it, signed in at devservice.
    auto pc = platform::sim::SimPc::open_file(row.profile, pc_folder_.path() / "pc");
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    pc_ = *pc;
    windows_ = platform::sim::make_sim_platform(*pc_);
    auto opened =
        open_core((pc_folder_.path() / "mendly.sqlite").string(), windows_, CoreOptions{.clock = clock_});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    if (client_) client_->shut_down();
    client_.reset();
    core_ = std::make_unique<Core>(std::move(*opened));
    shared_core_ = std::shared_ptr<Core>(core_.get(), [](Core*) {});
    core_->auth = std::make_shared<auth::AuthClient>(
        std::make_unique<auth::SystemCredentialStore>(windows_.credentials),
        auth::new_http_transport(service_->base_url()), clock_);
    if (row.builtin_and_update) {
      use_builtin_catalog_and_update();
      if (HasFatalFailure()) return;
    } else {
      auto catalog = common::load_catalog_dir(common::catalog_location_same(row.catalog),
                                              common::Platform::windows, common::builtin_trusted_keys());
      ASSERT_TRUE(catalog.has_value()) << catalog.error().text();
      core_->catalog_status = common::catalog_status_loaded(*catalog, "builtin");
      core_->catalog = std::move(*catalog);
      // The names the PC's readers would give the privacy filter: its printer and its saved
      // networks, as the fixture catalog's scripts report them.
      const std::vector<std::string> wifi{"Larsen Family 2G", "Larsen Family 5G"};
      const std::vector<InstalledPrinter> printers =
          printer_names(std::vector<std::string>{"Kitchen OfficeJet"});
      collect_private_names(*core_, wifi, printers);
    }

    // Screen control drives the row's PC.
    actions_ = quick_control_actions(windows_);
    auto config = fast_config(ws_url());
    config.hello_timeout = std::chrono::seconds{5};
    config.silence_timeout = row.silence_timeout;
    use_config(config);
    sign_in();
  }

  void TearDown() override {
    ConnectionTest::TearDown();
    pc_.reset();
  }

  // As the program starts on a user's PC after its first start took devservice's catalog update:
  // the built-in tools registered and the built-in catalog loaded; devservice offers its update
  // (signed with the build's development key, as mendly-devservice --catalog-keys offers it),
  // which the program's own download fetches, checks and stages; the next start chooses it; and
  // the privacy filter is fed from the PC's own printers and saved networks.
  void use_builtin_catalog_and_update() {
    functions::register_builtin_functions(core_->runner.builtins);
    core_->trusted_keys = std::string(common::builtin_trusted_keys());
    const fs::path builtin = fs::path(MENDLY_RUNTIME_DIR) / "catalog";
    const fs::path downloads = pc_folder_.path() / std::string(kCatalogDownloadsFolder);
    load_catalog_into_core(*core_, common::catalog_location_same(builtin), downloads,
                           common::builtin_trusted_keys());
    ASSERT_TRUE(core_->catalog.has_value()) << common::catalog_status_debug(core_->catalog_status);
    auto offering =
        devservice::newer_shared_catalog(MENDLY_DEV_KEYS_DIR, std::chrono::system_clock::now(), builtin);
    ASSERT_TRUE(offering.has_value()) << offering.error().message;
    const std::string version = offering->version;
    service_->offer_catalog(std::move(*offering));
    core_->server_url = service_->base_url();
    auto downloaded = check_catalog_update(downloads, core_->server_url, core_->catalog->catalog.version,
                                           core_->catalog->signed_at, *core_);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    ASSERT_TRUE(std::holds_alternative<CatalogDownloaded>(*downloaded)) << "the update was passed over";
    load_catalog_into_core(*core_, common::catalog_location_same(builtin), downloads,
                           common::builtin_trusted_keys());
    ASSERT_TRUE(core_->catalog.has_value()) << common::catalog_status_debug(core_->catalog_status);
    ASSERT_EQ(core_->catalog->catalog.version, version) << "the update is the catalog chosen";
    ASSERT_NE(common::find_catalog_function(core_->catalog->catalog, "printer.cancel_jobs"), nullptr);
    const auto saved_wifi = functions::read_saved_wifi(*windows_.wlan);
    collect_private_names(*core_, saved_wifi_names(saved_wifi),
                          printer_names(functions::spooler_printer_names(windows_)));
  }

 public:
  [[nodiscard]] std::optional<CallPhase> phase(std::string_view call_id) { return call_phase(call_id); }
  [[nodiscard]] std::optional<std::int64_t> undo_id(std::string_view call_id) {
    return client_->with_session([&](SessionState& s) -> std::optional<std::int64_t> {
      const CallEntry* call = s.problem ? find_call(s.problem->entries, call_id) : nullptr;
      return call != nullptr ? call->undo_id : std::nullopt;
    });
  }
  [[nodiscard]] std::int64_t last_seq() {
    return client_->with_session([](SessionState& s) { return s.problem ? s.problem->last_seq : 0; });
  }
  [[nodiscard]] std::optional<ProblemStatus> problem_status() {
    return client_->with_session([](SessionState& s) -> std::optional<ProblemStatus> {
      if (!s.problem) return std::nullopt;
      return s.problem->status;
    });
  }
  [[nodiscard]] bool online() {
    const auto last = events_.last_state();
    return last && (*last)["state"] == "online";
  }
  AgentClient& client() { return *client_; }
  Core& core() { return *core_; }

 protected:
  json scenario_for(const ScenarioRow& row) {
    std::ifstream file(kScenarioFolder / (row.scenario + ".json"));
    std::stringstream text;
    text << file.rdbuf();
    json scenario = json::parse(text.str());
    for (const auto& [key, value] : row.scenario_changes.items()) {
      if (key != "steps") {
        scenario[key] = value;
        continue;
      }
      for (const auto& [index, changes] : value.items()) scenario["steps"][std::stoul(index)].update(changes);
    }
    return scenario;
  }

  TempDir pc_folder_;
  std::shared_ptr<platform::sim::SimPc> pc_;
};

// The user's steps of the rows.
UserStep start_problem(std::string text) {
  return {"describes the problem", [](ScenarioTest& t) { return t.online(); },
          [text](ScenarioTest& t) {
            ASSERT_TRUE(t.client().start_new_problem(text, ProblemSource::bar, {}).has_value());
          }};
}
UserStep decide(std::string call_id, bool approved) {
  return {
      "decides on " + call_id,
      [call_id](ScenarioTest& t) { return t.phase(call_id) == CallPhase::awaiting_approval; },
      [call_id, approved](ScenarioTest& t) { t.client().record_call_decision(call_id, approved, false); }};
}
// Stop once the call runs and the service's messages up to `seen_seq` have arrived.
UserStep stop_while_running(std::string call_id, std::int64_t seen_seq) {
  return {"presses Stop while " + call_id + " runs",
          [call_id, seen_seq](ScenarioTest& t) {
            return t.phase(call_id) == CallPhase::running && t.last_seq() >= seen_seq;
          },
          [](ScenarioTest& t) { t.client().stop_current_turn(); }};
}
UserStep answer(std::string call_id, json result) {
  return {"answers " + call_id,
          [call_id](ScenarioTest& t) { return t.phase(call_id) == CallPhase::awaiting_answer; },
          [call_id, result](ScenarioTest& t) { t.client().submit_call_answer(call_id, result); }};
}
UserStep say(UserEventKind event, std::optional<std::string> call_id) {
  return {"tells the service", [](ScenarioTest&) { return true; },
          [event, call_id](ScenarioTest& t) { t.client().send_user_event(event, call_id); }};
}
UserStep undo(std::string call_id) {
  return {"undoes " + call_id,
          [call_id](ScenarioTest& t) { return t.phase(call_id) == CallPhase::ok && t.undo_id(call_id); },
          [call_id](ScenarioTest& t) {
            const auto outcome = undo_change(t.core(), *t.undo_id(call_id));
            ASSERT_TRUE(outcome.is_ok()) << (outcome.error() ? outcome.error()->message : "not ok");
            t.client().send_user_event(UserEventKind::undo, call_id);
          }};
}

// The undo, once the service has seen `after_call` through (a check after the change).
UserStep undo_after(std::string call_id, std::string after_call) {
  UserStep step = undo(call_id);
  step.note += " after " + after_call;
  step.ready = [call_id, after_call](ScenarioTest& t) {
    return t.phase(after_call) == CallPhase::ok && t.phase(call_id) == CallPhase::ok && t.undo_id(call_id);
  };
  return step;
}
// The undo once the problem has ended fixed.
UserStep undo_when_fixed(std::string call_id) {
  UserStep step = undo(call_id);
  step.note += " once fixed";
  step.ready = [call_id](ScenarioTest& t) {
    return t.problem_status() == ProblemStatus::fixed && t.undo_id(call_id);
  };
  return step;
}

std::vector<ScenarioRow> rows() {
  using P = CallPhase;
  std::vector<ScenarioRow> all;
  // The three scripted problems on the program's own tools, the laptop and the catalog update.
  all.push_back({.scenario = "stuck_printer",
                 .builtin_and_update = true,
                 .user = {start_problem("My printer is stuck"), decide("c3", true)},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}, {"c4", P::ok}}});
  all.push_back({.scenario = "weak_wifi",
                 .builtin_and_update = true,
                 .user = {start_problem("My Wi-Fi is slow"), decide("c3", true)},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}, {"c4", P::ok}}});
  all.push_back({.scenario = "full_disk",
                 .builtin_and_update = true,
                 .user = {start_problem("My disk is full"), decide("c3", true), undo_after("c3", "c4")},
                 .problem_status = ProblemStatus::ended,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}, {"c4", P::ok}, {"c5", P::ok}}});
  // The cleanup stays undoable after the fixed ending: its undo id is kept.
  all.push_back({.scenario = "full_disk_fixed",
                 .builtin_and_update = true,
                 .user = {start_problem("My disk is full"), decide("c3", true), undo_when_fixed("c3")},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}, {"c4", P::ok}}});
  // The same flows on the fixture catalog's fixed answers, as the front end's tests play them.
  all.push_back({.scenario = "fixture_stuck_printer",
                 .user = {start_problem("My printer is stuck"), decide("c3", true)},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}}});
  all.push_back({.scenario = "fixture_weak_wifi",
                 .user = {start_problem("My Wi-Fi is slow"), decide("c3", false)},
                 .problem_status = ProblemStatus::not_fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::denied}}});
  all.push_back({.scenario = "fixture_full_disk",
                 .user = {start_problem("My disk is full"), decide("c3", true), undo("c3")},
                 .problem_status = ProblemStatus::ended,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}}});
  all.push_back({.scenario = "fixture_full_disk_fixed",
                 .user = {start_problem("My disk is full"), decide("c3", true), undo("c3")},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}, {"c2", P::ok}, {"c3", P::ok}}});
  all.push_back({.scenario = "settings_printers",
                 .user = {start_problem("Where are my printers?"), answer("c1", json{{"opened", true}}),
                          say(UserEventKind::opened_settings, "c1")},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}}});
  all.push_back({.scenario = "settings_screen_time",
                 .user = {start_problem("Show me screen time"), answer("c1", json{{"opened", false}})},
                 .problem_status = ProblemStatus::not_fixed,
                 .call_phases = {{"c1", P::ok}}});
  all.push_back({.scenario = "settings_control",
                 .user = {start_problem("Check my Wi-Fi settings for me")},
                 .problem_status = ProblemStatus::fixed});
  all.push_back(
      {.scenario = "stop_during_action",
       .user = {start_problem("Turn my Wi-Fi off and on"), decide("c1", true), stop_while_running("c1", 4)},
       .problem_status = ProblemStatus::waiting_for_user,
       .call_phases = {{"c1", P::ok}}});
  all.push_back({.scenario = "ui_steps",
                 .user = {start_problem("The internet is down"), answer("c1", json{{"done", true}}),
                          say(UserEventKind::steps_done, "c1")},
                 .problem_status = ProblemStatus::fixed,
                 .call_phases = {{"c1", P::ok}}});
  all.push_back({.scenario = "reconnect_resume",
                 .user = {start_problem("My printer is stuck")},
                 .problem_status = ProblemStatus::ended});
  // The service kept nothing to resume: the problem stays where it was, its text unfinished.
  all.push_back({.scenario = "reconnect_forgotten",
                 .user = {start_problem("My printer is stuck")},
                 .problem_status = ProblemStatus::diagnosing});
  all.push_back(
      {.scenario = "malformed", .user = {start_problem("Anything")}, .problem_status = ProblemStatus::ended});
  all.push_back({.scenario = "silence", .silence_timeout = std::chrono::milliseconds{300}});
  all.push_back({.scenario = "silence_pinged",
                 .scenario_changes = {{"ping_interval_ms", 100}, {"steps", {{"1", {{"for_ms", 1500}}}}}},
                 .silence_timeout = std::chrono::milliseconds{500}});
  all.push_back({.scenario = "expired_token"});
  all.push_back({.scenario = "expired_token_refresh_refused",
                 .scenario_changes = {{"steps", {{"4", {{"for_ms", 1000}}}}}},
                 .before =
                     [](devservice::DevService& service) {
                       service.force_next(
                           devservice::ForcedAnswer{.method = "POST",
                                                    .path = "/api/auth/refresh",
                                                    .status = 401,
                                                    .body = R"({"error":"unauthorized","message":"No."})"});
                     },
                 .connection = "signed_out"});
  all.push_back({.scenario = "old_app",
                 .scenario_changes = {{"steps", {{"1", {{"for_ms", 1000}}}}}},
                 .connection = "blocked",
                 .blocked_code = "app_too_old"});
  return all;
}

TEST_P(ScenarioTest, PassesAndEndsInItsState) {
  const ScenarioRow& row = GetParam();
  const json scenario = scenario_for(row);
  const auto failure = service_->ws_choose_scenario(scenario);
  ASSERT_FALSE(failure.has_value()) << *failure;
  if (row.before) row.before(*service_);
  start_connection(*client_);

  for (const auto& step : row.user) {
    SCOPED_TRACE(step.note);
    ASSERT_TRUE(wait_until([&] { return step.ready(*this); }, std::chrono::seconds{60})) << "never ready";
    step.act(*this);
  }
  ASSERT_EQ(scenario_end(scenario["name"].get<std::string>()), "passed")
      << "stopped at step " << scenario_step();

  if (row.problem_status) {
    EXPECT_TRUE(wait_until([&] { return problem_status() == row.problem_status; }))
        << "status " << (problem_status() ? name_of(*problem_status()) : "none");
  } else {
    EXPECT_EQ(problem_status(), std::nullopt);
  }
  for (const auto& [call_id, want] : row.call_phases) {
    SCOPED_TRACE(call_id);
    EXPECT_TRUE(wait_until([&] { return phase(call_id) == want; }))
        << (phase(call_id) ? name_of(*phase(call_id)) : "none");
  }
  EXPECT_TRUE(wait_for_state(row.connection))
      << (events_.last_state() ? events_.last_state()->dump() : "none");
  if (row.blocked_code) {
    EXPECT_EQ((*events_.last_state())["code"], *row.blocked_code);
  }
  if (row.builtin_and_update) {
    const std::string received = service_->ws_messages().dump();
    for (const auto& name : kLaptopRealNames) {
      EXPECT_EQ(received.find(name), std::string::npos) << name << " reached the service: " << received;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, ScenarioTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<ScenarioRow>& row) { return row.param.scenario; });

}  // namespace
}  // namespace mendly::app::core::testing
