// Join, forget and power cycle over a WifiSystem of the test's own, whose sleep only counts, so
// the 40-second watch and the power cycle's waits run at once and their steps can be counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/network/wifi.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Answers are scripted by call number rather than by time: current_at and address_at get a count
// that starts at 0 and rises by one with each call, so a test states at which check the PC's state
// changes. The overridden methods are const, so what they record is mutable.
class FakeWifi final : public WifiSystem {
 public:
  std::vector<std::string> ids{"{A}"};
  // Home-Profile differs from the name of its network, so a test can tell which of the two is
  // handed on. Work has a profile name but no network name.
  std::map<std::string, std::vector<SavedProfile>> profiles{
      {"{A}", {{"Home-Profile", "Home"}, {"Cafe", "Cafe"}, {"Work", std::nullopt}}}};
  // What current() answers at its n-th call (0: before anything changed).
  std::function<CurrentWifi(int)> current_at = [](int) { return CurrentWifi{"Cafe", "Cafe", true, false}; };
  std::function<bool(int)> address_at = [](int) { return true; };
  std::uint32_t connect_status = 0;
  std::map<std::string, std::uint32_t> refuse_delete;  // profile name to status; others are deleted
  std::vector<std::expected<WifiRadioState, std::string>> radio_answers{WifiRadioState::switched_on,
                                                                        WifiRadioState::switched_on};
  // A default-constructed expected holds a value, so both switches succeed unless a test puts an
  // error here.
  std::expected<void, std::string> off_answer, on_answer;

  // Calls in the order they came. current, has_address and sleep leave no entry and are counted
  // instead; saved_profiles leaves no trace at all.
  mutable std::vector<std::string> log;
  mutable int current_calls = 0, address_calls = 0, radio_calls = 0;
  mutable std::chrono::nanoseconds slept{0};
  mutable int sleeps = 0;

  std::vector<std::string> interfaces() const override {
    log.push_back("interfaces");
    return ids;
  }
  CurrentWifi current(std::string_view) const override { return current_at(current_calls++); }
  std::vector<SavedProfile> saved_profiles(std::string_view id) const override {
    // An id without an entry simply has no profiles. The lookup uses find because operator[] would
    // insert one, which a const method can't do.
    const auto it = profiles.find(std::string(id));
    return it == profiles.end() ? std::vector<SavedProfile>{} : it->second;
  }
  std::uint32_t connect(std::string_view id, std::string_view name) const override {
    log.push_back(fmt::format("connect {} {}", id, name));
    return connect_status;
  }
  std::uint32_t delete_profile(std::string_view id, std::string_view name) const override {
    log.push_back(fmt::format("delete {} {}", id, name));
    // The attempt is already logged by now, and a refused profile stays in the list.
    if (const auto refused = refuse_delete.find(std::string(name)); refused != refuse_delete.end()) {
      return refused->second;
    }
    // The method is const, yet a deletion has to show in later saved_profiles calls, so constness
    // is cast away. That is defined behaviour only while the FakeWifi object itself isn't declared
    // const.
    auto& list = const_cast<FakeWifi*>(this)->profiles[std::string(id)];
    std::erase_if(list, [&](const SavedProfile& p) { return p.name == name; });
    return 0;
  }
  bool has_address(std::string_view) const override { return address_at(address_calls++); }
  std::expected<WifiRadioState, std::string> radio_state() const override {
    log.push_back("radio_state");
    // Call 0 gets the first answer, call 1 the second, and once the list runs out the last answer
    // repeats; with a single answer each call gets that one. The list must not be empty, or at()
    // throws.
    const auto& answer = radio_answers.at(std::min<std::size_t>(radio_calls++, radio_answers.size() - 1));
    return answer;
  }
  std::expected<void, std::string> set_radio(bool on) const override {
    log.push_back(on ? "radio on" : "radio off");
    return on ? on_answer : off_answer;
  }
  void sleep(std::chrono::nanoseconds duration) const override {
    slept += duration;
    ++sleeps;
  }
};

// A result that holds a value fails the test and gives back an empty ToolError, because reading
// error() from it would be undefined. value() is evaluated only when the expectation fails, which
// is just when there is a value to print.
ToolError error_of(const ToolResult& result) {
  EXPECT_FALSE(result.has_value()) << result.value();
  return result.has_value() ? ToolError{} : result.error();
}

constexpr std::string_view kBadName = "That isn't a Wi-Fi network this PC knows, so nothing was changed.";

