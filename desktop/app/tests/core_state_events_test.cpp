// Core as open_core leaves it, and the events it sends to the windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app_context_fixture.h"
#include "core_fixture.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/connection/core_events.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/server_url.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/base/log.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;

class OpenCoreTest : public SimPcTest {
 protected:
  std::string db() const { return (dir_.path() / "mendly.sqlite").string(); }
  StoreResult<Core> open() { return open_core(db(), windows_); }
  void store_server_url(std::string_view url) {
    auto store = open_store(db());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(set_setting_string(*store, setting_keys::server_url, url).has_value());
  }

  TempDir dir_;
  platform::Platform windows_ = open_pc(platform::sim::SimPcBuilder().user("ana"));
};

TEST_F(OpenCoreTest, StartsWithNothingLoadedAndTheDefaultAddress) {
  auto core = open();
  ASSERT_TRUE(core.has_value()) << core.error().text();
  EXPECT_EQ(core->server_url, default_server_url());
  EXPECT_TRUE(std::holds_alternative<common::CatalogStatusNotLoaded>(core->catalog_status));
  EXPECT_EQ(core->catalog, std::nullopt);
  EXPECT_EQ(core->own_names, OwnNames{});
  EXPECT_EQ(core->device, DeviceFacts{});
  EXPECT_EQ(core->runner.builtins.size(), 0u);
  EXPECT_EQ(core->runner.helper.pipe_name, "\\\\.\\pipe\\mendly-helper");
  ASSERT_NE(core->auth, nullptr);
  EXPECT_EQ(run_function_call(*core, common::CallRequest{.call_id = "c", .function = "sys.x"}, Record::yes),
            common::error_outcome("no_catalog", "No valid function catalog is loaded."));
}

TEST_F(OpenCoreTest, AStoredAddressIsKeptAsItStandsWhenTokensMayGoThere) {
  store_server_url("https://mendly.example///");
  auto core = open();
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->server_url, "https://mendly.example///");
  EXPECT_EQ(auth::trim_base_url("https://mendly.example///"), "https://mendly.example");
}

TEST_F(OpenCoreTest, ARefusedStoredAddressGivesTheDefaultAndAWarningWithoutTheAddress) {
  ASSERT_TRUE(check_server_url(default_server_url()).has_value())
      << "the build's default must pass the check";
  struct Case {
    const char* note;
    const char* stored;
    const char* reason;
  };
  const Case cases[] = {
      {"plain http to another host", "http://mendly.example/?key=hunter2", "plain http goes only to this PC"},
      {"a password, even over https", "https://ana:hunter2@mendly.example",
       "it carries a user name or password"},
      {"an empty text", "", "invalid address: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    store_server_url(c.stored);
    base::log::CaptureSink log;
    auto core = open();
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(core->server_url, default_server_url());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::log::Level::warn);
    EXPECT_EQ(records[0].target, "mendly_desktop_lib::core");
    EXPECT_THAT(records[0].message, ::testing::StartsWith("the stored server_url is ignored ("));
    EXPECT_THAT(records[0].message, ::testing::HasSubstr(c.reason));
    EXPECT_THAT(records[0].message,
                ::testing::EndsWith(fmt::format("; using {} instead", default_server_url())));
    EXPECT_THAT(records[0].message, ::testing::Not(::testing::HasSubstr("hunter2")));
  }
}

TEST_F(OpenCoreTest, ARefusedFallbackLeavesNoAddressAtAll) {
  base::log::CaptureSink log;
  auto core = open_core(db(), windows_, CoreOptions{.fallback_server_url = "http://mendly.example"});
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->server_url, "");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::error);
  EXPECT_EQ(
      records[0].message,
      "the built-in service address is not used: plain http goes only to this PC, not to mendly.example");
}

TEST_F(OpenCoreTest, AStoreThatCannotBeOpenedGivesNoCore) {
  // The database's folder is a file.
  const auto blocker = dir_.path() / "blocker";
  { std::ofstream(blocker) << "x"; }
  auto core = open_core((blocker / "mendly.sqlite").string(), windows_);
  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error().kind, StoreError::Kind::io);
  EXPECT_TRUE(core.error().text().starts_with("database file folder could not be created: "))
      << core.error().text();
}

class CoreEventsTest : public SimPcTest {
 protected:
  void SetUp() override { ASSERT_TRUE(shell_->start({}).has_value()); }
  [[nodiscard]] bool main_visible() const { return shell_->window_state("main")->visible; }

  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(
      shell::HeadlessOptions{.config = mendly::app::program_test_context()});
};

