// The process snapshot read from the kernel's bytes, the samples and their CPU shares, the folding
// of processes into apps, app ids and names, and the top-apps list.
#include <gtest/gtest.h>

#include <cstring>

#include "mendly/app/functions/windows/processes.h"
#include "mendly/base/text.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/version_info.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// ----- kernel buffers built by hand

struct KernelRecord {
  // A record without a session set belongs to session 1, and the creation time below is the same
  // for all records unless a test sets it.
  std::uint32_t pid = 0, parent = 0, session = 1;
  std::u16string name;
  std::int64_t created = 1000, user = 0, kernel = 0, private_bytes = 0;
  std::optional<std::uint64_t> pointer_offset;  // in place of the name's own place
  std::optional<std::uint32_t> next;            // in place of the record's size
};

// Copies the value's bytes in the machine's own byte order to any offset, aligned or not. There is
// no bounds check, so the buffer must already have its full size.
template <typename T>
void put_field(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Records of 256 bytes each followed by its name; pointers are offsets added to `address`.
std::vector<std::uint8_t> kernel_buffer(const std::vector<KernelRecord>& records, std::uint64_t address,
                                        std::size_t extra = 0) {
  // The first loop lays out all records, the second fills them in. It takes two because a record's
  // next-entry offset depends on where the following one starts, and because the buffer must not
  // grow while fields are written.
  std::vector<std::uint8_t> out;
  std::vector<std::size_t> starts;
  for (const KernelRecord& r : records) {
    starts.push_back(out.size());
    // The name's bytes are rounded up to a multiple of 8, so that each record starts aligned:
    // "app.exe" has 14 bytes and takes 16, which makes a record of 272. Tests below count with
    // these sizes.
    out.resize(out.size() + 256 + ((r.name.size() * 2 + 7) / 8) * 8, 0);
  }
  out.resize(out.size() + extra, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KernelRecord& r = records[i];
    const std::size_t at = starts[i];
    // An offset of 0 marks the last record and ends the walk.
    const std::uint32_t size = i + 1 < records.size() ? static_cast<std::uint32_t>(starts[i + 1] - at) : 0;
    put_field<std::uint32_t>(out, at, r.next.value_or(size));
    put_field<std::int64_t>(out, at + 8, r.private_bytes);
    put_field<std::int64_t>(out, at + 32, r.created);
    put_field<std::int64_t>(out, at + 40, r.user);
    put_field<std::int64_t>(out, at + 48, r.kernel);
    put_field<std::uint16_t>(out, at + 56, static_cast<std::uint16_t>(r.name.size() * 2));
    // The pointer is absolute, as the kernel writes it, so the reader has to take the buffer's
    // address off again. A record without a name gets a pointer too, with a length of 0.
    put_field<std::uint64_t>(out, at + 64, address + r.pointer_offset.value_or(at + 256));
    // The name is written to its own place even when the pointer leads elsewhere, so a reader that
    // ignored the pointer would still find it and fail the test.
    std::memcpy(out.data() + at + 256, r.name.data(), r.name.size() * 2);
    put_field<std::uint64_t>(out, at + 80, r.pid);
    put_field<std::uint64_t>(out, at + 88, r.parent);
    put_field<std::uint32_t>(out, at + 100, r.session);
  }
  return out;
}

TEST(ProcessRecords, ReadsEveryRecordButTheIdleProcess) {
  // The address is made up and does not belong to the vector. The parser may only calculate with
  // it; following a pointer directly would read foreign memory.
  constexpr std::uint64_t kAddress = 0x7ff0'0000'0000;
  const auto bytes =
      kernel_buffer({{.pid = 0},
                     {.pid = 4, .parent = 0, .session = 0},
                     {.pid = 88, .parent = 4, .session = 0, .name = u"Registry"},
                     {.pid = 3100,
                      .parent = 2000,
                      .name = u"msedge.exe",
                      .created = 133'000'000'000'000'000,
                      .user = 30,
                      .kernel = 12,
                      .private_bytes = 4096},
                     {.pid = 5, .name = u"neg.exe", .user = -5, .kernel = 7, .private_bytes = -1}},
                    kAddress);
  const auto entries = parse_process_records(bytes, kAddress);
  ASSERT_EQ(entries.size(), 4u);
  // The record of process 4 has no name, so this one comes from the parser. Other processes do not
  // get a substitute: in the next test a process 8 without a usable name stays empty.
  EXPECT_EQ(entries[0].name, "System");
  EXPECT_EQ(entries[0].pid, 4u);
  EXPECT_EQ(entries[1].name, "Registry");
  // The CPU time is user plus kernel time, 30 + 12 = 42.
  EXPECT_EQ(entries[2], (ProcessEntry{.name = "msedge.exe",
                                      .created = 133'000'000'000'000'000,
                                      .cpu_time = 42,
                                      .private_bytes = 4096,
                                      .pid = 3100,
                                      .parent_pid = 2000,
                                      .session_id = 1}));
  // A negative time counts as 0 before the sum, so -5 and 7 give 7 and not 2. A negative size
  // likewise becomes 0 and not a huge unsigned number.
  EXPECT_EQ(entries[3].cpu_time, 7u);
  EXPECT_EQ(entries[3].private_bytes, 0u);
}

TEST(ProcessRecords, TakesANameOnlyFromInsideTheBuffer) {
  constexpr std::uint64_t kAddress = 0x1000;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> pointer;  // offset from the buffer's address
    std::string name;
  };
  // The buffer has two records of 272 bytes, 544 in all. The name has 14 bytes, so at offset 540
  // it starts inside and would end at 554. Offset 257 is odd because the buffer's address is even.
  // In the last row the subtraction cancels the address that kernel_buffer adds, so the record
  // holds exactly the large value.
  const Case cases[] = {
      {"its own place", std::nullopt, "app.exe"},
      {"before the buffer", static_cast<std::uint64_t>(-0x800), ""},
      {"an odd address", 257, ""},
      {"past the end", 1 << 20, ""},
      {"running over the end", 2 * 272 - 4, ""},
      {"near 2^64, where an unchecked sum would wrap", 0xFFFF'FFFF'FFFF'FF00 - kAddress, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = kernel_buffer(
        {{.pid = 8, .name = u"app.exe", .pointer_offset = c.pointer}, {.pid = 9, .name = u"b.exe"}},
        kAddress);
    // A bad pointer costs a record its name only. The record itself stays, and the walk goes on to
    // the next one.
    const auto entries = parse_process_records(bytes, kAddress);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, c.name);
    EXPECT_EQ(entries[1].name, "b.exe");
  }
}

