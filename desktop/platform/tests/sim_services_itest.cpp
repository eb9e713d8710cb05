// The simulated Service Control Manager with real service processes: the test program
// sim_program, installed on a tiny PC, started by the SCM and controlled through it.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_services.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

using platform::testing::kTestProgram;

// Runs a real test program as a service of a simulated PC and checks the service manager's rules
// from two sides: the answers of its handles, and the entry read back from the database under the
// PC's root. SetUp makes a fresh PC for each fixture test and copies the program into it. Tests
// call install before open, since install elevates the caller and creates TestService. Starting
// and stopping finish later in another process, so tests poll with wait_for_state before they
// check the outcome.
ServiceConfig test_service(std::string binary_path = "\"" + std::string(kTestProgram) + "\"") {
  return ServiceConfig{
      .name = "TestService", .display_name = "Test Service", .binary_path = std::move(binary_path)};
}

// Members are destroyed in reverse order, so pc_ lets go of the PC before folder_, which holds the
// PC's files, is destroyed.
class SimServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pc = SimPc::open_file(MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json", folder_.path() / "pc");
    ASSERT_TRUE(pc) << pc.error().message;
    pc_ = *pc;
    // to_real turns the simulated Windows path into one on this machine. copy_file does not make
    // missing folders, so the parent is created first.
    const auto installed = pc_->paths().to_real(kTestProgram).value();
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(MENDLY_SIM_PROGRAM, installed);
  }

  // Runs after a failed ASSERT as well, so a service left running by a broken test is still ended.
  // With no entry or no process id, as after a removal or a clean stop, there is nothing to kill.
  void TearDown() override {
    // The service processes this test started, by the id the SCM keeps.
    if (auto entry = read_sim_service(pc_->root(), "TestService"); entry && entry->process_id) {
      ::kill(static_cast<pid_t>(*entry->process_id), SIGKILL);
    }
  }

  // Opens the service created as TestService by a lower-case name, which also checks that lookup
  // ignores case. The manager handle is gone when this returns, so the service handle has to work
  // without it. A failed open_service is recorded and gives null.
  std::unique_ptr<ServiceHandle> open(std::uint32_t access) {
    auto manager = pc_->services()->open_manager(manager_access::connect);
    EXPECT_TRUE(manager);
    auto service = (*manager)->open_service("testservice", access);
    EXPECT_TRUE(service) << service.error().rendered();
    return service ? std::move(*service) : nullptr;
  }

  // Elevation has to come first, because create_service access is refused to a caller that is not
  // elevated. It lasts for the rest of the test, so refusals for lack of elevation must be checked
  // before this call.
  void install() {
    ASSERT_TRUE(mark_elevated(*pc_->processes()));
    auto manager = pc_->services()->open_manager(manager_access::connect | manager_access::create_service);
    ASSERT_TRUE(manager) << manager.error().rendered();
    ASSERT_TRUE((*manager)->create_service(test_service(), service_access::all));
  }

  // Until the service reports `state`, within 10 s.
  bool wait_for_state(ServiceHandle& service, std::uint32_t state) {
    // 1000 tries with 10 ms between them give the 10 s. A query that fails counts as "not yet" and
    // is tried again.
    for (int i = 0; i < 1000; ++i) {
      auto status = service.query_status();
      if (status && status->current_state == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempFolder folder_;
  std::shared_ptr<SimPc> pc_;
};

TEST_F(SimServicesTest, ChangesNeedAnElevatedCaller) {
  auto services = pc_->services();
  // An unelevated caller is stopped at two places: asking for create_service access fails at once,
  // while connect access is granted but create_service then fails on that manager.
  EXPECT_EQ(services->open_manager(manager_access::create_service).error().code, win_error::access_denied);
  auto manager = services->open_manager(manager_access::connect).value();
  EXPECT_EQ(manager->create_service(test_service(), service_access::all).error().code,
            win_error::access_denied);
  // The answer is that the service does not exist, not that access is denied, so the refused
  // creation left no entry behind.
  EXPECT_EQ(manager->open_service("TestService", service_access::query_status).error().code,
            win_error::service_does_not_exist);

  install();
  // Elevation is no longer the obstacle here: the name is already taken.
  EXPECT_EQ(pc_->services()
                ->open_manager(manager_access::create_service)
                .value()
                ->create_service(test_service(), service_access::all)
                .error()
                .code,
            win_error::service_exists);
  // A handle opened for querying cannot change anything, whoever holds it.
  auto query_only = open(service_access::query_status);
  EXPECT_EQ(query_only->change_config({.start_type = kServiceDemandStart}).error().code,
            win_error::access_denied);
  EXPECT_EQ(query_only->start().error().code, win_error::access_denied);
  EXPECT_EQ(query_only->query_status().value().current_state, service_state::stopped);
}

TEST_F(SimServicesTest, ConfigurationChangesAreKeptInTheDatabase) {
  install();
  auto service = open(service_access::all);
  // Only the fields set here change. binary_path is not given, and the check below expects its old
  // value.
  ASSERT_TRUE(service->change_config({.start_type = kServiceDemandStart, .display_name = "Renamed"}));
  ASSERT_TRUE(service->set_description("What it does."));
  // Two equal actions, so the comparison below also shows that repeated entries are kept and not
  // merged.
  const FailureActions actions{86400,
                               {{FailureActionType::restart, 5000}, {FailureActionType::restart, 5000}}};
  ASSERT_TRUE(service->set_failure_actions(actions));

  const auto entry = read_sim_service(pc_->root(), "TestService").value();
  EXPECT_EQ(entry.config.display_name, "Renamed");
  EXPECT_EQ(entry.config.start_type, kServiceDemandStart);
  EXPECT_EQ(entry.config.binary_path, "\"" + std::string(kTestProgram) + "\"");  // left alone
  EXPECT_EQ(entry.description, "What it does.");
  EXPECT_EQ(entry.failure_actions, actions);

  // A stopped service is removed at once. The handle stays open, but queries through it now find
  // no service.
  ASSERT_TRUE(service->remove());
  EXPECT_FALSE(read_sim_service(pc_->root(), "TestService"));
  EXPECT_EQ(service->query_status().error().code, win_error::service_does_not_exist);
}

TEST_F(SimServicesTest, AStartedServiceRunsAndStopsThroughItsHandler) {
  install();
  auto service = open(service_access::all);
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(wait_for_state(*service, service_state::running))
      << service->query_status().value().current_state;
  // A second start is refused while the process runs, so it cannot replace the process id read
  // next.
  EXPECT_EQ(service->start().error().code, win_error::service_already_running);
  const auto running = read_sim_service(pc_->root(), "TestService").value();
  ASSERT_TRUE(running.process_id);

  EXPECT_EQ(service->control(service_control::interrogate).value().current_state, service_state::running);
  // The service is running, so the refusal concerns the control itself: pause is not one this
  // service takes.
  EXPECT_EQ(service->control(service_control::pause).error().code, win_error::invalid_service_control);
  // Success means only that the stop was delivered; the service reaches stopped later, hence the
  // wait.
  ASSERT_TRUE(service->control(service_control::stop));
  ASSERT_TRUE(wait_for_state(*service, service_state::stopped));
  EXPECT_EQ(service->control(service_control::stop).error().code, win_error::service_not_active);

  std::vector<std::uint32_t> states;
  // The entry outlives the process and keeps its status reports in order. ElementsAre wants
  // exactly these four, so a skipped, repeated or extra state fails.
  const auto stopped = read_sim_service(pc_->root(), "TestService").value();
  for (const auto& report : stopped.reports) {
    states.push_back(report.current_state);
  }
  EXPECT_THAT(states, ::testing::ElementsAre(service_state::start_pending, service_state::running,
                                             service_state::stop_pending, service_state::stopped));
  // A stopped service starts again.
  ASSERT_TRUE(service->start());
  // The lambda after << runs only when the expectation fails, and then lists the states reported
  // so far with the current one.
  EXPECT_TRUE(wait_for_state(*service, service_state::running)) << [&] {
    std::string seen;
    for (const auto& report : read_sim_service(pc_->root(), "TestService").value().reports)
      seen += std::to_string(report.current_state) + " ";
    return seen + "now " + std::to_string(service->query_status().value().current_state);
  }();
}

TEST_F(SimServicesTest, OnlyTheProgramTheScmStartedReachesTheDispatcher) {
  install();
  // The same program started by hand, not by the SCM.
  auto job = pc_->processes()->create_job().value();
  // The two variables point the child at this PC's root and profile, so it meets the same service
  // manager, and it is refused only because that manager did not start it.
  auto child = job->spawn({std::string(kTestProgram),
                           {},
                           {{"MENDLY_SIM_ROOT", pc_->root().string()},
                            {"MENDLY_SIM_PROFILE", MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json"}},
                           "C:\\"});
  ASSERT_TRUE(child) << child.error().rendered();
  // 1063 is the Windows number for ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the error this process
  // gets below when it calls the dispatcher itself.
  EXPECT_EQ(testing::read_pipe(child->output), "dispatcher: 1063\n");
  EXPECT_EQ(child->process->wait(), 2);
  EXPECT_EQ(pc_->services()->run_dispatcher("TestService", [] {}).error().code,
            win_error::failed_service_controller_connect);
}

TEST_F(SimServicesTest, AServiceWhoseProcessDiesReadsAsStopped) {
  install();
  auto service = open(service_access::all);
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(wait_for_state(*service, service_state::running));
  // Marked for deletion while it runs: it stays until it has stopped.
  ASSERT_TRUE(service->remove());
  // The first removal only sets delete_pending, since the process still runs, and a second one is
  // told so.
  EXPECT_EQ(service->remove().error().code, win_error::service_marked_for_delete);
  EXPECT_TRUE(read_sim_service(pc_->root(), "TestService").value().delete_pending);

  const auto pid = read_sim_service(pc_->root(), "TestService").value().process_id.value();
  // SIGKILL leaves the program no chance to report stopped, so the entry can go only if the death
  // of the process is noticed.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Waits up to 500 times 10 ms, about 5 s, for the entry to vanish.
  for (int i = 0; i < 500 && read_sim_service(pc_->root(), "TestService"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(read_sim_service(pc_->root(), "TestService"));
}

TEST_F(SimServicesTest, AServiceOfThisProcessIsStartedHere) {
  install();
  // Makes this test process the service's own program. Without this call run_dispatcher would be
  // refused, as in the test above.
  ASSERT_TRUE(start_service_here(*pc_->services(), "TestService"));
  bool ran = false;
  auto dispatched = pc_->services()->run_dispatcher("TestService", [&] {
    auto status = pc_->services()->register_control_handler("TestService", [](std::uint32_t) { return 0u; });
    // A failed ASSERT leaves only the lambda. ran then stays false, and the check after the
    // dispatcher reports it.
    ASSERT_TRUE(status);
    (*status)->report({.current_state = service_state::stopped, .win32_exit_code = 5});
    ran = true;
  });
  ASSERT_TRUE(dispatched) << dispatched.error().rendered();
  EXPECT_TRUE(ran);
  const auto entry = read_sim_service(pc_->root(), "TestService").value();
  EXPECT_EQ(entry.status.win32_exit_code, 5u);
  // The id is cleared once the service has stopped. TearDown would send SIGKILL to an id left
  // here.
  EXPECT_FALSE(entry.process_id);
  // Outside a dispatcher there is no handler to register.
  EXPECT_EQ(pc_->services()->register_control_handler("TestService", nullptr).error().code,
            win_error::service_not_in_exe);
}

TEST(SimServicesProfileTest, TheProfilesServicesAreRegisteredAndStopped) {
  TempFolder folder;
  auto pc = SimPcBuilder()
                .service({.name = "Spooler",
                          .display_name = "Print Spooler",
                          .binary_path = "C:\\Windows\\System32\\spoolsv.exe",
                          .start_type = 2})
                .open(folder.path());
  ASSERT_TRUE(pc);
  // The lower-case name shows that reading the database ignores case as well.
  const auto entry = read_sim_service((*pc)->root(), "spooler").value();
  EXPECT_EQ(entry.config.display_name, "Print Spooler");
  EXPECT_EQ(entry.config.start_type, 2u);
  EXPECT_EQ(entry.status.current_state, service_state::stopped);

  const auto malformed =
      parse_sim_profile(R"({"format":1,"services":[{"name":"x","binray_path":"C:\\x.exe"}]})");
  ASSERT_FALSE(malformed);
  // The message gives the index and the key, so a misspelling can be found in a long profile.
  EXPECT_THAT(malformed.error().message, ::testing::HasSubstr("services[0].binray_path"));
}

}  // namespace
}  // namespace mendly::platform::sim
