// The simulated PC's memory, page files, clock since start and processors. Answers are built in
// Windows' own layout from the profile's "memory" and "system" sections.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "mendly/base/text.h"
#include "mendly/platform/system_info.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Turns the profile's memory and system sections into one fixed snapshot and answers queries from
// it. The section readers fill a SimProfile in which absent memory figures stay empty;
// make_sim_system_info then derives those through memory_status_of and copies the results into a
// SimSystemInfo. Both sections have to be read before that step, since the page size scales the
// page files. The object has no setter, so uptime and free memory stand still. Only the page file
// answer is built per call, because it holds addresses inside the caller's buffer.
constexpr std::uint64_t kSystemInfoGiB = std::uint64_t{1} << 30;
// What a 64-bit process sees of its user address space.
constexpr std::uint64_t kTotalVirtual = 0x7FFF'FFFE'0000;
// The UNICODE_STRING starts at byte 16: two 16-bit lengths, four bytes of padding, then the 64-bit
// Buffer at byte 24.
constexpr std::size_t kPageFileEntryHead = 32;  // four ULONGs and a UNICODE_STRING

// Writes little-endian and does not grow the vector: the bytes from at onwards must already exist.
// The same holds for put16 and put64.
void put32_system_info(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// SYSTEM_PAGEFILE_INFORMATION entries, each name right behind its entry and each entry on an
// 8-byte boundary; a name's Buffer points at its place in the caller's buffer, as the kernel's does.
std::vector<std::uint8_t> page_file_bytes(const std::vector<SimPageFile>& files,
                                          std::uintptr_t buffer_address) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::u16string name = base::text::utf8_to_utf16(files[i].name);
    const std::size_t name_bytes = name.size() * 2;
    // Head, name and a two-byte terminator, rounded up to 8. A name of 15 UTF-16 units needs 32 +
    // 30 + 2 = 64 bytes and gets 64; one of 16 units needs 66 and gets 72.
    const std::size_t size = (kPageFileEntryHead + name_bytes + 2 + 7) / 8 * 8;
    const std::size_t at = out.size();
    // The zero fill supplies the name's terminator, the padding at byte 20 and the tail up to the
    // boundary; none of these is written below.
    out.resize(at + size, 0);
    // The offset to the next entry counts from this entry, not from the start of the buffer. Zero
    // ends the chain, so the last entry must not carry its size here.
    put32_system_info(out, at, i + 1 < files.size() ? static_cast<std::uint32_t>(size) : 0);
    put32_system_info(out, at + 4, files[i].total_pages);
    put32_system_info(out, at + 8, files[i].in_use_pages);
    put32_system_info(out, at + 12, files[i].peak_pages);
    // The first length leaves the terminator out and the second counts it: 30 and 32 for a name of
    // 15 units.
    put16(out, at + 16, static_cast<std::uint16_t>(name_bytes));
    put16(out, at + 18, static_cast<std::uint16_t>(name_bytes + 2));
    // An address in the caller's buffer, not in out, so the pointers hold only once the bytes are
    // copied to the very start of that buffer.
    put64(out, at + 24, buffer_address + at + kPageFileEntryHead);
    for (std::size_t u = 0; u < name.size(); ++u) put16(out, at + kPageFileEntryHead + 2 * u, name[u]);
  }
  return out;
}

class SimSystemInfo final : public SystemInfo {
 public:
  SimSystemInfo(MemoryStatus status, std::vector<SimPageFile> page_files, SimSystem system)
      : status_(status), page_files_(std::move(page_files)), system_(system) {}

  OsResult<MemoryStatus> memory_status() const override { return status_; }

  NtQueryAnswer query_page_files(std::span<std::uint8_t> buffer) const override {
    // The answer is built before the size check because its length is needed either way. The
    // length does not depend on the buffer's address, so a call with an empty buffer learns the
    // size to bring next time. Without page files the answer is empty and succeeds with length 0.
    const auto bytes = page_file_bytes(page_files_, reinterpret_cast<std::uintptr_t>(buffer.data()));
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // A short buffer is left untouched; there is no partial answer.
    if (bytes.size() > buffer.size()) return {nt_status::info_length_mismatch, length};
    std::ranges::copy(bytes, buffer.begin());
    return {nt_status::success, length};
  }

  std::uint32_t page_size() const override { return system_.page_size; }
  std::uint64_t tick_count_ms() const override { return system_.uptime_ms; }
  std::uint32_t active_processors() const override { return system_.active_processors; }

 private:
  MemoryStatus status_;
  std::vector<SimPageFile> page_files_;
  SimSystem system_;
};

base::Result<void> read_page_file(const json& entry, std::string_view where, SimPageFile& out) {
  MENDLY_TRY_VOID(only_members(entry, where, {"name", "total_pages", "in_use_pages", "peak_pages"}));
  MENDLY_TRY_VOID(read_text_into(entry, "name", where, out.name));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "total_pages", where, out.total_pages));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "in_use_pages", where, out.in_use_pages));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "peak_pages", where, out.peak_pages));
  return {};
}

