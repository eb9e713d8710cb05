// The network link, the DNS servers of the route's adapter and network.dns_test on small
// simulated PCs, whose routing table and resolver answer from their profile alone: no name goes
// to the host's resolver and no packet leaves the machine.
#include "mendly/app/functions/network/network_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/network/wlan.h"
#include "mendly/base/text.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks what the app reports about the network of a simulated PC: kind of link, signal, online
// state, DNS servers and the outcome of a DNS test. Most cases open a profile whose route points
// at an adapter by index; that adapter decides the kind of link and the servers, and its GUID
// leads to the Wi-Fi signal. Smaller tests cover the text forms of GUIDs and addresses and the
// growing buffer for adapter lists. The DNS tests use real time limits and worker threads, so the
// fixture waits for late workers after each test.
constexpr std::string_view kWifiGuid = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";

// A lookup that passes its limit is given up while its worker still sleeps through the simulated
// delay. Waiting at the end keeps such a worker from running on into the next test.
class NetworkOnSmallPcs : public core::testing::SimPcTest {
 protected:
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }

  // A Wi-Fi adapter (index 12) and a wired one (index 7); the route, hint and signal as given.
  platform::Platform pc_with(std::string_view routing, std::string_view rssi, std::string_view dns = "[]") {
    // The adapter name holds the GUID in upper case and the WLAN interface holds it in lower case,
    // so the two must be matched without regard to case. The first WLAN interface is disconnected
    // with a stronger signal of -20, which shows up in the result if the GUID is ignored. Doubled
    // braces are literal ones for fmt.
    return open_profile(fmt::format(R"({{
      "adapters": [
        {{"addresses": ["192.168.1.23/24"], "index": 12, "ipv6_index": 13, "type": 71,
          "name": "{0}", "dns": {3}}},
        {{"addresses": ["10.0.0.5/8"], "index": 7, "type": 6, "name": "{{0B2C4D6E-8F10-4A32-B54C-76D98EBA1C2D}}",
          "dns": ["10.0.0.1"]}}
      ],
      "routing": {1},
      "wlan": {{"interfaces": [
        {{"guid": "{{11111111-2222-3333-4444-555555555555}}", "state": "disconnected", "rssi": -20}},
        {{"guid": "{2}", "state": "connected", "rssi": {4}}}]}}
    }})",
                                    kWifiGuid, routing, base::text::ascii_lowercase(kWifiGuid), dns, rssi));
  }
};

TEST(WlanText, InterfaceIdsAreUpperCaseGuidText) {
  const platform::WlanGuid guid{0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
  // The first three groups are stored with their lowest byte first: 40 FC 29 6B becomes 6B29FC40,
  // and 47 CA becomes CA47. The last eight bytes are printed in the order they are stored.
  EXPECT_EQ(interface_id(guid), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST(DnsServerText, PlaceholdersAndRepeatsDroppedIpv4First) {
  EXPECT_EQ(ip_address_text(std::vector<std::uint8_t>{192, 168, 1, 1}), "192.168.1.1");
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* want;
  };
  // The "::" replaces the longest run of zero groups, and it can stand in the middle, at the start
  // or at the end of the text.
  const Case cases[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53}, "2001:db8::53"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, "2001:db8:0:1:0:1:0:1"},  // no "::" for one group
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:0:0:1::1"},  // the longer run
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, "fec0:0:0:ffff::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ip_address_text(c.bytes), c.want);
  }
  using platform::DnsServerAddress;
  // Builds 2001:db8::last by default. With 0xfe as first byte it builds fec0:0:0:ffff::last
  // instead, the form of the placeholder addresses. The length 28 is the size of an IPv6 socket
  // address.
  auto v6 = [](std::uint8_t last, std::uint8_t first = 0x20) {
    std::vector<std::uint8_t> b(16, 0);
    b[0] = first;
    if (first == 0xfe) {
      b[1] = 0xc0;
      b[6] = b[7] = 0xff;
    } else {
      b[1] = 0x01;
      b[2] = 0x0d;
      b[3] = 0xb8;
    }
    b[15] = last;
    return DnsServerAddress{.family = platform::kAfInet6, .address = b, .sockaddr_length = 28};
  };
  const std::vector<DnsServerAddress> servers = {
      v6(0x53),
      {.family = platform::kAfInet, .address = {192, 168, 1, 1}, .sockaddr_length = 16},
      v6(1, 0xfe), v6(3, 0xfe),
      v6(4, 0xfe),  // fec0:0:0:ffff::4 is not a placeholder
      {.family = platform::kAfInet, .address = {192, 168, 1, 1}, .sockaddr_length = 16},
      {.family = platform::kAfInet, .address = {9, 9, 9, 9}, .sockaddr_length = 8},  // too short
      {.family = platform::kAfInet, .address = {}, .sockaddr_length = 16},            // no address
      {.family = 17, .address = {1, 2, 3, 4}, .sockaddr_length = 16},
  };
  // Three of the nine entries remain: two placeholders, one repeat and three malformed or foreign
  // entries drop out. The IPv4 address moves to the front although an IPv6 one was listed first.
  EXPECT_THAT(dns_server_texts(servers), testing::ElementsAre("192.168.1.1", "2001:db8::53", "fec0:0:0:ffff::4"));
}

