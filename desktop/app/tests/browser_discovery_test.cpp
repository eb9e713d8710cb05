// Finding the browsers and their profiles on small simulated PCs: App Paths, Program Files, the
// per-user copies, running processes, the makers' names, Chromium's profile folders and
// Firefox's Profiles folder with profiles.ini.
#include <gtest/gtest.h>

#include "mendly/app/functions/windows/browser/discovery.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::Browser;
using functions::BrowserProfile;
using functions::ProfileKind;
using platform::Hive;

// The profile folders of the simulated user "ana", the same name the tests pass to the builder.
// find hands the first two to find_browser as the local and roaming roots, and the two data paths
// lie beneath them, so a file a test puts there is reached only while all four agree.
constexpr const char* kLocal = "C:\\Users\\ana\\AppData\\Local";
constexpr const char* kRoaming = "C:\\Users\\ana\\AppData\\Roaming";
constexpr const char* kChromeData = "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data";
constexpr const char* kFirefoxData = "C:\\Users\\ana\\AppData\\Roaming\\Mozilla\\Firefox";

// Gives an executable a version resource that names its maker. The string table key 040904b0 and
// the translation 0x04B00409 are the same pair, language 0409 and code page 04b0, with the
// language in the low word of the number. Both have to change together, as the translation tells a
// reader which table holds CompanyName.
platform::sim::SimVersionResource made_by(std::string path, std::string company) {
  return {.path = std::move(path),
          .file_version = std::array<std::uint16_t, 4>{131, 0, 0, 1},
          .translations = {0x04B00409},
          .strings = {{"040904b0", {{"CompanyName", std::move(company)}}}}};
}

class BrowserDiscovery : public SimPcTest {
 protected:
  // Opens the simulated PC anew on each call, so one builder can serve several browsers and
  // process lists within a test. Leaving out the processes stands for "no process list could be
  // had", which differs from a list without a match.
  functions::BrowserInstall find(const platform::sim::SimPcBuilder& pc, Browser browser,
                                 const std::optional<functions::RunningApps>& processes = std::nullopt) {
    windows_ = open_pc(pc);
    // The view is made from windows_, so the platform has to be assigned first.
    view_ = std::make_unique<functions::StandardSystemView>(windows_);
    const functions::BrowserSystem system{*view_, *windows_.file_system};
    return functions::find_browser(system, browser, kLocal, kRoaming, processes);
  }

  // Declared before view_ and therefore destroyed after it, since members go in reverse order: the
  // view never outlives the platform it was made from.
  platform::Platform windows_;
  std::unique_ptr<functions::StandardSystemView> view_;
};

functions::ProcessSample browser_process(std::string name, std::string path, std::uint32_t session) {
  functions::ProcessSample p;
  p.name = std::move(name);
  p.path = std::move(path);
  p.session_id = session;
  return p;
}

