// The Service Control Manager of the simulated PC (see mendly/platform/sim/sim_services.h).
#include "mendly/platform/sim/sim_services.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_elevation.h"
#include "sim_launch.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What only an elevated caller may ask of a service: change, start, stop, pause and delete it,
// and change its security.
constexpr std::uint32_t kElevatedServiceAccess = service_access::change_config | service_access::start |
                                                 service_access::stop | 0x0040 /*SERVICE_PAUSE_CONTINUE*/ |
                                                 service_access::remove | 0x00040000 /*WRITE_DAC*/ |
                                                 0x00080000 /*WRITE_OWNER*/;
// Same bit as the SERVICE_PAUSE_CONTINUE part of kElevatedServiceAccess, so a handle that may
// pause or resume a service can only be opened by an elevated caller.
constexpr std::uint32_t kPauseContinueAccess = 0x0040;
constexpr std::uint32_t kStartWaitHint = 2000;  // what the SCM reports for a start until the service does
constexpr auto kControlWait = 30s;              // the SCM's wait for a handler

// One service as it is stored. `token` is set when a start begins and cleared when the run ends,
// so it names one run: the launched process proves with it that it belongs to the current start.
// `pid` and `process_start` go together, because a pid alone may be given to a later process.
// `reports` collects the statuses the service sent since its last start.
struct Entry {
  ServiceConfig config;
  std::optional<std::string> description;
  std::optional<FailureActions> failure_actions;
  ServiceStatus status;
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> process_start;
  std::optional<std::string> token;
  bool delete_pending = false;
  std::vector<ServiceStatus> reports;
};

struct Database {
  std::vector<Entry> services;
};

// The member names here must match the ones status_from_json reads. A renamed member would
// silently come back as its fallback.
json status_to_json(const ServiceStatus& s) {
  return {{"service_type", s.service_type},
          {"current_state", s.current_state},
          {"controls_accepted", s.controls_accepted},
          {"win32_exit_code", s.win32_exit_code},
          {"service_specific_exit_code", s.service_specific_exit_code},
          {"check_point", s.check_point},
          {"wait_hint", s.wait_hint}};
}

// A missing member, a negative number or a value of another type gives the fallback instead of an
// error, so callers pick a fallback that makes sense on its own.
std::uint32_t u32_of(const json& object, const char* name, std::uint32_t fallback = 0) {
  const auto it = object.find(name);
  return it != object.end() && it->is_number_unsigned() ? it->get<std::uint32_t>() : fallback;
}

