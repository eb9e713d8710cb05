// Disk health: the answers' bytes, the ten rules of the verdict and the result, on hand-built
// readings; then the probe on the simulated laptop and on disks that fail, span or hang.
#include "mendly/app/functions/windows/disk_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/base/slow_probe.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes with(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint32_t>> values,
           std::size_t width = 4) {
  Bytes out(size, 0);
  for (const auto& [at, value] : values) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

TEST(DiskAnswers, BusTypeTemperatureAndManagementStatus) {
  EXPECT_EQ(parse_disk_bus_type(with(32, {{28, 17}})), 17u);
  EXPECT_EQ(parse_disk_bus_type(with(31, {{24, 17}})), std::nullopt);

  struct Temperature {
    const char* note;
    Bytes bytes;
    std::optional<std::int16_t> want;
  };
  const auto temperature = [](std::size_t size, std::uint16_t count, std::int16_t celsius) {
    Bytes out = with(size, {{12, count}}, 2);
    out[26] = static_cast<std::uint8_t>(celsius);
    out[27] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(celsius) >> 8);
    return out;
  };
  const Temperature temperatures[] = {
      {"one entry", temperature(40, 1, 38), 38},
      {"at the lower end", temperature(28, 1, -20), -20},
      {"below it", temperature(28, 1, -21), std::nullopt},
      {"at the upper end", temperature(28, 1, 120), 120},
      {"125 degrees", temperature(28, 1, 125), std::nullopt},
      {"no entries", temperature(40, 0, 38), std::nullopt},
      {"too short", Bytes(27, 0), std::nullopt},
  };
  for (const auto& c : temperatures) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_disk_temperature(c.bytes), c.want);
  }

  struct Management {
    const char* note;
    Bytes bytes;
    std::optional<ManagementStatus> want;
  };
  const Management statuses[] = {
      {"health only", with(16, {{8, 3}, {12, 0}}), ManagementStatus{3, {}}},
      {"states as far as the answer reaches", with(24, {{8, 3}, {12, 3}, {20, 2}}), ManagementStatus{3, {2}}},
      {"a count but fewer than 24 bytes", with(20, {{8, 2}, {12, 1}}), ManagementStatus{2, {}}},
      {"at most 16 states", with(100, {{8, 3}, {12, 40}, {20, 2}, {80, 7}, {84, 5}}),
       ManagementStatus{3, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}},
      {"too short", Bytes(15, 0), std::nullopt},
  };
  for (const auto& c : statuses) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_disk_management_status(c.bytes), c.want);
  }
  EXPECT_EQ(parse_predict_failure(with(516, {{0, 1}})), FailurePrediction::predicted);
  EXPECT_EQ(parse_predict_failure(with(4, {{0, 0}})), FailurePrediction::none_predicted);
  EXPECT_EQ(parse_predict_failure(Bytes(3, 0)), std::nullopt);
}

// A protocol data descriptor: the log at data offset + 8.
Bytes nvme_answer(std::size_t size, std::uint32_t offset, std::uint32_t length) {
  Bytes out = with(size, {{24, offset}, {28, length}});
  const std::size_t log = std::size_t{offset} + 8;
  if (log + 176 <= size) {
    out[log + 0] = 0x04;
    out[log + 1] = 0x36;  // 310 K
    out[log + 2] = 0x01;
    out[log + 5] = 112;  // past its rated endurance
    out[log + 160] = 9;
  }
  return out;
}