TEST_F(BrowserDiscovery, ExecutablesComeFromAppPathsInstallFoldersPerUserCopiesAndRunningProcesses) {
  const std::string program_chrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  const std::string user_chrome = std::string(kLocal) + "\\Google\\Chrome\\Application\\chrome.exe";
  const std::string user_edge = std::string(kLocal) + "\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string quoted_brave = "C:\\Apps\\Brave Browser\\brave.exe";
  const std::string odd_firefox = "C:\\Tools\\FF\\firefox.exe";
  // The version resources have to be complete before the profile is moved into the builder below.
  platform::sim::SimProfile profile;
  // A chrome.exe of another maker in Program Files is passed over for the per-user copy.
  profile.version_resources.push_back(made_by(program_chrome, "Totally Legit Software"));
  profile.version_resources.push_back(made_by(user_chrome, "Google LLC"));
  profile.version_resources.push_back(made_by(user_edge, "Microsoft Corporation"));
  profile.version_resources.push_back(made_by(quoted_brave, "Brave Software, Inc."));
  profile.version_resources.push_back(made_by(odd_firefox, "Mozilla Corporation"));
  platform::sim::SimPcBuilder pc(std::move(profile));
  pc.user("ana")
      .file({.path = program_chrome, .text = "MZ"})
      .file({.path = user_chrome, .text = "MZ"})
      .file({.path = user_edge, .text = "MZ"})
      .file({.path = quoted_brave, .text = "MZ"})
      .file({.path = odd_firefox, .text = "MZ"})
      .file({.path = "C:\\Program Files\\Mozilla Firefox\\firefox.exe", .folder = true})
      .string(Hive::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\brave.exe", "",
              "  \"" + quoted_brave + "\" ");

  EXPECT_EQ(find(pc, Browser::chrome).exe, user_chrome);
  // Edge has no per-user copy: the file there is not looked at.
  EXPECT_EQ(find(pc, Browser::edge).exe, std::nullopt);
  // The registry value carries blanks and quotes around the path, and the path itself holds a
  // blank. The result must be the bare path: only the outer blanks and quotes go.
  EXPECT_EQ(find(pc, Browser::brave).exe, quoted_brave);

  // Without a process list `running` is absent; with one, the browser of this session counts.
  auto firefox = find(pc, Browser::firefox);
  // odd_firefox is on the disk and has the right maker, but it lies outside the install folders
  // and no App Paths entry names it. Until a process list is given, nothing leads to it.
  EXPECT_EQ(firefox.exe, std::nullopt);  // a folder named firefox.exe is never taken
  EXPECT_FALSE(firefox.running.has_value());
  // Two Firefox processes in different sessions. The first has its name in capitals, so the match
  // on the name must ignore case; the second must drop out by its session alone.
  functions::RunningApps apps{.processes = {browser_process("FIREFOX.EXE", odd_firefox, 1),
                                            browser_process("firefox.exe", "C:\\Other\\firefox.exe", 2)},
                              .session_id = 1};
  firefox = find(pc, Browser::firefox, apps);
  // A path learned from a process comes back in lower case, unlike the paths from the registry and
  // the folders above, which keep their spelling.
  EXPECT_EQ(firefox.exe, "c:\\tools\\ff\\firefox.exe");
  EXPECT_EQ(firefox.running, (std::set<std::string>{"c:\\tools\\ff\\firefox.exe"}));
  apps.session_id = 3;  // only another user's Firefox runs
  firefox = find(pc, Browser::firefox, apps);
  // The list was there but held nothing for session 3: running is present and empty, not absent.
  // The assertion also guards the dereference on the next line.
  ASSERT_TRUE(firefox.running.has_value());
  EXPECT_TRUE(firefox.running->empty());
  EXPECT_EQ(firefox.exe, std::nullopt);
}

TEST_F(BrowserDiscovery, ChromiumProfilesAreDefaultAndProfileFoldersWithPreferences) {
  platform::sim::SimPcBuilder pc;
  pc.user("ana");
  const std::string data = kChromeData;
  // Five of these eight names count. "Guest Profile" and "System Profile" do not begin with
  // "Profile ", and "profile 3" fails because case matters.
  for (const char* name : {"Default", "Profile 1", "Profile 12", "Profile 2", "Guest Profile", "System Profile",
                           "profile 3", "Profile "}) {
    pc.file({.path = data + "\\" + name + "\\Preferences", .text = "{}"});
  }
  // Three folders with acceptable names that fail by their content. Following the link would list
  // the Default profile a second time under another path.
  pc.file({.path = data + "\\Profile 4\\Cache\\data_0", .text = "x"})                // no Preferences
      .file({.path = data + "\\Profile 5", .link = data + "\\Default"})               // a link
      .file({.path = data + "\\Profile 6\\Preferences\\x", .text = "a folder"});      // not a file
  // The test adds no chrome.exe: profiles are found from the user-data folder alone, whether or
  // not an executable turns up.
  const auto chrome = find(pc, Browser::chrome);
  std::vector<std::string> paths;
  for (const BrowserProfile& profile : chrome.profiles) {
    EXPECT_EQ(profile.kind, ProfileKind::chromium);
    paths.push_back(profile.path);
  }
  // "Profile " itself is longer than seven bytes and begins with the eight: a profile, and first
  // of them in path order (a shorter name before the names it begins).
  EXPECT_EQ(paths, (std::vector<std::string>{data + "\\Default\\Preferences", data + "\\Profile \\Preferences",
                                             data + "\\Profile 1\\Preferences", data + "\\Profile 12\\Preferences",
                                             data + "\\Profile 2\\Preferences"}));
  EXPECT_TRUE(find(pc, Browser::edge).profiles.empty());  // a missing user-data folder is no error
}

