/*
 * Answers three printer requests as JSON: the installed printers, the open print jobs, and whether
 * one printer can be reached. The run_ functions read the parameters and pass default
 * PrinterLimits; the functions below them take the limits from their caller. Slow work goes
 * through run_slow_probe in lambdas that capture by value, so a worker does not depend on the
 * caller's locals. The PrinterConnection variant steers the rest: which address is shown, which
 * host and port are tried and which sentence is returned. A printer that does not answer is an
 * ordinary result, while a failed listing or an unknown name is an error.
 */
#include "mendly/app/functions/windows/printers/printer_tools.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/net.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
namespace kind = printer_connection_kind;

constexpr std::size_t kStateMessageChars = 255;
// One minute in FILETIME ticks of 100 ns: 60 s times 10,000,000 ticks.
constexpr std::uint64_t kFileTimeMinute = 600'000'000;
// The SMB port. For a shared printer the sharing computer is tried, not the printer behind it.
constexpr std::uint16_t kSharingComputerPort = 445;
constexpr std::string_view kReachLateNote = "No answer in time.";

std::string_view connection_word(const PrinterConnection& connection) {
  // Among local printers only the exact kind "usb" keeps its own word; the other local kinds
  // become "other". Network, Wsd and Shared connections all fall through to "network".
  if (const auto* local = std::get_if<kind::Local>(&connection))
    return local->kind == "usb" ? "usb" : "other";
  if (std::holds_alternative<kind::WindowsOwn>(connection)) return "other";
  return "network";
}

json printer_address(const PrinterConnection& connection) {
  if (const auto* network = std::get_if<kind::Network>(&connection)) {
    if (parse_dotted_ipv4(network->host)) return network->host;
  }
  return nullptr;
}

// What the queue worker gathers: the open jobs of the selected printers, at most 50.
json queue_jobs(const platform::Platform& windows, const std::vector<InstalledPrinter>& selection,
                std::uint64_t now) {
  json jobs = json::array();
  for (const auto& printer : selection) {
    // A printer whose jobs cannot be read counts as having none, so one failing queue does not
    // spoil the answer for the others.
    for (const auto& job : printer_jobs(windows, printer.name).value_or(std::vector<PrintJob>{})) {
      // The cap counts entries produced, not jobs read: a job that print_job_entry drops takes up
      // no place.
      if (jobs.size() >= kQueueJobsMax) return jobs;
      if (auto entry = print_job_entry(printer.name, job, now)) jobs.push_back(std::move(*entry));
    }
    // Without this second test the next printer's jobs would be fetched only to find the array
    // already full.
    if (jobs.size() >= kQueueJobsMax) break;
  }
  return jobs;
}

// The worker of check_printer_reachable: the listing, the printer, its connection and one
// connect, answered as the tool's own answer.
ToolResult reach_printer(const platform::Platform& windows, const std::string& name,
                         const PrinterLimits& limits) {
  auto printers = list_printers(windows);
  if (!printers) return std::unexpected(spooler_error(windows));
  auto printer = find_printer_by_name(std::move(*printers), name);
  if (!printer) return std::unexpected(printer.error());
  const PrinterConnection connection = printer_connection(windows, *printer);
  // Stays at its default for Local, WindowsOwn and Wsd printers, for which reachability_result
  // decides without the connect outcome.
  ConnectOutcome outcome;
  if (const auto* shared = std::get_if<kind::Shared>(&connection)) {
    outcome = tcp_connect_ms(windows, shared->server, kSharingComputerPort, limits.connect);
  } else if (const auto* network = std::get_if<kind::Network>(&connection)) {
    outcome = tcp_connect_ms(windows, network->host, network->port, limits.connect);
  }
  return reachability_result(connection, printer->status, outcome.connected, outcome.elapsed_ms);
}

}  // namespace

json printer_list_result(const InstalledPrinter& printer, const PrinterConnection& connection,
                         const std::optional<std::string>& default_printer) {
  const auto model = driver_model_name(printer.driver);
  const auto message = printer_status_text(printer.status, printer.attributes);
  // accepting_jobs turns false only while the printer is being deleted, so an offline printer
  // still reports true. The default printer is matched by exact, case-sensitive name.
  json entry{
      {"name", printer.name},
      {"display_name", printer.name},
      {"model", model ? json(*model) : json(nullptr)},
      {"state", printer_state(printer.status, printer.attributes)},
      {"state_message", message ? json(base::text::take_chars(*message, kStateMessageChars)) : json(nullptr)},
      {"is_default", default_printer.has_value() && *default_printer == printer.name},
      {"accepting_jobs", (printer.status & printer_status::pending_deletion) == 0},
      {"connection", connection_word(connection)},
      {"address", printer_address(connection)},
  };
  // This key and windows_own are present only when true, so a reader must take a missing key as
  // false.
  if ((printer.attributes & kPrinterAttributeWorkOffline) != 0) entry["use_printer_offline"] = true;
  if (std::holds_alternative<kind::WindowsOwn>(connection)) entry["windows_own"] = true;
  return entry;
}

