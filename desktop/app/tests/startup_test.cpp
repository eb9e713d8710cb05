// Startup entries: the approval rule, naming, cleaning and grouping on hand-made entries; the
// packaged-task names from manifests and resource strings; then collecting and changing entries
// on small simulated PCs and on the laptop.
#include "mendly/app/functions/windows/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;
using Bytes = std::vector<std::uint8_t>;

// Tests the startup code at two levels. The plain tests hand made-up values and small lambdas
// straight to the rule functions, so no PC is involved. The fixture tests turn a JSON profile into
// a simulated PC, make a platform over it and call the listing and changing functions on that.
// Inside one test the PC keeps its registry from call to call, so later checks depend on what
// earlier calls wrote. After a change the tests read the registry directly as well as the returned
// answer, because an answer alone would not show a stray or missing write.
constexpr std::string_view kApprovedRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Parent key of the packaged tasks. A package family and a task id follow as subkeys, and the
// task's key holds a State value. The hive is not part of the text, since the registry calls take
// it as a separate argument.
constexpr std::string_view kTasks =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData";

// Stores exactly the bytes given, with no padding to a full record, so the cases can build records
// of one byte or of none.
RegValue binary(std::string name, Bytes bytes) {
  return {std::move(name), RegBytes{std::move(bytes)}};
}