// The name is checked before anything else: the log stays empty, without even the interfaces call.
// The names cover an empty one, one byte past the limit of 32, control characters including DEL
// and two from the C1 range, bytes that aren't valid UTF-8, and a zero byte.
TEST(WifiNameCheck, RefusesBeforeAnyWindowsCall) {
  // The explicit length of 4 keeps the zero byte; built from the bare literal, the string would
  // end before it and be plain "nul".
  const std::string names[] = {"", std::string(33, 'a'), "tab\there", "next\xC2\x85line", "del\x7F",
                               "c1\xC2\x9F", "bad\xFF", "cut\xE2\x82", std::string("nul\0", 4)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FakeWifi wifi;
    EXPECT_EQ(error_of(join_saved_wifi(wifi, name)), (ToolError{"bad_params", std::string(kBadName)}));
    EXPECT_EQ(error_of(forget_saved_wifi(wifi, name)).code, "bad_params");
    EXPECT_THAT(wifi.log, ::testing::IsEmpty());
  }
  FakeWifi wifi;
  wifi.profiles["{A}"].push_back({std::string(32, 'a'), std::nullopt});
  EXPECT_TRUE(join_saved_wifi(wifi, std::string(32, 'a')).has_value()) << "32 bytes is allowed";
  // This network isn't saved, and join reports that as a value rather than an error, so
  // has_value() shows just that the name check let it through.
  EXPECT_TRUE(join_saved_wifi(wifi, "Caf\xC3\xA9 \xC2\xA0").has_value()) << "U+00A0 is past the C1 controls";
}

// Having no interface is an error, whereas an unsaved network is a normal result with connected
// false, in which previous still names the network the PC is on.
TEST(WifiJoin, NoWifiAndUnsavedNetworks) {
  FakeWifi none;
  none.ids.clear();
  EXPECT_EQ(error_of(join_saved_wifi(none, "Home")), (ToolError{"no_wifi", "This PC has no Wi-Fi."}));
  EXPECT_EQ(error_of(forget_saved_wifi(none, "Home")).code, "no_wifi");

  FakeWifi wifi;
  EXPECT_EQ(join_saved_wifi(wifi, "home").value(),
            json::parse(R"({"connected":false,"network":null,
                "note":"That network is not saved on this PC, so it needs the password.","previous":"Cafe"})"))
      << "names compare with their case";
}

// current() already shows Cafe as connected at call 0, so join returns after that first look, with
// no connect and no wait.
TEST(WifiJoin, AlreadyThereChangesNothing) {
  FakeWifi wifi;
  EXPECT_EQ(join_saved_wifi(wifi, "Cafe").value(),
            json::parse(R"({"connected":true,"network":"Cafe","note":null,"previous":"Cafe"})"));
  EXPECT_THAT(wifi.log, ::testing::ElementsAre("interfaces"));
  EXPECT_EQ(wifi.sleeps, 0);
}

TEST(WifiJoin, JoinsByNetworkNameAndWatches) {
  FakeWifi wifi;
  // Call 0 is the look before joining and finds no network, so previous is null. Calls 1 and 2
  // show the target still connecting and call 3 shows it connected. Each check comes after a 500
  // ms sleep, which makes three sleeps and 1500 ms.
  wifi.current_at = [](int n) {
    if (n == 0) return CurrentWifi{std::nullopt, std::nullopt, false, false};
    if (n < 3) return CurrentWifi{"Home-Profile", "Home", false, false};
    return CurrentWifi{"Home-Profile", "Home", true, false};
  };
  wifi.address_at = [](int) { return false; };  // a named connection needs no address
  EXPECT_EQ(join_saved_wifi(wifi, "Home").value(),
            json::parse(R"({"connected":true,"network":"Home","note":null,"previous":null})"));
  // The caller gives the network's name, but connect must get the name of the profile saved for
  // it.
  EXPECT_THAT(wifi.log, ::testing::ElementsAre("interfaces", "connect {A} Home-Profile"));
  EXPECT_EQ(wifi.sleeps, 3);
  EXPECT_EQ(wifi.slept, 1500ms);
}

TEST(WifiJoin, GivesUpAfterEightyChecks) {
  FakeWifi wifi;
  wifi.current_at = [](int n) { return n == 0 ? CurrentWifi{"Cafe", "Cafe", true, false} : CurrentWifi{}; };
  EXPECT_EQ(join_saved_wifi(wifi, "Home").value(),
            json::parse(R"({"connected":false,"network":null,
                "note":"Windows took too long to join that network.","previous":"Cafe"})"));
  // 80 sleeps of 500 ms make the 40 s. current() is called once more than that, for the look
  // before the join.
  EXPECT_EQ(wifi.sleeps, 80);
  EXPECT_EQ(wifi.slept, 40s);
  EXPECT_EQ(wifi.current_calls, 81);

  FakeWifi refused;
  // A non-zero status from connect ends the join at once, so the watch doesn't start and there is
  // no sleep.
  refused.connect_status = 0x5023;
  EXPECT_EQ(join_saved_wifi(refused, "Home").value()["note"], "Windows couldn't join that network.");
  EXPECT_EQ(refused.sleeps, 0);
}