TEST(DiskAnswers, TheNvmeLogMustLieInsideTheAnswer) {
  const NvmeHealth read{
      .critical_warning = 4, .composite_temperature = 310, .percentage_used = 112, .media_errors = 9};
  struct Case {
    const char* note;
    Bytes bytes;
    std::optional<NvmeHealth> want;
  };
  Bytes too_many = nvme_answer(560, 40, 512);
  too_many[48 + 168] = 1;  // the high half of the 128-bit count
  NvmeHealth saturated = read;
  saturated.media_errors = UINT64_MAX;
  const Case cases[] = {
      {"the whole answer", nvme_answer(560, 40, 512), read},
      {"a longer length than the log reads", nvme_answer(560, 40, 4096), read},
      {"one byte short", nvme_answer(559, 40, 512), std::nullopt},
      {"a length under 512", nvme_answer(560, 40, 511), std::nullopt},
      // In 32 bits 0xFFFFFFF8 + 8 + 512 wraps to 512 and would pass the check.
      {"an offset that wraps in 32 bits", nvme_answer(560, 0xFFFFFFF8, 512), std::nullopt},
      {"an offset past the answer", nvme_answer(560, 41, 512), std::nullopt},
      {"fewer than 32 bytes", Bytes(31, 0), std::nullopt},
      {"a count past 64 bits", too_many, saturated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_nvme_health_log(c.bytes), c.want);
  }
  // The query asks for the health log of an NVMe disk, its data right behind the request.
  const Bytes query = nvme_health_log_query();
  ASSERT_EQ(query.size(), 552u);
  EXPECT_EQ(Bytes(query.begin(), query.begin() + 24),
            with(24, {{0, 3}, {4, 2}, {8, 2}, {16, 40}, {20, 512}}));
}

DiskReading managed(std::uint32_t health, std::vector<std::uint32_t> states) {
  DiskReading reading;
  reading.management = ManagementStatus{health, std::move(states)};
  return reading;
}
DiskReading nvme(std::uint8_t warning, std::uint16_t kelvin = 310) {
  DiskReading reading;
  reading.bus_type = 17;
  reading.nvme = NvmeHealth{
      .critical_warning = warning, .composite_temperature = kelvin, .percentage_used = 3, .media_errors = 0};
  return reading;
}
DiskReading predicting(FailurePrediction prediction) {
  DiskReading reading;
  reading.failure_prediction = prediction;
  return reading;
}
template <typename... Changes>
DiskReading combine(DiskReading reading, Changes... changes) {
  (changes(reading), ...);
  return reading;
}