// An entry is off only when its approval value is REG_BINARY, has at least one byte and that byte
// is odd: 3 is binary 11, so off, while 2 is 10 and 6 is 110, so on. Whatever cannot be read that
// way leaves the entry on.
TEST(StartupApproval, TheLowestBitOfTheFirstByteDecides) {
  struct Case {
    const char* note;
    std::vector<RegValue> approved;
    bool enabled;
  };
  // In the last row the search stops at the REG_DWORD named APP. It holds no usable record, so the
  // answer is on, although the binary value after it would have said off.
  const Case cases[] = {
      {"03 is off", {binary("App", {3, 0, 0, 0})}, false},
      {"02 is on", {binary("App", {2, 0, 0, 0})}, true},
      {"06 is on", {binary("App", {6})}, true},
      {"no value", {binary("Other", {3})}, true},
      {"a REG_DWORD value", {{"App", RegDword{3}}}, true},
      {"an empty REG_BINARY value", {binary("App", {})}, true},
      {"names compare without ASCII case", {binary("app", {3})}, false},
      {"the first value of the name decides, whatever its type", {{"APP", RegDword{3}}, binary("app", {3})}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(startup_approved_enabled(c.approved, "App"), c.enabled);
  }
}

// Characters outside the accepted set do not survive, runs of blanks shrink to one and the ends
// are trimmed: "Photo|Tool:  Pro" keeps a single space at each gap. Accented letters, brackets,
// dots, plus signs, apostrophes, underscores and hyphens stay. A name made only of symbols becomes
// empty, which callers must be ready for.
TEST(StartupNames, CleanedToShortSafeText) {
  // Longer than the limit of 120. The letters are ASCII, so this case fixes the length but does
  // not tell bytes from characters.
  const std::string letters150(150, 'a');
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Acme\u2122 Updater\u00A9", "Acme Updater"},
      {"Photo|Tool:  Pro", "Photo Tool Pro"},
      {letters150, std::string(120, 'a')},
      {"\t Caf\u00E9 (Beta) 2.0+ \n", "Caf\u00E9 (Beta) 2.0+"},
      {"\u00AE\u2122", ""},
      {"#$%", ""},
      {"Zo\u00EB's_App-1", "Zo\u00EB's_App-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_startup_name(c.in), c.want);
  }
}

// The defaults give an enabled entry from the user's Run key with no command, so a grouping test
// depends only on the name, source and state it spells out.
StartupEntry entry(std::string name, StartupSource source = StartupSource::UserRun, bool enabled = true) {
  return StartupEntry{.name = std::move(name), .command = std::nullopt, .task_state = std::nullopt,
                      .enabled = enabled, .source = source};
}

// Entries whose cleaned names match in lower case become one item. The item is on if one of its
// entries is on, is for all users if one of them is, and is a helper only if all of them count as
// Windows programs.
TEST(StartupGrouping, OneItemPerNameSortedByLowerCaseBytes) {
  const std::vector<StartupEntry> entries = {
      entry("Zoom"),
      entry("adobe"),
      entry("\u00C1bc"),
      entry("ZOOM.lnk", StartupSource::CommonStartupFolder),
      entry("Chat", StartupSource::UserRun, false),
      entry("Chat.lnk", StartupSource::CommonStartupFolder, true),
      entry("Tool.exe"),
      entry("#"),
  };
  // Names as the folder rule gives them; every Run entry but Zoom counts as a Windows program.
  const auto naming = [](const StartupEntry& e) {
    // Stands in for the real naming step. Cutting at the last dot turns "ZOOM.lnk" into "ZOOM",
    // which then meets "Zoom" once both are in lower case.
    const bool folder = e.source == StartupSource::CommonStartupFolder;
    std::string name = folder ? e.name.substr(0, e.name.rfind('.')) : e.name;
    // "###" cleans to nothing, which forces the fallback to the entry's own name for "Tool.exe".
    return StartupIdentity{name == "Tool.exe" ? "###" : name, !folder && e.name != "Zoom"};
  };
  // Eight entries give five items: 0 and 3 join as Zoom, 4 and 5 as Chat, 1, 2 and 6 stand alone,
  // and 7 is dropped. The numbers an item keeps are positions in this input vector, so they mean
  // something only together with it.
  const auto items = group_startup_entries(entries, naming);
  ASSERT_EQ(items.size(), 5u) << "an entry whose names both clean to nothing is left out";
  EXPECT_EQ(items[0].name, "adobe");
  // Entry 4 is off and entry 5 is on, so the item is on. Entry 4 counts as a Windows program but
  // entry 5 does not, so the item is no helper.
  EXPECT_EQ(items[1], (StartupItem{.name = "Chat", .entries = {4, 5}, .enabled = true, .helper = false, .all_users = true}));
  EXPECT_EQ(items[2], (StartupItem{.name = "Tool", .entries = {6}, .enabled = true, .helper = true, .all_users = false}))
      << "a symbol-only name falls back to the entry's name without its extension";
  // The shown spelling is that of entry 0, "Zoom", not the "ZOOM" of entry 3.
  EXPECT_EQ(items[3], (StartupItem{.name = "Zoom", .entries = {0, 3}, .enabled = true, .helper = false, .all_users = true}));
  EXPECT_EQ(items[4].name, "\u00C1bc") << "0xC3 sorts after every ASCII letter";
}

// Lowering one character at a time would turn the last capital into the ordinary sigma and leave
// two items. The lowering has to see that the letter ends its word.
TEST(StartupGrouping, LowerCaseIsUnicodesWithTheFinalSigma) {
  const std::vector<StartupEntry> entries = {entry("\u039F\u0394\u039F\u03A3"), entry("\u03BF\u03B4\u03BF\u03C2")};
  const auto items = group_startup_entries(entries, [](const StartupEntry& e) { return StartupIdentity{e.name, false}; });
  ASSERT_EQ(items.size(), 1u) << "ΟΔΟΣ lowers to οδος with a final sigma";
  EXPECT_EQ(items[0].entries, (std::vector<std::size_t>{0, 1}));
}

// The file test, the variable lookup and the Windows folder are all passed in, so the search can
// be checked without a PC and each path it tries can be recorded.
TEST(StartupPrograms, ResolvedLikeWindowsSearchesACommandLine) {
  // The set compares paths byte for byte, so a path tried in another spelling or letter case
  // counts as missing here.
  const std::set<std::string> files = {
      "C:\\Users\\ana\\AppData\\Local\\Acme\\acme.exe", "C:\\Program Files\\Acme\\acme.exe",
      "C:\\Windows\\System32\\rundll32.exe", "C:\\Windows\\System32\\ctfmon.exe", "C:\\Windows\\notepad.exe"};
  std::vector<std::string> tested;
  // Notes each path before answering, because the checks after the table compare the order of the
  // attempts as well as the result.
  const StartupFileTest is_file = [&](std::string_view path) {
    tested.emplace_back(path);
    return files.contains(std::string(path));
  };
  const std::map<std::string, std::string> variables = {{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
                                                        {"A", "x"}};
  const StartupEnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(std::string(name));
    return it == variables.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    const char* command;
    std::optional<std::string> want;
  };
  // A result does not prove that the file exists. "C:\Gone\old.exe -x" matches no file and yields
  // its first word, and a quoted path comes back as written once its variables are filled in. Only
  // a blank command gives no program. In the last row the single percent sign opens no reference
  // and stays.
  const Case cases[] = {
      {"\"%LOCALAPPDATA%\\Acme\\acme.exe\" --hidden", "C:\\Users\\ana\\AppData\\Local\\Acme\\acme.exe"},
      {"\"%UNSET%\\Acme\\acme.exe\" --hidden", "%UNSET%\\Acme\\acme.exe"},
      {"C:\\Program Files\\Acme\\acme.exe /min", "C:\\Program Files\\Acme\\acme.exe"},
      {"rundll32.exe shell32.dll,Control_RunDLL", "C:\\Windows\\System32\\rundll32.exe"},
      {"ctfmon", "C:\\Windows\\System32\\ctfmon.exe"},
      {"notepad", "C:\\Windows\\notepad.exe"},
      {"C:\\Gone\\old.exe -x", "C:\\Gone\\old.exe"},
      {"  ", std::nullopt},
      // "%%" keeps one "%" and the second opens a reference of its own: %A% is looked up.
      {"C:\\%%A%\\b", "C:\\%x\\b"},
      // An unset reference stays and its closing "%" may open the next: %B%A% gives %Bx.
      {"C:\\%B%A%\\c", "C:\\%Bx\\c"},
      {"C:\\50% off", "C:\\50%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(resolve_startup_program(c.command, is_file, lookup, "C:\\Windows"), c.want);
  }
  // The table above has left its own attempts in the vector, and they would spoil the exact
  // comparison.
  tested.clear();
  (void)resolve_startup_program("C:\\Program Files\\Acme\\acme.exe /min", is_file, lookup, "C:\\Windows");
  // An unquoted command is cut at each space in turn. "C:\Program" is tried as it stands and then
  // with .exe added; the next cut gives the full path, which exists, so nothing after it is tried.
  EXPECT_THAT(tested, testing::ElementsAre("C:\\Program", "C:\\Program.exe", "C:\\Program Files\\Acme\\acme.exe"));
  tested.clear();
  (void)resolve_startup_program("ctfmon", is_file, lookup, "C:\\Windows");
  // A bare name is looked for in System32 and then in the Windows folder, first as written and
  // then with .exe. The third attempt finds ctfmon.exe and ends the search.
  EXPECT_THAT(tested, testing::ElementsAre("C:\\Windows\\System32\\ctfmon", "C:\\Windows\\ctfmon",
                                           "C:\\Windows\\System32\\ctfmon.exe"));
}

// Some programs start through an updater, whose own file name would say nothing about the app. The
// name comes from the argument after --processStart or --processStartAndWait, without its quotes,
// folders and .exe: "sub/dir/App.exe" gives "App". The updater's name matches in either letter
// case, and a command without such an argument gives no name.
TEST(StartupPrograms, UpdaterCommandsNameTheirApp) {
  EXPECT_EQ(updater_app_name("C:\\x\\Update.exe --processStart Discord.exe"), "Discord");
  EXPECT_EQ(updater_app_name("\"C:\\Users\\a\\Slack\\update.exe\" --processStartAndWait \"Slack.exe\""), "Slack");
  EXPECT_EQ(updater_app_name("C:\\x\\Update.exe --processStart \"sub/dir/App.exe\" -a"), "App");
  EXPECT_EQ(updater_app_name("C:\\x\\Update.exe --install"), std::nullopt);
  EXPECT_EQ(updater_app_name("Update.exe --processStart Discord.exe"), std::nullopt) << "no backslash before it";
}

TEST(PackagedTaskManifests, TheTasksDisplayNameOrTheManifests) {
  // Decoding makes a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again into a
  // bracket. Numeric references such as "&#38;" are left as text.
  EXPECT_EQ(decode_xml_entities("&amp;lt; &lt;b&gt; &quot;&apos; &#38;"), "&lt; <b> \"' &#38;");
  EXPECT_EQ(xml_attribute_value(R"( TaskId = "T1" DisplayName="A &amp; B")", "DisplayName"), "A & B");
  // The wanted name must not match the tail of a longer one, so XTaskId does not answer for
  // TaskId.
  EXPECT_EQ(xml_attribute_value(R"( XTaskId="T1")", "TaskId"), std::nullopt);
  // Plain text is no reference, so there is nothing to look up and the list is empty.
  EXPECT_EQ(resource_name_candidates("Pkg", "Plain"), std::vector<std::string>{});
  EXPECT_EQ(resource_name_candidates("Pkg", "ms-resource://Some.Package/Resources/Title"),
            std::vector<std::string>{"ms-resource://Some.Package/Resources/Title"});
  // A short reference does not name its package, so the given package is put in and two forms are
  // offered. Their order matters, because the caller tries them from first to last. A reference
  // that names a package, as in the check above, is used unchanged.
  EXPECT_EQ(resource_name_candidates("Pkg", "ms-resource:/AppName"),
            (std::vector<std::string>{"ms-resource://Pkg/Resources/AppName", "ms-resource://Pkg/AppName"}));

  // The task elements carry different namespace prefixes, or none, because matching must go by the
  // part after the colon.
  const std::string manifest = R"(<Package><Properties><DisplayName>Tom &amp; Jerry</DisplayName></Properties>
    <uap5:StartupTask TaskId="Other" DisplayName="Not this" />
    <StartupTask TaskId="MYTASK" Enabled="true" />
    <uap5:StartupTask TaskId="spaced" DisplayName="   " />
    <desktop:StartupTask TaskId="MyTask2" DisplayName="Second" /></Package>)";
  struct Case {
    const char* task;
    std::optional<std::string> want;
  };
  // A matched task without a usable name and an id that matches no task both answer with the
  // package's own name, so the result does not tell these two situations apart.
  const Case cases[] = {
      {"mytask", "Tom & Jerry"},   // no DisplayName of its own: the manifest's first element, decoded
      {"MyTask2", "Second"},       // TaskId compared without ASCII case
      {"MyTask22", "Tom & Jerry"}, // lengths differ: no task matches
      {"spaced", "Tom & Jerry"},   // a blank DisplayName counts as missing
      {"other", "Not this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    EXPECT_EQ(parse_startup_tasks(manifest, c.task), c.want);
  }
  // With no task and no DisplayName element there is nothing to fall back on, and the caller has
  // to find a name elsewhere.
  EXPECT_EQ(parse_startup_tasks("<Package/>", "t"), std::nullopt);
}

// Base for the tests that need a whole PC. Each test opens a profile, makes a platform from it and
// uses stored() to look at approval records behind the back of the code under test.
class StartupOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // Reports a bad profile with ADD_FAILURE and returns null, because the ASSERT macros cannot be
  // used in a function that returns a value. Callers must therefore check for null before they use
  // the PC.
  std::shared_ptr<platform::sim::SimPc> open_profile(std::string_view text) {
    auto profile = platform::sim::parse_sim_profile(text);
    if (!profile) {
      ADD_FAILURE() << profile.error().message;
      return nullptr;
    }
    // The counter gives each PC a folder of its own, "1", then "2", so two PCs opened in one test
    // do not share state on disk.
    auto pc = platform::sim::SimPc::open(std::move(*profile), dir_.path() / std::to_string(++count_));
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      return nullptr;
    }
    return *pc;
  }

  // Looks only in the current user's hive. A missing key, a missing value and a failed read all
  // come back as nullopt.
  static std::optional<Bytes> stored(const platform::Platform& windows, std::string_view key, std::string_view name) {
    auto raw = platform::read_raw(*windows.registry, Hive::current_user, key, name);
    if (!raw) return std::nullopt;
    return raw->data;
  }

  // A member and not a local, so that the folder outlasts the PCs that test bodies hold in local
  // variables.
  core::testing::TempDir dir_;
  int count_ = 0;
};

