// Judging notifying sites: hosts of site keys, number addresses, site names under the endings,
// made-up labels, the reasons, the built-in word lists; and the check's counting and its fitting
// of the flagged sites into 1,000 UTF-16 units.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/notification_sites.h"
#include "mendly/app/functions/windows/browser/site_signals.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Times are milliseconds held in doubles, which represent whole numbers of this size exactly, so
// the day arithmetic below loses nothing.
constexpr double kNow = 1'765'000'000'000.0;
constexpr double kDay = 86'400'000.0;

// The exact sizes catch a section that was read in part or not at all. Adding or removing a word
// in the script means changing the number here; for the lists kept as sets, a repeated word counts
// once.
TEST(SiteWordLists, TheBuiltInScriptHoldsEveryList) {
  const ScamWordLists& lists = scam_word_lists();
  EXPECT_EQ(lists.odd_endings.size(), 67u);
  EXPECT_EQ(lists.scam_parts.size(), 23u);
  EXPECT_EQ(lists.scam_words.size(), 19u);
  EXPECT_EQ(lists.company_words.size(), 24u);
  EXPECT_EQ(lists.well_known.size(), 124u);
  EXPECT_EQ(lists.suffixes.size(), 106u);
  EXPECT_EQ(lists.scam_parts.front(), "virus");
  EXPECT_EQ(lists.company_words.back(), "sophos");
  EXPECT_TRUE(lists.well_known.contains("mendly.example"));
  EXPECT_TRUE(lists.suffixes.contains("s3.amazonaws.com"));
  // The same text may stand in two lists, since one is matched against words of a name and the
  // other against its ending.
  EXPECT_TRUE(lists.scam_words.contains("win") && lists.odd_endings.contains("win"));
}

TEST(SiteWordLists, AMissingSectionLeavesOnlyItsListEmpty) {
  // The sample mixes a plain array, a Set with a double-quoted and a repeated word, and a section
  // that breaks off; SUFFIXES and the others are absent.
  const std::string text =
      "const SCAM_PARTS = ['virus', 'alert'];\nconst SCAM_WORDS = new Set([\"push\", 'scan', 'scan']);\n"
      "const WELL_KNOWN = new Set(['a.com'";
  const ScamWordLists lists = parse_scam_word_lists(text);
  // This list keeps the order of the script, unlike the sets, where 'scan' written twice becomes
  // one entry.
  EXPECT_EQ(lists.scam_parts, (std::vector<std::string>{"virus", "alert"}));
  EXPECT_EQ(lists.scam_words, (std::unordered_set<std::string>{"scan"}));  // double quotes are not read
  EXPECT_TRUE(lists.suffixes.empty());
  EXPECT_TRUE(lists.well_known.empty());  // no closing bracket
  // The general reader keeps order and repeats, and needs no semicolon after the bracket; removing
  // repeats is left to the set types.
  EXPECT_EQ(parse_word_list("const X = ['a', 'b', 'a']", "X"), (std::vector<std::string>{"a", "b", "a"}));
}

// A key is reduced to its bare host: scheme, port, the ",*" half, the "[*.]" prefix, a "^" suffix
// and a final dot go away, and letters become lower case. An IPv6 address keeps its brackets. A
// key that doesn't fit this form gives std::nullopt rather than a guess.
TEST(SiteSignals, HostsOfSiteKeys) {
  struct Case {
    std::string key;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://www.Example.COM:443,*", "www.example.com"},
      {"[*.]example.org", "example.org"},
      {"http://shop.example.co.uk./", "shop.example.co.uk"},
      {"https://push.example:*", "push.example"},
      {"https://a.example^userContextId=1", "a.example"},
      {"https://[2001:db8::1]:8443", "[2001:db8::1]"},
      {"https://a.example/path", std::nullopt},
      {"ftp://a.example", std::nullopt},
      {"*", std::nullopt},
      {"https://a.example\n", std::nullopt},
      {"https://" + std::string(290, 'a') + ".example", std::nullopt},  // over 300 UTF-16 units
  };
  // The overlong key has 8 + 290 + 8 = 306 characters, just above the limit, though its form is
  // otherwise valid.
  for (const Case& c : cases) EXPECT_EQ(host_of(c.key), c.host) << c.key;
}