CoreEvent control_event(ControlState state) {
  return CoreEvent{CoreEvent::EntryChanged{
      .problem_id = "p",
      .entry = Entry{Entry::Control{.id = "control_1", .state = state, .text = "T", .done = true}}}};
}

TEST_F(CoreEventsTest, CoreEventsReachEveryWindow) {
  (*core_event_sink(shell_))(CoreEvent{CoreEvent::Connection{ConnectionState{ConnectionState::Online{}}}});
  const auto events = shell_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "core");
  // As the writers wrote it, `kind` first, not re-sorted.
  EXPECT_EQ(events[0].payload, R"({"kind":"connection","connection":{"state":"online"}})");
  EXPECT_THAT(events[0].received_by, ElementsAre("main", "quick"));
}

TEST_F(CoreEventsTest, OnlyAnEndedControlEntryBringsTheMainWindowForward) {
  struct Case {
    const char* note;
    CoreEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"permissions", control_event(ControlState::permissions), false},
      {"working", control_event(ControlState::working), false},
      {"done", control_event(ControlState::done), true},
      {"needs_user", control_event(ControlState::needs_user), true},
      {"cannot", control_event(ControlState::cannot), true},
      {"took_over", control_event(ControlState::took_over), true},
      {"stopped", control_event(ControlState::stopped), true},
      {"failed", control_event(ControlState::failed), true},
      {"another entry kind",
       CoreEvent{CoreEvent::EntryChanged{.problem_id = "p",
                                         .entry = Entry{Entry::Assistant{.id = "a", .text = "done"}}}},
       false},
      {"not an entry event", CoreEvent{CoreEvent::Problem{ProblemSummary{.problem_id = "p"}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(shell_->window("main")->hide().has_value());
    forward_core_event(*shell_, c.event);
    EXPECT_EQ(main_visible(), c.shows);
    EXPECT_EQ(shell_->window_state("main")->focused, c.shows);
  }
}

TEST_F(CoreEventsTest, AFailedDeliveryIsLoggedAndStillShowsTheMainWindow) {
  shell_->set_emit_failure(base::Error{"event_not_sent", "the page is gone"});
  base::log::CaptureSink log;
  forward_core_event(*shell_, control_event(ControlState::done));
  EXPECT_THAT(log.records(),
              ElementsAre(base::log::Record{base::log::Level::warn, "mendly_desktop_lib",
                                            "could not send an event to the window: the page is gone"}));
  EXPECT_TRUE(main_visible());
}

// The program's end: the shell's loop is over and its windows with it; nothing to warn about.
TEST_F(CoreEventsTest, NoWarningOnceTheShellsLoopHasEnded) {
  shell_->set_emit_failure(base::Error{"loop_ended", "the shell's loop has ended"});
  base::log::CaptureSink log;
  forward_core_event(*shell_, CoreEvent{CoreEvent::Problem{ProblemSummary{.problem_id = "p"}}});
  EXPECT_THAT(log.records(), ::testing::IsEmpty());
}

TEST_F(CoreEventsTest, ASignedInOutcomeStartsTheConnectionAndReachesEveryWindow) {
  TempDir dir;
  auto core =
      open_core((dir.path() / "mendly.sqlite").string(), open_pc(platform::sim::SimPcBuilder().user("ana")));
  ASSERT_TRUE(core.has_value());
  auto client =
      new_agent_client(std::make_shared<Core>(std::move(*core)), nullptr, ConnectionConfig{}, {}, nullptr);
  client->stop_signal().set(true);
  WindowSignInNotifier notifier(shell_, client);
  notifier.emit_sign_in_outcome(auth::outcome::Cancelled{});
  EXPECT_TRUE(client->stop_signal().get());
  notifier.emit_sign_in_outcome(auth::outcome::SignedIn{.email = "ana@example.test", .device_id = "d1"});
  EXPECT_FALSE(client->stop_signal().get());
  const auto events = shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "sign_in");
  EXPECT_THAT(events[1].received_by, ElementsAre("main", "quick"));
  EXPECT_EQ(nlohmann::json::parse(events[1].payload).at("outcome"), "signed_in");
}

TEST_F(CoreEventsTest, TheSinkLeavesTheShellToItsOwnerAndDropsEventsOnceItIsGone) {
  const EventSink sink = core_event_sink(shell_);
  const std::weak_ptr<shell::HeadlessShell> watched = shell_;
  shell_.reset();
  // The agent client keeps the sink for as long as it runs; the shell must still end with its owner.
  EXPECT_TRUE(watched.expired());
  // An event that would bring the main window forward, with no window left: nothing happens (a
  // sink that kept a bare pointer would touch freed memory here, which the sanitizers report).
  (*sink)(control_event(ControlState::done));
}

}  // namespace
}  // namespace mendly::app::core::testing
