// The built-in tool registry and the two function runners, on catalogs and tools made in code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>

#include "mendly/app/core/core.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Answers the instants it was given, one per reading, and the last one from then on.
class ScriptedClock final : public base::Clock {
 public:
  // At least one reading is needed, because now_monotonic reads the front of the queue without
  // checking whether it is empty.
  explicit ScriptedClock(std::vector<std::chrono::milliseconds> readings) {
    for (auto ms : readings) readings_.push_back(base::MonotonicTime{ms});
  }
  // The interface makes this const although each call may use up a reading, hence the mutable
  // members. The lock keeps taking the front and removing it as one step when several threads ask.
  base::MonotonicTime now_monotonic() const override {
    std::lock_guard lock(mutex_);
    const base::MonotonicTime now = readings_.front();
    // The last reading stays in the queue. With {1000, 1250} the first call gives 1000 and all
    // later ones give 1250, so extra readings by the runner do no harm.
    if (readings_.size() > 1) readings_.pop_front();
    return now;
  }
  base::WallTime now_wall() const override { return {}; }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<base::MonotonicTime> readings_;
};

// The two exceptions have only std::exception in common as a base, so a runner that caught just
// runtime errors would let the memory failure through.
enum class Behaviour { answer, throw_runtime_error, throw_bad_alloc };

// A tool whose run and undo answer what the case says, remembering what they were given.
class TableTool final : public BuiltinFunction {
 public:
  // The registry takes ownership of the tool, so the call list is shared: the test keeps its own
  // pointer and reads the list after the dispatch.
  TableTool(ToolResult answer, Behaviour behaviour, bool own_undo,
            std::shared_ptr<std::vector<std::string>> calls)
      : answer_(std::move(answer)), behaviour_(behaviour), own_undo_(own_undo), calls_(std::move(calls)) {}

  ToolResult run(const platform::Platform&, const json& params) const override {
    // Recorded before the answer is made, so a tool that throws still leaves its entry. The JSON
    // library sorts object keys by default, which keeps the dumped text the same from run to run.
    calls_->push_back("run " + params.dump());
    return answer();
  }
  ToolResult undo(const platform::Platform& windows, const json& undo_data) const override {
    // Hands over to the base class without recording anything. A case without its own undo
    // therefore expects an empty call list together with the no_undo error.
    if (!own_undo_) return BuiltinFunction::undo(windows, undo_data);
    calls_->push_back("undo " + undo_data.dump());
    return answer();
  }

