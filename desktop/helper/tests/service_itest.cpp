// The service's main function under the simulated PC's dispatcher, in this process, with the
// status reports the dispatcher records: their order, check points and wait hints, stops with
// and without a script running, the other controls, and a pipe name already held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "helper_fixture.h"
#include "mendly/helper/service.h"
#include "mendly/platform/sim/sim_services.h"
#include "mendly/platform/win_errors.h"

namespace mendly::helper {
namespace {

using namespace std::chrono_literals;
using platform::ServiceStatus;
namespace service_state = platform::service_state;

// The controls the service must announce while it runs. Pause and resume are not among them, so
// the test that sends those calls the handler directly.
constexpr std::uint32_t kStopAndShutdown =
    platform::service_accept::stop | platform::service_accept::shutdown;

// These helpers build whole expected reports. ElementsAre compares complete values, so the members
// not named here must have their defaults in the recorded report too.
ServiceStatus start_pending(std::uint32_t check_point) {
  return {.current_state = service_state::start_pending, .check_point = check_point, .wait_hint = 5'000};
}
ServiceStatus running() {
  return {.current_state = service_state::running, .controls_accepted = kStopAndShutdown};
}
// Check points carry on from the start phase instead of beginning again: start uses 1, the first
// stop report 2 and a repeated stop 3.
ServiceStatus stop_pending(std::uint32_t check_point) {
  return {.current_state = service_state::stop_pending, .check_point = check_point, .wait_hint = 25'000};
}
// The exit code is 0 after a requested stop; the test with the held pipe name expects
// access_denied here.
ServiceStatus stopped(std::uint32_t exit_code = 0) {
  return {.current_state = service_state::stopped, .win32_exit_code = exit_code};
}

// Plays both sides: dispatcher_ runs the service, while the test thread acts as service manager
// through scm_ and as pipe client through exchange().
class ServiceLifecycle : public testing::HelperPcTest {
 protected:
  void SetUp() override {
    // service_main is handed no peer policy, so the simulated PC's environment selects the
    // development one, which accepts this test process as a client.
    open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}});
    marker_ = folder_.path() / "started";
    // The script touches the marker before it sleeps, so the file's existence proves that a script
    // is running and has about a second left.
    write_dev_catalog(
        {{.id = "admin.slow", .script = "touch '" + marker_.string() + "'; sleep 1; printf '{}'"}});
    // Creating a service takes administrator rights on Windows, so this comes before the manager
    // is opened.
    ASSERT_TRUE(platform::sim::mark_elevated(*windows_.processes));
    auto manager = windows_.services->open_manager(platform::manager_access::create_service).value();
    // The binary path is only a placeholder: the service's main function runs in this process, on
    // the thread that run() starts.
    auto created = manager->create_service(
        {.name = "MendlyHelper", .display_name = "Mendly Helper", .binary_path = "\"C:\\nowhere.exe\""},
        platform::service_access::all);
    ASSERT_TRUE(created);
    scm_ = std::move(*created);
    ASSERT_TRUE(platform::sim::start_service_here(*windows_.services, "MendlyHelper"));
  }

  void TearDown() override {
    // Destroying a thread that is still joinable ends the whole process, so this covers tests that
    // return before their own join.
    if (dispatcher_.joinable()) dispatcher_.join();
  }

  // The dispatcher and service_main on a thread, as the SCM would start them.
  void run(ServerLimits limits = {}) {
    // limits is copied because run() returns while the thread is still working. connections lives
    // inside the thread and so outlasts the service_main call that refers to it.
    dispatcher_ = std::thread([this, limits] {
      const ConnectionContext connections{.windows = windows_, .limits = {}, .error_line = nullptr};
      auto dispatched = windows_.services->run_dispatcher(
          "MendlyHelper", [&] { service_main(service_, connections, limits); });
      EXPECT_TRUE(dispatched) << dispatched.error().rendered();
    });
  }

