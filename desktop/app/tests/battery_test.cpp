// Battery readings: the power status, the devices' answers, the summary and the result on
// hand-built answers; then battery.health on the simulated laptop and on PCs without a battery,
// with a UPS, with relative capacities, and with devices that do not answer in time.
#include "mendly/app/functions/windows/battery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Windows marks unknown values inside the same fields as real ones, and power_status_from turns
// those marks into nullopt or not_reported. Fields a row does not name keep the struct's defaults.
TEST(PowerStatusReading, WhatWindowsDoesNotKnowIsLeftOut) {
  struct Case {
    const char* note;
    platform::SystemPowerStatus raw;
    PowerStatus want;
  };
  // A flag of 255 also has bit 7 (128) set, so it has to be recognised as "unknown" before that
  // bit is tested; otherwise an unknown status would read as "no battery". A percent above 100 and
  // a life time of 0 seconds count as unknown, and so does a line status other than 0 or 1.
  const Case cases[] = {
      {"a laptop on battery",
       {.ac_line_status = 0, .battery_flag = 0, .battery_life_percent = 62, .battery_life_time = 9360},
       {62, 9360, Reported::yes, AcLine::offline}},
      {"a desktop: no system battery",
       {.ac_line_status = 1, .battery_flag = 128, .battery_life_percent = 255},
       {std::nullopt, std::nullopt, Reported::no, AcLine::online}},
      {"charging and no battery at once: bit 7 decides",
       {.ac_line_status = 1, .battery_flag = 8 | 128},
       {std::nullopt, std::nullopt, Reported::no, AcLine::online}},
      {"nothing known",
       {.ac_line_status = 255, .battery_flag = 255, .battery_life_percent = 101, .battery_life_time = 0},
       {std::nullopt, std::nullopt, Reported::not_reported, AcLine::not_reported}},
      {"a full battery, an odd line status",
       {.ac_line_status = 2, .battery_flag = 1, .battery_life_percent = 100},
       {100, std::nullopt, Reported::yes, AcLine::not_reported}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(power_status_from(c.raw), c.want);
  }
}

// Builds a device answer as the driver lays it out: 32-bit words, lowest byte first. The size only
// ever pads with zeros, as the larger of the two lengths is used: words({7}, 5) gives 07 00 00 00
// 00, and without a size nothing is cut off.
Bytes words(std::initializer_list<std::uint32_t> values, std::size_t size = 0) {
  Bytes out;
  for (std::uint32_t v : values) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.resize(std::max(size, out.size()), 0);
  return out;
}

// Each parser takes its answer only at the exact length, 4 bytes for a tag or value, 36 for the
// information and 16 for the status. Shorter and longer answers are both refused, so no field is
// read from a half-filled buffer.
TEST(BatteryAnswers, EachOfExactlyItsSize) {
  EXPECT_EQ(parse_battery_tag(words({7})), 7u);
  // Tag 0 means there is no battery in the slot, so it is no usable tag.
  EXPECT_EQ(parse_battery_tag(words({0})), std::nullopt);
  EXPECT_EQ(parse_battery_tag(words({7}, 5)), std::nullopt);
  EXPECT_EQ(parse_battery_tag(Bytes(3, 1)), std::nullopt);
  // Of the nine words only four are kept: capabilities from the first, designed and full capacity
  // from the fourth and fifth, and the cycle count from the last.
  EXPECT_EQ(parse_battery_information(words({0x80000000, 0, 0, 57000, 39330, 0, 0, 0, 647})),
            (BatteryInformation{0x80000000, 57000, 39330, 647}));
  EXPECT_EQ(parse_battery_information(words({0x80000000}, 35)), std::nullopt);
  EXPECT_EQ(parse_battery_information(words({0x80000000}, 37)), std::nullopt);
  EXPECT_EQ(parse_battery_status(words({4, 30000, 12600, 15000})), (BatteryStatus{4, 30000, 15000}));
  // The rate is signed although the words are not: -9375 travels as 0xFFFFDB61 and must come back
  // negative, because the sign tells discharging from charging. The third word, 12600, is dropped.
  EXPECT_EQ(parse_battery_status(words({2, 30000, 12600, static_cast<std::uint32_t>(-9375)})),
            (BatteryStatus{2, 30000, -9375}));
  EXPECT_EQ(parse_battery_status(words({4}, 12)), std::nullopt);
  EXPECT_EQ(parse_battery_value(words({3050})), 3050u);
  EXPECT_EQ(parse_battery_value(words({3050}, 8)), std::nullopt);
}

// A discharging system battery with absolute capacities, on which the tests build their
// variations. The cycle count of 0 counts as unknown, so the summary gives no cycles for it.
BatteryDevice battery(std::uint32_t design, std::uint32_t full, std::uint32_t remaining = 20'000) {
  return BatteryDevice{.capabilities = kBatterySystemBattery,
                       .designed_capacity = design,
                       .full_charged_capacity = full,
                       .cycle_count = 0,
                       .power_state = 2,
                       .capacity = remaining,
                       .rate = -8'000};
}
// Takes the device by value and returns the edited copy, so a variation can be written inside a
// table row or a const initializer without touching the original.
template <typename Change>
BatteryDevice changed(BatteryDevice device, Change change) {
  change(device);
  return device;
}

TEST(BatterySummary, SystemBatteriesSummedUp) {
  // The UPS keeps its system battery bit and gains the short-term one, so the test fails if the
  // summary looks at the first bit alone.
  const BatteryDevice ups =
      changed(battery(90'000, 90'000), [](auto& d) { d.capabilities |= kBatteryIsShortTerm; });
  const BatteryDevice relative =
      changed(battery(100, 90, 50), [](auto& d) { d.capabilities |= kBatteryCapacityRelative; });
  struct Case {
    const char* note;
    std::vector<BatteryDevice> devices;
    BatteryReadings want;
  };
  // Each of the four sums stands on its own: one battery with an unknown value removes that sum
  // and leaves the others, since a partial sum would look like a real total. A relative battery
  // removes all four, even with an absolute one beside it. In the second pair the rates give 2 x
  // -8,000 = -16,000, and the UPS's 90,000 appears nowhere.
  const Case cases[] = {
      {"none", {}, BatteryReadings{}},
      {"a UPS only", {ups}, BatteryReadings{}},
      {"two batteries add up, a UPS beside them does not",
       {battery(30'000, 28'000, 10'000), ups, battery(20'000, 19'000, 5'000)},
       {.present = true,
        .design_capacity_mwh = 50'000,
        .full_charge_capacity_mwh = 47'000,
        .remaining_capacity_mwh = 15'000,
        .rate_mw = -16'000}},
      {"a design of 0 hides the design sum",
       {battery(30'000, 28'000), battery(0, 19'000)},
       {.present = true,
        .full_charge_capacity_mwh = 47'000,
        .remaining_capacity_mwh = 40'000,
        .rate_mw = -16'000}},
      {"an unknown full capacity and rate",
       {battery(30'000, 0xFFFFFFFF),
        changed(battery(20'000, 19'000), [](auto& d) { d.rate = kBatteryUnknownRate; })},
       {.present = true, .design_capacity_mwh = 50'000, .remaining_capacity_mwh = 40'000}},
      {"relative capacities give none of the four", {relative, battery(30'000, 28'000)}, {.present = true}},
      // Sixteen batteries of nearly 2^32 mWh would wrap a 32-bit sum.
      {"sums past 32 bits",
       std::vector<BatteryDevice>(16, battery(0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE)),
       {.present = true,
        .design_capacity_mwh = 16 * std::uint64_t{0xFFFFFFFE},
        .full_charge_capacity_mwh = 16 * std::uint64_t{0xFFFFFFFE},
        .remaining_capacity_mwh = 16 * std::uint64_t{0xFFFFFFFE},
        .rate_mw = -128'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(summarize_batteries(c.devices), c.want);
  }
}

TEST(BatterySummary, CyclesTemperatureStateAndEstimate) {
  // Varies only the fields this test is about; the capacities stay fixed and play no part in the
  // checks.
  const auto with = [](std::uint32_t cycles, std::optional<std::uint32_t> dk, std::uint32_t state,
                       std::optional<std::uint32_t> estimate) {
    return changed(battery(50'000, 45'000), [&](auto& d) {
      d.cycle_count = cycles;
      d.temperature = dk;
      d.power_state = state;
      d.estimated_time = estimate;
    });
  };
  // Power state 5 is 1 (on line) plus 4 (charging), and 5,400 seconds are 90 minutes.
  const BatteryReadings one = summarize_batteries(std::vector{with(312, 3050, 5, 5'400)});
  EXPECT_EQ(one.cycles, 312u);
  EXPECT_EQ(one.temperature_c, 31.9);  // 305.0 K: 31.85 to one decimal, away from zero
  EXPECT_TRUE(one.on_line);
  EXPECT_TRUE(one.charging);
  EXPECT_EQ(one.estimate_min, 90u);

  // The highest count that is not 0 and the highest plausible temperature; 4,000 tenths of a
  // kelvin (126.85 degrees) is not plausible. Two batteries give no estimate of their own.
  const BatteryReadings two = summarize_batteries(
      std::vector{with(0, 4000, 0, 600), with(80, 2931, 1, 600), with(40, std::nullopt, 0, 0)});
  EXPECT_EQ(two.cycles, 80u);
  // 293.1 K is 19.95 degrees, which rounds to 20.0. The first battery's 4000 must be dropped
  // before the highest is picked, or it would win.
  EXPECT_EQ(two.temperature_c, 20.0);
  // One battery on line is enough for the whole PC: only the second has bit 1 set. None of the
  // three has the charging bit.
  EXPECT_TRUE(two.on_line);
  EXPECT_FALSE(two.charging);
  EXPECT_EQ(two.estimate_min, std::nullopt);

  // A device reports an estimate it does not have as 0 or as all bits set; neither may turn into a
  // number of minutes.
  for (const std::uint32_t unknown : {0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(summarize_batteries(std::vector{with(0, std::nullopt, 0, unknown)}).estimate_min, std::nullopt);
  }
  // Every reading lands on a half (tenths of a kelvin less 2,731.5); double precision decides its
  // side: 253.2 K gives -19.9, inside the plausible range, and 252.1 K (about -21) lies outside.
  EXPECT_EQ(summarize_batteries(std::vector{with(0, 2532, 0, std::nullopt)}).temperature_c, -19.9);
  EXPECT_EQ(summarize_batteries(std::vector{with(0, 2521, 0, std::nullopt)}).temperature_c, std::nullopt);
}

// Readings for a battery that reports in mWh. The charging argument sets on_line as well, while
// the rate is passed separately, so its sign has to be chosen to match.
BatteryReadings absolute(std::uint64_t design, std::uint64_t full, std::uint64_t remaining, std::int64_t rate,
                         bool charging = false) {
  return BatteryReadings{.present = true,
                         .on_line = charging,
                         .charging = charging,
                         .design_capacity_mwh = design,
                         .full_charge_capacity_mwh = full,
                         .remaining_capacity_mwh = remaining,
                         .rate_mw = rate};
}
const PowerStatus kOnBattery{
    .percent = 55, .life_time_s = 7'200, .battery_present = Reported::yes, .ac_line = AcLine::offline};
// Keeps the same 7,200 seconds of life time as the status on battery. The null time to empty in
// the charger rows therefore comes from the power source and not from a missing value.
const PowerStatus kOnCharger{
    .percent = 60, .life_time_s = 7'200, .battery_present = Reported::yes, .ac_line = AcLine::online};

TEST(BatteryHealthResult, CapacityConditionAndTimes) {
  // Picks out only the keys a row is about, so a row need not list the whole result. A key that is
  // not there becomes "<absent>", which keeps it apart from a key that is present with null; the
  // result uses both.
  const auto keys = [](const BatteryReadings& readings, const PowerStatus& status,
                       std::initializer_list<const char*> names) {
    const json result = battery_health_result(readings, status);
    json picked = json::object();
    for (const char* name : names) picked[name] = result.contains(name) ? result[name] : json("<absent>");
    return picked;
  };
  struct Case {
    const char* note;
    BatteryReadings readings;
    PowerStatus status;
    // An initializer_list does not own its elements. These live as long as the table because it is
    // initialised in place; a Case copied somewhere that outlives the table would point at dead
    // arrays.
    std::initializer_list<const char*> names;
    const char* want;
  };
  // Maximum capacity is full over design: 23,000 / 60,000 gives 38 %, and 62,000 / 60,000 is
  // capped at 100 while the raw numbers stay. Time to full is the missing charge over the rate:
  // 20,000 mWh at 15,000 mW take 80 minutes. At 800 mW it would be 25 hours, over the one-day
  // limit, and 10 mWh are less than a minute, so both give null. A missing percent is remaining
  // over full, 10,000 / 40,000 = 25, not over design.
  const Case cases[] = {
      {"75 %: worn",
       absolute(60'000, 45'000, 20'000, -9'000),
       kOnBattery,
       {"max_capacity_percent", "condition"},
       R"({"condition":"worn","max_capacity_percent":75})"},
      {"80 %: normal",
       absolute(60'000, 48'000, 20'000, -9'000),
       kOnBattery,
       {"max_capacity_percent", "condition"},
       R"({"condition":"normal","max_capacity_percent":80})"},
      {"38 %: service recommended",
       absolute(60'000, 23'000, 20'000, -9'000),
       kOnBattery,
       {"max_capacity_percent", "condition"},
       R"({"condition":"service_recommended","max_capacity_percent":38})"},
      {"over the design: 100 %",
       absolute(60'000, 62'000, 20'000, -9'000),
       kOnBattery,
       {"max_capacity_percent", "condition", "design_capacity_mwh", "full_charge_capacity_mwh"},
       R"({"condition":"normal","design_capacity_mwh":60000,"full_charge_capacity_mwh":62000,"max_capacity_percent":100})"},
      {"relative capacities: no capacity keys, the percent from Windows",
       BatteryReadings{.present = true, .on_line = true, .charging = true},
       kOnCharger,
       {"max_capacity_percent", "design_capacity_mwh", "condition", "percent", "time_to_full_min"},
       R"({"condition":"unknown","design_capacity_mwh":"<absent>","max_capacity_percent":"<absent>","percent":60,"time_to_full_min":null})"},
      {"on the charger: no time to empty",
       absolute(50'000, 50'000, 30'000, 15'000, true),
       kOnCharger,
       {"power_source", "time_to_empty_min", "time_to_full_min"},
       R"({"power_source":"charger","time_to_empty_min":null,"time_to_full_min":80})"},
      {"charging too slowly for a day",
       absolute(50'000, 50'000, 30'000, 800, true),
       kOnCharger,
       {"time_to_full_min"},
       R"({"time_to_full_min":null})"},
      {"less than a minute to full",
       absolute(50'000, 50'000, 49'990, 15'000, true),
       kOnCharger,
       {"time_to_full_min"},
       R"({"time_to_full_min":null})"},
      {"on battery: the life time in whole minutes",
       absolute(50'000, 45'000, 20'000, -9'000),
       kOnBattery,
       {"power_source", "time_to_empty_min", "percent"},
       R"({"percent":55,"power_source":"battery","time_to_empty_min":120})"},
      {"no percent from Windows: from the capacities",
       absolute(50'000, 40'000, 10'000, -9'000),
       PowerStatus{.ac_line = AcLine::offline},
       {"percent", "time_to_empty_min"},
       R"({"percent":25,"time_to_empty_min":null})"},
      {"line status not reported: the batteries' own say",
       absolute(50'000, 40'000, 10'000, 9'000, true),
       PowerStatus{},
       {"power_source", "charging"},
       R"({"charging":true,"power_source":"charger"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(keys(c.readings, c.status, c.names), json::parse(c.want));
  }
  // Without a battery in the readings the result is this single key, even though the status passed
  // in reports a battery and a percent.
  EXPECT_EQ(battery_health_result(BatteryReadings{}, kOnBattery), json::parse(R"({"present":false})"));
  // The estimate of the battery itself steps in when Windows reports no life time.
  BatteryReadings estimated = absolute(50'000, 45'000, 20'000, -9'000);
  estimated.estimate_min = 95;
  EXPECT_EQ(battery_health_result(estimated, PowerStatus{.ac_line = AcLine::offline})["time_to_empty_min"],
            95);
}

// Battery devices written out by hand: interfaces that end, cannot be read or never end, and
// devices that do not identify themselves or answer only part of their controls.
class HandBuiltPower final : public platform::Power {
 public:
  // Each flag switched off spoils one of the three controls in turn, and the defaults make a
  // device that answers them all.
  struct Device {
    bool tag = true;
    bool information = true;
    bool status = true;
  };
  std::vector<std::optional<Device>> interfaces;  // nullopt: the detail cannot be read
  bool endless = false;                           // more interfaces than 16
  bool status_fails = false;

  platform::OsResult<platform::SystemPowerStatus> power_status() const override {
    if (status_fails) return std::unexpected(platform::os_error("GetSystemPowerStatus", 31));
    return platform::SystemPowerStatus{.ac_line_status = 1, .battery_flag = 128};
  }
  // The list keeps a reference to this object and reads its members on each call, so the
  // HandBuiltPower has to outlive every list it hands out.
  platform::OsResult<std::unique_ptr<platform::BatteryInterfaces>> battery_interfaces() const override {
    return std::make_unique<List>(*this);
  }
  // The path is nothing more than the index that List::interface_at wrote out as text, so it can
  // be turned back into a number here. An index beyond the vector, which happens with endless,
  // gets a device that answers everything.
  platform::OsResult<std::unique_ptr<platform::BatteryDevice>> open_battery(
      std::string_view path) const override {
    opened.push_back(std::string(path));
    const std::size_t index = std::stoul(std::string(path));
    const Device device = index < interfaces.size() && interfaces[index] ? *interfaces[index] : Device{};
    return std::make_unique<Answers>(device, static_cast<std::uint32_t>(index));
  }
  // Records the paths in the order they were opened. It is mutable because the interface's
  // open_battery is const.
  mutable std::vector<std::string> opened;

 private:
  struct List final : platform::BatteryInterfaces {
    explicit List(const HandBuiltPower& power) : power_(power) {}
    std::expected<std::string, platform::InterfaceMiss> interface_at(std::uint32_t index) const override {
      // The two misses mean different things to the walk: no_more ends it, while unreadable skips
      // one interface and goes on. With endless set the end is never reported, so the next
      // condition must check the index again before using it.
      if (!power_.endless && index >= power_.interfaces.size())
        return std::unexpected(platform::InterfaceMiss::no_more);
      if (index < power_.interfaces.size() && !power_.interfaces[index]) {
        return std::unexpected(platform::InterfaceMiss::unreadable);
      }
      return std::to_string(index);
    }
    const HandBuiltPower& power_;
  };
  struct Answers final : platform::BatteryDevice {
    Answers(Device device, std::uint32_t index) : device_(device), index_(index) {}
    platform::OsResult<Bytes> query_tag(std::uint32_t, std::size_t) const override {
      // The tag is the index plus one, because the first device would otherwise answer 0, which is
      // the sign for no battery.
      return device_.tag ? words({index_ + 1}) : words({0});
    }
    platform::OsResult<Bytes> query_information(std::uint32_t, std::uint32_t level, std::int32_t,
                                                std::size_t) const override {
      // Only the basic information at level 0 is answered. Every other level fails, so readings
      // such as the temperature stay unknown without costing the device its place.
      if (level != 0) return std::unexpected(platform::os_error("DeviceIoControl", 1));
      if (!device_.information) return words({0}, 32);  // not the 36 bytes it must be
      // The index goes into the full capacity so that a test can tell which device it is looking
      // at after others have been left out.
      return words({kBatterySystemBattery, 0, 0, 50'000, 40'000 + index_, 0, 0, 0, 0});
    }
    platform::OsResult<Bytes> query_status(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::size_t) const override {
      if (!device_.status) return std::unexpected(platform::os_error("DeviceIoControl", 1));
      return words({2, 10'000, 12'000, static_cast<std::uint32_t>(-5'000)});
    }
    Device device_;
    std::uint32_t index_;
  };
};

TEST(BatteryDevices, TheWalkAndEachDevicesControls) {
  HandBuiltPower power;
  // One device for each way to fail, with a complete one in front. Of the five, only the first and
  // the last remain.
  power.interfaces = {HandBuiltPower::Device{}, std::nullopt, HandBuiltPower::Device{.tag = false},
                      HandBuiltPower::Device{.information = false}, HandBuiltPower::Device{.status = false}};
  const auto devices = battery_devices(power);
  // The unreadable detail is skipped; the devices without a tag or information are left out.
  EXPECT_THAT(power.opened, ::testing::ElementsAre("0", "2", "3", "4"));
  ASSERT_EQ(devices.size(), 2u);
  // The whole struct is compared, so this also checks that the optional readings, which the fake
  // refuses, stay at their defaults.
  EXPECT_EQ(devices[0], (BatteryDevice{.capabilities = kBatterySystemBattery,
                                       .designed_capacity = 50'000,
                                       .full_charged_capacity = 40'000,
                                       .cycle_count = 0,
                                       .power_state = 2,
                                       .capacity = 10'000,
                                       .rate = -5'000}));
  // A status that fails leaves its fields unknown, and the device is kept.
  EXPECT_EQ(devices[1].full_charged_capacity, 40'004u);
  EXPECT_EQ(devices[1].power_state, 0u);
  EXPECT_EQ(devices[1].capacity, kBatteryUnknownCapacity);
  EXPECT_EQ(devices[1].rate, kBatteryUnknownRate);

  HandBuiltPower many;
  many.endless = true;
  // The interface list never ends here, so only the limit of 16 stops the walk; without it
  // battery_devices would not return.
  EXPECT_EQ(battery_devices(many).size(), 16u);
}

// A failed power status is no error for the caller: it becomes a default PowerStatus in which
// nothing is reported. The interface list is empty here, so the answer is simply that no battery
// is present.
TEST(BatteryDevices, BatteryHealthAnswersWithoutAPowerStatus) {
  platform::Platform windows;
  auto power = std::make_shared<HandBuiltPower>();
  power->status_fails = true;
  windows.power = power;
  EXPECT_EQ(read_power_status(windows), PowerStatus{});
  EXPECT_EQ(run_battery_health(windows, json::object()), ToolResult(json::parse(R"({"present":false})")));
  EXPECT_TRUE(base::wait_for_slow_probe_workers(5s));
}

class BatteryProbeTest : public core::testing::SimPcTest {
 protected:
  // Device reads run on workers that can go on after a time limit has passed. Waiting for them
  // here keeps one test's worker from running into the next.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
  // Reads the status once and hands the same one to both steps, so the battery readings and the
  // finished result cannot rest on two different moments. The limits can be shortened to force a
  // timeout.
  json health(const platform::Platform& pc, const BatteryLimits& limits = {}) {
    const PowerStatus status = read_power_status(pc);
    return battery_health_result(read_battery(pc, status, limits), status);
  }
};

TEST_F(BatteryProbeTest, TheLaptopsWornBattery) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  // 39,330 / 57,000 mWh gives 69 %, which counts as worn, and 156 minutes are 9,360 seconds of
  // life time. Time to full is null because the laptop runs on its battery.
  const json want =
      json::parse(R"({"charging":false,"condition":"worn","cycles":647,"design_capacity_mwh":57000,
    "full_charge_capacity_mwh":39330,"max_capacity_percent":69,"percent":62,"power_source":"battery","present":true,
    "temperature_c":31.9,"time_to_empty_min":156,"time_to_full_min":null})");
  EXPECT_EQ(health(laptop->ports()), want);
}

TEST_F(BatteryProbeTest, ADesktopAUpsAndARelativeBattery) {
  using platform::sim::SimBattery;
  using platform::sim::SimPower;
  // No battery at all: bit 7 of the flag, no device.
  EXPECT_EQ(health(open_pc(platform::sim::SimPcBuilder())), json::parse(R"({"present":false})"));

  // Only a UPS answers; Windows' own flag says a battery is there, but the UPS list keeps it out.
  const SimBattery ups{.capabilities = 0x80000000 | 0x20000000,
                       .designed_capacity = 90'000,
                       .full_charged_capacity = 90'000,
                       .power_state = 1,
                       .capacity = 90'000};
  EXPECT_EQ(health(open_pc(platform::sim::SimPcBuilder()
                               .power(SimPower{.ac_line = 1, .battery_flag = 1, .percent = 100})
                               .batteries({ups}))),
            json::parse(R"({"present":false})"));

  // Relative capacities: no capacity keys, the percent from Windows.
  const SimBattery relative{.capabilities = 0x80000000 | 0x40000000,
                            .designed_capacity = 100,
                            .full_charged_capacity = 97,
                            .cycle_count = 0,
                            .power_state = 1 | 4,
                            .capacity = 40,
                            .rate = 300};
  // Power state 1 | 4 means on line and charging, which gives the charger as source. There is no
  // cycles key because a count of 0 is unknown, and no time to full because relative units cannot
  // be set against a rate.
  EXPECT_EQ(health(open_pc(platform::sim::SimPcBuilder()
                               .power(SimPower{.ac_line = 1, .battery_flag = 8, .percent = 41})
                               .batteries({relative}))),
            json::parse(R"({"charging":true,"condition":"unknown","percent":41,"power_source":"charger",
              "present":true,"time_to_empty_min":null,"time_to_full_min":null})"));
}

TEST_F(BatteryProbeTest, DevicesThatDoNotAnswerInTimeLeaveThePowerStatusToDecide) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  // Holds back the simulated battery reads, so the 20 ms limit runs out on every try below.
  auto held = laptop->controls()->hold(platform::sim::SimProbe::battery);
  // No answer is nullopt, not an empty list, and the difference matters: an empty list means there
  // is no battery, while nullopt leaves that question to the Windows status. That is why the
  // result below still has the battery, its percent and the time to empty, but none of the
  // capacity keys.
  EXPECT_EQ(battery_devices_timed(laptop->ports(), BatteryLimits{.worker = 20ms}), std::nullopt);
  EXPECT_EQ(health(laptop->ports(), BatteryLimits{.worker = 20ms}),
            json::parse(R"({"charging":false,"condition":"unknown","percent":62,"power_source":"battery",
              "present":true,"time_to_empty_min":156,"time_to_full_min":null})"));
  // Lets the blocked reads finish; TearDown gives the workers five seconds to end.
  held.release();
}

}  // namespace
}  // namespace mendly::app::functions
