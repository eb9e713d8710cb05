// Finding Teams, Outlook, OneDrive and Zoom: the rules over hand-made facts, the version and path
// helpers, and the version resource reader over hand-made resources.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/app/functions/windows/apps/app_status.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::functions {
namespace {

using platform::Hive;
using nlohmann::json;

// Checks how the four apps are found, without touching a real PC. Each detection case fills an
// empty FakeView with packages, registry values and executables, hands it to detect_app, and
// compares the variant, version and path that found() flattens out of the answer. The helpers for
// package names, version text, build numbers, paths and request parameters are run over inputs
// paired with wanted results. The version resource test instead changes one set of blocks step by
// step, so the order of its lines matters.
constexpr const char* kLocal = "C:\\Users\\ana\\AppData\\Local";
constexpr const char* kRoaming = "C:\\Users\\ana\\AppData\\Roaming";
constexpr const char* kTeamsDir = "C:\\Program Files\\WindowsApps\\MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe";
constexpr const char* kOlkDir = "C:\\Program Files\\WindowsApps\\Microsoft.OutlookForWindows_1.2025.129.100_x64__8wekyb3d8bbwe";
constexpr const char* kClassicOutlook = "C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE";
constexpr const char* kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
constexpr const char* kPrefs = "Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences";

// Answers from its maps alone: whatever a case does not enter is absent from the simulated PC.
// Lookups are exact, including upper and lower case, so the key paths and file paths in a case
// must be spelled just as the detection asks for them.
class FakeView final : public SystemView {
 public:
  std::map<std::string, PackageInfo> packages;
  // Keyed by hive, key path and value name. An empty value name is the key's default value, which
  // is where App Paths keeps the executable's path.
  std::map<std::tuple<Hive, std::string, std::string>, std::string> strings;
  std::map<std::tuple<Hive, std::string, std::string>, std::uint32_t> dwords;
  // An entry means the file exists, even when its ExeInfo holds neither a company nor a version.
  std::map<std::string, ExeInfo> exes;
  // Optional so that a case can take the folder away with reset().
  std::optional<std::string> local = kLocal, roaming = kRoaming;
  std::vector<std::string> program_files{"C:\\Program Files", "C:\\Program Files (x86)"};

