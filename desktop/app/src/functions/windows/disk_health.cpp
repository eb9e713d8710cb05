/*
 * Finds the physical disk behind the Windows folder, reads its health and turns that into a
 * verdict and JSON. read_disk_health opens the devices and collects the answers in a DiskReading;
 * the parse functions decode raw little-endian bytes and return nullopt when an answer is too
 * short. disk_health_verdict and disk_health_result work on the finished reading alone.
 * probe_disk_health wraps the reading in a time-limited worker.
 */
#include "mendly/app/functions/windows/disk_health.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/common/script_runner.h"
#include "mendly/platform/storage.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kFileDeviceDisk = 7;
constexpr std::uint32_t kBusNvme = 17;
// A larger count in the disk's answer is cut to this many states.
constexpr std::size_t kMostOperationalStates = 16;
constexpr std::size_t kNvmeLogBytes = 512;

constexpr std::string_view kNoteOk = "The disk reports no problems.";
constexpr std::string_view kNoteWarn = "The disk reports a possible problem.";
constexpr std::string_view kNoteFail = "The disk reports it may fail. Back up now and have it replaced.";
constexpr std::string_view kNoteUnknown = "This disk does not report its health.";

// The read helpers do not check bounds: the caller must have made sure that the whole field lies
// inside the span.
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t read32_disk_health(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The low half comes first in memory, the high half four bytes later.
std::uint64_t read64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(read32_disk_health(b, at)) |
         (static_cast<std::uint64_t>(read32_disk_health(b, at + 4)) << 32);
}
// Writes the lowest byte first and needs four existing bytes at the given position; the vector is
// not grown.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// True when at least one reported state is in the list. A disk without a management answer has no
// states, so the result is false.
bool has_state(const DiskReading& reading, std::initializer_list<std::uint32_t> states) {
  if (!reading.management) return false;
  return std::ranges::any_of(reading.management->operational_states,
                             [&](std::uint32_t s) { return std::ranges::find(states, s) != states.end(); });
}

// An empty result means the storage stack gave no usable health state. read_disk_health relies on
// that to decide whether to ask for the disk's own failure prediction.
std::optional<std::string_view> smart_status_of(const DiskReading& reading) {
  if (!reading.management) return std::nullopt;
  switch (reading.management->health) {
    case 1:
      return "Unhealthy";
    case 2:
      return "Warning";
    case 3:
      return "Healthy";
    default:
      return std::nullopt;
  }
}

// Every test for "fail" comes before the tests for "warn", so the worst signal wins whatever its
// source. A disk with health 3 that also reports state 5 is "fail", although its smart_status
// still reads "Healthy".
std::string_view verdict_status(const DiskReading& reading, const std::optional<std::string_view>& smart) {
  const std::uint32_t health = reading.management ? reading.management->health : 0;
  const std::uint8_t warning = reading.nvme ? reading.nvme->critical_warning : 0;
  if (health == 1) return "fail";
  if (has_state(reading, {3, 5, 6})) return "fail";
  // Mask 0x0D picks bits 0, 2 and 3 for "fail"; mask 0x32 below picks bits 1, 4 and 5 for "warn".
  // A warning byte of 0x03 has bits from both and ends as "fail", while 0x02 alone is "warn".
  if ((warning & 0x0D) != 0) return "fail";
  if (!smart && reading.failure_prediction == FailurePrediction::predicted) return "fail";
  if (health == 2) return "warn";
  if (has_state(reading, {7, 4})) return "warn";
  if ((warning & 0x32) != 0) return "warn";
  if (smart) return "ok";
  // No bad signal was found by this point. An NVMe log that was read, or a prediction of no
  // failure, is enough for "ok"; with neither of them the health is unknown.
  if (reading.failure_prediction == FailurePrediction::none_predicted || reading.nvme) return "ok";
  return "unknown";
}

std::string_view note_of(std::string_view status) {
  if (status == "ok") return kNoteOk;
  if (status == "warn") return kNoteWarn;
  if (status == "fail") return kNoteFail;
  return kNoteUnknown;
}

}  // namespace

std::optional<std::uint32_t> parse_disk_bus_type(std::span<const std::uint8_t> answer) {
  // The bus type is the four bytes at offset 28, so 32 bytes are the least that will do.
  if (answer.size() < 32) return std::nullopt;
  return read32_disk_health(answer, 28);
}