// A JSON null counts as absent, which is how entry_to_json writes an optional text that is not
// set.
std::optional<std::string> text_of(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ServiceStatus status_from_json(const json& j) {
  return ServiceStatus{.service_type = u32_of(j, "service_type", kServiceWin32OwnProcess),
                       .current_state = u32_of(j, "current_state", service_state::stopped),
                       .controls_accepted = u32_of(j, "controls_accepted"),
                       .win32_exit_code = u32_of(j, "win32_exit_code"),
                       .service_specific_exit_code = u32_of(j, "service_specific_exit_code"),
                       .check_point = u32_of(j, "check_point"),
                       .wait_hint = u32_of(j, "wait_hint")};
}

// Optional parts that are not set are written as null, and entry_from_json leaves them unset
// again, so an absent description stays different from an empty one.
json entry_to_json(const Entry& e) {
  json failure = nullptr;
  if (e.failure_actions) {
    json actions = json::array();
    for (const auto& a : e.failure_actions->actions) {
      actions.push_back({{"type", static_cast<std::uint32_t>(a.type)}, {"delay_ms", a.delay_ms}});
    }
    failure = {{"reset_period_s", e.failure_actions->reset_period_s}, {"actions", std::move(actions)}};
  }
  json reports = json::array();
  for (const auto& r : e.reports) reports.push_back(status_to_json(r));
  return {{"name", e.config.name},
          {"display_name", e.config.display_name},
          {"service_type", e.config.service_type},
          {"start_type", e.config.start_type},
          {"error_control", e.config.error_control},
          {"binary_path", e.config.binary_path},
          {"description", e.description ? json(*e.description) : json(nullptr)},
          {"failure_actions", std::move(failure)},
          {"status", status_to_json(e.status)},
          {"pid", e.pid ? json(*e.pid) : json(nullptr)},
          {"process_start", e.process_start ? json(*e.process_start) : json(nullptr)},
          {"token", e.token ? json(*e.token) : json(nullptr)},
          {"delete_pending", e.delete_pending},
          {"reports", std::move(reports)}};
}

// Reads leniently: a member that is missing or of the wrong type leaves its default in place, and
// one odd entry does not make the whole database unreadable.
Entry entry_from_json(const json& j) {
  Entry e;
  e.config.name = text_of(j, "name").value_or("");
  e.config.display_name = text_of(j, "display_name").value_or("");
  e.config.service_type = u32_of(j, "service_type", kServiceWin32OwnProcess);
  e.config.start_type = u32_of(j, "start_type", kServiceDemandStart);
  e.config.error_control = u32_of(j, "error_control", kServiceErrorNormal);
  e.config.binary_path = text_of(j, "binary_path").value_or("");
  e.description = text_of(j, "description");
  // An object means actions are set, even when its list is empty. Null or a missing member leaves
  // `failure_actions` unset.
  if (const auto f = j.find("failure_actions"); f != j.end() && f->is_object()) {
    FailureActions actions{.reset_period_s = u32_of(*f, "reset_period_s"), .actions = {}};
    if (const auto list = f->find("actions"); list != f->end() && list->is_array()) {
      for (const auto& a : *list) {
        actions.actions.push_back({static_cast<FailureActionType>(u32_of(a, "type")), u32_of(a, "delay_ms")});
      }
    }
    e.failure_actions = std::move(actions);
  }
  if (const auto s = j.find("status"); s != j.end() && s->is_object()) e.status = status_from_json(*s);
  if (const auto p = j.find("pid"); p != j.end() && p->is_number_integer()) e.pid = p->get<std::int64_t>();
  // Without a stored start time, refresh can only check that some process has the pid, not that it
  // is the same one.
  if (const auto p = j.find("process_start"); p != j.end() && p->is_number_unsigned()) {
    e.process_start = p->get<std::uint64_t>();
  }
  e.token = text_of(j, "token");
  if (const auto d = j.find("delete_pending"); d != j.end() && d->is_boolean())
    e.delete_pending = d->get<bool>();
  if (const auto list = j.find("reports"); list != j.end() && list->is_array()) {
    for (const auto& r : *list) e.reports.push_back(status_from_json(r));
  }
  return e;
}

std::filesystem::path database_file(const std::filesystem::path& state) {
  return state / "services.json";
}

// There are three outcomes: an error, an empty optional when nothing has been stored yet, and a
// database, which may hold no services. make_sim_services seeds only in the second case, so the
// difference must be kept.
OsResult<std::optional<Database>> read_database(const std::filesystem::path& state) {
  auto bytes = read_state_file(database_file(state));
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Database>{};
  auto document = base::json::parse_strict(**bytes);
  // A database that cannot be read is no database anyone can use: the SCM cannot start.
  if (!document || !document->is_object())
    return std::unexpected(os_error("OpenSCManagerW", win_error::invalid_data));
  Database db;
  if (const auto list = document->find("services"); list != document->end() && list->is_array()) {
    for (const auto& entry : *list) db.services.push_back(entry_from_json(entry));
  }
  return std::optional<Database>(std::move(db));
}

// Takes no lock itself. The caller must hold services.lock from its read to this write, or a
// change made by another process in between is lost. Mode 0600 keeps the start tokens readable by
// the owner alone.
OsResult<void> write_database(const std::filesystem::path& state, const Database& db) {
  json list = json::array();
  for (const auto& e : db.services) list.push_back(entry_to_json(e));
  const json document = {{"format", 1}, {"services", std::move(list)}};
  return write_state_file(database_file(state), document.dump(1), 0600);
}

// Names are compared without regard to ASCII case, so "Spooler" and "SPOOLER" are one service. The
// pointer goes into `db.services` and must not be used after an entry is added or erased.
Entry* find_entry(Database& db, std::string_view name) {
  const auto it = std::ranges::find_if(
      db.services, [&](const Entry& e) { return base::text::equals_ignore_ascii_case(e.config.name, name); });
  return it == db.services.end() ? nullptr : &*it;
}

// Matches by address, not by name, so `entry` must point into this database. The pointer is no
// longer usable afterwards.
void erase_entry(Database& db, const Entry* entry) {
  std::erase_if(db.services, [&](const Entry& e) { return &e == entry; });
}

// Ends a run whose program did not report it. Clearing the token makes SimStatusHandle ignore any
// late report from that run, while the collected reports and `delete_pending` stay as they are.
void mark_ended(Entry& e, std::uint32_t exit_code) {
  e.status = ServiceStatus{.service_type = e.config.service_type,
                           .current_state = service_state::stopped,
                           .win32_exit_code = exit_code};
  e.pid.reset();
  e.process_start.reset();
  e.token.reset();
}

// A service whose program has ended without saying so has stopped, as the SCM finds when the
// process goes.
void refresh(Database& db) {
  for (auto& e : db.services) {
    // An entry without a pid is left alone. That covers a start whose process is not recorded yet,
    // and a service that the profile declares as running with no program behind it.
    if (e.status.current_state == service_state::stopped || !e.pid) continue;
    const auto ticks = process_start_ticks(static_cast<pid_t>(*e.pid));
    // The start time guards against a reused pid. If pid 4242 was stored with 1000 ticks and the
    // process now at 4242 has 5000, it is another process and the service has ended.
    if (!ticks || (e.process_start && *ticks != *e.process_start)) mark_ended(e, win_error::process_aborted);
  }
  // Completes a deletion that had to wait for the service to stop. This runs after the loop above
  // so that a service just found dead is removed in the same pass.
  std::erase_if(db.services, [](const Entry& e) {
    return e.delete_pending && e.status.current_state == service_state::stopped;
  });
}

// Runs `change` on the database under its lock and writes it back when `change` succeeds.
template <typename T, typename F>
OsResult<T> with_database(const std::filesystem::path& state, F&& change) {
  // The lock is held until this function returns, which makes the read, the change and the write
  // one step for all processes that share the state folder. `change` must therefore not wait for
  // another process that needs the database, nor call with_database itself.
  auto lock = lock_state(state / "services.lock");
  if (!lock) return std::unexpected(lock.error());
  auto loaded = read_database(state);
  if (!loaded) return std::unexpected(loaded.error());
  Database db = loaded->value_or(Database{});
  // Refreshing first means `change` sees the true state: a service whose process has died is
  // already stopped, and can be started again.
  refresh(db);
  OsResult<T> result = change(db);
  // The write also happens when `change` returned an error, which keeps what refresh found. For
  // that reason a `change` must finish its checks before it modifies an entry. A failed write
  // takes the place of the result.
  if (auto written = write_database(state, db); !written) return std::unexpected(written.error());
  return result;
}

// The pipe name a service's dispatcher takes controls on.
std::string control_pipe_name(std::string_view service) {
  // Both ends derive the name from the service name alone, so nothing has to be exchanged first.
  // Lowercasing gives "Foo" and "FOO" the same pipe, and the first 32 hex digits of the hash give
  // a short name of fixed length whatever characters the service name has.
  return "\\\\.\\pipe\\" + base::crypto::sha256_hex(base::text::ascii_lowercase(service)).substr(0, 32);
}

std::filesystem::path control_folder(const std::filesystem::path& state) {
  return state / "scm";
}

// The program part of a command line: the quoted first part, or everything up to the first space.
std::pair<std::string, std::string> split_command_line(std::string_view line) {
  // `"C:\My App\svc.exe" --run` gives the program C:\My App\svc.exe and the rest " --run", with
  // its leading space. Without a closing quote, everything after the opening one is the program.
  if (line.starts_with('"')) {
    const auto end = line.find('"', 1);
    if (end == std::string_view::npos) return {std::string(line.substr(1)), {}};
    return {std::string(line.substr(1, end - 1)), std::string(line.substr(end + 1))};
  }
  // Without quotes the first space ends the program, so `svc.exe --run` gives "svc.exe" and
  // "--run". A path that contains spaces must be quoted.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {std::string(line), {}};
  return {std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

// What the manager, the service handles and the status handles share. It is held as a shared
// pointer to const, so a handle stays usable after the object that made it is gone.
struct ScmContext {
  std::filesystem::path state;
  SimPaths paths;
  std::filesystem::path profile_file;
  std::string system32;
  std::shared_ptr<Processes> processes;

  // A failed query counts as not elevated, so an error refuses access rather than granting it.
  [[nodiscard]] bool elevated() const {
    auto answer = processes->is_elevated();
    return answer && *answer;
  }
};

// Holds a name and the access granted at opening, never an Entry. Each call looks the service up
// again under the lock, because another process may have changed or deleted it since; a deleted
// one gives service_does_not_exist.
class SimServiceHandle final : public ServiceHandle {
 public:
  SimServiceHandle(std::shared_ptr<const ScmContext> scm, std::string name, std::uint32_t access)
      : scm_(std::move(scm)), name_(std::move(name)), access_(access) {}

  // Only the members that are set in `change` are applied; the others keep their stored values. A
  // running program is not touched, since the binary path is read at the next start.
  OsResult<void> change_config(const ServiceConfigChange& change) override {
    return edit("ChangeServiceConfigW", service_access::change_config, [&](Entry& e) {
      if (change.start_type) e.config.start_type = *change.start_type;
      if (change.binary_path) e.config.binary_path = *change.binary_path;
      if (change.display_name) e.config.display_name = *change.display_name;
    });
  }

  OsResult<void> set_description(std::string_view description) override {
    return edit("ChangeServiceConfig2W", service_access::change_config,
                [&](Entry& e) { e.description = std::string(description); });
  }

  OsResult<void> set_failure_actions(const FailureActions& actions) override {
    return edit("ChangeServiceConfig2W", service_access::change_config,
                [&](Entry& e) { e.failure_actions = actions; });
  }

  // Works in three steps: mark the entry as starting, launch the program without the lock, then
  // record the process. It returns once the program is launched, not once the service runs; the
  // service moves on from start_pending through its own reports.
  OsResult<void> start() override {
    constexpr std::string_view kCall = "StartServiceW";
    if (!allowed(service_access::start)) return std::unexpected(os_error(kCall, win_error::access_denied));
    // Both tokens are made before the entry is touched, so a failure here leaves the service
    // stopped.
    auto elevation = new_elevation_token(scm_->state);
    if (!elevation) return std::unexpected(elevation.error());
    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    auto command = with_database<std::string>(scm_->state, [&](Database& db) -> OsResult<std::string> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(kCall, win_error::service_does_not_exist));
      if (e->delete_pending) return std::unexpected(os_error(kCall, win_error::service_marked_for_delete));
      if (e->status.current_state != service_state::stopped) {
        return std::unexpected(os_error(kCall, win_error::service_already_running));
      }
      // Setting start_pending under the lock is what makes a second start at the same time fail
      // with service_already_running.
      e->status = ServiceStatus{.service_type = e->config.service_type,
                                .current_state = service_state::start_pending,
                                .wait_hint = kStartWaitHint};
      // The new token shuts out reports from an earlier run, and clearing the reports leaves only
      // those of this run.
      e->token = *token;
      e->reports.clear();
      return e->config.binary_path;
    });
    if (!command) return std::unexpected(command.error());

    // The launch happens outside the lock, because the new process takes the same lock in
    // run_dispatcher and in its status reports.
    auto [program, rest] = split_command_line(*command);
    std::error_code ec;
    std::filesystem::create_directories(scm_->state / "logs", ec);
    // kServiceVariable carries "name:token", which the SimServices constructor of the new process
    // takes apart. Without it run_dispatcher refuses to connect.
    SimLaunch launch{
        .program = program,
        .arguments = {},
        .environment = {{kServiceVariable, name_ + ":" + *token}, {kElevationVariable, *elevation}},
        .working_folder = scm_->system32,
        .log_file = scm_->state / "logs" / (base::text::ascii_lowercase(name_) + ".log")};
    // Everything after the program goes on as one argument; it is not split at spaces here.
    if (!rest.empty()) launch.arguments.push_back(rest);
    auto pid = sim_launch(scm_->paths, scm_->profile_file, launch);
    auto recorded = with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
      Entry* e = find_entry(db, name_);
      // The program may already have reported that it stopped, which clears the token, or a newer
      // start may have replaced it. In both cases this pid belongs to a finished run and must not
      // be stored.
      if (e == nullptr || e->token != *token) return std::monostate{};
      if (!pid) {
        // The service must not stay in start_pending when nothing was launched: without a pid,
        // refresh would never end it.
        mark_ended(*e, pid.error().code);
      } else if (!e->pid) {
        // Reached only if the program has not stored its own pid yet. run_dispatcher may run
        // before this step, and what it recorded is kept.
        e->pid = *pid;
        e->process_start = process_start_ticks(*pid);
      }
      return std::monostate{};
    });
    if (!pid) return std::unexpected(os_error(kCall, pid.error().code));
    // An ended child stays a zombie until its parent collects it. This comes before the check of
    // `recorded`, so the child is taken care of even when its pid could not be stored.
    reap_when_ended(*pid);
    if (!recorded) return std::unexpected(recorded.error());
    return {};
  }

  // Checks the request against the stored status first, then sends the code to the service's
  // dispatcher over its pipe and waits for the handler's answer.
  OsResult<ServiceStatus> control(std::uint32_t code) override {
    constexpr std::string_view kCall = "ControlService";
    std::uint32_t needed = service_access::interrogate;
    if (code == service_control::stop) needed = service_access::stop;
    if (code == service_control::pause || code == service_control::resume) needed = kPauseContinueAccess;
    if (!allowed(needed)) return std::unexpected(os_error(kCall, win_error::access_denied));
    // SERVICE_CONTROL_SHUTDOWN is the SCM's own; other numbers below 128 are reserved.
    if (code == service_control::shutdown || code == 0 || (code > service_control::shutdown && code < 128) ||
        code > 255) {
      return std::unexpected(os_error(kCall, win_error::invalid_parameter));
    }
    auto checked = with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(kCall, win_error::service_does_not_exist));
      const std::uint32_t state = e->status.current_state;
      if (state == service_state::stopped)
        return std::unexpected(os_error(kCall, win_error::service_not_active));
      // While a start or a stop is pending no control is passed on, not even an interrogation.
      if (state == service_state::start_pending || state == service_state::stop_pending) {
        return std::unexpected(os_error(kCall, win_error::service_cannot_accept_ctrl));
      }
      // Only stop, pause and resume depend on what the service said it accepts. Other codes go to
      // the handler whatever the mask holds.
      const std::uint32_t accepted = e->status.controls_accepted;
      if ((code == service_control::stop && (accepted & service_accept::stop) == 0) ||
          ((code == service_control::pause || code == service_control::resume) &&
           (accepted & service_accept::pause_continue) == 0)) {
        return std::unexpected(os_error(kCall, win_error::invalid_service_control));
      }
      return std::monostate{};
    });
    if (!checked) return std::unexpected(checked.error());

    // The lock is released by now, and has to be: the handler usually reports a new status before
    // it answers, and that report needs the same lock in the service's process.
    auto pipes = make_posix_named_pipes(control_folder(scm_->state));
    auto connection = pipes->open(control_pipe_name(name_));
    if (!connection) return std::unexpected(os_error(kCall, win_error::service_request_timeout));
    const std::string request = std::to_string(code) + "\n";
    if (!(*connection)->write(std::as_bytes(std::span(request)), 5s)) {
      return std::unexpected(os_error(kCall, win_error::service_request_timeout));
    }
    std::string reply;
    std::byte buffer[64];
    // The deadline covers the whole reply. Each read gets only the time that is left, so a reply
    // that arrives in small pieces cannot stretch the wait beyond 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + kControlWait;
    while (reply.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::unexpected(os_error(kCall, win_error::service_request_timeout));
      auto n = (*connection)->read(buffer, left);
      if (!n || *n == 0) return std::unexpected(os_error(kCall, win_error::service_request_timeout));
      reply.append(reinterpret_cast<const char*>(buffer), *n);
    }
    // The reply is a decimal number and a newline. "0" means the handler accepted the control; any
    // other number is handed to the caller as the error code.
    const std::uint32_t answer = static_cast<std::uint32_t>(std::strtoul(reply.c_str(), nullptr, 10));
    if (answer != 0) return std::unexpected(os_error(kCall, answer));
    // Read after the handler has answered, so the result includes what it reported while handling
    // the control, such as stop_pending.
    return status("ControlService");
  }

  OsResult<ServiceStatus> query_status() override {
    if (!allowed(service_access::query_status))
      return std::unexpected(os_error("QueryServiceStatus", win_error::access_denied));
    return status("QueryServiceStatus");
  }

  OsResult<ServiceConfig> query_config() override {
    constexpr std::string_view kCall = "QueryServiceConfigW";
    if (!allowed(service_access::query_config)) return std::unexpected(os_error(kCall, win_error::access_denied));
    return with_database<ServiceConfig>(scm_->state, [&](Database& db) -> OsResult<ServiceConfig> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(kCall, win_error::service_does_not_exist));
      return e->config;
    });
  }

  OsResult<void> remove() override {
    constexpr std::string_view kCall = "DeleteService";
    if (!allowed(service_access::remove)) return std::unexpected(os_error(kCall, win_error::access_denied));
    auto removed = with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(kCall, win_error::service_does_not_exist));
      if (e->delete_pending) return std::unexpected(os_error(kCall, win_error::service_marked_for_delete));
      // A stopped service goes at once. Any other is only flagged and goes when it reports stopped
      // or when refresh finds its process gone. Until then its name is still taken, so
      // create_service gives service_exists.
      if (e->status.current_state == service_state::stopped) {
        erase_entry(db, e);
      } else {
        e->delete_pending = true;
      }
      return std::monostate{};
    });
    if (!removed) return std::unexpected(removed.error());
    return {};
  }

 private:
  // Every needed bit must have been asked for when the handle was opened. Elevation is tested at
  // opening and not again here.
  [[nodiscard]] bool allowed(std::uint32_t needed) const { return (access_ & needed) == needed; }

  // The common path of the configuration calls. `change` runs last, after the access, the
  // existence and the pending deletion are checked, so a refused edit leaves the entry as it was.
  template <typename F>
  OsResult<void> edit(std::string_view call, std::uint32_t needed, F&& change) {
    if (!allowed(needed)) return std::unexpected(os_error(call, win_error::access_denied));
    auto edited = with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(call, win_error::service_does_not_exist));
      if (e->delete_pending) return std::unexpected(os_error(call, win_error::service_marked_for_delete));
      change(*e);
      return std::monostate{};
    });
    if (!edited) return std::unexpected(edited.error());
    return {};
  }

  OsResult<ServiceStatus> status(std::string_view call) {
    return with_database<ServiceStatus>(scm_->state, [&](Database& db) -> OsResult<ServiceStatus> {
      Entry* e = find_entry(db, name_);
      if (e == nullptr) return std::unexpected(os_error(call, win_error::service_does_not_exist));
      return e->status;
    });
  }

  std::shared_ptr<const ScmContext> scm_;
  std::string name_;
  std::uint32_t access_;
};