// The verdict is about the name registered under an ending, not the whole host:
// paypal-login.example.net is judged as example.net and gets no reason, while paypal-login.net is
// flagged.
TEST(SiteSignals, VerdictsOfTheExamples) {
  struct Case {
    const char* host;
    // Without a time a site can't be recent. With one, 10 days ago counts, while 30 days ago and 2
    // days in the future don't.
    std::optional<double> set_ms;
    const char* site;
    // Recent comes on top of another reason and never flags a site alone: news.example.com,
    // allowed 10 days ago, has an empty list.
    std::vector<std::string> why;
  };
  const Case cases[] = {
      {"paypal-login.example.net", std::nullopt, "example.net", {}},
      {"paypal-login.net", std::nullopt, "paypal-login.net", {"fake_company"}},
      {"pineapple.com", std::nullopt, "pineapple.com", {}},
      {"applesecurity.com", std::nullopt, "applesecurity.com", {"fake_company", "scam_words"}},
      {"scandinavian.com", std::nullopt, "scandinavian.com", {}},
      {"scan-now.com", std::nullopt, "scan-now.com", {"scam_words"}},
      {"push-alerts.xyz", std::nullopt, "push-alerts.xyz", {"scam_words", "odd_ending"}},
      {"kjwhqzt.com", std::nullopt, "kjwhqzt.com", {"random_name"}},
      {"x7k2m9pq.com", std::nullopt, "x7k2m9pq.com", {"random_name"}},
      {"deutschlandfunk.de", std::nullopt, "deutschlandfunk.de", {}},
      {"bbc.com", std::nullopt, "bbc.com", {}},
      {"abcdfghj.com", std::nullopt, "abcdfghj.com", {"random_name"}},
      {"www.shop.co.uk", std::nullopt, "shop.co.uk", {}},
      {"ana.github.io", std::nullopt, "ana.github.io", {}},
      {"mail.google.com", kNow, "google.com", {}},  // well known: not even recent
      {"192.168.1.20", std::nullopt, "192.168.1.20", {}},
      {"[fd00::1]", std::nullopt, "[fd00::1]", {}},
      {"[fe80::1]", std::nullopt, "[fe80::1]", {}},
      {"[2001:db8::1]", std::nullopt, "[2001:db8::1]", {"number_address"}},
      {"172.32.0.1", kNow - 10 * kDay, "172.32.0.1", {"number_address", "recent"}},
      {"virus-alert.top", kNow - 10 * kDay, "virus-alert.top", {"scam_words", "odd_ending", "recent"}},
      {"news.example.com", kNow - 10 * kDay, "example.com", {}},
      {"virus-alert.top", kNow + 2 * kDay, "virus-alert.top", {"scam_words", "odd_ending"}},
      {"virus-alert.top", kNow - 30 * kDay, "virus-alert.top", {"scam_words", "odd_ending"}},
      {"router", std::nullopt, "router", {}},
      {"virus.local", std::nullopt, "virus.local", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const SiteVerdict verdict = site_verdict(c.host, c.set_ms, kNow);
    EXPECT_EQ(verdict.site, c.site);
    // Vectors are compared in order, so the sequence of the reasons is part of what is checked.
    EXPECT_EQ(verdict.why, c.why);
    // A site is flagged exactly when it has at least one reason; the two fields must not drift
    // apart.
    EXPECT_EQ(verdict.flagged, !c.why.empty());
  }
}

// Makes a closed, installed browser whose profiles were all read. The defaults belong to the
// profiles by position, and a profile without one gets NewSites::ask.
BrowserNotifications read_browser(Browser browser, std::vector<std::vector<NotificationSite>> profiles,
                                  std::vector<NewSites> defaults = {}) {
  BrowserNotifications out{.browser = browser, .installed = true, .running = RunningState::no};
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    out.profiles.push_back({.sites = std::move(profiles[i]),
                            .new_sites = i < defaults.size() ? defaults[i] : NewSites::ask,
                            .read = true});
  }
  return out;
}

NotificationSite allowed(std::string key, std::optional<double> set_ms = std::nullopt) {
  return {.key = std::move(key), .allowed = true, .set_ms = set_ms};
}

