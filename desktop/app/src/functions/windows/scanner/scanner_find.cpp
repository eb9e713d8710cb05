/*
 * Finds scanners on the local network and asks them for their current state.
 * scanner_find_on_network reads the printer and device inventory on a worker while it browses
 * DNS-SD for eSCL services. browse_escl_scanners merges the announcements, and collect_scanners
 * joins them with inventory devices and printers into one sorted candidate list. The first
 * candidates are then asked in parallel, and scanner_find_result cuts the JSON to a byte limit.
 * Failed steps mostly turn into empty answers; a tool error needs both browses to fail and no scan
 * service in the inventory.
 */
#include "mendly/app/functions/windows/scanner/scanner_find.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/app/functions/windows/printers/printer_tools.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kFindScanMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
// Candidates after the tenth are not contacted; scanner_find_on_network adds them to "more"
// instead.
constexpr std::size_t kFindScanAsked = 10;
// Limit for the whole dumped JSON result, in bytes; scanner_find_result drops entries from the end
// of the list to keep to it.
constexpr std::size_t kFindScanResultBytes = 1'024;
// The reported count stops here, and scanner_find_result depends on that when it reserves room for
// a three-digit number.
constexpr std::uint64_t kFindScanMoreMax = 100;
constexpr std::size_t kFindScanPathMax = 32;

// Keys are compared exactly, including case, and the first of several equal keys wins. A key with
// an empty value gives an empty string, which is different from nullopt.
std::optional<std::string> find_scan_txt(const TxtPairs& txt, std::string_view key) {
  for (const auto& [k, v] : txt) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Accepts one lowercase label followed by ".local", so "printer-1.local" passes and "a.b.local"
// does not. The caller must lowercase both names and strip trailing dots first, or the comparison
// with own_host misses this machine's own announcements.
bool find_scan_host(std::string_view host, std::string_view own_host) {
  constexpr std::string_view kLocal = ".local";
  if (host.size() < 6 || host == own_host || !host.ends_with(kLocal)) return false;
  const std::string_view label = host.substr(0, host.size() - kLocal.size());
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The limit of 63 counts characters, not bytes, so a name in a non-Latin script may be longer in
// UTF-8.
bool find_scan_instance(std::string_view name) {
  if (name.empty() || base::text::count_chars(name) > 63) return false;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto c = base::text::decode_utf8_char(rest);
    // Refuses control characters in both ranges, below 0x20 and from 0x7F to 0x9F. Testing decoded
    // characters matters, because bytes 0x80 to 0x9F also occur as continuation bytes of ordinary
    // letters.
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return false;
    rest.remove_prefix(c.length);
  }
  return true;
}

// An unknown address matches nothing, so a device without an address is never paired through this
// test.
bool find_scan_among(const std::optional<Ipv4Address>& address, const std::vector<Ipv4Address>& addresses) {
  return address && std::find(addresses.begin(), addresses.end(), *address) != addresses.end();
}

// All printers are tried by UUID before any is tried by address, so a UUID match further down the
// list beats an address match at its start. Within each pass the first printer wins.
std::optional<std::string> find_scan_printer_by_identity(const std::optional<std::string>& uuid,
                                                         const std::vector<Ipv4Address>& addresses,
                                                         const std::vector<PrinterNetworkIdentity>& printers) {
  if (uuid) {
    for (const auto& p : printers) {
      if (p.identity.uuid == uuid) return p.name;
    }
  }
  for (const auto& p : printers) {
    if (find_scan_among(p.identity.ipv4, addresses)) return p.name;
  }
  return std::nullopt;
}

// Starts `work` on a thread of its own and gives a way to wait for its answer; a thread that
// cannot be started, or that throws, gives `fallback`.
template <typename T, typename Work>
class FindScanWorker {
 public:
  // The thread writes answer_ through `this`, so it starts in the body, after every member has
  // been constructed. A throw from `work` has to be caught inside the thread, since an exception
  // leaving a thread function ends the process.
  FindScanWorker(Work work, T fallback) : fallback_(std::move(fallback)) {
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable {
        try {
          answer_ = work();
        } catch (...) {
          // An abnormal end reads as no answer.
        }
      });
    } catch (...) {
      // No thread: the same as a thread that ended abnormally.
    }
  }
  // The running thread holds `this`, so the object must stay where it was built. Containers
  // therefore hold these workers through unique_ptr.
  FindScanWorker(FindScanWorker&&) = delete;
  // Covers the paths that never reach wait(): destroying a joinable std::thread calls
  // std::terminate, and the thread may still be writing answer_.
  ~FindScanWorker() {
    if (thread_.joinable()) thread_.join();
  }
  // The join has to come before answer_ is read, because nothing else orders the thread's write
  // with this read. The answer is moved out, so call this once per worker.
  T wait() {
    if (thread_.joinable()) thread_.join();
    return answer_ ? std::move(*answer_) : fallback_;
  }

 private:
  T fallback_;
  std::optional<T> answer_;
  std::thread thread_;
};

}  // namespace

