// The notification block on the simulated PC's files: the file system's writing calls, the
// atomic replacement, the block and its restore over copies of the real browser profiles, every
// failure of a write, flush, rename or read-back with the files read back afterwards, and
// Firefox's database with real SQLite, also while another connection holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "faulty_files_fixture.h"
#include "mendly/app/core/sqlite.h"
#include "mendly/app/core/timestamp.h"
#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/block_backup.h"
#include "mendly/app/functions/windows/browser/block_edits.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::BlockCode;
using functions::BlockMode;
using functions::BlockParams;
using functions::Browser;
using functions::BrowserProfile;
using functions::ProfileKind;

// Also reads the SQLite database of the Firefox profile. Without binary mode, line end translation
// on Windows would damage it.
std::string block_files_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/app/tests/fixtures/browsers" / name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The paths below are built from this one when the program starts, in the order they are written
// here, so it has to stay above them.
const std::string kBlockLocal = "C:\\Users\\ana\\AppData\\Local";
const std::string kBlockChrome = kBlockLocal + "\\Google\\Chrome\\User Data";
const std::string kBlockDefault = kBlockChrome + "\\Default\\Preferences";
const std::string kBlockSecond = kBlockChrome + "\\Profile 1\\Preferences";
const std::string kBlockFirefox = "C:\\Users\\ana\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\abc.default-esr";
const std::string kBlockFirefox2 = "C:\\Users\\ana\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\xyz.second";
constexpr std::int64_t kBlockNowMs = 1'766'000'000'000;  // 2025-12-17T19:33:20Z
// The same instant as the clock's start, in the form the block takes it. The two have separate
// uses: the undo id follows the clock, while this value decides whether a permission has run out.
// Change them together.
constexpr double kBlockRunNow = 1'766'000'000'000.0;

class BrowserBlockFiles : public SimPcTest {
 protected:
  // Must come before the other helpers, which use what it sets up. Calling it again gives a new
  // PC, so tests that loop call it in each round to get rid of files and faults from the last one.
  void open(platform::sim::SimPcBuilder& pc) {
    windows_ = open_pc(pc);
    ASSERT_TRUE(windows_.file_system);
    // The wrapper is built on the file system of the PC just opened, so it has to be made anew
    // after `windows_` is replaced. Faults must be set after this point, or they are lost with the
    // old wrapper.
    faulty_ = std::make_unique<FaultyFiles>(*windows_.file_system);
    undo_ = functions::browser_undo_folder(kBlockLocal);
  }
  void open_chrome(const std::string& first, const std::string& second) {
    platform::sim::SimPcBuilder pc;
    pc.user("ana").file({.path = kBlockDefault, .text = first}).file({.path = kBlockSecond, .text = second});
    open(pc);
  }
  // The database is a copy of the fixture, opened by real SQLite. The age of the session file
  // matters once Firefox was closed for the block, because the profile with the newest session
  // gets the resume preference.
  void open_firefox(const std::string& prefs, double session_days_ago = 1) {
    platform::sim::SimPcBuilder pc;
    pc.user("ana")
        .file({.path = kBlockFirefox + "\\prefs.js", .text = prefs})
        .file({.path = kBlockFirefox + "\\permissions.sqlite", .text = block_files_fixture("firefox/permissions.sqlite")})
        .file({.path = kBlockFirefox + "\\sessionstore.jsonlz4", .written_days_ago = session_days_ago, .text = "s"});
    open(pc);
  }

  // Block and restore write through the wrapper, which records their calls and can make them fail.
  // The checks of the tests go around it with `readers()` and `read()`, so a fault meant for the
  // code cannot spoil a check or be used up by one.
  functions::BlockFiles system() { return {*faulty_, *windows_.file_paths, clock_}; }
  functions::ProfileFiles readers() { return {*windows_.file_system, *windows_.file_paths}; }
  // Reads up to 64 MiB. A file that cannot be read gives a marker text instead of an empty one, so
  // a lost file does not pass for an emptied one.
  std::string read(const std::string& path) {
    return windows_.file_system->read_file(path, 1 << 26).value_or("<missing>");
  }
  // Sorted, so that the expected lists do not depend on the order of the file system. A folder
  // that cannot be listed counts as empty: an empty undo folder and one that was not created look
  // the same here.
  std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    if (auto entries = windows_.file_system->list(folder)) {
      for (const auto& entry : *entries) out.push_back(entry.name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // SQLite opens files by their real path, so the simulated Windows path has to be translated
  // first.
  std::filesystem::path local(const std::string& path) { return windows_.file_paths->local_path(path).value(); }
  // Pairs of row id and permission, where Firefox uses 1 for allow and 2 for block. A failed read
  // is reported as a test failure and gives an empty list, so the caller's comparison fails too.
  std::vector<std::pair<std::int64_t, int>> permissions(const std::string& folder) {
    std::vector<std::pair<std::int64_t, int>> out;
    auto rows = functions::read_firefox_notification_rows(readers(), folder, false);
    EXPECT_TRUE(rows.has_value());
    if (rows) {
      for (const auto& row : *rows) out.emplace_back(row.id, row.permission);
    }
    return out;
  }

  // `look_only` counts what a block would do without writing. `closed` says that the browser was
  // shut for this block, which for Firefox adds the resume preference. `site` matters only in the
  // mode for one site.
  functions::BlockResult<functions::BlockSummary> block(Browser browser, BlockMode mode, bool stop_asking,
                                                        bool look_only = false, std::string site = "-",
                                                        bool closed = false) {
    const BlockParams params{.mode = mode, .site = std::move(site), .stop_asking = stop_asking, .browser = browser};
    return functions::apply_notification_block(system(), params, profiles_for(browser), undo_, kBlockRunNow,
                                               look_only, closed);
  }
  functions::BlockResult<functions::BlockSummary> restore(Browser browser, const std::string& id,
                                                          bool look_only = false, bool closed = false) {
    return functions::restore_backup(system(), browser, id, profiles_for(browser), undo_, look_only, closed);
  }
  // Chromium profiles are given by their Preferences file, Firefox profiles by their folder. The
  // order is the order of writing, and the tests that fail the second or third write rely on
  // Default coming before Profile 1.
  std::vector<BrowserProfile> profiles_for(Browser browser) {
    if (browser == Browser::firefox) {
      std::vector<BrowserProfile> out{{ProfileKind::firefox, kBlockFirefox}};
      if (second_firefox_) out.push_back({ProfileKind::firefox, kBlockFirefox2});
      return out;
    }
    return {{ProfileKind::chromium, kBlockDefault}, {ProfileKind::chromium, kBlockSecond}};
  }

  platform::Platform windows_;
  // Refers to the file system inside `windows_`. It is declared after it, so it is destroyed
  // first.
  std::unique_ptr<FaultyFiles> faulty_;
  // Stands still until a test moves it, so the undo ids can be written out in full and several
  // blocks can fall within one second.
  base::ManualClock clock_{base::from_unix_millis(kBlockNowMs)};
  std::string undo_;
  // Has to be set before `block` or `restore` is called, as the list of profiles is built in each
  // call.
  bool second_firefox_ = false;
};

// ----- the atomic replacement

TEST_F(BrowserBlockFiles, AtomicReplacementFlushesBeforeTheRenameAndLeavesNothingOnFailure) {
  // The new text goes into a temporary file next to the target, which then takes the target's
  // place in one step. Whoever reads the target meanwhile finds either the old text or the new
  // one, and a failure before that step leaves the old one in place.
  const std::string folder = "C:\\data";
  platform::sim::SimPcBuilder pc;
  pc.file({.path = folder + "\\Preferences", .text = "before"});
  open(pc);
  ASSERT_TRUE(functions::replace_file_atomically(*faulty_, folder + "\\Preferences", "after"));
  EXPECT_EQ(read(folder + "\\Preferences"), "after");
  EXPECT_EQ(names(folder), std::vector<std::string>{"Preferences"});
  // Copied here, before the further replacements below add their own entries.
  const auto log = faulty_->log();
  ASSERT_EQ(log.size(), 5u);
  // The entry reads "create " and then the path; 7 is the length of that word with its space.
  const std::string temporary = log[0].substr(7);
  EXPECT_TRUE(temporary.starts_with(folder + "\\Preferences.mendly-"));
  const std::string digits = temporary.substr((folder + "\\Preferences.mendly-").size());
  // 32 lowercase hex digits make the name, so two temporary files beside one target do not get in
  // each other's way.
  EXPECT_EQ(digits.size(), 32u);
  EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // The data is on the disk before the rename makes it the file.
  EXPECT_EQ(log, (std::vector<std::string>{"create " + temporary, "write", "flush", "close",
                                           "replace " + temporary + " -> " + folder + "\\Preferences"}));

  // The target need not exist yet, which is how a new backup file can be written in the same way.
  ASSERT_TRUE(functions::replace_file_atomically(*faulty_, folder + "\\new.json", "{}"));
  EXPECT_EQ(read(folder + "\\new.json"), "{}");

  struct Case {
    const char* note;
    void (FaultyFiles::*fault)(int);
  };
  const Case faults[] = {{"write", &FaultyFiles::fail_write},
                         {"flush", &FaultyFiles::fail_flush},
                         {"rename", &FaultyFiles::fail_replace}};
  // The number given to a fault counts from the moment it is set. Two replacements have gone
  // through by now, and 1 still means the next call.
  for (const Case& c : faults) {
    SCOPED_TRACE(c.note);
    (faulty_.get()->*c.fault)(1);
    EXPECT_FALSE(functions::replace_file_atomically(*faulty_, folder + "\\Preferences", "a much longer text"));
    faulty_->clear();
    EXPECT_EQ(read(folder + "\\Preferences"), "after");
    // The temporary file has to be gone after each kind of failure, even when its text was
    // complete and only the rename failed.
    EXPECT_EQ(names(folder), (std::vector<std::string>{"Preferences", "new.json"}));
  }
  // None of these ends in a usable file name: a drive root, a folder with its trailing backslash,
  // a bare drive, and a parent reference.
  for (const char* bad : {"C:\\", "C:\\data\\", "C:", "C:\\data\\.."}) {
    EXPECT_FALSE(functions::replace_file_atomically(*faulty_, bad, "x")) << bad;
  }
  // A missing folder is not created on the way. Callers have to make it first, as the undo folder
  // test further down does.
  EXPECT_FALSE(functions::replace_file_atomically(*faulty_, "C:\\missing\\Preferences", "x"));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"Preferences", "new.json"}));
}

