// The simulated PC's DNS-SD: the services of the profile's "dns_sd.announcements" answer browses
// and resolves on threads of the port's own, after their scripted delays, with their scripted
// statuses and duplicates. A browse answers until it is cancelled, a resolve once. A query
// cancelled before its end gets one ERROR_CANCELLED answer, and announcements marked
// "after_cancel" still answer afterwards, as late answers from the link do. Nothing is sent to
// the network.
#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "mendly/base/text.h"
#include "mendly/platform/dns_sd.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Besides bad arguments, it is also the answer when the port is closing, when no thread can be
// started and when a cancel names no listed query.
constexpr std::uint32_t kDnsSdInvalidParameter = 87;  // ERROR_INVALID_PARAMETER

// Gives a view into the caller's own text, so it must not outlive that text. "_ipp._tcp.local."
// becomes "_ipp._tcp.local", and a name of dots alone becomes empty.
std::string_view dnssd_without_trailing_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The full DNS name of an announcement, with the instance's dots and backslashes escaped.
std::string dnssd_full_name(const SimAnnouncement& service) {
  // A scripted full name is used word for word, with nothing escaped and no ".local" added.
  if (service.full_name) return *service.full_name;
  std::string out;
  for (const char c : service.instance) {
    // The escape keeps a dot inside the instance apart from the dots between labels: "Desk 1.5" of
    // type "_ipp._tcp" gives "Desk 1\.5._ipp._tcp.local".
    if (c == '.' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return fmt::format("{}.{}.local", out, service.type);
}

// Gives the four bytes in network order, the first number of the dotted text first. Missing text
// and text inet_pton refuses both give nullopt, so read_announcement checks the text early, where
// the two can still be told apart.
std::optional<std::array<std::uint8_t, 4>> dnssd_ipv4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  if (::inet_pton(AF_INET, text->c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

// One answer of a query: when it comes, whether it comes after a cancel, and what it delivers.
struct DnsSdEvent {
  std::chrono::milliseconds delay{0};
  bool after_cancel = false;
  std::function<void()> deliver;
};

// Each started query has one entry in queries_ and one thread in run(). Callers and threads meet
// only through the flags under mutex_ and the one condition variable. The public methods choose
// the events; start() and stop() do the rest.
class SimDnsSdPort final : public DnsSd {
 public:
  explicit SimDnsSdPort(SimDnsSd services) : services_(std::move(services)) {}
  ~SimDnsSdPort() override {
    // The entries are moved out under the lock and joined without it, because each thread needs
    // the mutex to finish. Swapping a std::list leaves its nodes where they are, so the Query
    // references the threads hold stay valid.
    std::list<Query> queries;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queries.swap(queries_);
    }
    changed_.notify_all();
    // Waits for a callback that is still running, so the port must not be destroyed from inside
    // one of its own callbacks.
    for (auto& query : queries) query.thread.join();
  }
  SimDnsSdPort(const SimDnsSdPort&) = delete;
  SimDnsSdPort& operator=(const SimDnsSdPort&) = delete;

  std::uint32_t browse(std::string_view query_name, std::uint64_t context, DnsBrowseCallback callback,
                       DnsServiceCancel& cancel) const override {
    constexpr std::string_view kLocal = ".local";
    const std::string_view name = dnssd_without_trailing_dots(query_name);
    // The size is checked before the suffix is cut, so substr cannot go out of range, and ".local"
    // alone is refused because it leaves no type. "_ipp._tcp.local" has 15 characters, so the type
    // is the first 9, "_ipp._tcp".
    if (callback == nullptr || name.size() <= kLocal.size() ||
        !base::text::equals_ignore_ascii_case(name.substr(name.size() - kLocal.size()), kLocal)) {
      return kDnsSdInvalidParameter;
    }
    const std::string_view type = name.substr(0, name.size() - kLocal.size());
    // A scripted failure is reported by the return value alone: no query starts and the callback
    // is not called.
    for (const auto& failing : services_.failing_browses) {
      if (base::text::equals_ignore_ascii_case(failing, type)) return kDnsSdInvalidParameter;
    }
    std::vector<DnsSdEvent> events;
    for (const auto& service : services_.announcements) {
      if (!base::text::equals_ignore_ascii_case(service.type, type)) continue;
      const std::uint32_t status = service.browse_status;
      const std::u16string target = base::text::utf8_to_utf16(dnssd_full_name(service));
      // The count is of extra copies: 0 gives one answer and 2 gives three, all due at the same
      // time.
      for (std::uint32_t copy = 0; copy <= service.duplicates; ++copy) {
        // Everything is captured by value, since the event runs on the query's thread after
        // browse() has returned.
        events.push_back({std::chrono::milliseconds{service.browse_delay_ms}, service.after_cancel,
                          [callback, context, status, target] {
                            if (status != 0) return callback(status, context, nullptr);
                            // The list is made at delivery because its ownership goes to the
                            // callback; each duplicate therefore brings a list of its own.
                            DnsRecordListPtr list(new DnsRecordList);
                            // The address record that comes along is not a PTR and is passed over.
                            list->records.push_back({.type = 1, .ptr_name_host = std::nullopt});
                            list->records.push_back({.type = kDnsTypePtr, .ptr_name_host = target});
                            callback(0, context, std::move(list));
                          }});
      }
    }
    // A browse without a matching announcement starts as well; it has no events and waits for its
    // cancel.
    return start(std::move(events), [callback, context] { callback(kDnsErrorCancelled, context, nullptr); },
                 QueryEnd::on_cancel, cancel);
  }

  std::uint32_t browse_cancel(const DnsServiceCancel& cancel) const override { return stop(cancel); }

  // Picks at most one announcement by its full name and turns it into a single event; `duplicates`
  // plays no part here. A name nobody announces is not an error at the start: the query stays
  // pending until it is cancelled.
  std::uint32_t resolve(std::string_view query_name, std::uint64_t context, DnsResolveCallback callback,
                        DnsServiceCancel& cancel) const override {
    if (callback == nullptr || query_name.empty()) return kDnsSdInvalidParameter;
    const SimAnnouncement* found = nullptr;
    for (const auto& service : services_.announcements) {
      // The string dnssd_full_name() returns lives until the end of this whole expression, so the
      // view cut from it is valid during the comparison. The first match wins when two
      // announcements share a name.
      if (base::text::equals_ignore_ascii_case(dnssd_without_trailing_dots(dnssd_full_name(service)),
                                               dnssd_without_trailing_dots(query_name))) {
        found = &service;
        break;
      }
    }
    if (found != nullptr && found->resolve_start_fails) return kDnsSdInvalidParameter;
    std::vector<DnsSdEvent> events;
    if (found != nullptr && !found->resolve_silent) {
      // The closure gets its own copy of the announcement, so it holds no pointer into services_.
      const SimAnnouncement service = *found;
      const std::string full_name = dnssd_full_name(service);
      events.push_back({std::chrono::milliseconds{service.resolve_delay_ms}, service.after_cancel,
                        [callback, context, service, full_name] {
                          if (service.resolve_status != 0) return callback(service.resolve_status, context, nullptr);
                          DnsServiceInstancePtr instance(new DnsServiceInstance);
                          instance->instance_name = base::text::utf8_to_utf16(full_name);
                          // An empty host leaves host_name unset, which is how an answer without a
                          // host looks to the receiver.
                          if (!service.host.empty()) instance->host_name = base::text::utf8_to_utf16(service.host);
                          instance->ip4_address = dnssd_ipv4(service.ipv4);
                          instance->port = service.port;
                          instance->property_count = static_cast<std::uint32_t>(service.txt.size());
                          // keys and values exist only when there are TXT entries. They run in
                          // parallel: values[i] belongs to keys[i] and is nullopt for a key
                          // without a value, so both have property_count elements.
                          if (!service.txt.empty()) {
                            instance->keys.emplace();
                            instance->values.emplace();
                            for (const auto& [key, value] : service.txt) {
                              instance->keys->push_back(base::text::utf8_to_utf16(key));
                              instance->values->push_back(value ? std::optional(base::text::utf8_to_utf16(*value))
                                                                : std::nullopt);
                            }
                          }
                          callback(0, context, std::move(instance));
                        }});
    }
    return start(std::move(events), [callback, context] { callback(kDnsErrorCancelled, context, nullptr); },
                 QueryEnd::after_answer, cancel);
  }

  std::uint32_t resolve_cancel(const DnsServiceCancel& cancel) const override { return stop(cancel); }

 private:
  // A browse goes on until it is cancelled; a resolve ends with its answer.
  enum class QueryEnd { on_cancel, after_answer };

  // The flags are read and written under mutex_. An entry may be destroyed only after its thread
  // is joined, since run() keeps a reference to it.
  struct Query {
    std::uint64_t handle = 0;
    bool cancelled = false;
    bool done = false;
    std::thread thread;
  };

  std::uint32_t start(std::vector<DnsSdEvent> events, std::function<void()> on_cancel, QueryEnd end,
                      DnsServiceCancel& cancel) const {
    // The sort is stable so that answers with equal delays keep the profile's order: delays 50,
    // 10, 10 are delivered as second, third, first.
    std::stable_sort(events.begin(), events.end(),
                     [](const DnsSdEvent& a, const DnsSdEvent& b) { return a.delay < b.delay; });
    std::list<Query> finished;
    std::uint32_t status = kDnsRequestPending;
    {
      std::lock_guard lock(mutex_);
      // A query added after the destructor took the list would not be joined by it.
      if (closing_) return kDnsSdInvalidParameter;
      // Threads of queries that ended are joined here, so the list stays short.
      for (auto it = queries_.begin(); it != queries_.end();) {
        // The successor is taken before the splice, because afterwards `it` belongs to `finished`
        // and stepping on from it would walk the wrong list.
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), queries_, it);
        it = next;
      }
      // A std::list keeps its elements in place when others are added or removed, so the thread
      // may hold this reference.
      Query& query = queries_.emplace_back();
      // Counted up before use, so the first handle is 1 and 0 can stand for no query.
      query.handle = ++last_handle_;
      try {
        // The thread starts while the lock is held, so run() blocks at its first line until the
        // handle is in `cancel` and the lock is released. No callback can come before the caller's
        // handle is set. Delays count from this moment, not from when the thread gets going.
        query.thread = std::thread([this, &query, started = Clock::now(), events = std::move(events),
                                    on_cancel = std::move(on_cancel), end] { run(query, started, events, on_cancel, end); });
        cancel.reserved = query.handle;
      } catch (...) {
        // Without a thread the entry could be neither finished nor joined, so it is taken out
        // again.
        queries_.pop_back();
        status = kDnsSdInvalidParameter;
      }
    }
    // Joined outside the lock. A callback may start a new query from its own thread, because its
    // query is not yet `done` and so is not among these.
    for (auto& old : finished) old.thread.join();
    return status;
  }

  std::uint32_t stop(const DnsServiceCancel& cancel) const {
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(queries_.begin(), queries_.end(),
                                   [&](const Query& q) { return q.handle == cancel.reserved; });
      // A query that has ended stays listed until the next start() collects it; cancelling it
      // before then returns 0 and brings no callback.
      if (it == queries_.end() || cancel.reserved == 0) return kDnsSdInvalidParameter;
      it->cancelled = true;
    }
    // All queries wait on the same condition variable, so all are woken and each checks its own
    // flags.
    changed_.notify_all();
    return 0;
  }

  // The thread of one query: its answers in time order, one ERROR_CANCELLED once it is
  // cancelled, and nothing more once the PC closes. Callbacks run without the lock held.
  void run(Query& query, Clock::time_point started, const std::vector<DnsSdEvent>& events,
           const std::function<void()>& on_cancel, QueryEnd end) const {
    // The lock is held throughout except around callbacks, so after each callback the flags have
    // to be looked at again.
    std::unique_lock lock(mutex_);
    bool cancel_told = false;
    // Set once an answer was delivered and the query was still not cancelled afterwards. A resolve
    // cancelled during its own callback therefore counts as unanswered and still gets its
    // ERROR_CANCELLED.
    bool answered = false;
    const auto tell_cancel = [&] {
      // Marked before the lock is dropped, so the cancel is told once however often stop() is
      // called.
      cancel_told = true;
      lock.unlock();
      on_cancel();
      lock.lock();
    };
    for (const auto& event : events) {
      if (query.cancelled && !cancel_told) tell_cancel();
      if (closing_) break;
      // Once cancelled, the remaining ordinary answers are passed over without waiting for their
      // times.
      if (query.cancelled && !event.after_cancel) continue;
      // Each delay counts from the start of the query, not from the answer before it.
      const auto due = started + event.delay;
      for (;;) {
        // A cancel that has already been told must not end the wait, or the loop would spin until
        // an "after_cancel" answer is due. With a delay of 300 ms and a cancel at 100 ms,
        // ERROR_CANCELLED comes at 100 and the wait goes on to 300, where only an "after_cancel"
        // event is delivered.
        changed_.wait_until(lock, due, [&] { return closing_ || (query.cancelled && !cancel_told); });
        if (closing_) break;
        if (query.cancelled && !cancel_told) {
          tell_cancel();
          continue;
        }
        if (Clock::now() >= due) break;
      }
      if (closing_) break;
      if (query.cancelled && !event.after_cancel) continue;
      // The callback may call browse, resolve or a cancel on this port, and those lock the same
      // mutex.
      lock.unlock();
      event.deliver();
      lock.lock();
      answered = answered || !query.cancelled;
    }
    // Reached with work left by a browse and by a resolve that got no answer; both wait here for
    // the cancel. If the cancel was told earlier, the wait returns at once and nothing is told
    // twice.
    if (!closing_ && !(end == QueryEnd::after_answer && answered)) {
      changed_.wait(lock, [&] { return closing_ || query.cancelled; });
      if (!closing_ && !cancel_told) tell_cancel();
    }
    // Has to stay the last use of the query: from here on start() may move the entry out and join
    // this thread.
    query.done = true;
  }

  SimDnsSd services_;
  // Guards queries_ with the flags in its entries, last_handle_ and closing_. services_ does not
  // change after construction and is read without it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::list<Query> queries_;
  mutable std::uint64_t last_handle_ = 0;
  mutable bool closing_ = false;
};

