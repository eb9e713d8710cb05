// Reading notification permissions: Chromium's Preferences with their byte places, Firefox's
// permissions.sqlite (also while another connection holds it locked, or keeps a write-ahead log)
// and prefs.js, and what one profile says as a whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/functions/windows/browser/notifications.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::Browser;
using functions::NewSites;

// Read in binary so that CR LF and every byte offset stay as they are in the file. A file that
// cannot be opened gives an empty text and no error here; the failure then shows in the caller's
// checks.
std::string browser_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/app/tests/fixtures/browsers" / name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists within lists: nested(2) is "[[]]". The opening bracket of level n stands at offset n - 1,
// which the refusal test relies on.
std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "[";
  for (int i = 0; i < levels; ++i) text += "]";
  return text;
}

// The places are byte offsets into the very text that was scanned, so each is checked by looking
// at that text again instead of against fixed numbers.
TEST(ChromiumPreferences, PlacesOfTheRealLayoutPointAtTheirBytes) {
  for (const char* name : {"chromium/Default/Preferences", "chromium/Profile 1/Preferences",
                           "chromium-Default-Preferences", "chromium-Profile 1-Preferences"}) {
    SCOPED_TRACE(name);
    const std::string text = browser_fixture(name);
    auto places = functions::find_preference_places(text);
    ASSERT_TRUE(places.has_value()) << places.error();
    ASSERT_TRUE(places->profile && places->notifications);
    // open and close are the offsets of the braces themselves, whereas value_end further down is
    // one past the last byte of the value.
    EXPECT_EQ(text[places->profile->open], '{');
    EXPECT_EQ(text[places->profile->close], '}');
    for (const auto& member : places->notifications->members) {
      // key_at is the opening quote, and the 2 counts both quotes. This holds only for keys
      // without escapes, because key is the decoded name and an escaped one takes more bytes in
      // the file.
      EXPECT_EQ(text.substr(member.key_at, member.key.size() + 2), "\"" + member.key + "\"");
      EXPECT_EQ(text[member.value_at], '{');
      EXPECT_EQ(text[member.value_end - 1], '}');
      ASSERT_TRUE(member.setting.has_value());
      // The name with its quotes and colon is ten bytes long, so a setting range that starts right
      // at its value has exactly these ten before it.
      EXPECT_EQ(text.substr(member.setting->start - 10, 10), "\"setting\":");  // compact, as Chromium writes
    }
  }
}

