// mendly-helper's command line: the real program as a child process on a tiny simulated PC for
// the quick paths, elevated through the PC's prompt for installing and removing the service
// (which the PC's SCM then runs as a process of its own), and helper_main in this process where
// a wait would take half a minute.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "helper_fixture.h"
#include "mendly/helper/helper_main.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_services.h"
#include "mendly/platform/sim/sim_shell.h"

namespace mendly::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The tests run the helper from outside and judge it by its exit code, its printed lines and the
// state left on a simulated PC. That PC lives in files under the fixture's temp folder, and
// children are pointed at it through environment variables, so a registration made by one process
// is seen by the next. Plain children are read through their pipes, while programs started through
// the elevation prompt leave their lines in a log inside the PC. The last test instead calls
// helper_main directly, against a service hosted in the test process.
constexpr std::string_view kHelper = "C:\\Program Files\\Mendly\\mendly-helper.exe";
// The same program outside Program Files, to show that --install looks at where it lies and not
// only at its rights.
constexpr std::string_view kElsewhere = "C:\\Other\\mendly-helper.exe";

// A finished child's result. The code stays -1 when the child could not be started or its exit
// code could not be read, so such a run matches no expected code.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Blocks until the writing side closes. A read error ends it just as the end of the stream does,
// and the text gathered so far is returned in both cases.
std::string read_all(platform::PipeEnd& pipe) {
  std::string text;
  std::byte buffer[4096];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

class HelperProgram : public testing::HelperPcTest {
 protected:
  // The service process is not in any job a test holds, so a test that fails halfway would leave
  // it running. After an uninstall there is no entry and nothing is killed. This runs before the
  // fixture's members, and with them the PC's folder, are destroyed.
  void TearDown() override {
    // The service process this test's SCM started, by the id the database keeps.
    if (auto entry = platform::sim::read_sim_service(pc_->root(), "MendlyHelper");
        entry && entry->process_id) {
      ::kill(static_cast<pid_t>(*entry->process_id), SIGKILL);
    }
  }

  // Root and profile together make a child open this test's PC. Variables such as
  // MENDLY_HELPER_PEER_POLICY are not passed here: open_pc writes them into the profile.
  std::vector<platform::EnvironmentVariable> sim_environment() const {
    return {{"MENDLY_SIM_ROOT", pc_->root().string()}, {"MENDLY_SIM_PROFILE", profile_.string()}};
  }

  // The program at `program` (a real path), to its end.
  Ran run(const std::filesystem::path& program, std::vector<std::string> args) {
    auto job = platform::make_posix_processes()->create_job().value();
    auto child = job->spawn({program.string(), std::move(args), sim_environment(), "/"});
    if (!child) return Ran{.code = -1, .out = {}, .err = child.error().rendered()};
    // With its input closed, a child that reads it meets the end at once instead of waiting for
    // the test.
    child->input->close();
    Ran ran;
    // The two streams are drained side by side. Reading one to its end first could hang both
    // processes, once the child fills the other pipe and blocks on writing to it.
    std::thread err([&] { ran.err = read_all(*child->error); });
    ran.out = read_all(*child->output);
    // The thread writes into ran by reference, so it must end before ran is returned.
    err.join();
    ran.code = child->process->wait().value_or(-1);
    return ran;
  }

  // The installed program started through the PC's elevation prompt; its exit code.
  std::uint32_t run_elevated(std::string_view program, std::string_view switch_) {
    // The three high numbers stand apart from the helper's own 0, 1 and 2 and tell where it went
    // wrong: 9999 nothing was started, 9998 the wait did not succeed within 60 s, 9997 no exit
    // code could be had.
    auto started = windows_.shell->run_elevated(program, switch_);
    if (!started || !*started) return 9999;
    if ((*started)->wait(60s) != true) return 9998;
    return (*started)->exit_code().value_or(9997);
  }

  // The log grows over all elevated runs on one PC, so a test sees the lines of earlier runs too.
  // Output of programs started with run is not in it.
  std::string elevated_log() const {
    return testing::read_file(pc_->state_folder() / "logs" / "elevated.log");
  }
};

// No case leaves a service registered, so all can share one PC. The codes follow one pattern: 0
// for done, also when there was no service to act on, 1 for work that failed, and 2 for a command
// line that cannot be used.
TEST_F(HelperProgram, SwitchesExitCodesAndLines) {
  open_pc();
  const std::string no_service =
      "mendly-helper runs as a Windows service (1063); for a console, use --pipe <name>\n";
  struct Case {
    const char* note;
    std::vector<std::string> args;
    Ran want;
  };
  // Lines and streams are compared whole, so the version number here has to move with the
  // program's. In the last case the banner comes out before the pipe fails, and its policy shows
  // an empty app path because this program has no path on the PC.
  const std::vector<Case> cases = {
      {"the version", {"--version"}, {0, "mendly-helper 0.4.4\n", ""}},
      {"what follows a switch is ignored", {"--version", "--install"}, {0, "mendly-helper 0.4.4\n", ""}},
      {"letter case counts", {"--Version"}, {2, "", "unknown argument: --Version\n"}},
      {"the dashes count", {"install"}, {2, "", "unknown argument: install\n"}},
      {"--pipe without a name",
       {"--pipe"},
       {2, "", "--pipe needs a pipe name, such as \\\\.\\pipe\\mendly-helper-dev\n"}},
      {"no argument, not started by the SCM", {}, {2, "", no_service}},
      {"--stop without the service", {"--stop"}, {0, "mendly-helper: not installed\n", ""}},
      {"--start without the service", {"--start"}, {0, "mendly-helper: not installed\n", ""}},
      {"--uninstall without the service", {"--uninstall"}, {0, "mendly-helper: not installed\n", ""}},
      // The build's own program lies outside the PC, so it has no path there.
      {"--install from a program without a path",
       {"--install"},
       {1, "", "mendly-helper: The system cannot find the file specified. (os error 2)\n"}},
      {"--pipe with an empty name",
       {"--pipe", ""},
       {1, "",
        "mendly-helper 0.4.4 serving  (installed app policy: )\n"
        "helper stopped: The filename, directory name, or volume label syntax is incorrect. (os error "
        "123)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Ran ran = run(MENDLY_HELPER_PROGRAM, c.args);
    EXPECT_EQ(ran.code, c.want.code);
    EXPECT_EQ(ran.out, c.want.out);
    EXPECT_EQ(ran.err, c.want.err);
  }
}

TEST_F(HelperProgram, AConsoleServesItsPipeUntilItFails) {
  open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}});
  // One job holds each console in turn, so ending it stops whichever is running.
  auto job = platform::make_posix_processes()->create_job().value();
  auto console = job->spawn(
      {MENDLY_HELPER_PROGRAM, {"--pipe", "\\\\.\\pipe\\mendly-helper-dev"}, sim_environment(), "/"});
  ASSERT_TRUE(console);
  EXPECT_EQ(testing::read_line_of(console->error),
            "mendly-helper 0.4.4 serving \\\\.\\pipe\\mendly-helper-dev (development policy: same user)\n");
  // The banner alone does not prove that the pipe exists: with an empty pipe name it is printed as
  // well, just before the failure.
  ASSERT_TRUE(wait_served("\\\\.\\pipe\\mendly-helper-dev"));
  // A bare line feed is the smallest request, and its answer shows the pipe working both ways
  // without needing a catalog.
  EXPECT_EQ(exchange("\\\\.\\pipe\\mendly-helper-dev", "\n"),
            R"({"type":"refused","code":"bad_request","message":"empty request"})");
  // A second console on the same name fails at once.
  const Ran second = run(MENDLY_HELPER_PROGRAM, {"--pipe", "\\\\.\\pipe\\mendly-helper-dev"});
  EXPECT_EQ(second.code, 1);
  // The banner precedes this line in the error output, so only the ending is matched.
  EXPECT_THAT(second.err, HasSubstr("helper stopped: Access is denied. (os error 5)\n"));
  // The first console must be gone before the next one can take the same pipe name.
  ASSERT_TRUE(job->end(9));

  // Installed beside the app, it serves that app only.
  open_pc();
  // The PC was just opened again with a profile that lacks the policy variable, so the helper
  // falls back to the installed app policy. Its place on the PC gives the app's path: same folder,
  // mendly-desktop.exe.
  install(MENDLY_HELPER_PROGRAM, kHelper);
  auto installed = job->spawn(
      {real(kHelper).string(), {"--pipe", "\\\\.\\pipe\\mendly-helper-dev"}, sim_environment(), "/"});
  ASSERT_TRUE(installed);
  EXPECT_EQ(testing::read_line_of(installed->error),
            "mendly-helper 0.4.4 serving \\\\.\\pipe\\mendly-helper-dev (installed app policy: "
            "C:\\Program Files\\Mendly\\mendly-desktop.exe)\n");
  // TearDown looks only for the service's process, so this console is ended here.
  ASSERT_TRUE(job->end(9));
}