// Acme.Notes is installed twice under one family to show which package is picked. Acme.Cards has a
// string only for the form without /Resources, so the first candidate has to fail before the
// second is found. Acme.Broken has no manifest at all.
constexpr std::string_view kPackagesPc = R"({
  "packages": {
    "installed": [
      {"family": "Acme.Notes_abc", "full_name": "Acme.Notes_2.0_x64__abc", "install_path": "C:\\Apps\\Notes2",
       "manifest": "<Package><uap5:StartupTask TaskId=\"Start\" DisplayName=\"ms-resource:AppName\"/></Package>"},
      {"family": "Acme.Notes_abc", "full_name": "Acme.Notes_1.0_x64__abc", "install_path": "C:\\Apps\\Notes1",
       "manifest": "<Package><StartupTask TaskId=\"Start\" DisplayName=\"Old Notes\"/></Package>"},
      {"family": "Acme.Cards_abc", "full_name": "Acme.Cards_1.0_x64__abc", "install_path": "C:\\Apps\\Cards",
       "manifest": "<Package><StartupTask TaskId=\"Start\" DisplayName=\"ms-resource:Title\"/></Package>"},
      {"family": "Acme.Broken_abc", "full_name": "Acme.Broken_1.0_x64__abc", "install_path": "C:\\Apps\\Broken"}
    ],
    "resource_strings": {
      "@{Acme.Notes_2.0_x64__abc?ms-resource://Acme.Notes/Resources/AppName}": "  Acme Notes  ",
      "@{Acme.Cards_1.0_x64__abc?ms-resource://Acme.Cards/Title}": "Acme Cards"
    }
  }
})";

