// The add-ons tool: Chromium's extension settings with manifests from the Extensions folder and
// their localized names, Firefox's extensions.json, names cleaned, policies of both hives, and
// the order and de-duplication of the result.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "mendly/app/functions/windows/addons/addons.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::AddonRecord;
using functions::AddonSource;
using functions::Browser;
using nlohmann::json;
using platform::Hive;

// Read as bytes, so line endings and UTF-8 reach the parsers as they are on disk. A file that
// cannot be opened gives an empty string and no error of its own.
std::string addon_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/app/tests/fixtures/browsers" / name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BrowserAddons, ChromiumSettingsOfTheFixtureProfile) {
  // Secure Preferences first, ids in byte order, an id once; location 5 and installed-by-default
  // entries are never listed; an entry without a manifest asks the Extensions folder.
  std::vector<std::string> asked;
  // Stands in for the Extensions folder and records each id it is asked for, so the test can check
  // when the reader falls back to it as well as what it does with the answer.
  const functions::ManifestReader manifests = [&](std::string_view id) -> std::optional<json> {
    asked.emplace_back(id);
    // The list of startup pages is empty, yet its presence is enough for "home_page" in the
    // expected record.
    return json{{"name", "Grammar Helper"}, {"chrome_settings_overrides", {{"startup_pages", json::array()}}}};
  };
  // The two texts are not interchangeable: Secure Preferences goes first, and an id met there is
  // settled before Preferences is read.
  const auto records = functions::read_chromium_extensions(Browser::chrome, addon_fixture("chromium-Secure Preferences"),
                                                           addon_fixture("chromium-Default-Preferences"), manifests);
  const std::vector<AddonRecord> want = {
      {.name = "uBlock Origin", .on = true, .browser = Browser::chrome, .from = AddonSource::store},
      {.name = "Grammar Helper", .takes_over = {"home_page"}, .on = true, .browser = Browser::chrome,
       .from = AddonSource::store}};
  EXPECT_EQ(records, want);
  // One question in all: uBlock Origin's manifest is in the settings, so the folder is not asked
  // for it, nor for any entry that is skipped.
  EXPECT_EQ(asked, (std::vector<std::string>{"kbfnbcaeplbcioakkpcpgfkobkghlhen"}));
}

TEST(BrowserAddons, TheRealChromiumFiles) {
  // The unpacked extension is listed at location 8 without its manifest; the PDF viewer is a
  // component (location 5) and never listed.
  std::vector<std::string> asked;
  const functions::ManifestReader manifests = [&](std::string_view id) -> std::optional<json> {
    asked.emplace_back(id);
    // The settings hold neither the name nor the override, so both "Fixture New Tab" and "new_tab"
    // in the expected record must have come through this reader.
    return json{{"name", "Fixture New Tab"}, {"chrome_url_overrides", {{"newtab", "tab.html"}}}};
  };
  const auto records = functions::read_chromium_extensions(Browser::chrome, addon_fixture("chromium/Default/Secure Preferences"),
                                                           addon_fixture("chromium/Default/Preferences"), manifests);
  EXPECT_EQ(records, (std::vector<AddonRecord>{{.name = "Fixture New Tab", .takes_over = {"new_tab"}, .on = true,
                                                .browser = Browser::chrome, .from = AddonSource::folder}}));
  // An unpacked extension's id comes from its folder's path: 32 letters a to p.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 32u);
  EXPECT_TRUE(std::ranges::all_of(asked[0], [](char c) { return c >= 'a' && c <= 'p'; })) << asked[0];
}

