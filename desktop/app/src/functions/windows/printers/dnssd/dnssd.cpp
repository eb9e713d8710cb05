/*
 * Finds services on the local network in two stages: it browses each service type for a fixed
 * time, then resolves the instances found until a shared deadline. The DNS client answers through
 * callbacks that receive just a number, which they look up in one table under its mutex. An id has
 * to be registered before its query starts and is taken out when the query ends. A late answer
 * then finds no entry and is dropped, so callbacks never touch the caller's own variables.
 */
#include "mendly/app/functions/windows/printers/dnssd/dnssd.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using dnssd_query::Names;
using dnssd_query::Pending;

// The one table of every running query. It is made once and never destroyed: the DNS client
// may still answer a query while the program ends, after the statics have gone.
struct DnssdQueryTable {
  std::mutex mutex;
  // The state's type shows the kind of query: Names for a browse, Pending or ResolvedInstance for
  // a resolve. The callbacks check it before they write.
  std::unordered_map<std::uint64_t, QueryState> entries;
};

DnssdQueryTable& dnssd_table() {
  static DnssdQueryTable* const table = new DnssdQueryTable;
  return *table;
}

// Starts at 1, which leaves 0 for the structs below as "no id yet".
std::atomic<std::uint64_t> dnssd_next_id{1};

std::string_view dnssd_strip_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string dnssd_answer_text(const std::optional<std::u16string>& wide) {
  return wide ? text::utf16_to_utf8(*wide) : std::string();
}

// Whether a resolve is over: its entry was taken or holds an answer.
bool dnssd_resolve_done(std::uint64_t id) {
  auto& table = dnssd_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(id);
  return it == table.entries.end() || std::holds_alternative<ResolvedInstance>(it->second);
}

struct DnssdRunningBrowse {
  // A view into the caller's service types, which have to stay alive for the whole of
  // dnssd_browse.
  std::string_view service_type;
  std::uint64_t id = 0;
  platform::DnsServiceCancel cancel;
};

struct DnssdCollectedInstance {
  std::string_view service_type;
  std::string name;  // the full DNS name from the browse answer
  std::uint64_t id = 0;
  platform::DnsServiceCancel cancel;
  // False means the resolve request wasn't accepted: its entry has already been taken, and there
  // is nothing to cancel.
  bool started = false;
  bool done = false;
};

}  // namespace

// Relaxed order is enough because the number only has to be unique; the table's mutex orders the
// data.
std::uint64_t next_query_id() noexcept {
  return dnssd_next_id.fetch_add(1, std::memory_order_relaxed);
}

void register_query(std::uint64_t id, QueryState state) {
  auto& table = dnssd_table();
  std::lock_guard lock(table.mutex);
  table.entries.insert_or_assign(id, std::move(state));
}

// Removing and returning the state under one lock makes this the end of the query: an answer comes
// either before it and is included, or after it and is ignored.
std::optional<QueryState> take_query(std::uint64_t id) {
  auto& table = dnssd_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(id);
  if (it == table.entries.end()) return std::nullopt;
  QueryState state = std::move(it->second);
  table.entries.erase(it);
  return state;
}