// The part of the id before the slash picks the package and the part after it picks the task in
// its manifest. A resource reference is then looked up under the package's full name, and blanks
// around the string are dropped: "  Acme Notes  " becomes "Acme Notes".
TEST_F(StartupOnSmallPcs, PackagedTasksAreNamedFromTheirPackage) {
  auto pc = open_profile(kPackagesPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  EXPECT_EQ(packaged_task_name(windows, "Acme.Notes_abc/Start"), "Acme Notes")
      << "the first package Windows lists, its reference under /Resources";
  EXPECT_EQ(packaged_task_name(windows, "Acme.Cards_abc/Start"), "Acme Cards") << "the reference without /Resources";
  EXPECT_EQ(packaged_task_name(windows, "Acme.Broken_abc/Start"), "Broken") << "no manifest";
  // This package is not installed, so the name is cut out of the family: the publisher part before
  // the dot and the suffix after the underscore go. An id without a slash, as in the next check,
  // is returned whole.
  EXPECT_EQ(packaged_task_name(windows, "Microsoft.WindowsTerminal_8wekyb3d8bbwe/T"), "WindowsTerminal");
  EXPECT_EQ(packaged_task_name(windows, "NoSlash"), "NoSlash");
}

// The profile has no resource strings, so neither form of the reference resolves. The raw
// ms-resource text must not reach the user as a name.
TEST_F(StartupOnSmallPcs, UnresolvedResourcesFallBackToTheFamilyName) {
  auto pc = open_profile(R"({"packages": {"installed": [
      {"family": "Acme.Notes_abc", "full_name": "Acme.Notes_2.0_x64__abc", "install_path": "C:\\Apps\\Notes2",
       "manifest": "<Package><StartupTask TaskId=\"Start\" DisplayName=\"ms-resource:AppName\"/></Package>"}]}})");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(packaged_task_name(platform::sim::make_sim_platform(*pc), "Acme.Notes_abc/Start"), "Notes");
}