// One PC goes through the service's whole life, each step starting from the state the last one
// left. Adding, dropping or moving an elevated run also changes the full log compared at the end.
TEST_F(HelperProgram, InstallsRunsStopsAndRemovesTheServiceFromProgramFiles) {
  // The development policy lets this test process, which is not mendly-desktop.exe, talk to the
  // service.
  open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}});
  install(MENDLY_HELPER_PROGRAM, kHelper);
  install(MENDLY_HELPER_PROGRAM, kElsewhere);

  // Not elevated: the manager refuses.
  const Ran plain = run(real(kHelper), {"--install"});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, "mendly-helper: cannot open the service manager: Access is denied. (os error 5)\n");
  // Elevated, but not installed for everyone: nothing is registered.
  EXPECT_EQ(run_elevated(kElsewhere, "--install"), 1u);
  EXPECT_THAT(
      elevated_log(),
      HasSubstr(
          "mendly-helper: The helper installs only with Mendly installed for everyone, in Program Files.\n"));
  EXPECT_FALSE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));

  // Asserted, because the entry read below exists only after a successful install.
  ASSERT_EQ(run_elevated(kHelper, "--install"), 0u) << elevated_log();
  EXPECT_THAT(elevated_log(), HasSubstr("mendly-helper: installed and running\n"));
  const auto entry = platform::sim::read_sim_service(pc_->root(), "MendlyHelper").value();
  EXPECT_EQ(entry.config.display_name, "Mendly Helper");
  // The quotes matter: without them Windows could take the path to end at the space and try
  // C:\Program.exe first.
  EXPECT_EQ(entry.config.binary_path, "\"C:\\Program Files\\Mendly\\mendly-helper.exe\"");
  EXPECT_EQ(entry.config.start_type, platform::kServiceAutoStart);
  EXPECT_EQ(entry.config.service_type, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(entry.config.error_control, platform::kServiceErrorNormal);
  EXPECT_EQ(entry.description,
            "Runs the fixes of Mendly that need administrator rights: only for the Mendly app "
            "beside it, only from its signed list of fixes.");
  // In Windows' units: the failure count starts afresh after 86'400 seconds, one day, and each
  // restart comes 5'000 milliseconds after the failure.
  EXPECT_EQ(entry.failure_actions,
            (platform::FailureActions{86'400,
                                      {{platform::FailureActionType::restart, 5'000},
                                       {platform::FailureActionType::restart, 5'000}}}));
  // The entry was read as soon as --install ended, so that switch has to wait until the service
  // runs, not merely ask for its start.
  EXPECT_EQ(entry.status.current_state, platform::service_state::running);
  // The service answers on its pipe.
  EXPECT_EQ(exchange(kServicePipeName, "\n"),
            R"({"type":"refused","code":"bad_request","message":"empty request"})");

  EXPECT_EQ(run_elevated(kHelper, "--stop"), 0u);
  EXPECT_EQ(run_elevated(kHelper, "--stop"), 0u);  // stopped already: done all the same
  EXPECT_EQ(platform::sim::read_sim_service(pc_->root(), "MendlyHelper")->status.current_state,
            platform::service_state::stopped);
  EXPECT_EQ(run_elevated(kHelper, "--start"), 0u);
  EXPECT_EQ(run_elevated(kHelper, "--start"), 0u);  // running already
  // Installing again over the registration keeps it and brings it up to date.
  EXPECT_EQ(run_elevated(kHelper, "--install"), 0u);
  // The install before left the service running, so the removal has to stop it first.
  EXPECT_EQ(run_elevated(kHelper, "--uninstall"), 0u);
  EXPECT_FALSE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));
  EXPECT_EQ(elevated_log(),
            "mendly-helper: The helper installs only with Mendly installed for everyone, in Program Files.\n"
            "mendly-helper: installed and running\n"
            "mendly-helper: stopped\nmendly-helper: stopped\n"
            "mendly-helper: running\nmendly-helper: running\n"
            "mendly-helper: installed and running\n"
            "mendly-helper: removed\n");
}

// A service in this process that reports stop pending and never gets further.
class StuckService {
 public:
  // The dispatcher blocks for as long as the service lives, so it gets a thread of its own. The
  // thread starts in the constructor's body, when all members it uses are already built.
  explicit StuckService(platform::Services& services) : services_(services) {
    thread_ = std::thread([this] {
      static_cast<void>(services_.run_dispatcher("MendlyHelper", [this] {
        auto status = services_.register_control_handler(
            "MendlyHelper", [this](std::uint32_t control) -> std::uint32_t {
              // Only the state is reported; end_ is not signalled, so the service stays at stop
              // pending until the destructor releases it.
              if (control == platform::service_control::stop) {
                status_->report({.current_state = platform::service_state::stop_pending, .check_point = 1});
              }
              return 0;
            });
        if (!status) return;
        // Set before the running report below, which is what first accepts a stop: the handler
        // uses status_ when a stop arrives.
        status_ = *status;
        status_->report({.current_state = platform::service_state::running,
                         .controls_accepted = platform::service_accept::stop});
        std::unique_lock lock(mutex_);
        // The condition also covers a destructor that set ending_ before this wait began.
        end_.wait(lock, [this] { return ending_; });
        status_->report({.current_state = platform::service_state::stopped});
      }));
    });
  }
  // Joins before the members go, since the thread still uses them to report the stop.
  ~StuckService() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    end_.notify_all();
    thread_.join();
  }

 private:
  // Not owned; the platform has to outlive this object.
  platform::Services& services_;
  std::shared_ptr<platform::ServiceStatusHandle> status_;
  std::mutex mutex_;
  std::condition_variable end_;
  // Guarded by mutex_.
  bool ending_ = false;
  std::thread thread_;
};

TEST_F(HelperProgram, ARemovalWhoseStopNeverEndsFailsAndKeepsTheService) {
  open_pc();
  // This process creates the service itself, and the manager refuses a caller that is not
  // elevated.
  ASSERT_TRUE(platform::sim::mark_elevated(*windows_.processes));
  auto manager = windows_.services->open_manager(platform::manager_access::create_service).value();
  ASSERT_TRUE(manager->create_service(
      {.name = "MendlyHelper", .display_name = "Mendly Helper", .binary_path = "\"C:\\nowhere.exe\""},
      platform::service_access::all));
  // Comes before StuckService, because a dispatcher can connect only in a process the SCM is
  // starting. The registered program is never needed.
  ASSERT_TRUE(platform::sim::start_service_here(*windows_.services, "MendlyHelper"));
  StuckService stuck(*windows_.services);
  // Waits up to about 5 s for the running state, since the service accepts no stop before it.
  for (int i = 0; i < 500; ++i) {
    if (platform::sim::read_sim_service(pc_->root(), "MendlyHelper")->status.current_state ==
        platform::service_state::running) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }

  std::vector<std::string> out;
  std::vector<std::string> err;
  const HelperStreams streams{.out = [&](std::string_view line) { out.emplace_back(line); },
                              .err = [&](std::string_view line) { err.emplace_back(line); }};
  // Leaves room for about ten polls before the helper gives up.
  const HelperLimits quick{.service_wait = 200ms, .service_poll = 20ms};
  const std::vector<std::string> uninstall{"--uninstall"};
  EXPECT_EQ(helper_main(uninstall, windows_, streams, quick), 1);
  EXPECT_THAT(err, ::testing::ElementsAre("mendly-helper: the helper's service did not finish in time"));
  EXPECT_THAT(out, ::testing::IsEmpty());
  // The registration may go only after the service has stopped, so a failed stop leaves it in
  // place.
  EXPECT_TRUE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));
}

}  // namespace
}  // namespace mendly::helper
