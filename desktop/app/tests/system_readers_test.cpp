// Memory pressure, the page file, the volume list and the device facts: rules on hand-built
// answers, then each tool once on the simulated laptop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

#include "mendly/app/functions/windows/device_info.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/sizes.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/platform/storage.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::MemoryStatus;
using platform::NtQueryAnswer;
using ::testing::ElementsAre;
namespace nt = platform::nt_status;

// The one is widened to 64 bits before the shift, so products such as 200 * kGiB in the tests
// below don't overflow.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(SizeRule, BytesToTenthsOfAGigabyte) {
  struct Case {
    std::uint64_t bytes;
    double gb;
  };
  // The rule works in whole kibibytes. A quarter of kGiB is 262,144 KiB, exactly 0.25, and gives
  // 0.3; one byte less leaves 262,143 KiB, just under 0.25, and gives 0.2. The largest 64-bit
  // value checks that rounding near the top doesn't wrap to 0: 2^64 / 2^30 is 17,179,869,184.
  const Case cases[] = {
      {0, 0.0},
      {512'110'190'592, 476.9},
      {kGiB / 4, 0.3},      // 0.25: halves away from zero
      {kGiB / 4 - 1, 0.2},  // a byte less is a kibibyte less
      {1023, 0.0},          // less than a kibibyte counts as nothing
      {std::numeric_limits<std::uint64_t>::max(), 17179869184.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The comparison is exact, without a tolerance, so the function must return the very double
    // that the decimal literal stands for.
    EXPECT_EQ(gb_one_decimal(c.bytes), c.gb);
  }
  // The argument counts tenths, so 4769 means 476.9. Halves go up here as well: 25 tenths become
  // 3, while 24 become 2.
  EXPECT_EQ(gb_whole_from_tenths(4769), 477u);
  EXPECT_EQ(gb_whole_from_tenths(25), 3u);
  EXPECT_EQ(gb_whole_from_tenths(24), 2u);
}

// Both totals are 100 GiB, so one percent is one GiB and the cases hit their limits without
// rounding. The second argument is the share in use, while the field holds what is still
// available: 95 leaves 5 GiB. It must not exceed 100, or the unsigned subtraction wraps.
MemoryStatus status_with(std::uint64_t free_percent, std::uint64_t commit_percent) {
  MemoryStatus status;
  status.total_phys = 100 * kGiB;
  status.avail_phys = free_percent * kGiB;
  status.total_page_file = 100 * kGiB;
  status.avail_page_file = (100 - commit_percent) * kGiB;
  return status;
}

TEST(MemoryPressure, LevelsAtTheirLimits) {
  struct Case {
    const char* note;
    std::optional<MemoryStatus> status;
    std::string_view want;
  };
  // With a limit of 0 and 5 GiB available, limit minus available would wrap to an enormous
  // unsigned number and look like a full commit charge. The expected level is normal, because the
  // 50 % of free memory alone decides.
  MemoryStatus no_commit_limit = status_with(50, 0);
  no_commit_limit.total_page_file = 0;
  no_commit_limit.avail_page_file = 5 * kGiB;
  MemoryStatus empty;
  // The rows stand on both sides of each limit. Free memory means warn below 10 % and critical
  // below 5 %; commit in use means warn from 90 % and critical from 95 %. The worse of the two
  // wins: 9 % free is a warn even with only 10 % committed. A missing reading or a total of 0
  // raises no alarm.
  const Case cases[] = {
      {"5 % free", status_with(5, 50), "warn"},
      {"4 % free", status_with(4, 50), "critical"},
      {"95 % committed", status_with(50, 95), "critical"},
      {"94 % committed", status_with(50, 94), "warn"},
      {"90 % committed", status_with(50, 90), "warn"},
      {"89 % committed, 10 % free", status_with(10, 89), "normal"},
      {"9 % free", status_with(9, 10), "warn"},
      {"more available commit than the limit", no_commit_limit, "normal"},
      {"no reading", std::nullopt, "normal"},
      {"a total of 0", empty, "normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(memory_pressure_level(c.status), c.want);
  }
}

// SYSTEM_PAGEFILE_INFORMATION entries: {next offset, in-use pages} each 32 bytes at least.
std::vector<std::uint8_t> page_file_answer(std::size_t size,
                                           std::vector<std::pair<std::size_t, std::uint32_t>> at,
                                           std::vector<std::uint32_t> next) {
  // Everything not written below stays 0. The size is chosen apart from the entries, so a case can
  // cut the answer short in the middle of one, but the first 12 bytes of each entry must still
  // fit, as nothing here checks the bounds.
  std::vector<std::uint8_t> bytes(size, 0);
  // Writes the value lowest byte first, the order in which Windows lays out a 32-bit field: 72
  // becomes 48 00 00 00 in hex.
  auto put = [&](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  for (std::size_t i = 0; i < at.size(); ++i) {
    // The next offset counts from the start of its own entry, not of the answer, and 0 ends the
    // chain. Entries at 0, 32 and 64 therefore carry 32, 32 and 0. There must be one value in next
    // for each element of at.
    put(at[i].first, next[i]);
    put(at[i].first + 8, at[i].second);
  }
  return bytes;
}

TEST(PageFile, TheWalkStaysInsideTheAnswer) {
  struct Case {
    const char* note;
    std::vector<std::uint8_t> bytes;
    std::uint64_t pages;
  };
  // The second entry at 72 needs 32 bytes, so 104 bytes hold it and 103 don't. A link that leads
  // outside ends the walk but keeps the pages already counted, hence 10 and not 0. In the last row
  // twice 0xFFFFFFFF plus 2 makes 0x200000000, which only a 64-bit sum can hold.
  const Case cases[] = {
      {"one entry", page_file_answer(72, {{0, 10}}, {0}), 10},
      {"two chained entries", page_file_answer(144, {{0, 10}, {72, 5}}, {72, 0}), 15},
      {"the next entry's 32 bytes just fit", page_file_answer(104, {{0, 10}, {72, 5}}, {72, 0}), 15},
      {"one byte short of them", page_file_answer(103, {{0, 10}, {72, 5}}, {72, 0}), 10},
      // In 32 bits 0xFFFFFFC0 from 64 would wrap back to 0 and walk the same entries again.
      {"an offset that would wrap in 32 bits", page_file_answer(128, {{0, 10}, {64, 5}}, {64, 0xFFFFFFC0}),
       15},
      {"an offset far past the end", page_file_answer(64, {{0, 10}}, {0xFFFFFFFF}), 10},
      {"fewer bytes than one entry", std::vector<std::uint8_t>(31, 0xFF), 0},
      {"in-use pages past 32 bits in sum",
       page_file_answer(96, {{0, 0xFFFFFFFF}, {32, 0xFFFFFFFF}, {64, 2}}, {32, 32, 0}), 0x2'0000'0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(page_file_pages_in_use(c.bytes), c.pages);
  }
}

// Answers the page-file query with one scripted answer per call; the memory calls fail.
class ScriptedSystemInfo final : public platform::SystemInfo {
 public:
  // One scripted reply: the status with its reported length, and the bytes to place at the start
  // of the caller's buffer. A failing reply leaves the bytes empty.
  struct Answer {
    NtQueryAnswer answer;
    std::vector<std::uint8_t> bytes;
  };
  ScriptedSystemInfo(std::vector<Answer> answers, std::uint32_t page_size)
      : answers_(answers.begin(), answers.end()), page_size_(page_size) {}

  platform::OsResult<MemoryStatus> memory_status() const override {
    return std::unexpected(platform::os_error("GlobalMemoryStatusEx", platform::win_error::access_denied));
  }
  // Notes the size of each buffer before it answers, so a test can check both how often the query
  // was made and how the buffer grew. The method is const in the interface, which is why the
  // script and the notes are mutable.
  NtQueryAnswer query_page_files(std::span<std::uint8_t> buffer) const override {
    buffer_sizes.push_back(buffer.size());
    // The check runs on every call, so a retry must also bring a cleared buffer. Bytes left in it
    // could otherwise be taken for page-file entries.
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; })) << "a zeroed buffer";
    // A used-up script answers with a failure, because front() on an empty deque is undefined. An
    // empty script thus stands for a PC whose page files can't be read.
    if (answers_.empty()) return {nt::access_denied, 0};
    // The reply is copied out first, since pop_front destroys the element that front() refers to.
    const Answer answer = answers_.front();
    answers_.pop_front();
    // Copies without a bounds check, so a scripted reply must not be longer than the buffer it is
    // meant for.
    std::ranges::copy(answer.bytes, buffer.begin());
    return answer.answer;
  }
  std::uint32_t page_size() const override { return page_size_; }
  std::uint64_t tick_count_ms() const override { return 0; }
  std::uint32_t active_processors() const override { return 1; }

  mutable std::vector<std::size_t> buffer_sizes;

 private:
  mutable std::deque<Answer> answers_;
  std::uint32_t page_size_;
};

TEST(PageFile, TheQueryGrowsItsBufferAtMostThreeTimes) {
  const auto entry = page_file_answer(32, {{0, 3}}, {0});
  // A refusal that names the length the system says it needs. The caller picks its next buffer
  // size from that number.
  const auto mismatch = [](std::uint32_t length) {
    return ScriptedSystemInfo::Answer{{nt::info_length_mismatch, length}, {}};
  };
  const auto success = [&](std::uint32_t length) {
    return ScriptedSystemInfo::Answer{{nt::success, length}, entry};
  };
  // The list of buffers also fixes the number of queries: one size too many or too few fails the
  // case.
  struct Case {
    const char* note;
    std::vector<ScriptedSystemInfo::Answer> answers;
    std::uint32_t page_size;
    std::optional<std::uint64_t> want;
    std::vector<std::size_t> buffers;
  };
  // The first retry takes the larger of 8,192 and the reported length rounded up to 8, so 5000
  // gives 8192 and 9001 gives 9008. Later ones take at least double: 9000 after 8192 gives 16384,
  // while 40000 after 16384 is above 32768 and is used as it is. A success of length 0 means 0
  // bytes in use, which differs from no value after a failure. Pages count as at least 4,096 bytes
  // each.
  const Case cases[] = {
      {"the first answer", {success(32)}, 4096, 3 * 4096, {4096}},
      {"a page size above 4,096 counts", {success(32)}, 65536, 3 * 65536, {4096}},
      {"a smaller one does not", {success(32)}, 512, 3 * 4096, {4096}},
      {"no page file", {{{nt::success, 0}, {}}}, 4096, 0, {4096}},
      {"the first growth: at least 8,192", {mismatch(5000), success(32)}, 4096, 3 * 4096, {4096, 8192}},
      {"a length rounded up to 8", {mismatch(9001), success(32)}, 4096, 3 * 4096, {4096, 9008}},
      {"later: at least twice the size",
       {mismatch(5000), mismatch(9000), mismatch(40000), success(32)},
       4096,
       3 * 4096,
       {4096, 8192, 16384, 40000}},
      {"a fourth mismatch gives nothing",
       {mismatch(5000), mismatch(5000), mismatch(5000), mismatch(5000)},
       4096,
       std::nullopt,
       {4096, 8192, 16384, 32768}},
      {"another failure gives nothing", {{{nt::access_denied, 0}, {}}}, 4096, std::nullopt, {4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ScriptedSystemInfo info(c.answers, c.page_size);
    EXPECT_EQ(page_file_in_use(info), c.want);
    EXPECT_EQ(info.buffer_sizes, c.buffers);
  }
  // Pages times the page size are counted in 64 bits.
  const ScriptedSystemInfo huge({{{nt::success, 32}, page_file_answer(32, {{0, 0xFFFFFFFF}}, {0})}},
                                0xFFFFFFFF);
  // The largest product two 32-bit numbers can make: (2^32 - 1) squared is 2^64 - 2^33 + 1, which
  // still fits 64 bits.
  EXPECT_EQ(page_file_in_use(huge), 0xFFFFFFFE00000001u);
}

// Adds nothing to the fixture but a suite name of its own. GoogleTest doesn't allow TEST and
// TEST_F in one suite, so the plain rule tests keep separate names.
class SystemReadersTest : public core::testing::SimPcTest {};

TEST_F(SystemReadersTest, MemoryPressureOnTheLaptop) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  // Whole JSON values are compared, so a key too many or too few fails as well as a wrong number.
  EXPECT_EQ(measure_memory_pressure(laptop->ports()),
            json::parse(R"({"pressure":"normal","swap_used_gb":0.4,"total_gb":16,"used_gb":10.1})"));
}

TEST_F(SystemReadersTest, MemoryPressureWithoutAMemoryReadingOrAPageFile) {
  // The builder takes kibibytes: 8 * 1024 * 1024 KiB are 8 GiB, the total_gb expected below.
  platform::Platform pc = open_pc(platform::sim::SimPcBuilder().installed_memory_kib(8 * 1024 * 1024));
  EXPECT_EQ(measure_memory_pressure(pc),
            json::parse(R"({"pressure":"normal","swap_used_gb":0.0,"total_gb":8,"used_gb":4.0})"));
  // GlobalMemoryStatusEx refused: the installed memory still counts.
  pc.system_info = std::make_shared<ScriptedSystemInfo>(std::vector<ScriptedSystemInfo::Answer>{}, 4096);
  EXPECT_EQ(measure_memory_pressure(pc),
            json::parse(R"({"pressure":"normal","swap_used_gb":0.0,"total_gb":8,"used_gb":0.0})"));
  // With the firmware gone as well, neither source can give a total, and the answer is 0 instead
  // of a missing key.
  pc.firmware.reset();
  EXPECT_EQ(measure_memory_pressure(pc)["total_gb"], 0);
}

TEST(Volumes, DisplayNamesAndDriveStrings) {
  struct Case {
    const char* root;
    const char* label;
    const char* name;
  };
  // The label is trimmed before it is judged, so one made of spaces counts as none and leaves the
  // bare drive. Trailing backslashes go from the root, even two of them as in the last row.
  const Case cases[] = {
      {"C:\\", "Windows", "Windows (C:)"},
      {"D:\\", "Data", "Data (D:)"},
      {"D:\\", "   ", "D:"},
      {"E:\\", "", "E:"},
      {"F:\\\\", " Stick ", "Stick (F:)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(volume_display_name(c.root, c.label), c.name);
  }
  // The length of 9 is given because the literal holds null characters, at which a plain
  // constructor would stop. The empty string between the two drives is skipped and does not end
  // the list.
  const std::u16string strings(u"C:\\\0\0D:\\\0", 9);
  EXPECT_THAT(drive_roots(strings), ElementsAre("C:\\", "D:\\"));
}

TEST_F(SystemReadersTest, TheLaptopsVolumes) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  // The thread's own error mode before and after the walk.
  (void)laptop->storage()->set_thread_error_mode(0x8000);
  const auto volumes = list_volumes(laptop->ports());
  // The call returns the mode it replaces, so it reads back what list_volumes left behind. A walk
  // that changed the mode and didn't restore it would show here.
  EXPECT_EQ(laptop->storage()->set_thread_error_mode(0), 0x8000u);
  // Removable and fixed drives only; the disc drive, the empty card reader and the network
  // drive are left out, and no dialog asked for a disk.
  EXPECT_THAT(volumes, ElementsAre(VolumeInfo{"C:\\", "Windows", 512'110'190'592, 4'617'089'024, true},
                                   VolumeInfo{"D:\\", "Data", 1'000'186'310'656, 612'448'296'960, false},
                                   VolumeInfo{"E:\\", "KINGSTON", 30'943'995'904, 21'474'836'480, false}));
  EXPECT_EQ(laptop->controls()->critical_error_dialogs(), 0u);
  // These are the volumes checked above in the form the tool reports: 4,617,089,024 free bytes
  // become 4.3, the label and the root merge into the name, and is_system appears as is_startup.
  const json want = json::parse(R"json({"volumes":[
    {"free_gb":4.3,"is_startup":true,"name":"Windows (C:)","total_gb":476.9},
    {"free_gb":570.4,"is_startup":false,"name":"Data (D:)","total_gb":931.5},
    {"free_gb":20.0,"is_startup":false,"name":"KINGSTON (E:)","total_gb":28.8}]})json");
  EXPECT_EQ(list_fixed_volumes(laptop->ports()), want);
}

TEST_F(SystemReadersTest, TheSystemVolumeComesFirstWhereverWindowsIs) {
  using platform::sim::SimVolume;
  const auto pc = open_pc(
      platform::sim::SimPcBuilder()
          .windows_folder("D:\\Windows")
          .volumes({
              SimVolume{
                  .root = "C:\\", .label = "Old", .total_bytes = 100 * kGiB, .free_bytes = kGiB, .disk = 0},
              SimVolume{.root = "D:\\", .total_bytes = 200 * kGiB, .free_bytes = 2 * kGiB, .disk = 1},
              SimVolume{.root = "E:\\",
                        .type = platform::drive_type::fixed,
                        .total_bytes = 0,
                        .disk = 2},  // unmeasurable
          }));
  const auto volumes = list_volumes(pc);
  // An ASSERT, since the lines below index both elements. The count of two also shows that E:,
  // with a total of 0 bytes, was dropped.
  ASSERT_EQ(volumes.size(), 2u);
  // D: is listed ahead of C: only because the Windows folder lies on it; sorting by letter alone
  // would put C: first.
  EXPECT_EQ(volumes[0].root, "D:\\");
  EXPECT_TRUE(volumes[0].is_system);
  EXPECT_EQ(volumes[1].root, "C:\\");
  EXPECT_FALSE(volumes[1].is_system);
  EXPECT_EQ(system_root(*pc.known_folders), "D:\\");
}

// Drive strings longer than the 512-character buffer give no list at all.
class LongDriveList final : public platform::Storage {
 public:
  // One character more than the buffer holds. Nothing is written to the span, so the returned
  // length is the caller's only sign that the list is not there.
  std::uint32_t logical_drive_strings(std::span<char16_t>) const override { return 513; }
  // Type, free space and label succeed for whatever root is asked about, so an empty volume list
  // can't come from one of these calls failing.
  std::uint32_t drive_type(std::string_view) const override { return platform::drive_type::fixed; }
  platform::OsResult<platform::DiskFreeSpace> disk_free_space(std::string_view) const override {
    return platform::DiskFreeSpace{1, 1, 1};
  }
  platform::OsResult<std::string> volume_label(std::string_view, std::uint32_t) const override { return ""; }
  std::uint32_t set_thread_error_mode(std::uint32_t) override { return 0; }
  platform::OsResult<std::unique_ptr<platform::StorageDevice>> open_device(std::string_view) const override {
    return std::unexpected(platform::os_error("CreateFileW", 2));
  }
};

TEST_F(SystemReadersTest, ADriveListThatDoesNotFitGivesNoVolumes) {
  platform::Platform pc = open_pc(platform::sim::SimPcBuilder());
  pc.storage = std::make_shared<LongDriveList>();
  EXPECT_TRUE(list_volumes(pc).empty());
  // The tool still answers with an empty array, not with an error or a missing key.
  EXPECT_EQ(list_fixed_volumes(pc), json::parse(R"({"volumes":[]})"));
}

TEST(DeviceInfo, EditionLines) {
  struct Case {
    const char* note;
    std::optional<std::string_view> product;
    std::optional<std::uint32_t> build;
    std::optional<std::string_view> display;
    std::optional<std::string_view> version;
    const char* want;
  };
  // From build 22,000 on, "Windows 10" in the product name is replaced by "Windows 11", wherever
  // it occurs. The display version and the bracketed version are added only when present, and
  // leave no stray space or brackets otherwise. A blank display version counts as absent.
  const Case cases[] = {
      {"Windows 11 keeps Windows 10 in its name", "Windows 10 Pro", 22631, "23H2", "10.0.22631.4602",
       "Windows 11 Pro 23H2 (10.0.22631.4602)"},
      {"build 22,000 is Windows 11", "Windows 10 Home", 22000, std::nullopt, std::nullopt, "Windows 11 Home"},
      {"build 19045 stays Windows 10", "Windows 10 Home", 19045, "22H2", "10.0.19045.3803",
       "Windows 10 Home 22H2 (10.0.19045.3803)"},
      {"no build: the name as it is", "Windows 10 Home", std::nullopt, std::nullopt, std::nullopt,
       "Windows 10 Home"},
      {"every Windows 10 of the name", "Windows 10 Windows 10", 22631, std::nullopt, std::nullopt,
       "Windows 11 Windows 11"},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Windows"},
      {"a blank display version", "Windows 10 Pro", 19045, "  ", "10.0.19045", "Windows 10 Pro (10.0.19045)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(windows_edition_text(c.product, c.build, c.display, c.version), c.want);
  }
  struct Build {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // One leading plus is accepted, but a minus, a second plus, a letter or no digits at all give no
  // value. 4294967296 is 2^32, one past the largest build number, and must be refused instead of
  // wrapping to 0.
  const Build builds[] = {{"22631", 22631},       {"+22631", 22631},          {"++1", std::nullopt},
                          {"-1", std::nullopt},   {"4294967295", 0xFFFFFFFF}, {"4294967296", std::nullopt},
                          {"226a", std::nullopt}, {"", std::nullopt},         {"+", std::nullopt}};
  for (const auto& b : builds) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(parse_build_number(b.text), b.want);
  }
}

TEST_F(SystemReadersTest, DeviceInfoOnTheLaptop) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  // The storage is the system volume's alone: 512,110,190,592 bytes are 476.9 and then 477, with
  // the D: and E: drives left out.
  const json want = json::parse(R"json({
    "chip": "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz",
    "memory_gb": 16,
    "model": "Northwind Aero 14 Gen 3",
    "os_version": "Windows 11 Home 23H2 (10.0.22631.4317)",
    "storage_total_gb": 477,
    "uptime_hours": 77.4
  })json");
  EXPECT_EQ(read_device_info(laptop->ports()), want);
}

TEST_F(SystemReadersTest, DeviceInfoFallsBackWhereWindowsSaysNothing) {
  // 180,000 ms are 3 minutes, exactly 0.05 hours, and round up to 0.1. The second PC has run one
  // millisecond less, so it stays at 0.0.
  const auto plain = open_pc(platform::sim::SimPcBuilder().system({.uptime_ms = 180'000}));
  const json plain_want = json::parse(R"({"chip":"unknown","memory_gb":8,"model":"PC",
    "os_version":"Windows","storage_total_gb":128,"uptime_hours":0.1})");
  EXPECT_EQ(read_device_info(plain), plain_want);
  // No system volume: no storage_total_gb.
  const auto no_volumes = open_pc(platform::sim::SimPcBuilder().volumes({}).system({.uptime_ms = 179'999}));
  const json no_volumes_want = json::parse(R"({"chip":"unknown","memory_gb":8,"model":"PC",
    "os_version":"Windows","uptime_hours":0.0})");
  // The whole-value comparison proves that storage_total_gb is absent here, not 0.
  EXPECT_EQ(read_device_info(no_volumes), no_volumes_want);
}

}  // namespace
}  // namespace mendly::app::functions
