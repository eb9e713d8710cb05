// The simulated PC's files, app packages, Wi-Fi client, routes, DNS servers, resolver delays and
// registry writes into existing keys: the raw answers with Windows' rules, and the profile's checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mendly/base/text.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/net.h"
#include "mendly/platform/packages.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_profile.h"
#include "mendly/platform/wlan.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Feeds small JSON profiles to the parser and checks the raw answers of the resulting PC's ports:
// packages, files, adapters, routes, Wi-Fi, name resolution and the registry. The fixture's open
// records a failure and returns null when a profile or PC cannot be made, so tests check for null
// before using it. A counter gives each PC its own subfolder, which lets one test open several.
// Calls that fill a buffer are first made with too little room, to learn the size. The last test
// only parses, as its profiles must be refused.
class SimStartupPorts : public ::testing::Test {
 protected:
  std::shared_ptr<SimPc> open(std::string_view text) {
    auto profile = parse_sim_profile(text);
    if (!profile) {
      // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns void.
      ADD_FAILURE() << profile.error().message;
      return nullptr;
    }
    auto pc = SimPc::open(std::move(*profile), temp_.path() / std::to_string(++count_));
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      return nullptr;
    }
    return *pc;
  }
  TempFolder temp_;
  int count_ = 0;
};

TEST_F(SimStartupPorts, PackagesAnswerWithTheirSizeRule) {
  auto pc = open(R"({"packages": {
      "installed": [
        {"family": "A.B_x", "full_name": "A.B_1_x64__x", "install_path": "C:\\Apps\\AB1", "manifest": "<Package/>"},
        {"family": "A.B_x", "full_name": "A.B_2_x64__x", "install_path": "C:\\Apps\\AB2"}],
      "resource_strings": {"@{A.B_1_x64__x?ms-resource://A.B/Resources/Name}": "Nice Name"}}})");
  ASSERT_NE(pc, nullptr);
  const auto& packages = *pc->packages();
  const auto sizes = packages.packages_by_family("A.B_x", 0, 0);
  // 122 is ERROR_INSUFFICIENT_BUFFER. Asking with no room is the normal way to learn the count and
  // length, so the error comes with both filled in.
  EXPECT_EQ(sizes.error, 122u);
  EXPECT_EQ(sizes.count, 2u);
  // Each full name has 12 characters and a terminating null, so two names need 2 * 13 = 26.
  EXPECT_EQ(sizes.buffer_length, 26u);
  const auto names = packages.packages_by_family("A.B_x", 2, 26);
  EXPECT_EQ(names.error, 0u);
  EXPECT_EQ(names.full_names, (std::vector<std::u16string>{u"A.B_1_x64__x", u"A.B_2_x64__x"}));
  // An unknown family is a count of 0.
  EXPECT_EQ(packages.packages_by_family("None_x", 0, 0).count, 0u);

  EXPECT_EQ(packages.package_path("A.B_1_x64__x", 1024).path, u"C:\\Apps\\AB1");
  // The path has 11 characters and cannot fit in 4. An unknown package gives a different error,
  // 1168 (ERROR_NOT_FOUND), so callers can tell whether a larger buffer would help.
  EXPECT_EQ(packages.package_path("A.B_1_x64__x", 4).error, 122u);
  EXPECT_EQ(packages.package_path("Other", 1024).error, 1168u);
  // The profile lists no such file: the package's manifest text appears as AppxManifest.xml in its
  // install folder.
  EXPECT_EQ(pc->file_system()->read_file("C:\\Apps\\AB1\\AppxManifest.xml", 100).value(), "<Package/>");

  const auto found = packages.load_indirect_string("@{A.B_1_x64__x?ms-resource://A.B/Resources/Name}", 512);
  EXPECT_EQ(found.hresult, kHresultOk);
  EXPECT_EQ(found.text, u"Nice Name");
  // This reference lacks the "Resources/" part. Only the string as written in the profile
  // resolves, and nothing is guessed from a near match.
  EXPECT_NE(packages.load_indirect_string("@{A.B_1_x64__x?ms-resource://A.B/Name}", 512).hresult, kHresultOk);
}