// ----- block and restore, Chromium

// True when `written` differs from `original` only in digits that became "2", after at most
// one inserted member of the defaults.
bool block_only_values_differ(const std::string& original, std::string written) {
  // A negative default became 2: its sign went.
  for (auto at = original.find(":-"); written.size() + 1 == original.size() && at != std::string::npos;
       at = original.find(":-", at + 1)) {
    // Takes the minus sign out of the original and compares again: ":-1" becomes ":1", which then
    // differs from ":2" in one digit. This is tried only when the written text is exactly one byte
    // shorter. The shortened original has the same length as the written text, so the second call
    // does not come back here.
    if (block_only_values_differ(original.substr(0, at + 1) + original.substr(at + 2), written)) return true;
  }
  // A longer text should hold one inserted member. Cutting that member out must give the original
  // length again, after which the bytes can be compared one by one.
  if (written.size() != original.size()) {
    bool cut = false;
    // The five shapes an insertion can have: the member with its comma before, after, or without
    // one in an empty object, and the whole defaults object with its comma on either side.
    for (const std::string& inserted :
         {std::string(",\"notifications\":2"), std::string("\"notifications\":2,"), std::string("\"notifications\":2"),
          std::string(",\"default_content_setting_values\":{\"notifications\":2}"),
          std::string("\"default_content_setting_values\":{\"notifications\":2},")}) {
      for (auto at = written.find(inserted); at != std::string::npos; at = written.find(inserted, at + 1)) {
        std::string candidate = written;
        candidate.erase(at, inserted.size());
        // The same bytes may also occur elsewhere in the text, so each place is tried until the
        // rest fits the original. Equal lengths make the inner call go straight to the comparison
        // at the end.
        if (candidate.size() == original.size() && block_only_values_differ(original, candidate)) {
          written = std::move(candidate);
          cut = true;
          break;
        }
      }
      if (cut) break;
    }
    // No shape fits, so something else was added or removed.
    if (!cut) return false;
  }
  // Both texts have the same length by now, so one index serves for both. The one difference
  // accepted is a digit that became 2; a changed brace, blank or letter fails.
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (original[i] != written[i] && !(original[i] >= '0' && original[i] <= '9' && written[i] == '2')) return false;
  }
  return true;
}

// The real profiles are joined by texts built for one difficulty each: an empty defaults object, a
// neighbour that sorts before or after the new member, CR LF line ends, a value of two characters
// that shrinks to one, a value that has to stay, and a profile without content settings.
std::vector<std::pair<std::string, std::string>> block_chromium_texts() {
  const std::string sites =
      R"("https://news.example.com:443,*":{"last_modified":"13350000000000000","setting":1},)"
      R"("https://security-alert-check.xyz:443,*":{"setting":1})";
  // The tail goes directly inside profile and brings its own comma. One of the two sites is
  // flagged and the other is not, so the modes choose differently.
  const auto prefs = [&](const std::string& tail) {
    return R"({"profile":{"content_settings":{"exceptions":{"notifications":{)" + sites + "}}}" + tail + "}}";
  };
  return {
      {"real Default", block_files_fixture("chromium/Default/Preferences")},
      {"real Profile 1", block_files_fixture("chromium/Profile 1/Preferences")},
      {"derived Default", block_files_fixture("chromium-Default-Preferences")},
      {"derived Profile 1 (no defaults)", block_files_fixture("chromium-Profile 1-Preferences")},
      {"empty defaults", prefs(R"(,"default_content_setting_values":{})")},
      {"defaults with cookies only", prefs(R"(,"default_content_setting_values":{"cookies":1})")},
      {"defaults with popups only", prefs(R"(,"default_content_setting_values":{"popups":2})")},
      {"default 1, pretty with CR LF",
       "{\r\n  \"profile\": {\r\n    \"content_settings\": {\"exceptions\": {\"notifications\": {\r\n      " + sites +
           "\r\n    }}},\r\n    \"default_content_setting_values\": {\r\n      \"notifications\": 1\r\n    }\r\n  }\r\n}\r\n"},
      {"default -1", prefs(R"(,"default_content_setting_values":{"notifications":-1})")},
      {"default 1.0 (left alone)", prefs(R"(,"default_content_setting_values":{"notifications":1.0})")},
      {"a profile without content settings", R"({"profile":{"name":"x"},"z":[1,2]})"},
  };
}