// Chrome's two profiles hold six allowed entries' worth of trouble in small: bbc.co.uk under one
// key twice, virus-alert.top under an http and an https key, and a key with a path. That makes 4
// distinct allowed keys, of which 2 belong to the flagged site and 2 are others.
TEST(NotificationSitesCheck, CountsKeysOnceAndListsEachSiteOnce) {
  std::vector<BrowserNotifications> browsers;
  browsers.push_back(read_browser(
      Browser::chrome,
      {{allowed("https://www.bbc.co.uk:443,*"), allowed("http://virus-alert.top:80,*"),
        {.key = "https://blocked.xyz:443,*", .allowed = false}, allowed("https://example.com/path")},
       {allowed("https://www.bbc.co.uk:443,*"), allowed("https://virus-alert.top:443,*", kNow - kDay)}},
      {NewSites::blocked, NewSites::ask}));
  // The same site in a second browser is listed again under that browser, with its own reasons: no
  // time was given here, so recent is missing.
  browsers.push_back(read_browser(Browser::firefox, {{allowed("https://virus-alert.top")}}, {NewSites::allowed}));
  // A default ProfileNotifications stands for a profile that could not be read, which gives null
  // counts and "unreadable". Brave below has no profile at all, which gives "none" instead.
  browsers.push_back({.browser = Browser::edge, .installed = false, .running = RunningState::unknown,
                      .profiles = {ProfileNotifications{}}});
  browsers.push_back({.browser = Browser::brave, .installed = true, .running = RunningState::yes});
  const json result = notification_sites_check(browsers, kNow);
  // Chrome's profiles disagree about new sites, blocked in one and ask in the other, and ask is
  // reported. Of the two virus-alert.top keys just one has a time, yet the merged entry says
  // recent.
  EXPECT_EQ(result, json::parse(R"({
    "browsers": [
      {"allowed": 4, "browser": "chrome", "installed": true, "new_sites": "ask", "others": 2,
       "reopens_tabs": false, "running": false, "settings": "read"},
      {"allowed": 1, "browser": "firefox", "installed": true, "new_sites": "allowed", "others": 0,
       "reopens_tabs": false, "running": false, "settings": "read"},
      {"allowed": null, "browser": "edge", "installed": false, "new_sites": "unknown", "others": null,
       "reopens_tabs": null, "running": null, "settings": "unreadable"},
      {"allowed": null, "browser": "brave", "installed": true, "new_sites": "unknown", "others": null,
       "reopens_tabs": null, "running": true, "settings": "none"}],
    "flagged": [
      {"browser": "chrome", "site": "virus-alert.top", "why": ["scam_words", "odd_ending", "recent"]},
      {"browser": "firefox", "site": "virus-alert.top", "why": ["scam_words", "odd_ending"]}],
    "more_flagged": 0})"));
}

TEST(NotificationSitesCheck, AProfileThatCouldNotBeReadLeavesTheBrowserUnread) {
  // Chrome's second profile could not be read: what the first holds is still counted and named,
  // and the browser is not said to be read.
  BrowserNotifications chrome =
      read_browser(Browser::chrome, {{allowed("https://example.com:443,*"), allowed("https://virus-alert.top:443,*")}},
                   {NewSites::blocked});
  // This profile is added after the readable one and brings no sites and no default, so the counts
  // and "blocked" come from the first alone, while "settings" turns to "unreadable".
  chrome.profiles.push_back(ProfileNotifications{});
  const json result = notification_sites_check({chrome}, kNow);
  EXPECT_EQ(result, json::parse(R"({
    "browsers": [
      {"allowed": 2, "browser": "chrome", "installed": true, "new_sites": "blocked", "others": 1,
       "reopens_tabs": false, "running": false, "settings": "unreadable"}],
    "flagged": [{"browser": "chrome", "site": "virus-alert.top", "why": ["scam_words", "odd_ending"]}],
    "more_flagged": 0})"));
}

