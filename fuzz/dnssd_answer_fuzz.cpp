// What the DNS client hands over from a device on the link: an instance's full name, with the
// service type the name must end in, and a resolve answer's texts. A label is never longer than
// the name and never blank; the answer kept in the query table holds at most 64 TXT pairs, keys
// of 1 to 64 bytes in lower case and values of at most 512 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/printers/dnssd/dnssd.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;
namespace platform = mendly::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line is the service type, the rest the full name.
  const std::size_t split = bytes.find('\n');
  const std::string_view type = split == std::string_view::npos ? std::string_view("_ipp._tcp") : bytes.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? bytes : bytes.substr(split + 1);
  if (const auto label = functions::instance_label(name, type)) {
    MENDLY_FUZZ_CHECK(label->size() <= name.size());
    MENDLY_FUZZ_CHECK(!mendly::base::text::trim_text(*label).empty());
  }

  // The same bytes as a resolve answer: TXT pairs split at NUL bytes, key then value.
  platform::DnsServiceInstancePtr instance(new platform::DnsServiceInstance);
  instance->instance_name = mendly::base::text::utf8_to_utf16(name);
  instance->keys.emplace();
  instance->values.emplace();
  std::size_t at = 0;
  bool key = true;
  while (at <= bytes.size()) {
    const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
    (key ? *instance->keys : *instance->values).push_back(mendly::base::text::utf8_to_utf16(bytes.substr(at, end - at)));
    key = !key;
    at = end + 1;
  }
  instance->property_count = static_cast<std::uint32_t>(bytes.size());
  const auto id = functions::next_query_id();
  functions::register_query(id, functions::dnssd_query::Pending{});
  functions::dnssd_resolve_callback(0, id, std::move(instance));
  const auto state = functions::take_query(id);
  MENDLY_FUZZ_CHECK(state.has_value());
  const auto* resolved = std::get_if<functions::ResolvedInstance>(&*state);
  MENDLY_FUZZ_CHECK(resolved != nullptr);
  MENDLY_FUZZ_CHECK(resolved->txt.size() <= functions::kDnssdMaxTxtPairs);
  for (const auto& [k, v] : resolved->txt) {
    MENDLY_FUZZ_CHECK(!k.empty() && k.size() <= functions::kDnssdMaxTxtKeyBytes);
    MENDLY_FUZZ_CHECK(v.size() <= functions::kDnssdMaxTxtValueBytes);
    MENDLY_FUZZ_CHECK(mendly::base::text::ascii_lowercase(k) == k);
  }
  return 0;
}
