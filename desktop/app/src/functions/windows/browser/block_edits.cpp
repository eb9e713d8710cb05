// The edits of a notification block: which sites are taken, Chromium's byte-range edits,
// Firefox's rows and prefs.js lines, and the atomic replacement that writes every file.
#include "mendly/app/functions/windows/browser/block_edits.h"

#include <algorithm>
#include <set>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/browser/site_signals.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace sqlite = core::sqlite;

// Milliseconds that a locked permissions database is waited for before the change gives up.
constexpr int kEditBusyMs = 2'000;
constexpr std::string_view kEditDefaultMember = "\"notifications\":2";
constexpr std::string_view kEditDefaultsMember = "\"default_content_setting_values\":{\"notifications\":2}";

std::string_view edit_slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

std::string_view edit_drop_www(std::string_view text) {
  if (text.size() > 3 && text.starts_with("www.")) text.remove_prefix(4);
  return text;
}

// Compares the raw preference text. A missing value and anything other than 1 or 2 count as
// asking.
NewSites edit_pref_state(const std::optional<std::string>& value) {
  if (value == "2") return NewSites::blocked;
  if (value == "1") return NewSites::allowed;
  return NewSites::ask;
}

}  // namespace

// ----- site choice

bool site_matches(std::string_view host, std::string_view wanted) {
  wanted = edit_drop_www(wanted);
  host = edit_drop_www(host);
  if (host == wanted) return true;
  // When the wanted text is itself a listed suffix, only the equal host matched above counts;
  // otherwise one entry would take in every site below that suffix.
  const auto& suffixes = scam_word_lists().suffixes;
  if (!suffixes.empty() && suffixes.contains(std::string(wanted))) return false;
  // The character before the match must be a dot. For "example.com", "news.example.com" has one at
  // index 16 - 11 - 1 = 4 and matches; "badexample.com" has a "d" at index 2 and does not.
  return host.size() > wanted.size() && host.ends_with(wanted) && host[host.size() - wanted.size() - 1] == '.';
}

// Decides for one site whether to block it and whether to name it. A key without a host is never
// blocked, not even in mode `all`.
SiteChoice site_choice(BlockMode mode, std::string_view wanted, std::string_view key, std::optional<double> set_ms,
                       double now) {
  const auto host = host_of(key);
  if (!host) return {};
  SiteChoice out;
  switch (mode) {
    case BlockMode::all: out.blocked = true; break;
    case BlockMode::one: out.blocked = site_matches(*host, wanted); break;
    case BlockMode::flagged: out.blocked = site_verdict(*host, set_ms, now).flagged; break;
  }
  if (!out.blocked) return out;
  // The verdict is needed in the other modes too: a site blocked by `all` or `one` is named only
  // if it is also flagged.
  SiteVerdict verdict = site_verdict(*host, set_ms, now);
  if (verdict.flagged) out.named = std::move(verdict.site);
  return out;
}

// ----- atomic replacement

bool replace_file_atomically(platform::FileSystem& files, std::string_view path, std::string_view bytes) {
  // Writes the bytes to a new file beside the target and then swaps it in, so that a reader finds
  // the old or the new content, not a mixture. The same folder keeps both on one volume, where a
  // rename need not copy. On false the target was not replaced.
  const auto cut = path.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // Refuses a path without a folder part and one that ends in a separator, a dot name or a bare
  // drive, since none of them names a file.
  if (name.empty() || cut == std::string_view::npos || name == "." || name == ".." ||
      (name.size() == 2 && name[1] == ':')) {
    return false;
  }
  // Without its dashes the UUID leaves 32 digits. replacement_target_of recognises leftovers by
  // exactly this ending, so the two must agree.
  auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return false;
  std::string digits;
  for (char c : *uuid) {
    if (c != '-') digits += c;
  }
  const std::string temporary =
      std::string(path.substr(0, cut + 1)) + base::text::decode_utf8_lossy(name) + ".mendly-" + digits;
  const auto give_up = [&] {
    (void)files.remove_tree(temporary);
    return false;
  };
  // The handle is closed before anything else touches the temporary file: it is open without
  // sharing, so not even its removal could reach it before.
  const bool written = [&] {
    auto file = files.create_file(temporary);
    // The data must be on the disk before the rename makes it the target: otherwise a power cut
    // can leave the target empty or cut short.
    return file && (*file)->write(bytes) && (*file)->flush();
  }();
  // A failed create, write or flush ends here, before the target has been touched.
  if (!written) return give_up();
  if (!files.replace(temporary, path)) return give_up();
  return true;
}