// Each part serves one rule. Sync stands in both Run keys, so it concerns all users; Toolbar has
// no text command; Indexer runs from the Windows folder and has a file description. Task states 4
// and 3 are on and off by policy, 1 is plain off, and the text State of Acme.Text is no valid
// state. In the startup folder, Desktop.INI and the subfolder must be passed over.
constexpr std::string_view kStartupPc = R"({
  "user": {"name": "ana"},
  "registry": [
    {"key": "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "values": [
      {"name": "Chat", "type": "sz", "data": "C:\\Apps\\chat.exe"},
      {"name": "Chat Helper", "type": "sz", "data": "C:\\Apps\\chat.exe --helper"},
      {"name": "Toolbar", "type": "dword", "data": 1},
      {"name": "Sync", "type": "sz", "data": "C:\\Apps\\sync.exe"},
      {"name": "Indexer", "type": "sz", "data": "C:\\WINDOWS\\System32\\indexer.exe -s"}
    ]},
    {"key": "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", "values": [
      {"name": "chat helper", "type": "binary", "data": "030000000000000000000000"}
    ]},
    {"key": "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "values": [
      {"name": "Sync", "type": "sz", "data": "C:\\Apps\\sync.exe /all"}
    ]},
    {"key": "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\Acme.Managed_abc\\On", "values": [
      {"name": "State", "type": "dword", "data": 4}
    ]},
    {"key": "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\Acme.Blocked_abc\\Off", "values": [
      {"name": "State", "type": "dword", "data": 3}
    ]},
    {"key": "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\Acme.Phone_abc\\Start", "values": [
      {"name": "State", "type": "dword", "data": 1}
    ]},
    {"key": "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\Acme.Text_abc\\Start", "values": [
      {"name": "State", "type": "sz", "data": "2"}
    ]}
  ],
  "version_info": [{"path": "C:\\Windows\\System32\\indexer.exe", "translations": ["040904b0"],
                    "strings": {"040904b0": {"FileDescription": "Search Indexer"}}}],
  "files": [
    {"path": "C:\\Apps\\chat.exe", "text": "MZ"},
    {"path": "C:\\Windows\\System32\\indexer.exe", "text": "MZ"},
    {"path": "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\App.lnk", "text": "L"},
    {"path": "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Desktop.INI", "text": ""},
    {"path": "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Sub", "folder": true},
    {"path": "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\.hidden", "text": ""}
  ]
})";

