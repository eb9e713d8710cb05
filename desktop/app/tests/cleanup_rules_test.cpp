// The rules of the holding folder, the cleanup walk and the space report that need no disk:
// holding ids, path steps, the listing steps over hand-made entries, the report's places.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/browser.h"
#include "mendly/app/functions/windows/space.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::DirEntry;
using platform::FileFacts;

// File times count units of 100 ns, so the cases below multiply Unix milliseconds by 10,000 before
// adding them to this start.
constexpr FileTime kUnixEpoch = platform::kFileTimeUnixEpoch;

// Fractions of a second are cut off and not rounded: 15.678 and 15.9999999 both give second 15.
// Moments before 1970 give the id of the epoch itself, so even a time of 0 yields a well-formed
// name.
TEST(HoldingId, IsTheUtcSecondOfTheChange) {
  struct Case {
    const char* note;
    FileTime now;
    const char* id;
  } const cases[] = {
      // 2025-03-14 09:30:15.678 UTC
      {"a moment with milliseconds", kUnixEpoch + 1'741'944'615'678ULL * 10'000, "20250314-093015"},
      {"the last 100 ns of a second", kUnixEpoch + 1'741'944'615'999ULL * 10'000 + 9'999, "20250314-093015"},
      {"the Unix epoch", kUnixEpoch, "19700101-000000"},
      {"before 1970", kUnixEpoch - 1, "19700101-000000"},
      {"the start of the FILETIME range", 0, "19700101-000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(new_holding_id(c.now), c.id);
    // What one function makes the other must accept, or a restore would refuse the id that its own
    // clean returned.
    EXPECT_TRUE(is_holding_id(new_holding_id(c.now)));
  }
}

// An id is eight ASCII digits, a dash and six more. It is a check of shape and not of the
// calendar, so all zeros pass. 2025031-0930150 has the right length of 15 and fails on the place
// of its dash.
TEST(HoldingId, OnlyTheExactShapeIsAnId) {
  struct Case {
    const char* text;
    bool id;
  } const cases[] = {
      {"20250314-093015", true},   {"00000000-000000", true},   {"2025031-0930150", false},
      {"20250314_093015", false},  {"readme", false},           {"20250314-09301", false},
      {"20250314-0930155", false}, {"2025031a-093015", false},  {"20250314-093015\\..", false},
      {"", false},                 {"２0250314-093015", false},  // a full-width digit is not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_holding_id(c.text), c.id);
  }
}

TEST(HoldingPaths, JoinSplitAndStripByNames) {
  EXPECT_EQ(join_path("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(join_path("C:\\", "b"), "C:\\b");
  EXPECT_EQ(parent_path("C:\\a\\b").value_or("-"), "C:\\a");
  EXPECT_EQ(parent_path("C:\\a").value_or("-"), "C:\\");
  EXPECT_EQ(parent_path("C:\\"), std::nullopt);
  EXPECT_EQ(path_below("C:\\root\\x\\y", "C:\\root").value_or("-"), "x\\y");
  EXPECT_EQ(path_below("C:\\rooted\\x", "C:\\root"), std::nullopt) << "a name that only begins like the root";
  // A folder is not below itself, so there is no empty remainder for a caller to handle.
  EXPECT_EQ(path_below("C:\\root", "C:\\root"), std::nullopt);
  EXPECT_EQ(path_below("C:\\Root\\x", "C:\\root"), std::nullopt) << "names compare exactly";
  // One unit for the letter and two for the emoji, although the text is five bytes long in UTF-8.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u) << "an emoji is two UTF-16 units";
}

FileFacts folder_facts() {
  return FileFacts{.attributes = platform::file_attribute::directory};
}
// A junction also carries the directory attribute, so a check for that alone would take it for a
// real folder. The reparse attribute is what sets it apart from folder_facts.
FileFacts junction_facts() {
  return FileFacts{.attributes = platform::file_attribute::directory | platform::file_attribute::reparse_point,
                   .reparse_tag = platform::reparse_tag::mount_point};
}

TEST(CacheWalk, EntryStepsPassOverTheNamesWindowsKeeps) {
  // The odd capitals show that both kept names are matched in any case. The entry without facts
  // stands for one whose details could not be read, and it is passed over under each label.
  const std::vector<DirEntry> entries = {
      {"Desktop.INI", FileFacts{}}, {"LOW", folder_facts()}, {"a.tmp", FileFacts{}},
      {"unreadable", std::nullopt}, {"sub", folder_facts()},
  };
  const auto paths = [&](std::string_view label) {
    // The step function moves the listing's position forward as it goes, so each run needs a fresh
    // listing that starts at 0.
    FolderListing listing{.folder = "C:\\L\\Temp", .entries = entries, .next = 0};
    std::vector<std::string> out;
    while (auto p = next_dir_entry_path(listing, label)) out.push_back(*p);
    return out;
  };
  EXPECT_EQ(paths("Temp"), (std::vector<std::string>{"C:\\L\\Temp\\a.tmp", "C:\\L\\Temp\\sub"}));
  EXPECT_EQ(paths("D3DSCache"),
            (std::vector<std::string>{"C:\\L\\Temp\\LOW", "C:\\L\\Temp\\a.tmp", "C:\\L\\Temp\\sub"}))
      << "Low counts only in Temp";
  // With another spelling the folder gets the general rule, as D3DSCache does, and LOW is listed
  // again.
  EXPECT_EQ(paths("temp").size(), 3u) << "the label must be exactly Temp";

  // Only Default and Profile 1 may come out: Linked is a junction and Local State is a file.
  FolderListing profiles{.folder = "C:\\U",
                         .entries = {{"Default", folder_facts()},
                                     {"Linked", junction_facts()},
                                     {"Local State", FileFacts{}},
                                     {"Profile 1", folder_facts()}},
                         .next = 0};
  std::vector<std::string> subfolders;
  while (auto p = next_real_subfolder(profiles)) subfolders.push_back(*p);
  EXPECT_EQ(subfolders, (std::vector<std::string>{"C:\\U\\Default", "C:\\U\\Profile 1"}));

  constexpr std::string_view names[] = {"Cache", "Code Cache", "GPUCache"};
  // Two folders times three names give six paths, folder by folder. They are joined from text
  // alone, so a path in this list need not exist on disk.
  EXPECT_EQ(collect_cache_paths(subfolders, names),
            (std::vector<std::string>{"C:\\U\\Default\\Cache", "C:\\U\\Default\\Code Cache",
                                      "C:\\U\\Default\\GPUCache", "C:\\U\\Profile 1\\Cache",
                                      "C:\\U\\Profile 1\\Code Cache", "C:\\U\\Profile 1\\GPUCache"}));
  EXPECT_TRUE(collect_cache_paths(subfolders, {}).empty());
}

// A folder counts as inside itself here, unlike in path_below, and case and trailing backslashes
// do not matter. OneDrive - Work begins like OneDrive but is a different name, so comparing
// beginnings would not be enough.
TEST(SpaceReport, InsideAFolderByWholeNamesInAnyCase) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } const cases[] = {
      {"C:\\Users\\ana\\OneDrive\\Documents", "C:\\Users\\ana\\OneDrive", true},
      {"c:\\users\\ANA\\onedrive", "C:\\Users\\ana\\OneDrive\\\\", true},
      {"C:\\Users\\ana\\OneDrive - Work", "C:\\Users\\ana\\OneDrive", false},
      {"C:\\Users\\ana", "C:\\Users\\ana\\OneDrive", false},
      {"C:\\Users\\ÄNA\\Docs", "C:\\Users\\äna", true},  // full Unicode lower-casing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside);
  }
}

TEST(SpaceReport, SmallPlacesGoAndUnknownOnesComeLast) {
  // The flag says whether the size is known. A twentieth of a GB is 53,687,091.2 bytes, so the
  // first two sizes lie on either side of the point where one decimal turns from 0.0 to 0.1.
  const MeasuredPlace places[] = {
      {"apps", true, 53'687'091},                 // 0.0499... GB rounds to 0.0: left out
      {"recycle_bin", true, 53'687'092},          // 0.05 GB rounds up to 0.1: kept
      {"holding", false, 0},                      // unknown: last
      {"temp", true, 5ULL << 30},                 // 5.0
      {"documents", true, (5ULL << 30) + 1000},   // also 5.0: keeps its place after temp
      {"pictures", false, 0},                     // unknown, after holding
      {"videos", true, (123ULL << 30) / 10},      // 12.3
  };
  // Sizes are divided by 2 to the power of 30: 512,110,190,592 bytes are 476.9 GB. The known
  // places are sorted by size, largest first, and places that show the same figure keep the order
  // they came in.
  const json report = space_report_json(StartupVolume{4'617'089'024, 512'110'190'592}, places);
  EXPECT_EQ(report, json::parse(R"({"free_gb":4.3,"total_gb":476.9,"places":[
      {"place":"videos","gb":12.3},{"place":"temp","gb":5.0},{"place":"documents","gb":5.0},
      {"place":"recycle_bin","gb":0.1},{"place":"holding","gb":null},{"place":"pictures","gb":null}]})"));
  // A volume that could not be read gives null for both figures, so it can't be mistaken for a
  // full disk.
  EXPECT_EQ(space_report_json(std::nullopt, {}), json::parse(R"({"free_gb":null,"total_gb":null,"places":[]})"));
}

// Registry facts by hand, for the uninstall keys.
class HandMadeView final : public SystemView {
 public:
  // The key is hive, path and value name, compared exactly and with their case, so a test must
  // spell a path just as the code under test does.
  std::map<std::tuple<platform::Hive, std::string, std::string>, std::string> strings;
  std::map<std::tuple<platform::Hive, std::string, std::string>, std::uint32_t> dwords;
  std::map<std::pair<platform::Hive, std::string>, std::vector<std::string>> subkeys;

  std::optional<std::string> reg_string(platform::Hive h, std::string_view k, std::string_view n) const override {
    auto it = strings.find({h, std::string(k), std::string(n)});
    return it == strings.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::uint32_t> reg_dword(platform::Hive h, std::string_view k, std::string_view n) const override {
    auto it = dwords.find({h, std::string(k), std::string(n)});
    return it == dwords.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<std::string> reg_subkeys(platform::Hive h, std::string_view k) const override {
    auto it = subkeys.find({h, std::string(k)});
    return it == subkeys.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> program_files_dirs() const override { return {}; }
  std::optional<PackageInfo> find_package(std::string_view) const override { return std::nullopt; }
  std::optional<ExeInfo> exe_info(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> local_app_data() const override { return std::nullopt; }
  std::optional<std::string> roaming_app_data() const override { return std::nullopt; }
};

TEST(SpaceReport, InstalledAppsCountOnceForEachKeyTheyAreIn) {
  using platform::Hive;
  const std::string machine = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  // The path is the same text as for the machine. The hive alone keeps the two lists apart.
  const std::string user = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  HandMadeView view;
  view.subkeys[{Hive::local_machine, machine}] = {"Big", "Runtime", "Nameless", "NoSize"};
  view.subkeys[{Hive::local_machine, wow}] = {"Big"};
  view.subkeys[{Hive::current_user, user}] = {"Spotify"};
  // A null name or an empty size leaves that value out altogether, which is how Nameless and
  // NoSize come about.
  const auto app = [&](Hive hive, const std::string& key, const char* sub, const char* name,
                       std::optional<std::uint32_t> kib) {
    if (name != nullptr) view.strings[{hive, key + "\\" + sub, "DisplayName"}] = name;
    if (kib) view.dwords[{hive, key + "\\" + sub, "EstimatedSize"}] = *kib;
  };
  app(Hive::local_machine, machine, "Big", "Big Suite", 1000);
  app(Hive::local_machine, machine, "Runtime", "A runtime", 500);
  // This mark takes the runtime out of the sum although it has both a name and a size.
  view.dwords[{Hive::local_machine, machine + "\\Runtime", "SystemComponent"}] = 1;
  app(Hive::local_machine, machine, "Nameless", nullptr, 700);
  app(Hive::local_machine, machine, "NoSize", "No size", std::nullopt);
  app(Hive::local_machine, wow, "Big", "Big Suite", 1000);
  app(Hive::current_user, user, "Spotify", "Spotify", 300);
  // Big Suite counts twice because it is in both machine keys, and Spotify adds 300. The runtime,
  // the app without a name and the one without a size add nothing, which leaves 2,300 KiB, or
  // 2,355,200 bytes.
  EXPECT_EQ(installed_apps_bytes(view), (1000u + 1000u + 300u) * 1024u);
}

}  // namespace
}  // namespace mendly::app::functions