// Reverses the temporary name: "Preferences.mendly-" with 32 digits has 51 characters, and 51 - 32
// - 8 leaves the 11 of "Preferences". A name with nothing before the mark is refused.
std::optional<std::string_view> replacement_target_of(std::string_view name) {
  constexpr std::string_view kMark = ".mendly-";
  constexpr std::size_t kDigits = 32;
  if (name.size() <= kMark.size() + kDigits) return std::nullopt;
  const std::string_view digits = name.substr(name.size() - kDigits);
  const std::string_view mark = name.substr(name.size() - kDigits - kMark.size(), kMark.size());
  if (mark != kMark) return std::nullopt;
  // Lower case only: the form replace_file_atomically writes, and nothing else.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  return name.substr(0, name.size() - kDigits - kMark.size());
}

// Removes temporary files that an interrupted replacement left behind. The caller decides by the
// target's name which ones count, so leftovers of other targets stay. A folder that cannot be
// listed is skipped silently.
void remove_replacement_leftovers(platform::FileSystem& files, std::string_view folder,
                                  const std::function<bool(std::string_view target)>& ours) {
  auto entries = files.list(folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    const auto target = replacement_target_of(entry.name);
    if (!target || !ours(*target)) continue;
    const std::string path = join_path(folder, entry.name);
    // Only a file: a folder or a link of that name is not a copy this program left.
    auto facts = files.facts(path, platform::Follow::no);
    if (!facts || facts->is_directory() || facts->is_reparse_point()) continue;
    (void)files.remove_tree(path);
  }
}

// ----- Chromium

bool is_kept_default_value(std::string_view text) {
  // Accepts up to three digits with an optional minus: "-1" and "999" pass, "1000", "1.0", "-" and
  // empty text do not. The planner and the backup reader share this test, so a value the planner
  // records is one the reader takes.
  std::string_view digits = text;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 3) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Finds the place for a new member that keeps sorted keys sorted: before the first greater key, or
// else at the end. Into {"images":1,"popups":2}, "notifications" goes before "popups" and brings
// its own comma.
TextEdit insert_json_member(const ObjectPlaces& object, std::string_view member) {
  std::string key;
  // Reads the key out of the member's text, up to the quote before the colon. For
  // "notifications":2 that quote is at index 14, so the first 15 characters are read as a JSON
  // string.
  if (const auto quote = member.find("\":"); quote != std::string_view::npos) {
    base::json::Reader reader(member.substr(0, quote + 1));
    if (auto read = reader.read_string(); read && reader.finish()) key = std::move(*read);
  }
  // An empty object takes the member right after its brace, without a comma.
  if (object.members.empty()) return {.text = std::string(member), .start = object.open + 1, .end = object.open + 1};
  for (const MemberPlace& place : object.members) {
    if (place.key > key) return {.text = std::string(member) + ",", .start = place.key_at, .end = place.key_at};
  }
  const std::size_t at = object.members.back().value_end;
  return {.text = "," + std::string(member), .start = at, .end = at};
}

// All offsets refer to the text as passed in. Applying the edits from the back to the front keeps
// them valid, because a replacement only moves what lies behind it.
std::expected<std::string, std::string> apply_text_edits(std::string_view text, std::span<const TextEdit> edits) {
  std::vector<const TextEdit*> order;
  order.reserve(edits.size());
  for (const TextEdit& edit : edits) order.push_back(&edit);
  std::stable_sort(order.begin(), order.end(), [](const TextEdit* a, const TextEdit* b) { return a->start > b->start; });
  std::string out(text);
  std::optional<std::size_t> lower_bound;  // the start of the edit applied just before
  for (const TextEdit* edit : order) {
    // Each edit must end at or before the start of the one applied just before. With 10 to 11
    // done, an edit from 4 to 11 is refused since 11 > 10, while one from 4 to 10 only touches it
    // and passes.
    if (edit->start > edit->end || edit->end > out.size() || (lower_bound && edit->end > *lower_bound)) {
      return std::unexpected(std::string("edits overlap"));
    }
    out.replace(edit->start, edit->end - edit->start, edit->text);
    lower_bound = edit->start;
  }
  return out;
}