// The order is the user's Run key, the machine's Run key, the startup folder and then the packaged
// tasks. Items refer to entries by position, so this order also decides which entry of a group
// comes first.
TEST_F(StartupOnSmallPcs, EntriesFromEveryPlaceInOrder) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  const auto entries = collect_startup_entries(windows);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name + (e.enabled ? "" : " (off)"));
  // The tasks come out sorted by name, although the profile lists Managed before Blocked.
  // Acme.Text is missing because its State is not a REG_DWORD. "Chat Helper" is off through a
  // record spelled "chat helper".
  EXPECT_THAT(names, testing::ElementsAre("Chat", "Chat Helper (off)", "Toolbar", "Sync", "Indexer", "Sync", ".hidden",
                                          "App.lnk",
                                          "Acme.Blocked_abc/Off (off)", "Acme.Managed_abc/On",
                                          "Acme.Phone_abc/Start (off)"));
  EXPECT_EQ(entries[2].command, std::nullopt) << "a REG_DWORD Run value is an entry without a command";
  EXPECT_EQ(entries[8].task_state, 3u);

  // Eleven entries become nine items. Both Chat entries run chat.exe and join under the file's
  // name; the two Sync entries join, and the machine-wide one marks the item for all users.
  // Indexer takes its name from the file description and is a helper, although its command spells
  // the Windows folder in capitals. Toolbar has no command and keeps its value name.
  EXPECT_EQ(list_login_items(windows), json::parse(R"({"items": [
      {"enabled": true, "kind": "app", "name": ".hidden"},
      {"enabled": true, "kind": "app", "name": "App"},
      {"enabled": false, "kind": "app", "name": "Blocked"},
      {"enabled": true, "kind": "app", "name": "chat"},
      {"enabled": true, "kind": "app", "name": "Managed"},
      {"enabled": false, "kind": "app", "name": "Phone"},
      {"enabled": true, "kind": "helper", "name": "Search Indexer"},
      {"all_users": true, "enabled": true, "kind": "app", "name": "sync"},
      {"enabled": true, "kind": "app", "name": "Toolbar"}]})"));
}

// Having nothing to list is a normal answer with an empty array, not an error and not a missing
// field.
TEST_F(StartupOnSmallPcs, APcWithoutStartupEntriesListsNone) {
  auto pc = open_profile("{}");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(list_login_items(platform::sim::make_sim_platform(*pc)), json::parse(R"({"items": []})"));
}

// All reasons to refuse are checked before the first write, so a refusal leaves no entry of the
// app half changed.
TEST_F(StartupOnSmallPcs, ChangesAreRefusedBeforeAnythingIsWritten) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  struct Case {
    const char* name;
    bool enabled;
    const char* code;
    const char* message_end;
  };
  // Each request on an existing app asks for the opposite of its present state, so the refusal
  // cannot be mistaken for "nothing to do". Sync is refused as a whole although one of its two
  // entries belongs to the user. "sync" and "blocked" also show that names match without regard to
  // letter case.
  const Case cases[] = {
      {"sync", false, "all_users", "select it and choose Disable."},
      {"Managed", false, "policy", "so it cannot be changed here."},
      {"blocked", true, "policy", "so it cannot be changed here."},
      {"nothing here", true, "not_found", "when you sign in to Windows."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = set_login_item(windows, c.name, c.enabled);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_TRUE(answer.error().message.ends_with(c.message_end)) << answer.error().message;
  }
  // The user's own Sync entry could have been written before the machine-wide one was noticed; no
  // record here shows that it was not.
  EXPECT_EQ(stored(windows, kApprovedRun, "Sync"), std::nullopt);
  EXPECT_EQ(platform::read_dword(*windows.registry, Hive::current_user, std::string(kTasks) + "\\Acme.Managed_abc\\On",
                                 "State"),
            4u);
}

