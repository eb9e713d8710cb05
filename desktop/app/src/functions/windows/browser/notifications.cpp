// Reading notification permissions: Chromium's Preferences (values from a parse, byte places from
// a scan that keeps the exact text), Firefox's permissions.sqlite and prefs.js.
#include "mendly/app/functions/windows/browser/notifications.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
namespace sqlite = core::sqlite;

constexpr int kFirefoxBusyMs = 2'000;
// Row ids from this value up are skipped, as are negative ones, when the permission rows are read.
constexpr std::int64_t kRowIdLimit = 1'000'000'000'000'000'000;  // 10^18
// A modification time from this value up is treated as not known, but the row itself is kept.
constexpr std::int64_t kSetMsLimit = 10'000'000'000'000'000;      // 10^16
constexpr double kWindowsToUnixMs = 11'644'473'600'000.0;
// The scan below runs after the parse, which refuses this depth already; the guard keeps the
// scan's recursion bounded when it is called on its own.
constexpr std::size_t kPlacesDepthLimit = 128;

// Names where in the Preferences tree an object sits. The tracked path runs from root through
// profile, content and exceptions to notifications and its sites, with defaults as a second branch
// under profile; everything else is other.
enum class PlaceState { root, profile, content, defaults, exceptions, notifications, site, other };

PlaceState places_child_state(PlaceState parent, std::string_view name) {
  switch (parent) {
    case PlaceState::root: return name == "profile" ? PlaceState::profile : PlaceState::other;
    case PlaceState::profile:
      if (name == "content_settings") return PlaceState::content;
      if (name == "default_content_setting_values") return PlaceState::defaults;
      return PlaceState::other;
    case PlaceState::content: return name == "exceptions" ? PlaceState::exceptions : PlaceState::other;
    case PlaceState::exceptions: return name == "notifications" ? PlaceState::notifications : PlaceState::other;
    // Any name is accepted here, because the members of this object are the sites themselves.
    case PlaceState::notifications: return PlaceState::site;
    case PlaceState::defaults:
    case PlaceState::site:
    // Nothing below these places is tracked, so a member called "profile" deep inside another
    // object is not mistaken for the real one.
    case PlaceState::other: return PlaceState::other;
  }
  return PlaceState::other;
}

// The objects on the tracked path must have unique names, or a byte place could belong to a
// different copy than the parsed value. Site objects and untracked ones may repeat a name.
bool places_names_checked(PlaceState state) {
  return state != PlaceState::site && state != PlaceState::other;
}

// A recursive walk over the JSON text that records byte offsets and no values. All steps share one
// cursor, at_: each starts on the first byte of its piece and leaves the cursor just past it, or
// fails with the cursor at the trouble spot. An instance is used for one run, since the cursor and
// depth are not reset and the places are moved out.
class PlacesScanner {
 public:
  explicit PlacesScanner(std::string_view text) : text_(text) {}

  std::expected<PreferencePlaces, std::string> run() {
    if (auto ok = value(PlaceState::root, nullptr); !ok) return std::unexpected(std::move(ok).error());
    skip_space();
    // Only white space may follow the top value; anything more makes the whole scan fail.
    if (at_ != text_.size()) return std::unexpected(stopped());
    return std::move(places_);
  }

 private:
  using Step = std::expected<void, std::string>;

