// WindowsWifi over the simulated PC's WLAN service, radios and adapters: what each of its
// operations gives when Windows answers, hides or refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mendly/app/functions/windows/network/windows_wifi.h"
#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"
#include "store_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kWifiGuid = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";

std::string error_code_of(const ToolResult& result) {
  return result.has_value() ? std::string("(none)") : result.error().code;
}

class WindowsWifiOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // On "Home" through profile "Home-Profile"; `radios` is the radios section's devices.
  platform::Platform pc(std::string_view radios, std::string_view wlan_extra = "") {
    return open_profile(fmt::format(R"({{
      "adapters": [{{"addresses": ["192.168.1.23/24"], "index": 12, "type": 71, "name": "{0}"}}],
      "wlan": {{{2}"interfaces": [{{"guid": "{0}", "state": "connected", "connect_checks": 1,
          "connection": {{"profile": "Home-Profile"}},
          "profiles": [{{"name": "Home-Profile", "ssid": "Home"}}, {{"name": "Office", "managed": true}}]}}],
        "access_points": [{{"ssid": "Home"}}, {{"ssid": "Office"}}]}},
      "radios": {{"devices": {1}}}}})",
                                    kWifiGuid, radios, wlan_extra));
  }

  static WindowsWifi wifi(const platform::Platform& p) { return WindowsWifi(p.wlan, p.ip_helper, p.radios); }

};

TEST_F(WindowsWifiOnSmallPcs, InterfacesConnectionAndProfiles) {
  const auto p = pc(R"([{"kind": "wifi"}])");
  const WindowsWifi w = wifi(p);
  EXPECT_EQ(w.interfaces(), std::vector<std::string>{std::string(kWifiGuid)});
  const std::string lower = base::text::ascii_lowercase(kWifiGuid);
  EXPECT_EQ(w.current(lower), (CurrentWifi{"Home-Profile", "Home", true, false}));
  EXPECT_EQ(w.saved_profiles(lower), (std::vector<SavedProfile>{{"Home-Profile", "Home"}, {"Office", "Office"}}));
  EXPECT_TRUE(w.has_address(lower));
  EXPECT_EQ(w.current("{00000000-0000-0000-0000-000000000000}"), CurrentWifi{});
  EXPECT_EQ(w.connect("{00000000-0000-0000-0000-000000000000}", "Office"), 0xFFFFFFFFu);
  EXPECT_EQ(w.delete_profile("{00000000-0000-0000-0000-000000000000}", "Office"), 0xFFFFFFFFu);
  EXPECT_EQ(w.delete_profile(kWifiGuid, "Office"), 5u) << "the administrator's";

  // A connect drops the address until the connection completes.
  EXPECT_EQ(w.connect(kWifiGuid, "Office"), 0u);
  EXPECT_FALSE(w.has_address(kWifiGuid));
  EXPECT_EQ(w.current(kWifiGuid), (CurrentWifi{"Office", "Office", true, false}));
  EXPECT_TRUE(w.has_address(kWifiGuid));
  EXPECT_EQ(w.delete_profile(kWifiGuid, "Home-Profile"), 0u);
  EXPECT_EQ(w.saved_profiles(kWifiGuid).size(), 1u);
}

TEST_F(WindowsWifiOnSmallPcs, HiddenNamesKeepTheConnectedFlag) {
  const auto p = pc(R"([{"kind": "wifi"}])", R"("location": false,)");
  EXPECT_EQ(wifi(p).current(kWifiGuid), (CurrentWifi{std::nullopt, std::nullopt, true, true}));
  const auto none = open_profile(R"({"wlan": {"service": false}})");
  EXPECT_EQ(wifi(none).interfaces(), std::vector<std::string>{});
  EXPECT_EQ(wifi(none).current(kWifiGuid), CurrentWifi{});
  EXPECT_EQ(error_code_of(join_saved_wifi(wifi(none), "Home")), "no_wifi");
}

