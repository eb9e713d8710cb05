#pragma once
// Services: the Service Control Manager (SCM), from both sides. A program that manages a service
// opens the manager and the service and asks for changes; the program that is the service hands
// itself to the dispatcher, registers a control handler and reports its status.
//
// What callers rely on:
// - Numbers are Windows' own (SERVICE_*, SC_MANAGER_*, the states and controls below), and a
//   failure carries the Windows error number: 5 for access the caller may not have, 1060 for a
//   service that does not exist, 1073 for creating one that does, 1056 for starting a running
//   one, 1062 for a control to a stopped one, 1061 for a control the service's state does not
//   allow, 1052 for a control the service does not accept, 1072 once it is marked for deletion.
// - Handles own what they use and outlive the Services backend that made them; dropping a handle
//   closes it (CloseServiceHandle). Calls on one handle come from one thread at a time.
// - Service and manager handles change nothing by being opened; the access asked for is checked
//   when they are opened, as the SCM checks it.
// - run_dispatcher returns only when the service has ended: service_main has returned. A program
//   the SCM did not start gets 1063 at once.
// - The control handler runs on the dispatcher's thread (the one that called run_dispatcher),
//   concurrently with service_main; what it returns is what ControlService's caller sees.
// - report() is fire and forget, as SetServiceStatus's result is not looked at by services.
//
// Win32: OpenSCManagerW(nullptr /*local*/, nullptr /*active database*/, access), OpenServiceW,
// CreateServiceW (no load-order group, tag, dependencies, account or password: LocalSystem),
// ChangeServiceConfigW (SERVICE_NO_CHANGE and nullptr for what is left alone),
// ChangeServiceConfig2W with SERVICE_CONFIG_DESCRIPTION and SERVICE_CONFIG_FAILURE_ACTIONS,
// StartServiceW (no arguments), ControlService, QueryServiceStatus, QueryServiceConfigW, DeleteService,
// CloseServiceHandle; StartServiceCtrlDispatcherW with one SERVICE_TABLE_ENTRYW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

namespace manager_access {
inline constexpr std::uint32_t connect = 0x0001;         // SC_MANAGER_CONNECT
inline constexpr std::uint32_t create_service = 0x0002;  // SC_MANAGER_CREATE_SERVICE
}  // namespace manager_access

namespace service_access {
inline constexpr std::uint32_t query_config = 0x0001;   // SERVICE_QUERY_CONFIG
inline constexpr std::uint32_t change_config = 0x0002;  // SERVICE_CHANGE_CONFIG
inline constexpr std::uint32_t query_status = 0x0004;   // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t start = 0x0010;          // SERVICE_START
inline constexpr std::uint32_t stop = 0x0020;           // SERVICE_STOP
inline constexpr std::uint32_t interrogate = 0x0080;    // SERVICE_INTERROGATE
inline constexpr std::uint32_t remove = 0x00010000;     // DELETE
inline constexpr std::uint32_t all = 0x000F01FF;        // SERVICE_ALL_ACCESS
}  // namespace service_access

namespace service_state {
inline constexpr std::uint32_t stopped = 1;           // SERVICE_STOPPED
inline constexpr std::uint32_t start_pending = 2;     // SERVICE_START_PENDING
inline constexpr std::uint32_t stop_pending = 3;      // SERVICE_STOP_PENDING
inline constexpr std::uint32_t running = 4;           // SERVICE_RUNNING
inline constexpr std::uint32_t continue_pending = 5;  // SERVICE_CONTINUE_PENDING
inline constexpr std::uint32_t pause_pending = 6;     // SERVICE_PAUSE_PENDING
inline constexpr std::uint32_t paused = 7;            // SERVICE_PAUSED
}  // namespace service_state

namespace service_control {
inline constexpr std::uint32_t stop = 1;         // SERVICE_CONTROL_STOP
inline constexpr std::uint32_t pause = 2;        // SERVICE_CONTROL_PAUSE
inline constexpr std::uint32_t resume = 3;       // SERVICE_CONTROL_CONTINUE
inline constexpr std::uint32_t interrogate = 4;  // SERVICE_CONTROL_INTERROGATE
inline constexpr std::uint32_t shutdown = 5;     // SERVICE_CONTROL_SHUTDOWN
}  // namespace service_control

