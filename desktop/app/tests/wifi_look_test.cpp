// The WLAN readers' text forms and parsers, and network.wifi_details and network.wifi_scan, on
// hand-made blocks and snapshots and on small simulated PCs whose WLAN service answers from the
// profile alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"
#include "store_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kGuid = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";

// The span doesn't own its bytes, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes v with its lowest byte first: 5'180'000 is 0x004F0A60 and is stored as 60 0A 4F 00. The
// block isn't grown, so at + 4 must not pass its end.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The length decides how many of the bytes are the name, with 32 as the ceiling: a length of 35
// still gives the 32 letters a without "bcd". A length of 0 and a name of 32 zero bytes both count
// as no name, which is nullopt rather than an empty string.
TEST(WifiTextForms, NetworkNames) {
  const std::string zeros(32, '\0');
  const std::string long_name = std::string(32, 'a') + "bcd";
  struct Case {
    const char* note;
    std::string bytes;
    std::uint32_t length;
    std::optional<std::string> want;
  } cases[] = {
      {"no bytes", "", 0, std::nullopt},
      {"length 0 hides the bytes", "Home", 0, std::nullopt},
      {"32 zero bytes", zeros, 32, std::nullopt},
      {"plain", "Home", 4, "Home"},
      {"cut at 32 bytes whatever the length says", long_name, 35, std::string(32, 'a')},
      {"invalid UTF-8 becomes U+FFFD", "Caf\xE9", 4, "Caf\xEF\xBF\xBD"},
      {"a zero byte inside is kept", std::string("a\0b", 3), 3, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(network_name(bytes_of(c.bytes), c.length), c.want);
  }
  EXPECT_EQ(utf16_text(u"Home\0rest", 256), "Home");
  // The second argument caps the result: of 300 units, 256 are kept.
  EXPECT_EQ(utf16_text(std::u16string(300, u'x'), 256), std::string(256, 'x'));
  // The expected literal is written in two pieces because a hex escape takes in each hex digit
  // that follows it, and b is one.
  EXPECT_EQ(utf16_text(std::u16string{u'a', char16_t{0xD800}, u'b'}, 256), "a\xEF\xBF\xBD" "b") << "unpaired surrogate";
}

// With security disabled the answer is None whatever the other two numbers say. The cipher matters
// for auth 1, where 0 gives None and the three others here give WEP; auth 2 is WEP even with
// cipher 0. An auth number without a name gives nullopt, so that it isn't taken for an open
// network.
TEST(WifiTextForms, SecurityNames) {
  struct Case {
    bool enabled;
    std::uint32_t auth, cipher;
    std::optional<std::string> want;
  } cases[] = {
      {false, 7, 4, "None"},           {true, 1, 1, "WEP"},
      {true, 1, 5, "WEP"},             {true, 1, 0x101, "WEP"},
      {true, 1, 0, "None"},            {true, 2, 0, "WEP"},
      {true, 3, 2, "WPA Enterprise"},  {true, 4, 2, "WPA Personal"},
      {true, 5, 2, "WPA Personal"},    {true, 6, 4, "WPA2 Enterprise"},
      {true, 7, 4, "WPA2 Personal"},   {true, 8, 4, "WPA3 Enterprise"},
      {true, 11, 4, "WPA3 Enterprise"}, {true, 9, 4, "WPA3 Personal"},
      {true, 10, 4, "Enhanced Open"},  {true, 0, 4, std::nullopt},
      {true, 12, 4, std::nullopt},     {true, 0x80000001, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.enabled, c.auth, c.cipher));
    EXPECT_EQ(security_name(c.enabled, c.auth, c.cipher), c.want);
  }
}

