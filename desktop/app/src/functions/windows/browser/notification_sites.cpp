// The check browser.notification_sites: every profile of every browser read once per run, every
// site judged on the device, only the flagged ones named.
#include "mendly/app/functions/windows/browser/notification_sites.h"

#include <algorithm>
#include <unordered_map>

#include "mendly/app/functions/windows/browser/site_signals.h"
#include "mendly/base/text.h"
#include "mendly/base/time.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// The browser's id is a view into the fixed table of browser facts, which lasts as long as the
// program, so entries can move between lists freely.
struct FlaggedSite {
  std::string_view browser;
  std::string site;
  std::vector<std::string> why;
};

// Every reason except "recent" counts as strong. A site flagged for "recent" and one other reason
// has a strong count of 1.
std::size_t flagged_strong_count(const FlaggedSite& entry) {
  return static_cast<std::size_t>(std::ranges::count_if(entry.why, [](const std::string& r) { return r != "recent"; }));
}

// Measures the compact JSON text in UTF-16 units, where a character outside the basic plane counts
// as two. Invalid UTF-8 is replaced while writing, as the library would otherwise throw.
std::size_t result_utf16_units(const json& value) {
  return base::text::utf8_to_utf16(value.dump(-1, ' ', false, json::error_handler_t::replace)).size();
}

json flagged_entry(const FlaggedSite& entry) {
  return json{{"browser", entry.browser}, {"site", entry.site}, {"why", entry.why}};
}

// Milliseconds since the Unix epoch, in the same unit and type as the sites' set times. A clock
// set before the epoch gives 0 and not a negative time.
double sites_unix_ms_now() {
  const auto since = base::real_clock()->now_wall().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

}  // namespace

ToolError browsers_unreadable() {
  return make_tool_error("unreadable", "Mendly couldn't read the browsers' settings.");
}

// Reads no browser files itself: the outcome follows from the profiles passed in, the word lists
// and the given time. Sites are merged per browser first, then the flagged ones of all browsers
// are ranked together and listed until the text limit is met.
json notification_sites_check(const std::vector<BrowserNotifications>& browsers, double now) {
  const ScamWordLists& lists = scam_word_lists();
  json entries = json::array();
  std::vector<FlaggedSite> queue;
  for (const BrowserNotifications& browser : browsers) {
    const std::string_view id = browser_facts(browser.browser).id;
    // The null values stay for a browser of which no profile was read, so that "not known" can be
    // told from a count of 0 or a plain false. An unknown running state is null for the same
    // reason.
    json entry{{"browser", id},
               {"installed", browser.installed},
               {"running", browser.running == RunningState::unknown ? json(nullptr)
                                                                    : json(browser.running == RunningState::yes)},
               {"allowed", nullptr},
               {"others", nullptr},
               {"reopens_tabs", nullptr},
               {"new_sites", "unknown"}};
    std::vector<const ProfileNotifications*> read;
    for (const ProfileNotifications& profile : browser.profiles) {
      if (profile.read) read.push_back(&profile);
    }
    // No profiles at all is reported as "none" and profiles that all failed as "unreadable". Both
    // skip the counting and leave the null fields as they are.
    if (browser.profiles.empty() || read.empty()) {
      entry["settings"] = browser.profiles.empty() ? "none" : "unreadable";
      entries.push_back(std::move(entry));
      continue;
    }
    // A profile that could not be read keeps the browser from counting as read, so that a
    // partial count is never taken for the whole; the counts then cover the profiles read.
    entry["settings"] = read.size() == browser.profiles.size() ? "read" : "unreadable";
    // Keys and sites are found again through an index, so that a file of many thousand sites
    // takes time in proportion to its size.
    std::vector<std::pair<std::string_view, std::optional<double>>> keys;
    // Maps a key to its position in the list beside it, which keeps the order of first appearance.
    // The keys are views into the profiles' own sites, so those must not change while the counting
    // runs.
    std::unordered_map<std::string_view, std::size_t> key_at;
    for (const ProfileNotifications* profile : read) {
      for (const NotificationSite& site : profile->sites) {
        if (!site.allowed) continue;
        // A site allowed in several profiles counts once and keeps its latest time, with a missing
        // time taken as 0. Times of 5, none and 9 for one key leave 9.
        const auto [kept, added] = key_at.try_emplace(site.key, keys.size());
        if (added) {
          keys.emplace_back(site.key, site.set_ms);
        } else if (site.set_ms.value_or(0) > keys[kept->second].second.value_or(0)) {
          keys[kept->second].second = site.set_ms;
        }
      }
    }
    std::vector<FlaggedSite> flagged;
    std::unordered_map<std::string, std::size_t> flagged_at;
    std::size_t suspicious = 0;
    for (const auto& [key, set_ms] : keys) {
      const auto host = host_of(key);
      // A key that yields no host can't be judged. It stays in the allowed count and therefore in
      // "others" too.
      if (!host) continue;
      SiteVerdict verdict = site_verdict(lists, *host, set_ms, now);
      if (!verdict.flagged) continue;
      // Counts keys, while the flagged list holds distinct sites. With 10 allowed keys, 3 of them
      // suspicious and 2 of those on the same site, "others" is 7 and two sites are flagged.
      ++suspicious;
      // The map stores a position and not a pointer, since the vector may move its elements as it
      // grows. When several keys lead to one site, the longest list of reasons is kept, and the
      // earlier one on a tie.
      const auto [same, added] = flagged_at.try_emplace(verdict.site, flagged.size());
      if (added) {
        flagged.push_back({id, std::move(verdict.site), std::move(verdict.why)});
      } else if (verdict.why.size() > flagged[same->second].why.size()) {
        flagged[same->second].why = std::move(verdict.why);
      }
    }
    entry["allowed"] = keys.size();
    entry["others"] = keys.size() - suspicious;
    auto says = [&](NewSites value) {
      return std::ranges::any_of(read, [&](const ProfileNotifications* p) { return p->new_sites == value; });
    };
    // The most open answer among the read profiles wins: a single profile that allows new sites
    // makes the whole browser "allowed", and "blocked" is left for when none allows or asks.
    entry["new_sites"] = says(NewSites::allowed) ? "allowed" : says(NewSites::ask) ? "ask" : "blocked";
    entry["reopens_tabs"] = std::ranges::any_of(read, [](const ProfileNotifications* p) { return p->reopens_tabs; });
    entries.push_back(std::move(entry));
    std::ranges::move(flagged, std::back_inserter(queue));
  }

  // More strong reasons come first, then more reasons in all, so of two sites with one strong
  // reason the one that is also "recent" leads. The sort is stable, so equal sites keep the order
  // of the browsers. This order matters because the list below may have no room for the later
  // ones.
  std::ranges::stable_sort(queue, [](const FlaggedSite& a, const FlaggedSite& b) {
    const std::size_t strong_a = flagged_strong_count(a), strong_b = flagged_strong_count(b);
    if (strong_a != strong_b) return strong_a > strong_b;
    return a.why.size() > b.why.size();
  });
  json result{{"browsers", std::move(entries)}, {"flagged", json::array()}, {"more_flagged", 0}};
  // The compact text is measured in parts, each written once: the result without entries (less
  // its "0"), the count's digits, each listed entry and the commas between them. Its members are
  // written in key order, so the parts add up to the whole text.
  const std::size_t frame_units = result_utf16_units(result) - 1;
  std::size_t listed_units = 0;
  std::size_t more = 0;
  for (const FlaggedSite& entry : queue) {
    // An overlong site is counted and not shortened, since a cut-off address would name a
    // different site.
    if (base::text::count_chars(entry.site) > kFlaggedSiteLimit) {
      ++more;
      continue;
    }
    json listed = flagged_entry(entry);
    const std::size_t comma = result["flagged"].empty() ? 0 : 1;
    const std::size_t entry_units = result_utf16_units(listed);
    // With a frame of 200 units, one listed entry of 80 and a next one of 60, the sum is 200 + 1 +
    // 80 + 1 + 60 = 342. An entry that doesn't fit is passed over without ending the loop, so a
    // shorter one further down may still be listed.
    if (frame_units + std::to_string(more).size() + listed_units + comma + entry_units > kFlaggedTextLimit) {
      ++more;
      continue;
    }
    listed_units += comma + entry_units;
    result["flagged"].push_back(std::move(listed));
  }
  // Each queued site ended up either in the list or in this count, so the two together give the
  // number of flagged sites.
  result["more_flagged"] = more;
  return result;
}