TEST_F(SimStartupPorts, RoutesHintsAdaptersAndWifi) {
  auto pc = open(R"({
      "adapters": [{"addresses": ["192.168.1.23/24"], "index": 12, "ipv6_index": 13, "type": 71,
                    "name": "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}", "dns": ["192.168.1.1", "fec0:0:0:ffff::1"]}],
      "routing": {"ipv4_interface": 12, "connectivity": "local"},
      "wlan": {"interfaces": [{"guid": "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}", "state": "connected", "rssi": -71}]},
      "net": {"hosts": {"slow.example": {"addresses": ["198.51.100.1"], "delay_ms": 150}}}})");
  ASSERT_NE(pc, nullptr);
  const auto& ip = *pc->ip_helper();
  EXPECT_EQ(ip.best_interface(kAfInet, {1, 1, 1, 1}).value(), 12u);
  // 1231 is ERROR_NETWORK_UNREACHABLE. The interface set in the profile does not serve loopback
  // addresses.
  EXPECT_EQ(ip.best_interface(kAfInet, {127, 0, 0, 1}).error().code, 1231u);
  EXPECT_EQ(ip.best_interface(kAfInet6, {0x20, 0x01}).error().code, 1231u) << "no IPv6 route";
  // The profile's "local" reads as level 2.
  EXPECT_EQ(ip.connectivity_hint().value(), 2u);

  const auto full = ip.adapters_addresses(kAfUnspec, 0, 1);
  EXPECT_EQ(full.error, kErrorBufferOverflow);
  const auto skipped = ip.adapters_addresses(kAfUnspec, gaa_flag::skip_dns_server | gaa_flag::skip_unicast, 1);
  EXPECT_LT(skipped.needed, full.needed) << "what the flags skip costs no room";
  // The size without skip flags is more than this call needs, which is allowed. Only unicast
  // addresses are skipped, so the DNS servers checked below are still there.
  const auto answer = ip.adapters_addresses(kAfUnspec, gaa_flag::skip_unicast, full.needed);
  ASSERT_EQ(answer.error, 0u);
  ASSERT_EQ(answer.adapters.size(), 1u);
  const auto& adapter = answer.adapters[0];
  EXPECT_TRUE(adapter.unicast.empty());
  EXPECT_EQ(adapter.if_index, 12u);
  EXPECT_EQ(adapter.ipv6_if_index, 13u);
  EXPECT_EQ(adapter.if_type, kIfTypeIeee80211);
  EXPECT_EQ(adapter.adapter_name, "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}");
  ASSERT_EQ(adapter.dns_servers.size(), 2u);
  // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6, so the length depends on the address
  // family.
  EXPECT_EQ(adapter.dns_servers[0], (DnsServerAddress{kAfInet, {192, 168, 1, 1}, 16}));
  EXPECT_EQ(adapter.dns_servers[1].sockaddr_length, 28u);

  // 87 is ERROR_INVALID_PARAMETER: a client version the service does not know is refused.
  EXPECT_EQ(pc->wlan()->open(3).error().code, 87u);
  auto client = pc->wlan()->open(kWlanClientVersion2);
  ASSERT_TRUE(client.has_value());
  const auto interfaces = (*client)->interfaces();
  ASSERT_TRUE(interfaces.has_value());
  ASSERT_EQ(interfaces->size(), 1u);
  // The GUID as it lies in memory on Windows: the first three groups are little-endian, so
  // 4F1C2D3E becomes 3E 2D 1C 4F, and the last eight bytes keep their written order.
  const WlanGuid want{0x3E, 0x2D, 0x1C, 0x4F, 0x6B, 0x5A, 0x7D, 0x4C,
                      0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
  EXPECT_EQ((*interfaces)[0], (WlanInterfaceInfo{want, kWlanInterfaceStateConnected}));
  // -71 as a 32-bit two's complement number is 0xFFFFFFB9, stored lowest byte first.
  EXPECT_EQ((*client)->query(want, kWlanOpcodeRssi).value(), (Bytes{0xB9, 0xFF, 0xFF, 0xFF}));
  // The profile says "connected" but describes no connection, so this query fails although the
  // state and signal answer.
  EXPECT_FALSE((*client)->query(want, kWlanOpcodeCurrentConnection).has_value());

  const auto started = std::chrono::steady_clock::now();
  // The upper-case name must match the profile's lower-case one. The delay holds up the caller
  // itself, so the elapsed time is at least the 150 ms set.
  const auto resolved = pc->net()->resolve("SLOW.example", 443);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{150});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->size(), 1u);
  EXPECT_EQ(pc->net()->resolve("microsoft.com", 443).error().code, 11001u) << "only the profile's names resolve";

  auto no_wlan = open(R"({"wlan": {"service": false}})");
  ASSERT_NE(no_wlan, nullptr);
  // 1062 is ERROR_SERVICE_NOT_ACTIVE, which a PC without the Wi-Fi service gives when a client is
  // opened.
  EXPECT_EQ(no_wlan->wlan()->open(kWlanClientVersion2).error().code, 1062u);
  EXPECT_EQ(no_wlan->ip_helper()->best_interface(kAfInet, {1, 1, 1, 1}).error().code, 1231u) << "no routing";
}