// Channels go by whole MHz: 2'472'999 is cut to 2472, and (2472 - 2407) / 5 = 13, while 2473 is
// off the 5 MHz steps and has no channel. 2484 and 5935 are exceptions to the steps of their
// bands. Band limits are compared in kHz, so 5'900'001 is already outside. A frequency can lie in
// a band and still have no channel, as 5'886'000 does.
TEST(WifiTextForms, ChannelsAndBands) {
  struct Case {
    std::uint32_t khz;
    std::optional<std::uint32_t> channel;
    std::string_view band;
  } cases[] = {
      {2'412'000, 1, "2.4ghz"},    {2'472'999, 13, "2.4ghz"}, {2'473'000, std::nullopt, "2.4ghz"},
      {2'480'000, std::nullopt, "2.4ghz"}, {2'484'000, 14, "2.4ghz"}, {2'484'999, 14, "2.4ghz"},
      {2'411'999, std::nullopt, "2.4ghz"}, {2'400'000, std::nullopt, "2.4ghz"}, {2'500'001, std::nullopt, "unknown"},
      {4'910'000, 182, "5ghz"},   {4'995'000, 199, "5ghz"},   {5'000'000, 0, "5ghz"},   {5'180'000, 36, "5ghz"},   {5'885'999, 177, "5ghz"},
      {5'886'000, std::nullopt, "5ghz"}, {5'900'001, std::nullopt, "unknown"},
      {5'935'000, 2, "6ghz"},     {5'955'000, 1, "6ghz"},    {7'115'999, 233, "6ghz"},
      {7'116'000, std::nullopt, "6ghz"}, {7'125'001, std::nullopt, "unknown"}, {0, std::nullopt, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.khz);
    EXPECT_EQ(channel_number(c.khz), c.channel);
    EXPECT_EQ(band_name(c.khz), c.band);
  }
}

// Blocks laid out as Windows gives them.
Bytes bss_block(std::uint32_t count, std::size_t entries) {
  // An 8-byte header with the count at offset 4, then 360 bytes for each entry. The count is
  // written as given, whatever the number of entries, so a header can claim more than the block
  // holds.
  Bytes b(8 + entries * 360, 0);
  put_u32(b, 4, count);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = 8 + i * 360;
    // Within an entry the name's length is at offset 0, its bytes at 4, the access point's address
    // at 40, the signal at 56 and the frequency in kHz at 92.
    put_u32(b, at, 4);
    std::memcpy(&b[at + 4], "Home", 4);
    b[at + 40] = static_cast<std::uint8_t>(i + 1);
    // The signal is a signed number kept in four bytes, so -55 goes in as 0xFFFFFFC9. Entries
    // after the first get a signal and a frequency that the parser must turn into nullopt.
    put_u32(b, at + 56, i == 0 ? static_cast<std::uint32_t>(-55) : 3);
    put_u32(b, at + 92, i == 0 ? 5'180'000 : 0);
  }
  return b;
}

// A count that doesn't fit the bytes rejects the whole list; the entries that are there aren't
// returned on their own.
TEST(WlanBlocks, ListsAreReadOnlyWhenTheirCountFits) {
  const auto two = parse_bss_list(bss_block(2, 2));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], (BssEntry{-55, "Home", 5'180'000, {1, 0, 0, 0, 0, 0}}));
  EXPECT_EQ((*two)[1], (BssEntry{std::nullopt, "Home", std::nullopt, {2, 0, 0, 0, 0, 0}}))
      << "a positive RSSI and a frequency of 0 are not kept";

  EXPECT_FALSE(parse_bss_list(bss_block(3, 2))) << "one entry more than the bytes hold";
  // 0x0B60B60C x 360 is just over 2^32: in 32 bits the product wraps to a size that fits.
  EXPECT_FALSE(parse_bss_list(bss_block(0x0B60B60C, 1)));
  EXPECT_FALSE(parse_bss_list(bss_block(0xFFFFFFFF, 1)));
  // Seven bytes can't hold the header, which is a failure. A full header with a count of 0 is a
  // valid, empty list, and callers can tell the two apart.
  EXPECT_FALSE(parse_bss_list(Bytes(7, 0)));
  EXPECT_EQ(parse_bss_list(Bytes(8, 0)), std::vector<BssEntry>{});

  // In this list the count is at offset 0, not 4. Its one entry takes 628 bytes, with the name's
  // length at 512, the name at 516 and flags at 620; the value 3 sets two bits, and both booleans
  // come back true.
  Bytes networks(8 + 628, 0);
  put_u32(networks, 0, 1);
  put_u32(networks, 8 + 512, 3);
  std::memcpy(&networks[8 + 516], "Cab", 3);
  put_u32(networks, 8 + 620, 3);
  EXPECT_EQ(parse_available_networks(networks), (std::vector<AvailableNetwork>{{"Cab", true, true}}));
  put_u32(networks, 0, 0x0686A4B1);  // x 628 wraps past 2^32
  EXPECT_FALSE(parse_available_networks(networks));

  // Profile names are UTF-16, so each letter takes two bytes, the second one zero here: H is at 8
  // and i at 10. An entry is 516 bytes.
  Bytes profiles(8 + 516, 0);
  put_u32(profiles, 0, 1);
  profiles[8] = 'H';
  profiles[10] = 'i';
  EXPECT_EQ(parse_profile_names(profiles), (std::vector<std::string>{"Hi"}));
  // Two entries are claimed where the bytes hold one.
  put_u32(profiles, 0, 2);
  EXPECT_FALSE(parse_profile_names(profiles));
}