class SimServiceManager final : public ServiceManager {
 public:
  SimServiceManager(std::shared_ptr<const ScmContext> scm, std::uint32_t access)
      : scm_(std::move(scm)), access_(access) {}

  OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                        std::uint32_t access) override {
    constexpr std::string_view kCall = "OpenServiceW";
    // The SCM finds the service first and then checks the access against its security.
    auto found = with_database<std::string>(scm_->state, [&](Database& db) -> OsResult<std::string> {
      const Entry* e = find_entry(db, name);
      if (e == nullptr) return std::unexpected(os_error(kCall, win_error::service_does_not_exist));
      // The handle gets the stored spelling rather than the caller's, so that the name passed to
      // the launched service is the same however it was opened.
      return e->config.name;
    });
    if (!found) return std::unexpected(found.error());
    // Reading the configuration or the status needs no elevation. One bit from
    // kElevatedServiceAccess is enough to need it, even when the others asked for are plain
    // queries.
    if ((access & kElevatedServiceAccess) != 0 && !scm_->elevated()) {
      return std::unexpected(os_error(kCall, win_error::access_denied));
    }
    return std::make_unique<SimServiceHandle>(scm_, std::move(*found), access);
  }

  OsResult<std::unique_ptr<ServiceHandle>> create_service(const ServiceConfig& config,
                                                          std::uint32_t access) override {
    constexpr std::string_view kCall = "CreateServiceW";
    // Tests the right the manager was opened with. open_manager grants it to elevated callers
    // only, which is why the new handle below gets its access without another elevation test.
    if ((access_ & manager_access::create_service) == 0)
      return std::unexpected(os_error(kCall, win_error::access_denied));
    if (config.name.empty() || config.binary_path.empty()) {
      return std::unexpected(os_error(kCall, win_error::invalid_parameter));
    }
    auto created = with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
      // The search ignores case and also finds services flagged for deletion, so neither a
      // different spelling nor a pending delete frees a name.
      if (find_entry(db, config.name) != nullptr)
        return std::unexpected(os_error(kCall, win_error::service_exists));
      Entry e;
      e.config = config;
      e.status.service_type = config.service_type;
      db.services.push_back(std::move(e));
      return std::monostate{};
    });
    if (!created) return std::unexpected(created.error());
    return std::make_unique<SimServiceHandle>(scm_, config.name, access);
  }

 private:
  std::shared_ptr<const ScmContext> scm_;
  std::uint32_t access_;
};