TEST(DiskVerdictRules, TheFirstRuleThatHoldsDecides) {
  using FP = FailurePrediction;
  const auto healthy_nvme = [](std::uint8_t warning) {
    return combine(nvme(warning), [](DiskReading& r) { r.management = ManagementStatus{3, {2}}; });
  };
  struct Case {
    const char* note;
    DiskReading reading;
    std::string_view status;
    std::optional<std::string_view> smart;
  };
  const Case cases[] = {
      {"1: unhealthy", managed(1, {2}), "fail", "Unhealthy"},
      {"2: predicting failure", managed(3, {2, 3}), "fail", "Healthy"},
      {"2: hardware error", managed(2, {2, 5}), "fail", "Warning"},
      {"2: not usable", managed(0, {6}), "fail", std::nullopt},
      {"3: read-only media over a healthy status", healthy_nvme(0x08), "fail", "Healthy"},
      {"3: reliability degraded", healthy_nvme(0x04), "fail", "Healthy"},
      {"3: spare below threshold", nvme(0x01), "fail", std::nullopt},
      {"4: the drive predicts its failure", predicting(FP::predicted), "fail", std::nullopt},
      {"4 does not count with a health state",
       combine(managed(3, {2}), [](DiskReading& r) { r.failure_prediction = FP::predicted; }), "ok",
       "Healthy"},
      {"5: warning with state ok", managed(2, {2}), "warn", "Warning"},
      {"6: transient error", managed(3, {2, 7}), "warn", "Healthy"},
      {"6: in service", managed(0, {4}), "warn", std::nullopt},
      {"7: temperature beyond a threshold", healthy_nvme(0x02), "warn", "Healthy"},
      {"7: volatile memory backup failed", nvme(0x10), "warn", std::nullopt},
      {"7: persistent memory read-only", nvme(0x20), "warn", std::nullopt},
      {"8: healthy", managed(3, {}), "ok", "Healthy"},
      {"9: nothing predicted", predicting(FP::none_predicted), "ok", std::nullopt},
      {"9: an NVMe log without warnings", nvme(0), "ok", std::nullopt},
      {"9: an unknown health state and an NVMe log",
       combine(nvme(0),
               [](DiskReading& r) {
                 r.management = ManagementStatus{0, {2}};
               }),
       "ok", std::nullopt},
      {"10: nothing answered", DiskReading{}, "unknown", std::nullopt},
      {"10: only a bus type and a temperature",
       combine(DiskReading{},
               [](DiskReading& r) {
                 r.bus_type = 11;
                 r.temperature = 30;
               }),
       "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const DiskVerdict verdict = disk_health_verdict(c.reading);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.smart_status, c.smart);
  }
  EXPECT_EQ(disk_health_verdict(DiskReading{}).note, "This disk does not report its health.");
}

TEST(DiskHealthResult, KeysForEachKindOfReading) {
  using FP = FailurePrediction;
  const auto with_temperature = [](DiskReading reading, std::optional<std::int16_t> celsius) {
    reading.temperature = celsius;
    return reading;
  };
  struct Case {
    const char* note;
    DiskReading reading;
    const char* want;
  };
  const Case cases[] = {
      {"a healthy NVMe disk",
       combine(nvme(0, 311),
               [](DiskReading& r) {
                 r.management = ManagementStatus{3, {2}};
               }),
       R"({"note":"The disk reports no problems.","smart_status":"Healthy","ssd_wear_percent":3,)"
       R"("status":"ok","temperature_c":38,"uncorrected_errors":0})"},
      {"healthy, but the NVMe warning says reliability is degraded",
       combine(nvme(0x04),
               [](DiskReading& r) {
                 r.management = ManagementStatus{3, {2}};
               }),
       R"({"note":"The disk reports it may fail. Back up now and have it replaced.","smart_status":"Healthy",)"
       R"("ssd_wear_percent":3,"status":"fail","temperature_c":37,"uncorrected_errors":0})"},
      {"a SATA disk predicting nothing", predicting(FP::none_predicted),
       R"({"note":"The disk reports no problems.","smart_status":null,"ssd_wear_percent":null,"status":"ok"})"},
      {"the same disk predicting its failure", predicting(FP::predicted),
       R"({"note":"The disk reports it may fail. Back up now and have it replaced.","smart_status":null,)"
       R"("ssd_wear_percent":null,"status":"fail"})"},
      {"a disk that answers nothing", DiskReading{},
       R"({"note":"This disk does not report its health.","smart_status":null,"ssd_wear_percent":null,)"
       R"("status":"unknown"})"},
      {"warning with state ok", managed(2, {2}),
       R"({"note":"The disk reports a possible problem.","smart_status":"Warning","ssd_wear_percent":null,)"
       R"("status":"warn"})"},
      {"a property temperature wins over the log's", with_temperature(nvme(0, 310), 40),
       R"({"note":"The disk reports no problems.","smart_status":null,"ssd_wear_percent":3,"status":"ok",)"
       R"("temperature_c":40,"uncorrected_errors":0})"},
      {"the log at 253 K", nvme(0, 253),
       R"({"note":"The disk reports no problems.","smart_status":null,"ssd_wear_percent":3,"status":"ok",)"
       R"("temperature_c":-20,"uncorrected_errors":0})"},
      {"the log at 400 K gives no temperature", nvme(0, 400),
       R"({"note":"The disk reports no problems.","smart_status":null,"ssd_wear_percent":3,"status":"ok",)"
       R"("uncorrected_errors":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(disk_health_result(c.reading), json::parse(c.want));
  }
}

class DiskProbeTest : public core::testing::SimPcTest {
 protected:
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
};

TEST_F(DiskProbeTest, TheLaptopsHealthyNvmeDisk) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const DiskReading reading = probe_disk_health(laptop->ports());
  EXPECT_EQ(reading.bus_type, 17u);
  EXPECT_EQ(reading.temperature, 38);
  EXPECT_EQ(reading.management, (ManagementStatus{3, {2}}));
  EXPECT_EQ(
      reading.nvme,
      (NvmeHealth{
          .critical_warning = 0, .composite_temperature = 311, .percentage_used = 4, .media_errors = 0}));
  // A disk with a health state is not asked for its own prediction.
  EXPECT_EQ(reading.failure_prediction, FailurePrediction::no_answer);
  EXPECT_EQ(
      disk_health_result(reading),
      json::parse(R"({"note":"The disk reports no problems.","smart_status":"Healthy","ssd_wear_percent":4,)"
                  R"("status":"ok","temperature_c":38,"uncorrected_errors":0})"));
}

TEST_F(DiskProbeTest, DisksThatFailSpanOrSayLittle) {
  using platform::sim::SimDisk;
  using platform::sim::SimVolume;
  const SimVolume c_on_0{.root = "C:\\", .total_bytes = 1 << 30, .free_bytes = 1 << 20, .disk = 0};
  struct Case {
    const char* note;
    std::vector<SimVolume> volumes;
    std::vector<SimDisk> disks;
    std::string_view status;
    FailurePrediction prediction;
  };
  const Case cases[] = {
      {"a failing SATA disk",
       {c_on_0},
       {SimDisk{
           .number = 0, .bus_type = 11, .health = 1, .operational_states = {3}, .predicts_failure = true}},
       "fail",
       FailurePrediction::no_answer},
      {"a SATA disk without a health state predicting its failure",
       {c_on_0},
       {SimDisk{.number = 0, .bus_type = 11, .predicts_failure = true}},
       "fail",
       FailurePrediction::predicted},
      {"the same predicting nothing",
       {c_on_0},
       {SimDisk{.number = 0, .bus_type = 11, .predicts_failure = false}},
       "ok",
       FailurePrediction::none_predicted},
      {"a system volume over several disks",
       {SimVolume{.root = "C:\\", .total_bytes = 1 << 30, .free_bytes = 1}},
       {SimDisk{.number = 0, .health = 1}},
       "unknown",
       FailurePrediction::no_answer},
      {"a device number no disk has",
       {c_on_0},
       {SimDisk{.number = 3, .health = 1}},
       "unknown",
       FailurePrediction::no_answer},
      {"no system volume at all",
       {},
       {SimDisk{.number = 0, .health = 1}},
       "unknown",
       FailurePrediction::no_answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto pc = open_pc(platform::sim::SimPcBuilder().volumes(c.volumes).disks(c.disks));
    const DiskReading reading = probe_disk_health(pc);
    EXPECT_EQ(disk_health_verdict(reading).status, c.status);
    EXPECT_EQ(reading.failure_prediction, c.prediction);
  }
}

TEST_F(DiskProbeTest, ADiskThatDoesNotAnswerInTimeIsUnknown) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  auto held = laptop->controls()->hold(platform::sim::SimProbe::disk);
  const DiskReading reading = probe_disk_health(laptop->ports(), DiskHealthLimits{.worker = 20ms});
  EXPECT_EQ(reading, DiskReading{});
  EXPECT_EQ(disk_health_result(reading)["status"], "unknown");
  // The worker was still waiting on the disk; once it answers, its reading goes nowhere.
  EXPECT_TRUE(laptop->controls()->wait_for_waiting(platform::sim::SimProbe::disk, 1, 5s));
  held.release();
  EXPECT_TRUE(base::wait_for_slow_probe_workers(5s));

  // A slow disk that answers within the limit is read.
  laptop->controls()->delay(platform::sim::SimProbe::disk, 5ms);
  EXPECT_EQ(probe_disk_health(laptop->ports(), DiskHealthLimits{.worker = 5s}).bus_type, 17u);
}

}  // namespace
}  // namespace mendly::app::functions