std::optional<json> print_job_entry(std::string_view printer_name, const PrintJob& job, std::uint64_t now) {
  const auto state = job_state(job.status);
  // A status that job_state maps to no state yields no entry, and queue_jobs skips the job.
  if (!state) return std::nullopt;
  // The comparison with now must come first: the values are unsigned, so a submission time in the
  // future would wrap to a huge wait. A missing or future time gives 0. Part minutes are dropped:
  // 1,500,000,000 ticks are 150 s and give 2.
  const std::uint64_t waiting =
      job.submitted && *job.submitted <= now ? (now - *job.submitted) / kFileTimeMinute : 0;
  // The title goes out as an empty string for each job, and a page count of 0 goes out as null
  // rather than as a number.
  return json{{"job_id", job.job_id},
              {"printer", printer_name},
              {"title", ""},
              {"state", *state},
              {"waiting_min", waiting},
              {"pages", job.pages == 0 ? json(nullptr) : json(job.pages)}};
}

ToolResult printer_list(const platform::Platform& windows, const PrinterLimits& limits) {
  auto listing = enum_printers_with_timeout(windows, limits);
  if (!listing) return std::unexpected(listing.error());
  json printers = json::array();
  for (const auto& printer : listing->printers) {
    // printer_connection runs on the calling thread, once per printer, after
    // enum_printers_with_timeout has returned.
    printers.push_back(
        printer_list_result(printer, printer_connection(windows, printer), listing->default_printer));
  }
  return json{{"printers", std::move(printers)}};
}

ToolResult printer_queue(const platform::Platform& windows, const json& params, const PrinterLimits& limits) {
  auto listing = enum_printers_with_timeout(windows, limits);
  if (!listing) return std::unexpected(listing.error());
  std::vector<InstalledPrinter> selection;
  // A named printer is queried even if its job counter is 0, and an unknown name is an error. The
  // listing is moved from here, so it must not be used afterwards.
  if (const auto wanted = read_param<std::string>(params, "printer")) {
    auto found = find_printer_by_name(std::move(listing->printers), *wanted);
    if (!found) return std::unexpected(found.error());
    selection.push_back(std::move(*found));
  } else {
    // Without a name, only printers that report jobs are asked, which saves a query for each empty
    // queue.
    for (auto& printer : listing->printers) {
      if (printer.jobs != 0) selection.push_back(std::move(printer));
    }
  }
  // Read once, so the waiting times of all jobs are measured against the same instant.
  const std::uint64_t now = file_time_now();
  // A worker that cannot be started is answered as one that did not answer in time.
  auto jobs = base::run_slow_probe(
      [ports = windows, selection = std::move(selection), now] { return queue_jobs(ports, selection, now); },
      limits.queue, std::nullopt, limits.start_worker);
  // Only a missing answer is an error here; queues without jobs give a success with an empty
  // array.
  if (!jobs) return std::unexpected(make_tool_error(kSpoolerFailedCode, kSpoolerLateMessage));
  return json{{"jobs", std::move(*jobs)}};
}

ToolResult run_printer_list(const platform::Platform& windows, const json&) {
  return printer_list(windows, PrinterLimits{});
}

ToolResult run_printer_queue(const platform::Platform& windows, const json& params) {
  return printer_queue(windows, params, PrinterLimits{});
}

std::optional<Ipv4Address> resolve_host_ipv4(const platform::Platform& windows, std::string_view host,
                                             const PrinterLimits& limits) {
  if (!windows.net) return std::nullopt;
  // The answer is an optional inside an optional: the outer one is empty when the worker gave
  // nothing in time, the inner one when the host has no IPv4 address.
  auto answer = base::run_slow_probe(
      [net = windows.net, host = std::string(host)]() -> std::optional<Ipv4Address> {
        // Only the addresses matter here, so the port is given as 0.
        const auto addresses = net->resolve(host, 0);
        if (!addresses) return std::nullopt;
        for (const auto& address : *addresses) {
          // The first IPv4 address in the resolver's order wins; IPv6 addresses are passed over.
          if (!address.ipv6)
            return Ipv4Address{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]};
        }
        return std::nullopt;
      },
      limits.resolve, std::nullopt, limits.start_worker);
  // Flattens both layers, so callers cannot tell a timeout from a host without an IPv4 address.
  return answer ? *answer : std::nullopt;
}