// Covers both kinds of write: a Run entry gets a 12-byte approval record, while a packaged task
// has its State value changed.
TEST_F(StartupOnSmallPcs, DisablingAndEnablingWriteTheApprovalRecord) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);

  // Taken before the change, so that the time in the record can be held between two readings of
  // the clock instead of being compared with one exact value.
  const std::uint64_t before = file_time_now();
  // The name is matched after trimming and without letter case, while the answer carries the
  // spelling from the list.
  const auto off = set_login_item(windows, "  TOOLBAR ", false);
  ASSERT_TRUE(off.has_value()) << off.error().message;
  EXPECT_EQ(*off, json::parse(R"({"changed": true, "enabled": false, "name": "Toolbar"})"));
  const auto record = stored(windows, kApprovedRun, "Toolbar");
  ASSERT_TRUE(record.has_value()) << "the StartupApproved\\Run key is made when missing";
  ASSERT_EQ(record->size(), 12u);
  // The record starts with four flag bytes, 3 for off, and the remaining eight hold the time at
  // which the entry was disabled.
  EXPECT_EQ(Bytes(record->begin(), record->begin() + 4), (Bytes{3, 0, 0, 0}));
  std::uint64_t time = 0;
  // The time is stored lowest byte first: byte 4 is not shifted and byte 11 is shifted by 56. The
  // cast must come before the shift, since a byte would otherwise be widened only to int, too
  // narrow for the upper half.
  for (int i = 0; i < 8; ++i) time |= static_cast<std::uint64_t>((*record)[4 + i]) << (8 * i);
  EXPECT_GE(time, before);
  EXPECT_LE(time, file_time_now());

  ASSERT_TRUE(set_login_item(windows, "toolbar", true).has_value());
  // Enabling replaces the whole record: the flag becomes 2 and the earlier time is cleared to
  // zero.
  EXPECT_EQ(stored(windows, kApprovedRun, "Toolbar"), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Phone is a packaged task in state 1, so enabling it sets State to 2 in the task's own key.
  const auto phone = set_login_item(windows, "phone", true);
  ASSERT_TRUE(phone.has_value());
  EXPECT_EQ(platform::read_dword(*windows.registry, Hive::current_user, std::string(kTasks) + "\\Acme.Phone_abc\\Start",
                                 "State"),
            2u);
}

TEST_F(StartupOnSmallPcs, AnAppAlreadyInItsStateIsNotChangedByTheUndoEither) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  // Toolbar has no approval record and therefore already counts as on. The call succeeds and
  // reports that it changed nothing.
  const auto same = set_login_item(windows, "Toolbar", true);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, json::parse(R"({"changed": false, "enabled": true, "name": "Toolbar"})"));
  // Undo receives the original parameters together with the result of the run. Here it must heed
  // "changed": turning "enabled" around regardless would switch off an app that the run never
  // touched.
  const json undo_data = {{"params", {{"name", "Toolbar"}, {"enabled", true}}}, {"result", *same}};
  const auto undone = undo_system_set_login_item(windows, undo_data);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ((*undone)["changed"], false);
  EXPECT_EQ(stored(windows, kApprovedRun, "Toolbar"), std::nullopt) << "nothing written by either";
  // The items are sorted by name, and Toolbar is the last one on this PC.
  EXPECT_EQ(list_login_items(windows)["items"].back(), json::parse(R"({"enabled": true, "kind": "app", "name": "Toolbar"})"));
}

TEST_F(StartupOnSmallPcs, AMixedAppDisabledAndUndoneEndsFullyOn) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  // "Chat" and "Chat Helper" both run chat.exe: one app, one entry on and one off.
  const json params = {{"name", "chat"}, {"enabled", false}};
  // The item counts as on because of the Chat entry alone, so there is something to change even
  // though Chat Helper is already off.
  const auto off = run_system_set_login_item(windows, params);
  ASSERT_TRUE(off.has_value()) << off.error().message;
  EXPECT_EQ((*stored(windows, kApprovedRun, "Chat"))[0], 3);
  // Undo asks for the opposite of the "enabled" parameter for the whole app; it does not restore
  // each entry's former state. Chat Helper, off before the run, is therefore on afterwards.
  const auto on = undo_system_set_login_item(windows, json{{"params", params}, {"result", *off}});
  ASSERT_TRUE(on.has_value()) << on.error().message;
  EXPECT_EQ((*stored(windows, kApprovedRun, "Chat"))[0], 2);
  EXPECT_EQ((*stored(windows, kApprovedRun, "chat helper"))[0], 2);

  // The text "true" is not accepted in place of a boolean, and undo data without the "enabled"
  // parameter is refused in the same way.
  EXPECT_EQ(run_system_set_login_item(windows, json{{"name", "chat"}, {"enabled", "true"}}).error().code, "bad_params");
  EXPECT_EQ(undo_system_set_login_item(windows, json{{"params", {{"name", "chat"}}}}).error().code, "bad_params");
}

