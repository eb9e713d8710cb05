// apps.app_status on small simulated PCs: the four records, the build table, an unreadable
// process list and a cache walk slower than the wait.
#include <gtest/gtest.h>

#include <thread>

#include "apps_pc_fixture.h"
#include "mendly/app/functions/windows/apps/app_status.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::core::testing {
namespace {

using platform::Hive;
using namespace std::chrono_literals;
using nlohmann::json;

// Builds small simulated PCs and compares the JSON that app_status_result makes of them, whole or
// field by field, with fixed records. status_pc lays files, version resources and registry values
// on top of teams_pc; open_pc turns the builder into a Platform, and record spells out one
// expected app entry. Two FileSystem wrappers, one slow and one recording, replace the platform's
// own file system before the code under test gets it. A cache walk can outlast the call that began
// it, so the fixture waits for such workers after each test.
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kOneDrive = "C:\\Users\\ana\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe";
constexpr const char* kZoom = "C:\\Users\\ana\\AppData\\Roaming\\Zoom\\bin\\Zoom.exe";

// Without a build this function writes no CurrentVersion values, and the report's macos field
// becomes "unknown". The default documents path lies inside the Business1 UserFolder, so
// folders_in_onedrive comes out true; pass a path outside it to get false.
platform::sim::SimPcBuilder status_pc(const TeamsPcShape& shape, std::optional<std::string> build,
                                      std::string documents = "C:\\Users\\ana\\OneDrive - Contoso\\Documents") {
  platform::sim::SimProfile profile;
  profile.version_resources.push_back({.path = kOneDrive, .file_version = std::array<std::uint16_t, 4>{24, 1, 2, 3},
                                       .translations = {0x04B00409},
                                       .strings = {{"040904b0", {{"CompanyName", "Microsoft Corporation"}}}}});
  // There is no translation entry here, just a string table under 040904e4, and exe_info is still
  // expected to find the company name. The four numbers become the version text 6.3.11.60501.
  profile.version_resources.push_back({.path = kZoom, .file_version = std::array<std::uint16_t, 4>{6, 3, 11, 60501},
                                       .translations = {},
                                       .strings = {{"040904e4", {{"CompanyName", "Zoom Video Communications, Inc."}}}}});
  // The profile is moved away here, so both version resources have to be in it before this call.
  auto pc = teams_pc(shape, std::move(profile));
  pc.file({.path = kOneDrive, .text = "MZ"})
      .file({.path = kZoom, .text = "MZ"})
      .known_folder(platform::KnownFolder::documents, std::move(documents))
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive", "Version", "24.226.1110.0004")
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive\\Accounts\\Root", "UserFolder", "C:\\")
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive\\Accounts\\Business1", "UserFolder",
              "C:\\Users\\ana\\OneDrive - Contoso");
  // The reported version is put together from these four values: 10, 0, "18363" and 1 give
  // 10.0.18363.1. The build is a string value while the other three are DWORDs, as on a real PC.
  if (build) {
    pc.dword(Hive::local_machine, kCurrentVersion, "CurrentMajorVersionNumber", 10)
        .dword(Hive::local_machine, kCurrentVersion, "CurrentMinorVersionNumber", 0)
        .string(Hive::local_machine, kCurrentVersion, "CurrentBuildNumber", *build)
        .dword(Hive::local_machine, kCurrentVersion, "UBR", 1);
  }
  return pc;
}

// The json parameters take nullptr for JSON null, which the report uses for what is unknown or
// does not apply. Whole objects are compared, so a field added to the report has to be added here
// as well.
json record(const char* app, bool installed, json variant, json version, json running, bool supported,
            json cache_mb = nullptr, json in_onedrive = nullptr) {
  return json{{"app", app},           {"installed", installed},
              {"variant", variant},   {"version", version},
              {"running", running},   {"maker_supports_this_macos", supported},
              {"cache_mb", cache_mb}, {"folders_in_onedrive", in_onedrive}};
}

// Listing a folder takes its time, as a large profile's cache does.
class SlowListing final : public platform::FileSystem {
 public:
  explicit SlowListing(std::shared_ptr<platform::FileSystem> inner) : inner_(std::move(inner)) {}
  // Questions about a single path pass straight through; list alone is delayed, so looking up one
  // file stays quick while a walk over folders runs late.
  platform::OsResult<platform::FileFacts> facts(std::string_view p, platform::Follow f) const override {
    return inner_->facts(p, f);
  }
  platform::OsResult<std::vector<platform::DirEntry>> list(std::string_view folder) const override {
    // The delay applies to each listing, so a walk over nested folders pays it again for every
    // folder. One listing already takes ten times the 30 ms cache_wait used with this class.
    std::this_thread::sleep_for(300ms);
    return inner_->list(folder);
  }
  platform::OsResult<std::unique_ptr<platform::ExclusiveFile>> open_exclusive(std::string_view p) override {
    return inner_->open_exclusive(p);
  }
  platform::OsResult<void> move(std::string_view a, std::string_view b) override { return inner_->move(a, b); }
  platform::OsResult<void> create_folder(std::string_view p, platform::Parents parents) override {
    return inner_->create_folder(p, parents);
  }
  platform::OsResult<void> remove_empty_folder(std::string_view p) override { return inner_->remove_empty_folder(p); }
  platform::OsResult<void> remove_tree(std::string_view p) override { return inner_->remove_tree(p); }
  platform::OsResult<std::string> read_file(std::string_view p, std::uint64_t max) const override {
    return inner_->read_file(p, max);
  }

