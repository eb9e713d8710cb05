// The simulated PC's memory, drives, disks, power and batteries: the raw answers each port gives
// from a profile, in Windows' byte layout, and the tests' hold on slow probes.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mendly/platform/power.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/storage.h"
#include "mendly/platform/system_info.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;
using namespace std::chrono_literals;

using platform::testing::kProfiles;

// Reads four bytes as a little-endian number, the byte order of the Windows structures. The bytes
// are widened first, because a plain byte is promoted to int, where a shift by 24 can reach the
// sign bit. at() throws past the end, so an answer that is too short fails the test instead of
// being read beyond its bytes.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) | (static_cast<std::uint32_t>(bytes.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(bytes.at(at + 2)) << 16) |
         (static_cast<std::uint32_t>(bytes.at(at + 3)) << 24);
}
// No widening is needed here: two bytes combined as int give at most 65,535, which fits both int
// and the result.
std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

class SimDevices : public ::testing::Test {
 protected:
  // Opens the PC from the shared laptop profile, whose figures the tests below repeat as literals.
  // A change to laptop.json therefore has to be carried into them. The check is an EXPECT because
  // an ASSERT returns without a value and cannot be used in a function that returns one.
  std::shared_ptr<SimPc> laptop() {
    auto pc = SimPc::open_file(kProfiles / "laptop.json", temp_.path() / "laptop");
    EXPECT_TRUE(pc.has_value()) << pc.error().message;
    return *pc;
  }
  // Counting up gives every PC built in one test its own folder, "1", then "2", so the second does
  // not open on the state the first left behind.
  std::shared_ptr<SimPc> built(const SimPcBuilder& builder) {
    auto pc = builder.open(temp_.path() / std::to_string(++count_));
    EXPECT_TRUE(pc.has_value()) << pc.error().message;
    return *pc;
  }
  TempFolder temp_;
  int count_ = 0;
};

