// A program for the tests of the simulated PC's services and shell, written for them since no
// program of ours is a plain service. It opens the PC that MENDLY_SIM_PROFILE and MENDLY_SIM_ROOT
// name, as every program the PC starts does.
//   sim_program                      the service "TestService": reports start pending, running
//                                    (accepting stop), and stopped after a stop; answers
//                                    interrogate with 0 and every other control with 120
//   sim_program --elevated EXIT      prints "elevated" or "not elevated" and ends with EXIT
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "mendly/platform/processes.h"
#include "mendly/platform/services.h"
#include "mendly/platform/sim/sim_pc.h"

namespace {

using namespace mendly::platform;

int run_service(Services& services) {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::shared_ptr<ServiceStatusHandle> status;
  auto dispatched = services.run_dispatcher("TestService", [&] {
    auto handle =
        services.register_control_handler("TestService", [&](std::uint32_t control) -> std::uint32_t {
          if (control == service_control::interrogate) return 0;
          if (control != service_control::stop) return 120;
          status->report({.current_state = service_state::stop_pending, .check_point = 1, .wait_hint = 1000});
          std::lock_guard lock(mutex);
          stop = true;
          changed.notify_all();
          return 0;
        });
    if (!handle) return;
    status = *handle;
    status->report({.current_state = service_state::start_pending, .check_point = 1, .wait_hint = 1000});
    status->report({.current_state = service_state::running, .controls_accepted = service_accept::stop});
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop; });
    status->report({.current_state = service_state::stopped});
  });
  if (!dispatched) {
    std::printf("dispatcher: %u\n", dispatched.error().code);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto pc = sim::SimPc::from_environment({});
  if (!pc) {
    std::printf("no PC: %s\n", pc.error().message.c_str());
    return 9;
  }
  if (argc == 3 && std::string(argv[1]) == "--elevated") {
    auto elevated = (*pc)->processes()->is_elevated();
    std::printf("%s\n", elevated && *elevated ? "elevated" : "not elevated");
    return std::atoi(argv[2]);
  }
  return run_service(*(*pc)->services());
}