// Turns the "rs" value into the path used in the status request. A missing value, "" and "/" all
// give "eSCL", and "/eSCL/" gives "eSCL" too. nullopt means the value is unusable, and
// browse_escl_scanners then skips the whole announcement.
std::optional<std::string> escl_resource_path(const std::optional<std::string>& rs) {
  const std::string_view path = rs ? base::text::trim_char(*rs, '/') : std::string_view();
  if (path.empty()) return std::string("eSCL");
  if (path.size() > kFindScanPathMax) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // The path is later written into an HTTP request line, so spaces, line breaks, dots and
    // percent signs are refused. An empty segment, as in "a//b", is refused as well.
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        })) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path);
}

// Merges the plain and TLS announcements of one device into a single EsclScanner with up to two
// endpoints. A service of another type or with an unusable path, host, name or port is skipped.
std::vector<EsclScanner> browse_escl_scanners(const std::vector<FoundService>& services, std::string_view own_host) {
  std::vector<EsclScanner> scanners;
  const std::string own = base::text::ascii_lowercase(own_host);
  for (const auto& service : services) {
    bool tls = false;
    if (service.service_type == "_uscans._tcp") {
      tls = true;
    } else if (service.service_type != "_uscan._tcp") {
      continue;
    }
    std::string_view trimmed = service.host;
    while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
    const std::string host = base::text::ascii_lowercase(trimmed);
    const auto path = escl_resource_path(find_scan_txt(service.txt, "rs"));
    if (!path || !find_scan_host(host, own) || !find_scan_instance(service.name) || service.port == 0) continue;
    std::optional<std::string> uuid;
    if (const auto text = find_scan_txt(service.txt, "uuid")) uuid = normalize_uuid(*text);
    // The UUID joins both schemes even when their instance names differ. Without one, instance
    // name and host must both agree, as in "Office|printer-1.local".
    const std::string key = uuid ? *uuid : fmt::format("{}|{}", service.name, host);
    auto scanner = std::find_if(scanners.begin(), scanners.end(), [&](const EsclScanner& s) { return s.key == key; });
    if (scanner == scanners.end()) {
      scanners.push_back({key, "", uuid, std::nullopt, std::nullopt});
      // push_back may reallocate the vector, so the iterator from find_if cannot be used again.
      scanner = std::prev(scanners.end());
    }
    auto& slot = tls ? scanner->https : scanner->http;
    if (slot) continue;  // the first announcement of a scheme wins
    slot = EsclEndpoint{host, *path, service.port, service.ipv4};
    // The first filled endpoint with a "ty" entry names the scanner; a later scheme adds a name
    // only if it is still empty.
    if (!service.txt.empty() && scanner->name.empty()) {
      if (const auto ty = find_scan_txt(service.txt, "ty")) scanner->name = normalize_words(*ty, 60);
    }
  }
  // Keys are unique at this point, so the order no longer depends on which announcement arrived
  // first.
  std::stable_sort(scanners.begin(), scanners.end(), [](const EsclScanner& a, const EsclScanner& b) { return a.key < b.key; });
  return scanners;
}