// Works on text alone and writes no file. It collects the edits, the keys for the backup and the
// old default together, so that new_text and the record of how to undo it always come from the
// same reading.
std::expected<ChromiumPlan, std::string> plan_chromium_block(std::string_view text, BlockMode mode,
                                                             std::string_view wanted, bool stop_asking, double now) {
  auto read = read_chromium_notifications(text);
  if (!read) return std::unexpected(std::move(read).error());
  ChromiumPlan plan{.read_new_sites = read->new_sites};
  for (ChromiumSite& site : read->sites) {
    // Only sites that are allowed now are taken, which is why an undo can simply write 1 again.
    if (!site.allowed || !site.setting) continue;
    SiteChoice choice = site_choice(mode, wanted, site.key, site.set_ms, now);
    if (!choice.blocked) continue;
    plan.edits.push_back({.text = "2", .start = site.setting->start, .end = site.setting->end});
    plan.site_keys.push_back(site.key);
    if (choice.named) plan.named.push_back(std::move(*choice.named));
  }
  if (stop_asking) {
    const PreferencePlaces& places = read->places;
    // Three cases, each with its own way back: an existing member is overwritten and its value
    // kept, a missing member is added ("absent"), a missing object is added whole ("none").
    // restore_chromium_preferences depends on these words.
    if (places.defaults) {
      const auto member = std::find_if(places.defaults->members.begin(), places.defaults->members.end(),
                                       [](const MemberPlace& m) { return m.key == "notifications"; });
      if (member != places.defaults->members.end()) {
        const std::string_view value = edit_slice(text, member->value_at, member->value_end);
        // A value the backup could not hold (1.0, "1", 1000) is left as it stands: writing 2
        // over it would make a backup that every undo refuses as damaged.
        if (value != "2" && is_kept_default_value(value)) {
          plan.edits.push_back({.text = "2", .start = member->value_at, .end = member->value_end});
          plan.previous_default = std::string(value);
        }
      } else {
        plan.edits.push_back(insert_json_member(*places.defaults, kEditDefaultMember));
        plan.previous_default = "absent";
      }
    } else if (places.profile) {
      plan.edits.push_back(insert_json_member(*places.profile, kEditDefaultsMember));
      plan.previous_default = "none";
    } else {
      // There is no place for the default, so the whole plan fails, even if sites were found.
      return std::unexpected(std::string("no profile object"));
    }
  }
  if (plan.edits.empty()) {
    plan.new_text = std::string(text);
    return plan;
  }
  auto edited = apply_text_edits(text, plan.edits);
  if (!edited) return std::unexpected(std::move(edited).error());
  plan.new_text = std::move(*edited);
  return plan;
}

// Reads the written text afresh and asks whether each chosen key is now blocked. False means the
// text parsed but the block is not in it; an error means it could not be read at all.
std::expected<bool, std::string> verify_chromium_block(std::string_view written, std::span<const std::string> site_keys,
                                                       bool default_changed) {
  auto read = read_chromium_notifications(written);
  if (!read) return std::unexpected(std::move(read).error());
  std::set<std::string, std::less<>> blocked;
  for (const ChromiumSite& site : read->sites) {
    if (site.blocked) blocked.insert(site.key);
  }
  if (read->sites.empty() && !site_keys.empty()) return false;
  for (const std::string& key : site_keys) {
    if (!blocked.contains(key)) return false;
  }
  // The default counts only if this block changed it; one left alone may have any value.
  return !default_changed || read->new_sites == NewSites::blocked;
}

// ----- Firefox

std::expected<FirefoxPlan, std::string> plan_firefox_block(const ProfileFiles& system, std::string_view folder,
                                                           BlockMode mode, std::string_view wanted, bool stop_asking,
                                                           double now, bool look_only) {
  auto rows = read_firefox_notification_rows(system, folder, look_only);
  if (!rows) return std::unexpected(std::move(rows).error());
  FirefoxPlan plan;
  plan.prefs = read_browser_text(system.files, join_path(folder, "prefs.js"));
  for (FirefoxNotificationRow& row : *rows) {
    // Only rows of expire type 2 with a positive time can run out. An expired permission no longer
    // allows anything, so it is neither blocked nor counted.
    const bool expired = row.expire_type == 2 && row.expire_time > 0 && now > static_cast<double>(row.expire_time);
    if (row.permission != 1 || expired) continue;
    SiteChoice choice = site_choice(mode, wanted, row.origin, row.set_ms, now);
    if (!choice.blocked) continue;
    // The origin is moved out here, so site_choice must have used it before.
    plan.rows.push_back({.id = row.id, .origin = std::move(row.origin)});
    if (choice.named) plan.named.push_back(std::move(*choice.named));
  }
  const std::optional<std::string> current =
      plan.prefs ? read_pref_value(*plan.prefs, kFirefoxDefaultPref) : std::nullopt;
  // Without a readable prefs.js the default is not planned at all, while the rows still are.
  if (stop_asking && plan.prefs) {
    if (!current) {
      plan.previous_default = "absent";
    } else if (*current != "2" && is_kept_default_value(*current)) {
      // A value the backup could not hold ("1", true) is left as it stands, as in Chromium.
      plan.previous_default = *current;
    }
  }
  plan.state = plan.previous_default ? NewSites::blocked : edit_pref_state(current);
  // Each row counts as one change and the default as one more: three rows and a new default make
  // 4.
  plan.change_count = plan.rows.size() + (plan.previous_default ? 1 : 0);
  return plan;
}