// Both blocks have a fixed size, 604 and 772 bytes, and one byte less is refused rather than read
// in part.
TEST(WlanBlocks, ConnectionAndRadioNeedTheirWholeSize) {
  Bytes connection(604, 0);
  put_u32(connection, 0, 1);
  connection[8] = 'P';
  // The network name sits in the block like the profile name does, but in another form: a length
  // at 520 and single bytes from 524, where the profile name at 8 is UTF-16.
  put_u32(connection, 520, 4);
  std::memcpy(&connection[524], "Home", 4);
  connection[560] = 0xAA;
  // The receive rate is at 580 and the transmit rate at 584.
  put_u32(connection, 580, 300'000);
  put_u32(connection, 584, 0);
  put_u32(connection, 588, 1);
  // 588 says that security is on and 596 holds the auth number; 9 is WPA3 Personal, as in the
  // table of security names.
  put_u32(connection, 596, 9);
  const auto read = parse_connection_attributes(connection);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (WlanConnection{"P", "Home", "WPA3 Personal", 300'000, {0xAA, 0, 0, 0, 0, 0}, true}))
      << "the receive rate stands in for a transmit rate of 0";
  EXPECT_FALSE(parse_connection_attributes(std::span(connection).first(603)));

  // A count of 4 bytes and 64 records of 12 bytes make 772. In each record the software switch is
  // at offset 4 and the hardware switch at 8, with 1 for on and 2 for off.
  Bytes radio(772, 0);
  put_u32(radio, 0, 65);  // more PHYs than the block holds: the first 64 are read
  for (int phy = 0; phy < 64; ++phy) {
    put_u32(radio, 4 + phy * 12 + 4, 1);
    put_u32(radio, 4 + phy * 12 + 8, 2);
  }
  EXPECT_EQ(parse_radio_state(radio), false) << "software on, hardware off";
  // One PHY with both switches on is enough for the radio to count as on. This is the last record,
  // so the count decides whether it is seen: 65 is held to 64 and reaches it, 63 stops just short.
  put_u32(radio, 4 + 63 * 12 + 8, 1);
  EXPECT_EQ(parse_radio_state(radio), true);
  put_u32(radio, 0, 63);
  EXPECT_EQ(parse_radio_state(radio), false) << "the 64th PHY is not counted";
  EXPECT_FALSE(parse_radio_state(std::span(radio).first(771)));
}

TEST(WifiRender, DetailsResult) {
  // Without a radio reading the wifi_on key is absent altogether, whereas the other unknown values
  // are present as null.
  EXPECT_EQ(wifi_connection_details({}),
            json::parse(R"({"band":"unknown","channel":null,"connected":false,"link_speed_mbps":null,
                "network":null,"noise_dbm":null,"note":"Windows shows no Wi-Fi adapter on this PC.","quality":"none",
                "security":null,"signal_dbm":null})"));
  WifiDetails on{.adapter = true, .connected = true, .radio_on = true, .signal_dbm = -60, .network = "Home",
                 .security = "WPA2 Personal", .channel = 36, .frequency_khz = 5'180'000, .link_speed_mbps = 866};
  EXPECT_EQ(wifi_connection_details(on),
            json::parse(R"({"band":"5ghz","channel":36,"connected":true,"link_speed_mbps":866,"network":"Home",
                "noise_dbm":null,"note":null,"quality":"good","security":"WPA2 Personal","signal_dbm":-60,
                "wifi_on":true})"));
  // Together with -60 above, these are the two sides of each limit: good down to -60, fair from
  // -61 to -75, poor from -76.
  for (const auto& [dbm, quality] : {std::pair{-61, "fair"}, {-75, "fair"}, {-76, "poor"}}) {
    on.signal_dbm = dbm;
    EXPECT_EQ(wifi_connection_details(on)["quality"], quality) << dbm;
  }
  // A connection without a signal reading is "unknown"; "none" is for no connection.
  on.signal_dbm.reset();
  EXPECT_EQ(wifi_connection_details(on)["quality"], "unknown");

  // The band comes from the frequency, which isn't set here. The channel number can't replace it,
  // because numbers repeat between bands: in the table above, channel 1 is both 2'412'000 and
  // 5'955'000 kHz.
  const WifiDetails hidden{.adapter = true, .connected = true, .name_hidden = true, .signal_dbm = -70, .channel = 6};
  const json h = wifi_connection_details(hidden);
  EXPECT_EQ(h["note"],
            "Windows hides the network's name until desktop apps may use the location (Settings > Privacy & security "
            "> Location).");
  EXPECT_FALSE(h.contains("wifi_on")) << "no radio reading";
  EXPECT_EQ(h["channel"], 6);
  EXPECT_EQ(h["band"], "unknown");

  // A signal and a channel are set although there is no connection. They must not reach the
  // result, where both are null.
  const WifiDetails off{.adapter = true, .connected = false, .radio_on = false, .signal_dbm = -50, .channel = 1};
  const json o = wifi_connection_details(off);
  EXPECT_EQ(o["wifi_on"], false);
  EXPECT_EQ(o["quality"], "none");
  EXPECT_TRUE(o["signal_dbm"].is_null());
  EXPECT_TRUE(o["channel"].is_null());
  EXPECT_TRUE(o["note"].is_null());
}

// The name comes first here but second in BssEntry. The id becomes the last byte of the address,
// which keeps the access points of one name apart.
BssEntry ap(std::optional<std::string> name, std::optional<std::int32_t> dbm, std::optional<std::uint32_t> khz,
            std::uint8_t id) {
  return {dbm, std::move(name), khz, {0, 0, 0, 0, 0, id}};
}

TEST(WifiRender, ScanGroupsByNameStrongestFirst) {
  ScanSnapshot s{.adapter = true};
  // Cafe is heard three times and takes the values of its strongest access point. Two of them tie
  // at -55, and the first, on channel 36, wins. Those without a name don't appear among the
  // networks.
  s.access_points = {ap("Cafe", -70, 2'412'000, 1), ap("Cafe", -55, 5'180'000, 2), ap("Cafe", -55, 5'200'000, 3),
                     ap("Home", -40, 2'437'000, 4), ap(std::nullopt, -30, 2'437'000, 5),
                     ap(std::nullopt, -35, 2'437'000, 6), ap("Attic", std::nullopt, 2'462'000, 7),
                     ap("Neighbour", -80, 2'437'000, 8), ap("Neighbour", -81, 2'437'000, 9),
                     ap("Neighbour", -82, 2'437'000, 10)};
  // Cafe is listed as not saved and as saved, and one saved entry is enough. Office has no access
  // point to take values from, so it gets channel 0, band unknown and no signal. Home is left out
  // because the PC is on it.
  s.heard = {{"Cafe", false}, {"Cafe", true}, {"Office", true}, {"Home", true}};
  s.current_network = "Home";
  // Six access points are on channel 6. Home is the current network and doesn't count, the two
  // nameless ones count one each, and the three of Neighbour count once: 0 + 2 + 1 = 3.
  s.current_channel = CurrentChannel{6, "2.4ghz"};
  const json out = scan_wifi_networks(s);
  EXPECT_EQ(out["networks"], json::parse(R"([
      {"band":"5ghz","channel":36,"network":"Cafe","saved":true,"signal_dbm":-55},
      {"band":"2.4ghz","channel":6,"network":"Neighbour","saved":false,"signal_dbm":-80},
      {"band":"2.4ghz","channel":11,"network":"Attic","saved":false,"signal_dbm":null},
      {"band":"unknown","channel":0,"network":"Office","saved":true,"signal_dbm":null}])"));
  EXPECT_EQ(out["saved_in_range"], json::parse(R"(["Cafe","Office"])"));
  EXPECT_EQ(out["current_channel_networks"], 3) << "two hidden access points and one name heard three times";
  EXPECT_TRUE(out["note"].is_null());
}

// The limit of 30 applies to filling up with unsaved networks, not to saved ones: 5 saved leave
// room for 25 others, while 35 saved are all listed and leave room for none.
TEST(WifiRender, ScanKeepsEverySavedNetworkAndFillsUpToThirty) {
  for (const int saved : {5, 35}) {
    SCOPED_TRACE(saved);
    ScanSnapshot s{.adapter = true};
    // n00 is the strongest at -30 and each next one is 1 dBm weaker. The formula for the saved
    // names gives n00, n08, n16, n24 and n32 for i = 0 to 4, then 0 + 1 = n01 for i = 5, so no
    // name repeats. n32 lies outside the 30 strongest and has to be listed all the same.
    for (int i = 0; i < 40; ++i) {
      s.access_points.push_back(ap(fmt::format("n{:02}", i), -30 - i, 2'412'000, static_cast<std::uint8_t>(i)));
      // Every eighth network saved first, then the rest in order, so saved ones are spread out.
      if (i < saved) s.heard.push_back({fmt::format("n{:02}", (i * 8) % 40 + (i * 8) / 40), true});
    }
    const json out = scan_wifi_networks(s);
    const std::size_t want = saved >= 30 ? static_cast<std::size_t>(saved) : 30;
    EXPECT_EQ(out["networks"].size(), want);
    EXPECT_EQ(out["saved_in_range"].size(), static_cast<std::size_t>(saved));
    int unsaved = 0;
    // Zero marks that no row has been read yet; it can't be a real signal here, as the strongest
    // is -30. Saved and unsaved rows share one order, so each must be no stronger than the one
    // before it.
    std::int64_t last = 0;
    for (const json& n : out["networks"]) {
      if (!n["saved"].get<bool>()) ++unsaved;
      EXPECT_LE(n["signal_dbm"].get<std::int64_t>(), last == 0 ? 0 : last);
      last = n["signal_dbm"].get<std::int64_t>();
    }
    EXPECT_EQ(unsaved, saved >= 30 ? 0 : 30 - saved);
    // No current channel was set, so the count is null and not 0.
    EXPECT_TRUE(out["current_channel_networks"].is_null());
  }
}

TEST(WifiRender, ScanNotes) {
  const json none = scan_wifi_networks({});
  EXPECT_EQ(none, json::parse(R"({"current_channel_networks":null,"networks":[],
      "note":"Windows shows no Wi-Fi adapter on this PC.","saved_in_range":[]})"));
  // The refusal outweighs the data: an access point is present in the snapshot, yet the list stays
  // empty and the note says why.
  ScanSnapshot denied{.adapter = true, .location_denied = true};
  denied.access_points = {ap("Cafe", -50, 2'412'000, 1)};
  const json d = scan_wifi_networks(denied);
  EXPECT_EQ(d["networks"], json::array());
  EXPECT_EQ(d["note"],
            "Windows hides the networks around until desktop apps may use the location (Settings > Privacy & "
            "security > Location).");
}

// ---- On small simulated PCs ----------------------------------------------------------------

class WifiOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // One interface on "Home" (profile "Home-Profile") at 5180 MHz, with `extra` members of the
  // interface and `wlan` members of the section.
  platform::Platform home(std::string_view iface_extra = "", std::string_view wlan_extra = "") {
    // wlan_extra lands in front of "interfaces", so it must end with a comma; iface_extra lands
    // after the profiles, so it must begin with one. The format arguments are in the opposite
    // order to the parameters. Braces meant for the JSON are doubled because fmt would read single
    // ones as fields.
    return open_profile(fmt::format(R"({{"wlan": {{{1}"interfaces": [{{"guid": "{0}", "state": "connected",
        "rssi": -58, "channel": 36, "connection": {{"profile": "Home-Profile", "bssid": "00:11:22:33:44:55", "tx_kbps": 866700}},
        "profiles": [{{"name": "Home-Profile", "ssid": "Home"}}, {{"name": "Cafe"}}]{2}}}],
        "access_points": [
          {{"ssid": "Home", "bssid": "00:11:22:33:44:55", "rssi": -58, "frequency_khz": 5180000}},
          {{"ssid": "Home", "bssid": "00:11:22:33:44:66", "rssi": -50, "frequency_khz": 2437000}},
          {{"ssid": "Cafe", "rssi": -67, "frequency_khz": 5200000}},
          {{"ssid": "", "rssi": -80, "frequency_khz": 5180000}},
          {{"ssid": "Street", "rssi": -85, "frequency_khz": 5180000}}]}}}})",
                                    kGuid, wlan_extra, iface_extra));
  }
};