// Builds candidates in two passes: first each eSCL scanner with the inventory devices that match
// it, then the remaining network devices that have a scan service of their own.
std::vector<ScannerCandidate> collect_scanners(const std::vector<EsclScanner>& scanners,
                                               const std::vector<ImagingDevice>& devices,
                                               const std::vector<PrinterNetworkIdentity>& printers) {
  std::vector<ScannerCandidate> candidates;
  std::vector<bool> claimed(devices.size(), false);
  for (const auto& scanner : scanners) {
    std::vector<Ipv4Address> addresses;
    if (scanner.http && scanner.http->ipv4) addresses.push_back(*scanner.http->ipv4);
    if (scanner.https && scanner.https->ipv4) addresses.push_back(*scanner.https->ipv4);
    const ImagingDevice* first = nullptr;
    const ImagingDevice* with_printer = nullptr;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const ImagingDevice& device = devices[i];
      if (device.usb) continue;
      const bool same_uuid = scanner.uuid && device.uuid && *scanner.uuid == *device.uuid;
      // Either an equal UUID or a shared address is enough. Several devices may match one scanner,
      // and all of them are claimed.
      if (!same_uuid && !find_scan_among(device.ipv4, addresses)) continue;
      // Keeps the second pass from listing the same hardware again through its own service.
      claimed[i] = true;
      if (first == nullptr) first = &device;
      if (with_printer == nullptr && device.printer) with_printer = &device;
    }
    // A matching device that already knows its printer decides; only without one are the printers
    // searched by UUID and address.
    std::optional<std::string> printer =
        with_printer != nullptr ? with_printer->printer
                                : find_scan_printer_by_identity(scanner.uuid, addresses, printers);
    const ImagingDevice* chosen = with_printer != nullptr ? with_printer : first;
    // The inventory UUID comes first, then the announced one, then the merge key, so an eSCL
    // candidate has an id_key in every case.
    std::optional<std::string> id_key = chosen != nullptr && chosen->uuid ? chosen->uuid
                                        : scanner.uuid                    ? scanner.uuid
                                                                          : std::optional<std::string>(scanner.key);
    candidates.push_back({scanner.key, scanner.name, std::move(printer), std::move(id_key),
                          EsclSource{scanner.http, scanner.https}});
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const ImagingDevice& device = devices[i];
    if (!device.service || device.usb || claimed[i]) continue;
    const ServiceEndpoint& service = *device.service;
    std::vector<Ipv4Address> addresses;
    if (device.ipv4) addresses.push_back(*device.ipv4);
    addresses.push_back(service.ipv4);
    const std::string key =
        device.uuid ? *device.uuid
                    : fmt::format("{}://{}.{}.{}.{}:{}{}", service.tls ? "https" : "http", service.ipv4[0],
                                  service.ipv4[1], service.ipv4[2], service.ipv4[3], service.port, service.path);
    std::optional<std::string> printer =
        device.printer ? device.printer : find_scan_printer_by_identity(device.uuid, addresses, printers);
    // id_key is the bare UUID here. A device without one is still listed, but its "scanner_id"
    // becomes null.
    candidates.push_back({key, device.name, std::move(printer), device.uuid, service});
  }
  // Scanners paired with a printer go first. The order matters beyond display: only the front of
  // the list is asked, and the size limit cuts from the end.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ScannerCandidate& a, const ScannerCandidate& b) {
    if (a.printer.has_value() != b.printer.has_value()) return a.printer.has_value();
    return a.key < b.key;
  });
  return candidates;
}