TEST_F(SimStartupPorts, RegistryWritesIntoExistingKeysAndTheTestsHold) {
  auto pc = open(R"({"registry": [{"key": "HKCU\\Software\\Tasks\\A", "values": [{"name": "State", "type": "dword", "data": 1}]}]})");
  ASSERT_NE(pc, nullptr);
  auto registry = pc->registry();
  // The number 2 as a registry DWORD, lowest byte first.
  const Bytes two{2, 0, 0, 0};
  EXPECT_TRUE(registry->set_existing_value(Hive::current_user, "software\\tasks\\a", "State", ValueType::dword, two));
  EXPECT_EQ(read_dword(*registry, Hive::current_user, "Software\\Tasks\\A", "State").value(), 2u);
  // 2 is ERROR_FILE_NOT_FOUND. Unlike set_value, set_existing_value does not create a missing key.
  EXPECT_EQ(registry->set_existing_value(Hive::current_user, "Software\\Tasks\\B", "State", ValueType::dword, two)
                .error()
                .code,
            2u);
  EXPECT_FALSE(registry->open_key(Hive::current_user, "Software\\Tasks\\B").has_value()) << "nothing made";

  // Plays a key deleted by someone else just before the write. The write must then fail and not
  // bring the key back.
  pc->controls()->before_next_registry_write([registry] { (void)registry->delete_tree(Hive::current_user, "Software\\Tasks\\A"); });
  EXPECT_EQ(registry->set_existing_value(Hive::current_user, "Software\\Tasks\\A", "State", ValueType::dword, two)
                .error()
                .code,
            2u);
  // set_value makes the deleted key again. Had the action stayed armed, it would have run before
  // this write too.
  EXPECT_TRUE(registry->set_value(Hive::current_user, "Software\\Tasks\\A", "State", ValueType::dword, two))
      << "the action ran once";
  // The argument is the error code that writes return from now on; 0 lets them through again.
  pc->controls()->fail_registry_writes(5);
  EXPECT_EQ(registry->set_value(Hive::current_user, "Software\\X", "v", ValueType::dword, two).error().code, 5u);
  pc->controls()->fail_registry_writes(0);
  EXPECT_TRUE(registry->set_value(Hive::current_user, "Software\\X", "v", ValueType::dword, two));
}

TEST_F(SimStartupPorts, ProfilesAreChecked) {
  struct Case {
    const char* profile;
    const char* where;
  };
  // Each profile breaks one rule, and where is the path the message must contain, so a refusal for
  // some other reason does not pass. For example, the bssid has five bytes where an address has
  // six, and host "a" has a delay but no addresses.
  const Case cases[] = {
      {R"({"files": [{"path": "C:\\a", "folder": true, "text": ""}]})", "files[0].text"},
      {R"({"files": [{"path": "relative", "text": ""}]})", "files[0].path"},
      {R"({"packages": {"installed": [{"family": "f", "full_name": "n", "install_path": "\\\\server\\x"}]}})",
       "packages.installed[0].install_path"},
      {R"({"wlan": {"interfaces": [{"guid": "4F1C2D3E"}]}})", "wlan.interfaces[0].guid"},
      {R"({"wlan": {"access_points": [{"ssid": "a", "bssid": "00:11:22:33:44"}]}})", "wlan.access_points[0].bssid"},
      {R"({"wlan": {"interfaces": [{"guid": "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}", "scan": "maybe"}]}})",
       "wlan.interfaces[0].scan"},
      {R"({"wlan": {"interfaces": [{"guid": "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}", "profiles": [{"ssid": "a"}]}]}})",
       "wlan.interfaces[0].profiles[0].name"},
      {R"({"routing": {"connectivity": "great"}})", "routing.connectivity"},
      {R"({"adapters": [{"dns": ["dns.example"]}]})", "adapters[0].dns[0]"},
      {R"({"net": {"hosts": {"a": {"delay_ms": 5}}}})", "net.hosts.a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const auto parsed = parse_sim_profile(c.profile);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error().message, ::testing::HasSubstr(c.where));
  }
}

}  // namespace
}  // namespace mendly::platform::sim