bool set_notification_permission(const ProfileFiles& system, std::string_view folder,
                                 std::span<const std::int64_t> ids, int new_permission) {
  if (ids.empty()) return true;
  // The update touches only rows that hold the opposite value: going to 2 needs a 1, going back to
  // 1 needs a 2. Rows already at the target or at some third value stay as they are.
  const std::int64_t old_permission = new_permission == 2 ? 1 : 2;
  auto local = system.paths.local_path(join_path(folder, "permissions.sqlite"));
  if (!local) return false;
  {
    // The inner scope closes the connection before the read-back below opens the database again.
    auto opened = sqlite::Connection::open(local->string(), sqlite::OpenMode::read_write);
    if (!opened) return false;
    sqlite::Connection connection = std::move(*opened);
    if (!connection.set_busy_timeout(kEditBusyMs)) return false;
    // One transaction for all rows, so a failure halfway leaves none of them changed.
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionMode::deferred);
    if (!transaction) return false;
    for (const std::int64_t id : ids) {
      auto statement = connection.prepare_cached(
          "UPDATE moz_perms SET permission = ?1 WHERE type = 'desktop-notification' AND permission = ?2 AND id = ?3");
      if (!statement) return false;
      if (!statement->bind(1, static_cast<std::int64_t>(new_permission)) || !statement->bind(2, old_permission) ||
          !statement->bind(3, id) || !statement->run()) {
        return false;  // the transaction rolls back as it goes
      }
    }
    if (!transaction->commit()) return false;
  }
  // In SQLite an update that matches no row still succeeds, so only reading the rows again shows
  // that each one has the new value. The changes are committed by now, and false can therefore
  // mean "changed but not confirmed".
  return permissions_are(system, folder, ids, new_permission);
}

bool permissions_are(const ProfileFiles& system, std::string_view folder, std::span<const std::int64_t> ids,
                     int permission) {
  if (ids.empty()) return true;
  auto rows = read_firefox_notification_rows(system, folder, false);
  // Rows that cannot be read prove nothing, so the answer is no.
  if (!rows || rows->empty()) return false;
  for (const std::int64_t id : ids) {
    const bool there = std::any_of(rows->begin(), rows->end(), [&](const FirefoxNotificationRow& row) {
      return row.id == id && row.permission == permission;
    });
    if (!there) return false;
  }
  return true;
}

// Sets one preference line, or removes it when no value is given. Only the first line that matches
// is changed; the others keep their bytes and their line endings.
std::string set_user_pref(std::string_view text, std::string_view name, std::optional<std::string_view> value) {
  const std::string head = pref_line_head(name);
  std::vector<std::string> lines;
  // Splitting keeps the empty piece after a final line feed. There is thus always at least one
  // line, which lines.back() below relies on, and joining the pieces gives the same ending again.
  for (std::string_view rest = text;;) {
    const auto cut = rest.find('\n');
    lines.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    std::string_view bare = line;
    if (bare.ends_with('\r')) bare.remove_suffix(1);
    // The carriage return is set aside first, or a line ending in CRLF would not be seen to end in
    // ");".
    return bare.size() > 1 && bare.starts_with(head) && bare.ends_with(");");
  });
  if (found != lines.end()) {
    if (value) {
      const bool carriage = found->ends_with('\r');
      *found = head + std::string(*value) + ");" + (carriage ? "\r" : "");
    } else {
      lines.erase(found);
    }
  } else if (value) {
    // A new line follows the text: one CRLF anywhere in it is enough to add the carriage return.
    std::string line = head + std::string(*value) + ");" + (text.find("\r\n") != std::string_view::npos ? "\r" : "");
    // An empty last piece means the text ends in a line feed. The new line goes before that piece,
    // so "a\n" becomes "a\nnew\n"; without the final line feed, "a" becomes "a\nnew".
    if (lines.back().empty()) {
      lines.insert(lines.end() - 1, std::move(line));
    } else {
      lines.push_back(std::move(line));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Picks the profile whose session file was written last, among those whose prefs.js was read,
// because the resume preference can be set only there.
std::optional<std::string> newest_session_profile(const platform::FileSystem& files,
                                                  std::span<const SessionCandidate> candidates) {
  std::optional<std::string> best;
  std::uint64_t best_time = 0;
  for (const SessionCandidate& candidate : candidates) {
    if (!candidate.prefs_read) continue;
    auto facts = files.facts(join_path(candidate.folder, "sessionstore.jsonlz4"), platform::Follow::yes);
    // A missing session file counts as the Unix epoch instead of ruling the profile out, so a
    // single profile without one is still chosen.
    const std::uint64_t time = facts && !facts->is_directory() ? facts->last_write_time : platform::kFileTimeUnixEpoch;
    // The first candidate is always taken, and on equal times the earlier one stays.
    if (!best || time > best_time) {
      best = candidate.folder;
      best_time = time;
    }
  }
  return best;
}

}  // namespace mendly::app::functions