// Eleven texts, three modes and two settings for new sites make 66 rounds, each on a new PC. The
// check after the block is loose, the one after the restore is exact: both profiles have to equal
// their first text byte for byte.
TEST_F(BrowserBlockFiles, BlockThenRestoreGivesBackEveryByteOfEveryPreferencesText) {
  const auto texts = block_chromium_texts();
  struct Mode {
    BlockMode mode;
    const char* site;
  };
  const Mode modes[] = {{BlockMode::all, "-"}, {BlockMode::flagged, "-"}, {BlockMode::one, "bbc.co.uk"}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (const Mode& mode : modes) {
      for (const bool stop : {false, true}) {
        SCOPED_TRACE(texts[i].first + " mode " + std::to_string(static_cast<int>(mode.mode)) + (stop ? " stop" : ""));
        const std::string& first = texts[i].second;
        // The next text in the list serves as the second profile, and the last one wraps round to
        // the first. Each text is thus tried in both places, next to a different neighbour.
        const std::string& second = texts[(i + 1) % texts.size()].second;
        open_chrome(first, second);
        auto done = block(Browser::chrome, mode.mode, stop, false, mode.site);
        ASSERT_TRUE(done.has_value()) << functions::block_code_text(done.error().code);
        EXPECT_TRUE(block_only_values_differ(first, read(kBlockDefault)));
        EXPECT_TRUE(block_only_values_differ(second, read(kBlockSecond)));
        // Some rounds find nothing to do, such as a text without a matching site when new sites
        // are left alone. Then no undo id may be given out, and there is nothing to restore.
        if (done->changes == 0) {
          EXPECT_EQ(done->undo_id, std::nullopt);
          EXPECT_EQ(read(kBlockDefault), first);
          continue;
        }
        ASSERT_TRUE(done->undo_id.has_value());
        // The file name is the id with .json behind it, so the id alone is enough to find the
        // backup later.
        EXPECT_EQ(names(undo_), std::vector<std::string>{*done->undo_id + ".json"});
        auto back = restore(Browser::chrome, *done->undo_id);
        ASSERT_TRUE(back.has_value()) << functions::block_code_text(back.error().code);
        EXPECT_EQ(back->changes, done->changes);
        EXPECT_EQ(read(kBlockDefault), first);
        EXPECT_EQ(read(kBlockSecond), second);
        EXPECT_TRUE(names(undo_).empty());
        // The restore above used the backup up. Asking for it again has to be answered plainly and
        // must not touch the profiles a second time.
        EXPECT_EQ(restore(Browser::chrome, *done->undo_id).error().code, BlockCode::no_backup);
      }
    }
  }
}

// The look-only pass and the real block must agree on the count, because the first tells what the
// second is going to do.
TEST_F(BrowserBlockFiles, TheSummaryOfABlockAndItsLookOnlyPass) {
  open_chrome(block_files_fixture("chromium/Default/Preferences"), block_files_fixture("chromium/Profile 1/Preferences"));
  auto look = block(Browser::chrome, BlockMode::all, true, true);
  ASSERT_TRUE(look.has_value());
  // bbc.co.uk is allowed in both profiles: 2 changes, 1 site.
  EXPECT_EQ(look->changes, 3u + 2u + 2u);
  // Default has three allowed sites and Profile 1 has two. One is in both, so 3 + 2 - 1 = 4 sites,
  // while the seven changes also count the default of each profile.
  EXPECT_EQ(look->blocked, 4u);
  EXPECT_EQ(look->named, (std::vector<std::string>{"security-alert-check.xyz", "x7k2m9pq.top"}));
  EXPECT_EQ(look->undo_id, std::nullopt);
  EXPECT_EQ(look->stopped_asking, true);
  // Not even the folder above the undo folder may have been filled by a look.
  EXPECT_TRUE(names(kBlockLocal + "\\app.mendly").empty());
  EXPECT_EQ(faulty_->log(), std::vector<std::string>{});

  auto done = block(Browser::chrome, BlockMode::all, true);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->changes, look->changes);
  ASSERT_TRUE(done->undo_id.has_value());
  // The id is the clock's time in UTC followed by the browser's name. The counter is added only
  // when that name is taken already.
  EXPECT_EQ(*done->undo_id, "20251217T193320Z-chrome");
  const std::string backup = read(undo_ + "\\" + *done->undo_id + ".json");
  // The backup keeps what is needed to go back and no more: the keys that were turned, and the
  // default each profile had. Sites that were blocked before are not in it, so the undo leaves
  // them blocked.
  EXPECT_EQ(backup,
            R"({"browser":"chrome","profiles":[{"folder":"Default","keys":["https://mail.example.org:443,*",)"
            R"("https://security-alert-check.xyz:443,*","https://www.bbc.co.uk:443,*"],"was":"3"},)"
            R"({"folder":"Profile 1","keys":["https://www.bbc.co.uk:443,*","https://x7k2m9pq.top:443,*"],"was":"3"}],"v":1})");
  // Blocked already: nothing more to do, no second backup.
  auto again = block(Browser::chrome, BlockMode::all, true);
  ASSERT_TRUE(again.has_value());
  // A second backup would be worse than useless here: the profiles already hold the blocked
  // values, and the first one is what leads back to the user's own.
  EXPECT_EQ(again->changes, 0u);
  EXPECT_EQ(again->undo_id, std::nullopt);
  EXPECT_EQ(names(undo_).size(), 1u);

  // The two optional values passed as empty must show as null for note and reopened instead of
  // being left out, so the reader of the result always finds the same names.
  const nlohmann::json result = functions::block_result(Browser::chrome, *done, true, std::nullopt, std::nullopt);
  EXPECT_EQ(result.dump(),
            R"({"blocked":4,"browser":"chrome","changed":true,"more_named":0,"named":["security-alert-check.xyz",)"
            R"("x7k2m9pq.top"],"note":null,"reopened":null,"stopped_asking":true,"undo_id":"20251217T193320Z-chrome","was_open":true})");
}

