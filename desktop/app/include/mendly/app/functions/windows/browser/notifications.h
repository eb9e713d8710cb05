#pragma once
// What one browser profile says about notification permissions, read without changing anything:
// the sites with their setting and time, what new sites get, and whether the browser reopens its
// last tabs. The Chromium reader also gives the byte places an in-place editor needs.
//
// What callers rely on:
// - read_profile_notifications never fails: a profile that cannot be read is `read` false.
// - Firefox's permissions.sqlite is opened as an unchanging database (no lock) whenever Firefox
//   may run, else for reading and writing without creating it, with a 2 s busy wait. An
//   unchanging read ignores a write-ahead log, so a database whose -wal file holds anything is
//   refused rather than read without the rows the log still holds.
// - Offsets count bytes of the text as read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/platform/file_paths.h"

namespace mendly::app::functions {

struct NotificationSite {
  std::string key;
  bool allowed = false;
  std::optional<double> set_ms;
  friend bool operator==(const NotificationSite&, const NotificationSite&) = default;
};

enum class NewSites { ask, allowed, blocked };
[[nodiscard]] std::string_view new_sites_text(NewSites value) noexcept;

struct ProfileNotifications {
  std::vector<NotificationSite> sites;
  NewSites new_sites = NewSites::ask;
  bool read = false;
  bool reopens_tabs = false;
};

struct ByteRange {
  std::size_t start = 0, end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct MemberPlace {
  std::string key;
  std::size_t key_at = 0, value_at = 0, value_end = 0;
  std::optional<ByteRange> setting;  // members of the notifications object only
  friend bool operator==(const MemberPlace&, const MemberPlace&) = default;
};

struct ObjectPlaces {
  std::size_t open = 0, close = 0;
  std::vector<MemberPlace> members;
  friend bool operator==(const ObjectPlaces&, const ObjectPlaces&) = default;
};

struct PreferencePlaces {
  std::optional<ObjectPlaces> profile, defaults, notifications;
};

struct ChromiumSite {
  std::string key;
  std::optional<ByteRange> setting;
  bool allowed = false, blocked = false;
  std::optional<double> set_ms;
};

struct ChromiumNotifications {
  PreferencePlaces places;
  std::vector<ChromiumSite> sites;
  NewSites new_sites = NewSites::ask;
};

struct FirefoxNotificationRow {
  std::int64_t id = 0;
  std::string origin;
  int permission = 0;
  std::int64_t expire_type = 0, expire_time = 0;
  std::optional<double> set_ms;
  friend bool operator==(const FirefoxNotificationRow&, const FirefoxNotificationRow&) = default;
};

enum class RunningState { yes, no, unknown };
[[nodiscard]] RunningState running_state_of(const BrowserInstall& install) noexcept;

// What the readers reach: files, and the local path a library opens for a Windows path.
struct ProfileFiles {
  const platform::FileSystem& files;
  platform::FilePaths& paths;
};

[[nodiscard]] ProfileNotifications read_profile_notifications(const ProfileFiles& system, Browser browser,
                                                              const BrowserProfile& profile, RunningState running,
                                                              double now);
[[nodiscard]] std::expected<ChromiumNotifications, std::string> read_chromium_notifications(std::string_view text);
[[nodiscard]] std::expected<PreferencePlaces, std::string> find_preference_places(std::string_view text);
[[nodiscard]] std::expected<std::vector<FirefoxNotificationRow>, std::string> read_firefox_notification_rows(
    const ProfileFiles& system, std::string_view folder, bool unchanging);
[[nodiscard]] std::optional<std::string> read_pref_value(std::string_view prefs, std::string_view name);
[[nodiscard]] std::string pref_line_head(std::string_view name);
[[nodiscard]] std::optional<double> chrome_time(std::string_view text);
[[nodiscard]] std::optional<double> read_restore_on_startup(std::string_view text);

// The SQLite URI of an unchanging read of a local database path: "file:///" (or "file://" before
// a path that has its own leading "/"), backslashes as "/", space, "#", "%" and "?" escaped.
[[nodiscard]] std::string immutable_sqlite_uri(std::string_view local_path);

}  // namespace mendly::app::functions