// A figure given as 0 is not the same as one left out: the 0 is kept, while an absent figure is
// derived later in memory_status_of.
base::Result<void> read_memory(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where,
                               {"installed_kib", "total_bytes", "available_bytes", "commit_limit_bytes",
                                "commit_available_bytes", "page_files"}));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  MENDLY_TRY(out.installed_memory_kib, optional_unsigned(section, "installed_kib", where, kMax));
  MENDLY_TRY(out.memory.total_bytes, optional_unsigned(section, "total_bytes", where, kMax));
  MENDLY_TRY(out.memory.available_bytes, optional_unsigned(section, "available_bytes", where, kMax));
  MENDLY_TRY(out.memory.commit_limit_bytes, optional_unsigned(section, "commit_limit_bytes", where, kMax));
  MENDLY_TRY(out.memory.commit_available_bytes,
             optional_unsigned(section, "commit_available_bytes", where, kMax));
  if (const json* files = find_member(section, "page_files")) {
    const std::string at = member_path(where, "page_files");
    if (!files->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < files->size(); ++i) {
      SimPageFile file;
      // The index goes into the path so that an error names the failing element. The file is
      // appended only after all its members were read.
      MENDLY_TRY_VOID(read_page_file((*files)[i], fmt::format("{}[{}]", at, i), file));
      out.memory.page_files.push_back(std::move(file));
    }
  }
  return {};
}

base::Result<void> read_system(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"page_size", "uptime_ms", "active_processors"}));
  MENDLY_TRY_VOID(read_unsigned_into(section, "page_size", where, out.system.page_size));
  MENDLY_TRY_VOID(read_unsigned_into(section, "uptime_ms", where, out.system.uptime_ms));
  MENDLY_TRY_VOID(read_unsigned_into(section, "active_processors", where, out.system.active_processors));
  return {};
}

constexpr ProfileSection kSystemInfoSections[] = {{"memory", &read_memory}, {"system", &read_system}};

// Clamps to the largest 64-bit value instead of wrapping, so a huge figure does not turn into a
// small one. 2^54 KiB times 1024 is 2^64, one past the range, and gives 2^64 - 1.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// What the profile leaves out follows from what it gives: the visible memory is the installed
// memory (else 8 GiB), half of it free; the commit limit adds the page files, and the commit in
// use is the memory in use plus the page files' use.
MemoryStatus memory_status_of(const SimProfile& profile) {
  const SimMemory& m = profile.memory;
  MemoryStatus status;
  const std::uint64_t installed = profile.installed_memory_kib
                                      ? saturating_product(*profile.installed_memory_kib, 1024)
                                      : 8 * kSystemInfoGiB;
  status.total_phys = m.total_bytes.value_or(installed);
  // The cap applies to a given figure too. It keeps free memory from exceeding the total, on which
  // the unsigned subtractions below rely.
  status.avail_phys = std::min(m.available_bytes.value_or(status.total_phys / 2), status.total_phys);
  std::uint64_t file_total = 0;
  std::uint64_t file_used = 0;
  for (const auto& file : m.page_files) {
    file_total += saturating_product(file.total_pages, profile.system.page_size);
    file_used += saturating_product(file.in_use_pages, profile.system.page_size);
  }
  status.total_page_file = m.commit_limit_bytes.value_or(status.total_phys + file_total);
  // With the default 8 GiB, 4 GiB are in use. One page file of 2 GiB with 1 GiB used makes the
  // limit 10 GiB and the committed amount 4 + 1 = 5 GiB, which leaves 5 GiB available.
  const std::uint64_t committed = (status.total_phys - status.avail_phys) + file_used;
  // A commit limit from the profile can be below the derived use; the answer is then 0, not a
  // wrapped unsigned number.
  status.avail_page_file = m.commit_available_bytes.value_or(
      status.total_page_file > committed ? status.total_page_file - committed : 0);
  // The profile may give a total of 0, which must not become a divisor.
  if (status.total_phys != 0) {
    const std::uint64_t used = status.total_phys - status.avail_phys;
    // Multiplying first keeps the precision: 3 of 8 GiB gives 37 percent. When used * 100 would
    // not fit in 64 bits the total is divided first. Its hundredth cannot be zero there, as the
    // total is at least as large as the used amount.
    status.memory_load = static_cast<std::uint32_t>(used <= std::numeric_limits<std::uint64_t>::max() / 100
                                                        ? used * 100 / status.total_phys
                                                        : used / (status.total_phys / 100));
  }
  status.total_virtual = kTotalVirtual;
  status.avail_virtual = kTotalVirtual - 64 * (std::uint64_t{1} << 20);
  return status;
}

}  // namespace

std::span<const ProfileSection> sim_system_info_sections() {
  return kSystemInfoSections;
}

// The object gets copies of everything it needs, so it does not depend on the build's lifetime.
base::Result<std::shared_ptr<SystemInfo>> make_sim_system_info(SimBuild& build) {
  const SimProfile& p = build.profile;
  return std::make_shared<SimSystemInfo>(memory_status_of(p), p.memory.page_files, p.system);
}

}  // namespace mendly::platform::sim