  std::string stopped() const { return fmt::format("not JSON at {}", at_); }
  bool more() const { return at_ < text_.size(); }
  void skip_space() {
    while (more() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  bool digit() const { return more() && text_[at_] >= '0' && text_[at_] <= '9'; }

  // `setting` is where a site object's member named "setting" leaves the range of its value.
  Step value(PlaceState state, std::optional<ByteRange>* setting) {
    // The first byte chooses the step. The state matters to objects alone, so a tracked name whose
    // value is an array, text or number is walked over and leaves no place behind.
    skip_space();
    if (!more()) return std::unexpected(stopped());
    const char c = text_[at_];
    if (c == '{') return object(state, setting);
    if (c == '[') return array();
    if (c == '"') return string();
    for (std::string_view literal : {"true", "false", "null"}) {
      // Only the start is compared. In "truex" the cursor stops at the x, and the enclosing
      // object, array or run then refuses it.
      if (text_.substr(at_).starts_with(literal)) {
        at_ += literal.size();
        return {};
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return std::unexpected(stopped());
  }

  Step number() {
    if (text_[at_] == '-') ++at_;
    if (!digit()) return std::unexpected(stopped());
    // A leading zero stands alone: in "01" the cursor stops before the 1, which no caller accepts
    // there.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (digit()) ++at_;
    }
    // The point is taken only with a digit after it. For "1." the cursor stays on the point, and
    // the caller stops there.
    if (more() && text_[at_] == '.' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') {
      ++at_;
      while (digit()) ++at_;
    }
    // The exponent is tried with a separate position, so for "1e+" the cursor stays on the e; for
    // "1e+5" it moves past the 5.
    if (more() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      std::size_t ahead = at_ + 1;
      if (ahead < text_.size() && (text_[ahead] == '+' || text_[ahead] == '-')) ++ahead;
      if (ahead < text_.size() && text_[ahead] >= '0' && text_[ahead] <= '9') {
        at_ = ahead;
        while (digit()) ++at_;
      }
    }
    return {};
  }

  Step string() {
    ++at_;
    while (more()) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return {};
      }
      if (byte < 0x20) return std::unexpected(stopped());
      // A backslash takes the byte after it along, so an escaped quote doesn't end the text.
      // Whether the escape itself is valid is not checked here; names are decoded by the reader
      // afterwards.
      at_ += byte == '\\' ? 2 : 1;
    }
    // A backslash as the very last byte pushes the cursor one past the end, so it is set back
    // before the error reports its position.
    at_ = text_.size();
    return std::unexpected(stopped());
  }

  Step array() {
    if (++depth_ > kPlacesDepthLimit) return std::unexpected(stopped());
    ++at_;
    skip_space();
    if (more() && text_[at_] == ']') {
      ++at_;
      --depth_;
      return {};
    }
    for (;;) {
      // After a comma this expects another value, so a trailing comma as in "[1,]" fails on the
      // bracket.
      if (auto ok = value(PlaceState::other, nullptr); !ok) return ok;
      skip_space();
      if (!more()) return std::unexpected(stopped());
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] != ']') return std::unexpected(stopped());
      ++at_;
      --depth_;
      return {};
    }
  }

  // Walks the members in file order and notes for each where its name starts and where its value
  // starts and ends. The state tells which members to follow and whether close keeps the result.
  Step object(PlaceState state, std::optional<ByteRange>* setting) {
    if (++depth_ > kPlacesDepthLimit) return std::unexpected(stopped());
    ObjectPlaces places{.open = at_};
    std::set<std::string> names;
    ++at_;
    skip_space();
    if (more() && text_[at_] == '}') return close(state, std::move(places));
    for (;;) {
      skip_space();
      if (!more() || text_[at_] != '"') return std::unexpected(stopped());
      MemberPlace member{.key_at = at_};
      if (auto ok = string(); !ok) return ok;
      base::json::Reader name_reader(text_.substr(member.key_at, at_ - member.key_at));
      auto decoded = name_reader.read_string();
      if (!decoded) {
        // Sets the cursor back so the error points at the start of the bad name and not behind it.
        at_ = member.key_at;
        return std::unexpected(stopped());
      }
      member.key = std::move(*decoded);
      skip_space();
      if (!more() || text_[at_] != ':') return std::unexpected(stopped());
      ++at_;
      skip_space();
      // Taken after the white space, and the end is taken right after the value, so cutting the
      // range out of the text gives the value's exact bytes with no blanks around them.
      member.value_at = at_;
      const PlaceState child = places_child_state(state, member.key);
      std::optional<ByteRange> site_setting;
      // Only members of the notifications object pass a slot down. The site object below fills it,
      // and if the member is not an object or has no "setting", the slot stays empty.
      if (auto ok = value(child, state == PlaceState::notifications ? &site_setting : nullptr); !ok) return ok;
      member.value_end = at_;
      // A later "setting" in the same site object overwrites an earlier one, which agrees with the
      // parse that keeps the last value.
      if (state == PlaceState::site && member.key == "setting" && setting != nullptr) {
        *setting = ByteRange{member.value_at, member.value_end};
      }
      if (state == PlaceState::notifications) member.setting = site_setting;
      // Done after the value was walked. On a repeat the whole scan fails, so a place already
      // overwritten by the second copy is never handed out.
      if (places_names_checked(state) && !names.insert(member.key).second) {
        return std::unexpected(fmt::format("the name {} is there twice", member.key));
      }
      places.members.push_back(std::move(member));
      skip_space();
      if (!more()) return std::unexpected(stopped());
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] != '}') return std::unexpected(stopped());
      return close(state, std::move(places));
    }
  }

  // Expects the cursor on the closing brace and notes its offset before moving on. Objects in
  // other states are dropped here, their members with them; a site's setting has already gone to
  // its slot.
  Step close(PlaceState state, ObjectPlaces places) {
    places.close = at_;
    ++at_;
    --depth_;
    if (state == PlaceState::profile) places_.profile = std::move(places);
    if (state == PlaceState::defaults) places_.defaults = std::move(places);
    if (state == PlaceState::notifications) places_.notifications = std::move(places);
    return {};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  PreferencePlaces places_;
};

