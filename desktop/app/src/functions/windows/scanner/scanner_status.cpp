/*
 * Gathers what Windows knows about the scanners of a PC and packs it into one small JSON object.
 * scanner_status reads the printers first, because both the search for imaging devices and the
 * match of a device to its printer work from that list, and the service word in turn depends on
 * whether devices were found. scanner_status_result then works on the collected facts alone and
 * keeps the answer short by capping lists and dropping entries. A missing port or a failed query
 * gives an empty list, a zero or a fallback word instead of an error.
 */
#include "mendly/app/functions/windows/scanner/scanner_status.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/base/text.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/services.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kStatusMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
constexpr std::string_view kStatusDefaultWindowsFolder = "C:\\Windows";
constexpr std::size_t kStatusWindowsFolderMax = 259;
constexpr std::size_t kStatusTwainEntries = 64;
// Applies to each of the three lists on its own, so up to 30 entries can stand in the first draft
// before the byte limit trims it.
constexpr std::size_t kStatusListMax = 10;
constexpr std::size_t kStatusResultBytes = 1'024;
constexpr std::uint32_t kStatusOtherUsersMax = 20;
constexpr std::uint64_t kStatusMoreMax = 100;

// The entries of a folder that the listing could name, at most 64, in name order so that the
// same folder gives the same sources every time.
std::vector<std::string> status_folder_entries(const platform::FileSystem& files, const std::string& folder) {
  auto listed = files.list(folder);
  if (!listed) return {};
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    if (!entry.name.empty()) names.push_back(entry.name);
  }
  // Sorting has to come before the cut; the other way round, the order of the listing would decide
  // which 64 names stay. The comparison is by byte, so "Z.ds" comes before "a.ds".
  std::sort(names.begin(), names.end());
  if (names.size() > kStatusTwainEntries) names.resize(kStatusTwainEntries);
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(folder + "\\" + name);
  return paths;
}

// The stem of a file name whose extension is "ds" in any case; a name that begins with its only
// dot has no extension.
std::optional<std::string> status_data_source_stem(std::string_view path) {
  const auto slash = path.find_last_of('\\');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  // The last dot decides: "scan.v2.DS" gives "scan.v2", while "scan.ds.bak" gives nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (!base::text::equals_ignore_ascii_case(name.substr(dot + 1), "ds")) return std::nullopt;
  return std::string(name.substr(0, dot));
}

json status_text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

std::vector<InstalledPrinter> list_printers_with_limit(const platform::Platform& windows,
                                                       const ScannerStatusLimits& limits) {
  // The worker owns a copy of the ports; it may outlive this call, and its late answer is dropped.
  auto answer = base::run_slow_probe([ports = windows] { return list_printers(ports); }, limits.listing,
                                     std::nullopt, limits.start_worker);
  // Two layers can be empty, the probe's answer and the listing inside it. Both end as an empty
  // list, so callers cannot tell a listing that ran out of time from a PC without printers.
  if (!answer || !*answer) return {};
  return std::move(**answer);
}

// A service that is not seen running is "not_running" when there are devices that would need it
// and "idle" when there are none. The same word stands in when the service cannot be opened or
// queried.
std::string_view wia_service_state(const platform::Platform& windows, bool has_devices) {
  const std::string_view stopped = has_devices ? "not_running" : "idle";
  if (!windows.services) return stopped;
  auto manager = windows.services->open_manager(platform::manager_access::connect);
  if (!manager) return stopped;
  auto service = (*manager)->open_service(
      "stisvc", platform::service_access::query_status | platform::service_access::query_config);
  if (!service) return stopped;
  // The running state is checked before the configuration, so a service that was disabled but
  // still runs is "running". A disabled one that is stopped is "not_running" even without devices,
  // since it cannot start on demand.
  const auto status = (*service)->query_status();
  if (status && status->current_state == platform::service_state::running) return "running";
  const auto config = (*service)->query_config();
  if (config && config->start_type == platform::kServiceDisabled) return "not_running";
  return stopped;
}

// Counts the other sessions with a desktop, recognised by a running explorer.exe. Session 0 is
// left out because Windows keeps it for services. The set is needed because one session can run
// several explorer.exe: with the own session 1, two of them in session 2 and none in session 3,
// the result is 1.
std::uint32_t count_other_sessions(const platform::Platform& windows) {
  if (!windows.process_table) return 0;
  const auto processes = snapshot_processes(windows);
  if (!processes) return 0;
  const std::uint32_t own = windows.process_table->own_process_id();
  const auto self = std::find_if(processes->begin(), processes->end(),
                                 [own](const ProcessEntry& p) { return p.pid == own; });
  // Without the own session number, the user's own desktop would be counted as somebody else's.
  if (self == processes->end()) return 0;
  std::set<std::uint32_t> sessions;
  for (const auto& p : *processes) {
    if (p.session_id == 0 || p.session_id == self->session_id) continue;
    if (base::text::equals_ignore_ascii_case(p.name, "explorer.exe")) sessions.insert(p.session_id);
  }
  return static_cast<std::uint32_t>(sessions.size());
}

