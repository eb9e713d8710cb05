#pragma once
// The simulated PC's Service Control Manager (the port is mendly/platform/services.h).
//
// - Its database is <state>/services.json, shared by every process of the PC under the lock
//   <state>/services.lock; the profile's "services" seed it the first time. Names compare
//   without ASCII letter case.
// - Access: opening the manager to create services, or a service to change, start, stop or
//   delete it, needs an elevated caller (Processes::is_elevated), else 5, as the default
//   security of the SCM and its services has it; querying needs nothing.
// - start() runs the service's program (the first quoted or space-free part of its command line,
//   a Windows path of the PC) as a process of the PC, elevated, in the Windows System32 folder,
//   its output appended to <state>/logs/<name>.log; the database keeps its process id. That
//   process, and no other, reaches the dispatcher (others get 1063): it carries the start's
//   token in MENDLY_SIM_SERVICE.
// - The dispatcher takes controls through a pipe of its own under <state>/scm and calls the
//   handler on its thread; control() waits up to 30 s for the handler's answer (1053 after).
// - Status reports land in the database, each also added to the service's list of reports
//   (emptied at each start), so tests can read the sequence a service reported.
// - A service whose process has ended without reporting stopped reads as stopped with 1067.
//   Failure actions are kept, not carried out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/base/expected.h"
#include "mendly/platform/services.h"

namespace mendly::platform::sim {

inline constexpr const char* kServiceVariable = "MENDLY_SIM_SERVICE";

// One service of the database as tests look at it.
struct SimServiceEntry {
  ServiceConfig config;
  std::optional<std::string> description;
  std::optional<FailureActions> failure_actions;
  ServiceStatus status;
  std::optional<std::uint32_t> process_id;  // of the program started last, while it is the service
  bool delete_pending = false;
  std::vector<ServiceStatus> reports;
};

[[nodiscard]] std::optional<SimServiceEntry> read_sim_service(const std::filesystem::path& sim_root,
                                                              std::string_view name);

// Every service of the database, in its order; none when there is no database yet.
[[nodiscard]] std::vector<SimServiceEntry> read_sim_services(const std::filesystem::path& sim_root);

// For tests that run a service's main in their own process: plays the SCM's start of service
// `name` with this process as its program, so that `services` (the PC's port) lets it reach the
// dispatcher. The service must exist and be stopped.
[[nodiscard]] base::Result<void> start_service_here(Services& services, std::string_view name);

}  // namespace mendly::platform::sim