// The connection's bssid matches the access point at 5180 MHz, which gives the band 5ghz; the one
// at -50 is on 2437 MHz. The link speed is cut to whole Mbps, so 866700 kbps gives 866 and not
// 867.
TEST_F(WifiOnSmallPcs, DetailsOfTheConnection) {
  const auto pc = home();
  EXPECT_EQ(run_network_wifi_details(pc, json::object()).value(),
            json::parse(R"({"band":"5ghz","channel":36,"connected":true,"link_speed_mbps":866,"network":"Home",
                "noise_dbm":null,"note":null,"quality":"good","security":"WPA2 Personal","signal_dbm":-58,
                "wifi_on":true})"))
      << "the frequency of the connection's own access point, not the stronger one of the same name";
}

TEST_F(WifiOnSmallPcs, DetailsWhenWindowsSaysLess) {
  // Without the location permission the signal and the channel are still reported, while the name,
  // the security and the band are lost.
  const json hidden = run_network_wifi_details(home("", R"("location": false,)"), json::object()).value();
  EXPECT_EQ(hidden["connected"], true);
  EXPECT_EQ(hidden["signal_dbm"], -58);
  EXPECT_EQ(hidden["channel"], 36);
  EXPECT_TRUE(hidden["network"].is_null());
  EXPECT_TRUE(hidden["security"].is_null());
  EXPECT_EQ(hidden["band"], "unknown");
  EXPECT_THAT(hidden["note"].get<std::string>(), ::testing::StartsWith("Windows hides the network's name"));

  // A connected interface whose connection query fails: no name, no note.
  const auto failing = open_profile(fmt::format(
      R"({{"wlan": {{"interfaces": [{{"guid": "{}", "state": "connected", "rssi": -70}}]}}}})", kGuid));
  const json f = run_network_wifi_details(failing, json::object()).value();
  EXPECT_TRUE(f["network"].is_null());
  EXPECT_EQ(f["signal_dbm"], -70);
  EXPECT_EQ(f["quality"], "fair");
  EXPECT_TRUE(f["note"].is_null());

  const json off = run_network_wifi_details(
      open_profile(fmt::format(R"({{"wlan": {{"interfaces": [{{"guid": "{}", "radio": "software_off"}}]}}}})", kGuid)),
      json::object()).value();
  EXPECT_EQ(off["connected"], false);
  EXPECT_EQ(off["wifi_on"], false);
  EXPECT_EQ(off["quality"], "none");

  // A radio query that fails leaves the key out, so it isn't mistaken for Wi-Fi being off.
  const json unread = run_network_wifi_details(home(R"(, "radio_query_fails": true)"), json::object()).value();
  EXPECT_FALSE(unread.contains("wifi_on"));

  // A PC without the WLAN service and one whose service lists no interface get the same answer.
  for (const char* none : {R"({"wlan": {"service": false}})", R"({"wlan": {"interfaces": []}})"}) {
    const json n = run_network_wifi_details(open_profile(none), json::object()).value();
    EXPECT_EQ(n["note"], "Windows shows no Wi-Fi adapter on this PC.") << none;
    EXPECT_FALSE(n.contains("wifi_on"));
  }
}