 private:
  ToolResult answer() const {
    if (behaviour_ == Behaviour::throw_runtime_error) throw std::runtime_error("library failure");
    if (behaviour_ == Behaviour::throw_bad_alloc) throw std::bad_alloc();
    return answer_;
  }
  ToolResult answer_;
  Behaviour behaviour_;
  bool own_undo_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

// Leaving needs_admin_windows empty lets needs_admin decide; a value there overrides it in either
// direction. The cases below cover true over false and false over true.
common::CatalogFunction function_record(std::string id, std::optional<common::ImplMap> impl,
                                        bool needs_admin = false,
                                        std::optional<bool> needs_admin_windows = std::nullopt) {
  common::CatalogFunction f;
  f.id = std::move(id);
  f.kind = common::FunctionKind::action;
  f.platforms = {common::Platform::windows};
  f.params = json::object();
  f.timeout_sec = 5;
  f.needs_admin = needs_admin;
  f.needs_admin_windows = needs_admin_windows;
  f.impl = std::move(impl);
  return f;
}

// Each of these maps holds one platform. A record with kMacOnly has an implementation but none for
// Windows, and ends with the same wrong_platform error as a record with no map at all.
const common::ImplMap kBuiltin{{common::Platform::windows, common::BuiltinImpl{}}};
const common::ImplMap kMacOnly{{common::Platform::macos, common::BuiltinImpl{}}};
const common::ImplMap kScript{{common::Platform::windows, common::ScriptImpl{"missing.ps1", "00"}}};

// A text member whose result's compact JSON text is exactly `bytes` long: {"t":"xxx..."}.
json result_of_size(std::size_t bytes) {
  // The frame {"t":""} takes 8 characters, so 8,192 bytes need 8,184 letters. The size must be at
  // least 8, because the unsigned subtraction would wrap around below that.
  return json{{"t", std::string(bytes - 8, 'x')}};
}

enum class Mode { run, undo };

TEST(BuiltinRunner, RunAndUndoFollowTheCatalogRecordAndTheRegistry) {
  const json params{{"name", "Spotify"}};
  // A saved change keeps the call's parameters beside the tool's result. An undo is handed this
  // whole object, as the recorded "undo" text in the cases shows.
  const json saved{{"params", params}, {"result", {{"before", true}}}};
  const ToolResult small = json{{"done", true}};
  const ToolResult failed = std::unexpected(make_tool_error("set_failed", "Windows refused the change."));
  const std::string not_built = "tool.absent is not built into this version yet.";
  // The same text is expected for both kinds of exception. The tool's own "library failure" must
  // not reach the outcome.
  const std::string failure = tool_failed_message("tool.x");
  struct Case {
    const char* note;
    common::CatalogFunction function;
    // When false, the registry stays empty for this case, so the lookup of the id fails although
    // the catalog knows the function.
    bool registered;
    ToolResult answer;
    Behaviour behaviour;
    bool own_undo;
    Mode mode;
    common::FunctionOutcome want;
    // What the tool must have been asked, in order. An empty list proves that the call was refused
    // before it reached the tool, which the outcome alone could not show.
    std::vector<std::string> calls;
  };
  // The refusals for admin rights, platform and script each have a registered tool that would have
  // answered, so a skipped check shows up as a wrong outcome and an unexpected call. The size
  // limit is tried on both sides: 8,192 bytes pass whole, and one more byte gives the preview from
  // limit_result_size.
  const Case cases[] = {
      {"needs_admin without needs_admin_windows: the helper, never the tool",
       function_record("tool.x", kBuiltin, true),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed."),
       {}},
      {"the same for an undo",
       function_record("tool.x", kBuiltin, true),
       true,
       small,
       Behaviour::answer,
       true,
       Mode::undo,
       common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed."),
       {}},
      {"needs_admin_windows true decides over needs_admin false",
       function_record("tool.x", kBuiltin, false, true),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed."),
       {}},
      {"needs_admin_windows false runs here although needs_admin is true",
       function_record("tool.x", kBuiltin, true, false),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::ok_outcome(json{{"done", true}}, 0),
       {"run {\"name\":\"Spotify\"}"}},
      {"only a macos entry",
       function_record("tool.x", kMacOnly),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("wrong_platform", "This function does not run on this platform."),
       {}},
      {"no impl at all",
       function_record("tool.x", std::nullopt),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::undo,
       common::error_outcome("wrong_platform", "This function does not run on this platform."),
       {}},
      {"an unregistered id: run",
       function_record("tool.absent", kBuiltin),
       false,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("not_implemented", not_built),
       {}},
      {"an unregistered id: undo",
       function_record("tool.absent", kBuiltin),
       false,
       small,
       Behaviour::answer,
       false,
       Mode::undo,
       common::error_outcome("not_implemented", not_built),
       {}},
      // The catalog's own record of the id is built in, so its script lookup finds none.
      {"a script the catalog does not hold",
       function_record("tool.x", kScript),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("not_implemented", "No script for this platform."),
       {}},
      {"the same for an undo",
       function_record("tool.x", kScript),
       true,
       small,
       Behaviour::answer,
       true,
       Mode::undo,
       common::error_outcome("not_implemented", "No script for this platform."),
       {}},
      {"8,192 bytes come back whole",
       function_record("tool.x", kBuiltin),
       true,
       result_of_size(8192),
       Behaviour::answer,
       false,
       Mode::run,
       common::ok_outcome(result_of_size(8192), 0),
       {"run {\"name\":\"Spotify\"}"}},
      {"8,193 bytes come back as the preview",
       function_record("tool.x", kBuiltin),
       true,
       result_of_size(8193),
       Behaviour::answer,
       false,
       Mode::run,
       common::ok_outcome(common::limit_result_size(result_of_size(8193)), 0),
       {"run {\"name\":\"Spotify\"}"}},
      {"a tool failure passes unchanged",
       function_record("tool.x", kBuiltin),
       true,
       failed,
       Behaviour::answer,
       false,
       Mode::run,
       common::error_outcome("set_failed", "Windows refused the change."),
       {"run {\"name\":\"Spotify\"}"}},
      {"an undo of its own gets the saved change",
       function_record("tool.x", kBuiltin),
       true,
       small,
       Behaviour::answer,
       true,
       Mode::undo,
       common::ok_outcome(json{{"done", true}}, 0),
       {"undo {\"params\":{\"name\":\"Spotify\"},\"result\":{\"before\":true}}"}},
      {"without an undo of its own: no_undo",
       function_record("tool.x", kBuiltin),
       true,
       small,
       Behaviour::answer,
       false,
       Mode::undo,
       common::error_outcome("no_undo", "This change cannot be undone."),
       {}},
      {"a tool that throws",
       function_record("tool.x", kBuiltin),
       true,
       small,
       Behaviour::throw_runtime_error,
       false,
       Mode::run,
       common::error_outcome("tool_failed", failure),
       {"run {\"name\":\"Spotify\"}"}},
      {"a tool whose memory ran out",
       function_record("tool.x", kBuiltin),
       true,
       small,
       Behaviour::throw_bad_alloc,
       true,
       Mode::undo,
       common::error_outcome("tool_failed", failure),
       {"undo {\"params\":{\"name\":\"Spotify\"},\"result\":{\"before\":true}}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The catalog's record for the id is a plain built-in one, whatever the case's own record
    // says. The variant under test reaches the runner through the prepared call or undo instead.
    const common::LoadedCatalog catalog{
        .catalog = common::Catalog{
            .format = 1, .version = "1", .functions = {function_record(c.function.id, kBuiltin)}}};
    core::RunnerState runner;
    // With a single reading, the start and the end of a call are both 40 ms, so the successful
    // outcomes can be compared with a duration of exactly 0.
    runner.clock = std::make_shared<ScriptedClock>(std::vector{std::chrono::milliseconds{40}});
    auto calls = std::make_shared<std::vector<std::string>>();
    if (c.registered) {
      register_builtin(runner.builtins, c.function.id,
                       std::make_unique<TableTool>(c.answer, c.behaviour, c.own_undo, calls));
    }
    // The prepared call holds a pointer to this record, not a copy. It stays valid because the
    // case array outlives the dispatch.
    const common::CatalogFunction& function = c.function;
    const common::FunctionOutcome got =
        c.mode == Mode::run
            ? dispatch_function_run(
                  runner, catalog,
                  common::PreparedCall{.call = {.call_id = "c", .function = function.id, .params = params},
                                       .function = &function})
            : dispatch_function_undo(
                  runner, catalog,
                  common::PreparedUndo{.saved = saved, .function = &function, .params = params});
    EXPECT_EQ(got, c.want) << common::outcome_debug_text(got);
    EXPECT_EQ(*calls, c.calls);
  }
}

// The duration runs from before the registry lookup to after the tool, on the runner's clock;
// a clock that reads earlier at the end gives 0.
TEST(BuiltinRunner, DurationIsMeasuredOnTheRunnersClock) {
  using std::chrono::milliseconds;
  const common::LoadedCatalog catalog{
      .catalog =
          common::Catalog{.format = 1, .version = "1", .functions = {function_record("tool.x", kBuiltin)}}};
  // Refers to the record inside the catalog, so here, unlike in the table above, the prepared call
  // and the catalog share one record.
  const common::CatalogFunction& function = catalog.catalog.functions.front();
  const common::PreparedCall call{.call = {.call_id = "c", .function = "tool.x"}, .function = &function};
  struct Case {
    const char* note;
    std::vector<milliseconds> readings;
    std::uint64_t want;
  };
  // Forward gives 1,250 - 1,000 = 250. Backward would give -1, which as an unsigned number would
  // be enormous, so the runner has to stop at 0.
  const Case cases[] = {
      {"forward", {milliseconds{1'000}, milliseconds{1'250}}, 250},
      {"backward", {milliseconds{1'000}, milliseconds{999}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    core::RunnerState runner;
    runner.clock = std::make_shared<ScriptedClock>(c.readings);
    register_builtin(runner.builtins, "tool.x",
                     std::make_unique<TableTool>(json::object(), Behaviour::answer, false,
                                                 std::make_shared<std::vector<std::string>>()));
    const auto outcome = dispatch_function_run(runner, catalog, call);
    // Asserted before the line below dereferences the result, since a failed outcome has no
    // duration to read.
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.ok()->duration_ms, c.want);
  }
}

// A tool that answers only once the test lets it, or after half a minute.
class HangingTool final : public BuiltinFunction {
 public:
  // Shared between the test and the waiting tools, each holding a pointer, so it lives until the
  // last of them has finished, even after the runner is gone. The mutex guards `open`.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  explicit HangingTool(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  ToolResult run(const platform::Platform&, const json&) const override { return wait(); }
  ToolResult undo(const platform::Platform&, const json&) const override { return wait(); }

 private:
  ToolResult wait() const {
    std::unique_lock lock(gate_->mutex);
    // The predicate covers a gate that was opened before the wait began and a wake-up without a
    // cause. The time limit lets the thread end even if the test stops early and never opens the
    // gate.
    gate_->opened.wait_for(lock, std::chrono::seconds{30}, [&] { return gate_->open; });
    return json{{"late", true}};
  }
  std::shared_ptr<Gate> gate_;
};

TEST(BuiltinRunner, AToolPastItsTimeAndTheAllowanceEndsTheCallAsTimedOut) {
  common::CatalogFunction function = function_record("tool.hangs", kBuiltin);
  // With no time of its own, the call's whole limit is the allowance set below: 0 s + 50 ms. The
  // tool would wait up to 30 s, so the timeout wins by a wide margin.
  function.timeout_sec = 0;
  const common::LoadedCatalog catalog{
      .catalog = common::Catalog{.format = 1, .version = "1", .functions = {function}}};
  auto gate = std::make_shared<HangingTool::Gate>();
  {
    // The inner block destroys the runner while the run and the undo are both still waiting at the
    // gate. Its end must neither block on them nor take away what they use.
    core::RunnerState runner;
    runner.limits.builtin_allowance = std::chrono::milliseconds{50};
    register_builtin(runner.builtins, function.id, std::make_unique<HangingTool>(gate));
    const auto run = dispatch_function_run(
        runner, catalog, common::PreparedCall{.call = {.call_id = "c", .function = function.id}, .function = &function});
    EXPECT_TRUE(run.is_timeout()) << common::outcome_debug_text(run);
    const auto undo = dispatch_function_undo(
        runner, catalog,
        common::PreparedUndo{.saved = json{{"params", json::object()}}, .function = &function, .params = json::object()});
    EXPECT_TRUE(undo.is_timeout()) << common::outcome_debug_text(undo);
  }
  // The tools outlive the runner and end once they may; their answers go nowhere.
  {
    // Changing the flag under the mutex stops a tool from checking it, finding it false and then
    // going to sleep after the notification has already passed.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  // All waiters are woken because two may be there, one from the run and one from the undo.
  gate->opened.notify_all();
  // Holds the test until the released calls have ended, so that they do not run on into later
  // tests.
  EXPECT_TRUE(base::wait_for_slow_probe_workers(std::chrono::seconds{30}));
}

TEST(BuiltinRunner, DefaultUndoSpeaksTheCurrentLanguage) {
  core::set_ui_language(core::UiLanguage::de);
  EXPECT_EQ(default_undo(json::object()),
            ToolResult(std::unexpected(
                make_tool_error("no_undo", "Diese Änderung kann nicht rückgängig gemacht werden."))));
  // The language is shared state, not an argument of default_undo. Putting English back matters
  // beyond this test, since others compare English messages. A failed expectation above does not
  // skip this line, because EXPECT lets the test continue.
  core::set_ui_language(core::UiLanguage::en);
  EXPECT_EQ(default_undo(json::object()),
            ToolResult(std::unexpected(make_tool_error("no_undo", "This change cannot be undone."))));
}

TEST(BuiltinRunner, ASecondRegistrationReplacesTheFirst) {
  BuiltinRegistry registry;
  // Both tools write to this list, but the test tells them apart by their answers: "first" would
  // mean that the old tool was still registered.
  auto calls = std::make_shared<std::vector<std::string>>();
  register_builtin(registry, "tool.x",
                   std::make_unique<TableTool>(json{{"first", 1}}, Behaviour::answer, false, calls));
  register_builtin(registry, "tool.x",
                   std::make_unique<TableTool>(json{{"later", 2}}, Behaviour::answer, false, calls));
  EXPECT_EQ(registry.size(), 1u);
  // A failed lookup gives a null pointer, so this is asserted before the next line calls through
  // it.
  ASSERT_NE(registry.find("tool.x"), nullptr);
  EXPECT_EQ(registry.find("tool.x")->run({}, json::object()), ToolResult(json{{"later", 2}}));
  // Ids are compared exactly.
  EXPECT_EQ(registry.find("Tool.X"), nullptr);
  EXPECT_EQ(registry.find("tool.x "), nullptr);
}

TEST(BuiltinRunner, StartUpRegistersTheFortyOneToolsInTheirOrder) {
  // The table of the built-in tools, in registration order.
  const std::vector<std::string_view> want = {
      "system.health_scan",      "system.device_info",       "system.memory_pressure",
      "system.disk_space",       "system.disk_health",       "battery.health",
      "battery.drain_report",    "system.top_apps",          "system.quit_app",
      "system.login_items",      "system.set_login_item",    "printer.check_reachable",
      "printer.list",            "printer.queue",            "printer.find_on_network",
      "scanner.status",          "scanner.find_on_network",  "network.dns_test",
      "network.wifi_details",    "network.wifi_scan",        "network.join_known_wifi",
      "network.forget_wifi",     "network.wifi_power_cycle", "network.speed_test",
      "cleanup.scan",            "cleanup.clean",            "audio.status",
      "audio.set_volume",        "audio.set_mic_level",      "audio.play_test_sound",
      "bluetooth.status",        "display.status",           "camera.status",
      "apps.app_status",         "apps.restart_app",         "apps.clear_cache",
      "browser.notification_sites", "browser.block_notifications", "browser.addons",
      "cleanup.space_report",    "printer.supplies",
  };
  std::vector<std::string_view> ids;
  for (const auto& entry : builtin_tool_table()) {
    SCOPED_TRACE(entry.id);
    ids.push_back(entry.id);
    EXPECT_NE(entry.make, nullptr) << "every row makes its tool";
  }
  EXPECT_EQ(ids, want);
  BuiltinRegistry registry;
  register_builtin_functions(registry);
  // A second registration under one id replaces the first, so a repeated id would leave the
  // registry smaller than the list. Equal sizes, with each id found below, mean that the two hold
  // the same set.
  EXPECT_EQ(registry.size(), want.size());
  for (const std::string_view id : want) EXPECT_TRUE(registry.contains(id)) << id;
}

TEST(BuiltinAdapters, TopAppsTakeTheirMeasureAndLimitLeniently) {
  struct Case {
    const char* note;
    json params;
    TopAppsAsk want;
  };
  // Out of range and unusable are treated differently. The whole numbers 0 and 25 are moved to the
  // nearest bound, 1 and 10, while -3, 2.5 and "3" are dropped and the default 5 applies; -3 does
  // not become 1.
  const Case cases[] = {
      {"nothing given", json::object(), {"cpu", 5}},
      {"0 is taken as 1", {{"limit", 0}}, {"cpu", 1}},
      {"10 is the most", {{"limit", 10}}, {"cpu", 10}},
      {"25 is capped at 10", {{"limit", 25}}, {"cpu", 10}},
      {"a negative number is no limit", {{"limit", -3}}, {"cpu", 5}},
      {"a fraction is no limit", {{"limit", 2.5}}, {"cpu", 5}},
      {"a number as text is no limit", {{"limit", "3"}}, {"cpu", 5}},
      {"a measure as text is passed on", {{"sort_by", "memory"}, {"limit", 3}}, {"memory", 3}},
      {"a measure of another type is the default", {{"sort_by", 7}}, {"cpu", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(top_apps_ask(c.params), c.want);
  }
}

TEST(BuiltinAdapters, QuittingOrReopeningNoNamedAppIsRefused) {
  // An empty platform is enough, because the refusal must come from the parameters before anything
  // is asked of the system.
  const platform::Platform none{};
  // The message is the same for both directions and only the code differs: bad_params for a run,
  // bad_undo_data for an undo.
  const auto refused = [](std::string_view code) {
    return ToolResult(std::unexpected(make_tool_error(code, "No app was named.")));
  };
  EXPECT_EQ(run_system_quit_app(none, json::object()), refused("bad_params"));
  EXPECT_EQ(run_system_quit_app(none, json{{"app_id", 7}}), refused("bad_params"));
  EXPECT_EQ(undo_system_quit_app(none, json::object()), refused("bad_undo_data"));
  // The name is in the right place but has the wrong type. It is refused like a missing one and
  // not turned into text.
  EXPECT_EQ(undo_system_quit_app(none, json{{"params", {{"app_id", true}}}}), refused("bad_undo_data"));
  EXPECT_EQ(undo_system_quit_app(none, json{{"result", {{"app_id", "Spotify.exe"}}}}), refused("bad_undo_data"))
      << "the app is read from the saved parameters only";
}

TEST(LenientReaders, AValueCountsOnlyWithItsOwnType) {
  // "big" is the largest value that 64 unsigned bits can hold, so reading it through a signed or
  // floating type would spoil it. "float_three" is parsed as a floating-point number because of
  // its decimal point, so it does not count as a whole number.
  const json params = json::parse(R"({
    "text": "  as given ", "empty": "", "flag": false, "zero": 0, "count": 25, "big": 18446744073709551615,
    "negative": -3, "fraction": 2.5, "float_three": 3.0, "quoted": "3", "null": null, "list": [1], "object": {}
  })");
  // Each member is read as all three types, and at most one of them may give a value. This shows
  // that no reader converts, for instance "3" into 3 or 0 into false.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<std::uint64_t> number;
  };
  // An empty text, false and 0 are real values and must come back as such. Only a missing member,
  // a null or another type gives nothing, and the caller cannot tell these three apart.
  const Case cases[] = {
      {"text", "  as given ", {}, {}},  // never trimmed
      {"empty", "", {}, {}},
      {"flag", {}, false, {}},
      {"zero", {}, {}, 0},
      {"count", {}, {}, 25},
      {"big", {}, {}, 18446744073709551615u},
      {"negative", {}, {}, {}},
      {"fraction", {}, {}, {}},
      {"float_three", {}, {}, {}},
      {"quoted", "3", {}, {}},
      {"null", {}, {}, {}},
      {"list", {}, {}, {}},
      {"object", {}, {}, {}},
      {"absent", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_param<std::string>(params, c.name), c.text);
    EXPECT_EQ(read_param<bool>(params, c.name), c.flag);
    EXPECT_EQ(read_param<std::uint64_t>(params, c.name), c.number);
  }
  // Parameters that are not an object have no members at all.
  EXPECT_EQ(read_param<std::string>(json::array({"text"}), "text"), std::nullopt);
  // A bare value has no members to search. The reader must answer with nothing here, where a plain
  // member access in the JSON library would throw.
  EXPECT_EQ(read_param<bool>(json(true), "flag"), std::nullopt);
}

TEST(LenientReaders, SavedDataIsReadByPointer) {
  const json saved = json::parse(R"({
    "params": {"app_id": "spotify", "enabled": true, "list": ["a"]},
    "result": {"holding_id": "20240314-101500", "previous": 7, "nested": {"a/b": "slash"}}
  })");
  // The path starts at the top of the saved change, so the same reader reaches the call's
  // parameters under "/params" and the tool's answer under "/result".
  EXPECT_EQ(read_saved<std::string>(saved, "/params/app_id"), "spotify");
  EXPECT_EQ(read_saved<bool>(saved, "/params/enabled"), true);
  EXPECT_EQ(read_saved<std::string>(saved, "/result/holding_id"), "20240314-101500");
  EXPECT_EQ(read_saved<std::uint64_t>(saved, "/result/previous"), 7u);
  EXPECT_EQ(read_saved<std::string>(saved, "/result/previous"), std::nullopt);  // another type
  EXPECT_EQ(read_saved<std::string>(saved, "/params/missing"), std::nullopt);
  EXPECT_EQ(read_saved<std::string>(saved, "/params/list/0"), std::nullopt);  // no steps into lists
  // The path goes on below a text value. It ends with nothing instead of an error, so damaged
  // saved data can be read without a check at each level.
  EXPECT_EQ(read_saved<std::string>(saved, "/params/app_id/more"), std::nullopt);
  EXPECT_EQ(read_saved<std::string>(saved, "params/app_id"), std::nullopt);  // not a pointer
  ASSERT_NE(find_saved(saved, "/params"), nullptr);
  EXPECT_TRUE(find_saved(saved, "/params")->is_object());
  // The empty path means the whole document. Comparing addresses shows that find_saved points into
  // the caller's object and makes no copy, so its result is valid only as long as that object is.
  EXPECT_EQ(find_saved(saved, ""), &saved);
  EXPECT_EQ(read_saved<std::string>(json("text"), "/params/app_id"), std::nullopt);
}

}  // namespace
}  // namespace mendly::app::functions
