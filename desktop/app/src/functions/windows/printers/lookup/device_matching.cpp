/*
 * Works out which printer found on the network belongs to a Windows print queue.
 * match_found_devices merges announced services into devices, puts the likeliest first and caps
 * the list; rank_printer_matches then takes such a list, probes the queue and, if needed, one
 * candidate, and gives a verdict. The indexes in a Ranking point into the very list it was given,
 * so that list must not be reordered or trimmed afterwards. Evidence is weighed the same way
 * throughout: a UUID or address outranks a model name.
 */
#include "mendly/app/functions/windows/printers/lookup/device_matching.h"

#include <algorithm>

#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;

constexpr std::string_view kMatchingMdnsLocal = ".local";
// Counted in characters, not bytes, so accented names get the same room as plain ones.
constexpr std::size_t kMatchingDeviceNameMaxChars = 63;
constexpr std::size_t kMatchingModelTextMaxChars = 80;
constexpr std::size_t kMatchingOwnModelMaxChars = 60;

// Returns the first value for the key, or nullptr if the key is absent; a key with an empty value
// still gives a pointer. The pointer leads into txt and lives only as long as it does.
const std::string* matching_txt_first(const TxtPairs& txt, std::string_view key) {
  for (const auto& [k, v] : txt) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Accepts a single lowercase label followed by ".local". The limits follow from that: 1 + 6 = 7
// characters at least, and a DNS label's 63 + 6 = 69 at most. Dots inside the label fail the
// character test.
bool matching_device_host_usable(std::string_view host) {
  if (host.size() < 7 || host.size() > 69 || !host.ends_with(kMatchingMdnsLocal)) return false;
  const std::string_view label = host.substr(0, host.size() - kMatchingMdnsLocal.size());
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool matching_device_name_usable(std::string_view name) {
  if (name.empty() || text::count_chars(name) > kMatchingDeviceNameMaxChars) return false;
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = text::decode_utf8_char(name.substr(at));
    // Refuses control characters: those below 0x20, DEL, and the range 0x80 to 0x9F.
    if (decoded.value < 0x20 || (decoded.value >= 0x7F && decoded.value <= 0x9F)) return false;
    at += decoded.length;
  }
  return true;
}

// Decides whether a service may become part of a device. host is an output that can be written
// even when the answer is false, so use it only after true.
bool matching_service_kept(const FoundService& service, std::string_view own_host, std::string& host) {
  if (matching_txt_first(service.txt, "printer-type") != nullptr) return false;
  std::string_view stripped = service.host;
  while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
  // Dropping trailing dots and lowercasing makes "Printer.local." and "printer.local" one host.
  // own_host is compared as it stands, so it must already be in this form for this PC's own
  // services to be skipped.
  host = text::ascii_lowercase(stripped);
  if (host.size() < 6 || host == own_host) return false;
  return matching_device_host_usable(host) && matching_device_name_usable(service.name) && service.port != 0;
}

// The model texts of one service's TXT: "ty", "product" without its brackets, and the USB maker
// and model.
std::vector<std::string> matching_service_model_texts(const TxtPairs& txt) {
  std::vector<std::string> out;
  if (const auto* ty = matching_txt_first(txt, "ty")) out.push_back(*ty);
  if (const auto* product = matching_txt_first(txt, "product")) out.push_back(trim_parens(*product));
  if (const auto* mdl = matching_txt_first(txt, "usb_mdl")) {
    const auto* mfg = matching_txt_first(txt, "usb_mfg");
    // Avoids naming the maker twice: "Acme" with "LX200" gives "Acme LX200", while "Acme" with
    // "ACME LX200" keeps the model as it is.
    if (mfg == nullptr || mfg->empty() || text::ascii_lowercase(*mdl).starts_with(text::ascii_lowercase(*mfg))) {
      out.push_back(*mdl);
    } else {
      out.push_back(*mfg + " " + *mdl);
    }
  }
  return out;
}

// One matching pair is enough, since a queue can have several names and a device several model
// texts.
bool matching_same_model_as_names(const PrinterIdentity& identity, const FoundDevice& device) {
  for (const auto& name : identity.names) {
    for (const auto& model : device.models) {
      if (same_printer_model(name, model)) return true;
    }
  }
  return false;
}

// Missing on either side means no match; two absent UUIDs are not equal. The same holds for
// addresses below.
bool matching_same_uuid(const PrinterIdentity& identity, const FoundDevice& device) {
  return identity.uuid && device.uuid && *identity.uuid == *device.uuid;
}

bool matching_same_ipv4(const PrinterIdentity& identity, const FoundDevice& device) {
  return identity.ipv4 && device.ipv4 && *identity.ipv4 == *device.ipv4;
}

// The kinds of connection that rank_printer_matches can judge; all others end as not_supported.
bool matching_network_connection(AttachmentKind connection) {
  return connection == AttachmentKind::ip_address || connection == AttachmentKind::host_name ||
         connection == AttachmentKind::wsd_device;
}

}  // namespace