TEST(WifiJoin, HiddenNames) {
  const std::string unnamed =
      "Windows joined a network and has an address on it, but didn't say its name: it shares network names only "
      "with desktop apps that may use the location.";
  {  // Hidden from the start: an address stands in for the name.
    FakeWifi wifi;
    // Here has_address is asked only once the PC is connected. Check 1 isn't connected and doesn't
    // ask; check 2 asks for the first time (n = 0, no); check 3 asks again (n = 1, yes). Asking at
    // check 1 as well would move the count on and end the join at check 2.
    wifi.current_at = [](int n) { return CurrentWifi{std::nullopt, std::nullopt, n >= 2, true}; };
    wifi.address_at = [](int n) { return n >= 1; };
    EXPECT_EQ(join_saved_wifi(wifi, "Home").value(), (json{{"connected", true}, {"network", nullptr},
                                                           {"note", unnamed}, {"previous", nullptr}}));
    EXPECT_EQ(wifi.sleeps, 3) << "connected at check 2 without an address, with one at check 3";
  }
  {  // Hidden once, then shown on the target: still reported without its name.
    FakeWifi wifi;
    // Call 0 finds nothing, call 1 hides the name, and call 2 shows the target by name. One hidden
    // check is enough to settle how the outcome is told, so a name seen later isn't reported.
    wifi.current_at = [](int n) {
      if (n == 1) return CurrentWifi{std::nullopt, std::nullopt, false, true};
      return n == 0 ? CurrentWifi{} : CurrentWifi{"Home-Profile", "Home", true, false};
    };
    const json out = join_saved_wifi(wifi, "Home").value();
    EXPECT_EQ(out["note"], unnamed);
    EXPECT_TRUE(out["network"].is_null());
    EXPECT_EQ(out["connected"], true);
  }
  {  // Hidden and never an address.
    FakeWifi wifi;
    // From call 1 on the PC is connected with its name hidden. Without an address that doesn't
    // count as joined, so the watch runs to its end and gives a different note from the plain
    // timeout.
    wifi.current_at = [](int n) { return CurrentWifi{std::nullopt, std::nullopt, n > 0, n > 0}; };
    wifi.address_at = [](int) { return false; };
    const json out = join_saved_wifi(wifi, "Home").value();
    EXPECT_EQ(out["connected"], false);
    EXPECT_EQ(out["note"],
              "Windows didn't get an address on that network in time, and didn't say which network it is on: it "
              "shares network names only with desktop apps that may use the location.");
    EXPECT_EQ(wifi.sleeps, 80);
  }
}

// Profiles are matched by network name but deleted by profile name: the same network is
// Home-Profile on {A} and Home on {B}. The profiles of other networks are left alone.
TEST(WifiForget, EveryMatchingProfileOnEveryInterface) {
  FakeWifi wifi;
  wifi.ids = {"{A}", "{B}"};
  wifi.profiles["{B}"] = {{"Home", "Home"}, {"Other", "Other"}};
  EXPECT_EQ(forget_saved_wifi(wifi, "Home").value(), json::parse(R"({"forgotten":true})"));
  EXPECT_THAT(wifi.log, ::testing::ElementsAre("interfaces", "delete {A} Home-Profile", "delete {B} Home"));

  FakeWifi nothing;
  // Finding no profile to delete isn't an error; forgotten is just false.
  EXPECT_EQ(forget_saved_wifi(nothing, "Nowhere").value(), json::parse(R"({"forgotten":false})"));
  EXPECT_THAT(nothing.log, ::testing::ElementsAre("interfaces"));
}

TEST(WifiForget, NotAllowedOnlyAfterARefusal) {
  FakeWifi managed;
  managed.refuse_delete["Cafe"] = 5;
  EXPECT_EQ(error_of(forget_saved_wifi(managed, "Cafe")),
            (ToolError{"not_allowed",
                       "Windows didn't let Mendly forget that network: an administrator or your organization looks "
                       "after it."}));

  FakeWifi stuck;
  // Unlike the status 5 above, this one doesn't become not_allowed: the result is a value with
  // forgotten false.
  stuck.refuse_delete["Cafe"] = 1168;
  EXPECT_EQ(forget_saved_wifi(stuck, "Cafe").value(), json::parse(R"({"forgotten":false})"));

  // Deleted on the first interface, refused on the second: the one left is the administrator's.
  FakeWifi two;
  // One deletion that works doesn't cover up a refusal elsewhere. Both interfaces are tried, and
  // the answer is the error even though the profile on {A} is already gone.
  two.ids = {"{A}", "{B}"};
  two.profiles["{B}"] = {{"Cafe2", "Cafe"}};
  two.refuse_delete["Cafe2"] = 5;
  EXPECT_EQ(error_of(forget_saved_wifi(two, "Cafe")).code, "not_allowed");
  EXPECT_THAT(two.log, ::testing::ElementsAre("interfaces", "delete {A} Cafe", "delete {B} Cafe2"));
}

