// What one run of mendly-helper does, chosen by its first argument.
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <thread>
#include <variant>

#include "mendly/common/trusted_keys.h"
#include "mendly/common/windows_paths.h"
#include "mendly/helper/helper_main.h"
#include "mendly/helper/service.h"
#include "mendly/platform/services.h"
#include "mendly/platform/win_errors.h"

namespace mendly::helper {
namespace {

using platform::ServiceHandle;
using platform::ServiceManager;
namespace manager_access = platform::manager_access;
namespace service_access = platform::service_access;
namespace win_error = platform::win_error;

constexpr std::string_view kDisplayName = "Mendly Helper";
constexpr std::string_view kDescription =
    "Runs the fixes of Mendly that need administrator rights: only for the Mendly app beside it, only from "
    "its "
    "signed list of fixes.";
constexpr std::string_view kPipeUsage = "--pipe needs a pipe name, such as \\\\.\\pipe\\mendly-helper-dev";

// "{system's description} (os error {code})".
std::string os_error_text(std::uint32_t code) {
  return platform::os_error("", code).rendered();
}

using Failure = std::string;
// Kept apart from Failure so that uninstall, start and stop can treat a missing service as a
// normal result and end with 0.
struct NotInstalled {};

// The caller names the access it needs: looking up a service takes connect alone, while install
// also asks for create_service.
std::expected<std::unique_ptr<ServiceManager>, Failure> open_service_manager(platform::Services& services,
                                                                             std::uint32_t access) {
  auto manager = services.open_manager(access);
  if (!manager)
    return std::unexpected("cannot open the service manager: " + os_error_text(manager.error().code));
  return std::move(*manager);
}

// Gives one of three answers: an open handle, NotInstalled, or a failure text ready to print.
// `access` must cover everything the caller will later do with the handle, because the rights are
// fixed when it is opened.
std::expected<std::variant<std::unique_ptr<ServiceHandle>, NotInstalled>, Failure> open_helper_service(
    platform::Services& services, std::uint32_t access) {
  auto manager = open_service_manager(services, manager_access::connect);
  if (!manager) return std::unexpected(manager.error());
  auto service = (*manager)->open_service(kServiceName, access);
  // The manager's handle goes before the answer, the service's stays with the caller.
  manager->reset();
  if (!service) {
    // Only this one code means that the service is absent. Others, such as access denied, stay
    // failures, so a caller without rights is not told "not installed".
    if (service.error().code == win_error::service_does_not_exist) return NotInstalled{};
    return std::unexpected("cannot open the helper's service: " + os_error_text(service.error().code));
  }
  return std::move(*service);
}

// Polls until the service reports exactly `wanted`. Any other state, pending or final, just keeps
// the wait going until the deadline, and a failed query ends it at once. The handle needs
// query_status access.
std::expected<void, Failure> wait_for_service_state(ServiceHandle& service, std::uint32_t wanted,
                                                    const HelperLimits& limits) {
  // The steady clock keeps the wait's length right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + limits.service_wait;
  for (;;) {
    auto status = service.query_status();
    if (!status) return std::unexpected(os_error_text(status.error().code));
    if (status->current_state == wanted) return {};
    // Checked after the query, so the state is read at least once even with a zero wait, and once
    // more after the last sleep. With 30,000 ms and a 200 ms poll that is about 150 rounds, and
    // the end may come up to one poll late.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("the helper's service did not finish in time"));
    }
    std::this_thread::sleep_for(limits.service_poll);
  }
}

std::expected<void, Failure> stop_helper_service(ServiceHandle& service, const HelperLimits& limits) {
  auto stopped = service.control(platform::service_control::stop);
  // A service that is not active is already where the caller wants it, so this error goes on to
  // the wait, whose first query then confirms the stopped state.
  if (!stopped && stopped.error().code != win_error::service_not_active) {
    return std::unexpected("cannot stop the helper: " + os_error_text(stopped.error().code));
  }
  return wait_for_service_state(service, platform::service_state::stopped, limits);
}

std::expected<void, Failure> start_helper_service(ServiceHandle& service, const HelperLimits& limits) {
  auto started = service.start();
  // Already running is no failure here. Windows also gives this code while a service is still
  // starting, which is why the wait below follows in either case.
  if (!started && started.error().code != win_error::service_already_running) {
    return std::unexpected("cannot start the helper: " + os_error_text(started.error().code));
  }
  return wait_for_service_state(service, platform::service_state::running, limits);
}

// One run's commands; each public command method prints its own result and returns the process's
// exit code. It only borrows the platform, streams and limits, so it must not outlive the
// helper_main call that made it.
class Command {
 public:
  Command(const platform::Platform& windows, const HelperStreams& streams, const HelperLimits& limits)
      : windows_(windows), streams_(streams), limits_(limits) {}