// Offset 12 holds the number of sensor entries, and the first entry's temperature is at offset 26;
// further sensors are ignored.
std::optional<std::int16_t> parse_disk_temperature(std::span<const std::uint8_t> answer) {
  if (answer.size() < 28 || read16(answer, 12) == 0) return std::nullopt;
  // The value is signed: 0xFFFB reads as -5 and is kept, while 0x8000 reads as -32768 and falls to
  // the range check below.
  const auto celsius = static_cast<std::int16_t>(read16(answer, 26));
  if (celsius < -20 || celsius > 120) return std::nullopt;
  return celsius;
}

// Health and state count fit in the first 16 bytes, so an answer of that size is still useful
// without its states.
std::optional<ManagementStatus> parse_disk_management_status(std::span<const std::uint8_t> answer) {
  if (answer.size() < 16) return std::nullopt;
  ManagementStatus status;
  status.health = read32_disk_health(answer, 8);
  const std::uint32_t count = read32_disk_health(answer, 12);
  if (count != 0 && answer.size() >= 24) {
    for (std::size_t i = 0; i < std::min<std::size_t>(count, kMostOperationalStates); ++i) {
      const std::size_t at = 20 + 4 * i;
      // The count is not taken at its word. With a count of 3 and 28 bytes, the states at 20 and
      // 24 are read and the third, which would end at 32, is dropped.
      if (at + 4 > answer.size()) break;
      status.operational_states.push_back(read32_disk_health(answer, at));
    }
  }
  return status;
}

std::optional<NvmeHealth> parse_nvme_health_log(std::span<const std::uint8_t> answer) {
  if (answer.size() < 32) return std::nullopt;
  const std::uint32_t length = read32_disk_health(answer, 28);
  if (length < kNvmeLogBytes) return std::nullopt;
  // The offset in the answer is counted from the protocol data, which begins 8 bytes in. An offset
  // of 40 puts the log at 48, and its 512 bytes end at 560. The sum is made in 64 bits so that a
  // huge offset cannot wrap past the check below.
  const std::uint64_t start = std::uint64_t{read32_disk_health(answer, 24)} + 8;
  if (start + std::min<std::uint64_t>(length, kNvmeLogBytes) > answer.size()) return std::nullopt;
  const auto log = answer.subspan(static_cast<std::size_t>(start), kNvmeLogBytes);
  NvmeHealth health;
  health.critical_warning = log[0];
  // Two bytes at the odd offset 1, in kelvin; disk_health_result converts them.
  health.composite_temperature = read16(log, 1);
  health.percentage_used = log[5];
  // The count is 128 bits wide; what does not fit 64 bits reads as the largest 64-bit value.
  health.media_errors = read64(log, 168) != 0 ? UINT64_MAX : read64(log, 160);
  return health;
}

std::optional<FailurePrediction> parse_predict_failure(std::span<const std::uint8_t> answer) {
  if (answer.size() < 4) return std::nullopt;
  return read32_disk_health(answer, 0) != 0 ? FailurePrediction::predicted
                                            : FailurePrediction::none_predicted;
}

// The request is a 40-byte structure followed by 512 zero bytes of room for the log. Fields not
// written here stay zero.
std::vector<std::uint8_t> nvme_health_log_query() {
  std::vector<std::uint8_t> query(40 + kNvmeLogBytes, 0);
  put32(query, 0, 3);    // ProtocolTypeNvme
  put32(query, 4, 2);    // NVMeDataTypeLogPage
  put32(query, 8, 2);    // NVME_LOG_PAGE_HEALTH_INFO
  put32(query, 12, 0);   // request sub-value
  put32(query, 16, 40);  // ProtocolDataOffset: right behind this structure
  put32(query, 20, kNvmeLogBytes);
  return query;
}

std::optional<std::vector<std::uint8_t>> query_storage_property(const platform::StorageDevice& device,
                                                                std::uint32_t property,
                                                                std::span<const std::uint8_t> extra,
                                                                std::size_t answer_size) {
  auto answer = device.query_property(property, extra, answer_size);
  if (!answer) return std::nullopt;
  // The parsers judge by the size of the vector, so anything beyond the requested length is cut
  // off first.
  if (answer->size() > answer_size) answer->resize(answer_size);
  return std::move(*answer);
}