// A default written in a form the backup could not hold (Chromium's 1.0): the block leaves it and
// says truly that new sites may still ask; its backup reads back for the undo.
TEST_F(BrowserBlockFiles, ADefaultTheBackupCannotHoldIsLeftAsItStands) {
  const std::string odd = R"({"profile":{"content_settings":{"exceptions":{"notifications":{)"
                          R"("https://a.example:443,*":{"setting":1}}}},"default_content_setting_values":{"notifications":1.0}}})";
  // This profile is at 2 already and needs nothing, so the single change counted below is the site
  // in the first one.
  open_chrome(odd, R"({"profile":{"default_content_setting_values":{"notifications":2}}})");
  auto done = block(Browser::chrome, BlockMode::all, true);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->changes, 1u);
  // The other profile does block new sites, but one profile that still asks is enough to make the
  // answer false.
  EXPECT_EQ(done->stopped_asking, false);
  EXPECT_NE(read(kBlockDefault).find("\"notifications\":1.0"), std::string::npos);
  const std::string backup = read(undo_ + "\\" + *done->undo_id + ".json");
  // The reader refuses "1.0" as an earlier default. Had the block recorded that value, its own
  // backup could not be used, and the site would have stayed blocked.
  EXPECT_TRUE(functions::read_backup(backup, Browser::chrome).has_value()) << backup;
  ASSERT_TRUE(restore(Browser::chrome, *done->undo_id).has_value());
  EXPECT_EQ(read(kBlockDefault), odd);
}

TEST_F(BrowserBlockFiles, NamesAreSixDistinctShortOnes) {
  std::string sites;
  for (const char* host : {"win-prize-now.cfd", "a-prize-win.cfd", "b-prize-win.cfd", "c-prize-win.cfd",
                           "d-prize-win.cfd", "e-prize-win.cfd", "f-prize-win.cfd",
                           "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij-prizewin.cfd"}) {
    // The comma goes between the entries, so the first one has none in front.
    sites += std::string(sites.empty() ? "" : ",") + "\"https://" + host + ":443,*\":{\"setting\":1}";
  }
  const std::string text = R"({"profile":{"content_settings":{"exceptions":{"notifications":{)" + sites + "}}}}}";
  // The first site appears in this profile too. It adds a ninth change but neither an eighth short
  // name nor a ninth site.
  open_chrome(text, R"({"profile":{"content_settings":{"exceptions":{"notifications":{"https://win-prize-now.cfd:443,*":{"setting":1}}}}}})");
  auto look = block(Browser::chrome, BlockMode::flagged, false, true);
  ASSERT_TRUE(look.has_value());
  ASSERT_EQ(look->changes, 9u);
  // Nine changes with one site in both profiles leave eight. Seven of these have short names: six
  // are listed and one is counted as more. The eighth is 63 characters long and left out of both.
  EXPECT_EQ(look->blocked, 8u);
  EXPECT_EQ(look->named.size(), 6u);
  EXPECT_EQ(look->more_named, 1u);  // the seventh; the name of 61 and more characters is not counted
  // The names come in the order they are found. Sorted by letters, a-prize-win.cfd would be first.
  EXPECT_EQ(look->named[0], "win-prize-now.cfd");
  EXPECT_EQ(look->stopped_asking, false);
}

TEST_F(BrowserBlockFiles, ASecondProfileThatCannotBeReadStopsTheBlockBeforeAnyWrite) {
  const std::string first = block_files_fixture("chromium-Default-Preferences");
  // JSON cut off in the middle, placed in the second profile on purpose: the first one is readable
  // and could have been written already if profiles were handled one at a time.
  open_chrome(first, "{\"profile\":");
  auto done = block(Browser::chrome, BlockMode::all, true);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, BlockCode::unreadable);
  EXPECT_EQ(read(kBlockDefault), first);
  // Not even a backup was begun. All the profiles have to be read and planned before the first
  // write.
  EXPECT_EQ(faulty_->log(), std::vector<std::string>{});
}

// Every failure of the writing phase: the code, and every file read back as it was.
TEST_F(BrowserBlockFiles, EveryFailedWriteIsPutBackByteForByte) {
  const std::string first = block_files_fixture("chromium/Default/Preferences");
  const std::string second = block_files_fixture("chromium-Profile 1-Preferences");
  struct Case {
    const char* note;
    // Applied after the PC is opened in each round, because opening makes a new wrapper that has
    // no faults.
    std::function<void(FaultyFiles&)> fault;
    // It tells how far the block got. Up to and including the check of the backup the code is
    // `undo_unwritable` and no profile has been touched; from the first profile on it is
    // `write_failed`.
    BlockCode code;
  };
  // Writes, flushes and renames in order: 1 the backup, 2 Default, 3 Profile 1.
  const Case cases[] = {
      {"the backup's write", [](FaultyFiles& f) { f.fail_write(1); }, BlockCode::undo_unwritable},
      {"the backup's flush", [](FaultyFiles& f) { f.fail_flush(1); }, BlockCode::undo_unwritable},
      {"the backup's rename", [](FaultyFiles& f) { f.fail_replace(1); }, BlockCode::undo_unwritable},
      {"the backup read back cut short", [](FaultyFiles& f) { f.cut_read(".json", 1); }, BlockCode::undo_unwritable},
      {"the first profile's write", [](FaultyFiles& f) { f.fail_write(2); }, BlockCode::write_failed},
      {"the first profile's flush", [](FaultyFiles& f) { f.fail_flush(2); }, BlockCode::write_failed},
      {"the first profile's rename", [](FaultyFiles& f) { f.fail_replace(2); }, BlockCode::write_failed},
      {"the first profile read back cut short", [](FaultyFiles& f) { f.cut_read("Default\\Preferences", 2); },
       BlockCode::write_failed},
      {"the second profile's write", [](FaultyFiles& f) { f.fail_write(3); }, BlockCode::write_failed},
      {"the second profile's flush", [](FaultyFiles& f) { f.fail_flush(3); }, BlockCode::write_failed},
      {"the second profile's rename", [](FaultyFiles& f) { f.fail_replace(3); }, BlockCode::write_failed},
      {"the second profile read back cut short", [](FaultyFiles& f) { f.cut_read("Profile 1\\Preferences", 2); },
       BlockCode::write_failed},
  };
  // For the read-back cases, the backup is cut at its first read, since it is new. A Preferences
  // file is cut at its second, because the first read is the one for the plan.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    open_chrome(first, second);
    c.fault(*faulty_);
    auto done = block(Browser::chrome, BlockMode::all, true);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, c.code);
    // The put-back itself worked, so the caller may say that nothing has changed.
    EXPECT_FALSE(done.error().put_back_incomplete);
    EXPECT_EQ(read(kBlockDefault), first);
    EXPECT_EQ(read(kBlockSecond), second);
    // With the profiles as they were, a backup left behind would offer an undo for a block that
    // did not happen.
    EXPECT_TRUE(names(undo_).empty());
    // Looks for temporary files that a failed step might have left beside the Preferences.
    EXPECT_EQ(names(kBlockChrome + "\\Default"), std::vector<std::string>{"Preferences"});
    EXPECT_EQ(names(kBlockChrome + "\\Profile 1"), std::vector<std::string>{"Preferences"});
  }
}