// Each case is one settings entry under the id "abc", with the outcome either a single record or
// none. An entry is dropped for its location, for being installed by default, or for want of a
// usable name.
TEST(BrowserAddons, ChromiumEntriesByLocationStateAndName) {
  struct Case {
    const char* note;
    const char* entry;
    std::optional<AddonRecord> want;
  };
  const auto record = [](const char* name, AddonSource from, bool on, std::vector<std::string> takes = {}) {
    return AddonRecord{.name = name, .takes_over = std::move(takes), .on = on, .browser = Browser::edge, .from = from};
  };
  // Locations 1, 6, 8 and 9 map to store, program, folder and policy; 5 and 10 are not listed, and
  // 1.0 is refused because the JSON number is not an integer. For the on state, disable reasons
  // come first, as a list or as a number. Without them state 0 means off, while -1 or no state at
  // all means on. What is taken over has a fixed order, not the manifest's, and a homepage
  // together with startup pages gives "home_page" once.
  const Case cases[] = {
      {"store", R"({"location":1,"manifest":{"name":"A"}})", record("A", AddonSource::store, true)},
      {"placed by a program", R"({"location":6,"manifest":{"name":"A"}})", record("A", AddonSource::program, true)},
      {"unpacked", R"({"location":8,"manifest":{"name":"A"}})", record("A", AddonSource::folder, true)},
      {"policy", R"({"location":9,"manifest":{"name":"A"}})", record("A", AddonSource::policy, true)},
      {"a component", R"({"location":5,"manifest":{"name":"A"}})", std::nullopt},
      {"location 10", R"({"location":10,"manifest":{"name":"A"}})", std::nullopt},
      {"a fractional location", R"({"location":1.0,"manifest":{"name":"A"}})", std::nullopt},
      {"installed by default", R"({"location":1,"was_installed_by_default":true,"manifest":{"name":"A"}})", std::nullopt},
      {"disable reasons win over state", R"({"location":1,"state":1,"disable_reasons":[1],"manifest":{"name":"A"}})",
       record("A", AddonSource::store, false)},
      {"a reasons number", R"({"location":1,"disable_reasons":8192,"manifest":{"name":"A"}})",
       record("A", AddonSource::store, false)},
      {"state 0", R"({"location":1,"state":0,"manifest":{"name":"A"}})", record("A", AddonSource::store, false)},
      {"a negative state", R"({"location":1,"state":-1,"manifest":{"name":"A"}})", record("A", AddonSource::store, true)},
      {"a name not localized", R"({"location":1,"manifest":{"name":"__MSG_x__"}})", std::nullopt},
      {"a name with a slash", R"({"location":1,"manifest":{"name":"a/b"}})", std::nullopt},
      {"only symbols", R"({"location":1,"manifest":{"name":"★☆ 🎉"}})", std::nullopt},
      {"takes over", R"({"location":1,"manifest":{"name":"A","chrome_url_overrides":{"newtab":"x"},)"
                     R"("chrome_settings_overrides":{"homepage":"h","startup_pages":[],"search_provider":{}}}})",
       record("A", AddonSource::store, true, {"search", "home_page", "new_tab"})},
      {"no manifest and no folder", R"({"location":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The opening text leaves three objects open, which the three closing braces end after the
    // entry.
    const std::string text = std::string(R"({"extensions":{"settings":{"abc":)") + c.entry + "}}}";
    // With an empty Secure Preferences and a reader that finds nothing, the entry alone decides
    // the result. That is why the case without a manifest ends with no record.
    const auto records =
        functions::read_chromium_extensions(Browser::edge, "", text, [](std::string_view) { return std::nullopt; });
    if (c.want) {
      // Stops the test when the count is wrong, so the next line cannot read past the end of an
      // empty result.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], *c.want);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
  // An id skipped in Secure Preferences is not taken from Preferences either.
  EXPECT_TRUE(functions::read_chromium_extensions(
                  Browser::edge, R"({"extensions":{"settings":{"abc":{"location":5,"manifest":{"name":"A"}}}}})",
                  R"({"extensions":{"settings":{"abc":{"location":1,"manifest":{"name":"A"}}}}})", nullptr)
                  .empty());
}

// Symbols such as ™ and the long dash are dropped and the spaces left around them shrink to one,
// so "Übersetzer – Deutsch" becomes "Übersetzer Deutsch" with its accented letter kept. A slash or
// backslash rejects the whole name instead of being removed, and so does having nothing but
// symbols. The long name comes back as its first 39 characters, with no space at the end.
TEST(BrowserAddons, NamesAreCleaned) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  Coupon   Finder™ ", "Coupon Finder"},
      {"Ad-Block (Plus) & more: 2!", "Ad-Block (Plus) & more: 2!"},
      {"Übersetzer – Deutsch", "Übersetzer Deutsch"},
      {"a\\b", std::nullopt},
      {"😀😀", std::nullopt},
      {"An extension with a very long name that goes on and on", "An extension with a very long name that"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(functions::clean_addon_name(raw), want) << raw;
}

TEST(BrowserAddons, FirefoxEntries) {
  // The location gives the source, but an enterprise-policy install source overrides it, as for
  // "Forced". An "active" that is missing or not a boolean leaves the state unset rather than off.
  // Malformed parts are judged one by one: the array in "Odd" is ignored and the add-on kept,
  // while a defaultLocale that is no object leaves no name, so that entry is skipped.
  const std::string text = R"({"addons":[
    {"type":"extension","location":"app-profile","active":true,"defaultLocale":{"name":"Bitwarden"}},
    {"type":"extension","location":"app-profile","defaultLocale":{"name":"Forced"},
     "installTelemetryInfo":{"source":"enterprise-policy"}},
    {"type":"extension","location":"app-system-share","active":false,"defaultLocale":{"name":"Shared"}},
    {"type":"extension","location":"temporary-addon","active":"yes","defaultLocale":{"name":"Temp"}},
    {"type":"extension","location":"app-builtin-addons","active":true,"defaultLocale":{"name":"Built in"}},
    {"type":"theme","location":"app-profile","active":true,"defaultLocale":{"name":"Theme"}},
    {"type":"dictionary","location":"app-profile","defaultLocale":{"name":"Dictionary"}},
    {"type":"extension","location":"app-profile","installTelemetryInfo":[1],"defaultLocale":{"name":"Odd"}},
    {"type":"extension","location":"app-profile","defaultLocale":"Not an object"}]})";
  const auto firefox = [](const char* name, AddonSource from, std::optional<bool> on) {
    return AddonRecord{.name = name, .on = on, .browser = Browser::firefox, .from = from};
  };
  // The records keep the order of the file; sorting is left to build_addons_result.
  EXPECT_EQ(functions::read_firefox_addons(text),
            (std::vector<AddonRecord>{firefox("Bitwarden", AddonSource::store, true),
                                      firefox("Forced", AddonSource::policy, std::nullopt),
                                      firefox("Shared", AddonSource::program, false),
                                      firefox("Temp", AddonSource::folder, std::nullopt),
                                      firefox("Odd", AddonSource::store, std::nullopt)}));
  // Valid JSON of the wrong shape gives an empty list, not an error.
  EXPECT_TRUE(functions::read_firefox_addons("[]").empty());
}