// The pointer leads into the given value and is good only while that value lives unchanged. A
// missing member and one that is not an object both give null, so lookups can be chained.
const json* prefs_object_member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it != value.end() && it->is_object() ? &*it : nullptr;
}

// Compares as a number, so 1 and 1.0 are equal; a text "1" is not a number and never matches.
bool prefs_number_equals(const json* value, double wanted) {
  return value != nullptr && value->is_number() && value->get<double>() == wanted;
}

// An integer column, leniently: an integer value, or a text of a decimal integer with an
// optional sign; anything else (a real, a blob, null, other text) is none.
std::optional<std::int64_t> moz_lenient_integer(const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::integer: {
      auto value = row.column_int64(column);
      return value ? std::optional<std::int64_t>(*value) : std::nullopt;
    }
    case sqlite::ColumnType::text: {
      auto value = row.column_text(column);
      if (!value) return std::nullopt;
      std::string_view digits = *value;
      // from_chars accepts a leading minus but no plus, so the plus is taken off first: "+5" gives
      // 5, while "++5" is refused.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      if (digits.empty() || digits.starts_with('+')) return std::nullopt;
      std::int64_t out = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      // The whole text has to be used up. "12a" stops at the a and gives none, and so does a
      // number too large for 64 bits.
      if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
      return out;
    }
    default: return std::nullopt;
  }
}

// Never fails: invalid UTF-8 is decoded with loss, an integer becomes its digits, and any other
// type gives an empty text. The row is thus kept even if its origin is unusual.
std::string moz_origin_text(const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::text: {
      auto value = row.column_text(column);
      return value ? base::text::decode_utf8_lossy(*value) : std::string();
    }
    case sqlite::ColumnType::integer: {
      auto value = row.column_int64(column);
      return value ? std::to_string(*value) : std::string();
    }
    default: return {};
  }
}

std::string moz_sqlite_text(const sqlite::SqliteError& error) { return error.message; }

}  // namespace

std::string_view new_sites_text(NewSites value) noexcept {
  switch (value) {
    case NewSites::ask: return "ask";
    case NewSites::allowed: return "allowed";
    case NewSites::blocked: return "blocked";
  }
  return "ask";
}

// A missing set means the processes could not be looked at, which is different from a set without
// entries. Readers of Firefox's database treat the unknown case like a running browser.
RunningState running_state_of(const BrowserInstall& install) noexcept {
  if (!install.running) return RunningState::unknown;
  return install.running->empty() ? RunningState::no : RunningState::yes;
}

// The places are byte offsets into this very text, so they are of use only together with the same,
// unchanged bytes.
std::expected<PreferencePlaces, std::string> find_preference_places(std::string_view text) {
  return PlacesScanner(text).run();
}