// The radio state is read first, and each of these answers ends the run there: the log shows that
// neither "radio off" nor "radio on" was tried.
TEST(WifiPowerCycle, RefusalsBeforeAnyChange) {
  struct Case {
    const char* note;
    std::expected<WifiRadioState, std::string> state;
    ToolError want;
  } cases[] = {
      {"no radio", WifiRadioState::no_radio, {"no_wifi", "This PC has no Wi-Fi."}},
      {"the key", WifiRadioState::hardware_off,
       {"switched_off",
        "Wi-Fi is turned off on the PC itself, with a key or a switch, so Windows can't turn it on: use that key or "
        "switch (it often shows a plane or a radio mast)."}},
      {"no answer", std::unexpected(std::string("boom")),
       {"power_failed", "Windows didn't say whether Wi-Fi is on, so nothing was changed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    FakeWifi wifi;
    wifi.radio_answers = {c.state};
    EXPECT_EQ(error_of(power_cycle_wifi(wifi)), c.want);
    EXPECT_THAT(wifi.log, ::testing::ElementsAre("radio_state"));
  }
  FakeWifi off_fails;
  // The system's own error text doesn't appear in the message the tool gives.
  off_fails.off_answer = std::unexpected(std::string("Windows answered 2"));
  EXPECT_EQ(error_of(power_cycle_wifi(off_fails)),
            (ToolError{"power_failed", "Windows didn't let Mendly turn Wi-Fi off, so nothing was changed."}));
  EXPECT_EQ(off_fails.sleeps, 0);
  FakeWifi on_fails;
  on_fails.on_answer = std::unexpected(std::string("Windows answered 3"));
  EXPECT_EQ(error_of(power_cycle_wifi(on_fails)).message,
            "Wi-Fi didn't turn back on, so turn it on in Quick Settings (the network icon at the right of the "
            "taskbar), or restart the PC if it won't.");
  // The 3 s lie between switching off and switching on. When switching on fails, the run ends
  // without waiting for an address.
  EXPECT_EQ(on_fails.slept, 3s);
}

TEST(WifiPowerCycle, WaitsForAnAddress) {
  FakeWifi wifi;
  wifi.radio_answers = {WifiRadioState::switched_off, WifiRadioState::switched_on};
  // The third address check succeeds. The first one comes right after the radio is read again, so
  // there are two waits of 1 s between the three checks; with the 3 s before switching on, that
  // makes 5 s. The interfaces are listed anew for each check.
  wifi.address_at = [](int n) { return n >= 2; };
  EXPECT_EQ(power_cycle_wifi(wifi).value(), json::parse(R"({"connected":true,"wifi_on":true})"))
      << "Wi-Fi switched off in software comes on";
  EXPECT_THAT(wifi.log, ::testing::ElementsAre("radio_state", "radio off", "radio on", "radio_state", "interfaces",
                                               "interfaces", "interfaces"));
  EXPECT_EQ(wifi.slept, 5s);

  FakeWifi never;
  never.address_at = [](int) { return false; };
  EXPECT_EQ(power_cycle_wifi(never).value(), json::parse(R"({"connected":false,"wifi_on":true})"));
  EXPECT_EQ(never.slept, 33s);
  // One sleep of 3 s and thirty of 1 s: 31 sleeps, 33 s.
  EXPECT_EQ(never.sleeps, 31);

  FakeWifi dark;
  // If the radio is still off after the cycle, connected is false although address_at would say
  // yes here.
  dark.radio_answers = {WifiRadioState::switched_on, WifiRadioState::switched_off};
  EXPECT_EQ(power_cycle_wifi(dark).value(), json::parse(R"({"connected":false,"wifi_on":false})"));
  FakeWifi lost;
  // A failed second reading counts as Wi-Fi off, whereas a failed first reading is the
  // power_failed error.
  lost.radio_answers = {WifiRadioState::switched_on, std::unexpected(std::string("gone"))};
  EXPECT_EQ(power_cycle_wifi(lost).value(), json::parse(R"({"connected":false,"wifi_on":false})"));

  FakeWifi no_interface;
  // With no interface there is nothing to ask for an address, yet wifi_on still tells what the
  // radio reported.
  no_interface.ids.clear();
  EXPECT_EQ(power_cycle_wifi(no_interface).value(), json::parse(R"({"connected":false,"wifi_on":true})"));
  EXPECT_EQ(no_interface.address_calls, 0);
}

}  // namespace
}  // namespace mendly::app::functions