std::optional<std::uint32_t> read_disk_bus_type(const platform::StorageDevice& disk) {
  const auto answer = query_storage_property(disk, platform::storage_property::device, {}, 1'024);
  return answer ? parse_disk_bus_type(*answer) : std::nullopt;
}

std::optional<std::int16_t> read_disk_temperature(const platform::StorageDevice& disk) {
  const auto answer = query_storage_property(disk, platform::storage_property::temperature, {}, 512);
  return answer ? parse_disk_temperature(*answer) : std::nullopt;
}

std::optional<ManagementStatus> read_disk_management_status(const platform::StorageDevice& disk) {
  const auto answer = query_storage_property(disk, platform::storage_property::management_status, {}, 100);
  return answer ? parse_disk_management_status(*answer) : std::nullopt;
}

std::optional<NvmeHealth> read_nvme_health_log(const platform::StorageDevice& disk) {
  // 560 bytes hold the 8 bytes in front, the 40-byte protocol structure and the 512-byte log.
  const auto answer = query_storage_property(disk, platform::storage_property::protocol_specific,
                                             nvme_health_log_query(), 560);
  return answer ? parse_nvme_health_log(*answer) : std::nullopt;
}

// Fails softly: when the drive or its disk cannot be found or opened, the reading comes back
// without any health data.
DiskReading read_disk_health(const platform::Platform& windows) {
  DiskReading reading;
  if (!windows.storage || !windows.known_folders) return reading;
  // The first two characters of the Windows folder are the drive: "C:\Windows" gives "C:", and the
  // device opened is "\\.\C:".
  const std::string drive = base::text::take_chars(common::windows_folder(*windows.known_folders), 2);
  std::uint32_t number = 0;
  {
    auto volume = windows.storage->open_device("\\\\.\\" + drive);
    if (!volume) return reading;
    const auto answer = (*volume)->device_number(12);
    // The answer starts with the device type, followed by the device number at offset 4. A volume
    // that is not on a plain disk has no PhysicalDrive number to use, so the reading ends here.
    if (!answer || answer->size() < 8 || read32_disk_health(*answer, 0) != kFileDeviceDisk) return reading;
    number = read32_disk_health(*answer, 4);
  }  // the volume is closed before the disk is opened
  auto disk = windows.storage->open_device("\\\\.\\PhysicalDrive" + std::to_string(number));
  if (!disk) return reading;
  reading.bus_type = read_disk_bus_type(**disk);
  reading.temperature = read_disk_temperature(**disk);
  reading.management = read_disk_management_status(**disk);
  // The log is requested on the NVMe bus alone. An unknown bus type compares unequal and skips it
  // as well.
  if (reading.bus_type == kBusNvme) reading.nvme = read_nvme_health_log(**disk);
  // Only a disk whose storage stack gives no health state is asked for its own prediction.
  if (!disk_health_verdict(reading).smart_status) {
    if (auto answer = (*disk)->predict_failure(516)) {
      reading.failure_prediction = parse_predict_failure(*answer).value_or(FailurePrediction::no_answer);
    }
  }
  return reading;
}

// A worker that gives no result in time yields a default DiskReading, so callers receive a reading
// in every case and need no error path.
DiskReading probe_disk_health(const platform::Platform& windows, const DiskHealthLimits& limits) {
  // The worker keeps its own share of every port it reads.
  return base::run_slow_probe([windows] { return read_disk_health(windows); }, limits.worker)
      .value_or(DiskReading{});
}

// Also called by read_disk_health on a half-filled reading. That works because smart_status
// depends on the management answer alone, which has been read by then.
DiskVerdict disk_health_verdict(const DiskReading& reading) {
  const std::optional<std::string_view> smart = smart_status_of(reading);
  const std::string_view status = verdict_status(reading, smart);
  return DiskVerdict{status, note_of(status), smart};
}

nlohmann::json disk_health_result(const DiskReading& reading) {
  const DiskVerdict verdict = disk_health_verdict(reading);
  nlohmann::json result = nlohmann::json::object();
  result["status"] = verdict.status;
  result["smart_status"] =
      verdict.smart_status ? nlohmann::json(*verdict.smart_status) : nlohmann::json(nullptr);
  result["ssd_wear_percent"] =
      reading.nvme ? nlohmann::json(reading.nvme->percentage_used) : nlohmann::json(nullptr);
  // The disk's own temperature answer is preferred. The NVMe value stands in when it lies between
  // 253 and 393 kelvin, the same -20 to 120 degrees that parse_disk_temperature accepts: 310
  // becomes 37. With neither, the key is left out, unlike smart_status and ssd_wear_percent, which
  // turn null.
  if (reading.temperature) {
    result["temperature_c"] = *reading.temperature;
  } else if (reading.nvme && reading.nvme->composite_temperature >= 253 &&
             reading.nvme->composite_temperature <= 393) {
    result["temperature_c"] = static_cast<int>(reading.nvme->composite_temperature) - 273;
  }
  if (reading.nvme) result["uncorrected_errors"] = reading.nvme->media_errors;
  result["note"] = verdict.note;
  return result;
}

}  // namespace mendly::app::functions