// Turns a decimal count of microseconds on the Windows epoch into Unix milliseconds.
// "13350000000000000" is 13350000000000 ms, less 11644473600000 leaves 1705526400000. A result of
// 0 or below, as for "0", counts as no time.
std::optional<double> chrome_time(std::string_view text) {
  // The length limit covers the digits of any unsigned 64-bit number; the sum is kept in a double,
  // so it can't overflow.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  double micros = 0;
  for (char c : text) micros = micros * 10 + (c - '0');
  const double ms = micros / 1000.0 - kWindowsToUnixMs;
  return ms > 0 ? std::optional<double>(ms) : std::nullopt;
}

// Gives a value only for a finite whole number, so 5 and 5.0 pass while 5.5 and "5" do not. Text
// that isn't JSON and a missing member also give none, which lets the caller fall back to its next
// source.
std::optional<double> read_restore_on_startup(std::string_view text) {
  base::json::Reader reader(text);
  auto value = reader.read_value(base::json::DuplicateKeys::keep_last);
  if (!value || !reader.finish()) return std::nullopt;
  const json* session = prefs_object_member(*value, "session");
  if (session == nullptr) return std::nullopt;
  auto it = session->find("restore_on_startup");
  if (it == session->end() || !it->is_number()) return std::nullopt;
  const double number = it->get<double>();
  if (!std::isfinite(number) || std::floor(number) != number) return std::nullopt;
  return number;
}

// Needs two passes over the same text: the parse supplies values and the scan supplies exact byte
// ranges. Either one failing fails the whole read, so no result mixes values with places that are
// missing.
std::expected<ChromiumNotifications, std::string> read_chromium_notifications(std::string_view text) {
  // keep_last: a site object may hold a name twice, and its last one counts; the places scan
  // refuses a name twice in the objects that matter.
  base::json::Reader reader(text);
  auto parsed = reader.read_value(base::json::DuplicateKeys::keep_last);
  if (!parsed) return std::unexpected(parsed.error().to_text());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().to_text());
  auto places = find_preference_places(text);
  if (!places) return std::unexpected(std::move(places).error());

  ChromiumNotifications out{.places = std::move(*places)};
  const json* profile = prefs_object_member(*parsed, "profile");
  const json* notifications = nullptr;
  if (profile != nullptr) {
    const json* content = prefs_object_member(*profile, "content_settings");
    const json* exceptions = content != nullptr ? prefs_object_member(*content, "exceptions") : nullptr;
    notifications = exceptions != nullptr ? prefs_object_member(*exceptions, "notifications") : nullptr;
  }
  if (out.places.notifications && notifications != nullptr) {
    // Goes through the scanned members and not the parsed object, because the scan keeps the
    // file's order and the places; the parsed object is only asked for the time.
    for (const MemberPlace& member : out.places.notifications->members) {
      ChromiumSite site{.key = member.key, .setting = member.setting};
      if (member.setting) {
        const std::string_view value = text.substr(member.setting->start, member.setting->end - member.setting->start);
        // The raw text is compared, not the number: a setting written as 1.0 or as the text "1"
        // counts as neither allowed nor blocked.
        site.allowed = value == "1";
        site.blocked = value == "2";
      }
      auto entry = notifications->find(member.key);
      if (entry != notifications->end() && entry->is_object()) {
        auto modified = entry->find("last_modified");
        // The time is stored as a text of digits. Any other type leaves the site without a set
        // time but does not drop the site.
        if (modified != entry->end() && modified->is_string()) {
          site.set_ms = chrome_time(modified->get_ref<const std::string&>());
        }
      }
      out.sites.push_back(std::move(site));
    }
  }
  if (profile != nullptr) {
    const json* defaults = prefs_object_member(*profile, "default_content_setting_values");
    if (defaults != nullptr) {
      auto it = defaults->find("notifications");
      const json* value = it != defaults->end() ? &*it : nullptr;
      // Here the number counts and not its spelling, so 2.0 blocks as well. Any other value, or
      // none, leaves the setting at its initial state.
      if (prefs_number_equals(value, 2)) out.new_sites = NewSites::blocked;
      else if (prefs_number_equals(value, 1)) out.new_sites = NewSites::allowed;
    }
  }
  return out;
}