TEST(NotificationSitesCheck, FlaggedSitesAreOrderedAndFittedInto1000Units) {
  // For some length of the long entries the room left is too small for one more of them but not
  // for the short one queued last: that one is still listed.
  bool shorter_listed_after_a_miss = false;
  // Each round makes all twenty long names one character longer, which shifts the room left at the
  // end step by step; a single length might happen to fill the text evenly and miss the case
  // looked for.
  for (int digits = 2; digits <= 14; ++digits) {
    SCOPED_TRACE(digits);
    std::int64_t first = 1;
    // The start is a power of ten, so adding up to 19 never changes the number of digits: for 2
    // digits the names run from virus100 to virus119 and all entries are equally long.
    for (int i = 0; i < digits; ++i) first *= 10;
    std::vector<NotificationSite> sites = {
        allowed("https://push-alerts.top", kNow - kDay),             // two strong reasons and recent
        allowed("https://security-check-kjwhqzt.xyz"),              // three strong reasons
        allowed("https://" + std::string(57, 'q') + "-virus.com"),  // a 61-character name: never listed
    };
    for (int i = 0; i < 20; ++i) sites.push_back(allowed("https://virus" + std::to_string(first + i) + "-alert.xyz"));
    // This name has an odd ending as its one reason, so it is queued behind the names that have
    // two.
    sites.push_back(allowed("https://a.xyz"));
    const json result = notification_sites_check({read_browser(Browser::chrome, {sites})}, kNow);
    // The limit applies to the whole result as written out, browsers and counters included, not
    // just to the list of flagged sites.
    EXPECT_LE(base::text::utf8_to_utf16(result.dump()).size(), kFlaggedTextLimit);
    const json& flagged = result["flagged"];
    ASSERT_GE(flagged.size(), 2u);
    EXPECT_EQ(flagged[0]["site"], "security-check-kjwhqzt.xyz");
    EXPECT_EQ(flagged[1]["site"], "push-alerts.top");  // as many strong reasons as the next, and longer
    // A flagged site is either listed or counted in more_flagged, the overlong name too, so none
    // disappears silently.
    EXPECT_EQ(result["more_flagged"].get<std::size_t>() + flagged.size(), sites.size());
    for (const json& entry : flagged) EXPECT_LE(entry["site"].get<std::string>().size(), kFlaggedSiteLimit);
    // As full as it can be: the shortest entry left out would not have fitted beside the others.
    std::size_t shortest_left_out = kFlaggedTextLimit;
    for (const NotificationSite& site : sites) {
      // Cutting off the scheme is enough to get the site name, because these keys have neither
      // port nor subdomain.
      const std::string name = site.key.substr(std::string_view("https://").size());
      if (name.size() > kFlaggedSiteLimit ||
          std::ranges::any_of(flagged, [&](const json& entry) { return entry["site"] == name; })) {
        continue;
      }
      // Rebuilds the entry as the check would have written it, so that its length can be measured.
      const json entry{{"browser", "chrome"}, {"site", name}, {"why", site_verdict(name, site.set_ms, kNow).why}};
      shortest_left_out = std::min(shortest_left_out, entry.dump().size());
    }
    // The 1 is the comma before a further entry. Had nothing been left out, the shortest length
    // would still be the limit itself and the comparison would hold anyway.
    EXPECT_GT(result.dump().size() + 1 + shortest_left_out, kFlaggedTextLimit);
    const bool last_listed = flagged.back()["site"] == "a.xyz";
    // The overlong name always accounts for one, so more than one means that a name of listable
    // length was left out for lack of room.
    const bool some_left_out = result["more_flagged"].get<std::size_t>() > 1;
    if (last_listed && some_left_out) shorter_listed_after_a_miss = true;
  }
  // Without this the loop could pass while no length ever led to the case, and stopping at the
  // first entry that doesn't fit would go unnoticed.
  EXPECT_TRUE(shorter_listed_after_a_miss);
}

// No browsers gives empty arrays and a zero, not null or absent keys, so a reader can rely on the
// same three fields.
TEST(NotificationSitesCheck, NothingFoundIsAnEmptyResult) {
  EXPECT_EQ(notification_sites_check({}, kNow), json::parse(R"({"browsers":[],"flagged":[],"more_flagged":0})"));
}

}  // namespace
}  // namespace mendly::app::functions
