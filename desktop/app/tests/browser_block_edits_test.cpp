// The pieces of a notification block that work on texts: which sites are taken, the Chromium
// edits and their put-back, prefs.js lines, and the backup record with its reading limits.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/block_backup.h"
#include "mendly/app/functions/windows/browser/block_edits.h"

namespace mendly::app::core::testing {
namespace {

using functions::BlockMode;
using functions::NewSites;
using functions::TextEdit;

// Binary mode keeps each CR LF as it is on disk, so the byte counts compared later hold on Windows
// too. A file that cannot be opened gives an empty string rather than an error here, so a wrong
// fixture name shows up only in the expectations of the caller.
std::string block_edit_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/app/tests/fixtures/browsers" / name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Unix time in milliseconds, held as a double. It is fixed so that no result here depends on the
// day the tests run.
constexpr double kBlockEditNow = 1'760'000'000'000.0;

// `sites` lands inside the notifications object. The first three braces then close notifications,
// exceptions and content_settings, which leaves `profile_tail` directly inside profile. A tail
// must therefore begin with its own comma, as in `,"name":"x"`. The last two braces close profile
// and the root.
std::string block_prefs_with(const std::string& sites, const std::string& profile_tail = "") {
  return R"({"profile":{"content_settings":{"exceptions":{"notifications":{)" + sites + "}}}" + profile_tail + "}}";
}

TEST(BlockSiteChoice, SiteMatchesDropsWwwGuardsEndingsAndWantsADot) {
  struct Case {
    const char* host;
    const char* wanted;
    bool match;
  };
  const Case cases[] = {
      {"example.com", "www.example.com", true},  {"www.example.com", "example.com", true},
      {"mail.example.com", "example.com", true}, {"myexample.com", "example.com", false},
      {"co.uk", "co.uk", true},                  {"shop.co.uk", "co.uk", false},
      {"Example.com", "example.com", false},     {"www.", "www.", true},
      {"a.www.", "www.", true},                  {"example.com", "www.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(functions::site_matches(c.host, c.wanted), c.match) << c.host << " " << c.wanted;
}

// The mode decides which sites are taken, and `named` carries the name to show to the user. "-"
// fills the place of the wanted name in the modes that do not look at it.
TEST(BlockSiteChoice, ModesAndNames) {
  // Both keys have the shape Chromium uses for a content setting: the site's pattern with scheme
  // and port, a comma, then a second pattern, here * for everything. The host has to be taken out
  // of that before it can be compared or judged.
  const char* scam = "https://security-alert-check.xyz:443,*";
  const char* plain = "https://mail.example.org:443,*";
  // No host: never blocked.
  EXPECT_FALSE(functions::site_choice(BlockMode::all, "-", "*", std::nullopt, kBlockEditNow).blocked);
  // All: blocked, named only when flagged.
  auto all_plain = functions::site_choice(BlockMode::all, "-", plain, std::nullopt, kBlockEditNow);
  EXPECT_TRUE(all_plain.blocked);
  EXPECT_EQ(all_plain.named, std::nullopt);
  auto all_scam = functions::site_choice(BlockMode::all, "-", scam, std::nullopt, kBlockEditNow);
  EXPECT_TRUE(all_scam.blocked);
  ASSERT_TRUE(all_scam.named.has_value());
  // Flagged: only flagged sites, each named.
  EXPECT_FALSE(functions::site_choice(BlockMode::flagged, "-", plain, std::nullopt, kBlockEditNow).blocked);
  // The whole choice is compared, so a flagged site must get the same name in this mode as in the
  // mode that blocks everything.
  EXPECT_EQ(functions::site_choice(BlockMode::flagged, "-", scam, std::nullopt, kBlockEditNow), all_scam);
  // One: by the wanted name only.
  EXPECT_TRUE(functions::site_choice(BlockMode::one, "example.org", plain, std::nullopt, kBlockEditNow).blocked);
  // Being flagged does not help a site in this mode: with another name asked for, it stays as it
  // is.
  EXPECT_FALSE(functions::site_choice(BlockMode::one, "example.org", scam, std::nullopt, kBlockEditNow).blocked);
}

// A new member goes to its sorted place among the keys already there: after cookies, before
// popups. It brings one comma, placed after it when a member follows and before it when it comes
// last; an empty object needs none. The spaces and line breaks already in the text stay byte for
// byte, as the pretty rows show.
TEST(BlockChromiumEdits, InsertJsonMemberGoldenTexts) {
  struct Case {
    const char* note;
    std::string object;  // the text of a defaults object inside a profile
    std::string member;
    std::string want;
  };
  const std::string n = "\"notifications\":2";
  // In the last row `\q` is not a valid JSON escape, so the key cannot be decoded. Compared by its
  // letters, bad would come after a; the expected text puts it in front, which pins the fallback
  // for such keys.
  const Case cases[] = {
      {"empty object", "{}", n, R"({"notifications":2})"},
      {"empty with space", "{ \n }", n, "{\"notifications\":2 \n }"},
      {"only cookies: after it", R"({"cookies":1})", n, R"({"cookies":1,"notifications":2})"},
      {"only popups: before it", R"({"popups":1})", n, R"({"notifications":2,"popups":1})"},
      {"between, pretty", "{\n  \"cookies\": 1,\n  \"popups\": 2\n}", n,
       "{\n  \"cookies\": 1,\n  \"notifications\":2,\"popups\": 2\n}"},
      {"a shorter key with the same start sorts first", R"({"notification":1,"notifications_x":1})", n,
       R"({"notification":1,"notifications":2,"notifications_x":1})"},
      {"an unreadable key sorts first of all", R"({"a":1})", "\"bad\\q\":2", "{\"bad\\q\":2,\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The object is tried inside a full preferences text because the positions found refer to that
    // whole text. An edit made from them would hit the wrong bytes if it were applied to the
    // object alone.
    const std::string text = R"({"profile":{"default_content_setting_values":)" + c.object + "}}";
    auto places = functions::find_preference_places(text);
    // Two things can go wrong here: the lookup fails, or it works and finds no defaults object.
    // The error text is asked for only in the first case.
    ASSERT_TRUE(places && places->defaults) << (places ? "" : places.error());
    const TextEdit edit = functions::insert_json_member(*places->defaults, c.member);
    auto edited = functions::apply_text_edits(text, std::span(&edit, 1));
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(*edited, R"({"profile":{"default_content_setting_values":)" + c.want + "}}");
  }
}

// An edit replaces the bytes from its start up to, but not including, its end. Equal numbers make
// an insertion and an empty text makes a deletion. The offsets refer to the text before any edit,
// so a caller need not shift them for earlier edits.
TEST(BlockChromiumEdits, ApplyTextEditsRefusesOverlapsAndPastTheEnd) {
  const std::string text = "abcdef";
  // Traced on abcdef: b at 1 becomes X, ef from 4 to 6 goes, < goes in front and > at the end,
  // which leaves <aXcd>. The list is not sorted by position, and the insertion at 6 may touch the
  // deletion that ends there.
  const std::vector<TextEdit> fine = {{"X", 1, 2}, {"", 4, 6}, {"<", 0, 0}, {">", 6, 6}};
  EXPECT_EQ(functions::apply_text_edits(text, fine), "<aXcd>");
  // Two insertions at one place keep their list order... the later one lands first.
  const std::vector<TextEdit> same_place = {{"1", 3, 3}, {"2", 3, 3}};
  // A caller that needs 1 before 2 at the same offset has to list 2 first, or join both into one
  // edit.
  EXPECT_EQ(functions::apply_text_edits(text, same_place), "abc21def");
  // One bad edit refuses the whole list, so no half-edited text can come out. Touching at an edge
  // is allowed, as in the list above, but lying inside another edit's range is not. A range past
  // the end or running backwards gets the same error text as a real overlap.
  const std::vector<std::vector<TextEdit>> refused = {
      {{"X", 1, 3}, {"Y", 2, 4}},  // overlap
      {{"X", 5, 7}},               // past the end
      {{"X", 3, 2}},               // start after end
      {{"X", 2, 4}, {"Y", 3, 3}},  // an insertion inside a replaced range
  };
  for (const auto& edits : refused) {
    auto out = functions::apply_text_edits(text, edits);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "edits overlap");
  }
}

// Of the four entries, only a.example is both allowed (setting 1) and tied to a host. The second
// has 3 and the third already has 2, so neither needs an edit, and * names no host. The
// last_modified value next to the changed digit has to survive as well.
TEST(BlockChromiumEdits, PlanReplacesOnlyTheSettingBytes) {
  const std::string text = block_prefs_with(
      R"("https://a.example:443,*":{"last_modified":"13350000000000000","setting": 1},)"
      R"("https://b.example:443,*":{"setting":3},"https://c.example:443,*":{"setting":2},)"
      R"("*":{"setting":1})");
  auto plan = functions::plan_chromium_block(text, BlockMode::all, "-", false, kBlockEditNow);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->site_keys, std::vector<std::string>{"https://a.example:443,*"});
  EXPECT_EQ(plan->edits.size(), 1u);
  // The fourth argument asks for the default to be changed too. It is false here, so there is no
  // earlier default to remember.
  EXPECT_EQ(plan->previous_default, std::nullopt);
  std::string want = text;
  // `"setting":` takes 10 characters and the space one more, so the digit sits 11 after the match.
  // Only the first entry is written with that space, so the search cannot land on another one.
  want.replace(want.find("\"setting\": 1") + 11, 1, "2");  // the space after the colon stays
  EXPECT_EQ(plan->new_text, want);

  // Nothing chosen and no default: the same text, no edits.
  auto none = functions::plan_chromium_block(text, BlockMode::one, "other.example", false, kBlockEditNow);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->edits.empty());
  EXPECT_EQ(none->new_text, text);
}

// With the fourth argument true, the plan also turns the default for new sites to 2 and remembers
// what stood there, so that a restore can tell the cases apart. A changed number is kept as its
// text, "absent" means the object was there without the member, and "none" means the object itself
// was missing.
TEST(BlockChromiumEdits, PlanTheDefaultForNewSites) {
  struct Case {
    const char* note;
    std::string text;
    // No value means that the default is not touched, either because it is 2 already or because
    // its form is one the plan leaves alone.
    std::optional<std::string> previous;
    std::string want;  // the new text; empty: the same text
  };
  // The one site has setting 3, which no mode takes. Each edit counted below therefore comes from
  // the default alone.
  const std::string sites = R"("x":{"setting":3})";
  const Case cases[] = {
      {"value 1", block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":1})"), "1",
       block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":2})")},
      {"value 3 written with spaces",
       block_prefs_with(sites, R"(,"default_content_setting_values":{ "notifications" : 3 })"), "3",
       block_prefs_with(sites, R"(,"default_content_setting_values":{ "notifications" : 2 })")},
      {"already 2", block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":2})"),
       std::nullopt, ""},
      {"missing member", block_prefs_with(sites, R"(,"default_content_setting_values":{"cookies":1})"), "absent",
       block_prefs_with(sites, R"(,"default_content_setting_values":{"cookies":1,"notifications":2})")},
      {"missing object", block_prefs_with(sites, R"(,"name":"x")"), "none",
       R"({"profile":{"content_settings":{"exceptions":{"notifications":{"x":{"setting":3}}}},)"
       R"("default_content_setting_values":{"notifications":2},"name":"x"}})"},
      // A form the backup cannot hold is left as it stands.
      {"1.0 is left alone", block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":1.0})"),
       std::nullopt, ""},
      {"a string is left alone",
       block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":"1"})"), std::nullopt, ""},
      {"1000 is left alone",
       block_prefs_with(sites, R"(,"default_content_setting_values":{"notifications":1000})"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto plan = functions::plan_chromium_block(c.text, BlockMode::flagged, "-", true, kBlockEditNow);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->previous_default, c.previous);
    // The comparison covers the whole text. In the missing object case the new object goes in
    // before name, its sorted place, and not at the end of profile.
    EXPECT_EQ(plan->new_text, c.want.empty() ? c.text : c.want);
    EXPECT_EQ(plan->edits.size(), c.previous ? 1u : 0u);
  }
  // Without a profile object there is no place for the default, so asking for it is an error. The
  // same text is fine when the default is not asked for, because then there is simply nothing to
  // do. Broken JSON fails in either case.
  auto no_profile = functions::plan_chromium_block(R"({"other":{}})", BlockMode::all, "-", true, kBlockEditNow);
  ASSERT_FALSE(no_profile.has_value());
  EXPECT_EQ(no_profile.error(), "no profile object");
  EXPECT_TRUE(functions::plan_chromium_block(R"({"other":{}})", BlockMode::all, "-", false, kBlockEditNow));
  EXPECT_FALSE(functions::plan_chromium_block("{", BlockMode::all, "-", false, kBlockEditNow));
}