// Looks at the files directly in the two TWAIN folders and one level below them, never deeper. A
// source present in both folders appears twice here; add_driver merges the two later.
std::vector<std::string> twain_sources(const platform::Platform& windows) {
  if (!windows.file_system) return {};
  std::string folder(kStatusDefaultWindowsFolder);
  if (windows.known_folders) {
    // A name that is missing, empty or longer than 259 characters leaves the default folder in
    // place.
    if (auto named = windows.known_folders->windows_folder();
        named && !named->empty() && base::text::count_chars(*named) <= kStatusWindowsFolderMax) {
      folder = std::move(*named);
    }
  }
  std::vector<std::string> sources;
  for (const std::string_view sub : {"twain_32", "twain_64"}) {
    for (const auto& path : status_folder_entries(*windows.file_system, folder + "\\" + std::string(sub))) {
      const auto facts = windows.file_system->facts(path, platform::Follow::yes);
      std::vector<std::string> contributed;
      if (facts && facts->is_directory()) {
        contributed = status_folder_entries(*windows.file_system, path);
      } else {
        // An entry whose facts could not be read lands here too and is judged by its name like a
        // file.
        contributed.push_back(path);
      }
      for (const auto& file : contributed) {
        if (auto stem = status_data_source_stem(file)) sources.push_back(std::move(*stem));
      }
    }
  }
  return sources;
}

std::string_view printer_connection_word(const PrinterConnection& connection) {
  using namespace printer_connection_kind;
  if (std::holds_alternative<Network>(connection) || std::holds_alternative<Wsd>(connection) ||
      std::holds_alternative<Shared>(connection)) {
    return "network";
  }
  // The kind must be exactly "usb"; other local connections, and the alternatives not tested here,
  // become "other".
  if (const auto* local = std::get_if<Local>(&connection); local != nullptr && local->kind == "usb") return "usb";
  return "other";
}

// The whole provider must match after trimming, in any case: " microsoft " gives "windows", but
// "Microsoft Corporation" or an empty provider gives "maker".
std::string_view driver_source(std::string_view provider) {
  return base::text::equals_ignore_ascii_case(base::text::trim_text(provider), "microsoft") ? "windows" : "maker";
}

// The place in kRanked is the severity, with the worst first. For "empty" and "jam" the ranks are
// 3 and 0, so "jam" is returned; equal ranks return the first word.
std::string_view worse_feeder_state(std::string_view first, std::string_view second) {
  constexpr std::string_view kRanked[] = {"jam", "open", "problem", "empty", "none"};
  const auto rank = [&](std::string_view word) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < std::size(kRanked); ++i) {
      if (kRanked[i] == word) return i;
    }
    return std::nullopt;
  };
  const auto a = rank(first);
  const auto b = rank(second);
  // A word outside the list is taken as worse than any listed one.
  if (!a) return first;
  if (!b) return second;
  return *b < *a ? second : first;
}