// The JSON writer adds the quotes and escapes to the name. For "browser.startup.page" the head is
// user_pref("browser.startup.page", with a blank after the comma, and a line must match it byte
// for byte.
std::string pref_line_head(std::string_view name) {
  return "user_pref(" + json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace) + ", ";
}

std::optional<std::string> read_pref_value(std::string_view prefs, std::string_view name) {
  const std::string head = pref_line_head(name);
  while (!prefs.empty()) {
    const auto cut = prefs.find('\n');
    std::string_view line = prefs.substr(0, cut);
    prefs = cut == std::string_view::npos ? std::string_view{} : prefs.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The length test keeps the head and the ending from overlapping. From
    // user_pref("browser.startup.page", 3); it cuts out 3. A text value would keep its quotes, so
    // callers compare with the raw spelling.
    if (line.size() >= head.size() + 2 && line.starts_with(head) && line.ends_with(");")) {
      return std::string(line.substr(head.size(), line.size() - head.size() - 2));
    }
  }
  return std::nullopt;
}

std::string immutable_sqlite_uri(std::string_view local_path) {
  std::string uri = local_path.starts_with('/') || local_path.starts_with('\\') ? "file://" : "file:///";
  for (char c : local_path) {
    // Each byte is looked at once, so the percent signs written here are not escaped again. Left
    // as they are, a question mark or hash in a folder name would end the path early, and a
    // percent sign would be read as an escape.
    switch (c) {
      case '\\': uri += '/'; break;
      case ' ': uri += "%20"; break;
      case '#': uri += "%23"; break;
      case '%': uri += "%25"; break;
      case '?': uri += "%3F"; break;
      default: uri += c;
    }
  }
  // This parameter tells SQLite that the file will not change, so it takes no locks and does not
  // look for a log beside it.
  uri += "?immutable=1";
  return uri;
}