// Cuts the service type and domain off a full name: "Office._ipp._tcp.local." with type
// "_ipp._tcp" loses its last dot and the 16-character suffix, leaving "Office". nullopt means
// another service type or a blank label.
std::optional<std::string> instance_label(std::string_view full_name, std::string_view service_type) {
  const std::string_view name = dnssd_strip_dots(full_name);
  const std::string suffix = "." + std::string(service_type) + ".local";
  // Equal length would leave an empty label; refusing it also keeps name[cut] below within the
  // name.
  if (name.size() <= suffix.size()) return std::nullopt;
  const std::size_t cut = name.size() - suffix.size();
  if (!text::equals_ignore_ascii_case(name.substr(cut), suffix)) return std::nullopt;
  // A cut inside a UTF-8 sequence would leave half a character on each side.
  if ((static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) return std::nullopt;
  std::string label(name.substr(0, cut));
  // DNS names escape a dot inside a label, so "Smith\.J" has to become "Smith.J" for display.
  text::replace_all(label, "\\.", ".");
  text::replace_all(label, "\\\\", "\\");
  if (text::trim_text(label).empty()) return std::nullopt;
  return label;
}

// The names are converted and the records released before the lock is taken, which keeps the table
// free for other callbacks.
void dnssd_browse_callback(std::uint32_t status, std::uint64_t context, platform::DnsRecordListPtr records) {
  std::vector<std::string> heard;
  if (status == 0 && records) {
    for (const auto& record : records->records) {
      if (record.type != platform::kDnsTypePtr || !record.ptr_name_host) continue;
      std::string name = text::utf16_to_utf8(*record.ptr_name_host);
      if (!name.empty() && name.size() <= kDnssdMaxNameBytes) heard.push_back(std::move(name));
    }
  }
  records.reset();  // whatever the status
  auto& table = dnssd_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(context);
  if (it == table.entries.end()) return;
  auto* names = std::get_if<Names>(&it->second);
  if (names == nullptr) return;
  for (auto& name : heard) {
    // Removes exact repeats, which are common as browse answers arrive several times; names that
    // differ in case are merged later in dnssd_browse.
    if (std::find(names->names.begin(), names->names.end(), name) == names->names.end()) {
      names->names.push_back(std::move(name));
    }
  }
}

// A failed answer stores Pending, so dnssd_browse goes on waiting until the deadline and counts
// the instance as unresolved if nothing better arrives.
void dnssd_resolve_callback(std::uint32_t status, std::uint64_t context, platform::DnsServiceInstancePtr instance) {
  QueryState outcome = Pending{};
  if (status == 0 && instance) {
    ResolvedInstance resolved;
    resolved.instance_name = dnssd_answer_text(instance->instance_name);
    resolved.host_name = dnssd_answer_text(instance->host_name);
    resolved.ipv4 = instance->ip4_address;
    resolved.port = instance->port;
    if (instance->keys && instance->values) {
      // The count is Windows' word for both arrays; never read past either of them.
      const std::size_t count = std::min({static_cast<std::size_t>(instance->property_count), kDnssdMaxTxtPairs,
                                          instance->keys->size(), instance->values->size()});
      for (std::size_t i = 0; i < count; ++i) {
        // TXT keys don't depend on case, so storing them in lower case lets readers look them up
        // one way.
        std::string key = text::ascii_lowercase(dnssd_answer_text((*instance->keys)[i]));
        std::string value = dnssd_answer_text((*instance->values)[i]);
        // An empty or oversized pair is skipped by itself; the rest of the TXT data is kept.
        if (key.empty() || key.size() > kDnssdMaxTxtKeyBytes || value.size() > kDnssdMaxTxtValueBytes) continue;
        resolved.txt.emplace_back(std::move(key), std::move(value));
      }
    }
    outcome = std::move(resolved);
  }
  instance.reset();
  auto& table = dnssd_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(context);
  // Besides late answers, this turns away an id that belongs to a browse, whose names must not be
  // overwritten.
  if (it == table.entries.end() || std::holds_alternative<Names>(it->second)) return;
  it->second = std::move(outcome);
}

// Blocks the caller for the whole browse time and for up to about the resolve time after it.
// failed_browses counts types whose browse didn't start, and unresolved counts instances that were
// found but can't be returned.
BrowseResult dnssd_browse(const platform::Platform& windows, std::span<const std::string_view> service_types,
                          std::chrono::milliseconds browse_time, std::chrono::milliseconds resolve_time) {
  BrowseResult result;
  // May be null. Then no browse starts, both lists stay empty, and the calls through `dns` further
  // down are never reached.
  const platform::DnsSd* dns = windows.dns_sd.get();

  std::vector<DnssdRunningBrowse> browses;
  for (const std::string_view type : service_types) {
    DnssdRunningBrowse browse{.service_type = type, .id = next_query_id(), .cancel = {}};
    // Comes before the request because an answer may arrive before browse() returns, and without
    // an entry it would be lost.
    register_query(browse.id, Names{});
    const std::string query = std::string(type) + ".local";
    if (dns == nullptr || dns->browse(query, browse.id, &dnssd_browse_callback, browse.cancel) !=
                              platform::kDnsRequestPending) {
      (void)take_query(browse.id);
      ++result.failed_browses;
      continue;
    }
    browses.push_back(browse);
  }

  std::this_thread::sleep_for(browse_time);

  std::vector<DnssdCollectedInstance> instances;
  for (const auto& browse : browses) {
    // Cancelled before its entry is taken, so names that arrive up to that moment are still
    // included.
    dns->browse_cancel(browse.cancel);
    auto state = take_query(browse.id);
    auto* names = state ? std::get_if<Names>(&*state) : nullptr;
    if (names == nullptr) continue;
    for (auto& name : names->names) {
      // Compares full names, type included, without regard to case: one printer offered under two
      // service types stays as two instances.
      const bool seen = std::any_of(instances.begin(), instances.end(), [&](const DnssdCollectedInstance& other) {
        return text::equals_ignore_ascii_case(other.name, name);
      });
      if (!seen) instances.push_back({.service_type = browse.service_type, .name = std::move(name)});
    }
  }
  // The surplus is counted before it is cut off, so the caller can see that the list isn't
  // complete.
  if (instances.size() > kDnssdMaxInstances) {
    result.unresolved += instances.size() - kDnssdMaxInstances;
    instances.resize(kDnssdMaxInstances);
  }

  // From here on the vector must not grow or shrink, as each request is handed a reference to its
  // element's `cancel`.
  for (auto& instance : instances) {
    instance.id = next_query_id();
    register_query(instance.id, Pending{});
    instance.started = dns->resolve(instance.name, instance.id, &dnssd_resolve_callback, instance.cancel) ==
                       platform::kDnsRequestPending;
    if (!instance.started) (void)take_query(instance.id);
  }

  // One deadline for all the instances, on a clock that changes to the system time don't move.
  const auto deadline = std::chrono::steady_clock::now() + resolve_time;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    bool pending = false;
    for (auto& instance : instances) {
      if (!instance.started || instance.done) continue;
      instance.done = dnssd_resolve_done(instance.id);
      pending = pending || !instance.done;
    }
    if (!pending) break;
    std::this_thread::sleep_for(kDnssdPoll);
  }

  for (auto& instance : instances) {
    if (!instance.started) {
      ++result.unresolved;
      continue;
    }
    // An answer may still arrive after the last poll, so the state taken below decides, not
    // `done`.
    if (!instance.done) dns->resolve_cancel(instance.cancel);
    auto state = take_query(instance.id);
    auto* resolved = state ? std::get_if<ResolvedInstance>(&*state) : nullptr;
    if (resolved == nullptr) {
      ++result.unresolved;
      continue;
    }
    // The name in the resolve answer is preferred; the browsed name steps in when that one is
    // empty or doesn't fit the type.
    auto label = instance_label(resolved->instance_name, instance.service_type);
    if (!label) label = instance_label(instance.name, instance.service_type);
    if (!label) {
      ++result.unresolved;
      continue;
    }
    // The host is made uniform for comparison: "Printer.local." becomes "printer.local".
    result.services.push_back({.name = std::move(*label),
                               .service_type = std::string(instance.service_type),
                               .host = text::ascii_lowercase(dnssd_strip_dots(resolved->host_name)),
                               .txt = std::move(resolved->txt),
                               .port = resolved->port,
                               .ipv4 = resolved->ipv4});
  }
  return result;
}

}  // namespace mendly::app::functions
