/*
 * Finds out whether an installed printer can still be reached on the network and reports the
 * outcome as one JSON object. The queue name is looked up in the printer list and turned into an
 * identity, which DNS-SD browse results are then matched and ranked against. A host-name queue is
 * resolved on a worker thread while the browse runs, and its address must be merged into the
 * identity before matching starts. Queues that aren't on the network skip the browse but go
 * through the same ranking and result builder, so callers get the same fields either way.
 */
#include "mendly/app/functions/windows/printers/lookup/find_on_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/app/functions/windows/printers/printer_tools.h"
#include "mendly/base/slow_probe.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kFindUnknownPrinterMessage = "This PC has no printer by that name.";
constexpr std::string_view kBrowseFailedMessage = "Windows couldn't look for printers on the network just now.";
constexpr std::string_view kMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
// Upper bound for the reported "others" count; larger counts are clipped to it.
constexpr std::uint64_t kFindOthersMax = 100;

std::uint32_t find_ipv4_number(const Ipv4Address& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

bool find_within(std::uint32_t ip, std::uint32_t network, unsigned bits) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for full-length prefixes.
  // With 20 bits the shift gives 0x00000FFF and the mask 0xFFFFF000; with 0 bits the mask is zero
  // and any address matches.
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFU : ~(0xFFFFFFFFU >> bits);
  return (ip & mask) == (network & mask);
}

// Null means the question can't be answered: the queue isn't a network one, its IPv4 address is
// unknown, or this PC's networks are. False is a real "no".
json find_queue_on_this_network(const PrinterIdentity& identity, const std::vector<LocalNetwork>& networks) {
  const bool network = identity.connection == AttachmentKind::ip_address ||
                       identity.connection == AttachmentKind::host_name ||
                       identity.connection == AttachmentKind::wsd_device;
  if (!identity.ipv4 || !network || networks.empty()) return nullptr;
  const std::uint32_t ip = find_ipv4_number(*identity.ipv4);
  if (find_within(ip, 0xA9FE0000U, 16)) return true;
  return std::any_of(networks.begin(), networks.end(), [&](const LocalNetwork& n) {
    // A zero prefix would match every address, so networks without a real prefix are left out.
    return n.prefix_len != 0 && find_within(ip, find_ipv4_number(n.address), n.prefix_len);
  });
}

json find_private_address(const std::optional<Ipv4Address>& address) {
  if (!address) return nullptr;
  const std::uint32_t ip = find_ipv4_number(*address);
  const bool inside = find_within(ip, 0x0A000000U, 8) || find_within(ip, 0x64400000U, 10) ||
                      find_within(ip, 0xA9FE0000U, 16) || find_within(ip, 0xAC100000U, 12) ||
                      find_within(ip, 0xC0A80000U, 16);
  if (!inside) return nullptr;
  return fmt::format("{}.{}.{}.{}", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
}

// The resolver thread's one answer, shared with the thread so that a run that stops waiting
// leaves nothing behind that the thread still touches.
struct FindResolverChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  // Guarded by the mutex once the thread runs, and set together with the address, so a waiter that
  // sees it true also sees the final answer.
  bool done = false;
  std::optional<Ipv4Address> address;
};

// Starts the resolver for a host-name queue, or answers "nothing" at once for the others; a
// thread that cannot be started answers nothing too.
std::shared_ptr<FindResolverChannel> find_start_resolver(const platform::Platform& windows, const PrinterIdentity& identity,
                                                const PrinterLimits& limits) {
  auto channel = std::make_shared<FindResolverChannel>();
  if (identity.connection != AttachmentKind::host_name) {
    channel->done = true;
    return channel;
  }
  // Counted before the launch so that the worker's own end note can't come ahead of its start.
  // Each start is paired with one end, either in the worker or in the failed-start branch below.
  base::detail::note_worker_started();
  // Everything is captured by value because the caller may return, for instance after a failed
  // browse, while this thread is still resolving.
  const bool started = limits.start_worker([channel, ports = windows, host = identity.address, limits] {
    auto address = resolve_host_ipv4(ports, host, limits);
    {
      std::lock_guard lock(channel->mutex);
      channel->address = address;
      channel->done = true;
    }
    channel->arrived.notify_all();
    base::detail::note_worker_ended();
  });
  if (!started) {
    base::detail::note_worker_ended();
    // No lock is needed here: without a running worker, nobody else uses the channel yet.
    channel->done = true;
  }
  return channel;
}

// The predicate is tested before sleeping, so a channel already marked done returns at once. An
// empty result covers both "nothing to resolve" and a failed lookup.
std::optional<Ipv4Address> find_wait_for_resolver(FindResolverChannel& channel) {
  std::unique_lock lock(channel.mutex);
  // The resolver itself gives up after its own limit, so this wait ends.
  channel.arrived.wait(lock, [&] { return channel.done; });
  return channel.address;
}

}  // namespace