// The service's side of the status reports: only while this process is its program.
class SimStatusHandle final : public ServiceStatusHandle {
 public:
  SimStatusHandle(std::shared_ptr<const ScmContext> scm, std::string name, std::string token)
      : scm_(std::move(scm)), name_(std::move(name)), token_(std::move(token)) {}

  // Must not throw and has no way to return an error, so failures from with_database are dropped
  // and exceptions are caught.
  void report(const ServiceStatus& status) noexcept override {
    try {
      static_cast<void>(
          with_database<std::monostate>(scm_->state, [&](Database& db) -> OsResult<std::monostate> {
            Entry* e = find_entry(db, name_);
            // Only the current run may change the status. Once stopped has been reported the token
            // is gone, so later reports through this handle do nothing.
            if (e == nullptr || e->token != token_) return std::monostate{};
            e->status = status;
            e->reports.push_back(status);
            if (status.current_state == service_state::stopped) {
              e->pid.reset();
              e->process_start.reset();
              e->token.reset();
              // Has to come last, since `e` points to nothing usable once its entry is erased.
              if (e->delete_pending) erase_entry(db, e);
            }
            return std::monostate{};
          }));
    } catch (...) {
      // A report Windows refuses changes nothing; so does one that cannot be written here.
    }
  }

 private:
  std::shared_ptr<const ScmContext> scm_;
  std::string name_;
  std::string token_;
};