TEST_F(WindowsWifiOnSmallPcs, RadioStates) {
  struct Case {
    const char* radios;
    WifiRadioState want;
  } cases[] = {
      {R"([{"kind": "wifi", "state": "on"}, {"kind": "wifi", "state": "disabled"}])", WifiRadioState::switched_on},
      {R"([{"kind": "wifi", "state": "disabled"}, {"kind": "bluetooth", "state": "on"}])",
       WifiRadioState::hardware_off},
      {R"([{"kind": "wifi", "state": "off"}, {"kind": "wifi", "state": "disabled"}])", WifiRadioState::switched_off},
      {R"([{"kind": "bluetooth", "state": "on"}])", WifiRadioState::no_radio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radios);
    EXPECT_EQ(wifi(pc(c.radios)).radio_state(), c.want);
  }
  EXPECT_FALSE(wifi(open_profile(R"({"radios": {"error": 2147942405}})")).radio_state().has_value());
}

TEST_F(WindowsWifiOnSmallPcs, SwitchingRadios) {
  // A hardware-disabled radio is skipped, and switching nothing succeeds.
  const auto key = pc(R"([{"kind": "wifi", "state": "disabled"}])");
  EXPECT_TRUE(wifi(key).set_radio(true).has_value());
  EXPECT_EQ(wifi(key).radio_state(), WifiRadioState::hardware_off);
  EXPECT_EQ(error_code_of(power_cycle_wifi(wifi(key))), "switched_off");

  // The last refusal is reported after every radio was tried.
  const auto denied = pc(R"([{"kind": "wifi", "answer": "denied_by_user"}, {"kind": "wifi"},
                            {"kind": "wifi", "answer": "denied_by_system"}])");
  const auto refused = wifi(denied).set_radio(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Windows answered 3");
  EXPECT_EQ(wifi(denied).radio_state(), WifiRadioState::switched_on) << "two radios stayed on";

  const auto no_access = open_profile(R"({"radios": {"devices": [{"kind": "wifi"}], "access_error": 5}})");
  EXPECT_FALSE(wifi(no_access).set_radio(false).has_value());
  EXPECT_EQ(error_code_of(power_cycle_wifi(wifi(no_access))), "power_failed");

  // Off drops the network and its address; on joins it again.
  const auto p = pc(R"([{"kind": "wifi"}])");
  const WindowsWifi w = wifi(p);
  ASSERT_TRUE(w.set_radio(false).has_value());
  EXPECT_EQ(w.radio_state(), WifiRadioState::switched_off);
  EXPECT_FALSE(first_wifi_has_address(w));
  ASSERT_TRUE(w.set_radio(true).has_value());
  EXPECT_TRUE(first_wifi_has_address(w)) << "one check to join again";
}

}  // namespace
}  // namespace mendly::app::functions

namespace mendly::app::functions {
namespace {

// A forgotten network and the network joined last stay so when the PC starts again.
TEST(WindowsWifiAcrossRestarts, ChangesStayInThePcsStateFolder) {
  core::testing::TempDir dir;
  const std::string profile = fmt::format(R"({{"wlan": {{"interfaces": [{{"guid": "{}", "state": "connected",
      "connect_checks": 0, "connection": {{"profile": "Home"}}, "profiles": [{{"name": "Home"}}, {{"name": "Cafe"}},
      {{"name": "Old"}}]}}], "access_points": [{{"ssid": "Home"}}, {{"ssid": "Cafe"}}]}}}})",
                                          kWifiGuid);
  const auto open = [&] {
    auto parsed = platform::sim::parse_sim_profile(profile);
    EXPECT_TRUE(parsed.has_value());
    auto pc = platform::sim::SimPc::open(std::move(*parsed), dir.path() / "pc");
    EXPECT_TRUE(pc.has_value());
    return platform::sim::make_sim_platform(**pc);
  };
  {
    const auto p = open();
    const WindowsWifi w(p.wlan, p.ip_helper, p.radios);
    EXPECT_EQ(forget_saved_wifi(w, "Old").value(), json::parse(R"({"forgotten":true})"));
    EXPECT_EQ(join_saved_wifi(w, "Cafe").value()["connected"], true);
  }
  const auto p = open();
  const WindowsWifi w(p.wlan, p.ip_helper, p.radios);
  EXPECT_EQ(w.saved_profiles(kWifiGuid), (std::vector<SavedProfile>{{"Home", "Home"}, {"Cafe", "Cafe"}}));
  EXPECT_EQ(w.current(kWifiGuid), (CurrentWifi{"Cafe", "Cafe", true, false}));
}

}  // namespace
}  // namespace mendly::app::functions