// Gives the HTTP reply of one endpoint. A missing endpoint, an unresolved name, an address outside
// the local networks and a failed probe all come back as nullopt.
std::optional<HttpReply> escl_endpoint_thread(const platform::Platform& windows, const std::optional<EsclEndpoint>& endpoint,
                                              bool tls, const std::vector<LocalNetwork>& networks,
                                              const ScannerFindLimits& limits) {
  if (!endpoint) return std::nullopt;
  std::optional<Ipv4Address> address = endpoint->ipv4;
  if (!address) {
    PrinterLimits resolving;
    resolving.resolve = limits.resolve;
    address = resolve_host_ipv4(windows, endpoint->host, resolving);
  }
  // The test runs on the final address, whether announced or resolved, so no request goes to a
  // host outside the given networks.
  if (!address || !is_local_ipv4(*address, networks)) return std::nullopt;
  // The lambda owns copies of everything it uses, so it does not depend on this call's references.
  auto reply = base::run_slow_probe(
      [ports = windows, ipv4 = *address, port = endpoint->port, tls, path = endpoint->path, http = limits.http] {
        return escl_status_request(ports, ipv4, port, tls, path, http);
      },
      limits.request);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// An eSCL source is asked over both schemes at once, so a silent one does not delay the start of
// the other. A service endpoint gets a single WSD request.
ScannerAnswer scanner_answer_thread(const platform::Platform& windows, const ScannerSource& source,
                                    const std::vector<LocalNetwork>& networks, const ScannerFindLimits& limits) {
  if (const auto* escl = std::get_if<EsclSource>(&source)) {
    using Reply = std::optional<HttpReply>;
    const auto ask = [&](std::optional<EsclEndpoint> endpoint, bool tls) {
      return [ports = windows, endpoint = std::move(endpoint), tls, networks, limits] {
        return escl_endpoint_thread(ports, endpoint, tls, networks, limits);
      };
    };
    auto plain_work = ask(escl->http, false);
    auto secure_work = ask(escl->https, true);
    FindScanWorker<Reply, decltype(plain_work)> plain(std::move(plain_work), std::nullopt);
    FindScanWorker<Reply, decltype(secure_work)> secure(std::move(secure_work), std::nullopt);
    const Reply plain_reply = plain.wait();
    const Reply secure_reply = secure.wait();
    // Only status 200 counts. With two good replies the plain one is used; if plain gives 404 and
    // TLS gives 200, the TLS reply is used.
    const Reply* winner = plain_reply && plain_reply->status == 200     ? &plain_reply
                          : secure_reply && secure_reply->status == 200 ? &secure_reply
                                                                        : nullptr;
    if (winner == nullptr) return {};
    const auto [state, feeder] = parse_escl_status((*winner)->body);
    return {std::string(state), true, std::string(feeder)};
  }
  const auto& service = std::get<ServiceEndpoint>(source);
  if (!is_local_ipv4(service.ipv4, networks)) return {};
  auto reply = base::run_slow_probe(
      [ports = windows, service, http = limits.http] { return wsd_status_request(ports, service, http); },
      limits.request);
  return wsd_status_from_reply(reply ? std::move(*reply) : std::nullopt);
}

// A probe without a result gives an empty inventory, so the search goes on with the browse results
// alone.
PrinterPorts scanner_ports_thread(const platform::Platform& windows, const ScannerFindLimits& limits) {
  auto message = base::run_slow_probe([ports = windows] { return printer_ports_thread(ports); }, limits.inventory);
  return message ? std::move(*message) : PrinterPorts{};
}

// Keeps the longest run of leading entries that fits and adds the others to `more`. With ten
// entries of 200 bytes, the empty result takes 26 bytes and each entry 201: four make 830, a fifth
// would make 1031, so four stay and `more` grows by six.
json scanner_find_result(std::vector<json> entries, std::uint64_t more) {
  // Measured with the largest count that can be reported, so the final number cannot push the text
  // over the limit.
  std::size_t size = json{{"scanners", json::array()}, {"more", kFindScanMoreMax}}.dump().size();
  json kept = json::array();
  bool dropped = false;
  for (auto& entry : entries) {
    // The extra byte is the comma between entries. The first entry needs none, so the sum is
    // slightly high, never low.
    size += entry.dump().size() + 1;
    if (!dropped && size <= kFindScanResultBytes) {
      kept.push_back(std::move(entry));
    } else {
      dropped = true;
      ++more;
    }
  }
  return json{{"scanners", std::move(kept)}, {"more", std::min(more, kFindScanMoreMax)}};
}

ToolResult scanner_find_on_network(const platform::Platform& windows, const ScannerFindLimits& limits) {
  auto inventory_work = [ports = windows, limits] { return scanner_ports_thread(ports, limits); };
  // Started before the browse so that both waits overlap.
  FindScanWorker<PrinterPorts, decltype(inventory_work)> inventory(std::move(inventory_work), PrinterPorts{});
  constexpr std::array<std::string_view, 2> kTypes = {"_uscan._tcp", "_uscans._tcp"};
  const BrowseResult browse = dnssd_browse(windows, kTypes, limits.browse, limits.browse_resolve);
  const PrinterPorts ports = inventory.wait();
  const bool known_service = std::any_of(ports.devices.begin(), ports.devices.end(),
                                         [](const ImagingDevice& d) { return d.service.has_value(); });
  // One working browse is enough to go on, even if it found nothing. With both failed, a scan
  // service known from the inventory still gives something to ask.
  if (browse.failed_browses >= kTypes.size() && !known_service) {
    return std::unexpected(make_tool_error(kScannerBrowseFailedCode, kScannerBrowseFailedMessage));
  }
  const auto scanners = browse_escl_scanners(browse.services, local_mdns_host_name(windows));
  const auto candidates = collect_scanners(scanners, ports.devices, ports.printers);
  const auto networks = local_networks(windows);

  using AnswerWork = std::function<ScannerAnswer()>;
  std::vector<std::unique_ptr<FindScanWorker<ScannerAnswer, AnswerWork>>> asking;
  const std::size_t asked = std::min(candidates.size(), kFindScanAsked);
  // All workers are started before the first wait, so the total time follows the slowest scanner
  // instead of the sum.
  for (std::size_t i = 0; i < asked; ++i) {
    AnswerWork work = [ports = windows, source = candidates[i].source, networks, limits] {
      return scanner_answer_thread(ports, source, networks, limits);
    };
    asking.push_back(std::make_unique<FindScanWorker<ScannerAnswer, AnswerWork>>(std::move(work), ScannerAnswer{}));
  }
  std::optional<std::string> machine_guid;
  if (windows.registry) machine_guid = core::hklm_string(*windows.registry, kFindScanMachineGuidKey, "MachineGuid");

  std::vector<json> entries;
  // Waiting in index order keeps the entries in candidate order, whichever scanner answers first.
  for (std::size_t i = 0; i < asked; ++i) {
    const ScannerAnswer answer = asking[i]->wait();
    const ScannerCandidate& candidate = candidates[i];
    std::optional<std::string> id;
    // The id needs both the machine GUID and the candidate's key; if either is missing,
    // "scanner_id" is null and the entry is still reported.
    if (machine_guid && candidate.id_key) id = device_key(*machine_guid, *candidate.id_key);
    entries.push_back({
        {"scanner_id", id ? json(*id) : json(nullptr)},
        {"printer", candidate.printer ? json(*candidate.printer) : json(nullptr)},
        {"model", normalize_words(candidate.name, 60)},
        {"answers", answer.answered},
        {"status", answer.answered ? answer.state : "no_answer"},
        {"feeder", answer.answered ? answer.feeder : "none"},
        {"this_machine", false},
    });
  }
  // Counts candidates that were not asked and services the browse could not resolve.
  // scanner_find_result adds the entries it drops.
  const std::uint64_t more = (candidates.size() - asked) + browse.unresolved;
  return scanner_find_result(std::move(entries), more);
}

ToolResult run_scanner_find_on_network(const platform::Platform& windows, const json& /*params*/) {
  return scanner_find_on_network(windows, ScannerFindLimits{});
}

}  // namespace mendly::app::functions