// Channel 36 carries Home, a nameless access point and Street, which makes 2 without Home. The
// nameless one is counted but not listed. Home has a saved profile too, yet it isn't in
// saved_in_range, because the PC is already on it.
TEST_F(WifiOnSmallPcs, ScanAroundTheConnection) {
  const json out = run_network_wifi_scan(home(), json::object()).value();
  EXPECT_EQ(out, json::parse(R"({"current_channel_networks":2,
      "networks":[{"band":"5ghz","channel":40,"network":"Cafe","saved":true,"signal_dbm":-67},
                  {"band":"5ghz","channel":36,"network":"Street","saved":false,"signal_dbm":-85}],
      "note":null,"saved_in_range":["Cafe"]})"))
      << "the network the PC is on is left out and not counted on its channel";
}

TEST_F(WifiOnSmallPcs, ScanEndsOnFailOrAfterItsWait) {
  // A scan that fails ends the wait at once, far within a limit of half a minute; one Windows
  // never confirms waits out its limit, and no longer than that.
  for (const auto& [scan, wait, at_least, below] :
       {std::tuple{"fail", 30'000ms, 0ms, 10'000ms}, std::tuple{"silent", 300ms, 300ms, 10'000ms}}) {
    SCOPED_TRACE(scan);
    const auto pc = home(fmt::format(R"(, "scan": "{}")", scan));
    const auto started = std::chrono::steady_clock::now();
    // gather_wifi_scan takes the limit as an argument, so the silent case can be tested with 300
    // ms. The upper bound of 10 s leaves room for a slow machine, yet is far below the 30 s that
    // the failing scan would take if its failure went unnoticed.
    const ScanSnapshot s = gather_wifi_scan(*pc.wlan, WifiScanLimits{.wait = wait});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, at_least);
    EXPECT_LT(took, below);
    EXPECT_EQ(scan_wifi_networks(s)["saved_in_range"], json::parse(R"(["Cafe"])")) << "the lists are read anyway";
  }
  // The tool with its own limits answers a failed scan with the lists all the same.
  const json failed = run_network_wifi_scan(home(R"(, "scan": "fail")"), json::object()).value();
  EXPECT_EQ(failed["saved_in_range"], json::parse(R"(["Cafe"])"));
}

// Neither case is an error: both answer with a value whose note explains what is missing.
TEST_F(WifiOnSmallPcs, ScanUnderLocationPrivacyAndWithoutAdapter) {
  const json hidden = run_network_wifi_scan(home("", R"("location": false,)"), json::object()).value();
  EXPECT_EQ(hidden["networks"], json::array());
  EXPECT_THAT(hidden["note"].get<std::string>(), ::testing::StartsWith("Windows hides the networks around"));
  const json none = run_network_wifi_scan(open_profile(R"({"wlan": {"service": false}})"), json::object()).value();
  EXPECT_EQ(none["note"], "Windows shows no Wi-Fi adapter on this PC.");
}

// The scan's context is used by the service's own thread: notifications that arrive while the
// scan cancels its registration, and after the run has returned, find a live context and send to
// nobody. (Run under ThreadSanitizer and AddressSanitizer.)
TEST_F(WifiOnSmallPcs, NotificationsDuringAndAfterTheCancel) {
  // With 200 notifications for a scan of 1 ms, some can still be on their way when the
  // registration is cancelled. How they overlap depends on timing, so the run is repeated.
  const auto pc = home(R"(, "scan_ms": 1, "scan_notifications": 200)");
  for (int run = 0; run < 20; ++run) {
    const ScanSnapshot s = gather_wifi_scan(*pc.wlan, WifiScanLimits{.wait = 1000ms});
    EXPECT_TRUE(s.adapter);
  }
  // Other clients' registrations keep receiving while this one's calls come in.
  auto client = pc.wlan->open(platform::kWlanClientVersion2);
  ASSERT_TRUE(client.has_value());
  struct Count {
    // Atomic because the callback adds to it on the service's thread while the test reads it on
    // its own.
    std::atomic<int> calls{0};
  };
  // The context is handed over as a shared_ptr, while the callback gets a plain pointer and casts
  // it back. The test's own share keeps the counter alive until the test ends.
  auto count = std::make_shared<Count>();
  ASSERT_TRUE((*client)
                  ->register_notification(
                      platform::kWlanNotificationSourceAcm,
                      [](const platform::WlanNotification*, void* c) { static_cast<Count*>(c)->calls.fetch_add(1); },
                      count)
                  .has_value());
  const ScanSnapshot s = gather_wifi_scan(*pc.wlan, WifiScanLimits{.wait = 1000ms});
  // Notifications arrive on another thread, so they get a moment before the counter is read. How
  // many come in depends on timing, hence the check for more than 0.
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(count->calls.load(), 0);
  // Registering for the source None cancels the registration. It is done before the counter and
  // the client go out of scope.
  ASSERT_TRUE((*client)->register_notification(platform::kWlanNotificationSourceNone, nullptr, nullptr).has_value());
}

TEST_F(WifiOnSmallPcs, AdapterAddressesFollowTheInterface) {
  // The adapter's name is in lower case while the tests ask with the upper-case kGuid, so a
  // comparison that minds case would find no adapter.
  const std::string lower = base::text::ascii_lowercase(kGuid);
  const auto pc = open_profile(fmt::format(R"({{
      "adapters": [{{"addresses": ["169.254.3.4/16", "0.0.0.0/0", "fe80::1/64"], "index": 3, "type": 71,
                     "name": "{{11111111-2222-3333-4444-555555555555}}"}},
                   {{"addresses": ["192.168.1.23/24"], "index": 12, "type": 71, "name": "{0}"}}],
      "wlan": {{"interfaces": [{{"guid": "{0}", "state": "connected"}},
                              {{"guid": "{{11111111-2222-3333-4444-555555555555}}", "state": "connected"}}]}}}})",
                                           lower));
  EXPECT_TRUE(adapter_has_ipv4(*pc.ip_helper, kGuid)) << "ids compare without case";
  // Its third address, fe80::1, is IPv6 and doesn't count either. Both interfaces are marked as
  // connected, so the different answers come from the addresses.
  EXPECT_FALSE(adapter_has_ipv4(*pc.ip_helper, "{11111111-2222-3333-4444-555555555555}"))
      << "169.254/16 and 0.0.0.0 are no address";
  // An id that belongs to no adapter gives false.
  EXPECT_FALSE(adapter_has_ipv4(*pc.ip_helper, "{00000000-0000-0000-0000-000000000000}"));
}