  // Polls for about 10 s, and a failed query counts as not there yet. A state held only briefly
  // can slip between two polls, so use this for states that last.
  bool wait_for(std::uint32_t state) {
    for (int i = 0; i < 1000; ++i) {
      if (auto status = scm_->query_status(); status && status->current_state == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<ServiceStatus> reports() const {
    return platform::sim::read_sim_service(pc_->root(), "MendlyHelper").value().reports;
  }

  // A client running admin.slow, once its script has started.
  std::thread slow_client(std::string& reply, std::atomic<bool>* answered = nullptr) {
    std::string line = R"({"version":2,"catalog_dir":)";
    base::json::append_string(line, testing::kCatalogFolder);
    line += R"(,"scripts_base":)";
    base::json::append_string(line, testing::kCatalogFolder);
    line += R"(,"function":"admin.slow","params":{}})";
    // reply and answered belong to the caller and must live until the returned thread is joined;
    // the request line is copied because this function returns first.
    std::thread client([this, &reply, answered, line] {
      reply = exchange(kServicePipeName, line + "\n");
      // Set after reply has been written, so a true value means that the answer is complete.
      if (answered != nullptr) answered->store(true);
    });
    // Gives up after about 5 s and returns the client all the same, so a test that depends on the
    // running script has to check the marker itself.
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker_); ++i) std::this_thread::sleep_for(5ms);
    return client;
  }

  std::filesystem::path marker_;
  std::unique_ptr<platform::ServiceHandle> scm_;
  // Shared by service_main on the dispatcher thread and the handler calls that tests make from
  // their own thread.
  ServiceContext service_;
  std::thread dispatcher_;
};

TEST_F(ServiceLifecycle, AStopWithNoClientEndsAtOnce) {
  run();
  ASSERT_TRUE(wait_for(service_state::running));
  ASSERT_TRUE(wait_served(kServicePipeName));  // running is reported just before the pipe is made
  EXPECT_EQ(exchange(kServicePipeName, "\n"),
            R"({"type":"refused","code":"bad_request","message":"empty request"})");
  ASSERT_TRUE(scm_->control(platform::service_control::stop));
  dispatcher_.join();
  // The list is exact, so an extra or repeated report fails the test as well.
  EXPECT_THAT(reports(), ::testing::ElementsAre(start_pending(1), running(), stop_pending(2), stopped()));
}

TEST_F(ServiceLifecycle, AStopWaitsForARunningScriptUntilTheGraceHasPassed) {
  // The grace of 300 ms is well below the script's sleep of 1 s, so it must run out while the
  // script is still going.
  run({.stop_grace = 300ms, .grace_poll = 20ms});
  ASSERT_TRUE(wait_for(service_state::running));
  ASSERT_TRUE(wait_served(kServicePipeName));  // running is reported just before the pipe is made
  std::string reply;
  std::atomic<bool> answered{false};
  std::thread client = slow_client(reply, &answered);
  ASSERT_TRUE(std::filesystem::exists(marker_));
  ASSERT_TRUE(scm_->control(platform::service_control::stop));
  // The handler has already reported stop_pending by the time control() returns.
  EXPECT_EQ(scm_->query_status().value().current_state, service_state::stop_pending);
  dispatcher_.join();
  // Stopped after the grace, while the script still ran; its connection went on.
  EXPECT_FALSE(answered.load());
  EXPECT_THAT(reports(), ::testing::ElementsAre(start_pending(1), running(), stop_pending(2), stopped()));
  // The client thread writes reply, so it has to be joined before the text is read.
  client.join();
  EXPECT_THAT(reply, ::testing::HasSubstr(R"("status":"ok")"));
}

TEST_F(ServiceLifecycle, ASecondStopReportsAgainAndOtherControlsChangeNothing) {
  // Here the grace is far longer than the script, so the service ends because its connection
  // finishes, not because time runs out. Until then there is room for the second control.
  run({.stop_grace = 10s, .grace_poll = 20ms});
  ASSERT_TRUE(wait_for(service_state::running));
  ASSERT_TRUE(wait_served(kServicePipeName));  // running is reported just before the pipe is made
  EXPECT_EQ(scm_->control(platform::service_control::interrogate).value().current_state,
            service_state::running);
  // Interrogate succeeds without adding a report, as the exact list at the end confirms.
  EXPECT_EQ(service_control_handler(service_, platform::service_control::interrogate), 0u);
  // 128 and 255 are the two ends of the range Windows leaves for a service's own controls.
  for (std::uint32_t control :
       {platform::service_control::pause, platform::service_control::resume, 128u, 255u}) {
    EXPECT_EQ(service_control_handler(service_, control), platform::win_error::call_not_implemented)
        << control;
  }
  std::string reply;
  std::thread client = slow_client(reply);
  // The running script keeps the service in its stop phase, so the shutdown that follows still
  // finds it there and raises the check point from 2 to 3.
  EXPECT_EQ(service_control_handler(service_, platform::service_control::stop), 0u);
  EXPECT_EQ(service_control_handler(service_, platform::service_control::shutdown), 0u);
  dispatcher_.join();
  client.join();
  EXPECT_THAT(reports(), ::testing::ElementsAre(start_pending(1), running(), stop_pending(2), stop_pending(3),
                                                stopped()));
}

TEST_F(ServiceLifecycle, APipeNameAlreadyHeldStopsTheServiceWithAccessDenied) {
  // Holding the listener in this variable keeps the name taken for the whole test.
  auto held = windows_.named_pipes->listen(kServicePipeName, {});
  ASSERT_TRUE(held);
  run();
  dispatcher_.join();
  // Running is in the list although the pipe was never served, because it is reported before the
  // pipe is made. The failure then leads straight to stopped, with no stop_pending between. The
  // test does not wait for running, which may be over too soon to be seen.
  EXPECT_THAT(reports(), ::testing::ElementsAre(start_pending(1), running(),
                                                stopped(platform::win_error::access_denied)));
}

TEST_F(ServiceLifecycle, WithoutAControlHandlerNothingIsReported) {
  // Outside the dispatcher the handler cannot be registered.
  const ConnectionContext connections{.windows = windows_, .limits = {}, .error_line = nullptr};
  // Called on the test thread with no dispatcher around it; it has to return by itself and leave
  // no report behind.
  service_main(service_, connections, {});
  EXPECT_THAT(reports(), ::testing::IsEmpty());
  EXPECT_EQ(service_control_handler(service_, platform::service_control::stop), 0u);  // nothing set: skipped
}

}  // namespace
}  // namespace mendly::helper