// There are three answers to keep apart: true, false and an error. A text that does not parse must
// give the error, since false would say that the file was read and a site was found unblocked.
TEST(BlockChromiumEdits, VerifyWantsEveryKeyBlockedAndTheDefault) {
  const std::string blocked = block_prefs_with(R"("a":{"setting":2},"b":{"setting":1})",
                                               R"(,"default_content_setting_values":{"notifications":2})");
  EXPECT_EQ(functions::verify_chromium_block(blocked, std::vector<std::string>{"a"}, true), true);
  // One listed key that is still at 1 makes the whole answer false, even though the other one is
  // blocked.
  EXPECT_EQ(functions::verify_chromium_block(blocked, std::vector<std::string>{"a", "b"}, false), false);
  EXPECT_EQ(functions::verify_chromium_block(block_prefs_with(R"("a":{"setting":2})"), std::vector<std::string>{"a"},
                                             true),
            false);
  // A key that is not in the text counts as not blocked. With no keys and no default to check, the
  // same bare profile passes, as there is nothing left to contradict.
  EXPECT_EQ(functions::verify_chromium_block(R"({"profile":{}})", std::vector<std::string>{"a"}, false), false);
  EXPECT_EQ(functions::verify_chromium_block(R"({"profile":{}})", std::vector<std::string>{}, false), true);
  EXPECT_FALSE(functions::verify_chromium_block("nope", std::vector<std::string>{}, false).has_value());
}

