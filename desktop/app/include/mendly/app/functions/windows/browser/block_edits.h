#pragma once
// The pieces of a notification block: which sites are taken, the byte-range edits of a Chromium
// Preferences text, the Firefox rows and prefs.js lines, and the atomic replacement of a file.
//
// What callers rely on:
// - Nothing here re-serialises a browser's file: Preferences gets edits at the byte places that
//   read_chromium_notifications reports, prefs.js whole-line edits; every other byte stays.
// - replace_file_atomically writes a temporary "<name>.mendly-<32 hex>" beside the target,
//   flushes its data to the disk and only then renames it over the target, so after a power
//   cut the target holds the old or the new bytes, never a part.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

// ----- site choice

struct SiteChoice {
  bool blocked = false;
  std::optional<std::string> named;  // the site's own name, only for a flagged site
  friend bool operator==(const SiteChoice&, const SiteChoice&) = default;
};

[[nodiscard]] SiteChoice site_choice(BlockMode mode, std::string_view wanted, std::string_view key,
                                     std::optional<double> set_ms, double now);
[[nodiscard]] bool site_matches(std::string_view host, std::string_view wanted);

// ----- atomic replacement

[[nodiscard]] bool replace_file_atomically(platform::FileSystem& files, std::string_view path, std::string_view bytes);
// The target's name when `name` is a temporary copy of replace_file_atomically's exact form:
// the target, ".mendly-" and 32 lower-case hexadecimal digits.
[[nodiscard]] std::optional<std::string_view> replacement_target_of(std::string_view name);
// Removes from `folder` the regular files of that form whose target `ours` accepts: what a
// replacement cut off by a kill left. Folders, links and every other name stay.
void remove_replacement_leftovers(platform::FileSystem& files, std::string_view folder,
                                  const std::function<bool(std::string_view target)>& ours);

// ----- Chromium

struct TextEdit {
  std::string text;
  std::size_t start = 0, end = 0;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

struct ChromiumPlan {
  std::vector<TextEdit> edits;
  std::vector<std::string> site_keys;
  std::vector<std::string> named;
  std::string new_text;
  std::optional<std::string> previous_default;  // the old value text, "absent" or "none"
  NewSites read_new_sites = NewSites::ask;       // what the text as read gives new sites
};

[[nodiscard]] std::expected<ChromiumPlan, std::string> plan_chromium_block(std::string_view text, BlockMode mode,
                                                                           std::string_view wanted, bool stop_asking,
                                                                           double now);
[[nodiscard]] TextEdit insert_json_member(const ObjectPlaces& object, std::string_view member);
[[nodiscard]] std::expected<std::string, std::string> apply_text_edits(std::string_view text,
                                                                       std::span<const TextEdit> edits);
[[nodiscard]] std::expected<bool, std::string> verify_chromium_block(std::string_view written,
                                                                     std::span<const std::string> site_keys,
                                                                     bool default_changed);
// A default value text that a backup can hold and the undo can write back: "^-?[0-9]{1,3}$".
[[nodiscard]] bool is_kept_default_value(std::string_view text);

// ----- Firefox

inline constexpr std::string_view kFirefoxDefaultPref = "permissions.default.desktop-notification";
inline constexpr std::string_view kFirefoxResumePref = "browser.sessionstore.resume_session_once";

struct BlockRow {
  std::int64_t id = 0;
  std::string origin;
  friend bool operator==(const BlockRow&, const BlockRow&) = default;
};

struct FirefoxPlan {
  std::vector<BlockRow> rows;
  std::vector<std::string> named;
  std::optional<std::string> prefs;             // prefs.js as read
  std::optional<std::string> previous_default;  // the old value text or "absent"
  NewSites state = NewSites::ask;
  std::uint64_t change_count = 0;
};

[[nodiscard]] std::expected<FirefoxPlan, std::string> plan_firefox_block(const ProfileFiles& system,
                                                                         std::string_view folder, BlockMode mode,
                                                                         std::string_view wanted, bool stop_asking,
                                                                         double now, bool look_only);
[[nodiscard]] bool set_notification_permission(const ProfileFiles& system, std::string_view folder,
                                               std::span<const std::int64_t> ids, int new_permission);
// Whether every row of the list is there with the permission (an empty list: yes). A put-back
// whose update failed may still have found the rows as they were: its transaction changed none.
[[nodiscard]] bool permissions_are(const ProfileFiles& system, std::string_view folder,
                                   std::span<const std::int64_t> ids, int permission);
[[nodiscard]] std::string set_user_pref(std::string_view text, std::string_view name,
                                        std::optional<std::string_view> value);

// One Firefox profile that takes part in the choice of the session profile.
struct SessionCandidate {
  std::string folder;
  bool prefs_read = false;
};
// The folder of the candidate whose sessionstore.jsonlz4 was written last (the earlier one on a
// tie, a missing file as 1970); none without a candidate whose prefs.js was read.
[[nodiscard]] std::optional<std::string> newest_session_profile(const platform::FileSystem& files,
                                                                std::span<const SessionCandidate> candidates);

}  // namespace mendly::app::functions