json scanner_status_result(const ScannerStatusFacts& facts, const std::optional<std::string>& machine_id) {
  // Counts entries left out for lack of room, by the list caps or by the byte limit. Entries
  // skipped because they do not belong in a list are not counted.
  std::uint64_t more = 0;
  json all_in_ones = json::array();
  for (const auto& device : facts.inventory.devices) {
    // A device without a printer, or with one that is not in the list, is no all-in-one. It can
    // still add its driver further down.
    if (!device.printer) continue;
    const auto printer = std::find_if(facts.printers.begin(), facts.printers.end(),
                                      [&](const StatusPrinter& p) { return p.printer.name == *device.printer; });
    if (printer == facts.printers.end()) continue;
    // The cap is tested after the printer was found, so that only real matches raise the count.
    if (all_in_ones.size() >= kStatusListMax) {
      ++more;
      continue;
    }
    std::optional<std::string> id;
    // The key needs both the machine's and the device's identifier; if either is missing,
    // scanner_id is null.
    if (machine_id && device.uuid) id = device_key(*machine_id, *device.uuid);
    all_in_ones.push_back({
        {"printer", printer->printer.name},
        {"model", normalize_words(device.name, 60)},
        {"connection", printer->connection},
        {"printer_state", printer_state(printer->printer.status, printer->printer.attributes)},
        {"scanning", driver_source(device.provider)},
        {"scanner_id", status_text_or_null(id)},
    });
  }

  json usb = json::array();
  for (const auto& device : facts.inventory.usb) {
    if (usb.size() >= kStatusListMax) {
      ++more;
      continue;
    }
    usb.push_back({{"maker", normalize_words(device.maker, 20)},
                   {"model", normalize_words(device.model, 60)},
                   {"kind", device.kind}});
  }

  json drivers = json::array();
  // Remembers each pair of name and kind, also those beyond the cap, so that a repeated driver
  // that found no room is counted once. Names are compared after normalizing, and one name may
  // appear once as "wia" and once as "twain".
  std::vector<std::pair<std::string, std::string_view>> met;
  const auto add_driver = [&](std::string name, std::string_view kind) {
    if (std::find(met.begin(), met.end(), std::pair<std::string, std::string_view>(name, kind)) != met.end()) return;
    met.emplace_back(name, kind);
    if (drivers.size() >= kStatusListMax) {
      ++more;
      return;
    }
    drivers.push_back({{"name", std::move(name)}, {"kind", kind}, {"native", nullptr}});
  };
  for (const auto& device : facts.inventory.devices) {
    // This list is for makers' drivers. A device on Microsoft's own driver shows up as "windows"
    // in the all-in-one entry instead.
    if (base::text::equals_ignore_ascii_case(base::text::trim_text(device.provider), "microsoft")) continue;
    if (base::text::trim_text(device.driver_desc).empty()) continue;
    add_driver(normalize_words(device.driver_desc, 40), "wia");
  }
  for (const auto& source : facts.twain_sources) {
    // wiatwain.ds comes with Windows and offers WIA devices to TWAIN programs, so it is no sign of
    // a maker's driver.
    if (base::text::equals_ignore_ascii_case(source, "wiatwain")) continue;
    add_driver(normalize_words(source, 40), "twain");
  }

  // Captures by reference, so each call sees the lists and the count as they are then. It has to
  // run again after every removal, or the size test would look at an old result.
  const auto build = [&] {
    return json{
        {"service", facts.service},
        {"other_users", std::min(facts.other_sessions, kStatusOtherUsersMax)},
        {"all_in_ones", all_in_ones},
        {"usb", usb},
        {"drivers", drivers},
        {"apple_silicon", false},
        {"rosetta", "not_checked"},
        {"more", std::min(more, kStatusMoreMax)},
    };
  };
  json result = build();
  // Each pass removes one entry, so the loop ends at the latest when all three lists are empty,
  // and the result is then returned whatever its size.
  while (result.dump().size() > kStatusResultBytes &&
         !(all_in_ones.empty() && usb.empty() && drivers.empty())) {
    // The last entry of a longest list goes first. On a tie all_in_ones gives way before usb, and
    // usb before drivers: from three lists of 3, one all-in-one goes, then one usb entry, then one
    // driver. The final branch cannot meet an empty all_in_ones, because then one of the first two
    // conditions holds.
    if (drivers.size() > usb.size() && drivers.size() > all_in_ones.size()) {
      drivers.erase(drivers.end() - 1);
    } else if (usb.size() > all_in_ones.size()) {
      usb.erase(usb.end() - 1);
    } else {
      all_in_ones.erase(all_in_ones.end() - 1);
    }
    ++more;
    result = build();
  }
  return result;
}

ToolResult scanner_status(const platform::Platform& windows, const ScannerStatusLimits& limits) {
  ScannerStatusFacts facts;
  const std::vector<InstalledPrinter> printers = list_printers_with_limit(windows, limits);
  facts.inventory = list_imaging_devices(windows, printers);
  facts.service = std::string(wia_service_state(windows, !facts.inventory.devices.empty()));
  facts.other_sessions = count_other_sessions(windows);
  facts.twain_sources = twain_sources(windows);
  for (const auto& printer : printers) {
    facts.printers.push_back({printer, std::string(printer_connection_word(printer_connection(windows, printer)))});
  }
  std::optional<std::string> machine_id;
  // MachineGuid goes into the scanner keys and is not itself part of the result. Without a
  // registry port the report is still made, with null keys.
  if (windows.registry) machine_id = core::hklm_string(*windows.registry, kStatusMachineGuidKey, "MachineGuid");
  return scanner_status_result(facts, machine_id);
}

ToolResult run_scanner_status(const platform::Platform& windows, const json& /*params*/) {
  return scanner_status(windows, ScannerStatusLimits{});
}

}  // namespace mendly::app::functions