TEST(ChromiumPreferences, TheRealFilesReadAsChromiumWroteThem) {
  const std::string text = browser_fixture("chromium/Default/Preferences");
  auto read = functions::read_chromium_notifications(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Reduced to key, allowed and blocked. The two flags are separate because a site may be neither,
  // as the cases on settings below show.
  std::vector<std::tuple<std::string, bool, bool>> sites;
  for (const auto& site : read->sites) sites.emplace_back(site.key, site.allowed, site.blocked);
  // Chromium keeps the keys sorted.
  EXPECT_EQ(sites, (std::vector<std::tuple<std::string, bool, bool>>{{"https://mail.example.org:443,*", true, false},
                                                                     {"https://security-alert-check.xyz:443,*", true, false},
                                                                     {"https://spam.example.net:443,*", false, true},
                                                                     {"https://www.bbc.co.uk:443,*", true, false}}));
  // Checks that the time of the first site passes through chrome_time; the conversion itself is
  // checked against a plain number in RestoreOnStartupAndTimes.
  EXPECT_EQ(read->sites[0].set_ms, functions::chrome_time("13375000000000000"));
  EXPECT_EQ(read->new_sites, NewSites::ask);
  EXPECT_EQ(functions::read_restore_on_startup(text), 1.0);
  // Linux chromium keeps no start-up choice in Secure Preferences.
  EXPECT_EQ(functions::read_restore_on_startup(browser_fixture("chromium/Default/Secure Preferences")), std::nullopt);
}

TEST(ChromiumPreferences, PlacesOnPrettyTextWithEscapesAndTheDefaults) {
  // Valid JSON that Chromium would not lay out this way: blanks around colons, tabs, CR LF mixed
  // with LF, an escaped dot in a key and an integer too large for 64 bits. The name "a" stands
  // twice in "other", which is no error, since repeats are refused only in the objects that lead
  // to the places.
  const std::string text =
      "{\r\n  \"profile\" : {\n\t\"default_content_setting_values\": { \"notifications\" : 2 },\n"
      "  \"content_settings\": {\"exceptions\": {\"notifications\": {\n"
      "    \"https://a\\u002eexample:443,*\": {\"setting\": 1, \"setting\" : 3 , \"x\": [1, {\"setting\": 9}]},\n"
      "    \"b.example\": {\"n\": 123456789012345678901234567890}\n  }}}}, \"other\": {\"a\": 1, \"a\": 2}\n} \n";
  auto places = functions::find_preference_places(text);
  ASSERT_TRUE(places.has_value()) << places.error();
  ASSERT_TRUE(places->defaults && places->notifications);
  ASSERT_EQ(places->defaults->members.size(), 1u);
  const auto& defaults = places->defaults->members[0];
  // value_at and value_end form a half-open range, so their difference is the length of the value.
  EXPECT_EQ(text.substr(defaults.value_at, defaults.value_end - defaults.value_at), "2");
  ASSERT_EQ(places->notifications->members.size(), 2u);
  const auto& first = places->notifications->members[0];
  EXPECT_EQ(first.key, "https://a.example:443,*");
  ASSERT_TRUE(first.setting.has_value());
  // The last "setting" of the site object, not the one inside its array.
  EXPECT_EQ(text.substr(first.setting->start, first.setting->end - first.setting->start), "3");
  // A site object without a setting is still listed as a member; only its range is absent.
  EXPECT_FALSE(places->notifications->members[1].setting.has_value());
}

TEST(ChromiumPreferences, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* note;
    std::string text;
    std::string want;  // the start of the failure text
  };
  // The offsets count bytes from 0 and name the first one that does not fit. In {"profile":{}} x
  // the root closes at 13, the blank is 14 and the x is 15. In [1.] the dot at 2 is refused, and
  // of 129 brackets the last stands at 128.
  const Case cases[] = {
      {"a name twice in profile", R"({"profile":{"content_settings":{},"content_settings":{}}})",
       "the name content_settings is there twice"},
      {"a name twice in the root", R"({"profile":{},"profile":{}})", "the name profile is there twice"},
      {"a site key twice", R"({"profile":{"content_settings":{"exceptions":{"notifications":{"a":{},"a":{}}}}}})",
       "the name a is there twice"},
      {"text after the root", R"({"profile":{}} x)", "not JSON at 15"},
      {"nothing at all", "", "not JSON at 0"},
      {"a bare dot after a number", "[1.]", "not JSON at 2"},
      {"129 levels", nested(129), "not JSON at 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto places = functions::find_preference_places(c.text);
    // Has to stop the test, because asking an expected for its error while it holds a value is
    // undefined.
    ASSERT_FALSE(places.has_value());
    EXPECT_EQ(places.error(), c.want);
  }
  // 127 levels read; the parse before the scan refuses 128 and more, as does the scan itself
  // past its own guard.
  EXPECT_TRUE(functions::read_chromium_notifications(nested(127)).has_value());
  // Too deep here, text after the root on the next line. The 127 levels above are accepted
  // although the root is a list without any profile: missing members mean nothing is set and are
  // no failure.
  EXPECT_FALSE(functions::read_chromium_notifications(nested(129)).has_value());
  EXPECT_FALSE(functions::read_chromium_notifications("{} x").has_value());
}

TEST(ChromiumPreferences, SitesSettingsTimesAndDefault) {
  // Each site tries one oddity in its setting or time: a fraction, a number where a string is
  // usual, a time with too many digits or a letter in it, a missing setting, a repeated one.
  const std::string text =
      R"({"profile":{"content_settings":{"exceptions":{"notifications":{)"
      R"("one":{"setting":1,"last_modified":"13350000000000000"},)"
      R"("two":{"setting":2,"last_modified":"0"},)"
      R"("float":{"setting":1.0,"last_modified":13350000000000000},)"
      R"("blank":{"setting": 1,"last_modified":"133500000000000000000"},)"
      R"("none":{"last_modified":"1335000000000000a"},)"
      R"("twice":{"setting":2,"setting":1}}}},)"
      R"("default_content_setting_values":{"notifications":2.0}}})";
  auto read = functions::read_chromium_notifications(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The default accepts 2.0 as 2, while the site named float below, with 1.0, counts as neither
  // allowed nor blocked. The two values are read by different rules.
  EXPECT_EQ(read->new_sites, NewSites::blocked);
  struct Want {
    const char* key;
    bool allowed, blocked, has_range;
    std::optional<double> set_ms;
  };
  // For "one", 13350000000000000 microseconds are 13350000000000 ms; less the 11644473600000 ms
  // from 1601 to 1970, that leaves 1705526400000. "float" keeps its range although its setting has
  // no effect, and its time is ignored because it is not a string. In "twice" the last setting
  // wins, so it is allowed.
  const Want want[] = {{"one", true, false, true, 1'705'526'400'000.0}, {"two", false, true, true, std::nullopt},
                       {"float", false, false, true, std::nullopt},      {"blank", true, false, true, std::nullopt},
                       {"none", false, false, false, std::nullopt},      {"twice", true, false, true, std::nullopt}};
  // The sizes must agree before the loop indexes both lists. The order is compared too: sites come
  // in the order of the file.
  ASSERT_EQ(read->sites.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(read->sites[i].key, want[i].key);
    EXPECT_EQ(read->sites[i].allowed, want[i].allowed);
    EXPECT_EQ(read->sites[i].blocked, want[i].blocked);
    EXPECT_EQ(read->sites[i].setting.has_value(), want[i].has_range);
    EXPECT_EQ(read->sites[i].set_ms, want[i].set_ms);
  }
  // Besides 1 and 2, every default tried here falls back to asking, including the string "2",
  // which is not taken for the number.
  for (const auto& [value, want_new] : std::vector<std::pair<std::string, NewSites>>{
           {"1", NewSites::allowed}, {"3", NewSites::ask}, {"0", NewSites::ask}, {"\"2\"", NewSites::ask}}) {
    auto other = functions::read_chromium_notifications(
        R"({"profile":{"default_content_setting_values":{"notifications":)" + value + "}}}");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->new_sites, want_new) << value;
  }
}

TEST(ChromiumPreferences, RestoreOnStartupAndTimes) {
  EXPECT_EQ(functions::read_restore_on_startup(R"({"session":{"restore_on_startup":4}})"), 4.0);
  // A fraction, a string and text that is no JSON all give the same empty answer as a missing
  // choice, so callers can go on to their next source.
  EXPECT_EQ(functions::read_restore_on_startup(R"({"session":{"restore_on_startup":1.5}})"), std::nullopt);
  EXPECT_EQ(functions::read_restore_on_startup(R"({"session":{"restore_on_startup":"1"}})"), std::nullopt);
  EXPECT_EQ(functions::read_restore_on_startup("not json"), std::nullopt);
  EXPECT_EQ(functions::chrome_time("13350000000000000"), 1'705'526'400'000.0);
  // Twenty nines are more than a 64-bit integer holds, and still count as a time. The limit is on
  // the number of digits, not on the value.
  EXPECT_EQ(functions::chrome_time("99999999999999999999").has_value(), true);  // 20 digits
  EXPECT_EQ(functions::chrome_time("999999999999999999999"), std::nullopt);     // 21 digits
  // Subtracting the years from 1601 to 1970 leaves exactly 0, and only a time after 1970 counts.
  EXPECT_EQ(functions::chrome_time("11644473600000000"), std::nullopt);          // the Unix epoch itself
  EXPECT_EQ(functions::chrome_time(""), std::nullopt);
}

TEST(FirefoxPrefs, ValuesComeFromTheFirstWholeLine) {
  const std::string lf = browser_fixture("firefox-prefs.js");
  const std::string crlf = browser_fixture("firefox-prefs-windows.js");
  // The same expectations for both line endings: a CR before the LF must not end up in the value.
  for (const std::string* text : {&lf, &crlf}) {
    EXPECT_EQ(functions::read_pref_value(*text, "permissions.default.desktop-notification"), "2");
    EXPECT_EQ(functions::read_pref_value(*text, "browser.startup.page"), "3");
    // A name that is only the beginning of another does not match, because the head of the line
    // includes the closing quote and the comma.
    EXPECT_EQ(functions::read_pref_value(*text, "browser.startup"), std::nullopt);
  }
  // The first line is indented and so does not count, and the third comes too late. The value is
  // returned as it is written, with its quotes, which lets a caller tell the string "x" from a
  // bare number or word.
  const std::string text = " user_pref(\"a\", 1);\nuser_pref(\"a\", \"x\");\nuser_pref(\"a\", 2);\n";
  EXPECT_EQ(functions::read_pref_value(text, "a"), "\"x\"");
  // A quote within the name is escaped the way prefs.js writes it; otherwise the head would end
  // too early.
  EXPECT_EQ(functions::pref_line_head("a\"b"), "user_pref(\"a\\\"b\", ");
}

TEST(FirefoxDatabase, UriEscapesTheCharactersSqliteReads) {
  struct Case {
    const char* path;
    const char* want;
  };
  // In a file URI, # begins the fragment, ? the query and % an escape, so each must be encoded or
  // SQLite would open another path. A drive path gets a slash put before it, whereas a path that
  // begins with one keeps just that, so both end up with three. With immutable=1 SQLite takes no
  // locks and does not look for changes.
  const Case cases[] = {
      {"C:\\Users\\ana\\p\\permissions.sqlite", "file:///C:/Users/ana/p/permissions.sqlite?immutable=1"},
      {"C:\\Users\\a b\\p#1\\50%\\what?\\permissions.sqlite",
       "file:///C:/Users/a%20b/p%231/50%25/what%3F/permissions.sqlite?immutable=1"},
      {"/tmp/sim/C/x y/permissions.sqlite", "file:///tmp/sim/C/x%20y/permissions.sqlite?immutable=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(functions::immutable_sqlite_uri(c.path), c.want) << c.path;
}

// The blank and the # in the folder name both need escaping in a SQLite URI, so a slip there would
// show in the tests that read this profile unchanging.
constexpr const char* kProfile = "C:\\Users\\ana\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a b#c.default";

// A Firefox profile that begins with prefs.js alone; each test makes the database it needs. SQLite
// works on real files, so database_ is the local path behind the simulated one, and what a test
// writes there is what the functions read under kProfile.
class FirefoxProfile : public SimPcTest {
 protected:
  void SetUp() override {
    platform::sim::SimPcBuilder pc;
    pc.user("ana").file({.path = std::string(kProfile) + "\\prefs.js", .text = browser_fixture("firefox-prefs.js")});
    windows_ = open_pc(pc);
    database_ = windows_.file_paths->local_path(std::string(kProfile) + "\\permissions.sqlite").value();
  }

  // Returns the connection still open, and the caller decides how long it lives: the lock and the
  // write-ahead log in the tests below last only as long as it does. EXPECT is used because ASSERT
  // cannot be used in a function that returns a value.
  sqlite::Connection make_database(const char* sql) {
    auto db = sqlite::Connection::open(database_.string(), sqlite::OpenMode::read_write_create);
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(db->execute(sql).has_value());
    return std::move(*db);
  }

  // unchanging = false reads in the ordinary way, respecting locks and the write-ahead log; true
  // reads the file as one that does not change, without locks.
  std::expected<std::vector<functions::FirefoxNotificationRow>, std::string> rows(bool unchanging) {
    const functions::ProfileFiles files{*windows_.file_system, *windows_.file_paths};
    return functions::read_firefox_notification_rows(files, kProfile, unchanging);
  }

  // Reads the profile as a whole, rows and prefs.js together. now is in milliseconds and decides
  // whether a permission with a time limit still holds.
  functions::ProfileNotifications profile(functions::RunningState running, double now) {
    const functions::ProfileFiles files{*windows_.file_system, *windows_.file_paths};
    return functions::read_profile_notifications(files, Browser::firefox,
                                                 {functions::ProfileKind::firefox, kProfile}, running, now);
  }

  platform::Platform windows_;
  std::filesystem::path database_;
};

// The INSERT statements below give their values in this column order: permission, then expireType,
// expireTime and modificationTime at the end.
constexpr const char* kMozPerms =
    "CREATE TABLE moz_perms (id INTEGER PRIMARY KEY, origin TEXT, type TEXT, permission INTEGER,"
    " expireType INTEGER, expireTime INTEGER, modificationTime INTEGER);";

TEST_F(FirefoxProfile, RowsAreReadOpenAndUnchangingAlsoUnderAnExclusiveLock) {
  auto db = make_database((std::string(kMozPerms) +
                           "INSERT INTO moz_perms VALUES (1, 'https://news.example.org', 'desktop-notification', 1,"
                           " 0, 0, 1705526400000);"
                           "INSERT INTO moz_perms VALUES (2, 'https://push.example.cfd', 'desktop-notification', 1,"
                           " 2, 1000, 1705526400001);"
                           "INSERT INTO moz_perms VALUES (3, 'https://geo.example', 'geo', 1, 0, 0, 0);")
                              .c_str());
  // The geo row is missing because only desktop-notification rows are read. Row 2 is there
  // although its time may be over: the rows are reported as stored, and expiry is judged later by
  // the profile.
  const std::vector<functions::FirefoxNotificationRow> want = {
      {.id = 1, .origin = "https://news.example.org", .permission = 1, .set_ms = 1'705'526'400'000.0},
      {.id = 2, .origin = "https://push.example.cfd", .permission = 1, .expire_type = 2, .expire_time = 1000,
       .set_ms = 1'705'526'400'001.0}};
  EXPECT_EQ(rows(false), want);
  // A running Firefox holds its database locked; an unchanging read takes no lock.
  ASSERT_TRUE(db.execute("PRAGMA locking_mode=EXCLUSIVE; UPDATE moz_perms SET permission = permission;").has_value());
  // The locking mode alone takes no lock before the next access. The UPDATE changes no value but
  // is a write, and in this mode its lock is kept after the commit, so this read really meets a
  // locked database.
  EXPECT_EQ(rows(true), want);

  // The lock is still held, so with the running state unknown the profile must get by without
  // taking one. The time 2000 lies past the expireTime of 1000 in row 2, while row 1 with
  // expireType 0 has no limit.
  const auto read = profile(functions::RunningState::unknown, 2000);
  ASSERT_TRUE(read.read);
  ASSERT_EQ(read.sites.size(), 2u);
  EXPECT_TRUE(read.sites[0].allowed);
  EXPECT_FALSE(read.sites[1].allowed);  // its time limit has passed
  // These two come from prefs.js, not from the database: the fixture has 2 for the notification
  // default and 3 for the start-up page.
  EXPECT_EQ(read.new_sites, NewSites::blocked);
  EXPECT_TRUE(read.reopens_tabs);
}

TEST_F(FirefoxProfile, TheRealDatabaseAndPrefsOfFirefoxEsr) {
  std::filesystem::copy_file(std::filesystem::path(MENDLY_SOURCE_ROOT) /
                                 "desktop/app/tests/fixtures/browsers/firefox/permissions.sqlite",
                             database_);
  // Replaces the prefs.js that SetUp wrote, so that both files come from the same browser.
  std::ofstream(database_.parent_path() / "prefs.js", std::ios::binary | std::ios::trunc)
      << browser_fixture("firefox/prefs.js");
  // Read before the lock is taken, as the ordinary result to which the unchanging read is compared
  // further down.
  const auto open = rows(false);
  ASSERT_TRUE(open.has_value()) << open.error();
  ASSERT_EQ(open->size(), 4u);  // the geo row is another permission
  EXPECT_EQ((*open)[1], (functions::FirefoxNotificationRow{.id = 2, .origin = "https://win-prize-now.cfd",
                                                           .permission = 1, .set_ms = 1'704'153'600'000.0}));
  // A running Firefox holds the database locked: a write under an exclusive lock plays it.
  auto firefox = sqlite::Connection::open(database_.string(), sqlite::OpenMode::read_write);
  ASSERT_TRUE(firefox.has_value());
  ASSERT_TRUE(firefox->execute("PRAGMA locking_mode=EXCLUSIVE; UPDATE moz_perms SET permission = permission;")
                  .has_value());
  EXPECT_EQ(rows(true), open);
  const auto read = profile(functions::RunningState::yes, 1'710'000'000'000.0);
  ASSERT_TRUE(read.read);
  std::vector<std::pair<std::string, bool>> sites;
  for (const auto& site : read.sites) sites.emplace_back(site.key, site.allowed);
  // Sites that are not allowed stay in the list with the flag false, in the order of the rows.
  EXPECT_EQ(sites, (std::vector<std::pair<std::string, bool>>{{"https://www.spiegel.de", true},
                                                              {"https://win-prize-now.cfd", true},
                                                              {"https://tickets.example.org", false},
                                                              {"https://quiet.example.com", false}}));
  EXPECT_EQ(read.new_sites, NewSites::blocked);
  EXPECT_TRUE(read.reopens_tabs);
}

TEST_F(FirefoxProfile, OddRowsAreSkippedOrReadLeniently) {
  // The columns have no types, so SQLite stores each value as given, without converting '12' to a
  // number or 5.0 to an integer. That is what lets such odd values reach the reader.
  auto db = make_database(
      "CREATE TABLE moz_perms (id, origin, type, permission, expireType, expireTime, modificationTime);"
      "INSERT INTO moz_perms VALUES ('12', 'https://a.example', 'desktop-notification', '+1', 'x', 2.5, '5');"
      "INSERT INTO moz_perms VALUES (999999999999999999, 77, 'desktop-notification', 2, 0, 0, 10000000000000000);"
      "INSERT INTO moz_perms VALUES (1000000000000000000, 'https://b.example', 'desktop-notification', 1, 0, 0, 0);"
      "INSERT INTO moz_perms VALUES (-1, 'https://c.example', 'desktop-notification', 1, 0, 0, 0);"
      "INSERT INTO moz_perms VALUES (4, 'https://d.example', 'desktop-notification', 10, 0, 0, 0);"
      "INSERT INTO moz_perms VALUES (5.0, 'https://e.example', 'desktop-notification', 1, 0, 0, 0);"
      "INSERT INTO moz_perms VALUES (6, x'ff', 'desktop-notification', 1, 0, 0, -1);");
  // Fields left out here must have their defaults. Text that spells a whole number is accepted, 77
  // becomes the text "77", and an origin that is not valid UTF-8 becomes empty. The times
  // 10000000000000000 and -1 are dropped, but their rows stay. Four rows go entirely: an id of 19
  // digits, a negative id, a permission of 10 and an id stored as a real number.
  const std::vector<functions::FirefoxNotificationRow> want = {
      {.id = 12, .origin = "https://a.example", .permission = 1, .set_ms = 5.0},
      {.id = 999'999'999'999'999'999, .origin = "77", .permission = 2},
      {.id = 6, .origin = "", .permission = 1}};
  EXPECT_EQ(rows(false), want);
}

TEST_F(FirefoxProfile, MissingDatabaseMissingTableAndWriteAheadLog) {
  // No database: a profile without sites, still read.
  auto none = rows(true);
  // An absent file is a sound answer, as no site has been given a permission; it must not look
  // like a failed read.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(profile(functions::RunningState::no, 0).read);

  { auto db = make_database("CREATE TABLE other (x);"); }
  // The block above has closed its connection, so no lock is in play: both reads fail because
  // moz_perms is missing. Unlike a missing file, this makes the whole profile unread instead of
  // showing it without sites.
  EXPECT_FALSE(rows(false).has_value());
  EXPECT_FALSE(rows(true).has_value());
  EXPECT_FALSE(profile(functions::RunningState::yes, 0).read);
}

TEST_F(FirefoxProfile, AnUnchangingReadRefusesAWriteAheadLogThatHoldsRows) {
  // With automatic checkpoints off, the row stays in the write-ahead log and does not reach the
  // main file. db has to stay open until the end, since closing the last connection would move the
  // log into the database and remove it.
  auto db = make_database((std::string("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;") + kMozPerms +
                           "INSERT INTO moz_perms VALUES (1, 'https://a.example', 'desktop-notification', 1, 0, 0, 0);")
                              .c_str());
  // Makes sure the setting has worked: with an empty log the refusal below would prove nothing.
  ASSERT_GT(std::filesystem::file_size(database_.string() + "-wal"), 0u);
  auto open = rows(false);
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_EQ(open->size(), 1u);
  // Read unchanging, the row would be missing without a word: the read fails instead.
  EXPECT_FALSE(rows(true).has_value());
  // With the state unknown the profile fails as well, although the ordinary read above succeeds:
  // it does not fall back to a read that takes locks.
  EXPECT_FALSE(profile(functions::RunningState::unknown, 0).read);
}

class ChromiumProfile : public SimPcTest {};

TEST_F(ChromiumProfile, StartUpComesFromSecurePreferencesThenPreferencesThenTheBrowser) {
  const std::string folder = "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
  // An absent secure means that no Secure Preferences file is made. preferences_session must hold
  // a value in every case, if only an empty one, because it is dereferenced without a check.
  struct Case {
    const char* note;
    std::optional<std::string> secure, preferences_session;
    Browser browser;
    bool reopens;
  };
  // The first case sets the two files against each other, so the order of the sources shows. In
  // the last, 1.5 is passed over, Preferences has no choice either, and Brave's own default gives
  // true.
  const Case cases[] = {
      {"Secure Preferences 4 wins over Preferences 1", R"({"session":{"restore_on_startup":4}})",
       R"("session":{"restore_on_startup":1},)", Browser::chrome, false},
      {"Preferences alone", std::nullopt, R"("session":{"restore_on_startup":6},)", Browser::edge, true},
      {"neither: Chrome opens a new tab", std::nullopt, "", Browser::chrome, false},
      {"neither: Brave continues", std::nullopt, "", Browser::brave, true},
      {"a fraction counts as absent", R"({"session":{"restore_on_startup":1.5}})", "", Browser::brave, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A new PC for each case, so that no Secure Preferences file is left over from the one before.
    platform::sim::SimPcBuilder pc;
    // The session piece brings its own trailing comma, so the text is valid JSON with it and
    // without it.
    pc.user("ana").file({.path = folder + "\\Preferences",
                         .text = "{" + *c.preferences_session + R"("profile":{}})"});
    if (c.secure) pc.file({.path = folder + "\\Secure Preferences", .text = *c.secure});
    const auto windows = open_pc(pc);
    const functions::ProfileFiles files{*windows.file_system, *windows.file_paths};
    // For Chromium the profile path is the Preferences file itself, while for Firefox it is the
    // folder; Secure Preferences is looked for next to it.
    const auto read = functions::read_profile_notifications(
        files, c.browser, {functions::ProfileKind::chromium, folder + "\\Preferences"}, functions::RunningState::no, 0);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.reopens_tabs, c.reopens);
  }
}


TEST_F(ChromiumProfile, AFileFarAboveRealSizesIsUnreadable) {
  // Some program may leave a huge Preferences; it is not read into memory.
  const std::string folder = "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
  // The two sizes on either side of the edge: a file of exactly the limit is still read, one byte
  // more is refused.
  for (const std::uint64_t size : {functions::kBrowserFileLimit, functions::kBrowserFileLimit + 1}) {
    SCOPED_TRACE(size);
    platform::sim::SimPcBuilder pc;
    // Only a size is given, no text, so the test needs no content of that length in its source.
    pc.user("ana").file({.path = folder + "\\Preferences", .size = size});
    const auto windows = open_pc(pc);
    const functions::ProfileFiles files{*windows.file_system, *windows.file_paths};
    EXPECT_EQ(functions::read_browser_text(*windows.file_system, folder + "\\Preferences").has_value(),
              size <= functions::kBrowserFileLimit);
    // Unread for both sizes, for different reasons: the smaller file is read but does not parse,
    // the larger one is turned away by its size.
    EXPECT_FALSE(functions::read_profile_notifications(files, Browser::chrome,
                                                       {functions::ProfileKind::chromium, folder + "\\Preferences"},
                                                       functions::RunningState::no, 0)
                     .read);  // zero bytes are not JSON either
  }
}
}  // namespace
}  // namespace mendly::app::core::testing
