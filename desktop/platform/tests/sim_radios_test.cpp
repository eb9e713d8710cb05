// The simulated PC's radios: listing, switching with Windows' answers, the failures a profile
// asks for, and the profile's checks.
#include <gtest/gtest.h>

#include "mendly/platform/radios.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_profile.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using testing::TempFolder;

// Lists and switches the simulated PC's radios through the Radios port and checks both the answers
// and the states left behind. The radios come from the laptop profile, from a SimRadios record
// given to the builder, or from JSON text. Radio objects and later listings share one state per
// radio, so the switching test holds on to its first list and compares it with a second.
struct Seen {
  RadioKind kind;
  RadioState state;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// A failed listing is recorded and gives an empty result, so the caller's comparison fails too
// instead of reading a missing list. The order of the radios is kept and is part of what is
// compared.
std::vector<Seen> seen(const Radios& radios) {
  std::vector<Seen> out;
  auto list = radios.list();
  if (!list) {
    ADD_FAILURE() << list.error().rendered();
    return out;
  }
  for (const auto& radio : *list) out.push_back({radio->kind().value(), radio->state().value()});
  return out;
}

TEST(SimRadios, TheLaptopHasWifiAndBluetoothSwitchedOn) {
  TempFolder temp;
  auto pc = SimPc::open_file(testing::kProfiles / "laptop.json", temp.path());
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  EXPECT_EQ(seen(*(*pc)->radios()),
            (std::vector<Seen>{{RadioKind::wifi, RadioState::on}, {RadioKind::bluetooth, RadioState::on}}));
}

TEST(SimRadios, SwitchingAnswersAsWindowsDoes) {
  TempFolder temp;
  SimRadios radios;
  // The fields hold plain numbers, which the checks below read back as enum values: kind 1 is
  // Wi-Fi, 2 mobile broadband and 3 Bluetooth; state 2 is off and 3 disabled; answer 1 is allowed
  // and 2 denied by the user.
  radios.devices = {
      {.kind = 1, .state = 1, .answer = 1, .error = {}},  // Wi-Fi, switchable
      {.kind = 1, .state = 3, .answer = 1, .error = {}},  // Wi-Fi behind the PC's own switch
      {.kind = 3, .state = 2, .answer = 2, .error = {}},  // Bluetooth the user did not let us touch
      {.kind = 2, .state = 0, .answer = 1, .error = 5},   // a radio that cannot be read
  };
  // The access answer is separate from each radio's own: request_access is denied here, yet the
  // first radio can still be switched.
  radios.access = 2;
  auto pc = SimPcBuilder().radios(radios).open(temp.path());
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  const Radios& port = *(*pc)->radios();
  EXPECT_EQ(port.request_access().value(), RadioAccessStatus::denied_by_user);

  auto list = port.list().value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->set_state(RadioState::off).value(), RadioAccessStatus::allowed);
  // An allowed answer does not prove a change: this radio stays disabled, as the second listing
  // shows.
  EXPECT_EQ(list[1]->set_state(RadioState::on).value(), RadioAccessStatus::allowed);
  EXPECT_EQ(list[2]->set_state(RadioState::on).value(), RadioAccessStatus::denied_by_user);
  // The radio's error hits reading and switching its state but not its kind, so a caller can still
  // say which radio fails.
  EXPECT_EQ(list[3]->kind().value(), RadioKind::mobile_broadband);
  EXPECT_EQ(list[3]->state().error().code, 5u);
  EXPECT_EQ(list[3]->set_state(RadioState::on).error().code, 5u);

  // An object already handed out and a new listing both see the change.
  EXPECT_EQ(list[0]->state().value(), RadioState::off);
  auto again = port.list().value();
  EXPECT_EQ(again[0]->state().value(), RadioState::off);
  EXPECT_EQ(again[1]->state().value(), RadioState::disabled) << "software cannot undo the hardware switch";
  EXPECT_EQ(again[2]->state().value(), RadioState::off) << "a refused switch changes nothing";
  // Now the change goes the other way, from the newer object to the older one.
  EXPECT_EQ(again[0]->set_state(RadioState::on).value(), RadioAccessStatus::allowed);
  EXPECT_EQ(list[0]->state().value(), RadioState::on);
}

TEST(SimRadios, FailingCallsAndProfileChecks) {
  TempFolder temp;
  // JSON has no hexadecimal numbers: 2147500037 is 0x80004005, the code expected below. The two
  // errors are independent, one for listing and one for asking access.
  auto profile = parse_sim_profile(R"({"radios": {"error": 2147500037, "access_error": 5}})");
  ASSERT_TRUE(profile.has_value()) << profile.error().message;
  auto pc = SimPc::open(std::move(*profile), temp.path() / "failing");
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  EXPECT_EQ((*pc)->radios()->list().error().code, 0x80004005u);
  EXPECT_EQ((*pc)->radios()->request_access().error().code, 5u);

  auto none = SimPcBuilder().open(temp.path() / "none");
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_TRUE((*none)->radios()->list().value().empty()) << "a profile without radios has none";

  struct Case {
    const char* note;
    const char* text;
    const char* member;
  };
  // An error of 0 is refused because it would read as success, so a profile cannot ask for a
  // failure that is none.
  const Case kRefused[] = {
      {"unknown kind", R"({"radios": {"devices": [{"kind": "nfc"}]}})", "radios.devices[0].kind"},
      {"kind is required", R"({"radios": {"devices": [{"state": "on"}]}})", "radios.devices[0].kind"},
      {"misspelled member", R"({"radios": {"devices": [{"kind": "wifi", "sate": "on"}]}})",
       "radios.devices[0].sate"},
      {"error 0 is no error", R"({"radios": {"error": 0}})", "radios.error"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.note);
    auto refused = parse_sim_profile(c.text);
    ASSERT_FALSE(refused.has_value());
    // All refusals share one code; only the message tells which member was at fault.
    EXPECT_EQ(refused.error().code, "sim_profile_invalid");
    EXPECT_NE(refused.error().message.find(c.member), std::string::npos) << refused.error().message;
  }
}

}  // namespace
}  // namespace mendly::platform::sim