TEST_F(BrowserBlockFiles, AFailedPutBackKeepsTheBackupForTheUndo) {
  const std::string first = block_files_fixture("chromium/Default/Preferences");
  const std::string second = block_files_fixture("chromium-Profile 1-Preferences");
  open_chrome(first, second);
  // The second profile's write fails (3), and so does the put-back of the first (4).
  faulty_->fail_write(3);
  // The two faults belong together: 1 is the backup and 2 is Default, both of which succeed; 3
  // stops Profile 1, and 4 is the attempt to write the old text of Default back.
  faulty_->fail_write(4);
  auto done = block(Browser::chrome, BlockMode::all, true);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, BlockCode::write_failed);
  EXPECT_TRUE(done.error().put_back_incomplete);
  // Only in this situation is the backup kept after a failure. Its id has to reach the caller, as
  // no summary comes back to carry it.
  ASSERT_TRUE(done.error().kept_undo_id.has_value());
  faulty_->clear();
  EXPECT_NE(read(kBlockDefault), first);
  EXPECT_EQ(read(kBlockSecond), second);
  // The kept backup still undoes what stayed.
  auto back = restore(Browser::chrome, *done.error().kept_undo_id);
  // The backup lists both profiles although only Default was written. That does no harm, since the
  // restore changes only what is still at the blocked value and passes over the rest.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(read(kBlockDefault), first);
  EXPECT_EQ(read(kBlockSecond), second);
  EXPECT_TRUE(names(undo_).empty());
}

TEST_F(BrowserBlockFiles, TheUndoFolderCannotBeMadeOrEveryIdOfTheSecondIsTaken) {
  {
    platform::sim::SimPcBuilder pc;
    pc.user("ana")
        .file({.path = kBlockDefault, .text = block_files_fixture("chromium-Default-Preferences")})
        .file({.path = kBlockSecond, .text = "{}"})
        .file({.path = kBlockLocal + "\\app.mendly", .text = "a file in the way"});
    // A file with the folder's name stops the undo folder from being created. Without a place for
    // the backup the profiles must not be touched at all.
    open(pc);
    auto done = block(Browser::chrome, BlockMode::all, false);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, BlockCode::undo_unwritable);
    EXPECT_EQ(read(kBlockDefault), block_files_fixture("chromium-Default-Preferences"));
  }
  // Nine blocks within one second take the nine names; the tenth has none.
  const std::string text = block_files_fixture("chromium-Default-Preferences");
  // The second profile has no profile object. That is no error here, because the default for new
  // sites is not asked for.
  open_chrome(text, "{}");
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    auto done = block(Browser::chrome, BlockMode::all, false);
    ASSERT_TRUE(done.has_value() && done->undo_id.has_value());
    ids.push_back(*done->undo_id);
    // Writes the old text back directly instead of using `restore`. A restore would delete the
    // backup and free its id, and the counter would never move on. It also gives the next round
    // something to block again.
    ASSERT_TRUE(functions::replace_file_atomically(*windows_.file_system, kBlockDefault, text));
  }
  EXPECT_EQ(ids[0], "20251217T193320Z-chrome");
  // The first name has no counter, so the second starts at 2. With one digit allowed, 9 is the
  // last, which makes nine names in all.
  EXPECT_EQ(ids[1], "20251217T193320Z-chrome-2");
  EXPECT_EQ(ids[8], "20251217T193320Z-chrome-9");
  auto tenth = block(Browser::chrome, BlockMode::all, false);
  ASSERT_FALSE(tenth.has_value());
  EXPECT_EQ(tenth.error().code, BlockCode::undo_unwritable);
  // The name is settled before any profile is written, so a block without one leaves the sites as
  // they were.
  EXPECT_EQ(read(kBlockDefault), text);
  // A second later the base moves on.
  clock_.advance(std::chrono::seconds(1));
  // Only the clock has moved. The time passed to the block is still the fixed one, so the new id
  // shows that the name is taken from the clock.
  auto later = block(Browser::chrome, BlockMode::all, false);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->undo_id, "20251217T193321Z-chrome");
}

TEST_F(BrowserBlockFiles, PruningGoesByTheDateInTheName) {
  const std::string text = block_files_fixture("chromium-Default-Preferences");
  platform::sim::SimPcBuilder pc;
  // Worked out here because `undo_` is not set until the PC is open, and the old backups have to
  // be part of it from the start.
  const std::string undo = functions::browser_undo_folder(kBlockLocal);
  // Now is 2025-12-17 19:33 UTC: 30 days after 2025-11-17 00:00 has passed, after 11-18 not.
  pc.user("ana")
      .file({.path = kBlockDefault, .text = text})
      .file({.path = kBlockSecond, .text = "{}"})
      .file({.path = undo + "\\20251116T235959Z-firefox.json", .text = "{}"})
      .file({.path = undo + "\\20251117T000000Z-edge-2.json", .text = "{}"})
      .file({.path = undo + "\\20251118T000000Z-chrome.json", .text = "{}"})
      .file({.path = undo + "\\20201118T000000Z-chrome.json.bak", .text = "{}"})
      .file({.path = undo + "\\20201118T000000Z-opera.json", .text = "{}"})
      .file({.path = undo + "\\20201118T000000Z-brave.json", .folder = true})
      .file({.path = undo + "\\chrome.quitting", .text = "1"});
  open(pc);
  auto done = block(Browser::chrome, BlockMode::all, false);
  ASSERT_TRUE(done.has_value());
  // A block for Chrome also cleared away the old backups of Firefox and Edge. The other entries
  // stay, however old their names look: .bak is not a backup's ending, opera is no browser known
  // here, the brave entry is a folder, and chrome.quitting has no date. Anything not recognised
  // for certain must be left alone.
  EXPECT_EQ(names(undo), (std::vector<std::string>{"20201118T000000Z-brave.json", "20201118T000000Z-chrome.json.bak",
                                                   "20201118T000000Z-opera.json", "20251118T000000Z-chrome.json",
                                                   "20251217T193320Z-chrome.json", "chrome.quitting"}));
}

// ----- Firefox

std::string block_prefs_default(const std::string& prefs, const std::optional<std::string>& value) {
  // Gives a copy of the preferences whose default is another value, or has no line when no value
  // is given. The fixtures have it at 2, which would leave the block nothing to change.
  const std::string line = "user_pref(\"permissions.default.desktop-notification\", 2);";
  std::string out = prefs;
  const auto at = out.find(line);
  // A text without that line is returned as it is.
  if (at == std::string::npos) return out;
  const auto end = out.find('\n', at);
  // Erases up to and including the line feed, and with it the carriage return before it, so no
  // empty line stays behind.
  out.erase(at, end - at + 1);
  // The value goes in as it stands, so "1" with its quotes makes a string preference. The line
  // ending is chosen to suit the file, because the restored text is later compared byte by byte.
  if (value) out.insert(at, "user_pref(\"permissions.default.desktop-notification\", " + *value + ");" +
                                (prefs.find("\r\n") != std::string::npos ? "\r\n" : "\n"));
  return out;
}