// ----- the profile's "dns_sd"

base::Result<void> read_announcement(const json& entry, std::string_view at, SimAnnouncement& out) {
  MENDLY_TRY_VOID(only_members(entry, at,
                               {"instance", "type", "full_name", "host", "port", "ipv4", "txt", "browse_delay_ms",
                                "resolve_delay_ms", "browse_status", "resolve_status", "resolve_silent",
                                "resolve_start_fails", "duplicates", "after_cancel"}));
  MENDLY_TRY_VOID(read_text_into(entry, "instance", at, out.instance));
  MENDLY_TRY_VOID(read_text_into(entry, "type", at, out.type));
  // A browse asks for a type of at least one character, so an announcement without one could not
  // be found by any browse.
  if (out.type.empty()) return std::unexpected(profile_error(member_path(at, "type"), "must not be empty"));
  MENDLY_TRY(out.full_name, optional_text(entry, "full_name", at));
  MENDLY_TRY_VOID(read_text_into(entry, "host", at, out.host));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "port", at, out.port));
  MENDLY_TRY(out.ipv4, optional_text(entry, "ipv4", at));
  // Refused while the profile is read, since at answer time bad text would look just like a
  // missing address.
  if (out.ipv4 && !dnssd_ipv4(out.ipv4)) {
    return std::unexpected(profile_error(member_path(at, "ipv4"), "must be an IPv4 address"));
  }
  if (const json* txt = find_member(entry, "txt"); txt != nullptr) {
    const std::string list = member_path(at, "txt");
    if (!txt->is_array()) return std::unexpected(profile_error(list, "must be an array of [key, value] pairs"));
    for (const auto& pair : *txt) {
      // The size is tested before the elements are touched. A null value means a key without a
      // value, which is different from an empty text.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !(pair[1].is_string() || pair[1].is_null())) {
        return std::unexpected(profile_error(list, "must be an array of [key, value] pairs"));
      }
      // Pairs are appended in the profile's order and repeated keys are kept.
      out.txt.emplace_back(pair[0].get<std::string>(),
                           pair[1].is_null() ? std::nullopt : std::optional(pair[1].get<std::string>()));
    }
  }
  MENDLY_TRY_VOID(read_unsigned_into(entry, "browse_delay_ms", at, out.browse_delay_ms));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "resolve_delay_ms", at, out.resolve_delay_ms));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "browse_status", at, out.browse_status));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "resolve_status", at, out.resolve_status));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "duplicates", at, out.duplicates));
  // Pairs each member name with the field it fills; a name that is absent leaves the field at its
  // default.
  for (const auto& [name, flag] : {std::pair{"resolve_silent", &out.resolve_silent},
                                   std::pair{"resolve_start_fails", &out.resolve_start_fails},
                                   std::pair{"after_cancel", &out.after_cancel}}) {
    if (const json* value = find_member(entry, name); value != nullptr) {
      if (!value->is_boolean()) return std::unexpected(profile_error(member_path(at, name), "must be true or false"));
      *flag = value->get<bool>();
    }
  }
  return {};
}