TEST_F(WifiOnSmallPcs, SavedProfilesCarryTheirNetworkNamesButNoKeys) {
  const auto pc = home();
  const auto saved = read_saved_wifi(*pc.wlan);
  // These are ASSERTs because the lines below index into the lists, which must not happen if they
  // are shorter.
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].profiles.size(), 2u);
  EXPECT_EQ(saved[0].profiles[0].name, "Home-Profile");
  ASSERT_TRUE(saved[0].profiles[0].xml.has_value());
  EXPECT_EQ(core::ssid_from_profile_xml(*saved[0].profiles[0].xml), "Home");
  EXPECT_THAT(*saved[0].profiles[0].xml, ::testing::HasSubstr("<protected>true</protected>"))
      << "asked for without the key in plain text";
  // Each profile gives its own name and then its network's name if that differs: Home-Profile is
  // followed by Home, while Cafe, the same in both, appears once.
  EXPECT_EQ(core::saved_wifi_names(saved), (std::vector<std::string>{"Home-Profile", "Home", "Cafe"}));
}

TEST_F(WifiOnSmallPcs, SavedProfilesComeInWindowsOrderOfTheInterfacesConnectedOrNot) {
  // The names' order gives their aliases: a connected second adapter must not move its names first.
  const auto pc = open_profile(fmt::format(R"({{"wlan": {{"interfaces": [
      {{"guid": "{{11111111-2222-3333-4444-555555555555}}", "state": "disconnected",
        "profiles": [{{"name": "Office"}}]}},
      {{"guid": "{}", "state": "connected", "profiles": [{{"name": "Home"}}]}}]}}}})",
                                           kGuid));
  // Office stays first although its interface is disconnected; sorting by connection would give
  // Home, Office.
  EXPECT_EQ(core::saved_wifi_names(read_saved_wifi(*pc.wlan)), (std::vector<std::string>{"Office", "Home"}));
}

}  // namespace
}  // namespace mendly::app::functions
