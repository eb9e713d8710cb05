/*
 * Reads the memory state of the machine and reports pressure, installed and used memory, and page
 * file use. measure_memory_pressure takes one status reading and uses it for pressure, used memory
 * and the fallback total, so these figures belong to the same moment. Page file use comes from a
 * separate system query whose answer is a chain of entries in a raw buffer.
 */
#include "mendly/app/functions/windows/memory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "mendly/app/functions/windows/sizes.h"
#include "mendly/platform/firmware.h"
#include "mendly/platform/system_info.h"

namespace mendly::app::functions {
namespace {

constexpr std::size_t kFirstBuffer = 4'096;
constexpr std::size_t kSecondBufferAtLeast = 8'192;
constexpr int kMostQueries = 4;
constexpr std::uint64_t kLeastPageSize = 4'096;
constexpr std::size_t kEntryHead = 32;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint32_t read32_memory(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint64_t round_up_to_8_memory(std::uint64_t n) {
  return (n + 7) / 8 * 8;
}

}  // namespace

// The worse of two measures wins: free physical memory and the share of the commit limit in use.
// With a limit of 20 GiB and 1 GiB available, 95% is committed and the level is "critical"; 90 to
// 94% gives "warn". No reading, or a total of zero, counts as "normal".
std::string_view memory_pressure_level(const std::optional<platform::MemoryStatus>& status) {
  if (!status || status->total_phys == 0) return "normal";
  const std::uint64_t free_percent = saturating_product(status->avail_phys, 100) / status->total_phys;
  const std::uint64_t limit = status->total_page_file;
  // More available than the limit counts as nothing committed, since the unsigned subtraction
  // would wrap.
  const std::uint64_t committed = limit > status->avail_page_file ? limit - status->avail_page_file : 0;
  const std::uint64_t commit_percent = limit == 0 ? 0 : saturating_product(committed, 100) / limit;
  if (free_percent < 5 || commit_percent > 94) return "critical";
  if (commit_percent >= 90 || free_percent < 10) return "warn";
  return "normal";
}

std::optional<platform::MemoryStatus> memory_reading(const platform::Platform& windows) {
  if (!windows.system_info) return std::nullopt;
  auto status = windows.system_info->memory_status();
  if (!status || status->total_phys == 0) return std::nullopt;
  return *status;
}

std::uint64_t installed_memory_gb(const platform::Platform& windows,
                                  const std::optional<platform::MemoryStatus>& status) {
  if (windows.firmware) {
    if (auto kib = windows.firmware->installed_memory_kib(); kib && *kib != 0) return *kib / 1'048'576;
  }
  return status ? status->total_phys >> 30 : 0;
}

// Each entry begins with the distance to the next one and holds its page count at byte 8. A
// distance of 0 ends the chain, and so does one that would leave fewer than 32 bytes for the next
// entry, which keeps the reads inside the buffer.
std::uint64_t page_file_pages_in_use(std::span<const std::uint8_t> answer) noexcept {
  std::uint64_t pages = 0;
  std::uint64_t at = 0;
  if (answer.size() < kEntryHead) return 0;
  for (;;) {
    pages += read32_memory(answer, at + 8);
    const std::uint64_t next = read32_memory(answer, at);
    if (next == 0 || at + next + kEntryHead > answer.size()) break;
    at += next;
  }
  return pages;
}

std::optional<std::uint64_t> page_file_in_use(const platform::SystemInfo& info) {
  try {
    std::vector<std::uint8_t> buffer(kFirstBuffer, 0);
    platform::NtQueryAnswer answer = info.query_page_files(buffer);
    for (int query = 1; answer.status == platform::nt_status::info_length_mismatch; ++query) {
      if (query == kMostQueries) return std::nullopt;
      const std::uint64_t wanted = round_up_to_8_memory(answer.return_length);
      // The size at least doubles from the third query on, so the loop grows even if the reported
      // length is too small. After four mismatches it gives up.
      const std::uint64_t floor = query == 1 ? kSecondBufferAtLeast : 2 * std::uint64_t{buffer.size()};
      buffer.assign(static_cast<std::size_t>(std::max(wanted, floor)), 0);
      answer = info.query_page_files(buffer);
    }
    if (answer.status != platform::nt_status::success) return std::nullopt;
    // Success with no data means no page file is in use, which differs from a failed query.
    if (answer.return_length == 0) return 0;
    const std::uint64_t pages = page_file_pages_in_use(buffer);
    return saturating_product(pages, std::max<std::uint64_t>(info.page_size(), kLeastPageSize));
  } catch (const std::bad_alloc&) {
    // A length past the memory left is no answer.
    return std::nullopt;
  }
}

nlohmann::json measure_memory_pressure(const platform::Platform& windows) {
  const std::optional<platform::MemoryStatus> status = memory_reading(windows);
  std::optional<std::uint64_t> swap;
  if (windows.system_info) swap = page_file_in_use(*windows.system_info);
  // Without a reading, or with more available than the total, used memory is reported as 0.
  const std::uint64_t used =
      status && status->total_phys > status->avail_phys ? status->total_phys - status->avail_phys : 0;
  nlohmann::json result = nlohmann::json::object();
  result["pressure"] = memory_pressure_level(status);
  result["total_gb"] = installed_memory_gb(windows, status);
  result["used_gb"] = gb_one_decimal(used);
  result["swap_used_gb"] = gb_one_decimal(swap.value_or(0));
  return result;
}

}  // namespace mendly::app::functions
