#pragma once
// system.disk_health: whether the disk that holds Windows reports a hardware problem, read from
// the disk's own answers to the storage controls on a worker thread, and judged by fixed rules.
// Nothing here fails: a disk that answers nothing, or not in time, is "unknown".
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"
#include "mendly/platform/storage.h"

namespace mendly::app::functions {

struct NvmeHealth {
  std::uint8_t critical_warning = 0;
  std::uint16_t composite_temperature = 0;  // kelvin
  std::uint8_t percentage_used = 0;         // of the rated endurance; may pass 100
  std::uint64_t media_errors = 0;           // the largest 64-bit value when the count does not fit
  friend bool operator==(const NvmeHealth&, const NvmeHealth&) = default;
};

struct ManagementStatus {
  std::uint32_t health = 0;                       // DiskHealthUnknown 0, Unhealthy 1, Warning 2, Healthy 3
  std::vector<std::uint32_t> operational_states;  // at most 16
  friend bool operator==(const ManagementStatus&, const ManagementStatus&) = default;
};

enum class FailurePrediction { none_predicted, predicted, no_answer };

struct DiskReading {
  std::optional<NvmeHealth> nvme;
  std::optional<std::int16_t> temperature;  // degrees Celsius, -20 to 120
  std::optional<ManagementStatus> management;
  std::optional<std::uint32_t> bus_type;  // STORAGE_BUS_TYPE; 17 is NVMe
  FailurePrediction failure_prediction = FailurePrediction::no_answer;
  friend bool operator==(const DiskReading&, const DiskReading&) = default;
};

struct DiskVerdict {
  std::string_view status;                       // "ok", "warn", "fail" or "unknown"
  std::string_view note;                         // the sentence for the user
  std::optional<std::string_view> smart_status;  // "Healthy", "Warning" or "Unhealthy"
  friend bool operator==(const DiskVerdict&, const DiskVerdict&) = default;
};

struct DiskHealthLimits {
  std::chrono::milliseconds worker{10'000};  // how long the caller waits for the disk
};

// The answers' bytes, each checked against what Windows may return.
[[nodiscard]] std::optional<std::uint32_t> parse_disk_bus_type(std::span<const std::uint8_t> answer);
[[nodiscard]] std::optional<std::int16_t> parse_disk_temperature(std::span<const std::uint8_t> answer);
[[nodiscard]] std::optional<ManagementStatus> parse_disk_management_status(
    std::span<const std::uint8_t> answer);
// The data offset and length come from the device: they are added in 64 bits, so no offset can
// pass the check by wrapping and point outside the answer.
[[nodiscard]] std::optional<NvmeHealth> parse_nvme_health_log(std::span<const std::uint8_t> answer);
[[nodiscard]] std::optional<FailurePrediction> parse_predict_failure(std::span<const std::uint8_t> answer);

// The request behind a protocol-specific property query for the NVMe health information log:
// 40 bytes of STORAGE_PROTOCOL_SPECIFIC_DATA and 512 zero bytes.
[[nodiscard]] std::vector<std::uint8_t> nvme_health_log_query();

// The answer's bytes, or nothing when the query fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> query_storage_property(
    const platform::StorageDevice& device, std::uint32_t property, std::span<const std::uint8_t> extra,
    std::size_t answer_size);
[[nodiscard]] std::optional<std::uint32_t> read_disk_bus_type(const platform::StorageDevice& disk);
[[nodiscard]] std::optional<std::int16_t> read_disk_temperature(const platform::StorageDevice& disk);
[[nodiscard]] std::optional<ManagementStatus> read_disk_management_status(
    const platform::StorageDevice& disk);
[[nodiscard]] std::optional<NvmeHealth> read_nvme_health_log(const platform::StorageDevice& disk);

// The worker's body: everything the system disk answers.
[[nodiscard]] DiskReading read_disk_health(const platform::Platform& windows);
// read_disk_health on a worker thread; the empty reading when it has not answered in time.
[[nodiscard]] DiskReading probe_disk_health(const platform::Platform& windows,
                                            const DiskHealthLimits& limits = {});

[[nodiscard]] DiskVerdict disk_health_verdict(const DiskReading& reading);
// {"status", "smart_status", "ssd_wear_percent", ["temperature_c"], ["uncorrected_errors"], "note"}.
[[nodiscard]] nlohmann::json disk_health_result(const DiskReading& reading);

}  // namespace mendly::app::functions
