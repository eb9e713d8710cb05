// The simulated PC's network adapters: the profile's "adapters", answered with Windows' buffer
// rule for GetAdaptersAddresses.
#include <arpa/inet.h>

#include <fmt/format.h>

#include <charconv>

#include "mendly/platform/ip_helper.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

constexpr std::uint32_t kAdapterRecordSize = 448;  // IP_ADAPTER_ADDRESSES_LH, with its names
constexpr std::uint32_t kUnicastRecordSize = 64;   // IP_ADAPTER_UNICAST_ADDRESS_LH
constexpr std::uint32_t kSockaddrSize = 28;
constexpr std::uint32_t kNoData = 232;  // ERROR_NO_DATA: no adapter

// "192.168.1.23/24" or "fe80::1/64".
std::optional<UnicastAddress> parse_unicast(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, slash));
  unsigned prefix = 0;
  const auto digits = text.substr(slash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  UnicastAddress out;
  std::uint8_t bytes[16] = {};
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1 && prefix <= 32) {
    out.family = kAfInet;
    out.address.assign(bytes, bytes + 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1 && prefix <= 128) {
    out.family = kAfInet6;
    out.address.assign(bytes, bytes + 16);
  } else {
    return std::nullopt;
  }
  out.on_link_prefix_length = static_cast<std::uint8_t>(prefix);
  return out;
}

class SimIpHelperPort final : public IpHelper {
 public:
  explicit SimIpHelperPort(std::vector<AdapterAddresses> adapters) : adapters_(std::move(adapters)) {}

  AdaptersAnswer adapters_addresses(std::uint32_t family, std::uint32_t,
                                    std::uint32_t buffer_size) const override {
    if (adapters_.empty()) return {.error = kNoData, .needed = 0, .adapters = {}};
    std::vector<AdapterAddresses> chosen;
    std::uint32_t needed = 0;
    for (const auto& adapter : adapters_) {
      AdapterAddresses kept{.oper_status = adapter.oper_status, .unicast = {}};
      for (const auto& a : adapter.unicast) {
        if (family == kAfUnspec || a.family == family) kept.unicast.push_back(a);
      }
      needed += kAdapterRecordSize +
                static_cast<std::uint32_t>(kept.unicast.size()) * (kUnicastRecordSize + kSockaddrSize);
      chosen.push_back(std::move(kept));
    }
    if (buffer_size < needed) return {.error = kErrorBufferOverflow, .needed = needed, .adapters = {}};
    return {.error = 0, .needed = needed, .adapters = std::move(chosen)};
  }

 private:
  std::vector<AdapterAddresses> adapters_;
};

base::Result<void> read_adapters(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  out.adapters.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json& entry = section[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at, {"status", "addresses"}));
    SimAdapter adapter;
    constexpr std::string_view kStatuses[] = {"up", "down"};
    MENDLY_TRY(auto status, optional_word(entry, "status", at, kStatuses));
    if (status) adapter.oper_status = *status == 0 ? kIfOperStatusUp : 2;
    if (const json* list = find_member(entry, "addresses"); list != nullptr) {
      const std::string addresses = member_path(at, "addresses");
      if (!list->is_array()) return std::unexpected(profile_error(addresses, "must be an array"));
      for (std::size_t j = 0; j < list->size(); ++j) {
        const json& text = (*list)[j];
        if (!text.is_string() || !parse_unicast(text.get_ref<const std::string&>())) {
          return std::unexpected(
              profile_error(fmt::format("{}[{}]", addresses, j),
                            "must be an address with its prefix, such as 192.168.1.23/24"));
        }
        adapter.addresses.push_back(text.get<std::string>());
      }
    }
    out.adapters.push_back(std::move(adapter));
  }
  return {};
}

constexpr ProfileSection kIpHelperSections[] = {{"adapters", &read_adapters}};

}  // namespace

std::span<const ProfileSection> sim_ip_helper_sections() {
  return kIpHelperSections;
}

base::Result<std::shared_ptr<IpHelper>> make_sim_ip_helper(SimBuild& build) {
  std::vector<AdapterAddresses> adapters;
  for (const auto& a : build.profile.adapters) {
    AdapterAddresses adapter{.oper_status = a.oper_status, .unicast = {}};
    for (const auto& text : a.addresses) {
      if (auto unicast = parse_unicast(text)) adapter.unicast.push_back(std::move(*unicast));
    }
    adapters.push_back(std::move(adapter));
  }
  return std::make_shared<SimIpHelperPort>(std::move(adapters));
}

}  // namespace mendly::platform::sim