TEST(BrowserAddons, TheRealFirefoxListHoldsOnlyBuiltInAddOns) {
  // Built-in add-ons (app-builtin-addons) and themes are Firefox's own: none is listed.
  EXPECT_TRUE(functions::read_firefox_addons(addon_fixture("firefox/extensions.json")).empty());
}

TEST(BrowserAddons, ResultOrderDeduplicationAndCounts) {
  const auto rec = [](const char* name, Browser browser, AddonSource from, std::vector<std::string> takes = {}) {
    return AddonRecord{.name = name, .takes_over = std::move(takes), .on = true, .browser = browser, .from = from};
  };
  // Nine records, of which one is dropped as a duplicate and five are listed, leaving three to
  // count. Names sort without regard to case and ties keep their input order, giving Alpha, Alpha,
  // alpha, Alpha for the plain store ones. Only neighbours are compared for duplicates, so the
  // second goes and the last stays, because "alpha" stands between it and its equal.
  std::vector<AddonRecord> records = {
      rec("zeta", Browser::chrome, AddonSource::store),
      rec("Alpha", Browser::chrome, AddonSource::store),
      rec("Tabs", Browser::chrome, AddonSource::store, {"new_tab"}),
      rec("Corp", Browser::edge, AddonSource::policy),
      rec("Alpha", Browser::chrome, AddonSource::store),   // the same record again, next to it: dropped
      rec("alpha", Browser::chrome, AddonSource::store),   // another name: kept
      rec("Alpha", Browser::chrome, AddonSource::store),   // a third time, after "alpha": kept
      rec("Alpha", Browser::chrome, AddonSource::folder),  // another source: kept
      rec("beta", Browser::firefox, AddonSource::store),
  };
  // The arguments are the browsers found, the policy sets of each browser, the managed flag and
  // the add-ons. Chrome is passed with an empty set and must not appear under "forced".
  const json result = functions::build_addons_result({Browser::chrome, Browser::edge, Browser::firefox},
                                                     {{Browser::chrome, {}}, {Browser::edge, {"extensions", "home_page"}}},
                                                     true, records);
  std::vector<std::tuple<std::string, std::string, std::string>> listed;
  for (const json& addon : result["addons"]) listed.emplace_back(addon["browser"], addon["name"], addon["from"]);
  // Add-ons from a folder, placed by policy or taking something over come before plain store ones.
  // That is how Edge's "Corp" gets ahead of Chrome's second "Alpha", and why "zeta", first in the
  // input, does not make the list.
  EXPECT_EQ(listed, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"chrome", "Alpha", "folder"},
                        {"chrome", "Tabs", "store"},
                        {"edge", "Corp", "policy"},
                        {"chrome", "Alpha", "store"},
                        {"chrome", "alpha", "store"}}));
  EXPECT_EQ(result["more_addons"], 3);  // Alpha once more, zeta and beta
  EXPECT_EQ(result["forced"], json::parse(R"([{"browser":"edge","sets":["extensions","home_page"]}])"));
  EXPECT_EQ(result["browsers"], json::parse(R"(["chrome","edge","firefox"])"));
  EXPECT_EQ(result["managed"], true);
  EXPECT_EQ(result["safari"], json::array());
  EXPECT_EQ(result["more_safari"], 0);
  // With nothing found each key is still there, holding an empty list, false or 0, so a caller
  // need not test for missing keys.
  EXPECT_EQ(functions::build_addons_result({}, {}, false, {}),
            json::parse(R"({"addons":[],"browsers":[],"forced":[],"managed":false,"more_addons":0,)"
                        R"("more_safari":0,"safari":[]})"));
}

