#pragma once
// DNS-SD browse and resolve: which instances of some service types devices announce on the local
// link, each resolved to its host, port, IPv4 address and TXT values. Printer and scanner
// discovery share it.
//
// What callers rely on:
// - dnssd_browse blocks for the whole browse time, then for at most the resolve time (measured
//   from the last resolve's start), polling every 40 ms and stopping early once every started
//   resolve is done. Nothing fails as a whole: what could not be done is counted.
// - Instance names are de-duplicated ignoring ASCII case across all types; at most 64 are
//   resolved. Names are 1 to 1,024 bytes; at most 64 TXT pairs, keys 1 to 64 bytes (lower-cased),
//   values up to 512 bytes; anything longer is dropped.
// - The DNS client's answers may come on its threads at any time, also after a query was
//   cancelled and while the program ends. They find their query in one process-wide table by a
//   numeric id (never a pointer); a query its caller has collected is gone, and the late answer
//   is only freed. The table lives as long as the process and is never destroyed.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mendly/platform/dns_sd.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

using TxtPairs = std::vector<std::pair<std::string, std::string>>;

struct FoundService {
  std::string name;          // the instance label
  std::string service_type;  // as the caller gave it
  std::string host;          // lower case, without trailing dots; empty when none
  TxtPairs txt;              // keys lower case, in the answer's order
  std::uint16_t port = 0;
  std::optional<std::array<std::uint8_t, 4>> ipv4;
  friend bool operator==(const FoundService&, const FoundService&) = default;
};

struct BrowseResult {
  std::vector<FoundService> services;
  std::uint64_t unresolved = 0;
  std::uint64_t failed_browses = 0;
};

struct ResolvedInstance {
  std::string instance_name;
  std::string host_name;
  TxtPairs txt;
  std::uint16_t port = 0;
  std::optional<std::array<std::uint8_t, 4>> ipv4;
  friend bool operator==(const ResolvedInstance&, const ResolvedInstance&) = default;
};

namespace dnssd_query {
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Names {
  std::vector<std::string> names;
  friend bool operator==(const Names&, const Names&) = default;
};
}  // namespace dnssd_query

using QueryState = std::variant<dnssd_query::Pending, dnssd_query::Names, ResolvedInstance>;

inline constexpr std::size_t kDnssdMaxInstances = 64;
inline constexpr std::size_t kDnssdMaxNameBytes = 1024;
inline constexpr std::size_t kDnssdMaxTxtPairs = 64;
inline constexpr std::size_t kDnssdMaxTxtKeyBytes = 64;
inline constexpr std::size_t kDnssdMaxTxtValueBytes = 512;
inline constexpr std::chrono::milliseconds kDnssdPoll{40};

// A fresh query id: 1 first, never 0, never reused.
[[nodiscard]] std::uint64_t next_query_id() noexcept;
// Inserts or replaces the entry of `id`.
void register_query(std::uint64_t id, QueryState state);
[[nodiscard]] std::optional<QueryState> take_query(std::uint64_t id);

[[nodiscard]] BrowseResult dnssd_browse(const platform::Platform& windows,
                                        std::span<const std::string_view> service_types,
                                        std::chrono::milliseconds browse_time,
                                        std::chrono::milliseconds resolve_time);

// The instance's own name in `full_name` (without ".<type>.local"), with "\." and "\\" undone;
// none when the name does not end so or the label is blank.
[[nodiscard]] std::optional<std::string> instance_label(std::string_view full_name, std::string_view service_type);

void dnssd_browse_callback(std::uint32_t status, std::uint64_t context, platform::DnsRecordListPtr records);
void dnssd_resolve_callback(std::uint32_t status, std::uint64_t context, platform::DnsServiceInstancePtr instance);

}  // namespace mendly::app::functions