TEST(ProcessRecords, StopsAtARecordThatPassesTheEnd) {
  // The second record's next-entry offset points 100 bytes before the end: no room for 256.
  auto bytes = kernel_buffer({{.pid = 8, .name = u"a.exe"}, {.pid = 9, .name = u"b.exe"}}, 0);
  // The second record's offset: the first has 256 bytes and 10 bytes of name rounded up to 16.
  // With 544 bytes in all, the value written next is 544 - 272 - 100 = 172, which leads to 444.
  const std::uint32_t first = 256 + 16;
  put_field<std::uint32_t>(bytes, first, static_cast<std::uint32_t>(bytes.size() - first - 100));
  EXPECT_EQ(parse_process_records(bytes, 0).size(), 2u);
  // A huge offset ends the walk instead of wrapping round to the start.
  put_field<std::uint32_t>(bytes, first, 0xFFFF'FFF0);
  // In 32 bits, 272 + 0xFFFF'FFF0 would come to 256, back inside the first record, and the walk
  // might not end. Both records read before the bad offset are kept.
  EXPECT_EQ(parse_process_records(bytes, 0).size(), 2u);
  // An unpaired surrogate becomes U+FFFD.
  const auto odd = kernel_buffer({{.pid = 8, .name = std::u16string{u'a', char16_t{0xD800}}}}, 0);
  EXPECT_EQ(parse_process_records(odd, 0).at(0).name, "a\xEF\xBF\xBD");
}

// A kernel that answers from a script of statuses, then with `records`.
class ScriptedTable final : public platform::ProcessTable {
 public:
  std::vector<std::uint32_t> statuses;  // answered first, one per call
  std::vector<KernelRecord> records;
  // Mutable because the query is const. It records the buffer size of each call, and its length is
  // also the call number that picks the scripted status.
  mutable std::vector<std::size_t> sizes;
  // The two maps are separate so that a test can let the ordinary path lookup fail or give
  // something unusable while the device path still answers.
  std::map<std::uint32_t, std::string> paths, device_paths;
  std::map<std::string, std::string> drives;
  std::uint32_t processors = 4;

  platform::NtQueryAnswer query_processes(std::span<std::uint8_t> buffer) const override {
    sizes.push_back(buffer.size());
    // The call is already counted here, so call n gets status n - 1. Each scripted answer names
    // 600,000 bytes as the size wanted.
    if (sizes.size() <= statuses.size()) return {statuses[sizes.size() - 1], 600'000};
    // The records are built for the address of the caller's buffer, because their name pointers
    // have to be valid there after the copy.
    const auto bytes = kernel_buffer(records, reinterpret_cast<std::uint64_t>(buffer.data()));
    if (bytes.size() > buffer.size()) return {platform::nt_status::info_length_mismatch, 1};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {platform::nt_status::success, static_cast<std::uint32_t>(bytes.size())};
  }
  platform::OsResult<std::string> image_path(std::uint32_t pid) const override {
    const auto it = paths.find(pid);
    if (it == paths.end()) return std::unexpected(platform::os_error("OpenProcess", 5));
    return it->second;
  }
  platform::ImageNameAnswer image_device_path(std::uint32_t pid) const override {
    const auto it = device_paths.find(pid);
    if (it == device_paths.end()) return {platform::nt_status::access_denied, {}};
    return {platform::nt_status::success, it->second};
  }
  platform::OsResult<std::string> dos_device(std::string_view drive) const override {
    const auto it = drives.find(std::string(drive));
    if (it == drives.end()) return std::unexpected(platform::os_error("QueryDosDeviceW", 2));
    return it->second;
  }
  std::uint32_t own_process_id() const override { return 0; }
  platform::OsResult<platform::ModelIdAnswer> app_user_model_id(std::uint32_t) const override {
    return platform::ModelIdAnswer{15'703, {}};
  }
  std::uint32_t active_processor_count() const override { return processors; }
  std::uint32_t system_processor_count() const override { return 2; }
};

TEST(Snapshot, RetriesAfterALengthMismatchWithTheWantedSizeAndHeadroom) {
  auto table = std::make_shared<ScriptedTable>();
  table->statuses = {platform::nt_status::info_length_mismatch};
  table->records = {{.pid = 0}, {.pid = 4, .session = 0}, {.pid = 10, .name = u"a.exe"}};
  platform::Platform windows;
  windows.process_table = table;
  const auto entries = snapshot_processes(windows);
  // Three records are answered and two entries come back, as the idle process is left out.
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);
  ASSERT_EQ(table->sizes.size(), 2u);
  EXPECT_EQ(table->sizes[0], 524'288u);
  // The second buffer is the wanted size plus headroom, 731,072 bytes. Processes can start between
  // two calls, so the wanted size alone could already be too small again.
  EXPECT_EQ(table->sizes[1], 600'000u + 131'072u);
}

TEST(Snapshot, GivesNothingForAFailureOrSixMismatches) {
  platform::Platform windows;
  auto failing = std::make_shared<ScriptedTable>();
  // Only a length mismatch is worth another try. The other failure ends the loop at once, so there
  // are two calls and no third.
  failing->statuses = {platform::nt_status::info_length_mismatch, platform::nt_status::access_denied};
  windows.process_table = failing;
  EXPECT_FALSE(snapshot_processes(windows).has_value());
  EXPECT_EQ(failing->sizes.size(), 2u);

  auto busy = std::make_shared<ScriptedTable>();
  // Seven mismatches are scripted, one more than the limit. A loop that tried again after the
  // sixth would be refused once more and leave seven sizes.
  busy->statuses = std::vector<std::uint32_t>(7, platform::nt_status::info_length_mismatch);
  windows.process_table = busy;
  EXPECT_FALSE(snapshot_processes(windows).has_value());
  EXPECT_EQ(busy->sizes.size(), 6u);
}

TEST(Samples, FindPathsAndMeasureCpuAgainstTheBaseline) {
  auto table = std::make_shared<ScriptedTable>();
  table->processors = 0;  // GetActiveProcessorCount failing: GetSystemInfo's 2 count
  // The second path has no backslash, so it is not taken, and the device path has to supply the
  // file's place.
  table->paths = {{10, "C:\\Apps\\a.exe"}, {11, "noslash"}};
  table->device_paths = {{11, "\\Device\\HarddiskVolume3\\Tools\\b.exe"},
                         {12, "\\Device\\HarddiskVolume10\\c.exe"},
                         {13, "\\Device\\HarddiskVolume1\\d.exe"}};
  // A drive is found by comparing its device name with the start of the device path.
  // HarddiskVolume1 is also the start of HarddiskVolume10, so the match has to end at a backslash;
  // otherwise process 12 would get a path on E:.
  table->drives = {{"C:", "\\Device\\HarddiskVolume3"}, {"E:", "\\Device\\HarddiskVolume1"}};
  platform::Platform windows;
  windows.process_table = table;
  // A baseline entry counts only if both process id and creation time agree. Process 12 was
  // created at 4 before and at 6 now, so it is another process, and its whole CPU time belongs to
  // the interval.
  const std::vector<ProcessEntry> before = {{.created = 5, .cpu_time = 1'000, .pid = 10},
                                            {.created = 5, .cpu_time = 9'000, .pid = 11},
                                            {.created = 4, .cpu_time = 0, .pid = 12},
                                            {.created = 5, .cpu_time = 2'000, .pid = 13}};
  const std::vector<ProcessEntry> now = {{.created = 5, .cpu_time = 6'000, .pid = 10},
                                         {.created = 5, .cpu_time = 8'000, .pid = 11},  // less: 0
                                         {.created = 6, .cpu_time = 3'000, .pid = 12},  // id reused
                                         {.created = 5, .cpu_time = 900'000, .pid = 13},
                                         {.created = 5, .cpu_time = 100, .pid = 14}};  // new
  // 10,000 units (1 ms) on 2 processors: 20,000 processor units.
  const auto samples = collect_app_processes(windows, now, CpuBaseline{before, std::chrono::milliseconds(1)});
  // The shares of the 20,000 units are 5,000 or 25% for process 10, 3,000 or 15% for process 12
  // and 100 or 0.5% for process 14, which has no baseline. Process 13 used 898,000, far more than
  // there was, and is held at 100. Time that went down gives 0.
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0].path, "C:\\Apps\\a.exe");
  EXPECT_DOUBLE_EQ(samples[0].cpu_percent, 25.0);
  EXPECT_EQ(samples[1].path, "C:\\Tools\\b.exe");
  EXPECT_DOUBLE_EQ(samples[1].cpu_percent, 0.0);
  EXPECT_EQ(samples[2].path, std::nullopt);  // volume 10 is not volume 1's
  EXPECT_DOUBLE_EQ(samples[2].cpu_percent, 15.0);
  EXPECT_EQ(samples[3].path, "E:\\d.exe");
  EXPECT_DOUBLE_EQ(samples[3].cpu_percent, 100.0);
  EXPECT_EQ(samples[4].path, std::nullopt);
  EXPECT_DOUBLE_EQ(samples[4].cpu_percent, 0.5);

  // Without a baseline there is no interval to measure against, so each share is 0 and not the
  // time since the process started.
  for (const ProcessSample& s : collect_app_processes(windows, now, std::nullopt))
    EXPECT_EQ(s.cpu_percent, 0.0);
}

// ----- grouping

ProcessSample make_sample(std::uint32_t pid, std::uint32_t parent, std::string name,
                          std::optional<std::string> path, bool window = false, std::uint32_t session = 1,
                          std::int64_t created = 100) {
  // The default creation time is the same for parent and child, so the grouping must accept a
  // parent exactly as old as its child. CPU and memory are the same for each sample, so a group's
  // sums show how many processes it has.
  ProcessSample s;
  s.pid = pid;
  s.parent_pid = parent;
  s.name = std::move(name);
  s.path = std::move(path);
  s.has_window = window;
  s.session_id = session;
  s.created = created;
  s.cpu_percent = 1;
  s.private_bytes = 1'000;
  return s;
}

// The part of a group that the tree cases compare. Name, path and the sums are left out and have a
// test of their own. The output operator makes a failed comparison readable.
struct GroupView {
  std::string app_id;
  std::vector<std::uint32_t> pids;
  AppKind kind;
  std::uint32_t session;
  friend bool operator==(const GroupView&, const GroupView&) = default;
  friend std::ostream& operator<<(std::ostream& out, const GroupView& g) {
    out << g.app_id << " [";
    for (auto p : g.pids) out << p << " ";
    return out << "] " << app_kind_text(g.kind) << " s" << g.session;
  }
};

std::vector<GroupView> group_views(const std::vector<AppGroup>& groups) {
  std::vector<GroupView> out;
  for (const AppGroup& g : groups) out.push_back({g.app_id, g.pids, g.kind, g.session_id});
  return out;
}

TEST(Grouping, FoldsProcessTreesIntoApps) {
  // The prefix is in lower case and ends with a backslash. The paths below are written in other
  // cases, so the comparison has to ignore letter case.
  const std::vector<std::string> prefixes = {"c:\\windows\\"};
  const std::string edge = "C:\\Edge\\msedge.exe";
  struct Case {
    const char* what;
    std::vector<ProcessSample> samples;
    std::vector<GroupView> groups;
  };
  // Deepest first, so that the walk from the first sample meets the depth limit.
  std::vector<ProcessSample> deep;
  // Each process is the child of the next lower number and has a path of its own, because equal
  // paths in one session would be merged and hide the cut. Only process 1 has a window.
  for (std::uint32_t i = 70; i >= 1; --i) {
    deep.push_back(make_sample(i, i - 1, "d.exe", "C:\\D\\d" + std::to_string(i) + ".exe", i == 1));
  }
  // The walk from 70 goes up 64 levels and stops at 6, which becomes the root for everything on
  // that way: 70 down to 6 are one group without a window. A fresh walk from 69 would reach 5, so
  // the result of the first walk must be kept for the processes it passed. The remaining 5 to 1
  // then reach the window of process 1.
  std::vector<std::uint32_t> cut_off, top;
  for (std::uint32_t i = 70; i >= 6; --i) cut_off.push_back(i);
  for (std::uint32_t i = 5; i >= 1; --i) top.push_back(i);
  const std::vector<GroupView> deep_groups = {{"d.exe", cut_off, AppKind::background, 1},
                                              {"d.exe", top, AppKind::app, 1}};
  // Two things make a group: a common root, and the same path in the same session. By the second
  // rule 11 and 12 of session 2 come together although neither has a usable parent. Windows' own
  // processes are exempt: the two svchost entries stay apart, and an ordinary child does not join
  // one. Being a Windows process also goes before having a window, so 22 is of the system kind.
  const Case cases[] = {
      {"window-less children join the app",
       {make_sample(10, 2, "msedge.exe", edge, true), make_sample(11, 10, "msedge.exe", edge),
        make_sample(12, 10, "helper.exe", "C:\\Edge\\helper.exe")},
       {{"msedge.exe", {10, 11, 12}, AppKind::app, 1}}},
      {"a child with its own window and program stands alone; with the same program it stays",
       {make_sample(10, 2, "msedge.exe", edge, true),
        make_sample(11, 10, "other.exe", "C:\\O\\other.exe", true),
        make_sample(12, 10, "MSEDGE.exe", "c:\\edge\\MSEDGE.EXE", true)},
       {{"msedge.exe", {10, 12}, AppKind::app, 1}, {"other.exe", {11}, AppKind::app, 1}}},
      {"a parent id reused by a later process is not followed",
       {make_sample(10, 2, "a.exe", "C:\\A\\a.exe", false, 1, 500),
        make_sample(11, 10, "b.exe", "C:\\B\\b.exe", false, 1, 400)},
       {{"a.exe", {10}, AppKind::background, 1}, {"b.exe", {11}, AppKind::background, 1}}},
      {"a parent in another session is not followed; the same path in two sessions is two groups",
       {make_sample(10, 2, "a.exe", "C:\\A\\a.exe", true, 1),
        make_sample(11, 10, "a.exe", "C:\\A\\a.exe", false, 2),
        make_sample(12, 3, "a.exe", "C:\\A\\a.exe", false, 2)},
       {{"a.exe", {10}, AppKind::app, 1}, {"a.exe", {11, 12}, AppKind::background, 2}}},
      {"windows' own processes and unreadable paths are groups of their own",
       {make_sample(4, 0, "System", std::nullopt, false, 0),
        make_sample(20, 4, "svchost.exe", "C:\\Windows\\svchost.exe", false, 0),
        make_sample(21, 20, "child.exe", "C:\\X\\child.exe", false, 0),
        make_sample(22, 4, "svchost.exe", "C:\\WINDOWS\\svchost.exe", true, 0)},
       {{"System", {4}, AppKind::system, 0},
        {"svchost.exe", {20}, AppKind::system, 0},
        {"child.exe", {21}, AppKind::background, 0},
        {"svchost.exe", {22}, AppKind::system, 0}}},
      {"a window-less web view joins even a Windows parent, one with a window does not",
       {make_sample(30, 2, "SearchHost.exe", "C:\\Windows\\SearchHost.exe"),
        make_sample(31, 30, "MsEdgeWebView2.exe", "C:\\W\\msedgewebview2.exe"),
        make_sample(32, 30, "msedgewebview2.exe", "C:\\W\\msedgewebview2.exe", true)},
       {{"SearchHost.exe", {30, 31}, AppKind::system, 1}, {"msedgewebview2.exe", {32}, AppKind::app, 1}}},
      {"a process that names itself as parent is its own root",
       {make_sample(40, 40, "self.exe", "C:\\S\\self.exe")},
       {{"self.exe", {40}, AppKind::background, 1}}},
      {"a chain deeper than 64 levels is cut", deep, deep_groups},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison includes order: groups come in the order of their first sample, and process
    // ids within a group in the order of the samples.
    EXPECT_EQ(group_views(group_processes_by_app(c.samples, prefixes)), c.groups);
  }
}

TEST(Grouping, SumsCpuAndMemoryAndTakesTheRootsFacts) {
  // The child is listed before its root on purpose. Name, path and id must come from the root and
  // not from the first sample seen, while the list of process ids keeps the samples' order.
  const std::vector<ProcessSample> samples = {make_sample(11, 10, "child.exe", "C:\\A\\child.exe"),
                                              make_sample(10, 2, "a b.exe", "C:\\A\\a b.exe", true)};
  const auto groups = group_processes_by_app(samples, {});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].app_id, "a-b.exe");
  EXPECT_EQ(groups[0].name, "a b.exe");
  EXPECT_EQ(groups[0].path, "C:\\A\\a b.exe");
  EXPECT_EQ(groups[0].pids, (std::vector<std::uint32_t>{11, 10}));
  EXPECT_DOUBLE_EQ(groups[0].cpu_percent, 2.0);
  EXPECT_EQ(groups[0].memory_bytes, 2'000u);
  EXPECT_EQ(groups[0].kind, AppKind::app);
}

TEST(AppIds, FollowTheirRules) {
  // Characters outside the allowed set become one hyphen each, counted in characters and not
  // bytes: the four bytes of the emoji give a single one. After that, an id not starting with a
  // letter or digit gets "app-" in front, which explains the two hyphens before "ber.exe". A
  // single letter is doubled, and 255 is the longest id. That literal is split because the b would
  // otherwise be read as another hex digit of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"chrome.exe", "chrome.exe"},
      {"Microsoft Teams", "Microsoft-Teams"},
      {"x", "xx"},
      {".hidden", "app-.hidden"},
      {"", "app-"},
      {"\xC3\xBC"
       "ber.exe",
       "app--ber.exe"},
      {"a_b-c.EXE", "a_b-c.EXE"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {"\xF0\x9F\x98\x80", "app--"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(make_app_id(name), id) << name;
}

TEST(AppNames, PreferADescriptionWithoutSlashes) {
  struct Case {
    std::optional<std::string> description;
    std::string image, name;
  };
  // A description is trimmed and used unless it is blank or contains a slash of either kind, which
  // marks it as a path. Otherwise the last part of the image path is taken without its .exe in any
  // letter case. A bare ".exe" stays whole, since cutting would leave nothing, and a path ending
  // in a backslash has no last part and gives the fixed text. Long descriptions end after 120
  // characters.
  const Case cases[] = {
      {std::nullopt, "chrome.exe", "chrome"},
      {std::nullopt, "TEAMS.EXE", "TEAMS"},
      {"   ", "app.exe", "app"},
      {"  Microsoft Edge  ", "msedge.exe", "Microsoft Edge"},
      {"C:\\Tools\\x.exe", "x.exe", "x"},
      {"a/b", "y.exe", "y"},
      {std::string(200, 'd'), "z.exe", std::string(120, 'd')},
      {std::nullopt, ".exe", ".exe"},
      {std::nullopt, "", "Unknown app"},
      {std::nullopt, "C:\\dir\\", "Unknown app"},
      {std::nullopt, "C:\\Apps\\Tool.Exe", "Tool"},
      {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_display_name(c.description, c.image), c.name) << c.image;
}

// A version resource from a table of blocks.
class TableVersionInfo final : public platform::VersionInfo {
 public:
  // Holds its own copy of the blocks and so does not depend on the table it came from. A block
  // that is not there gives nullopt, while a file that is not there already fails in load.
  struct Resource final : platform::VersionResource {
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::optional<std::vector<std::uint8_t>> query(std::string_view block) const override {
      const auto it = values.find(std::string(block));
      if (it == values.end()) return std::nullopt;
      return it->second;
    }
  };
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> files;
  platform::OsResult<std::unique_ptr<platform::VersionResource>> load(std::string_view path) const override {
    const auto it = files.find(std::string(path));
    if (it == files.end()) return std::unexpected(platform::os_error("GetFileVersionInfoSizeW", 1813));
    auto resource = std::make_unique<Resource>();
    resource->values = it->second;
    return std::unique_ptr<platform::VersionResource>(std::move(resource));
  }
};

// Splits each unit into low byte and then high byte, the order Windows uses for these texts,
// whatever the machine running the test.
std::vector<std::uint8_t> utf16_value(std::u16string text) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(FileDescriptions, TryTheTranslationsThenTheFallbacks) {
  auto info = std::make_shared<TableVersionInfo>();
  const std::string desc = "\\FileDescription";
  // The translation gives the block name 040704b0, each pair of bytes read low byte first. This
  // file has no such block, so the answer has to come from the fallback 040904b0.
  info->files["german.exe"] = {{"\\VarFileInfo\\Translation", {0x07, 0x04, 0xB0, 0x04}},
                               {"\\StringFileInfo\\040904b0" + desc, utf16_value(u"Editor\0junk")}};
  // The first of the two translations leads to a description of blanks. That must not end the
  // search; the second leads to 040904e4, whose text is trimmed.
  info->files["first.exe"] = {
      {"\\VarFileInfo\\Translation", {0x07, 0x04, 0xB0, 0x04, 0x09, 0x04, 0xE4, 0x04}},
      {"\\StringFileInfo\\040704b0" + desc, utf16_value(u"  ")},
      {"\\StringFileInfo\\040904e4" + desc, utf16_value(u" Zweite ")}};
  // No translation block at all: the fallbacks are tried directly, down to the one with code page
  // 0000.
  info->files["nocp.exe"] = {{"\\StringFileInfo\\04090000" + desc, utf16_value(u"Last")}};
  info->files["blank.exe"] = {{"\\StringFileInfo\\040904b0" + desc, utf16_value(u"\t")}};
  platform::Platform windows;
  windows.version_info = info;
  EXPECT_EQ(read_file_version_info(windows, "german.exe"), "Editor");
  EXPECT_EQ(read_file_version_info(windows, "first.exe"), "Zweite");
  EXPECT_EQ(read_file_version_info(windows, "nocp.exe"), "Last");
  EXPECT_EQ(read_file_version_info(windows, "blank.exe"), std::nullopt);
  EXPECT_EQ(read_file_version_info(windows, "none.exe"), std::nullopt);
  // The file exists but its description is blank, so the name comes from the group's own name
  // without .exe.
  AppGroup group{.app_id = "blank.exe", .name = "blank.exe", .path = "blank.exe"};
  EXPECT_EQ(group_display_name(windows, group), "blank");
  // Without a path no file is looked up. The table does have a description under the name
  // german.exe, but a name is not a path, so the result is "german" and not "Editor".
  group.path = std::nullopt;
  group.name = "german.exe";
  EXPECT_EQ(group_display_name(windows, group), "german");
}

// ----- top apps

AppGroup group_of(std::string id, double cpu, std::uint64_t memory, AppKind kind = AppKind::app) {
  // The group has no path, so its display name comes from the id alone, without .exe.
  return AppGroup{.app_id = id, .name = id, .cpu_percent = cpu, .memory_bytes = memory, .kind = kind};
}

TEST(TopApps, OrderRoundAndCut) {
  const platform::Platform windows;
  const std::vector<AppGroup> groups = {group_of("b.exe", 1.25, 3'145'727), group_of("a.exe", 1.25, 1),
                                        group_of("c.exe", 1.24, 9'000'000, AppKind::system),
                                        group_of("d.exe", 0, 3'145'727, AppKind::background)};
  // The sort key is compared exactly, so "Memory" with a capital counts as unknown and falls back
  // to cpu. The tie at 1.25 goes by name and not by memory: a.exe has 1 byte and still comes
  // first. The limit of 3 cuts off d.exe, and the total of 250 is held at 100.
  const json by_cpu = top_apps_result(windows, groups, "Memory", 3, 250.0);
  // Shares are rounded to one decimal, a half upwards: 1.25 gives 1.3 and 1.24 gives 1.2. Memory
  // is cut to whole units of 1,048,576 bytes: 3,145,727 is one byte short of three and gives 2,
  // and 9,000,000 gives 8.
  EXPECT_EQ(by_cpu, json::parse(R"({"apps":[
      {"app_id":"a.exe","cpu_percent":1.3,"energy_impact":null,"kind":"app","memory_mb":0,"name":"a"},
      {"app_id":"b.exe","cpu_percent":1.3,"energy_impact":null,"kind":"app","memory_mb":2,"name":"b"},
      {"app_id":"c.exe","cpu_percent":1.2,"energy_impact":null,"kind":"system","memory_mb":8,"name":"c"}],
      "sorted_by":"cpu","total_cpu_percent":100.0})"));
  const json by_memory = top_apps_result(windows, groups, "memory", 10, 12.34);
  std::vector<std::string> order;
  for (const json& app : by_memory["apps"]) order.push_back(app["app_id"]);
  // All three kinds are listed together. b.exe and d.exe have the same memory, and b.exe comes
  // first; a limit above the number of groups simply returns them all.
  EXPECT_EQ(order, (std::vector<std::string>{"c.exe", "b.exe", "d.exe", "a.exe"}));
  EXPECT_EQ(by_memory["sorted_by"], "memory");
  EXPECT_EQ(by_memory["total_cpu_percent"], 12.3);
  // A limit of 0 gives an empty list, not an unlimited one, and the other fields are still there.
  const json none = top_apps_result(windows, groups, "disk", 0, 0);
  EXPECT_EQ(none, json::parse(R"({"apps":[],"sorted_by":"cpu","total_cpu_percent":0.0})"));
}

}  // namespace
}  // namespace mendly::app::functions