base::Result<void> read_dns_sd(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"announcements", "failing_browses"}));
  SimDnsSd services;
  if (const json* list = find_member(section, "announcements"); list != nullptr) {
    const std::string at = member_path(where, "announcements");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    // The index goes into the error's path, so a mistake in the third entry is reported under
    // "announcements[2]".
    for (std::size_t i = 0; i < list->size(); ++i) {
      SimAnnouncement service;
      MENDLY_TRY_VOID(read_announcement((*list)[i], fmt::format("{}[{}]", at, i), service));
      services.announcements.push_back(std::move(service));
    }
  }
  if (const json* list = find_member(section, "failing_browses"); list != nullptr) {
    const std::string at = member_path(where, "failing_browses");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array of service types"));
    for (const auto& type : *list) {
      if (!type.is_string()) return std::unexpected(profile_error(at, "must be an array of service types"));
      services.failing_browses.push_back(type.get<std::string>());
    }
  }
  // Stored only after everything was read, so a failed read leaves the profile's earlier services
  // untouched.
  out.dns_sd = std::move(services);
  return {};
}

constexpr ProfileSection kDnsSdSections[] = {{"dns_sd", &read_dns_sd}};

}  // namespace

std::span<const ProfileSection> sim_dns_sd_sections() {
  return kDnsSdSections;
}

base::Result<std::shared_ptr<DnsSd>> make_sim_dns_sd(SimBuild& build) {
  // The port gets its own copy of the services and does not depend on `build` afterwards.
  return std::make_shared<SimDnsSdPort>(build.profile.dns_sd);
}

}  // namespace mendly::platform::sim