TEST_F(BrowserBlockFiles, FirefoxBlockThenRestoreOverTheRealProfile) {
  struct Case {
    // More than a label: the expectation below looks for the word string in it to know that the
    // default has to stay. Keep that word when a note is changed.
    std::string note;
    std::string prefs;
  };
  std::vector<Case> cases;
  for (const char* file : {"firefox/prefs.js", "firefox-prefs.js", "firefox-prefs-windows.js"}) {
    const std::string prefs = block_files_fixture(file);
    cases.push_back({std::string(file), prefs});
    cases.push_back({std::string(file) + " default 1", block_prefs_default(prefs, "1")});
    cases.push_back({std::string(file) + " default 0", block_prefs_default(prefs, "0")});
    cases.push_back({std::string(file) + " no default", block_prefs_default(prefs, std::nullopt)});
    cases.push_back({std::string(file) + " default a string (left alone)", block_prefs_default(prefs, "\"1\"")});
  }
  // Fifteen texts, each with and without the default and with and without the close, make 60
  // rounds over the same four rows.
  for (const Case& c : cases) {
    for (const bool stop : {false, true}) {
      for (const bool closed : {false, true}) {
        SCOPED_TRACE(c.note + (stop ? " stop" : "") + (closed ? " closed" : ""));
        open_firefox(c.prefs);
        const auto rows_before = permissions(kBlockFirefox);
        auto done = block(Browser::firefox, BlockMode::all, stop, false, "-", closed);
        ASSERT_TRUE(done.has_value()) << functions::block_code_text(done.error().code);
        // spiegel.de and win-prize-now.cfd are allowed; tickets.example.org's permission ran out.
        EXPECT_EQ(permissions(kBlockFirefox),
                  (std::vector<std::pair<std::int64_t, int>>{{1, 2}, {2, 2}, {3, 1}, {4, 2}}));
        const std::string written = read(kBlockFirefox + "\\prefs.js");
        // The resume preference is written only when Firefox was closed for the block, so that the
        // next start can bring its windows back.
        EXPECT_EQ(functions::read_pref_value(written, functions::kFirefoxResumePref),
                  closed ? std::optional<std::string>("true") : std::nullopt);
        const auto old_default = functions::read_pref_value(c.prefs, functions::kFirefoxDefaultPref);
        // The default changes when it was asked for, is not 2 already and is not a string. A
        // missing line counts as a change, since the block then adds one.
        const bool default_changes = stop && old_default != "2" && c.note.find("string") == std::string::npos;
        // Two rows, and one more for the default where it changes. The resume line is left out of
        // the count.
        EXPECT_EQ(done->changes, 2u + (default_changes ? 1u : 0u));
        EXPECT_EQ(functions::read_pref_value(written, functions::kFirefoxDefaultPref) == "2",
                  default_changes || old_default == "2");
        ASSERT_TRUE(done->undo_id.has_value());
        auto back = restore(Browser::firefox, *done->undo_id);
        ASSERT_TRUE(back.has_value()) << functions::block_code_text(back.error().code);
        EXPECT_EQ(back->changes, done->changes);
        EXPECT_EQ(back->blocked, 2u);
        EXPECT_EQ(permissions(kBlockFirefox), rows_before);
        // Without the close every byte is back; after it the resume line stays for Firefox to take.
        const std::string restored = read(kBlockFirefox + "\\prefs.js");
        // The resume line is taken out before the comparison in the closed rounds, as the restore
        // leaves it in place. Everything else must match the first text exactly.
        EXPECT_EQ(closed ? functions::set_user_pref(restored, functions::kFirefoxResumePref, std::nullopt) : restored,
                  c.prefs);
        EXPECT_TRUE(names(undo_).empty());
      }
    }
  }
}

// The rows are in a database and the default is in a text file, so no single commit covers both.
// When prefs.js fails, the rows must still end up with the permissions they had before.
TEST_F(BrowserBlockFiles, FirefoxFailuresPutTheRowsAndPrefsBack) {
  const std::string prefs = block_prefs_default(block_files_fixture("firefox-prefs-windows.js"), "1");
  struct Case {
    // The numbers count files written through the wrapper: 1 is the backup and 2 is prefs.js. The
    // rows go through SQLite and are not counted. For the cut read, the first read of prefs.js is
    // the one for the plan and the second is the check.
    const char* note;
    std::function<void(FaultyFiles&)> fault;
  };
  const Case cases[] = {
      {"the prefs.js write", [](FaultyFiles& f) { f.fail_write(2); }},
      {"the prefs.js rename", [](FaultyFiles& f) { f.fail_replace(2); }},
      {"prefs.js read back cut short", [](FaultyFiles& f) { f.cut_read("prefs.js", 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    open_firefox(prefs);
    const auto rows_before = permissions(kBlockFirefox);
    c.fault(*faulty_);
    auto done = block(Browser::firefox, BlockMode::all, true);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, BlockCode::write_failed);
    EXPECT_FALSE(done.error().put_back_incomplete);
    EXPECT_EQ(permissions(kBlockFirefox), rows_before);
    EXPECT_EQ(read(kBlockFirefox + "\\prefs.js"), prefs);
    EXPECT_TRUE(names(undo_).empty());
  }
}

TEST_F(BrowserBlockFiles, AFailedFirefoxRestoreSetsTheRowsBackAndKeepsTheBackup) {
  const std::string prefs = block_prefs_default(block_files_fixture("firefox-prefs.js"), "1");
  open_firefox(prefs);
  auto done = block(Browser::firefox, BlockMode::all, true);
  ASSERT_TRUE(done.has_value() && done->undo_id.has_value());
  // Here the blocked state is the one to return to: a failed undo has to leave the block whole,
  // not half undone.
  const auto blocked_rows = permissions(kBlockFirefox);
  const std::string blocked_prefs = read(kBlockFirefox + "\\prefs.js");
  // Counted from here, so the block's own renames do not matter. A restore writes no backup, which
  // makes prefs.js its first rename.
  faulty_->fail_replace(1);
  auto back = restore(Browser::firefox, *done->undo_id);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().code, BlockCode::write_failed);
  EXPECT_FALSE(back.error().put_back_incomplete);
  EXPECT_EQ(permissions(kBlockFirefox), blocked_rows);
  EXPECT_EQ(read(kBlockFirefox + "\\prefs.js"), blocked_prefs);
  // The backup may go only after everything is back. It is what makes the second try below
  // possible.
  EXPECT_EQ(names(undo_).size(), 1u);
  faulty_->clear();
  auto again = restore(Browser::firefox, *done->undo_id);
  ASSERT_TRUE(again.has_value());
  // Two rows and the default, the same number the block had changed.
  EXPECT_EQ(again->changes, 3u);
  EXPECT_EQ(again->stopped_asking, false);
  EXPECT_EQ(read(kBlockFirefox + "\\prefs.js"), prefs);
}

TEST_F(BrowserBlockFiles, FirefoxRowsWaitForALockAndFailWithNothingChanged) {
  open_firefox(block_files_fixture("firefox-prefs.js"));
  const auto rows_before = permissions(kBlockFirefox);
  auto other = sqlite::Connection::open(local(kBlockFirefox + "\\permissions.sqlite").string(),
                                        sqlite::OpenMode::read_write);
  ASSERT_TRUE(other.has_value());
  // BEGIN IMMEDIATE takes the write lock at once. The update sets a row to its own value, so the
  // lock is the only effect on the others.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE; UPDATE moz_perms SET permission = permission WHERE id = 5;").has_value());
  // The two rows that a block of all sites would take from this database.
  const std::vector<std::int64_t> ids = {1, 2};
  // The writer waits its 2 s for the other connection's write lock, then gives up.
  EXPECT_FALSE(functions::set_notification_permission(readers(), kBlockFirefox, ids, 2));
  auto done = block(Browser::firefox, BlockMode::all, false);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, BlockCode::write_failed);
  // Gives the lock back. The rows can then be compared, and the same call that failed above has to
  // succeed below.
  ASSERT_TRUE(other->execute("ROLLBACK").has_value());
  EXPECT_EQ(permissions(kBlockFirefox), rows_before);
  EXPECT_TRUE(names(undo_).empty());

  EXPECT_TRUE(functions::set_notification_permission(readers(), kBlockFirefox, ids, 2));
  EXPECT_EQ(permissions(kBlockFirefox), (std::vector<std::pair<std::int64_t, int>>{{1, 2}, {2, 2}, {3, 1}, {4, 2}}));
  // A row another program changed commits, but the check finds it off.
  ASSERT_TRUE(other->execute("UPDATE moz_perms SET permission = 3 WHERE id = 4;").has_value());
  // Row 3 is at 1 and row 4 has just been set to 3 by the other connection, a value that the
  // writer does not expect.
  const std::vector<std::int64_t> with_changed = {3, 4};
  EXPECT_FALSE(functions::set_notification_permission(readers(), kBlockFirefox, with_changed, 2));
  // Row 3 was changed although the call returned false, and row 4 kept the other program's value.
  // False therefore does not mean that nothing was written, and a caller has to put the rows back
  // itself.
  EXPECT_EQ(permissions(kBlockFirefox), (std::vector<std::pair<std::int64_t, int>>{{1, 2}, {2, 2}, {3, 2}, {4, 3}}));
  // An id that is not in the table must fail, while an empty list below is a success with nothing
  // to do.
  const std::vector<std::int64_t> missing = {77};
  EXPECT_FALSE(functions::set_notification_permission(readers(), kBlockFirefox, missing, 2));
  EXPECT_TRUE(functions::set_notification_permission(readers(), kBlockFirefox, {}, 2));
}