// The flag picks between two ways to open the database, and from there on the reading is the same.
// Any SQLite error throws away the rows read so far, so the caller gets the full result or an
// error.
std::expected<std::vector<FirefoxNotificationRow>, std::string> read_firefox_notification_rows(
    const ProfileFiles& system, std::string_view folder, bool unchanging) {
  const std::string database = join_path(folder, "permissions.sqlite");
  auto facts = system.files.facts(database, platform::Follow::yes);
  // A profile without this file simply has no stored permissions, so the answer is an empty list
  // and not an error. A folder or reparse point in its place is treated the same way.
  if (!facts || facts->is_directory() || facts->is_reparse_point()) return std::vector<FirefoxNotificationRow>{};
  auto local = system.paths.local_path(database);
  if (!local) return std::unexpected(std::string("the database's path cannot be opened"));
  sqlite::SqliteResult<sqlite::Connection> opened;
  if (unchanging) {
    // An unchanging open reads the main file only. In write-ahead mode the newest rows may sit
    // in the -wal file alone, and reading without them would hide sites without a word.
    auto wal = system.files.facts(database + "-wal", platform::Follow::yes);
    // A log that is missing or empty holds no rows, so the read goes on. With a filled log the
    // profile fails and is later shown as unreadable.
    if (wal && !wal->is_directory() && wal->size > 0) {
      return std::unexpected(std::string("the database has a write-ahead log that an unchanging read would miss"));
    }
    opened = sqlite::Connection::open_uri(immutable_sqlite_uri(local->string()), sqlite::OpenMode::read_only);
  } else {
    opened = sqlite::Connection::open(local->string(), sqlite::OpenMode::read_write);
  }
  if (!opened) return std::unexpected(moz_sqlite_text(opened.error()));
  sqlite::Connection connection = std::move(*opened);
  // Lets SQLite wait up to this long for another program's lock before a step gives up with an
  // error.
  if (auto ok = connection.set_busy_timeout(kFirefoxBusyMs); !ok) return std::unexpected(moz_sqlite_text(ok.error()));
  auto statement = connection.prepare(
      "SELECT id, origin, permission, expireType, expireTime, modificationTime FROM moz_perms WHERE type = "
      "'desktop-notification'");
  if (!statement) return std::unexpected(moz_sqlite_text(statement.error()));
  std::vector<FirefoxNotificationRow> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(moz_sqlite_text(step.error()));
    if (*step == sqlite::StepResult::done) break;
    const auto id = moz_lenient_integer(*statement, 0);
    const auto permission = moz_lenient_integer(*statement, 2);
    // Skips single rows whose id or permission is unusable and keeps the rest. The range test also
    // makes the cast of the permission to int below lossless.
    if (!id || !permission || *id < 0 || *id >= kRowIdLimit || *permission < 0 || *permission > 9) continue;
    FirefoxNotificationRow row{.id = *id,
                               .origin = moz_origin_text(*statement, 1),
                               .permission = static_cast<int>(*permission),
                               .expire_type = moz_lenient_integer(*statement, 3).value_or(0),
                               .expire_time = moz_lenient_integer(*statement, 4).value_or(0)};
    // An odd modification time costs only the time: a negative, too large or missing one leaves it
    // unset and the row is still added.
    if (auto set = moz_lenient_integer(*statement, 5); set && *set >= 0 && *set < kSetMsLimit) {
      row.set_ms = static_cast<double>(*set);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The read flag is set last, so each early return hands back an empty profile marked unread. The
// check then reports the browser as "unreadable" and not as one without sites.
ProfileNotifications read_profile_notifications(const ProfileFiles& system, Browser browser,
                                                const BrowserProfile& profile, RunningState running, double now) {
  ProfileNotifications out;
  if (profile.kind == ProfileKind::chromium) {
    auto text = read_browser_text(system.files, profile.path);
    if (!text) return out;
    auto read = read_chromium_notifications(*text);
    if (!read) return out;
    std::optional<double> start_up;
    // A Chromium profile's path is its Preferences file, so the folder has to be taken from it to
    // find the file beside it.
    const std::string folder = parent_path(profile.path).value_or(profile.path);
    if (auto secure = read_browser_text(system.files, join_path(folder, "Secure Preferences"))) {
      start_up = read_restore_on_startup(*secure);
    }
    // The start-up setting is taken from Secure Preferences first, then from Preferences, then
    // from a fixed value for the browser. A Secure Preferences file without a usable number
    // therefore does not end the search.
    if (!start_up) start_up = read_restore_on_startup(*text);
    if (!start_up) start_up = browser == Browser::brave ? 1 : 5;
    // With neither file giving a number, Brave gets 1 and counts as reopening its tabs, while the
    // other Chromium browsers get 5 and do not.
    out.reopens_tabs = *start_up == 1 || *start_up == 6;
    for (ChromiumSite& site : read->sites) {
      out.sites.push_back({.key = std::move(site.key), .allowed = site.allowed, .set_ms = site.set_ms});
    }
    out.new_sites = read->new_sites;
    out.read = true;
    return out;
  }
  // Only a browser known not to run is opened the ordinary way; running and unknown both ask for
  // the unchanging read.
  auto rows = read_firefox_notification_rows(system, profile.path, running != RunningState::no);
  if (!rows) return out;
  // A missing or unreadable prefs.js becomes an empty text, in which no preference is found. The
  // sites still count and the profile is still read.
  const std::string prefs = read_browser_text(system.files, join_path(profile.path, "prefs.js")).value_or("");
  for (FirefoxNotificationRow& row : *rows) {
    // Only rows of expire type 2 with a time above 0 can run out. With a time of 1000 the row
    // still holds at 1000 and is expired at 1001. An expired row stays in the list but no longer
    // counts as allowed.
    const bool expired = row.expire_type == 2 && row.expire_time > 0 && now > static_cast<double>(row.expire_time);
    out.sites.push_back({.key = std::move(row.origin), .allowed = row.permission == 1 && !expired, .set_ms = row.set_ms});
  }
  const auto default_value = read_pref_value(prefs, "permissions.default.desktop-notification");
  // The raw text between the comma and the bracket is compared, so only a bare 2 or 1 matches. A
  // missing preference equals neither and leaves the initial setting.
  if (default_value == "2") out.new_sites = NewSites::blocked;
  else if (default_value == "1") out.new_sites = NewSites::allowed;
  out.reopens_tabs = read_pref_value(prefs, "browser.startup.page") == "3";
  out.read = true;
  return out;
}

}  // namespace mendly::app::functions