// Missing platform services or folder paths fail the whole check. A profile that can't be read
// does not: it is carried on as unread and shows in its browser's "settings".
ToolResult notification_sites_result(const platform::Platform& windows) {
  if (!windows.known_folders || !windows.file_system || !windows.file_paths) {
    return std::unexpected(browsers_unreadable());
  }
  const auto local = common::known_folder_path(*windows.known_folders, platform::KnownFolder::local_app_data);
  const auto roaming = common::known_folder_path(*windows.known_folders, platform::KnownFolder::roaming_app_data);
  if (!local || !roaming) return std::unexpected(browsers_unreadable());
  // The time and the process list are taken once before the loop, so all browsers are judged by
  // the same moment and the same snapshot.
  const double now = sites_unix_ms_now();
  const std::optional<RunningApps> processes = running_apps_and_session(windows);
  const StandardSystemView view(windows);
  const BrowserSystem system{view, *windows.file_system};
  const ProfileFiles files{*windows.file_system, *windows.file_paths};
  std::vector<BrowserNotifications> browsers;
  for (Browser browser : kAllBrowsers) {
    const BrowserInstall install = find_browser(system, browser, *local, *roaming, processes);
    const RunningState running = running_state_of(install);
    // A running copy proves the browser is there even if no executable was settled on.
    const bool installed = install.exe.has_value() || running == RunningState::yes;
    // A browser with profiles but no program is kept and reported as not installed; only one with
    // neither is left out of the result.
    if (!installed && install.profiles.empty()) continue;
    BrowserNotifications found{.browser = browser, .installed = installed, .running = running};
    for (const BrowserProfile& profile : install.profiles) {
      // The running state goes along because it decides how Firefox's database is opened.
      found.profiles.push_back(read_profile_notifications(files, browser, profile, running, now));
    }
    browsers.push_back(std::move(found));
  }
  return notification_sites_check(browsers, now);
}

ToolResult run_browser_notification_sites(const platform::Platform& windows, const json& /*params*/) {
  return notification_sites_result(windows);
}

}  // namespace mendly::app::functions