  std::optional<PackageInfo> find_package(std::string_view family) const override {
    const auto it = packages.find(std::string(family));
    // Wrapping the value in std::optional gives both branches a common type, since a bare
    // PackageInfo and nullopt have none. The lookups below do the same.
    return it == packages.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> reg_string(Hive h, std::string_view k, std::string_view n) const override {
    const auto it = strings.find({h, std::string(k), std::string(n)});
    return it == strings.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::uint32_t> reg_dword(Hive h, std::string_view k, std::string_view n) const override {
    const auto it = dwords.find({h, std::string(k), std::string(n)});
    return it == dwords.end() ? std::nullopt : std::optional(it->second);
  }
  // No key has subkeys here, so a rule that lists them finds nothing and has to fall through to
  // its next source.
  std::vector<std::string> reg_subkeys(Hive, std::string_view) const override { return {}; }
  std::optional<ExeInfo> exe_info(std::string_view path) const override {
    const auto it = exes.find(std::string(path));
    return it == exes.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> local_app_data() const override { return local; }
  std::optional<std::string> roaming_app_data() const override { return roaming; }
  std::vector<std::string> program_files_dirs() const override { return program_files; }

  // The executable gets an empty ExeInfo on purpose. Teams is still expected to be found, so a
  // packaged install is accepted without a company name, and its version has to come from the
  // package's full name.
  void new_teams() {
    packages["MSTeams_8wekyb3d8bbwe"] = {"MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe", kTeamsDir};
    exes[std::string(kTeamsDir) + "\\ms-teams.exe"] = {};
  }
  // The registry value is in quotes while the file is entered without them, so the lookup succeeds
  // only after the quotes are taken off.
  void classic_outlook() {
    strings[{Hive::local_machine, kAppPaths, ""}] = std::string("\"") + kClassicOutlook + "\"";
    exes[kClassicOutlook] = {"Microsoft Corporation", "16.0.17928.20114"};
  }
  void new_outlook() {
    packages["Microsoft.OutlookForWindows_8wekyb3d8bbwe"] = {
        "Microsoft.OutlookForWindows_1.2025.129.100_x64__8wekyb3d8bbwe", kOlkDir};
    exes[std::string(kOlkDir) + "\\olk.exe"] = {"Microsoft Corporation", "1.0.0.0"};
  }
};

// The parts of an install that the cases compare. All three empty means the app was not found; a
// found app has at least its path, even with no variant, as with Zoom.
struct Found {
  std::optional<std::string> variant, version, exe;  // exe: the executable path
};

Found found(const std::optional<AppInstall>& install) {
  if (!install) return {};
  return {install->variant, install->version, app_exe_path(install->location)};
}

TEST(DetectApp, EachAppByItsRules) {
  const std::string teams_exe = std::string(kTeamsDir) + "\\ms-teams.exe";
  const std::string classic_teams = std::string(kLocal) + "\\Microsoft\\Teams\\current\\Teams.exe";
  const std::string per_user_onedrive = std::string(kLocal) + "\\Microsoft\\OneDrive\\OneDrive.exe";
  const std::string all_users_onedrive = "C:\\Program Files (x86)\\Microsoft OneDrive\\OneDrive.exe";
  const std::string roaming_zoom = std::string(kRoaming) + "\\Zoom\\bin\\Zoom.exe";
  const std::string program_zoom = "C:\\Program Files\\Zoom\\bin\\Zoom.exe";
  struct Case {
    const char* note;
    AppId app;
    // A std::function, because some setups capture the path strings declared above and others
    // capture nothing.
    std::function<void(FakeView&)> setup;
    Found want;
  };
  // Most refusals are built so that one fact alone can explain them: the file exists and
  // everything else about it fits. When adding a case, keep to that, or it may pass for the wrong
  // reason.
  const Case cases[] = {
      {"new Teams: the package's version, its executable inside the install folder", AppId::teams,
       [](FakeView& v) { v.new_teams(); }, {"new_teams", "25044.2208.3471.2155", teams_exe}},
      {"a package without its executable is no Teams: the classic one is looked for", AppId::teams,
       [&](FakeView& v) {
         v.new_teams();
         // The package entry stays, so find_package still answers; the missing file is what sends
         // the detection on to the classic Teams.
         v.exes.erase(teams_exe);
         v.exes[classic_teams] = {"Microsoft Corporation", "1.7.0.33761"};
       },
       {"classic_teams", "1.7.0.33761", classic_teams}},
      {"classic Teams of another maker is not Teams", AppId::teams,
       [&](FakeView& v) { v.exes[classic_teams] = {"Contoso", "1.0.0.0"}; }, {}},
      {"classic Teams needs the local app data folder", AppId::teams,
       [&](FakeView& v) {
         v.exes[classic_teams] = {"Microsoft Corporation", "1.7.0.33761"};
         // The file is in place and from the right maker, so the lost folder alone must keep it
         // from being found.
         v.local.reset();
       },
       {}},
      {"classic Outlook from App Paths, quotes taken off", AppId::outlook, [](FakeView& v) { v.classic_outlook(); },
       {"classic_outlook", "16.0.17928.20114", kClassicOutlook}},
      {"a candidate of another file name is skipped for the user's App Paths", AppId::outlook,
       [](FakeView& v) {
         v.classic_outlook();
         // Replaces the value set by classic_outlook(). OUTLOOK2.EXE exists and has the right
         // maker, so its name is the reason to skip it. The user's outlook.exe is then accepted in
         // lower case, and the answer keeps the registry's spelling.
         v.strings[{Hive::local_machine, kAppPaths, ""}] = "C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK2.EXE";
         v.exes["C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK2.EXE"] = {"Microsoft Corporation", "16.0.1.1"};
         v.strings[{Hive::current_user, kAppPaths, ""}] = "C:\\Office\\outlook.exe";
         v.exes["C:\\Office\\outlook.exe"] = {"Microsoft Corporation", "16.0.2.2"};
       },
       {"classic_outlook", "16.0.2.2", "C:\\Office\\outlook.exe"}},
      {"the machine's App Paths before the user's", AppId::outlook,
       [](FakeView& v) {
         v.classic_outlook();
         v.strings[{Hive::current_user, kAppPaths, ""}] = "C:\\Office\\outlook.exe";
         v.exes["C:\\Office\\outlook.exe"] = {"Microsoft Corporation", "16.0.2.2"};
       },
       {"classic_outlook", "16.0.17928.20114", kClassicOutlook}},
      {"InstallRoot, then ClickToRun", AppId::outlook,
       [](FakeView& v) {
         // The value names just the Office folder. The wanted path shows that
         // root\Office16\OUTLOOK.EXE is added to it.
         v.strings[{Hive::local_machine, "SOFTWARE\\Microsoft\\Office\\ClickToRun", "InstallPath"}] = "C:\\Program Files\\Microsoft Office";
         // The bracket holds a word, not digits, so it is cut from the version; the Zoom case
         // below keeps its "(34827)".
         v.exes[kClassicOutlook] = {"Microsoft Corporation", "16.0.17928.20114 (build)"};
       },
       {"classic_outlook", "16.0.17928.20114", kClassicOutlook}},
      {"only the new Outlook", AppId::outlook, [](FakeView& v) { v.new_outlook(); },
       {"new_outlook", "1.2025.129.100", std::string(kOlkDir) + "\\olk.exe"}},
      {"OneDriveTrigger with quotes, the registry's version over the file's", AppId::onedrive,
       [&](FakeView& v) {
         v.strings[{Hive::current_user, "Software\\Microsoft\\OneDrive", "OneDriveTrigger"}] = "\"" + per_user_onedrive + "\"";
         v.strings[{Hive::current_user, "Software\\Microsoft\\OneDrive", "Version"}] = "24.226.1110.0004";
         v.exes[per_user_onedrive] = {"Microsoft Corporation", "24.1.1.1"};
       },
       {"per_user", "24.226.1110.0004", per_user_onedrive}},
      {"a trigger of another file name is skipped; a Program Files copy is for all users", AppId::onedrive,
       [&](FakeView& v) {
         v.strings[{Hive::current_user, "Software\\Microsoft\\OneDrive", "OneDriveTrigger"}] = "C:\\Temp\\OneDriveSetup.exe";
         v.exes["C:\\Temp\\OneDriveSetup.exe"] = {"Microsoft Corporation", "1.0.0.0"};
         // Lies under the second Program Files folder, so the search has to go past the first one.
         v.exes[all_users_onedrive] = {"Microsoft Corporation", "24.1.1.1"};
       },
       {"all_users", "24.1.1.1", all_users_onedrive}},
      {"Zoom of another maker in the roaming folder is skipped; no variant", AppId::zoom,
       [&](FakeView& v) {
         // Another maker's program at the very path where Zoom installs for one user: name and
         // place are not enough, the company has to fit as well. The search then goes on to
         // Program Files.
         v.exes[roaming_zoom] = {"Inmatrix LLC", "18.0.0.0"};
         v.exes[program_zoom] = {"Zoom Video Communications, Inc.", "5.17.11 (34827)"};
       },
       {std::nullopt, "5.17.11 (34827)", program_zoom}},
      {"a file without a company name is not the app", AppId::zoom,
       [&](FakeView& v) { v.exes[roaming_zoom] = {std::nullopt, "6.3.11.60501"}; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A new view for each case, so that no entry leaks into the next.
    FakeView view;
    c.setup(view);
    // The last argument tells whether an install is running. It serves to choose between two
    // Outlooks, and no case here has both.
    const Found got = found(detect_app(view, c.app, [](const AppInstall&) { return false; }));
    EXPECT_EQ(got.variant, c.want.variant);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.exe, c.want.exe);
  }
}

// With both installed, the one that runs alone wins whatever the switch says. When neither or both
// run, UseNewOutlook decides: 1 picks the new one, while 0, 2 or a missing value picks the classic
// one.
TEST(DetectApp, BothOutlooksFollowTheRunningOneThenTheSwitch) {
  struct Case {
    bool classic_runs, new_runs;
    std::optional<std::uint32_t> use_new;
    const char* want;
  };
  const Case cases[] = {
      {false, false, 0, "classic_outlook"}, {false, false, 1, "new_outlook"},
      {false, false, 2, "classic_outlook"}, {false, false, std::nullopt, "classic_outlook"},
      {true, false, 1, "classic_outlook"},  {true, false, 0, "classic_outlook"},
      {false, true, 0, "new_outlook"},      {false, true, 1, "new_outlook"},
      {true, true, 0, "classic_outlook"},   {true, true, 1, "new_outlook"},
  };
  for (const Case& c : cases) {
    // 99 in the trace stands for a switch that is not set.
    SCOPED_TRACE(testing::Message() << c.classic_runs << c.new_runs << c.use_new.value_or(99));
    FakeView view;
    view.classic_outlook();
    view.new_outlook();
    if (c.use_new) view.dwords[{Hive::current_user, kPrefs, "UseNewOutlook"}] = *c.use_new;
    std::set<std::string> asked;
    const auto install = detect_app(view, AppId::outlook, [&](const AppInstall& i) {
      // A set, so the order of the questions and any repeats don't matter. Both names must be in
      // it at the end: stopping at the first running Outlook would miss that the other runs too.
      asked.insert(*i.variant);
      return *i.variant == "classic_outlook" ? c.classic_runs : c.new_runs;
    });
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(install->variant, c.want);
    EXPECT_EQ(asked, (std::set<std::string>{"classic_outlook", "new_outlook"}));
  }
  // With one Outlook there is nothing to choose: the test is not asked.
  FakeView only;
  only.classic_outlook();
  // The throw would fail the test if the question were asked even once. The bool return type has
  // to be written out, because a body that only throws would be deduced as void.
  EXPECT_TRUE(detect_app(only, AppId::outlook, [](const AppInstall&) -> bool { throw 1; }).has_value());
}

TEST(NewestPackage, GreatestVersionLaterOnTieNeverAResourceOrAShortVersion) {
  struct Case {
    const char* note;
    std::vector<std::string> names;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"numbers compared one by one, not as text", {"A_1.10.0.0_x64__p", "A_1.9.9.9_x64__p"}, "A_1.10.0.0_x64__p"},
      {"equal versions: the later name", {"A_1.2.3.4_x64__p", "A_1.2.3.4_arm64__p"}, "A_1.2.3.4_arm64__p"},
      {"a resource package never", {"A_1.0.0.0_x64__p", "A_9.0.0.0_neutral_split.scale-125_p"}, "A_1.0.0.0_x64__p"},
      {"three or five numbers never", {"A_9.0.0_x64__p", "A_9.0.0.0.0_x64__p", "A_1.0.0.0_x64__p"}, "A_1.0.0.0_x64__p"},
      {"an empty run never", {"A_9..0.0_x64__p"}, std::nullopt},
      {"six fields never", {"A_1.0.0.0_x64___p"}, std::nullopt},
      {"a run past 64 bits reads as 0", {"A_2.0.0.0_x64__p", "A_1.99999999999999999999.0.0_x64__p"}, "A_2.0.0.0_x64__p"},
      {"nothing usable", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(newest_package(c.names), c.want);
  }
}

// Leading blanks are skipped, then digits and dots are taken, plus a build number in closed
// brackets. Text that does not start with a digit gives nothing.
TEST(CleanVersionText, KeepsTheLeadingVersionOnly) {
  // The limit is 30 characters. In the long dotted case the first 30 end in "13.", and the dot
  // goes. In the bracket case the version has 28 characters, so the cut falls right after " (" and
  // both of those are trimmed.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"5.17.11 (34827)", "5.17.11 (34827)"},
      {"  1.2.3 beta", "1.2.3"},
      {"v1.2", std::nullopt},
      {"", std::nullopt},
      {"16.0.17928.20114", "16.0.17928.20114"},
      {"1.2.3 (", "1.2.3"},                                     // no closing bracket: the build is not taken
      {"1.2.3.4.5.6.7.8.9.10.11.12.13.14", "1.2.3.4.5.6.7.8.9.10.11.12.13"},  // cut at 30, the dot dropped
      {"1234567890.1234567890.123456 (1)", "1234567890.1234567890.123456"},    // cut after "(", then trimmed
      {"7", "7"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(clean_version_text(input), want);
  }
}

// The field must fit 32 unsigned bits: 4294967296 is one too many and gives no answer rather than
// wrapping to 0. A plus sign is accepted and a minus is not, and the fourth field may be missing.
TEST(WindowsBuildNumber, TheThirdField) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"10.0.22631.4460", 22631u}, {"10.0.19041", 19041u}, {"10.0.+17134.1", 17134u},
      {"10.0", std::nullopt},      {"10.0..1", std::nullopt}, {"10.0.x.1", std::nullopt},
      {"10.0.4294967296", std::nullopt}, {"10.0.-1", std::nullopt},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(windows_build_number(input), want);
  }
}

// The two comparisons fold case differently: equality treats Ä and ä as different letters, while
// the inside test treats them as the same. Swapping one for the other would change the result for
// accented user names.
TEST(AppPaths, EqualityFoldsAsciiOnlyAndInsideNeedsASeparator) {
  const AppLocation exe = ExeLocation{"C:\\Program Files\\Zoom\\Zoom.exe"};
  EXPECT_TRUE(path_equals_ignore_case(exe, "c:\\program files\\zoom\\ZOOM.EXE"));
  // The trailing blank counts: paths are compared as given, without trimming.
  EXPECT_FALSE(path_equals_ignore_case(exe, "C:\\Program Files\\Zoom\\Zoom.exe "));
  const AppLocation accented = ExeLocation{"C:\\Ärzte\\a.exe"};
  EXPECT_FALSE(path_equals_ignore_case(accented, "C:\\ärzte\\a.exe"));
  const AppLocation package = PackageLocation{"C:\\Apps\\T", "ms-teams.exe", "id"};
  // For a package, the folder and the executable's name are joined with a backslash before
  // comparing.
  EXPECT_TRUE(path_equals_ignore_case(package, "C:\\apps\\t\\MS-TEAMS.exe"));

  EXPECT_TRUE(path_is_inside("C:\\Users\\Ana\\OneDrive\\Documents", "c:\\users\\ana\\onedrive"));
  EXPECT_TRUE(path_is_inside("C:\\Users\\ÄNA\\x", "C:\\Users\\äna\\"));  // full Unicode lower-casing
  // OneDrive2 begins with the same letters as OneDrive; without the separator check it would pass
  // as a folder inside it.
  EXPECT_FALSE(path_is_inside("C:\\Users\\ana\\OneDrive2\\x", "C:\\Users\\ana\\OneDrive"));
  // A folder does not count as being inside itself.
  EXPECT_FALSE(path_is_inside("C:\\Users\\ana\\OneDrive", "C:\\Users\\ana\\OneDrive"));

  // Needs a letter, a colon and a backslash. C:x.exe is refused because Windows reads it relative
  // to the current folder of that drive.
  EXPECT_TRUE(is_drive_absolute_path("C:\\x.exe"));
  EXPECT_FALSE(is_drive_absolute_path("\\\\server\\share\\x.exe"));
  EXPECT_FALSE(is_drive_absolute_path("\\\\?\\C:\\x.exe"));
  EXPECT_FALSE(is_drive_absolute_path("C:x.exe"));
}

// A version resource by hand: blocks by name.
class HandMadeResource final : public platform::VersionResource {
 public:
  // Keyed by the sub-block path, where a single backslash is the fixed block. The match is exact,
  // so the language and code page must be asked for in lower-case hex, as in 040904e4.
  std::map<std::string, std::vector<std::uint8_t>> blocks;
  std::optional<std::vector<std::uint8_t>> query(std::string_view sub_block) const override {
    const auto it = blocks.find(std::string(sub_block));
    return it == blocks.end() ? std::nullopt : std::optional(it->second);
  }
};

// Hands out the same resource whatever path is asked for, so differences between calls come from
// the blocks or from a check on the path itself.
class HandMadeVersions final : public platform::VersionInfo {
 public:
  // While this is empty, load fails as it would for a file that has no version resource.
  std::optional<HandMadeResource> resource;
  platform::OsResult<std::unique_ptr<platform::VersionResource>> load(std::string_view) const override {
    if (!resource) return std::unexpected(platform::os_error("GetFileVersionInfoSizeW", 1813));
    // Each load returns its own copy, so the test can go on changing the blocks between calls.
    return std::make_unique<HandMadeResource>(*resource);
  }
};

// Writes each UTF-16 unit low byte first, as Windows stores it. No terminator is added, so the
// reader has to stop at the end of the block.
std::vector<std::uint8_t> utf16_block(std::u16string text) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// Builds a fixed block: signature, structure version, then the file version in two words, with the
// rest zero. Each word packs two numbers, the first in the high half: 16 and 0, then 17928 and
// 20114, which reads as 16.0.17928.20114.
std::vector<std::uint8_t> fixed_info(std::uint32_t signature, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  const std::uint32_t words[] = {signature, 0x10000, (16u << 16) | 0, (17928u << 16) | 20114};
  // Words that would run past the asked size are left out, so a short block is never written
  // beyond its end.
  for (std::size_t w = 0; w < 4 && w * 4 + 4 <= size; ++w) {
    for (std::size_t i = 0; i < 4; ++i) out[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
  }
  return out;
}

TEST(ReadCompanyAndVersion, TheFixedBlockAndTheCompanyByTheLanguageList) {
  HandMadeVersions versions;
  // No resource at all gives no answer. That differs from an empty ExeInfo, which below means that
  // the resource loaded but held nothing usable.
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe"), std::nullopt);

  versions.resource.emplace();
  // Refers into the stored resource, so the edits below are seen by the next load. Emplacing the
  // resource again would leave this reference dangling.
  auto& blocks = versions.resource->blocks;
  blocks["\\"] = fixed_info(0xFEEF04BD, 52);
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe"), (ExeInfo{std::nullopt, "16.0.17928.20114"}));
  // The resource would load here too, so the network path itself is what is refused.
  EXPECT_EQ(read_company_and_version(versions, "\\\\server\\share\\a.exe"), std::nullopt);
  // One byte short of the 52 that the structure takes: the version is dropped, yet the file still
  // counts as read.
  blocks["\\"] = fixed_info(0xFEEF04BD, 51);
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe"), (ExeInfo{}));
  // The size is right and the signature is off by one, so the version must not be trusted.
  blocks["\\"] = fixed_info(0xFEEF04BE, 52);
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe"), (ExeInfo{}));

  // Only under 0409/04E4, with no translation table: the third fixed pair finds it.
  blocks.erase("\\");
  blocks["\\StringFileInfo\\040904e4\\CompanyName"] = utf16_block(u"  Zoom Video Communications, Inc.\0junk");
  // The fixed block is gone, yet the company is found: the two are read independently. The leading
  // blanks are trimmed.
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe")->company_name, "Zoom Video Communications, Inc.");
  // The translation table comes first; a blank value there is passed over.
  blocks["\\VarFileInfo\\Translation"] = {0x07, 0x04, 0xB0, 0x04, 0x0C, 0x04, 0xB0, 0x04};  // 0407 04b0, 040c 04b0
  // The table's bytes are pairs of little-endian words: 07 04 B0 04 is language 0407 with code
  // page 04b0. This value trims to nothing, so the next pair, 040c04b0, is tried. The Zoom entry
  // under 040904e4 is still there and must lose to it.
  blocks["\\StringFileInfo\\040704b0\\CompanyName"] = utf16_block(u"   ");
  blocks["\\StringFileInfo\\040c04b0\\CompanyName"] = utf16_block(u"Soci\u00e9t\u00e9");
  // The é is one UTF-16 unit and comes back as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(read_company_and_version(versions, "C:\\a.exe")->company_name, "Soci\xC3\xA9t\xC3\xA9");
}

TEST(MakerSupport, TheBuildTable) {
  // The two installs differ in nothing but the variant, so that alone moves the answer.
  const AppInstall classic{.version = {}, .location = ExeLocation{"C:\\o.exe"}, .variant = "classic_outlook", .app = AppId::outlook};
  const AppInstall fresh{.version = {}, .location = ExeLocation{"C:\\o.exe"}, .variant = "new_outlook", .app = AppId::outlook};
  struct Case {
    std::uint32_t build;
    bool teams, classic_outlook, new_outlook, no_outlook, onedrive;
  };
  // In each row a PC without Outlook gets the same answer as the new Outlook, as at 17134, where
  // the classic one is supported and the other two are not. Teams asks for a later build than the
  // new Outlook: 18363 is enough for Outlook but not for Teams.
  const Case cases[] = {
      {18363, false, true, true, true, true},
      {17134, false, true, false, false, true},
      {19041, true, true, true, true, true},
      {10239, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    EXPECT_EQ(maker_supports_build(AppId::teams, std::nullopt, c.build), c.teams);
    EXPECT_EQ(maker_supports_build(AppId::outlook, classic, c.build), c.classic_outlook);
    EXPECT_EQ(maker_supports_build(AppId::outlook, fresh, c.build), c.new_outlook);
    EXPECT_EQ(maker_supports_build(AppId::outlook, std::nullopt, c.build), c.no_outlook);
    EXPECT_EQ(maker_supports_build(AppId::onedrive, std::nullopt, c.build), c.onedrive);
    // Zoom shares OneDrive's column, since both give the same answers for these builds.
    EXPECT_EQ(maker_supports_build(AppId::zoom, std::nullopt, c.build), c.onedrive);
  }
  // An unknown Windows build counts as supported, so a failed lookup does not tell the user that
  // the PC is too old.
  EXPECT_TRUE(maker_supports_build(AppId::teams, std::nullopt, std::nullopt));
}

// Key and value are matched letter for letter, without trimming or case folding, and other keys
// are ignored. A missing key, a number and an unknown id give the same error as a misspelt one.
TEST(AppParam, ExactIdsOnly) {
  EXPECT_EQ(parse_app_param(json{{"app", "onedrive"}}), AppId::onedrive);
  EXPECT_EQ(parse_app_param(json{{"app", "zoom"}, {"other", 1}}), AppId::zoom);
  for (const json& params : {json{{"app", "Teams"}}, json::object(), json{{"app", 3}}, json{{"app", " teams"}},
                             json{{"App", "teams"}}, json{{"app", "slack"}}}) {
    SCOPED_TRACE(params.dump());
    const auto refused = parse_app_param(params);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), make_tool_error("bad_params", "Choose Microsoft Teams, Outlook, OneDrive or Zoom."));
  }
  // A name that ends in s takes the apostrophe alone.
  EXPECT_EQ(possessive("Microsoft Teams"), "Microsoft Teams'");
  EXPECT_EQ(possessive("Zoom"), "Zoom's");
  EXPECT_EQ(possessive("OneDrive"), "OneDrive's");
}

}  // namespace
}  // namespace mendly::app::functions
