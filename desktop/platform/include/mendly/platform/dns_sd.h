#pragma once
// DnsSd: DNS service discovery of the Windows DNS client (multicast DNS on the local link). A
// browse asks which instances of a service type are announced, a resolve asks one instance for
// its host, port, addresses and TXT properties. Both answer through a callback, on a thread of
// the DNS client's own, at any time after the start: also after the cancel, and several at once.
//
// What callers rely on:
// - browse(query_name, context, callback, cancel) and resolve(...) start one query and return
//   its status: only kDnsRequestPending means that it started (and that `cancel` now holds its
//   handle); anything else is a failed start, and its callback never runs. The caller zeroes
//   `cancel` before each start. Query names are UTF-8 ("_ipp._tcp.local", or an instance's full
//   name from a browse answer); the backend converts them to UTF-16.
// - The context is a plain number the caller chooses; it comes back unchanged with every answer
//   of that query. No pointer is handed over, so an answer that arrives after its caller has
//   gone touches nothing that was freed.
// - A browse callback gets a status (0: answered) and the answer's records, which may be null
//   (with a failing status, and after the cancel with 1223 ERROR_CANCELLED); a resolve callback
//   gets a status and the instance, or null. An answer owns what it holds and gives it back
//   to the DNS client when it goes (DnsFree with DnsFreeRecordList, DnsServiceFreeInstance), so
//   every path of a callback frees it.
// - Texts of answers are UTF-16 as Windows gives them, possibly with unpaired surrogates; the
//   caller converts them. Absent texts and arrays (null pointers) are empty optionals.
// - browse_cancel and resolve_cancel stop a started query; answers already on their way may
//   still arrive afterwards.
//
// Win32 backend: DnsServiceBrowse / DnsServiceBrowseCancel with DNS_SERVICE_BROWSE_REQUEST
// (Version 1, InterfaceIndex 0, the version-1 routine pBrowseCallback, the context as
// pQueryContext) and DNS_SERVICE_CANCEL; DnsServiceResolve / DnsServiceResolveCancel with
// DNS_SERVICE_RESOLVE_REQUEST; the answers copied out of DNS_RECORD lists (PTR's
// Data.PTR.pNameHost) and DNS_SERVICE_INSTANCE before DnsFree / DnsServiceFreeInstance.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::platform {

inline constexpr std::uint32_t kDnsRequestPending = 9506;  // DNS_REQUEST_PENDING
inline constexpr std::uint32_t kDnsErrorCancelled = 1223;  // ERROR_CANCELLED
inline constexpr std::uint16_t kDnsTypePtr = 12;           // DNS_TYPE_PTR

struct DnsRecord {
  std::uint16_t type = 0;
  std::optional<std::u16string> ptr_name_host;  // Data.PTR.pNameHost of a PTR record
};

struct DnsRecordList {
  std::vector<DnsRecord> records;
};

struct DnsServiceInstance {
  std::optional<std::u16string> instance_name;  // pszInstanceName
  std::optional<std::u16string> host_name;      // pszHostName
  std::optional<std::array<std::uint8_t, 4>> ip4_address;  // network order
  std::optional<std::array<std::uint8_t, 16>> ip6_address;
  std::uint16_t port = 0;
  // keys and values: each entry null or a text; the arrays themselves may be null.
  std::uint32_t property_count = 0;
  std::optional<std::vector<std::optional<std::u16string>>> keys;
  std::optional<std::vector<std::optional<std::u16string>>> values;
};

// What an answer holds, owned until the callback lets it go.
struct DnsAnswerFree {
  void operator()(DnsRecordList* list) const noexcept { delete list; }
  void operator()(DnsServiceInstance* instance) const noexcept { delete instance; }
};
using DnsRecordListPtr = std::unique_ptr<DnsRecordList, DnsAnswerFree>;
using DnsServiceInstancePtr = std::unique_ptr<DnsServiceInstance, DnsAnswerFree>;

using DnsBrowseCallback = void (*)(std::uint32_t status, std::uint64_t context, DnsRecordListPtr records);
using DnsResolveCallback = void (*)(std::uint32_t status, std::uint64_t context,
                                    DnsServiceInstancePtr instance);

// DNS_SERVICE_CANCEL: the handle of one started query.
struct DnsServiceCancel {
  std::uint64_t reserved = 0;
};

class DnsSd {
 public:
  virtual ~DnsSd() = default;
  [[nodiscard]] virtual std::uint32_t browse(std::string_view query_name, std::uint64_t context,
                                             DnsBrowseCallback callback, DnsServiceCancel& cancel) const = 0;
  virtual std::uint32_t browse_cancel(const DnsServiceCancel& cancel) const = 0;
  [[nodiscard]] virtual std::uint32_t resolve(std::string_view query_name, std::uint64_t context,
                                              DnsResolveCallback callback, DnsServiceCancel& cancel) const = 0;
  virtual std::uint32_t resolve_cancel(const DnsServiceCancel& cancel) const = 0;
};

}  // namespace mendly::platform