namespace service_accept {
inline constexpr std::uint32_t stop = 0x1;            // SERVICE_ACCEPT_STOP
inline constexpr std::uint32_t pause_continue = 0x2;  // SERVICE_ACCEPT_PAUSE_CONTINUE
inline constexpr std::uint32_t shutdown = 0x4;        // SERVICE_ACCEPT_SHUTDOWN
}  // namespace service_accept

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;    // SERVICE_WIN32_OWN_PROCESS
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;  // SERVICE_WIN32_SHARE_PROCESS
inline constexpr std::uint32_t kServiceAutoStart = 2;           // SERVICE_AUTO_START
inline constexpr std::uint32_t kServiceDemandStart = 3;         // SERVICE_DEMAND_START
inline constexpr std::uint32_t kServiceDisabled = 4;            // SERVICE_DISABLED
inline constexpr std::uint32_t kServiceErrorNormal = 1;         // SERVICE_ERROR_NORMAL

// SERVICE_STATUS, field for field.
struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = service_state::stopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// What CreateServiceW is given.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t start_type = kServiceAutoStart;
  std::uint32_t error_control = kServiceErrorNormal;
  std::string binary_path;  // the command line the SCM starts: a program path, quoted, and arguments
};

// What ChangeServiceConfigW changes; everything absent stays as it is.
struct ServiceConfigChange {
  std::optional<std::uint32_t> start_type;
  std::optional<std::string> binary_path;
  std::optional<std::string> display_name;
};

enum class FailureActionType : std::uint32_t { none = 0, restart = 1, reboot = 2, run_command = 3 };

struct FailureAction {
  FailureActionType type = FailureActionType::none;
  std::uint32_t delay_ms = 0;
  friend bool operator==(const FailureAction&, const FailureAction&) = default;
};

// SERVICE_FAILURE_ACTIONSW without a reboot message or a command.
struct FailureActions {
  std::uint32_t reset_period_s = 0;
  std::vector<FailureAction> actions;
  friend bool operator==(const FailureActions&, const FailureActions&) = default;
};

class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;

  [[nodiscard]] virtual OsResult<void> change_config(const ServiceConfigChange& change) = 0;
  [[nodiscard]] virtual OsResult<void> set_description(std::string_view description) = 0;
  [[nodiscard]] virtual OsResult<void> set_failure_actions(const FailureActions& actions) = 0;
  // Starts the service's program with no arguments; returns once the program runs.
  [[nodiscard]] virtual OsResult<void> start() = 0;
  // Sends a control and gives the status the service has then.
  [[nodiscard]] virtual OsResult<ServiceStatus> control(std::uint32_t control) = 0;
  [[nodiscard]] virtual OsResult<ServiceStatus> query_status() = 0;
  // QueryServiceConfigW: what the SCM holds of the service (needs SERVICE_QUERY_CONFIG).
  [[nodiscard]] virtual OsResult<ServiceConfig> query_config() = 0;
  // Marks the service for deletion; it goes once it has stopped.
  [[nodiscard]] virtual OsResult<void> remove() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  [[nodiscard]] virtual OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                                              std::uint32_t access) = 0;
  // The new service, stopped, opened with `access`.
  [[nodiscard]] virtual OsResult<std::unique_ptr<ServiceHandle>> create_service(const ServiceConfig& config,
                                                                                std::uint32_t access) = 0;
};

// The service's side: the handle from registering the control handler.
class ServiceStatusHandle {
 public:
  virtual ~ServiceStatusHandle() = default;
  virtual void report(const ServiceStatus& status) noexcept = 0;
};

// The service's main function (its arguments are not passed on: no caller uses them) and its
// control handler: (control) -> a Windows error number, 0 for done.
using ServiceMain = std::function<void()>;
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

class Services {
 public:
  virtual ~Services() = default;

  [[nodiscard]] virtual OsResult<std::unique_ptr<ServiceManager>> open_manager(std::uint32_t access) = 0;

  // Connects this program to the SCM as the one service `name` and runs `main` on a thread of
  // its own until it returns.
  [[nodiscard]] virtual OsResult<void> run_dispatcher(std::string_view name, ServiceMain main) = 0;

  // From inside `main`: the handler for controls of service `name`. 1083 outside a dispatcher
  // of that service.
  [[nodiscard]] virtual OsResult<std::shared_ptr<ServiceStatusHandle>> register_control_handler(
      std::string_view name, ServiceControlHandler handler) = 0;
};

}  // namespace mendly::platform
