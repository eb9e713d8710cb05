// The simulated PC's echoes: no ICMP packet is sent (loopback would answer at once and never
// lose one). The profile's "icmp.round_trips_ms" answers the echoes in the order they are sent,
// starting over after its last entry; an echo waits its round trip on the real clock, and one
// that is lost, or whose round trip is longer than the limit, waits out the limit with no reply.
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "mendly/platform/icmp.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

class SimIcmpPort final : public Icmp {
 public:
  explicit SimIcmpPort(SimIcmp icmp) : icmp_(std::move(icmp)) {}

  OsResult<IcmpEchoAnswer> echo_v4(const std::array<std::uint8_t, 4>& /*address*/,
                                   std::uint32_t limit_ms) const override {
    return echo(limit_ms);
  }
  OsResult<IcmpEchoAnswer> echo_v6(const std::array<std::uint8_t, 16>& /*address*/,
                                   std::uint32_t limit_ms) const override {
    return echo(limit_ms);
  }

 private:
  IcmpEchoAnswer echo(std::uint32_t limit_ms) const {
    std::optional<std::uint32_t> round_trip;
    if (!icmp_.round_trips_ms.empty()) {
      const std::size_t turn = next_.fetch_add(1) % icmp_.round_trips_ms.size();
      round_trip = icmp_.round_trips_ms[turn];
    }
    if (!round_trip || *round_trip > limit_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds{limit_ms});
      return {.replies = 0, .status = kIpReqTimedOut};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{*round_trip});
    return {.replies = 1, .status = 0};
  }

  static constexpr std::uint32_t kIpReqTimedOut = 11010;  // IP_REQ_TIMED_OUT
  SimIcmp icmp_;
  mutable std::atomic<std::size_t> next_{0};
};

base::Result<void> read_icmp(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"round_trips_ms"}));
  SimIcmp icmp;
  if (const json* list = find_member(section, "round_trips_ms"); list != nullptr) {
    const std::string at = member_path(where, "round_trips_ms");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& entry = (*list)[i];
      if (entry.is_null()) {
        icmp.round_trips_ms.emplace_back(std::nullopt);
      } else if (entry.is_number_unsigned() && entry.get<std::uint64_t>() <= 60'000) {
        icmp.round_trips_ms.emplace_back(entry.get<std::uint32_t>());
      } else {
        return std::unexpected(
            profile_error(fmt::format("{}[{}]", at, i), "must be a round trip in ms up to 60000, or null"));
      }
    }
  }
  out.icmp = std::move(icmp);
  return {};
}

constexpr ProfileSection kIcmpSections[] = {{"icmp", &read_icmp}};

}  // namespace

std::span<const ProfileSection> sim_icmp_sections() {
  return kIcmpSections;
}

base::Result<std::shared_ptr<Icmp>> make_sim_icmp(SimBuild& build) {
  return std::make_shared<SimIcmpPort>(build.profile.icmp);
}

}  // namespace mendly::platform::sim