// Builds the JSON from values already gathered, without any further probing. Here, extra is the
// number of devices that were noticed but aren't in the devices list; it only feeds the "others"
// count.
json printer_find_result(std::string_view printer_name, const PrinterIdentity& identity, const Ranking& ranking,
                         const std::vector<FoundDevice>& devices, std::uint64_t extra,
                         const std::vector<LocalNetwork>& networks, const std::optional<std::string>& machine_guid) {
  const auto device_at = [&](const std::optional<std::size_t>& index) -> const FoundDevice* {
    return index && *index < devices.size() ? &devices[*index] : nullptr;
  };
  const FoundDevice* found = device_at(ranking.found_index);
  // A printer that doesn't answer may have no new match, so the device at its old position in the
  // list supplies the model and address instead.
  if (ranking.verdict == PrinterVerdict::not_answering && found == nullptr) found = device_at(ranking.old_index);

  // An id is given only for a moved printer, and it stays null when the machine GUID is absent or
  // blank.
  json found_id = nullptr;
  if (ranking.verdict == PrinterVerdict::moved && found != nullptr && machine_guid) {
    if (auto key = device_key(*machine_guid, found->name)) found_id = std::move(*key);
  }
  // The browsed model is reported only if it agrees with one of the queue's own names; the
  // argument order matters, because same_printer_model isn't symmetric.
  json found_model = nullptr;
  if (found != nullptr && !found->model.empty() &&
      std::any_of(identity.names.begin(), identity.names.end(),
                  [&](const std::string& name) { return same_printer_model(name, found->model); })) {
    found_model = found->model;
  }
  const std::uint64_t seen = devices.size() + extra;
  // The comparison keeps the unsigned subtraction from wrapping. Five devices plus two extra with
  // one match give six others; more matches than devices seen give zero.
  const std::uint64_t others = seen > ranking.matches ? seen - ranking.matches : 0;
  return json{
      {"printer", printer_name},
      {"connection", connection_text(identity.connection)},
      {"verdict", verdict_text(ranking.verdict)},
      {"queue_answers", ranking.queue_answers ? json(*ranking.queue_answers) : json(nullptr)},
      {"queue_on_this_network", find_queue_on_this_network(identity, networks)},
      {"certain", ranking.certain},
      {"found_id", std::move(found_id)},
      {"found_model", std::move(found_model)},
      {"found_address", find_private_address(found != nullptr ? found->ipv4 : std::nullopt)},
      {"other_printer_at_old_address", ranking.other_printer_at_old_address},
      {"matches", std::min<std::uint64_t>(ranking.matches, kFoundDevicesMax)},
      {"others", std::min(others, kFindOthersMax)},
  };
}

ToolResult printer_find_on_network(const platform::Platform& windows, const json& params,
                                   const PrinterLimits& limits) {
  const auto wanted = read_param<std::string>(params, "printer");
  if (!wanted) return std::unexpected(make_tool_error("bad_params", "printer is required"));

  // The listing runs under a time limit with its own copy of the platform. Both a probe without a
  // result and a failed listing end as the spooler error below.
  auto listing = base::run_slow_probe([ports = windows] { return list_printers(ports); }, limits.listing,
                                      std::nullopt, limits.start_worker);
  if (!listing || !*listing) return std::unexpected(spooler_error(windows));
  auto printer = find_printer_by_name(std::move(**listing), *wanted);
  if (!printer) return std::unexpected(make_tool_error(kUnknownPrinterCode, kFindUnknownPrinterMessage));

  PrinterIdentity identity = printer_identity(windows, *printer);
  const std::vector<LocalNetwork> networks = local_networks(windows);
  // Holds references to this call's arguments, so it must not be kept beyond the call.
  const PrinterProbe probe = [&windows, &limits](const Ipv4Address& address, std::uint16_t port) {
    return probe_ipv4_port(windows, address, port, limits).connected;
  };

  // A queue that isn't on the network is ranked against an empty device list; with no GUID passed,
  // its found_id is null.
  if (identity.connection != AttachmentKind::ip_address && identity.connection != AttachmentKind::host_name &&
      identity.connection != AttachmentKind::wsd_device) {
    const Ranking ranking = rank_printer_matches(identity, {}, probe, networks);
    return printer_find_result(printer->name, identity, ranking, {}, 0, networks, std::nullopt);
  }

  // Started before the browse so that the two waits overlap rather than add up.
  auto resolver = find_start_resolver(windows, identity, limits);
  const BrowseResult browse = dnssd_browse(windows, kPrinterServiceTypes, limits.browse, limits.browse_resolve);
  // Only a failure of every service type is an error; if some browses worked, the search goes on
  // with what they found.
  if (browse.failed_browses == std::size(kPrinterServiceTypes)) {
    return std::unexpected(make_tool_error("browse_failed", kBrowseFailedMessage));
  }
  // Overwrites the address only on success, so the IPv4 address that a WSD queue already has
  // survives the resolver's empty answer.
  if (auto address = find_wait_for_resolver(*resolver)) identity.ipv4 = address;

  const DeviceSearch search = match_found_devices(browse.services, local_mdns_host_name(windows), identity);
  const Ranking ranking = rank_printer_matches(identity, search.devices, probe, networks);
  std::optional<std::string> guid;
  if (windows.registry) guid = core::hklm_string(*windows.registry, kMachineGuidKey, "MachineGuid");
  // Services that couldn't be resolved and devices dropped by the matcher are still counted as
  // other printers.
  return printer_find_result(printer->name, identity, ranking, search.devices, browse.unresolved + search.dropped,
                             networks, guid);
}

ToolResult run_printer_find_on_network(const platform::Platform& windows, const json& params) {
  return printer_find_on_network(windows, params, PrinterLimits{});
}

}  // namespace mendly::app::functions