// Serves both sides. open_manager is for callers that control services, while run_dispatcher and
// register_control_handler are for a process that is one. `started_as_` says which services this
// process was started as, and `dispatching_` is set only while a dispatcher runs.
class SimServices final : public Services {
 public:
  explicit SimServices(std::shared_ptr<const ScmContext> scm) : scm_(std::move(scm)) {
    if (const char* given = std::getenv(kServiceVariable)) {
      const std::string_view text(given);
      // Splits at the last colon, so a service name may contain colons itself: "a:b:77f" is
      // service "a:b" with token "77f".
      const auto colon = text.rfind(':');
      if (colon != std::string_view::npos) {
        started_as_.emplace(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
      }
    }
  }

  OsResult<std::unique_ptr<ServiceManager>> open_manager(std::uint32_t access) override {
    if ((access & manager_access::create_service) != 0 && !scm_->elevated()) {
      return std::unexpected(os_error("OpenSCManagerW", win_error::access_denied));
    }
    // Seeds the database from the profile the first time, and refuses one that cannot be read.
    auto ready = with_database<std::monostate>(
        scm_->state, [](Database&) -> OsResult<std::monostate> { return std::monostate{}; });
    // Keeps the error code but names OpenSCManagerW as the failed call, since that is the call the
    // caller made.
    if (!ready) return std::unexpected(os_error("OpenSCManagerW", ready.error().code));
    return std::make_unique<SimServiceManager>(scm_, access);
  }

  // Runs `main` on its own thread, serves controls on the calling thread, and returns only when
  // `main` does. It refuses unless this process was started as `name` and that start is still the
  // current one.
  OsResult<void> run_dispatcher(std::string_view name, ServiceMain main) override {
    constexpr std::string_view kCall = "StartServiceCtrlDispatcherW";
    const auto refused = [&] {
      return std::unexpected(os_error(kCall, win_error::failed_service_controller_connect));
    };
    std::optional<std::string> token;
    {
      std::lock_guard lock(mutex_);
      // The map's keys are case-sensitive, hence the loop instead of a lookup.
      for (const auto& [started, given] : started_as_) {
        if (base::text::equals_ignore_ascii_case(started, name)) token = given;
      }
    }
    if (!token) return refused();
    const pid_t self = ::getpid();
    auto connected = with_database<std::string>(scm_->state, [&](Database& db) -> OsResult<std::string> {
      Entry* e = find_entry(db, name);
      if (e == nullptr || e->token != *token || e->status.current_state == service_state::stopped) {
        return std::unexpected(os_error(kCall, win_error::failed_service_controller_connect));
      }
      // The process records itself, over whatever start() stored, so that refresh watches the
      // process that really runs the service.
      e->pid = self;
      e->process_start = process_start_ticks(self);
      return e->config.name;
    });
    if (!connected) return refused();

    if (auto made = make_private_folder(control_folder(scm_->state), 0700); !made)
      return std::unexpected(made.error());
    // The listener exists before `main` starts, so a control sent as soon as the service reports
    // running finds a pipe to connect to.
    auto listener =
        make_posix_named_pipes(control_folder(scm_->state))->listen(control_pipe_name(*connected), {});
    if (!listener) return std::unexpected(listener.error());
    {
      std::lock_guard lock(mutex_);
      // Must be set before the thread starts, because `main` calls register_control_handler, which
      // refuses when nothing is dispatching. The handler stays null until then, and controls are
      // answered with service_cannot_accept_ctrl.
      dispatching_ = Dispatching{*connected, *token, nullptr};
    }

    std::atomic<bool> finished{false};
    std::thread service_thread;
    try {
      service_thread = std::thread([&] {
        main();
        finished.store(true);
      });
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      dispatching_.reset();
      return std::unexpected(os_error(kCall, win_error::not_enough_memory));
    }
    while (!finished.load()) {
      // The short wait is how the loop notices that `main` has returned, within about 20 ms when
      // no control is being served. Controls are handled one after another, so a slow handler
      // delays both the next control and the return.
      auto client = (*listener)->accept(20ms);
      if (client) serve_control(**client);
    }
    service_thread.join();
    std::lock_guard lock(mutex_);
    // Cleared after the join, when `main` can no longer register a handler.
    dispatching_.reset();
    return {};
  }

  OsResult<std::shared_ptr<ServiceStatusHandle>> register_control_handler(
      std::string_view name, ServiceControlHandler handler) override {
    std::lock_guard lock(mutex_);
    if (!dispatching_ || !base::text::equals_ignore_ascii_case(dispatching_->name, name)) {
      return std::unexpected(os_error("RegisterServiceCtrlHandlerExW", win_error::service_not_in_exe));
    }
    // Held by a shared pointer so that serve_control can keep the handler alive while it runs
    // without the mutex. Registering again replaces the earlier handler.
    dispatching_->handler = std::make_shared<ServiceControlHandler>(std::move(handler));
    return std::make_shared<SimStatusHandle>(scm_, dispatching_->name, dispatching_->token);
  }

  // Does the bookkeeping of SimServiceHandle::start for the calling process, with no launch and no
  // access check. The caller must then call run_dispatcher in this same process, which finds the
  // token in `started_as_`.
  base::Result<void> start_here(std::string_view name) {
    auto token = random_token();
    if (!token) return std::unexpected(sim_setup_error("a service start", token.error().rendered()));
    auto started = with_database<std::string>(scm_->state, [&](Database& db) -> OsResult<std::string> {
      Entry* e = find_entry(db, name);
      if (e == nullptr) return std::unexpected(os_error("StartServiceW", win_error::service_does_not_exist));
      if (e->status.current_state != service_state::stopped) {
        return std::unexpected(os_error("StartServiceW", win_error::service_already_running));
      }
      e->status = ServiceStatus{.service_type = e->config.service_type,
                                .current_state = service_state::start_pending,
                                .wait_hint = kStartWaitHint};
      e->token = *token;
      e->reports.clear();
      // The pid is known at once here, so the service counts as stopped if this process ends
      // before it reaches the dispatcher.
      e->pid = ::getpid();
      e->process_start = process_start_ticks(::getpid());
      return e->config.name;
    });
    if (!started) return std::unexpected(sim_setup_error("a service start", started.error().rendered()));
    std::lock_guard lock(mutex_);
    // Replaces the token of an earlier start; with the old one run_dispatcher would be refused.
    started_as_.insert_or_assign(*started, *token);
    return {};
  }

 private:
  // One control from the SCM: its number in, the handler's answer out, one line each.
  void serve_control(PipeStream& client) {
    std::string request;
    std::byte buffer[64];
    // Reads up to a newline or 64 bytes. A client that sends nothing for 5 seconds or closes early
    // is dropped without an answer, so it cannot hold up the dispatcher for good.
    while (request.find('\n') == std::string::npos && request.size() < 64) {
      auto n = client.read(buffer, 5s);
      if (!n || *n == 0) return;
      request.append(reinterpret_cast<const char*>(buffer), *n);
    }
    std::shared_ptr<ServiceControlHandler> handler;
    {
      // The mutex covers only the copy of the pointer. Calling the handler with it held would
      // deadlock if the handler registered a new one.
      std::lock_guard lock(mutex_);
      if (dispatching_) handler = dispatching_->handler;
    }
    const auto code = static_cast<std::uint32_t>(std::strtoul(request.c_str(), nullptr, 10));
    const std::uint32_t answer = handler ? (*handler)(code) : win_error::service_cannot_accept_ctrl;
    const std::string reply = std::to_string(answer) + "\n";
    static_cast<void>(client.write(std::as_bytes(std::span(reply)), 5s));
  }

  struct Dispatching {
    std::string name;
    std::string token;
    std::shared_ptr<ServiceControlHandler> handler;
  };

  std::shared_ptr<const ScmContext> scm_;
  // Guards `started_as_` and `dispatching_`, which the dispatcher's thread and the service's own
  // thread both use. It is not held while the handler or `main` runs.
  std::mutex mutex_;
  std::map<std::string, std::string> started_as_;  // service name to the token of its start
  std::optional<Dispatching> dispatching_;
};

base::Result<void> read_services(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json& entry = section[i];
    // Gives errors an exact place, such as "services[2]" for the third entry.
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(
        entry, at, {"name", "display_name", "binary_path", "start_type", "description", "state"}));
    SimService service;
    MENDLY_TRY_VOID(read_text_into(entry, "name", at, service.name));
    MENDLY_TRY_VOID(read_text_into(entry, "display_name", at, service.display_name));
    MENDLY_TRY_VOID(read_text_into(entry, "binary_path", at, service.binary_path));
    MENDLY_TRY(service.description, optional_text(entry, "description", at));
    if (const json* start = find_member(entry, "start_type")) {
      // The range is checked on 64 bits before narrowing. 4294967298 is refused here, where a
      // direct read into 32 bits would turn it into 2.
      if (!start->is_number_unsigned() || start->get<std::uint64_t>() > 4) {
        return std::unexpected(
            profile_error(member_path(at, "start_type"), "must be a start type from 0 to 4"));
      }
      service.start_type = start->get<std::uint32_t>();
    }
    // The order matters: optional_word gives the index of the word, and the next lines take 0 as
    // stopped and the other as running.
    constexpr std::string_view kServiceStates[] = {"stopped", "running"};
    MENDLY_TRY(auto state, optional_word(entry, "state", at, kServiceStates));
    // Without a "state" the member stays unset, which make_sim_services takes to mean an ordinary
    // service that can be started from its binary path.
    if (state) service.state = *state == 0 ? service_state::stopped : service_state::running;
    if (service.name.empty()) return std::unexpected(profile_error(at, "\"name\" is missing"));
    out.services.push_back(std::move(service));
  }
  return {};
}

