// The backups of notification blocks: ids, pruning, the record and its reading limits, and the
// put-back edits of a Chromium Preferences text.
#include "mendly/app/functions/windows/browser/block_backup.h"

#include <algorithm>
#include <unordered_set>

#include "mendly/app/core/timestamp.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::int64_t kBackupDayMs = 86'400'000;
// The largest signed 64-bit number has 19 digits, so any 18-digit id converts without overflow.
constexpr std::size_t kBackupRowIdDigits = 18;

// Gives a pointer into the object, valid as long as that object lives. A member that holds JSON
// null gives a real pointer; only a missing one gives nullptr, which lets the reader tell the two
// apart.
const json* backup_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The limit counts UTF-16 units, not bytes, so text outside ASCII is not cut off early.
bool backup_site_text(const json& value) {
  return value.is_string() && utf16_length(value.get_ref<const std::string&>()) <= kBackupSiteUnits;
}

// Digits only: no sign, no spaces, no empty text.
bool backup_row_id(const json& value) {
  if (!value.is_string()) return false;
  const std::string& digits = value.get_ref<const std::string&>();
  return !digits.empty() && digits.size() <= kBackupRowIdDigits &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one profile, all or nothing: a single bad key or row refuses the entry, and read_backup
// then refuses the whole record. No partly read backup comes out.
std::optional<BackupProfile> backup_read_profile(const json& entry, Browser browser) {
  if (!entry.is_object()) return std::nullopt;
  BackupProfile out;
  const json* folder = backup_member(entry, "folder");
  if (folder == nullptr || !folder->is_string()) return std::nullopt;
  out.folder = folder->get<std::string>();
  // The folder must be one plain name. Separators would turn it into a path, and ".." is refused
  // anywhere in it, even inside a name such as "a..b".
  if (out.folder.empty() || out.folder.size() > kBackupFolderBytes ||
      out.folder.find_first_of("/\\") != std::string::npos || out.folder.find("..") != std::string::npos) {
    return std::nullopt;
  }
  const json* was = backup_member(entry, "was");
  // The member must be there even if the default was not changed: null says "not changed", a
  // missing member says the record is damaged.
  if (was == nullptr) return std::nullopt;
  if (was->is_string()) {
    const std::string& text = was->get_ref<const std::string&>();
    // "none" means the object of defaults did not exist, "absent" that it lacked this member;
    // anything else must be a short whole number as the planner records it.
    if (text != "none" && text != "absent" && !is_kept_default_value(text)) return std::nullopt;
    out.was = text;
  } else if (!was->is_null()) {
    return std::nullopt;
  }
  // The browser decides the shape: keys for Chromium, pairs of row id and origin for Firefox.
  // write_backup makes the same choice, so both must change together.
  if (is_chromium(browser)) {
    const json* keys = backup_member(entry, "keys");
    if (keys == nullptr || !keys->is_array() || keys->size() > kBackupSiteLimit) return std::nullopt;
    for (const json& key : *keys) {
      if (!backup_site_text(key)) return std::nullopt;
      out.keys.push_back(key.get<std::string>());
    }
  } else {
    const json* rows = backup_member(entry, "rows");
    if (rows == nullptr || !rows->is_array() || rows->size() > kBackupSiteLimit) return std::nullopt;
    for (const json& row : *rows) {
      if (!row.is_array() || row.size() != 2 || !backup_row_id(row[0]) || !backup_site_text(row[1])) {
        return std::nullopt;
      }
      out.rows.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
    }
  }
  return out;
}

// A group that took no part in the match gives empty text, which backup_number turns into 0.
std::string_view backup_group(std::string_view subject, const std::optional<core::redact::RegexMatch>& group) {
  return group ? subject.substr(group->start, group->end - group->start) : std::string_view{};
}

// Expects a short run of digits and checks neither characters nor overflow; the file name pattern
// has to ensure both. "123" goes 1, 12, 123.
unsigned backup_number(std::string_view digits) {
  unsigned out = 0;
  for (char c : digits) out = out * 10 + static_cast<unsigned>(c - '0');
  return out;
}

// Gives the index rather than the member because member_removal also needs the neighbours.
std::optional<std::size_t> backup_member_index(const ObjectPlaces& object, std::string_view key) {
  for (std::size_t i = 0; i < object.members.size(); ++i) {
    if (object.members[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace

// Writes the record in the form read_backup demands. A new member or another shape needs the
// reader changed too, and a new version number would make the present reader refuse the file.
std::string write_backup(const BrowserBackup& backup) {
  json profiles = json::array();
  for (const BackupProfile& profile : backup.profiles) {
    json entry = json::object();
    entry["folder"] = profile.folder;
    if (is_chromium(backup.browser)) {
      entry["keys"] = profile.keys;
    } else {
      json rows = json::array();
      for (const auto& [id, origin] : profile.rows) rows.push_back(json::array({id, origin}));
      entry["rows"] = std::move(rows);
    }
    entry["was"] = profile.was ? json(*profile.was) : json(nullptr);
    profiles.push_back(std::move(entry));
  }
  json record = json::object();
  record["browser"] = std::string(browser_facts(backup.browser).id);
  record["profiles"] = std::move(profiles);
  record["v"] = 1;
  return base::json::write_compact(record);
}

// The record must name the same browser that the caller expects, since that browser decides how
// the profiles are read. The version must be the integer 1; a 1.0 is refused.
std::optional<BrowserBackup> read_backup(std::string_view text, Browser browser) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json* version = backup_member(*parsed, "v");
  if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
  const json* id = backup_member(*parsed, "browser");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != browser_facts(browser).id) {
    return std::nullopt;
  }
  const json* profiles = backup_member(*parsed, "profiles");
  if (profiles == nullptr || !profiles->is_array() || profiles->size() > kBackupProfileLimit) return std::nullopt;
  BrowserBackup out{.browser = browser};
  for (const json& entry : *profiles) {
    auto profile = backup_read_profile(entry, browser);
    if (!profile) return std::nullopt;
    out.profiles.push_back(std::move(*profile));
  }
  return out;
}

// Builds an id from the first 14 digits of the formatted time, eight before the "T" and six after
// it, followed by the browser's id. Further digits, such as fractions of a second, are dropped.
std::optional<std::string> new_block_undo_id(const platform::FileSystem& files, Browser browser,
                                             std::string_view undo_folder, std::int64_t now_ms) {
  std::string digits;
  for (char c : core::format_timestamp(now_ms)) {
    if (c >= '0' && c <= '9' && digits.size() < 14) digits += c;
  }
  if (digits.size() < 14) return std::nullopt;
  const std::string base = digits.substr(0, 8) + "T" + digits.substr(8, 6) + "Z-" + std::string(browser_facts(browser).id);
  // Blocks within the same second get suffixes: first the bare name, then "-2" to "-9". When all
  // nine are taken or cannot be looked at, there is no id and the block stops before it changes a
  // profile.
  for (int suffix = 1; suffix <= 9; ++suffix) {
    std::string candidate = suffix == 1 ? base : base + "-" + std::to_string(suffix);
    auto facts = files.facts(join_path(undo_folder, candidate + ".json"), platform::Follow::no);
    // Only a name that is surely free is taken: one that cannot be looked at may hold a backup,
    // and the replacement would write over it.
    if (!facts && (facts.error().code == platform::win_error::file_not_found ||
                   facts.error().code == platform::win_error::path_not_found)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Clearing old backups is best effort: a folder that cannot be listed or a file that cannot be
// removed is passed over. The age comes from the date in the name, not from the file's own times,
// which a copy could change.
void prune_block_backups(platform::FileSystem& files, std::string_view undo_folder, std::int64_t now_ms) {
  auto entries = files.list(undo_folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    auto found = browser_undo_file_pattern().find_groups(entry.name);
    if (!found || !*found) continue;
    const auto& groups = **found;
    if (!groups[0] || groups[0]->start != 0 || groups[0]->end != entry.name.size()) continue;
    // Backups are files; anything else of such a name is not this program's to remove.
    if (!entry.facts || entry.facts->is_directory() || entry.facts->is_reparse_point()) continue;
    const auto days = core::days_from_civil(backup_number(backup_group(entry.name, groups[1])),
                                            backup_number(backup_group(entry.name, groups[2])),
                                            backup_number(backup_group(entry.name, groups[3])));
    if (!days) continue;
    // Counted from the start of the named day, so a backup made late in the day looks up to one
    // day older than it is.
    const std::int64_t dated = *days * kBackupDayMs;
    // A backup dated ahead of the clock is kept.
    if (now_ms > dated && now_ms - dated > kBackupKeepMs) (void)files.remove_tree(join_path(undo_folder, entry.name));
  }
}

// Takes exactly one comma along, so the object stays valid JSON. In {"a":1,"b":2}, removing index
// 0 cuts from 1 to 7, with the comma after it, and leaves {"b":2}; removing index 1 cuts from 6 to
// 12, with the comma before it, and leaves {"a":1}.
TextEdit member_removal(const ObjectPlaces& object, std::size_t index) {
  const MemberPlace& member = object.members[index];
  if (index + 1 < object.members.size()) return {.start = member.key_at, .end = object.members[index + 1].key_at};
  if (index > 0) return {.start = object.members[index - 1].value_end, .end = member.value_end};
  return {.start = member.key_at, .end = member.value_end};
}

// Cuts the whole object of defaults out of the profile, for the case where the block had to create
// it.
std::optional<TextEdit> default_settings_member_span(const ObjectPlaces& profile) {
  const auto index = backup_member_index(profile, "default_content_setting_values");
  if (!index) return std::nullopt;
  return member_removal(profile, *index);
}

// Reverses plan_chromium_block on the file as it is now, not as it was then: only values that
// still look as the block left them are touched, so choices made since then stay.
std::expected<ChromiumRestore, std::string> restore_chromium_preferences(std::string_view text,
                                                                         std::span<const std::string> keys,
                                                                         const std::optional<std::string>& was) {
  auto read = read_chromium_notifications(text);
  if (!read) return std::unexpected(std::move(read).error());
  ChromiumRestore out;
  std::vector<TextEdit> edits;
  const std::unordered_set<std::string_view> wanted(keys.begin(), keys.end());
  for (const ChromiumSite& site : read->sites) {
    // A site that is no longer blocked, or was not blocked by this backup, is left alone. Putting
    // back "1" is right for the rest because the planner only takes sites that were allowed.
    if (!site.blocked || !site.setting || !wanted.contains(site.key)) continue;
    edits.push_back({.text = "1", .start = site.setting->start, .end = site.setting->end});
    out.put_back.push_back(site.key);
  }
  const PreferencePlaces& places = read->places;
  if (was && places.defaults) {
    const auto index = backup_member_index(*places.defaults, "notifications");
    const MemberPlace* member = index ? &places.defaults->members[*index] : nullptr;
    // The default returns only if it still reads exactly 2; another value was set after the block.
    if (member != nullptr && text.substr(member->value_at, member->value_end - member->value_at) == "2") {
      std::optional<TextEdit> edit;
      if (*was == "absent") {
        edit = member_removal(*places.defaults, *index);
      } else if (*was == "none") {
        // The block created this object with a single member. If it is still alone, the whole
        // object goes; if others have joined it, only the notifications member is removed and they
        // stay.
        if (places.defaults->members.size() == 1) {
          if (places.profile) edit = default_settings_member_span(*places.profile);
        } else {
          edit = member_removal(*places.defaults, *index);
        }
      } else if (is_kept_default_value(*was)) {
        edit = TextEdit{.text = *was, .start = member->value_at, .end = member->value_end};
      }
      if (edit) {
        edits.push_back(std::move(*edit));
        out.default_put_back = true;
      }
    }
  }
  // Nothing left to put back is a success: the text comes back unchanged and `put_back` is empty.
  if (edits.empty()) {
    out.new_text = std::string(text);
    return out;
  }
  auto edited = apply_text_edits(text, edits);
  if (!edited) return std::unexpected(std::move(edited).error());
  out.new_text = std::move(*edited);
  return out;
}

}  // namespace mendly::app::functions