std::string_view verdict_text(PrinterVerdict verdict) {
  switch (verdict) {
    case PrinterVerdict::works: return "works";
    case PrinterVerdict::moved: return "moved";
    case PrinterVerdict::several: return "several";
    case PrinterVerdict::not_answering: return "not_answering";
    case PrinterVerdict::not_found: return "not_found";
    case PrinterVerdict::wrong_printer: return "wrong_printer";
    case PrinterVerdict::cannot_tell: return "cannot_tell";
    case PrinterVerdict::not_supported: return "not_supported";
  }
  // Reached only by a value outside the enum. Leaving out a default lets the compiler warn when a
  // new verdict has no text.
  return "not_found";
}

// Several kinds share "other", so the text cannot be turned back into an AttachmentKind.
std::string_view connection_text(AttachmentKind connection) {
  switch (connection) {
    case AttachmentKind::ip_address: return "address";
    case AttachmentKind::host_name: return "name";
    case AttachmentKind::wsd_device: return "wsd";
    case AttachmentKind::usb: return "local";
    case AttachmentKind::shared_by_computer:
    case AttachmentKind::windows_virtual:
    case AttachmentKind::other_port: return "other";
  }
  return "other";
}

DeviceSearch match_found_devices(const std::vector<FoundService>& services, std::string_view own_host,
                                 const PrinterIdentity& identity) {
  std::vector<FoundDevice> devices;
  for (const auto& service : services) {
    std::string host;
    if (!matching_service_kept(service, own_host, host)) continue;
    // Name and host together identify a device, so a printer announcing both _ipp._tcp and
    // _printer._tcp becomes one entry with two ports.
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const FoundDevice& d) { return d.name == service.name && d.host == host; });
    if (it == devices.end()) {
      devices.push_back({.name = service.name, .host = host});
      // push_back may move the vector's storage, so the iterator is fetched again before it is
      // used.
      it = std::prev(devices.end());
    }
    FoundDevice& device = *it;
    // For ports the last service of a type wins, while the address and UUID below keep the first
    // value found.
    if (service.service_type == "_ipp._tcp") device.ipp_port = service.port;
    if (service.service_type == "_ipps._tcp") device.ipps_port = service.port;
    if (service.service_type == "_pdl-datastream._tcp") device.pdl_port = service.port;
    if (service.service_type == "_printer._tcp") device.lpd_port = service.port;
    if (!device.ipv4) device.ipv4 = service.ipv4;
    if (!device.uuid) {
      if (const auto* uuid = matching_txt_first(service.txt, "uuid")) device.uuid = normalize_uuid(*uuid);
    }
    for (const auto& candidate : matching_service_model_texts(service.txt)) {
      std::string model = normalize_words(candidate, kMatchingModelTextMaxChars);
      // Models are compared after normalizing, so the same text from "ty" and "product" is stored
      // once.
      if (!model.empty() && std::find(device.models.begin(), device.models.end(), model) == device.models.end()) {
        device.models.push_back(std::move(model));
      }
    }
    if (!service.txt.empty() && device.model.empty()) {
      if (const auto* ty = matching_txt_first(service.txt, "ty")) device.model = normalize_words(*ty, kMatchingOwnModelMaxChars);
    }
  }
  // Sorting has to come before the cut below, or a sure match announced late could be dropped.
  // Being stable, it keeps the order of discovery within a tier.
  std::stable_sort(devices.begin(), devices.end(), [&](const FoundDevice& a, const FoundDevice& b) {
    return match_tier(identity, a) < match_tier(identity, b);
  });
  DeviceSearch search;
  if (devices.size() > kFoundDevicesMax) {
    search.dropped = devices.size() - kFoundDevicesMax;
    devices.resize(kFoundDevicesMax);
  }
  search.devices = std::move(devices);
  return search;
}