constexpr ProfileSection kServicesSections[] = {{"services", &read_services}};

}  // namespace

namespace {

// Leaves out the start token and the process start time, which only the database itself needs.
SimServiceEntry entry_for_tests(const Entry& e) {
  return SimServiceEntry{
      .config = e.config,
      .description = e.description,
      .failure_actions = e.failure_actions,
      .status = e.status,
      .process_id = e.pid ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*e.pid)) : std::nullopt,
      .delete_pending = e.delete_pending,
      .reports = e.reports};
}

}  // namespace

// Looks at the database without the lock and without writing. refresh works on the copy in memory,
// so a dead service is shown as stopped while the file stays unchanged. A missing or unreadable
// database gives the same empty answer as an unknown service.
std::optional<SimServiceEntry> read_sim_service(const std::filesystem::path& sim_root,
                                                std::string_view name) {
  auto loaded = read_database(sim_root / "state");
  if (!loaded || !*loaded) return std::nullopt;
  Database db = std::move(**loaded);
  refresh(db);
  const Entry* e = find_entry(db, name);
  if (e == nullptr) return std::nullopt;
  return entry_for_tests(*e);
}

std::vector<SimServiceEntry> read_sim_services(const std::filesystem::path& sim_root) {
  std::vector<SimServiceEntry> entries;
  auto loaded = read_database(sim_root / "state");
  if (!loaded || !*loaded) return entries;
  Database db = std::move(**loaded);
  refresh(db);
  for (const Entry& e : db.services) entries.push_back(entry_for_tests(e));
  return entries;
}