// Uses the simulated PC's hooks to step in between the stages of one change: listing, writing and
// reading back. Each case must end in an error and not in a false report of success.
TEST_F(StartupOnSmallPcs, OtherProgramsAndRefusedWritesBetweenTheSteps) {
  auto pc = open_profile(kStartupPc);
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  auto registry = windows.registry;

  // The task's key goes between the listing and the write: it is opened, never made again.
  pc->controls()->before_next_registry_write(
      [registry] { (void)registry->delete_tree(Hive::current_user, std::string(kTasks) + "\\Acme.Phone_abc"); });
  const auto gone = set_login_item(windows, "Phone", true);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "write_failed");
  // A write that created missing keys would have left a task key behind for a package that is
  // gone.
  EXPECT_FALSE(registry->open_key(Hive::current_user, std::string(kTasks) + "\\Acme.Phone_abc").has_value());

  // The Run value goes before the read-back: the app is no longer listed.
  pc->controls()->before_next_registry_write([registry] {
    (void)registry->delete_value(Hive::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Toolbar");
  });
  // The write itself goes through, but the list read afterwards no longer holds Toolbar. Success
  // is judged by that second reading, so the answer is an error.
  const auto vanished = set_login_item(windows, "Toolbar", false);
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error().code, "not_changed");
  EXPECT_EQ(vanished.error().message, "Windows did not take the change.");

  pc->controls()->fail_registry_writes(5);
  // Chat is still on through one entry, so disabling it needs a write, and that write is refused.
  const auto refused = set_login_item(windows, "chat", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "write_failed");
  EXPECT_EQ(refused.error().message, "Windows did not let Mendly change this app's startup.");
}

// Runs the same listing on the fuller laptop profile, where names come from several sources at
// once. The order ignores letter case, and items that are off stay in the list.
TEST_F(StartupOnSmallPcs, TheLaptopsStartupApps) {
  auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const auto windows = platform::sim::make_sim_platform(*laptop);
  EXPECT_EQ(list_login_items(windows), json::parse(R"({"items": [
      {"enabled": true, "kind": "app", "name": "Acme Sync"},
      {"enabled": true, "kind": "app", "name": "AudioControl"},
      {"all_users": true, "enabled": true, "kind": "app", "name": "Backup Helper"},
      {"enabled": true, "kind": "helper", "name": "CTF Loader"},
      {"enabled": true, "kind": "app", "name": "Mendly"},
      {"enabled": true, "kind": "app", "name": "Microsoft OneDrive"},
      {"enabled": true, "kind": "app", "name": "Northwind Photos"},
      {"enabled": true, "kind": "app", "name": "OldToolbar"},
      {"enabled": false, "kind": "app", "name": "Phone Link"},
      {"all_users": true, "enabled": true, "kind": "app", "name": "Realtek HD Audio Universal Service"},
      {"enabled": false, "kind": "app", "name": "Spotify"},
      {"enabled": true, "kind": "app", "name": "Teams"},
      {"enabled": true, "kind": "app", "name": "Todos"},
      {"enabled": true, "kind": "app", "name": "WhatsApp"},
      {"enabled": false, "kind": "app", "name": "WindowsTerminal"},
      {"enabled": true, "kind": "app", "name": "Zoom"}]})"));
  std::size_t enabled = 0;
  for (const auto& e : collect_startup_entries(windows)) enabled += e.enabled ? 1 : 0;
  // This counts entries, not items. Thirteen items above are on and each needs at least one
  // enabled entry, so a total of 13 means exactly one enabled entry apiece.
  EXPECT_EQ(enabled, 13u);
}

}  // namespace
}  // namespace mendly::app::functions