// Lower is better: 0 for the same address, UUID or host name, 1 for the same model, 2 for the
// rest. The host is compared only for host_name queues, whose address field holds a name.
int match_tier(const PrinterIdentity& identity, const FoundDevice& device) {
  if (matching_same_ipv4(identity, device) || matching_same_uuid(identity, device) ||
      (identity.connection == AttachmentKind::host_name && same_host_name(device.host, identity.address))) {
    return 0;
  }
  return matching_same_model_as_names(identity, device) ? 1 : 2;
}

// Picks the port to try on a device. Raw and LPR queues keep their own port, whatever the device
// announced; HTTP and HTTPS prefer their own service and fall back to the other.
std::optional<std::uint16_t> probe_port(const PrinterIdentity& identity, const FoundDevice& device) {
  switch (identity.protocol) {
    case PortProtocol::raw:
    case PortProtocol::lpr: return identity.port;
    case PortProtocol::http: return device.ipp_port ? device.ipp_port : device.ipps_port;
    case PortProtocol::https: return device.ipps_port ? device.ipps_port : device.ipp_port;
    case PortProtocol::web_services:
    case PortProtocol::unspecified:
      // The order is the preference: a device that announced IPP and LPD but no raw port is tried
      // on its IPP port.
      for (const auto& port : {device.pdl_port, device.ipp_port, device.ipps_port, device.lpd_port}) {
        if (port) return port;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// First looks for the device at the queue's present place and judges it; only if that settles
// nothing does it search the other devices. At most two probes are made, one for the queue and one
// for the chosen candidate.
Ranking rank_printer_matches(const PrinterIdentity& identity, const std::vector<FoundDevice>& devices,
                             const PrinterProbe& probe, const std::vector<LocalNetwork>& networks) {
  Ranking ranking;
  if (!matching_network_connection(identity.connection)) {
    ranking.verdict = PrinterVerdict::not_supported;
    return ranking;
  }
  // A device answers at the address it announced only when that address is one this PC may
  // connect to; no connection is tried otherwise.
  const auto answers = [&](const FoundDevice& device) {
    if (!device.ipv4 || !is_local_ipv4(*device.ipv4, networks)) return false;
    const auto port = probe_port(identity, device);
    return port.has_value() && probe(*device.ipv4, *port);
  };

  // True when the device sits where the queue points, by IPv4 address or, for host_name queues, by
  // name.
  const auto at_queue_address = [&](const FoundDevice& device) {
    return matching_same_ipv4(identity, device) ||
           (identity.connection == AttachmentKind::host_name && same_host_name(device.host, identity.address));
  };
  // A WSD queue follows its device wherever it is, so its UUID alone finds it. A queue set up on
  // an address is at that address only: its device announcing the UUID elsewhere has moved.
  bool by_uuid = false;
  // The UUID is tried first because it needs no check of the model later. Devices that merely
  // share the address are considered only if this finds none.
  if (identity.uuid) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (matching_same_uuid(identity, devices[i]) &&
          (identity.connection == AttachmentKind::wsd_device || at_queue_address(devices[i]))) {
        ranking.old_index = i;
        by_uuid = true;
        break;
      }
    }
  }
  if (!ranking.old_index) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (at_queue_address(devices[i])) {
        ranking.old_index = i;
        break;
      }
    }
  }

  // A WSD device is probed at the address it announced now; other queues, and WSD queues whose
  // device was not found, are probed at the queue's own address if it has one.
  if (identity.connection == AttachmentKind::wsd_device && ranking.old_index) {
    ranking.queue_answers = answers(devices[*ranking.old_index]);
  } else if (identity.ipv4) {
    ranking.queue_answers = probe(*identity.ipv4, identity.port);
  } else {
    ranking.queue_answers = false;
  }
  const bool queue_answers = *ranking.queue_answers;

  if (!ranking.old_index) {
    // Nothing announced itself at the address, yet something answers there. With no sign of a
    // different printer, the queue is taken to work.
    if (queue_answers) {
      ranking.verdict = PrinterVerdict::works;
      return ranking;
    }
  } else {
    const FoundDevice& old = devices[*ranking.old_index];
    // The right printer is in its place, so the search ends here even if it is silent: it is not
    // answering, it has not moved.
    if (by_uuid || matching_same_model_as_names(identity, old)) {
      ranking.matches = 1;
      ranking.verdict = queue_answers ? PrinterVerdict::works : PrinterVerdict::not_answering;
      return ranking;
    }
    // A differing model proves another printer only if both sides really name a model. If either
    // does not, the mismatch says nothing and an answering queue still counts as working.
    const bool names_model = std::any_of(identity.names.begin(), identity.names.end(),
                                         [](const std::string& n) { return has_model_words(n); });
    const bool device_model = std::any_of(old.models.begin(), old.models.end(),
                                          [](const std::string& m) { return has_model_words(m); });
    if (names_model && device_model) {
      ranking.other_printer_at_old_address = true;
    } else if (queue_answers) {
      ranking.verdict = PrinterVerdict::works;
      return ranking;
    }
  }

  std::vector<std::size_t> uuid_matches;
  std::vector<std::size_t> model_matches;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The device at the old place has already been judged and must not be offered as its own
    // replacement.
    if (ranking.old_index && i == *ranking.old_index) continue;
    if (identity.uuid && matching_same_uuid(identity, devices[i])) uuid_matches.push_back(i);
    if (matching_same_model_as_names(identity, devices[i])) model_matches.push_back(i);
  }

  std::optional<std::size_t> chosen;
  // One UUID match beats any number of model matches: with one of the former and three of the
  // latter, matches is 1 and certain is set. Two or more equal candidates give several, with no
  // found_index, so none is picked by chance.
  if (!uuid_matches.empty()) {
    ranking.matches = uuid_matches.size();
    if (uuid_matches.size() > 1) {
      ranking.verdict = PrinterVerdict::several;
      return ranking;
    }
    ranking.certain = true;
    chosen = uuid_matches.front();
  } else {
    ranking.matches = model_matches.size();
    if (model_matches.size() > 1) {
      ranking.verdict = PrinterVerdict::several;
      return ranking;
    }
    if (model_matches.empty()) {
      const bool names_model = std::any_of(identity.names.begin(), identity.names.end(),
                                           [](const std::string& n) { return has_model_words(n); });
      // With no candidate left, a different printer at the old address is the most telling result.
      // not_found needs something to search by, a UUID or model words, or an empty list; otherwise
      // devices exist but cannot be compared, hence cannot_tell.
      if (ranking.other_printer_at_old_address) {
        ranking.verdict = PrinterVerdict::wrong_printer;
      } else if (identity.uuid || devices.empty() || names_model) {
        ranking.verdict = PrinterVerdict::not_found;
      } else {
        ranking.verdict = PrinterVerdict::cannot_tell;
      }
      return ranking;
    }
    chosen = model_matches.front();
  }
  ranking.found_index = chosen;
  // found_index is set either way, but moved is claimed only if the candidate answers at its
  // announced address.
  ranking.verdict = answers(devices[*chosen]) ? PrinterVerdict::moved : PrinterVerdict::not_answering;
  return ranking;
}

}  // namespace mendly::app::functions