TEST_F(SimDevices, TheLaptopsMemoryAndPageFile) {
  auto pc = laptop();
  const SystemInfo& info = *pc->system_info();
  const MemoryStatus status = info.memory_status().value();
  // The size of MEMORYSTATUSEX: two 4-byte fields and seven 8-byte ones, 8 + 56 = 64.
  EXPECT_EQ(status.length, 64u);
  EXPECT_EQ(status.total_phys, 16'866'541'568u);
  EXPECT_EQ(status.avail_phys, 6'012'420'096u);
  // Physical memory plus the page file checked below: 16,866,541,568 + 655,360 pages of 4096 bytes
  // = 19,550,896,128.
  EXPECT_EQ(status.total_page_file, 19'550'896'128u);
  EXPECT_EQ(status.avail_page_file, 7'893'401'600u);
  // The share of physical memory in use, in whole percent: (16,866,541,568 - 6,012,420,096) /
  // 16,866,541,568 is about 0.6435, so 64.
  EXPECT_EQ(status.memory_load, 64u);
  EXPECT_EQ(info.page_size(), 4096u);
  // 278,520 seconds, or 3 days, 5 hours and 22 minutes of uptime.
  EXPECT_EQ(info.tick_count_ms(), 278'520'000u);
  EXPECT_EQ(info.active_processors(), 8u);

  // Too small a buffer: nothing written, the length the answer needs.
  std::vector<std::uint8_t> small(16, 0xEE);
  // The buffer is filled with 0xEE rather than zeros, so that even a written zero would show in
  // the comparison below.
  const NtQueryAnswer mismatch = info.query_page_files(small);
  EXPECT_EQ(mismatch.status, nt_status::info_length_mismatch);
  EXPECT_EQ(mismatch.return_length, 72u);  // 32 + "\??\C:\pagefile.sys" (19 units) + NUL, to 8 bytes
  EXPECT_EQ(small, std::vector<std::uint8_t>(16, 0xEE));

  std::vector<std::uint8_t> buffer(4096, 0);
  const NtQueryAnswer got = info.query_page_files(buffer);
  // The parentheses keep the macro from splitting the braced value at its comma. The same 72 bytes
  // are reported as in the refusal, so a caller can size its second try from the first.
  EXPECT_EQ(got, (NtQueryAnswer{nt_status::success, 72}));
  EXPECT_EQ(u32(buffer, 0), 0u);  // the last entry
  // The sizes count pages, not bytes: 655,360 pages of 4096 bytes are 2.5 GiB in total, followed
  // by the pages in use and the peak.
  EXPECT_EQ(u32(buffer, 4), 655'360u);
  EXPECT_EQ(u32(buffer, 8), 98'304u);
  EXPECT_EQ(u32(buffer, 12), 131'072u);
  // Nineteen units of two bytes, without the closing NUL. The text itself starts at offset 32,
  // right behind the fixed part of the entry.
  EXPECT_EQ(u16(buffer, 16), 38u);  // the name's length in bytes
  EXPECT_EQ(u16(buffer, 32), u'\\');
}

// The first field of an entry is the distance to the next one, and zero ends the chain. Both names
// have 19 units, so both entries take 72 bytes and the answer 144.
TEST_F(SimDevices, PageFileEntriesChainByTheirOffsets) {
  auto pc = built(SimPcBuilder().memory(SimMemory{
      .page_files = {{"\\??\\C:\\pagefile.sys", 100, 10, 20}, {"\\??\\D:\\pagefile.sys", 200, 20, 30}}}));
  std::vector<std::uint8_t> buffer(4096, 0);
  const NtQueryAnswer got = pc->system_info()->query_page_files(buffer);
  EXPECT_EQ(got.status, nt_status::success);
  EXPECT_EQ(got.return_length, 144u);
  EXPECT_EQ(u32(buffer, 0), 72u);
  EXPECT_EQ(u32(buffer, 72 + 0), 0u);
  // 20 is the second file's pages in use; the first file has 10 there, so this shows that the
  // offset leads to the right entry.
  EXPECT_EQ(u32(buffer, 72 + 8), 20u);

  // Without page files: success with nothing written.
  EXPECT_EQ(built(SimPcBuilder())->system_info()->query_page_files(buffer),
            (NtQueryAnswer{nt_status::success, 0}));
}

TEST_F(SimDevices, TheLaptopsDrives) {
  auto pc = laptop();
  Storage& storage = *pc->storage();
  // Filled with 0xFFFF so that the NUL closing the whole list has to be written by the call and
  // cannot be left over from a zeroed buffer.
  std::vector<char16_t> buffer(512, u'\xFFFF');
  const std::uint32_t written = storage.logical_drive_strings(buffer);
  // Six roots of three characters and a NUL make 24 units. The closing NUL is not counted on
  // success, yet it needs room: a buffer of 24 is refused below with the 25 units required.
  EXPECT_EQ(written, 24u);
  // Both strings are given their length, because the embedded NULs would otherwise end them after
  // the first root.
  EXPECT_EQ(std::u16string(buffer.data(), 25), std::u16string(u"C:\\\0D:\\\0E:\\\0F:\\\0G:\\\0Z:\\\0\0", 25));
  std::vector<char16_t> tiny(24);
  EXPECT_EQ(storage.logical_drive_strings(tiny), 25u);

  // One row per drive. A nonzero free_error is the Windows code expected for the free space: 21
  // for a drive without a medium, 3 for a root that does not exist. The lower-case "d:\\" checks
  // that letters match in either case.
  struct Case {
    const char* root;
    std::uint32_t type;
    std::uint32_t free_error;  // 0: answers
    std::uint64_t total;
    const char* label;
  } const kCases[] = {
      {"C:\\", drive_type::fixed, 0, 512'110'190'592, "Windows"},
      {"d:\\", drive_type::fixed, 0, 1'000'186'310'656, "Data"},
      {"E:\\", drive_type::removable, 0, 30'943'995'904, "KINGSTON"},
      {"F:\\", drive_type::cdrom, 21, 0, ""},
      {"G:\\", drive_type::removable, 21, 0, ""},
      {"Z:\\", drive_type::remote, 0, 2'000'398'934'016, "Family photos"},
      {"Q:\\", drive_type::no_root_dir, 3, 0, ""},
  };
  // Set before the loop because the empty drives F: and G: are probed in it, and the dialog count
  // checked afterwards must still be zero. The call returns the mode it replaces, which is used
  // later to put it back.
  const std::uint32_t before = storage.set_thread_error_mode(kSemFailCriticalErrors);
  EXPECT_EQ(before, 0u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(storage.drive_type(c.root), c.type);
    auto space = storage.disk_free_space(c.root);
    auto label = storage.volume_label(c.root, 261);
    if (c.free_error != 0) {
      ASSERT_FALSE(space.has_value());
      EXPECT_EQ(space.error().code, c.free_error);
      EXPECT_FALSE(label.has_value());
      // Without a medium there is no size or label to compare, and reading the missing value would
      // end the test.
      continue;
    }
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->total, c.total);
    EXPECT_EQ(label.value(), c.label);
  }
  EXPECT_EQ(storage.disk_free_space("C:\\")->free_to_caller, 4'617'089'024u);
  // With critical errors failing quietly no dialog came up; without, the empty reader asks for a disk.
  EXPECT_EQ(pc->controls()->critical_error_dialogs(), 0u);
  EXPECT_EQ(storage.set_thread_error_mode(before), kSemFailCriticalErrors);
  // The same probe of the empty reader as in the loop, now with mode 0, so the counter goes from 0
  // to 1.
  EXPECT_FALSE(storage.disk_free_space("G:\\").has_value());
  EXPECT_EQ(pc->controls()->critical_error_dialogs(), 1u);
  // The mode is the calling thread's own.
  (void)storage.set_thread_error_mode(kSemFailCriticalErrors);
  // A new thread starts with mode 0 although this one has just set the flag. The thread is joined
  // before the next line, which then shows that its call did not clear the flag here.
  std::thread([&] { EXPECT_EQ(storage.set_thread_error_mode(0), 0u); }).join();
  EXPECT_EQ(storage.set_thread_error_mode(0), kSemFailCriticalErrors);
}

TEST_F(SimDevices, TheLaptopsSystemDiskAnswersItsControls) {
  auto pc = laptop();
  const Storage& storage = *pc->storage();
  auto volume = storage.open_device("\\\\.\\C:");
  ASSERT_TRUE(volume.has_value());
  // Twelve bytes hold three 4-byte fields: device type, device number and partition number. With
  // room for only 8 the call fails with 122, insufficient buffer, and does not return a part.
  const auto number = (*volume)->device_number(12).value();
  ASSERT_EQ(number.size(), 12u);
  EXPECT_EQ(u32(number, 0), 7u);  // FILE_DEVICE_DISK
  // Number 0 ties the volume C: to PhysicalDrive0, the disk opened next.
  EXPECT_EQ(u32(number, 4), 0u);
  EXPECT_EQ((*volume)->device_number(8).error().code, 122u);

  auto disk = storage.open_device("\\\\.\\PhysicalDrive0");
  ASSERT_TRUE(disk.has_value());
  const auto descriptor = (*disk)->query_property(storage_property::device, {}, 1024).value();
  EXPECT_EQ(u32(descriptor, 28), 17u);  // BusTypeNvme
  const auto temperature = (*disk)->query_property(storage_property::temperature, {}, 512).value();
  EXPECT_EQ(u16(temperature, 12), 1u);
  // The first sensor's entry starts at offset 24 with its index, and its reading follows at 26. It
  // is signed, since a temperature in degrees Celsius can be below zero.
  EXPECT_EQ(static_cast<std::int16_t>(u16(temperature, 26)), 38);
  const auto management = (*disk)->query_property(storage_property::management_status, {}, 100).value();
  EXPECT_EQ(management.size(), 100u);
  EXPECT_EQ(u32(management, 8), 3u);   // healthy
  EXPECT_EQ(u32(management, 12), 1u);  // one operational state
  EXPECT_EQ(u32(management, 20), 2u);  // ok
  // A shorter answer buffer cuts the answer.
  EXPECT_EQ((*disk)->query_property(storage_property::management_status, {}, 16).value().size(), 16u);

  // A 40-byte protocol header and room for the 512-byte log page make 552. The answer puts 8 bytes
  // of version and size in front, which gives 560.
  std::vector<std::uint8_t> request(552, 0);
  // Writes a little-endian 32-bit field, the reverse of u32.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) request[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Asks for the NVMe health log: protocol 3, data type 2 for a log page, page 2, with the data 40
  // bytes after the header's start and 512 bytes long.
  put(0, 3), put(4, 2), put(8, 2), put(16, 40), put(20, 512);
  const auto log = (*disk)->query_property(storage_property::protocol_specific, request, 560).value();
  ASSERT_EQ(log.size(), 560u);
  // Offset 16 of the header lies at 24 in the answer, behind the 8 leading bytes. In the same way
  // the log itself starts at 8 + 40 = 48.
  EXPECT_EQ(u32(log, 24), 40u);   // the data's offset
  EXPECT_EQ(u32(log, 28), 512u);  // its length
  EXPECT_EQ(log[48 + 0], 0);      // critical warning
  // The log gives kelvin in two bytes at an odd offset: 311 - 273 = 38, the same degrees the
  // temperature property reported above.
  EXPECT_EQ(u16(log, 48 + 1), 311u);
  EXPECT_EQ(log[48 + 5], 4);  // percentage used
  put(8, 1);                  // another log page is not what the disk serves here
  EXPECT_EQ((*disk)->query_property(storage_property::protocol_specific, request, 560).error().code, 87u);

  // 516 bytes are a 4-byte flag and 512 bytes of vendor data; a flag of zero predicts no failure.
  EXPECT_EQ(u32((*disk)->predict_failure(516).value(), 0), 0u);
  // A property the disk does not know fails with 1, invalid function, while a known property with
  // a bad request gives 87, invalid parameter.
  EXPECT_EQ((*disk)->query_property(99, {}, 64).error().code, 1u);

  // The stick behind USB answers its descriptor only.
  auto stick = storage.open_device("\\\\.\\PhysicalDrive2");
  ASSERT_TRUE(stick.has_value());
  // 7 is BusTypeUsb, at the same offset where the system disk has 17.
  EXPECT_EQ(u32((*stick)->query_property(storage_property::device, {}, 1024).value(), 28), 7u);
  EXPECT_EQ((*stick)->query_property(storage_property::management_status, {}, 100).error().code, 1u);
  EXPECT_EQ((*stick)->predict_failure(516).error().code, 1u);

  // An absent disk, an absent drive letter and an ordinary path that is no device all give the
  // same code, 2 for file not found.
  EXPECT_EQ(storage.open_device("\\\\.\\PhysicalDrive9").error().code, 2u);
  EXPECT_EQ(storage.open_device("\\\\.\\Q:").error().code, 2u);
  EXPECT_EQ(storage.open_device("C:\\Windows").error().code, 2u);
}

TEST_F(SimDevices, ThePlainPcHasOneQuietDiskAndNoBattery) {
  auto pc = built(SimPcBuilder());
  const Storage& storage = *pc->storage();
  std::vector<char16_t> buffer(512);
  // One root, "C:\\" with its NUL, is 4 units.
  EXPECT_EQ(storage.logical_drive_strings(buffer), 4u);
  EXPECT_EQ(storage.disk_free_space("C:\\")->total, 128ull << 30);
  auto disk = storage.open_device("\\\\.\\PhysicalDrive0");
  ASSERT_TRUE(disk.has_value());
  // The disk can be opened but does not answer even the descriptor query, so callers must cope
  // with a disk of unknown kind.
  EXPECT_EQ((*disk)->query_property(storage_property::device, {}, 1024).error().code, 1u);

  const SystemPowerStatus status = pc->power()->power_status().value();
  // Windows' values for a desktop PC: 128 for no system battery, 1 for mains power, 255 for an
  // unknown percentage.
  EXPECT_EQ(status.battery_flag, 128);
  EXPECT_EQ(status.ac_line_status, 1);
  EXPECT_EQ(status.battery_life_percent, 255);
  auto interfaces = pc->power()->battery_interfaces();
  ASSERT_TRUE(interfaces.has_value());
  // Having no battery is not a failure: the list opens and ends at its first index.
  EXPECT_EQ((*interfaces)->interface_at(0), std::unexpected(InterfaceMiss::no_more));

  // A volume over several disks has no device number.
  auto spanned =
      built(SimPcBuilder().volumes({SimVolume{.root = "C:\\", .total_bytes = 1, .free_bytes = 1}}));
  auto volume = spanned->storage()->open_device("\\\\.\\C:");
  ASSERT_TRUE(volume.has_value());
  // Opening the volume succeeds; only the question for its one device number fails.
  EXPECT_EQ((*volume)->device_number(12).error().code, 1u);
}

TEST_F(SimDevices, TheLaptopsBattery) {
  auto pc = laptop();
  const Power& power = *pc->power();
  const SystemPowerStatus status = power.power_status().value();
  // On battery, with 9360 seconds (2 hours 36 minutes) left. 0xFFFFFFFF is Windows' mark for an
  // unknown time, here for a full charge.
  EXPECT_EQ(status, (SystemPowerStatus{.ac_line_status = 0,
                                       .battery_flag = 0,
                                       .battery_life_percent = 62,
                                       .system_status_flag = 0,
                                       .battery_life_time = 9360,
                                       .battery_full_life_time = 0xFFFFFFFF}));
  auto interfaces = power.battery_interfaces().value();
  const std::string path = interfaces->interface_at(0).value();
  EXPECT_EQ(interfaces->interface_at(1), std::unexpected(InterfaceMiss::no_more));
  auto battery = power.open_battery(path).value();
  // The tag names the battery present at the moment, and the later queries have to carry it. Zero
  // would mean that there is none.
  const auto tag_bytes = battery->query_tag(0, 4).value();
  const std::uint32_t tag = u32(tag_bytes, 0);
  EXPECT_NE(tag, 0u);
  const auto info = battery->query_information(tag, battery_level::information, 0, 36).value();
  ASSERT_EQ(info.size(), 36u);
  EXPECT_EQ(u32(info, 0), 0x80000000u);
  // The designed capacity comes before the full charge: 39,330 of 57,000 mWh is 69 percent, a worn
  // battery. Offset 32 holds the cycle count.
  EXPECT_EQ(u32(info, 12), 57'000u);
  EXPECT_EQ(u32(info, 16), 39'330u);
  EXPECT_EQ(u32(info, 32), 647u);
  const auto state = battery->query_status(tag, 0, 0, 0, 0, 16).value();
  ASSERT_EQ(state.size(), 16u);
  EXPECT_EQ(u32(state, 0), 2u);  // discharging
  // 24,385 of 39,330 mWh is 62 percent, which matches the power status above.
  EXPECT_EQ(u32(state, 4), 24'385u);
  // The rate is signed and negative while the battery discharges, here at 9,375 mW.
  EXPECT_EQ(static_cast<std::int32_t>(u32(state, 12)), -9375);
  // Tenths of a kelvin: 305.0 K, about 32 degrees Celsius.
  EXPECT_EQ(u32(battery->query_information(tag, battery_level::temperature, 0, 4).value(), 0), 3050u);
  // Remaining charge over rate: 24,385 / 9,375 hours is about 9,363.8 seconds, rounded to 9364.
  // The power status has its own figure, 9360.
  EXPECT_EQ(u32(battery->query_information(tag, battery_level::estimated_time, 0, 4).value(), 0), 9364u);
  // A tag that is not the current one is refused, so figures of one battery cannot be taken for
  // those of another.
  EXPECT_EQ(battery->query_information(tag + 1, battery_level::information, 0, 36).error().code, 2u);
  EXPECT_EQ(power.open_battery("\\\\?\\acpi#nothing").error().code, 2u);
}

TEST_F(SimDevices, AHeldProbeWaitsUntilTheTestReleasesIt) {
  auto pc = laptop();
  auto storage = pc->storage();
  auto controls = pc->controls();
  // The hold must be in place before the thread starts, or the open could finish before anything
  // stops it.
  auto held = controls->hold(SimProbe::disk);
  auto opened =
      std::async(std::launch::async, [storage] { return storage->open_device("\\\\.\\C:").has_value(); });
  // Waits until the thread has really arrived at the hold. Without this, the timeout checked next
  // could also mean that the thread had not started yet.
  ASSERT_TRUE(controls->wait_for_waiting(SimProbe::disk, 1, 5s));
  EXPECT_EQ(opened.wait_for(20ms), std::future_status::timeout);
  // Other probes are not held.
  EXPECT_TRUE(pc->power()->battery_interfaces().has_value());
  held.release();
  // The count is already zero when release() returns; no second wait is needed.
  EXPECT_EQ(controls->waiting(SimProbe::disk), 0u);
  EXPECT_TRUE(opened.get());
}

// Parsing needs no PC and no folder, so this test does without the fixture. The colon that closes
// the expected paths makes sure that the whole path is matched and not just the start of a longer
// one.
TEST(SimDeviceProfiles, MisspelledMembersAreRefusedWithTheirPath) {
  struct Case {
    const char* text;
    const char* path;
  } const kCases[] = {
      {R"({"memory": {"page_files": [{"nmae": "x"}]}})", "at memory.page_files[0].nmae:"},
      {R"({"system": {"uptime": 1}})", "at system.uptime:"},
      {R"({"volumes": [{"root": "C:\\", "lable": "x"}]})", "at volumes[0].lable:"},
      {R"({"disks": [{"nvme": {"temperature": 300}}]})", "at disks[0].nvme.temperature:"},
      {R"({"power": {"percentt": 5}})", "at power.percentt:"},
      {R"({"batteries": [{"capability": []}]})", "at batteries[0].capability:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto profile = parse_sim_profile(c.text);
    ASSERT_FALSE(profile.has_value());
    EXPECT_NE(profile.error().message.find(c.path), std::string::npos) << profile.error().message;
    EXPECT_NE(profile.error().message.find("is not a known member"), std::string::npos);
  }
  // Here the members are known and their values are wrong. Only the path is compared, not the
  // reason. Of two volumes with one root, "C:\\" and "c:\\", the second is blamed; 256 is one more
  // than a byte can hold.
  const Case kWrong[] = {
      {R"({"volumes": [{"root": "C:"}]})", "at volumes[0].root:"},
      {R"({"volumes": [{"root": "C:\\"}, {"root": "c:\\"}]})", "at volumes[1].root:"},
      {R"({"volumes": [{"root": "C:\\", "type": "floppy"}]})", "at volumes[0].type:"},
      {R"({"disks": [{"bus": "firewire"}]})", "at disks[0].bus:"},
      {R"({"disks": [{"operational_states": ["fine"]}]})", "at disks[0].operational_states[0]:"},
      {R"({"batteries": [{"power_state": ["sleeping"]}]})", "at batteries[0].power_state[0]:"},
      {R"({"batteries": [{"rate": 1.5}]})", "at batteries[0].rate:"},
      {R"({"power": {"battery_flag": 256}})", "at power.battery_flag:"},
  };
  for (const auto& c : kWrong) {
    SCOPED_TRACE(c.text);
    auto profile = parse_sim_profile(c.text);
    ASSERT_FALSE(profile.has_value());
    EXPECT_NE(profile.error().message.find(c.path), std::string::npos) << profile.error().message;
  }
}

}  // namespace
}  // namespace mendly::platform::sim