base::Result<void> start_service_here(Services& services, std::string_view name) {
  // start_here is not part of the Services interface, so any other implementation is refused with
  // an error.
  auto* sim = dynamic_cast<SimServices*>(&services);
  if (sim == nullptr) {
    return std::unexpected(
        base::Error{"not_simulated", "Only a simulated PC's services can be started here."});
  }
  return sim->start_here(name);
}

std::span<const ProfileSection> sim_services_sections() {
  return kServicesSections;
}

base::Result<std::shared_ptr<Services>> make_sim_services(SimBuild& build) {
  auto scm = std::make_shared<ScmContext>(ScmContext{.state = build.state_folder,
                                                     .paths = build.paths,
                                                     .profile_file = build.options.profile_file,
                                                     .system32 = build.profile.windows_folder + "\\System32",
                                                     .processes = build.ports.processes});
  // The profile's services are the database's first content.
  auto lock = lock_state(build.state_folder / "services.lock");
  // The lock is held until this function returns, so two processes that start together cannot both
  // find no database and seed it twice.
  if (!lock) return std::unexpected(sim_setup_error("the service database", lock.error().rendered()));
  // Reads directly, because with_database turns a missing database into an empty one and writes
  // it, after which the profile's services would never be added.
  auto existing = read_database(build.state_folder);
  if (!existing) return std::unexpected(sim_setup_error("the service database", existing.error().rendered()));
  // Seeds only once. Later changes to the profile's services do not reach a database that already
  // exists.
  if (!*existing) {
    Database db;
    for (const auto& s : build.profile.services) {
      Entry e;
      e.config = ServiceConfig{.name = s.name,
                               .display_name = s.display_name,
                               .start_type = s.start_type,
                               .binary_path = s.binary_path};
      e.description = s.description;
      if (s.state) {
        // A service of one of Windows' shared processes: it has no program here to start, so
        // its state is the profile's and stays so.
        e.config.service_type = kServiceWin32ShareProcess;
        // With no pid set, refresh never ends such a service. Its accepted controls follow the
        // state: stop when running, none when stopped.
        e.status =
            ServiceStatus{.service_type = kServiceWin32ShareProcess,
                          .current_state = *s.state,
                          .controls_accepted = *s.state == service_state::running ? service_accept::stop : 0};
      }
      db.services.push_back(std::move(e));
    }
    if (auto written = write_database(build.state_folder, db); !written) {
      return std::unexpected(sim_setup_error("the service database", written.error().rendered()));
    }
  }
  return std::make_shared<SimServices>(std::move(scm));
}

}  // namespace mendly::platform::sim