 private:
  // Shared, because the wrapper takes the place of the file system it wraps: once the platform's
  // pointer is overwritten, this one keeps the inner object alive.
  std::shared_ptr<platform::FileSystem> inner_;
};

class AppStatus : public SimPcTest {
 protected:
  // A walk that was given up on may still be running on its own thread. Waiting here, for at most
  // five seconds, keeps it from running on into the next test, and a worker that does not end in
  // that time fails the test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
};

TEST_F(AppStatus, FourRecordsByTheBuildTable) {
  const platform::Platform windows = open_pc(status_pc({}, "18363"));
  // Key order inside an object does not matter, but the apps array has to come as teams, outlook,
  // onedrive, zoom. Build 18363 splits the table: it is too old for Teams and new enough for the
  // other three. Outlook gets a verdict even though it is not installed.
  EXPECT_EQ(functions::app_status_result(windows), json::parse(R"({"macos":"10.0.18363.1","apps":[
      {"app":"teams","installed":true,"variant":"new_teams","version":"25044.2208.3471.2155","running":true,
       "maker_supports_this_macos":false,"cache_mb":7,"folders_in_onedrive":null},
      {"app":"outlook","installed":false,"variant":null,"version":null,"running":false,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":null},
      {"app":"onedrive","installed":true,"variant":"per_user","version":"24.226.1110.0004","running":false,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":true},
      {"app":"zoom","installed":true,"variant":null,"version":"6.3.11.60501","running":false,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":null}]})"));

  // With no caches the walk finishes and finds nothing, so cache_mb is 0; null is kept for a size
  // that is not known. Going from 18363 down to 17134 crosses Outlook's minimum but not
  // OneDrive's.
  const json older = functions::app_status_result(open_pc(status_pc({.caches = false}, "17134")));
  EXPECT_EQ(older["apps"][0], record("teams", true, "new_teams", "25044.2208.3471.2155", true, false, 0));
  EXPECT_EQ(older["apps"][1]["maker_supports_this_macos"], false);  // no Outlook: the new one's minimum
  EXPECT_EQ(older["apps"][2]["maker_supports_this_macos"], true);

  // Documents outside OneDrive: the account at the drive's root (three characters) does not count.
  const json outside = functions::app_status_result(open_pc(status_pc({}, "22631", "C:\\Users\\ana\\Documents")));
  // This Documents path starts with C:\, so counting the Root account's folder as a parent would
  // turn the answer into true.
  EXPECT_EQ(outside["apps"][2]["folders_in_onedrive"], false);
}

// Every file and version resource the standard view reads goes through these, so a test can see
// which paths reached them.
class RecordingFiles final : public platform::FileSystem {
 public:
  explicit RecordingFiles(std::shared_ptr<platform::FileSystem> inner) : inner_(std::move(inner)) {}
  // Mutable because facts is const and still has to add to it. Paths stand in call order, repeats
  // included.
  mutable std::vector<std::string> asked;
  platform::OsResult<platform::FileFacts> facts(std::string_view p, platform::Follow f) const override {
    // Noted before the call is passed on, so a path that does not exist is recorded too.
    asked.emplace_back(p);
    return inner_->facts(p, f);
  }
  platform::OsResult<std::vector<platform::DirEntry>> list(std::string_view folder) const override {
    return inner_->list(folder);
  }
  platform::OsResult<std::unique_ptr<platform::ExclusiveFile>> open_exclusive(std::string_view p) override {
    return inner_->open_exclusive(p);
  }
  platform::OsResult<void> move(std::string_view a, std::string_view b) override { return inner_->move(a, b); }
  platform::OsResult<void> create_folder(std::string_view p, platform::Parents parents) override {
    return inner_->create_folder(p, parents);
  }
  platform::OsResult<void> remove_empty_folder(std::string_view p) override { return inner_->remove_empty_folder(p); }
  platform::OsResult<void> remove_tree(std::string_view p) override { return inner_->remove_tree(p); }
  platform::OsResult<std::string> read_file(std::string_view p, std::uint64_t max) const override {
    return inner_->read_file(p, max);
  }

 private:
  std::shared_ptr<platform::FileSystem> inner_;
};

TEST_F(AppStatus, TheStandardViewChecksDriveAbsolutePathsOnly) {
  auto pc = status_pc({}, "22631");
  // The user's own App Paths name Outlook on another computer; nothing else names one.
  pc.string(Hive::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE", "",
            "\\\\fileserver\\office\\OUTLOOK.EXE");
  platform::Platform windows = open_pc(pc);
  auto files = std::make_shared<RecordingFiles>(windows.file_system);
  // The swap comes before the view is built, so the view's questions go through the recorder. The
  // separate files pointer keeps the concrete type, which is needed to read asked afterwards.
  windows.file_system = files;
  const functions::StandardSystemView view(windows);
  EXPECT_EQ(view.exe_info("\\\\fileserver\\office\\OUTLOOK.EXE"), std::nullopt);
  // The prefix alone rules this path out: the rest names the same Zoom.exe that exe_info reads
  // further down.
  EXPECT_EQ(view.exe_info("\\\\?\\C:\\Users\\ana\\AppData\\Roaming\\Zoom\\bin\\Zoom.exe"), std::nullopt);
  // The App Paths entry is Outlook's one trace on this PC and points at a network share, so
  // detection has to end empty without asking the server.
  EXPECT_EQ(functions::detect_app(view, functions::AppId::outlook, nullptr), std::nullopt);
  for (const std::string& path : files->asked) EXPECT_TRUE(functions::is_drive_absolute_path(path)) << path;
  // A folder is no executable; a file without a version resource is one, with nothing known of it.
  EXPECT_EQ(view.exe_info("C:\\Users\\ana\\AppData\\Roaming"), std::nullopt);
  EXPECT_EQ(view.exe_info(kTeamsExe), functions::ExeInfo{});
  EXPECT_EQ(view.exe_info(kZoom), (functions::ExeInfo{"Zoom Video Communications, Inc.", "6.3.11.60501"}));
  // The lookup key is the package family name: name and publisher id. The answer carries the full
  // name, where version and architecture stand between the two; the 25044.2208.3471.2155 in the
  // Teams record is that version part.
  EXPECT_EQ(view.find_package("MSTeams_8wekyb3d8bbwe"),
            (functions::PackageInfo{"MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe", kTeamsInstall}));
  // Same publisher id as Teams under another name, so a match on the publisher part alone would
  // show up here.
  EXPECT_EQ(view.find_package("Nobody_8wekyb3d8bbwe"), std::nullopt);
}

TEST_F(AppStatus, UnknownVersionListAndCacheLeaveTheRestReported) {
  const auto pc = open_sim(status_pc({}, std::nullopt));
  ASSERT_NE(pc, nullptr);
  platform::Platform windows = platform::sim::make_sim_platform(*pc);
  platform::sim::sim_fail_snapshots(windows, 0, 1);
  windows.file_system = std::make_shared<SlowListing>(windows.file_system);
  // One listing takes 300 ms and the wait ends after 30 ms, so Teams' size comes back as null,
  // although the same caches give 7 when there is time.
  const json status = functions::app_status_result(windows, {.cache_wait = 30ms});
  EXPECT_EQ(status["macos"], "unknown");
  // With the process list unreadable, running is null, not false, for an installed app. An unknown
  // build counts as supported, where 18363 gave false for Teams.
  EXPECT_EQ(status["apps"][0], record("teams", true, "new_teams", "25044.2208.3471.2155", nullptr, true));
  // Not being installed settles the question of running: false, even though the list could not be
  // read.
  EXPECT_EQ(status["apps"][1], record("outlook", false, nullptr, nullptr, false, true));
  EXPECT_EQ(status["apps"][2]["running"], nullptr);
  EXPECT_EQ(status["apps"][3]["running"], nullptr);
}

TEST_F(AppStatus, NothingInstalled) {
  platform::sim::SimPcBuilder pc;
  platform::sim::SimProcess own{.pid = kOwnPid, .parent_pid = 4, .session_id = 1, .name = "mendly-desktop.exe"};
  own.own = true;
  pc.user("ana").process(own);
  const json status = functions::app_status_result(open_pc(pc), {.cache_wait = 30ms});
  // The four records form a JSON array, not an object, because none of them is a pair that begins
  // with a string. Here the process list is readable and cache_mb is null because there is no app
  // to measure, not because the wait ran out.
  EXPECT_EQ(status, (json{{"macos", "unknown"},
                          {"apps", {record("teams", false, nullptr, nullptr, false, true),
                                    record("outlook", false, nullptr, nullptr, false, true),
                                    record("onedrive", false, nullptr, nullptr, false, true),
                                    record("zoom", false, nullptr, nullptr, false, true)}}}));
}

}  // namespace
}  // namespace mendly::app::core::testing