TEST_F(BrowserDiscovery, FirefoxProfilesComeFromProfilesThenAbsolutePathLines) {
  const std::string data = kFirefoxData;
  const std::string elsewhere = "C:\\Users\\ana\\Portable\\ff-profile";
  platform::sim::SimPcBuilder pc;
  // Under Profiles, either prefs.js or permissions.sqlite makes a folder a profile; times.json
  // alone does not, and a link is passed over. In profiles.ini the relative, indented and UNC
  // lines yield nothing, which leaves three absolute lines: two spellings of the portable folder
  // and one for only-db.
  pc.user("ana")
      .file({.path = data + "\\Profiles\\x7k2m9qa.default-release\\prefs.js", .text = "//"})
      .file({.path = data + "\\Profiles\\only-db\\permissions.sqlite", .text = ""})
      .file({.path = data + "\\Profiles\\empty\\times.json", .text = "{}"})
      .file({.path = data + "\\Profiles\\linked", .link = elsewhere})
      .file({.path = "C:\\Users\\ana\\Outside\\rel\\prefs.js", .text = "//"})
      .file({.path = elsewhere + "\\prefs.js", .text = "//"})
      .file({.path = data + "\\profiles.ini",
             .text = "[Profile0]\r\nPath=Profiles/x7k2m9qa.default-release\r\r\n"
                     "Path=../../Outside/rel\n"
                     "Path=C:/Users/ana/Portable/ff-profile/\r\n"
                     "Path=C:\\Users\\ana\\Portable\\ff-profile\n"
                     "Path=C:/Users/ana/AppData/Roaming/Mozilla/Firefox/Profiles/only-db\n"
                     " Path=C:\\Users\\ana\\Outside\\rel\n"
                     "Path=\\\\fileserver\\profiles\\ana\n"});
  const auto firefox = find(pc, Browser::firefox);
  std::vector<std::string> paths;
  for (const BrowserProfile& profile : firefox.profiles) {
    EXPECT_EQ(profile.kind, ProfileKind::firefox);
    paths.push_back(profile.path);
  }
  // The folders under Profiles come first, in path order, then what profiles.ini adds. only-db is
  // not repeated for its absolute line. The portable folder is listed once, in the spelling of its
  // first line, so the closing slash stays as a backslash. It is the target of the skipped link
  // too, and gets in only through profiles.ini.
  EXPECT_EQ(paths, (std::vector<std::string>{data + "\\Profiles\\only-db", data + "\\Profiles\\x7k2m9qa.default-release",
                                             "C:\\Users\\ana\\Portable\\ff-profile\\"}));
}

TEST(BrowserDiscoveryRules, ProfilesIniPathsTakeDrivePathsOnly) {
  struct Case {
    const char* note;
    const char* line;
    std::vector<std::string> want;
  };
  // Each text is a whole profiles.ini as far as the function is concerned; no section header is
  // needed. The last case holds two lines, one refused for its lower-case key and the other for
  // the blank before it.
  const Case cases[] = {
      {"forward slashes become backslashes", "Path=C:/Users/ana/p\n", {"C:\\Users\\ana\\p"}},
      {"CR LF and one more CR are dropped", "Path=D:\\p\r\r\n", {"D:\\p"}},
      {"a relative path is never taken", "Path=Profiles/abc.default\n", {}},
      {"a UNC path would reach another computer", "Path=\\\\server\\share\\p\n", {}},
      {"the same with forward slashes", "Path=//server/share/p\n", {}},
      {"a device path", "Path=\\\\?\\C:\\p\n", {}},
      {"a drive without a root", "Path=C:p\n", {}},
      {"the key is case-sensitive and unindented", "path=C:\\a\n Path=C:\\b\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(functions::profiles_ini_paths(c.line), c.want);
  }
}

TEST(BrowserDiscoveryRules, PathsCompareByComponents) {
  // Slash direction, doubled separators and a closing separator make no difference, but the next
  // line shows that case does.
  EXPECT_TRUE(functions::same_path_components("C:\\a\\b\\", "C:/a//b"));
  EXPECT_FALSE(functions::same_path_components("C:\\a\\B", "C:\\a\\b"));
  EXPECT_TRUE(functions::path_order_less("C:\\d\\Default", "C:\\d\\Profile 1"));
  // Components compare as text, not as numbers: "1" sorts before "2", so 10 comes before 2.
  EXPECT_TRUE(functions::path_order_less("C:\\d\\Profile 10", "C:\\d\\Profile 2"));
  EXPECT_TRUE(functions::path_order_less("C:\\d\\a", "C:\\d\\a b"));  // by component, not by byte of "\"
  // Comparing raw bytes would turn this round, as a blank (0x20) is less than a backslash (0x5C).
  // By component, "a" against "a b" decides before "z" is looked at.
  EXPECT_TRUE(functions::path_order_less("C:\\d\\a\\z", "C:\\d\\a b"));
}

}  // namespace
}  // namespace mendly::app::core::testing