ConnectOutcome tcp_connect_ms(const platform::Platform& windows, std::string_view host, std::uint16_t port,
                              std::chrono::milliseconds limit) {
  if (!windows.net) return {};
  // The lookup comes before the clock starts and is not bounded by limit, so callers that need a
  // total bound must run this inside a worker, as check_printer_reachable does.
  const auto addresses = windows.net->resolve(host, port);
  if (!addresses || addresses->empty()) return {};
  const auto started = std::chrono::steady_clock::now();
  // Only the first address is tried; a host with several gets no second attempt.
  auto connection = windows.net->connect(addresses->front(), limit);
  if (!connection) return {};
  // The connection is dropped at once, since being accepted is the whole test and nothing is sent.
  connection->reset();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Whole milliseconds, rounded down: a connect that took 0.7 ms reports 0 and still counts as
  // connected.
  return {.connected = true, .elapsed_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

ConnectOutcome probe_ipv4_port(const platform::Platform& windows, const Ipv4Address& address,
                               std::uint16_t port, const PrinterLimits& limits) {
  // The address is written out as dotted text, so resolve receives a literal and not a name to
  // look up.
  return tcp_connect_ms(windows, fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]),
                        port, limits.probe);
}

json reachability_result(const PrinterConnection& connection, std::uint32_t status, bool connected,
                         std::uint64_t elapsed_ms) {
  // This case and the local one return before connected is looked at, because no connect was tried
  // for them.
  if (std::holds_alternative<kind::WindowsOwn>(connection)) {
    return unprobed_reach_result(
        true,
        "Not a network printer: one of Windows' own, which saves a file or sends the "
        "document on, never on paper.");
  }
  if (const auto* local = std::get_if<kind::Local>(&connection)) {
    return unprobed_reach_result(
        true, local->kind == "usb" ? "Not a network printer (usb); it is connected to this PC directly."
                                   : "Not a network printer; it is connected to this PC directly.");
  }
  if (std::holds_alternative<kind::Wsd>(connection)) {
    // For a Wsd printer no port is tried; the verdict rests on the offline bits of the status
    // taken from the listing.
    if ((status & printer_status::offline_mask) == 0) {
      return unprobed_reach_result(
          true, "Windows finds this printer on the network by itself, and says it answers.");
    }
    return unprobed_reach_result(
        false,
        "Windows finds this printer on the network by itself, and says it is offline. It "
        "may be off or on another network.");
  }
  if (const auto* network = std::get_if<kind::Network>(&connection)) {
    if (connected)
      return json{
          {"reachable", true}, {"latency_ms", elapsed_ms}, {"port", network->port}, {"note", nullptr}};
    return unprobed_reach_result(false, fmt::format("No answer on port {}.", network->port));
  }
  // Only Shared is left at this point, so the port reported is the sharing port that reach_printer
  // tried.
  if (connected) {
    return json{{"reachable", true},
                {"latency_ms", elapsed_ms},
                {"port", kSharingComputerPort},
                {"note", "Shared by another computer, which answers."}};
  }
  return unprobed_reach_result(false,
                               "Shared by another computer, which does not answer. It may be off or asleep.");
}

ToolResult check_printer_reachable(const platform::Platform& windows, std::string_view printer,
                                   const PrinterLimits& limits) {
  // The worker owns copies of what it reads. A worker that cannot be started answers as one
  // that did not answer in time.
  auto answer = base::run_slow_probe(
      [ports = windows, name = std::string(printer), limits] { return reach_printer(ports, name, limits); },
      limits.reach, std::nullopt, limits.start_worker);
  // A late answer is a normal result with a note. Errors found inside the worker, such as an
  // unknown printer, pass through the return below.
  if (!answer) return unprobed_reach_result(false, kReachLateNote);
  return std::move(*answer);
}

ToolResult run_printer_check_reachable(const platform::Platform& windows, const json& params) {
  const auto printer = read_param<std::string>(params, "printer");
  // Rejected before a worker is started.
  if (!printer) return std::unexpected(make_tool_error("bad_params", "printer is required"));
  return check_printer_reachable(windows, *printer, PrinterLimits{});
}

}  // namespace mendly::app::functions