TEST_F(BrowserBlockFiles, FirefoxPlanExpiryAndDefault) {
  open_firefox(block_prefs_default(block_files_fixture("firefox-prefs.js"), "1"));
  auto plan = functions::plan_firefox_block(readers(), kBlockFirefox, BlockMode::all, "-", true, kBlockRunNow, false);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // Rows are kept with both id and origin. Row 3 is missing because its time has run out, and row
  // 4 because it is blocked already.
  EXPECT_EQ(plan->rows, (std::vector<functions::BlockRow>{{1, "https://www.spiegel.de"}, {2, "https://win-prize-now.cfd"}}));
  EXPECT_EQ(plan->named, std::vector<std::string>{"win-prize-now.cfd"});
  EXPECT_EQ(plan->previous_default, "1");
  EXPECT_EQ(plan->state, functions::NewSites::blocked);
  // Two rows and the default.
  EXPECT_EQ(plan->change_count, 3u);
  // Before the row's time ran out it is a candidate too.
  auto early = functions::plan_firefox_block(readers(), kBlockFirefox, BlockMode::one, "example.org", false, 1000.0, false);
  ASSERT_TRUE(early.has_value());
  // The time given to this plan is one second after the start of Unix time, so the permission has
  // not run out yet. The wanted name example.org takes in the subdomain tickets.example.org.
  EXPECT_EQ(early->rows, (std::vector<functions::BlockRow>{{3, "https://tickets.example.org"}}));
  EXPECT_EQ(early->state, functions::NewSites::allowed);
  // The default is 1 and stays so, as it was not asked for. The plan reports it as the state and
  // does not record it as something to put back.
  EXPECT_EQ(early->previous_default, std::nullopt);
}

TEST_F(BrowserBlockFiles, OnlyTheNewestSessionGetsTheResumePreference) {
  platform::sim::SimPcBuilder pc;
  const std::string prefs = block_files_fixture("firefox-prefs.js");
  pc.user("ana")
      .file({.path = kBlockFirefox + "\\prefs.js", .text = prefs})
      .file({.path = kBlockFirefox + "\\permissions.sqlite", .text = block_files_fixture("firefox/permissions.sqlite")})
      .file({.path = kBlockFirefox + "\\sessionstore.jsonlz4", .written_days_ago = 3, .text = "s"})
      .file({.path = kBlockFirefox2 + "\\prefs.js", .text = prefs})
      .file({.path = kBlockFirefox2 + "\\sessionstore.jsonlz4", .written_days_ago = 1, .text = "s"});
  open(pc);
  // Without this the block would be given the first profile alone, and there would be no newest
  // session to choose.
  second_firefox_ = true;
  auto done = block(Browser::firefox, BlockMode::all, false, false, "-", true);
  ASSERT_TRUE(done.has_value());
  // This profile had its rows blocked, but its session is three days old against one day for the
  // other. Its prefs.js must not change by a single byte.
  EXPECT_EQ(read(kBlockFirefox + "\\prefs.js"), prefs);
  // Here it is the other way round: there is no permissions database and nothing to block, and yet
  // the preference is written.
  EXPECT_EQ(functions::read_pref_value(read(kBlockFirefox2 + "\\prefs.js"), functions::kFirefoxResumePref), "true");
  // The second profile had nothing to block: the backup lists the first alone.
  const std::string backup = read(undo_ + "\\" + *done->undo_id + ".json");
  // The resume preference alone does not bring a profile into the backup, since an undo would have
  // nothing to put back there.
  EXPECT_NE(backup.find("abc.default-esr"), std::string::npos);
  EXPECT_EQ(backup.find("xyz.second"), std::string::npos);
}