  int done(std::string_view result) const {
    streams_.out(fmt::format("mendly-helper: {}", result));
    return 0;
  }
  int failed(std::string_view failure) const {
    streams_.err(fmt::format("mendly-helper: {}", failure));
    return 1;
  }

  // Registers the service or, when it exists, updates its registration, then starts it, so it can
  // be run again. The location check comes before the manager is opened, so a refused install
  // changes nothing. A failure after registration leaves the service registered.
  int install() const {
    auto program = windows_.processes->own_image_path();
    if (!program) return failed(program.error().rendered());
    if (!common::is_under_program_files(*windows_.known_folders, *windows_.file_paths, *program)) {
      return failed("The helper installs only with Mendly installed for everyone, in Program Files.");
    }
    // The quotes keep a path with spaces whole. Without them Windows could read C:\Program
    // Files\Mendly\helper.exe as the program C:\Program with arguments.
    const std::string binary_path = "\"" + *program + "\"";
    auto manager =
        open_service_manager(*windows_.services, manager_access::connect | manager_access::create_service);
    if (!manager) return failed(manager.error());

    std::unique_ptr<ServiceHandle> service;
    auto created =
        (*manager)->create_service(platform::ServiceConfig{.name = std::string(kServiceName),
                                                           .display_name = std::string(kDisplayName),
                                                           .service_type = platform::kServiceWin32OwnProcess,
                                                           .start_type = platform::kServiceAutoStart,
                                                           .error_control = platform::kServiceErrorNormal,
                                                           .binary_path = binary_path},
                                   service_access::all);
    if (created) {
      service = std::move(*created);
    } else if (created.error().code == win_error::service_exists) {
      auto existing = open_helper_service(*windows_.services, service_access::all);
      if (!existing) return failed(existing.error());
      // The service existed when creation was tried but was removed before it could be opened.
      if (std::holds_alternative<NotInstalled>(*existing)) return failed("the helper's service went away");
      service = std::move(std::get<std::unique_ptr<ServiceHandle>>(*existing));
      // Points an existing registration at the program now running, which may lie in another
      // folder than the one registered before.
      auto changed = service->change_config({.start_type = platform::kServiceAutoStart,
                                             .binary_path = binary_path,
                                             .display_name = std::string(kDisplayName)});
      if (!changed) return failed("cannot update the helper: " + os_error_text(changed.error().code));
    } else {
      return failed("cannot register the helper: " + os_error_text(created.error().code));
    }
    // Releases the manager before the wait for running, which may take the whole service_wait; the
    // service handle stays usable without it.
    manager->reset();

    // Neither result is reported: the service works without them.
    static_cast<void>(service->set_description(kDescription));
    // Two restarts, with the failure count cleared after 86,400 seconds, one day. Windows repeats
    // the last action for further failures, so a third one also leads to a restart.
    static_cast<void>(
        service->set_failure_actions({.reset_period_s = 86'400,
                                      .actions = {{platform::FailureActionType::restart, 5'000},
                                                  {platform::FailureActionType::restart, 5'000}}}));
    if (auto running = start_helper_service(*service, limits_); !running) return failed(running.error());
    return done("installed and running");
  }

  // A missing service counts as success, so a repeated uninstall also ends with 0. The three
  // rights match the steps: stop for the control, query_status for the wait, remove for the
  // deletion.
  int uninstall() const {
    auto opened = open_helper_service(
        *windows_.services, service_access::remove | service_access::stop | service_access::query_status);
    if (!opened) return failed(opened.error());
    if (std::holds_alternative<NotInstalled>(*opened)) return done("not installed");
    auto& service = std::get<std::unique_ptr<ServiceHandle>>(*opened);
    // Stopping comes first because Windows only marks a running service for deletion and keeps it
    // until it ends. If the stop fails or times out, the service stays registered.
    if (auto stopped = stop_helper_service(*service, limits_); !stopped) return failed(stopped.error());
    if (auto removed = service->remove(); !removed) {
      return failed("cannot remove the helper: " + os_error_text(removed.error().code));
    }
    return done("removed");
  }

  // Needs query_status besides start, since success is reported only once the service is seen
  // running.
  int start() const {
    auto opened =
        open_helper_service(*windows_.services, service_access::start | service_access::query_status);
    if (!opened) return failed(opened.error());
    if (std::holds_alternative<NotInstalled>(*opened)) return done("not installed");
    if (auto running = start_helper_service(*std::get<std::unique_ptr<ServiceHandle>>(*opened), limits_);
        !running) {
      return failed(running.error());
    }
    return done("running");
  }

  int stop() const {
    auto opened =
        open_helper_service(*windows_.services, service_access::stop | service_access::query_status);
    if (!opened) return failed(opened.error());
    if (std::holds_alternative<NotInstalled>(*opened)) return done("not installed");
    if (auto stopped = stop_helper_service(*std::get<std::unique_ptr<ServiceHandle>>(*opened), limits_);
        !stopped) {
      return failed(stopped.error());
    }
    return done("stopped");
  }

  // Serves in the foreground under the given pipe name, with the policy read once from the
  // environment before any client is accepted.
  int serve_console(const std::string& pipe_name) const {
    const PeerPolicy policy = peer_policy_from_env(windows_);
    auto state = std::make_shared<HelperServerState>(std::string(common::builtin_trusted_keys()));
    streams_.err(
        fmt::format("mendly-helper {} serving {} ({})", kHelperVersion, pipe_name, policy_text(policy)));
    // The null stop event means nothing here can ask the server to stop, so it runs until an error
    // or until the process is ended.
    auto served = serve_pipe(pipe_name, policy, std::move(state), nullptr, connections(), limits_.server);
    if (!served) {
      streams_.err("helper stopped: " + served.error().text);
      return 1;
    }
    return 0;
  }

  // Hands this process to the service dispatcher, which calls service_main. The callback borrows
  // `service` and `context` from this frame, so both must stay alive until service_main has
  // returned.
  int run_service() const {
    ServiceContext service;
    const ConnectionContext context = connections();
    auto dispatched = windows_.services->run_dispatcher(
        kServiceName, [&service, &context, this] { service_main(service, context, limits_.server); });
    // The usual cause is a start from a console, where Windows gives 1063; the line then shows
    // (1063) and points to --pipe.
    if (!dispatched) {
      streams_.err(
          fmt::format("mendly-helper runs as a Windows service ({}); for a console, use --pipe <name>",
                      dispatched.error().code));
      return 2;
    }
    // Says only that the dispatcher ended normally. How the server ended is reported by
    // service_main through the service status, not by this exit code.
    return 0;
  }

 private:
  // Builds a context with its own platform value, limits and error writer, so it does not refer
  // back to this Command.
  ConnectionContext connections() const {
    return ConnectionContext{.windows = windows_, .limits = limits_.connection, .error_line = streams_.err};
  }

  const platform::Platform& windows_;
  const HelperStreams& streams_;
  const HelperLimits& limits_;
};

}  // namespace

// Picks the command from the first argument and returns its exit code; 2 marks wrong usage, or a
// service run that had no dispatcher.
int helper_main(std::span<const std::string> args, const platform::Platform& windows,
                const HelperStreams& streams, const HelperLimits& limits) {
  const Command command(windows, streams, limits);
  // The service manager starts the program this way, because install registers the quoted path
  // without arguments.
  if (args.empty()) return command.run_service();
  const std::string& first = args.front();
  if (first == "--version") {
    streams.out(fmt::format("mendly-helper {}", kHelperVersion));
    return 0;
  }
  if (first == "--pipe") {
    // Checked before args[1] is read. The name itself is passed on as given, even when it is empty
    // or looks like another switch.
    if (args.size() < 2) {
      streams.err(kPipeUsage);
      return 2;
    }
    return command.serve_console(args[1]);
  }
  if (first == "--install") return command.install();
  if (first == "--uninstall") return command.uninstall();
  if (first == "--start") return command.start();
  if (first == "--stop") return command.stop();
  streams.err("unknown argument: " + first);
  return 2;
}

}  // namespace mendly::helper