// A registry made of two maps, which the tests fill directly. Everything else a SystemView can be
// asked answers "not there", so what policy_sets finds can come only from these entries. Keys
// match exactly, including case, and the hive is part of the key, so a value in one hive is
// invisible in the other.
class PolicyView final : public functions::SystemView {
 public:
  std::map<std::tuple<Hive, std::string, std::string>, std::string> strings;
  std::map<std::pair<Hive, std::string>, std::vector<std::string>> subkeys;
  std::optional<functions::PackageInfo> find_package(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> reg_string(Hive h, std::string_view k, std::string_view n) const override {
    // The maps own their keys as strings, so the views are copied for the lookup.
    const auto it = strings.find({h, std::string(k), std::string(n)});
    return it == strings.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::uint32_t> reg_dword(Hive, std::string_view, std::string_view) const override { return std::nullopt; }
  // An unknown key and a key without subkeys look the same to the caller: an empty list.
  std::vector<std::string> reg_subkeys(Hive h, std::string_view k) const override {
    const auto it = subkeys.find({h, std::string(k)});
    return it == subkeys.end() ? std::vector<std::string>{} : it->second;
  }
  std::optional<functions::ExeInfo> exe_info(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> local_app_data() const override { return std::nullopt; }
  std::optional<std::string> roaming_app_data() const override { return std::nullopt; }
  std::vector<std::string> program_files_dirs() const override { return {}; }
};

TEST(BrowserAddons, PolicySetsOfBothHives) {
  const std::string chrome = "SOFTWARE\\Policies\\Google\\Chrome";
  const std::string firefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
  PolicyView view;
  // The forced extensions are numbered values under a key of their own, not a value of the Chrome
  // key, and one entry is enough to report "extensions".
  view.strings[{Hive::current_user, chrome + "\\ExtensionInstallForcelist", "1"}] = "abc;https://u";
  view.strings[{Hive::local_machine, chrome, "HomepageLocation"}] = "   ";  // blank: not set
  // The blank machine value must not hide this one. A reader that stopped at the first hive
  // holding the value would miss "home_page".
  view.strings[{Hive::current_user, chrome, "HomepageLocation"}] = "https://h";
  view.strings[{Hive::local_machine, chrome, "DefaultSearchProviderName"}] = "S";
  view.strings[{Hive::current_user, chrome + "\\RestoreOnStartupURLs", "1"}] = "https://s";
  // Firefox's search engines are subkeys rather than values, so this entry goes into the subkey
  // map. No string value backs it, and the subkey's existence alone gives "search".
  view.subkeys[{Hive::current_user, firefox + "\\SearchEngines\\Add"}] = {"1"};
  // Policies keep "home_page" and "startup_pages" apart, whereas an add-on's startup pages are
  // reported as "home_page".
  EXPECT_EQ(functions::policy_sets(view, Browser::chrome),
            (std::vector<std::string>{"extensions", "home_page", "search", "startup_pages"}));
  EXPECT_EQ(functions::policy_sets(view, Browser::firefox), (std::vector<std::string>{"search"}));
  // Nothing was set for Edge, which also shows that the entries of the other two browsers do not
  // leak into its answer.
  EXPECT_TRUE(functions::policy_sets(view, Browser::edge).empty());

  const std::string edge = "SOFTWARE\\Policies\\Microsoft\\Edge";
  PolicyView value_form;
  // The same setting has two forms. Here it is a single value holding JSON with one member per
  // extension; below it is a key with a subkey per extension. Either form in either hive has to be
  // found.
  value_form.strings[{Hive::local_machine, edge, "ExtensionSettings"}] = R"({"x":{"installation_mode":"force_installed"}})";
  EXPECT_TRUE(functions::extension_settings_forced(value_form, edge));
  PolicyView key_form;
  // Both extensions are listed, but "def" has no mode yet. A subkey alone therefore does not mean
  // forced, and neither does the mode "allowed" on "abc".
  key_form.subkeys[{Hive::current_user, edge + "\\ExtensionSettings"}] = {"abc", "def"};
  key_form.strings[{Hive::current_user, edge + "\\ExtensionSettings\\abc", "installation_mode"}] = "allowed";
  EXPECT_FALSE(functions::extension_settings_forced(key_form, edge));
  // The spaces around the mode are ignored. The forced entry is the second subkey, so the search
  // must go on past "abc" and its "allowed".
  key_form.strings[{Hive::current_user, edge + "\\ExtensionSettings\\def", "installation_mode"}] = " force_installed ";
  EXPECT_TRUE(functions::extension_settings_forced(key_form, edge));
}

class ExtensionFolders : public SimPcTest {};

// The last folder is not the highest version number: 9.0_0 is taken over 10.0_0, as in text order,
// where "9" follows "1".
TEST_F(ExtensionFolders, ManifestsComeFromTheLastVersionFolderWithLocalizedNames) {
  const std::string profile = "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
  const std::string ext = profile + "\\Extensions\\abcdefgh";
  platform::sim::SimPcBuilder pc;
  // The 9.0_0 manifest begins with a UTF-8 byte order mark, which must be skipped before parsing.
  // Its name is looked up in the default locale "de" first; that file lacks the message, so "en"
  // supplies it. The key there is "appname" for __MSG_AppName__, so the match ignores case. For
  // "nomessage" the messages file is not valid JSON, which counts as having no message and does
  // not lose the manifest.
  pc.user("ana")
      .file({.path = ext + "\\10.0_0\\manifest.json", .text = R"({"name":"Ten"})"})
      .file({.path = ext + "\\9.0_0\\manifest.json",
             .text = "\xEF\xBB\xBF{\"name\":\"__MSG_AppName__\",\"default_locale\":\"de\"}"})
      .file({.path = ext + "\\9.0_0\\_locales\\de\\messages.json", .text = R"({"other":{"message":"x"}})"})
      .file({.path = ext + "\\9.0_0\\_locales\\en\\messages.json", .text = R"({"appname":{"message":"Nine"}})"})
      .file({.path = profile + "\\Extensions\\nomessage\\1_0\\manifest.json", .text = R"({"name":"__MSG_gone__"})"})
      .file({.path = profile + "\\Extensions\\nomessage\\1_0\\_locales\\en_US\\messages.json", .text = "not json"});
  const auto windows = open_pc(pc);
  // The ids here are not real ones of 32 letters from a to p: this one has eight letters, and
  // "nomessage" contains an "s". A stricter check of ids in the reader would make both lookups
  // fail.
  const auto manifest = functions::read_extension_manifest(*windows.file_system, profile, "abcdefgh");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ((*manifest)["name"], "Nine");
  const auto unnamed = functions::read_extension_manifest(*windows.file_system, profile, "nomessage");
  // A name that cannot be resolved does not fail the read, because the rest of the manifest is
  // still usable.
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ((*unnamed)["name"], "__MSG_gone__");  // left as it was: the reader then skips it
  // An id that yields no manifest gives an empty result and no error, as does "missing", which has
  // no folder. The settings reader then drops the entry, as in the case without a manifest above.
  EXPECT_EQ(functions::read_extension_manifest(*windows.file_system, profile, "ABC"), std::nullopt);
  EXPECT_EQ(functions::read_extension_manifest(*windows.file_system, profile, "missing"), std::nullopt);
}

}  // namespace
}  // namespace mendly::app::core::testing