TEST_F(NetworkOnSmallPcs, TheLinkFollowsTheRouteTheHintAndTheSignal) {
  struct Case {
    const char* note;
    const char* routing;
    const char* rssi;
    NetworkLink want;
  };
  // The route picks the adapter and the hint decides whether the PC is online. When the hint is
  // unknown or fails, having a route counts as online: index 7 with "error" gives true, no route
  // with "unknown" gives false. A signal is reported for the Wi-Fi adapter alone, so the wired
  // cases leave the -67 out.
  const Case cases[] = {
      {"Wi-Fi with internet", R"({"ipv4_interface": 12, "connectivity": "internet"})", "-67", {-67, "wifi", true}},
      {"Wi-Fi found through IPv6 alone", R"({"ipv6_interface": 13, "connectivity": "constrained"})", "-80",
       {-80, "wifi", true}},
      {"wired", R"({"ipv4_interface": 7, "connectivity": "internet"})", "-67", {std::nullopt, "ethernet", true}},
      {"no route, no opinion", R"({"connectivity": "unknown"})", "-67", {std::nullopt, "none", false}},
      {"no route, but the hint says internet", R"({"connectivity": "internet"})", "-67", {std::nullopt, "none", true}},
      {"local access only", R"({"ipv4_interface": 12, "connectivity": "local"})", "-67", {-67, "wifi", false}},
      {"unknown hint with a route", R"({"ipv4_interface": 7, "connectivity": "unknown"})", "-67",
       {std::nullopt, "ethernet", true}},
      {"hint call fails", R"({"ipv4_interface": 7, "connectivity": "error"})", "-67", {std::nullopt, "ethernet", true}},
      {"a signal of 0 is no signal", R"({"ipv4_interface": 12, "connectivity": "internet"})", "0",
       {std::nullopt, "wifi", true}},
      {"a route to no listed adapter", R"({"ipv4_interface": 99, "connectivity": "hidden"})", "-67",
       {std::nullopt, "none", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto windows = pc_with(c.routing, c.rssi);
    EXPECT_EQ(network_link(windows), c.want);
  }
}

TEST_F(NetworkOnSmallPcs, DnsServersOfTheRoutesAdapter) {
  // The placeholder and the repeated address drop out, the IPv4 server comes first, and the two
  // IPv6 servers keep the order in which they were given.
  const auto windows = pc_with(R"({"ipv4_interface": 12})", "-60",
                               R"(["fd00::53", "192.168.1.1", "fec0:0:0:ffff::1", "2001:db8::53", "192.168.1.1"])");
  EXPECT_THAT(dns_servers(windows), testing::ElementsAre("192.168.1.1", "fd00::53", "2001:db8::53"));
  EXPECT_THAT(dns_servers(pc_with(R"({"ipv4_interface": 7})", "-60")), testing::ElementsAre("10.0.0.1"));
  // The adapter has a server here, but without a route no adapter is chosen.
  EXPECT_TRUE(dns_servers(pc_with(R"({})", "-60", R"(["192.168.1.1"])")).empty()) << "no route";
}

TEST_F(NetworkOnSmallPcs, AdapterListsGrowTheirBufferThreeCallsAtMost) {
  std::string adapters;
  // Indexes run from 1 to 60 and the route uses 60, so a list that was cut short would lose the
  // very adapter whose server is expected below.
  for (int i = 0; i < 60; ++i) {
    adapters += fmt::format(R"({}{{"addresses": ["10.1.{}.1/16"], "index": {}, "dns": ["10.1.0.1"]}})",
                            i == 0 ? "" : ",", i, i + 1);
  }
  const auto windows = open_profile(R"({"adapters": [)" + adapters + R"(], "routing": {"ipv4_interface": 60}})");
  const auto listed = read_adapter_addresses(*windows.ip_helper, platform::kAfUnspec, 0);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 60u);
  EXPECT_THAT(dns_servers(windows), testing::ElementsAre("10.1.0.1"));
}

// Hand-written: no simulated PC grows its adapter list between two calls, as a PC whose
// adapters come and go can.
class GrowingAdapters final : public platform::IpHelper {
 public:
  platform::AdaptersAnswer adapters_addresses(std::uint32_t, std::uint32_t, std::uint32_t buffer_size) const override {
    // Asks for one byte more than it was offered on every call, so no buffer is ever large enough
    // and only the limit on calls can end the loop.
    sizes.push_back(buffer_size);
    return {.error = platform::kErrorBufferOverflow, .needed = buffer_size + 1, .adapters = {}};
  }
  platform::OsResult<std::uint32_t> best_interface(std::uint32_t, const std::array<std::uint8_t, 16>&) const override {
    return 1u;
  }
  platform::OsResult<std::uint32_t> connectivity_hint() const override { return 3u; }
  platform::OsResult<std::uint32_t> interface_type(std::uint32_t) const override { return 6u; }
  // Mutable because the interface makes the call const, yet the test has to record each size.
  mutable std::vector<std::uint32_t> sizes;
};

TEST(AdapterBuffers, AThirdOverflowGivesNothing) {
  const GrowingAdapters growing;
  EXPECT_EQ(read_adapter_addresses(growing, platform::kAfUnspec, 0), std::nullopt);
  // The second call needs 16,385 bytes and asks for 16,392; the third needs 16,393 and asks for
  // 16,400.
  EXPECT_EQ(growing.sizes, (std::vector<std::uint32_t>{16'384, 16'392, 16'400})) << "rounded up to multiples of 8";
}

// The delays apply to the first two names. Without the flag example.com is missing from the hosts,
// so its lookup fails rather than coming late.
std::string dns_pc(int microsoft_ms, int cloudflare_ms, bool example) {
  return fmt::format(R"({{"adapters": [{{"index": 3, "dns": ["192.168.1.1"]}}],
      "routing": {{"ipv4_interface": 3}},
      "net": {{"hosts": {{
        "microsoft.com": {{"addresses": ["198.51.100.20"], "delay_ms": {}}},
        "cloudflare.com": {{"addresses": ["198.51.100.21"], "delay_ms": {}}}{}}}}}}})",
                     microsoft_ms, cloudflare_ms, example ? R"(, "example.com": ["198.51.100.22"])" : "");
}

TEST_F(NetworkOnSmallPcs, TheDnsTestNeedsTwoNamesInTime) {
  // The limit lies well between the delays used below, 0 and 1,000 ms, so a somewhat slow test
  // machine does not change which names arrive in time.
  const DnsTestLimits limits{.lookup = 300ms};
  const auto two = dns_test(open_profile(dns_pc(0, 1000, true)), limits);
  EXPECT_EQ(two["ok"], true);
  EXPECT_EQ(two["servers"], json::array({"192.168.1.1"}));
  ASSERT_EQ(two["lookups"].size(), 3u);
  EXPECT_EQ(two["lookups"][0]["name"], "microsoft.com");
  EXPECT_EQ(two["lookups"][0]["resolved"], true);
  // The time is measured and differs from run to run, so its type alone is checked.
  EXPECT_TRUE(two["lookups"][0]["ms"].is_number_unsigned());
  EXPECT_EQ(two["lookups"][1], json::parse(R"({"name": "cloudflare.com", "resolved": false, "ms": null})"))
      << "answered after its limit";
  EXPECT_EQ(two["lookups"][2]["name"], "example.com");

  const auto one = dns_test(open_profile(dns_pc(0, 1000, false)), limits);
  EXPECT_EQ(one["ok"], false) << "example.com is unknown and cloudflare.com late";
}

TEST_F(NetworkOnSmallPcs, ASlowResolverCostsEachNameItsLimit) {
  // Each delay of 500 ms exceeds the limit, so the three lookups cost 3 × 150 = 450 ms, the lower
  // bound checked below. Run side by side they would end after about 150 ms.
  const DnsTestLimits limits{.lookup = 150ms};
  const auto windows = open_profile(
      R"({"net": {"hosts": {"microsoft.com": {"addresses": ["198.51.100.20"], "delay_ms": 500},
          "cloudflare.com": {"addresses": ["198.51.100.21"], "delay_ms": 500},
          "example.com": {"addresses": ["198.51.100.22"], "delay_ms": 500}}}})");
  const auto started = std::chrono::steady_clock::now();
  const auto result = dns_test(windows, limits);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result["ok"], false);
  for (const auto& lookup : result["lookups"]) EXPECT_EQ(lookup["resolved"], false);
  EXPECT_GE(took, 450ms) << "the names are looked up one after the other";
  EXPECT_EQ(result["servers"], json::array()) << "no route";

  // This PC would answer at once, so the empty result can come from nothing but the worker that
  // did not start.
  const DnsTestLimits no_threads{.lookup = 1s, .start_worker = [](std::function<void()>) { return false; }};
  EXPECT_EQ(lookup_dns_name(open_profile(dns_pc(0, 0, true)), "microsoft.com", no_threads), DnsLookup{})
      << "a worker that cannot start counts as no answer in time";
}

TEST_F(NetworkOnSmallPcs, TheLaptopIsOnAWeakWifi) {
  auto laptop = open_laptop();
  // Stops here when the laptop could not be opened, because the next line dereferences it.
  ASSERT_NE(laptop, nullptr);
  const auto windows = platform::sim::make_sim_platform(*laptop);
  EXPECT_EQ(network_link(windows), (NetworkLink{-78, "wifi", true}));
  EXPECT_THAT(dns_servers(windows), testing::ElementsAre("192.168.1.1", "fd00::53"));
}

}  // namespace
}  // namespace mendly::app::functions