// Removing a member has to take exactly one comma with it. The first member goes together with the
// comma and the blanks up to the next one; the last goes with the comma and the blanks in front of
// it. A lone member leaves the spaces on both sides of it, hence the two spaces in the pretty
// case.
TEST(BlockChromiumRestore, MemberRemovalGoldenTexts) {
  struct Case {
    const char* note;
    std::string object;
    // Position among the object's own members, counted from 0. Members of nested values do not
    // count: in the last row b is 1 and d is 2, whatever b holds.
    std::size_t index;
    std::string want;
  };
  const Case cases[] = {
      {"only member", R"({"notifications":2})", 0, "{}"},
      {"only member, pretty", "{ \"notifications\": 2 }", 0, "{  }"},
      {"first of two", R"({"a":1,"b":2})", 0, R"({"b":2})"},
      {"first of two, pretty", "{\n  \"a\": 1,\n  \"b\": 2\n}", 0, "{\n  \"b\": 2\n}"},
      {"last of two", R"({"a":1,"b":2})", 1, R"({"a":1})"},
      {"last of two, pretty", "{\n  \"a\": 1,\n  \"b\": 2\n}", 1, "{\n  \"a\": 1\n}"},
      {"middle of three", R"({"a":1, "b":{"c":[1,2]}, "d":3})", 1, R"({"a":1, "d":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string text = R"({"profile":{"default_content_setting_values":)" + c.object + "}}";
    auto places = functions::find_preference_places(text);
    ASSERT_TRUE(places && places->defaults);
    const TextEdit edit = functions::member_removal(*places->defaults, c.index);
    auto edited = functions::apply_text_edits(text, std::span(&edit, 1));
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(*edited, R"({"profile":{"default_content_setting_values":)" + c.want + "}}");
  }
}

TEST(BlockChromiumRestore, PutsBackOnlyWhatIsStillAsTheBlockLeftIt) {
  // Each key stands for one situation. a is listed and still blocked, so it goes back to 1. b is
  // listed but is at 1 already. c is blocked but not in the list, so it was not this block's
  // doing. d is listed and has no setting at all.
  const std::string sites = R"("a":{"setting":2},"b":{"setting":1},"c":{"setting":2},"d":{})";
  struct Case {
    const char* note;
    std::string defaults;  // the profile's tail
    // The earlier default as the backup holds it. It is applied only while the text still has 2;
    // any other value there means that somebody changed it since, and that choice wins.
    std::optional<std::string> was;
    std::string want_defaults;
    bool default_back;
  };
  const Case cases[] = {
      {"was 1", R"(,"default_content_setting_values":{"notifications":2})", "1",
       R"(,"default_content_setting_values":{"notifications":1})", true},
      {"was absent", R"(,"default_content_setting_values":{"cookies":1,"notifications":2})", "absent",
       R"(,"default_content_setting_values":{"cookies":1})", true},
      {"was none, the only member", R"(,"default_content_setting_values":{"notifications":2})", "none", "", true},
      {"was none, the user added another", R"(,"default_content_setting_values":{"notifications":2,"popups":2})",
       "none", R"(,"default_content_setting_values":{"popups":2})", true},
      {"the user changed the default since", R"(,"default_content_setting_values":{"notifications":1})", "3",
       R"(,"default_content_setting_values":{"notifications":1})", false},
      {"no default in the backup", R"(,"default_content_setting_values":{"notifications":2})", std::nullopt,
       R"(,"default_content_setting_values":{"notifications":2})", false},
      {"a was of another form", R"(,"default_content_setting_values":{"notifications":2})", "1.0",
       R"(,"default_content_setting_values":{"notifications":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // z is listed but no longer in the text. It must be passed over without an error, because a
    // site can disappear between a block and its undo.
    auto restored = functions::restore_chromium_preferences(block_prefs_with(sites, c.defaults),
                                                            std::vector<std::string>{"a", "b", "d", "z"}, c.was);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // The sites and the default are judged apart, so a comes back even in the rows where the
    // default has to stay.
    EXPECT_EQ(restored->put_back, std::vector<std::string>{"a"});
    EXPECT_EQ(restored->default_put_back, c.default_back);
    // For "none" the object goes entirely when nothing else is in it, together with its comma.
    // Once another member such as popups has been added, only the notifications member may go.
    EXPECT_EQ(restored->new_text,
              block_prefs_with(R"("a":{"setting":1},"b":{"setting":1},"c":{"setting":2},"d":{})", c.want_defaults));
  }
  EXPECT_FALSE(functions::restore_chromium_preferences("[", std::vector<std::string>{}, std::nullopt).has_value());
}

// The expected texts follow one picture: the text is a row of pieces between line feeds. A new
// line goes before a final empty piece, or after the last piece if that is not empty. It gets a
// carriage return when the text uses them. That is why "a\r\nb" ends in a bare \r: the new line is
// the last piece, with no line feed behind it.
TEST(BlockFirefoxEdits, SetUserPrefLines) {
  const std::string name = "permissions.default.desktop-notification";
  struct Case {
    const char* note;
    std::string text;
    // Written between the comma and the bracket as it stands, so a text value would need its own
    // quotes. No value takes the line out, together with its line feed.
    std::optional<std::string_view> value;
    std::string want;
  };
  const Case cases[] = {
      {"changes the value", "a\nuser_pref(\"" + name + "\", 1);\nb\n", "2", "a\nuser_pref(\"" + name + "\", 2);\nb\n"},
      {"keeps its carriage return", "user_pref(\"" + name + "\", 1);\r\nb\r\n", "2",
       "user_pref(\"" + name + "\", 2);\r\nb\r\n"},
      {"inserted before the final line feed", "a\n", "2", "a\nuser_pref(\"" + name + "\", 2);\n"},
      {"inserted with a carriage return", "a\r\nb", "2", "a\r\nb\nuser_pref(\"" + name + "\", 2);\r"},
      {"CR LF text ending in a line feed", "a\r\n", "2", "a\r\nuser_pref(\"" + name + "\", 2);\r\n"},
      {"appended after a last line", "a", "2", "a\nuser_pref(\"" + name + "\", 2);"},
      {"an empty text", "", "2", "user_pref(\"" + name + "\", 2);\n"},
      {"removed", "a\nuser_pref(\"" + name + "\", 2);\nb\n", std::nullopt, "a\nb\n"},
      {"removing what is not there", "a\nb\n", std::nullopt, "a\nb\n"},
      {"only the first of two", "user_pref(\"" + name + "\", 1);\nuser_pref(\"" + name + "\", 3);\n", "2",
       "user_pref(\"" + name + "\", 2);\nuser_pref(\"" + name + "\", 3);\n"},
      {"a longer name is another pref", "user_pref(\"" + name + "x\", 1);\n", "2",
       "user_pref(\"" + name + "x\", 1);\nuser_pref(\"" + name + "\", 2);\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(functions::set_user_pref(c.text, name, c.value), c.want);
  }
  // The real prefs.js files: only the one line changes.
  for (const char* file : {"firefox/prefs.js", "firefox-prefs.js", "firefox-prefs-windows.js"}) {
    SCOPED_TRACE(file);
    const std::string text = block_edit_fixture(file);
    const std::string changed = functions::set_user_pref(text, name, "1");
    EXPECT_EQ(functions::read_pref_value(changed, name), "1");
    // One digit replaces another, so the size cannot change. Setting 2 again must give the first
    // text back, which also shows that these files start with the preference at 2.
    EXPECT_EQ(changed.size(), text.size());
    EXPECT_EQ(functions::set_user_pref(changed, name, "2"), text);
  }
}

// The exact bytes are pinned: names in alphabetical order, no blanks, null for a missing earlier
// default. A Chromium profile has a keys list even when it is empty, and a Firefox profile has
// rows instead.
TEST(BlockBackupRecord, WrittenCompactlyInKeyOrder) {
  const functions::BrowserBackup chrome{
      .browser = functions::Browser::chrome,
      .profiles = {{.folder = "Default", .keys = {"https://a:443,*"}, .was = "absent"},
                   {.folder = "Profile 1", .keys = {}, .was = std::nullopt}}};
  EXPECT_EQ(functions::write_backup(chrome),
            R"({"browser":"chrome","profiles":[{"folder":"Default","keys":["https://a:443,*"],"was":"absent"},)"
            R"({"folder":"Profile 1","keys":[],"was":null}],"v":1})");
  const functions::BrowserBackup firefox{
      .browser = functions::Browser::firefox,
      .profiles = {{.folder = "abc.default", .rows = {{"12", "https://b"}}, .was = "1"}}};
  const std::string text = functions::write_backup(firefox);
  EXPECT_EQ(text, R"({"browser":"firefox","profiles":[{"folder":"abc.default","rows":[["12","https://b"]],"was":"1"}],"v":1})");
  // Reading needs the browser as well as the text, and both records must come back equal in every
  // field.
  EXPECT_EQ(functions::read_backup(text, functions::Browser::firefox), firefox);
  EXPECT_EQ(functions::read_backup(functions::write_backup(chrome), functions::Browser::chrome), chrome);
}

// Each limit is tried on both sides where it has two: 100 profiles, 5000 keys, 120 bytes of folder
// name and 300 units of key are read, and one more is refused. One bad field refuses the whole
// record, so an undo does not start from half of it.
TEST(BlockBackupRecord, ReadingLimits) {
  using functions::Browser;
  const auto chrome = [](const std::string& profile) {
    return R"({"v":1,"browser":"chrome","profiles":[)" + profile + "]}";
  };
  const auto firefox = [](const std::string& rows) {
    return R"({"v":1,"browser":"firefox","profiles":[{"folder":"p","was":null,"rows":)" + rows + "}]}";
  };
  // Builds a JSON array with the same item n times: 3 times "k" gives ["k","k","k"]. Repeated
  // items are no reason for a refusal, so the long lists test nothing but their length.
  const auto many = [](std::size_t n, const std::string& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
  };
  const std::string ok_profile = R"({"folder":"Default","keys":[],"was":null})";
  // The folder has to be one plain name, as it is matched to a profile's folder; dots in a row and
  // both slashes are refused. The earlier default allows a sign and two digits but not four digits
  // or a decimal point, which agrees with the values the plan leaves alone.
  struct Case {
    const char* note;
    std::string text;
    Browser browser;
    bool read;
  };
  // Lengths of keys are counted in UTF-16 units, not bytes: 150 emoji take 600 bytes but 2 units
  // each, so they fit 300 exactly. A row id may have 18 digits, which always fits a signed 64-bit
  // number, while 19 might not. A name given twice is refused because parsers differ in which of
  // the two values they keep.
  const Case cases[] = {
      {"the plain record", chrome(ok_profile), Browser::chrome, true},
      {"keys in any order, with spaces", R"( { "profiles" : [ ], "browser" : "edge", "v" : 1 } )", Browser::edge, true},
      {"not JSON", "{", Browser::chrome, false},
      {"not an object", "[]", Browser::chrome, false},
      {"v 1.0", R"({"v":1.0,"browser":"chrome","profiles":[]})", Browser::chrome, false},
      {"v 2", R"({"v":2,"browser":"chrome","profiles":[]})", Browser::chrome, false},
      {"v missing", R"({"browser":"chrome","profiles":[]})", Browser::chrome, false},
      {"v a text", R"({"v":"1","browser":"chrome","profiles":[]})", Browser::chrome, false},
      {"another browser", chrome(ok_profile), Browser::edge, false},
      {"browser missing", R"({"v":1,"profiles":[]})", Browser::chrome, false},
      {"profiles missing", R"({"v":1,"browser":"chrome"})", Browser::chrome, false},
      {"profiles not an array", R"({"v":1,"browser":"chrome","profiles":{}})", Browser::chrome, false},
      {"100 profiles", R"({"v":1,"browser":"chrome","profiles":)" + many(100, ok_profile) + "}", Browser::chrome, true},
      {"101 profiles", R"({"v":1,"browser":"chrome","profiles":)" + many(101, ok_profile) + "}", Browser::chrome, false},
      {"a profile not an object", chrome("1"), Browser::chrome, false},
      {"folder ..", chrome(R"({"folder":"..","keys":[],"was":null})"), Browser::chrome, false},
      {"folder a..b", chrome(R"({"folder":"a..b","keys":[],"was":null})"), Browser::chrome, false},
      {"folder with /", chrome(R"({"folder":"a/b","keys":[],"was":null})"), Browser::chrome, false},
      {"folder with \\", chrome(R"({"folder":"a\\b","keys":[],"was":null})"), Browser::chrome, false},
      {"folder empty", chrome(R"({"folder":"","keys":[],"was":null})"), Browser::chrome, false},
      {"folder 120 bytes", chrome(R"({"folder":")" + std::string(120, 'f') + R"(","keys":[],"was":null})"),
       Browser::chrome, true},
      {"folder 121 bytes", chrome(R"({"folder":")" + std::string(121, 'f') + R"(","keys":[],"was":null})"),
       Browser::chrome, false},
      {"was missing", chrome(R"({"folder":"D","keys":[]})"), Browser::chrome, false},
      {"was none", chrome(R"({"folder":"D","keys":[],"was":"none"})"), Browser::chrome, true},
      {"was absent", chrome(R"({"folder":"D","keys":[],"was":"absent"})"), Browser::chrome, true},
      {"was -12", chrome(R"({"folder":"D","keys":[],"was":"-12"})"), Browser::chrome, true},
      {"was 1000", chrome(R"({"folder":"D","keys":[],"was":"1000"})"), Browser::chrome, false},
      {"was 1.0", chrome(R"({"folder":"D","keys":[],"was":"1.0"})"), Browser::chrome, false},
      {"was a number", chrome(R"({"folder":"D","keys":[],"was":1})"), Browser::chrome, false},
      {"keys missing", chrome(R"({"folder":"D","was":null})"), Browser::chrome, false},
      {"a key not a text", chrome(R"({"folder":"D","keys":[1],"was":null})"), Browser::chrome, false},
      {"5000 keys", chrome(R"({"folder":"D","was":null,"keys":)" + many(5000, "\"k\"") + "}"), Browser::chrome, true},
      {"5001 keys", chrome(R"({"folder":"D","was":null,"keys":)" + many(5001, "\"k\"") + "}"), Browser::chrome, false},
      {"a key of 300 units", chrome(R"({"folder":"D","was":null,"keys":[")" + std::string(300, 'k') + "\"]}"),
       Browser::chrome, true},
      {"a key of 301 units", chrome(R"({"folder":"D","was":null,"keys":[")" + std::string(301, 'k') + "\"]}"),
       Browser::chrome, false},
      {"a key of 150 emoji (300 units)",
       chrome(R"({"folder":"D","was":null,"keys":[")" + [] { std::string s; for (int i = 0; i < 150; ++i) s += "\xF0\x9F\x98\x80"; return s; }() + "\"]}"),
       Browser::chrome, true},
      {"rows", firefox(R"([["1","https://a"],["999999999999999999","o"]])"), Browser::firefox, true},
      {"rows missing", R"({"v":1,"browser":"firefox","profiles":[{"folder":"p","was":null}]})", Browser::firefox, false},
      {"a row of three", firefox(R"([["1","a","b"]])"), Browser::firefox, false},
      {"a row id of 19 digits", firefox(R"([["1000000000000000000","a"]])"), Browser::firefox, false},
      {"a row id empty", firefox(R"([["","a"]])"), Browser::firefox, false},
      {"a row id signed", firefox(R"([["-1","a"]])"), Browser::firefox, false},
      {"a row id a number", firefox(R"([[1,"a"]])"), Browser::firefox, false},
      {"a row origin of 301 units", firefox(R"([["1",")" + std::string(301, 'o') + "\"]]"), Browser::firefox, false},
      {"5001 rows", firefox(many(5001, R"(["1","a"])")), Browser::firefox, false},
      {"a name twice", R"({"v":1,"v":1,"browser":"chrome","profiles":[]})", Browser::chrome, false},
  };
  for (const Case& c : cases) {
    // Only the fact of being read is compared, so a refused row does not tell which rule refused
    // it. Rows meant for one limit should be valid in all else.
    EXPECT_EQ(functions::read_backup(c.text, c.browser).has_value(), c.read) << c.note;
  }
}

// The id becomes a file name in the undo folder, so the pattern has to cover the whole text.
// Anything before the date, a path, or a line feed at the end is refused. The optional counter has
// a single digit: -9 is taken and -10 is not.
TEST(BlockBackupRecord, UndoIdPatterns) {
  EXPECT_EQ(functions::undo_id_browser("20261218T020304Z-firefox"), functions::Browser::firefox);
  EXPECT_EQ(functions::undo_id_browser("20261218T020304Z-edge-9"), functions::Browser::edge);
  for (const char* bad : {"20261218T020304Z-opera", "20261218T020304Z-edge-10", "20261218T020304Z-edge\n",
                          "x20261218T020304Z-edge", "20261218T020304-edge", "../20261218T020304Z-edge"}) {
    EXPECT_EQ(functions::undo_id_browser(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace mendly::app::core::testing
