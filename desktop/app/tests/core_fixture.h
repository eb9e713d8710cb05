#pragma once
// A Core on a small simulated PC with a store in a temporary folder, a clock the test moves, a
// catalog made in code and built-in tools whose answers the test chooses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mendly/app/core/activity.h"
#include "mendly/app/core/core.h"
#include "mendly/common/catalog.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {

// One function record; `extra` adds members such as "undo".
inline std::string test_function(std::string_view id, std::string_view kind, std::string_view title,
                                 std::string_view extra = "", std::string_view platform = "windows") {
  return fmt::format(
      R"({{"id":"{}","kind":"{}","title":"{}","summary":"S","platforms":["{}"],"risk":"low",)"
      R"("params":{{"type":"object","properties":{{"name":{{"type":"string"}}}}}},"returns":{{}},"timeout_sec":5,)"
      R"("impl":{{"{}":{{"type":"builtin"}}}}{}{}}})",
      id, kind, title, platform, platform, extra.empty() ? "" : ",", extra);
}

inline std::string undo_rule(std::string_view strategy) {
  return fmt::format(
      R"("undo":{{"strategy":"{}","note":"N","data":{{"type":"object","properties":{{"before":{{"type":"integer"}}}}}}}})",
      strategy);
}

class CoreTest : public SimPcTest {
 protected:
  void SetUp() override {
    windows_ = open_pc(platform::sim::SimPcBuilder().user("ana"));
    auto opened = open_core((dir_.path() / "mendly.sqlite").string(), windows_, CoreOptions{.clock = clock_});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    core_ = std::make_unique<Core>(std::move(*opened));
  }

  // A built-in tool answering what the test's tables say, counting its calls.
  class TestTool final : public functions::BuiltinFunction {
   public:
    TestTool(CoreTest& test, std::string id) : test_(test), id_(std::move(id)) {}
    functions::ToolResult run(const platform::Platform&, const nlohmann::json& params) const override {
      ++test_.runs_[id_];
      test_.last_params_[id_] = params;
      if (const auto it = test_.takes_.find(id_); it != test_.takes_.end()) test_.clock_->advance(it->second);
      return test_.outcome_for(id_);
    }
    // What run_hook_ does with the note (keep, withdraw, look at the store) comes first.
    functions::ToolResult run(const platform::Platform& windows, const nlohmann::json& params,
                              const functions::UndoNote& note) const override {
      if (test_.run_hook_) test_.run_hook_(note);
      return run(windows, params);
    }
    functions::ToolResult undo(const platform::Platform&, const nlohmann::json&) const override {
      ++test_.undos_[id_];
      if (test_.undo_hook_) test_.undo_hook_();
      return test_.undo_outcome_;
    }

   private:
    CoreTest& test_;
    std::string id_;
  };

  // Loads the functions as the catalog, each built-in tool answering what outcomes_ says.
  void use_catalog(const std::vector<std::string>& functions) {
    std::string document = R"({"format":1,"version":"7","functions":[)";
    for (std::size_t i = 0; i < functions.size(); ++i) document += (i ? "," : "") + functions[i];
    document += "]}";
    auto parsed = common::parse_catalog(document);
    ASSERT_TRUE(parsed.has_value()) << document;
    core_->catalog = common::LoadedCatalog{.catalog = std::move(*parsed), .signed_by = "dev"};
    core_->catalog_status = common::catalog_status_loaded(*core_->catalog, "builtin");
    for (const auto& function : core_->catalog->catalog.functions) {
      functions::register_builtin(core_->runner.builtins, function.id,
                                  std::make_unique<TestTool>(*this, function.id));
    }
  }

  static functions::ToolResult tool_error(std::string_view code, std::string_view message) {
    return std::unexpected(functions::make_tool_error(code, message));
  }

  functions::ToolResult outcome_for(const std::string& id) {
    const auto it = outcomes_.find(id);
    return it == outcomes_.end() ? functions::ToolResult(nlohmann::json{{"before", 1}}) : it->second;
  }

  [[nodiscard]] std::vector<ActivityEntry> activity() {
    auto lines = store_list_activity(core_->store, 5000);
    EXPECT_TRUE(lines.has_value());
    return lines.value_or(std::vector<ActivityEntry>{});
  }

  void set_now(std::int64_t unix_ms) { clock_->set_wall(base::from_unix_millis(unix_ms)); }

  TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::WallTime{std::chrono::milliseconds{kStartMs}});
  platform::Platform windows_;
  std::unique_ptr<Core> core_;
  std::map<std::string, functions::ToolResult> outcomes_;
  // How long a tool's run takes on the test's clock (which moves the wall clock too).
  std::map<std::string, std::chrono::milliseconds> takes_;
  functions::ToolResult undo_outcome_ = nlohmann::json::object();
  std::function<void()> undo_hook_;
  std::function<void(const functions::UndoNote&)> run_hook_;
  std::map<std::string, int> runs_;
  std::map<std::string, int> undos_;
  std::map<std::string, nlohmann::json> last_params_;
};

}  // namespace mendly::app::core::testing
