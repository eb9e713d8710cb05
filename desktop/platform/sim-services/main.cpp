// sim-services: the simulated PC's start and shutdown of its services, as Windows does them when
// the PC starts and shuts down, for scripts that run the programs on the PC.
//   sim-services start      starts every automatic service that is stopped
//   sim-services shutdown   stops every service whose program runs on the PC, and waits until
//                           each has reported stopped and its program has ended
// The PC is the one MENDLY_SIM_PROFILE (a profile file) and MENDLY_SIM_ROOT name; both must be
// set. Both commands go through the PC's service manager, so its database says what happened.
// Prints one line per service started or stopped; exit code 1 when one could not be.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "mendly/platform/services.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/sim/sim_services.h"

namespace {

using namespace mendly;
using namespace std::chrono_literals;

// A stopping service gets the SCM's own wait for a handler; its program then has a little longer
// to end.
constexpr auto kStopWait = 30s;
constexpr auto kExitWait = 10s;
constexpr auto kPoll = 50ms;

int fail(const std::string& why) {
  fmt::print(stderr, "sim-services: {}\n", why);
  return 1;
}

bool process_ended(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int start_automatic(platform::ServiceManager& manager, const std::filesystem::path& root) {
  int rc = 0;
  for (const auto& entry : platform::sim::read_sim_services(root)) {
    if (entry.config.start_type != platform::kServiceAutoStart || entry.delete_pending ||
        entry.status.current_state != platform::service_state::stopped) {
      continue;
    }
    const std::string& name = entry.config.name;
    auto service = manager.open_service(name, platform::service_access::start);
    auto started = service ? (*service)->start() : std::unexpected(service.error());
    if (!started) {
      rc = fail(fmt::format("could not start {}: {}", name, started.error().rendered()));
      continue;
    }
    fmt::print("started {}\n", name);
  }
  return rc;
}

// Waits until the service reads as stopped and the program it ran has ended.
bool wait_stopped(platform::ServiceHandle& service, std::optional<std::uint32_t> pid) {
  const auto stop_by = std::chrono::steady_clock::now() + kStopWait;
  for (;;) {
    auto status = service.query_status();
    if (status && status->current_state == platform::service_state::stopped) break;
    if (std::chrono::steady_clock::now() >= stop_by) return false;
    std::this_thread::sleep_for(kPoll);
  }
  if (!pid) return true;
  const auto exit_by = std::chrono::steady_clock::now() + kExitWait;
  while (!process_ended(*pid)) {
    if (std::chrono::steady_clock::now() >= exit_by) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

int shutdown(platform::ServiceManager& manager, const std::filesystem::path& root) {
  int rc = 0;
  for (const auto& entry : platform::sim::read_sim_services(root)) {
    if (entry.status.current_state == platform::service_state::stopped) continue;
    // Windows' own services of the profile (the Spooler, the audio services) live in shared
    // processes that have no program here: they end with the PC itself, and no handler would
    // ever answer their stop (1053), which is no failure of the shutdown.
    if (!entry.process_id) continue;
    const std::string& name = entry.config.name;
    auto service =
        manager.open_service(name, platform::service_access::stop | platform::service_access::query_status);
    if (!service) {
      rc = fail(fmt::format("could not open {}: {}", name, service.error().rendered()));
      continue;
    }
    if (auto stopping = (*service)->control(platform::service_control::stop); !stopping) {
      rc = fail(fmt::format("could not stop {}: {}", name, stopping.error().rendered()));
      continue;
    }
    if (!wait_stopped(**service, entry.process_id)) {
      rc = fail(fmt::format("{} did not stop within {} s", name,
                            std::chrono::duration_cast<std::chrono::seconds>(kStopWait + kExitWait).count()));
      continue;
    }
    fmt::print("stopped {}\n", name);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command != "start" && command != "shutdown") {
    fmt::print(stderr, "usage: sim-services start|shutdown\n");
    return 2;
  }
  const char* profile = std::getenv("MENDLY_SIM_PROFILE");
  const char* root = std::getenv("MENDLY_SIM_ROOT");
  if (profile == nullptr || *profile == '\0' || root == nullptr || *root == '\0') {
    return fail("set MENDLY_SIM_PROFILE and MENDLY_SIM_ROOT to the PC's profile file and folder");
  }
  auto pc = platform::sim::SimPc::open_file(profile, root);
  if (!pc) return fail(fmt::format("the simulated PC could not be opened: {}", pc.error().message));
  const platform::Platform windows = platform::sim::make_sim_platform(**pc);
  // The PC's own start and shutdown act as the system, which may start and stop any service.
  platform::sim::mark_elevated(*windows.processes);
  auto manager = windows.services->open_manager(platform::manager_access::connect);
  if (!manager) return fail(fmt::format("the service manager could not be opened: {}", manager.error().rendered()));
  return command == "start" ? start_automatic(**manager, (*pc)->root()) : shutdown(**manager, (*pc)->root());
}