// A look-only restore reads the database unchanging while Firefox may hold it. Firefox in the
// middle of a write can have pages in the file that its journal will still take back: such a
// read may miss the blocked rows, and must not cost the backup.
TEST_F(BrowserBlockFiles, ALookOnlyRestoreUnderFirefoxsLockKeepsTheBackup) {
  open_firefox(block_files_fixture("firefox/prefs.js"));
  auto done = block(Browser::firefox, BlockMode::all, false);
  ASSERT_TRUE(done.has_value() && done->undo_id.has_value());
  // The name is kept so that each look below can be checked for having left the file alone.
  const std::string backup_file = *done->undo_id + ".json";

  // A second connection plays the part of the running browser on the same file.
  auto firefox = sqlite::Connection::open(local(kBlockFirefox + "\\permissions.sqlite").string(),
                                          sqlite::OpenMode::read_write);
  ASSERT_TRUE(firefox.has_value());
  // Firefox holds its database exclusively, as it does while it runs.
  ASSERT_TRUE(firefox->execute("PRAGMA locking_mode=EXCLUSIVE; UPDATE moz_perms SET permission = permission;").has_value());
  auto look = restore(Browser::firefox, *done->undo_id, true);
  ASSERT_TRUE(look.has_value());
  // The look still finds both blocked rows, though the other side holds its lock.
  EXPECT_EQ(look->changes, 2u);
  EXPECT_EQ(names(undo_), std::vector<std::string>{backup_file});

  // Now mid-write: an uncommitted change that spilled into the file.
  ASSERT_TRUE(firefox
                  ->execute("PRAGMA cache_size=1; BEGIN EXCLUSIVE;"
                            "UPDATE moz_perms SET permission = 1 WHERE type = 'desktop-notification';"
                            "CREATE TABLE filler(x);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                            " INSERT INTO filler SELECT zeroblob(500) FROM n;")
                  .has_value());
  // With a cache of one page, 2000 blobs of 500 bytes, about 1 MB, cannot be held in memory, so
  // SQLite writes pages to the file before the commit. The rows set to 1 are seen there as if they
  // were allowed, which makes it look as if nothing were left to undo.
  auto missed = restore(Browser::firefox, *done->undo_id, true);
  ASSERT_TRUE(missed.has_value());
  EXPECT_EQ(missed->changes, 0u);
  // Zero changes must not count as used up here. After the rollback the rows are blocked again and
  // still need this backup.
  EXPECT_EQ(names(undo_), std::vector<std::string>{backup_file});
  ASSERT_TRUE(firefox->execute("ROLLBACK").has_value());
  // In exclusive locking mode the lock outlives the rollback and goes only when the connection is
  // closed. Assigning an empty connection closes it.
  firefox = sqlite::Connection();

  // Closed, the real restore puts the rows back and uses the backup up.
  auto back = restore(Browser::firefox, *done->undo_id);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->changes, 2u);
  // Rows 1 and 2 are allowed again. Row 4 was blocked before the block began, so it is not in the
  // backup and stays at 2.
  EXPECT_EQ(permissions(kBlockFirefox), (std::vector<std::pair<std::int64_t, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 2}}));
  EXPECT_TRUE(names(undo_).empty());
}

TEST_F(BrowserBlockFiles, RestoreRefusalsAndWhatTheUserChangedSince) {
  open_chrome(block_files_fixture("chromium-Default-Preferences"), "{}");
  // The atomic replacement does not create missing folders, so the helper below needs this one in
  // place.
  std::ignore = windows_.file_system->create_folder(undo_, platform::Parents::create);
  // Writes past the wrapper, so it leaves no trace in its log. A failed ASSERT in here ends the
  // lambda and not the test.
  const auto put = [&](const std::string& id, const std::string& text) {
    ASSERT_TRUE(functions::replace_file_atomically(*windows_.file_system, undo_ + "\\" + id + ".json", text));
  };
  EXPECT_EQ(restore(Browser::chrome, "20251217T000000Z-chrome").error().code, BlockCode::no_backup);
  put("20251217T000000Z-chrome", R"({"v":2,"browser":"chrome","profiles":[]})");
  // The id is well formed and the file is there, but version 2 is refused by the reader. This gets
  // its own code, apart from the one for a missing backup.
  EXPECT_EQ(restore(Browser::chrome, "20251217T000000Z-chrome").error().code, BlockCode::bad_undo_data);
  EXPECT_EQ(names(undo_).size(), 1u);  // a damaged backup stays

  // mail.example.org was allowed by the block's undo data but the user allowed it by hand since;
  // spam.example.net is blocked and listed; Profile 9 is gone.
  put("20251217T000001Z-chrome",
      R"({"v":1,"browser":"chrome","profiles":[{"folder":"Profile 9","keys":["x"],"was":null},)"
      R"({"folder":"Default","keys":["https://mail.example.org:443,*","https://spam.example.net:443,*"],"was":"1"}]})");
  auto look = restore(Browser::chrome, "20251217T000001Z-chrome", true);
  ASSERT_TRUE(look.has_value());
  // Only spam.example.net counts. The other site is allowed already, and the profile that is gone
  // is passed over without stopping the rest.
  EXPECT_EQ(look->changes, 1u);
  // The look had something to report, so its backup stays for the real restore that follows.
  EXPECT_EQ(names(undo_).size(), 2u);
  auto back = restore(Browser::chrome, "20251217T000001Z-chrome");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->changes, 1u);
  EXPECT_EQ(back->blocked, 1u);
  EXPECT_EQ(back->stopped_asking, false);
  auto read_back = functions::read_chromium_notifications(read(kBlockDefault));
  ASSERT_TRUE(read_back.has_value());
  // Checks the file itself and not only the count: after the undo no site in this profile is left
  // blocked.
  for (const auto& site : read_back->sites) EXPECT_FALSE(site.blocked) << site.key;
  // A Chromium look-only restore with nothing to put back removes its backup.
  put("20251217T000002Z-chrome", R"({"v":1,"browser":"chrome","profiles":[]})");
  ASSERT_TRUE(restore(Browser::chrome, "20251217T000002Z-chrome", true).has_value());
  // Two backups were used up, one by the restore and one by the look that found nothing. The
  // damaged one is still there, as it was never applied.
  EXPECT_EQ(names(undo_), std::vector<std::string>{"20251217T000000Z-chrome.json"});
}

TEST_F(BrowserBlockFiles, AFailedRestoreWriteIsPutBackAndKeepsTheBackup) {
  const std::string first = block_files_fixture("chromium/Default/Preferences");
  const std::string second = block_files_fixture("chromium/Profile 1/Preferences");
  // A restore writes no backup, so 1 is the write of Default and 2 that of Profile 1. In the
  // second round Default is already restored when the failure comes and has to be set back to
  // blocked.
  for (const int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    open_chrome(first, second);
    auto done = block(Browser::chrome, BlockMode::all, true);
    ASSERT_TRUE(done.has_value());
    const std::string blocked_first = read(kBlockDefault);
    const std::string blocked_second = read(kBlockSecond);
    // Set after the block, so that its own three writes are not counted.
    faulty_->fail_write(nth);
    auto back = restore(Browser::chrome, *done->undo_id);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().code, BlockCode::write_failed);
    EXPECT_FALSE(back.error().put_back_incomplete);
    EXPECT_EQ(read(kBlockDefault), blocked_first);
    EXPECT_EQ(read(kBlockSecond), blocked_second);
    // The backup has to outlast the failure, or the retry below would have nothing to read.
    EXPECT_EQ(names(undo_).size(), 1u);
    faulty_->clear();
    ASSERT_TRUE(restore(Browser::chrome, *done->undo_id).has_value());
    EXPECT_EQ(read(kBlockDefault), first);
    EXPECT_EQ(read(kBlockSecond), second);
  }
}

}  // namespace
}  // namespace mendly::app::core::testing
