/*
 * Lists the apps that start at Windows sign-in and switches them on or off. Entries are gathered
 * from registry Run keys, startup folders and packaged startup tasks, each is given a readable
 * name, and entries whose cleaned names match without regard to case are merged into one item. An
 * item holds indexes into the entry vector it was grouped from, so both must come from the same
 * collection. A change collects afresh, plans which entries differ, writes those to the current
 * user's registry, and collects once more to confirm the result. Undo runs the same path with the
 * opposite state, unless the recorded change wrote nothing.
 */
#include "mendly/app/functions/windows/startup.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/base/text.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/packages.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;
namespace text = base::text;

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRun32Key = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// Switching an entry off leaves its Run value or startup folder file in place; only a record of
// the same name below this key changes.
constexpr std::string_view kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
// Packaged startup tasks lie two levels below this key: a subkey per package family, then one per
// task holding a "State" value.
constexpr std::string_view kSystemAppDataKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData";
constexpr std::string_view kDefaultWindowsFolder = "C:\\Windows";
constexpr std::size_t kManifestBytesMax = 16 * 1024 * 1024;
constexpr std::uint32_t kPackagePathUnits = 1024;
constexpr std::uint32_t kIndirectStringUnits = 512;
constexpr std::size_t kStartupNameChars = 120;

// These programs run something else, so their own file name or description would name the host and
// not the app. The list is compared with a lowercased file name, so a new entry must be in lower
// case.
constexpr std::string_view kLauncherHosts[] = {
    "cmd.exe",     "pwsh.exe",    "java.exe",     "mshta.exe",    "javaw.exe",    "wscript.exe",   "cscript.exe",
    "conhost.exe", "msiexec.exe", "rundll32.exe", "explorer.exe", "regsvr32.exe", "powershell.exe",
};

// Group 1 is the executable an Update.exe of Squirrel starts.
constexpr std::string_view kSquirrelUpdatePattern = R"re((?i)\\update\.exe"?\s+--processStart(?:AndWait)?\s+"?([^"\s]+))re";
// Group 1 is the attribute text of the element. The optional prefix accepts a namespace, as in
// "desktop:StartupTask", and the \b keeps the enclosing "StartupTasks" element from matching.
constexpr std::string_view kStartupTaskPattern = R"(<(?:[A-Za-z0-9]+:)?StartupTask\b([^>]*)>)";
constexpr std::string_view kDisplayNamePattern = R"(<(?:[A-Za-z0-9]+:)?DisplayName>([^<]*)</)";
// The characters a startup name keeps; every other one becomes a space.
constexpr std::string_view kStartupNameRefused = R"([^\p{L}\p{N} ._()'+-])";

constexpr std::string_view kNotFoundMessage = "No app by that name starts when you sign in to Windows.";
constexpr std::string_view kPolicyMessage =
    "The organization that manages this PC set whether this app starts, so it cannot be changed here.";
constexpr std::string_view kWriteFailedMessage = "Windows did not let Mendly change this app's startup.";
constexpr std::string_view kNotChangedMessage = "Windows did not take the change.";
constexpr std::string_view kNoStartupAppMessage = "No startup app was named.";

// The patterns are fixed, so a compile failure is a programming error; it leaves the pattern
// absent and its searches find nothing.
core::redact::SharedRegex startup_regex(std::string_view source) {
  auto regex = core::redact::Regex::compile(source);
  return regex ? *regex : nullptr;
}

// Compiled on the first call and kept for later ones, as identifying each command needs it.
const core::redact::SharedRegex& squirrel_regex() {
  static const auto regex = startup_regex(kSquirrelUpdatePattern);
  return regex;
}

// The result is a view into subject, which must therefore outlive it. A group that is out of range
// or took no part in the match gives an empty view, just as a group that matched nothing does.
std::string_view startup_group(std::string_view subject, const core::redact::Regex::Groups& groups, std::size_t n) {
  if (groups.size() <= n || !groups[n]) return {};
  return subject.substr(groups[n]->start, groups[n]->end - groups[n]->start);
}

// The name up to its last ".", unless there is none or it is the first character.
std::string_view without_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string approved_path(std::string_view subkey) {
  return std::string(kApprovedKey) + "\\" + std::string(subkey);
}

// Ties a Run key to the StartupApproved subkey, under the same root, that records which of its
// values are switched off.
struct RunSource {
  StartupSource source;
  Hive root;
  std::string_view key;
  std::string_view approved;
};
// The order matters: entries are collected in it, and when several merge into one item the first
// one's spelling becomes the item's name. A per-user entry therefore names the item ahead of a
// machine-wide one.
constexpr RunSource kRunSources[] = {
    {StartupSource::UserRun, Hive::current_user, kRunKey, "Run"},
    {StartupSource::MachineRun, Hive::local_machine, kRunKey, "Run"},
    {StartupSource::MachineRun32, Hive::local_machine, kRun32Key, "Run32"},
};

// A key that cannot be opened, or that the open reports as absent, adds nothing and does not stop
// the other sources.
void collect_run_entries(const platform::Registry& registry, const RunSource& run, std::vector<StartupEntry>& out) {
  auto key = registry.open_key(run.root, run.key);
  if (!key || !*key) return;
  const auto approved = read_startup_approved(registry, run.root, run.approved);
  for (RegValue& value : list_reg_values(**key)) {
    StartupEntry entry;
    // A value that holds no text still becomes an entry, but without a command;
    // identify_startup_command then uses the value's name.
    if (auto* data = std::get_if<RegText>(&value.data)) entry.command = std::move(data->text);
    // The lookup needs value.name, so it has to stay ahead of the move below.
    entry.enabled = startup_approved_enabled(approved, value.name);
    entry.source = run.source;
    entry.name = std::move(value.name);
    out.push_back(std::move(entry));
  }
}

// A reparse point counts as a link only if its tag has the name surrogate bit, which marks tags
// standing for another path, such as symbolic links and junctions. Other reparse points hold a
// file's own content and still pass as files.
bool is_folder_or_link(const platform::FileFacts& a) {
  if (a.is_directory()) return true;
  return a.is_reparse_point() && (a.reparse_tag & platform::reparse_tag::name_surrogate_bit) != 0;
}

// Adds one entry per plain file in the folder. Without a registry the approved list is empty, and
// startup_approved_enabled then reports each file as enabled.
void collect_folder_entries(const platform::Platform& windows, platform::KnownFolder folder, Hive approved_root,
                            StartupSource source, std::vector<StartupEntry>& out) {
  if (!windows.known_folders || !windows.file_system) return;
  const auto path = windows.known_folders->known_folder_path(folder);
  if (!path) return;
  const auto approved = windows.registry ? read_startup_approved(*windows.registry, approved_root, "StartupFolder")
                                         : std::vector<RegValue>{};
  auto listing = windows.file_system->list(*path);
  if (!listing) return;
  std::vector<std::string> names;
  for (auto& entry : *listing) {
    // An entry the listing could not describe may be a folder: it is not taken for a file.
    if (!entry.facts || is_folder_or_link(*entry.facts)) continue;
    if (text::equals_ignore_ascii_case(entry.name, "desktop.ini")) continue;
    names.push_back(std::move(entry.name));
  }
  // Sorted so that the entry order, and with it the spelling a merged item keeps, does not depend
  // on the order of the listing.
  std::ranges::sort(names);
  for (auto& name : names) {
    StartupEntry entry;
    entry.enabled = startup_approved_enabled(approved, name);
    entry.source = source;
    entry.name = std::move(name);
    out.push_back(std::move(entry));
  }
}

// Walks family and task subkeys and keeps those with a DWORD "State"; other subkeys are passed
// over. The entry is named "family/task", and both packaged_task_name and write_startup_entry
// split it again at the first slash, so the format must stay the same in all three places.
void collect_packaged_tasks(const platform::Registry& registry, std::vector<StartupEntry>& out) {
  auto base = registry.open_key(Hive::current_user, kSystemAppDataKey);
  if (!base || !*base) return;
  for (const std::string& family : list_reg_subkeys(**base)) {
    const std::string family_path = std::string(kSystemAppDataKey) + "\\" + family;
    auto family_key = registry.open_key(Hive::current_user, family_path);
    if (!family_key || !*family_key) continue;
    for (const std::string& task : list_reg_subkeys(**family_key)) {
      auto task_key = registry.open_key(Hive::current_user, family_path + "\\" + task);
      if (!task_key || !*task_key) continue;
      const auto state = find_reg_value(**task_key, "State");
      const auto* number = state ? std::get_if<RegDword>(&*state) : nullptr;
      if (number == nullptr) continue;
      StartupEntry entry;
      entry.name = family + "/" + task;
      entry.task_state = number->value;
      // 2 is enabled and 4 is enabled by policy; the other states count as off. The raw number is
      // kept in task_state because plan_login_item_change must tell policy states apart from the
      // user's own.
      entry.enabled = number->value == 2 || number->value == 4;
      entry.source = StartupSource::PackagedTask;
      out.push_back(std::move(entry));
    }
  }
}

// Runs of white space become one space; nothing at either end.
std::string collapse_white_space(std::string_view input) {
  std::string out;
  std::string piece;
  std::size_t at = 0;
  // The space goes in front of a piece and only when something precedes it, so " a  b " becomes "a
  // b" with nothing to trim at the ends.
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  while (at < input.size()) {
    const auto decoded = text::decode_utf8_char(input.substr(at));
    // At least one byte is consumed even where decoding reports a length of zero; otherwise the
    // loop would never end.
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    if (text::is_white_space(decoded.value)) {
      flush();
    } else {
      piece.append(input.substr(at, length));
    }
    at += length;
  }
  flush();
  return out;
}

// Step 2 of the resolution: %NAME% references, left to right.
std::string expand_references(std::string_view command, const StartupEnvLookup& lookup) {
  // The value of a variable is appended to the output and not scanned again, so "%" signs inside
  // it are not expanded. With A unset and B set, "%A%B%" becomes "%A" followed by B's value: the
  // failed lookup of "A" keeps the first "%", and the scan goes on from the letter after it, so
  // the second "%" opens "%B%".
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto open = command.find('%', at);
    if (open == std::string_view::npos) break;
    out.append(command.substr(at, open - at));
    const auto close = command.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.push_back('%');
      at = open + 1;
      continue;
    }
    // For "%%" one "%" is written and the second is tried as an opener, so "%%NAME%" gives "%"
    // followed by the value of NAME.
    if (close == open + 1) {
      out.push_back('%');
      at = close;
      continue;
    }
    if (auto value = lookup(command.substr(open + 1, close - open - 1))) {
      out += *value;
      at = close + 1;
    } else {
      // The reference stays, and its closing "%" may open the next one.
      out.push_back('%');
      at = open + 1;
    }
  }
  out.append(command.substr(at));
  return out;
}

// A quoted command has one candidate, the text up to the closing quote, or all the rest if there
// is none. An unquoted one is ambiguous where paths contain spaces, so each prefix that ends
// before a space is offered, shortest first, then the whole text. "C:\My Apps\a.exe /x" gives
// "C:\My", "C:\My Apps\a.exe" and the full command.
std::vector<std::string> program_candidates(std::string_view expanded) {
  std::vector<std::string> candidates;
  if (expanded.starts_with('"')) {
    const auto rest = expanded.substr(1);
    candidates.emplace_back(rest.substr(0, rest.find('"')));
    return candidates;
  }
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i] == ' ') candidates.emplace_back(expanded.substr(0, i));
  }
  candidates.emplace_back(expanded);
  return candidates;
}

// The name passed in must already be lowercase. The pointer refers into the vector and is good
// only until an item is added to it.
std::optional<StartupItem*> find_item(std::vector<StartupItem>& items, std::string_view lowered) {
  for (auto& item : items) {
    if (text::to_lowercase(item.name) == lowered) return &item;
  }
  return std::nullopt;
}

// No value means that the pattern is absent, the search failed or nothing matched. A match whose
// group is empty gives an empty string instead, so callers must test for that separately.
std::optional<std::string> first_group(const core::redact::SharedRegex& regex, std::string_view subject) {
  if (!regex) return std::nullopt;
  auto found = regex->find_groups(subject);
  if (!found || !*found) return std::nullopt;
  return std::string(startup_group(subject, **found, 1));
}

// Takes the part of the family before the first "_", then what follows its last dot:
// "Maker.Notes_abc123" gives "Notes". With neither character present the family is returned whole.
std::string packaged_fallback_name(std::string_view family) {
  const std::string_view name = family.substr(0, family.find('_'));
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// Cuts at the first NUL so that a terminator, and whatever follows it in the buffer, cannot end up
// inside a path or a name built from the text.
std::u16string units_to_nul(std::u16string units) {
  if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  return units;
}

// Asks twice: the call with zero sizes reports how many packages there are and how long a buffer
// they need, and the second call fetches the names with those sizes. The error of the first call
// is not tested, since a query without a buffer is expected to report that it was too small; a
// zero count or length ends the search instead.
std::optional<std::string> first_package_full_name(const platform::Packages& packages, std::string_view family) {
  const auto sizes = packages.packages_by_family(family, 0, 0);
  if (sizes.count == 0 || sizes.buffer_length == 0) return std::nullopt;
  const auto answer = packages.packages_by_family(family, sizes.count, sizes.buffer_length);
  if (answer.error != 0) return std::nullopt;
  for (const auto& units : answer.full_names) {
    std::string name = text::utf16_to_utf8(units_to_nul(units));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Tries the candidate references in order, each wrapped as "@{full name?reference}", and returns
// the first that loads and is not blank. The package name in the references is the part of the
// full name before its first "_".
std::optional<std::string> resolve_resource_name(const platform::Packages& packages, std::string_view full_name,
                                                 std::string_view display_name) {
  const std::string_view package = full_name.substr(0, full_name.find('_'));
  for (const std::string& reference : resource_name_candidates(package, display_name)) {
    const std::string source = "@{" + std::string(full_name) + "?" + reference + "}";
    const auto answer = packages.load_indirect_string(source, kIndirectStringUnits);
    if (answer.hresult != platform::kHresultOk) continue;
    const std::string resolved = text::utf16_to_utf8(units_to_nul(answer.text));
    const std::string_view trimmed = text::trim_text(resolved);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

ToolError all_users_error(bool wanted) {
  return make_tool_error(
      kLoginItemAllUsersCode,
      std::string("This app starts for everyone who uses this PC, so Windows lets only an administrator change it: "
                  "in Task Manager (Ctrl+Shift+Esc), open Startup apps, select it and choose ") +
          (wanted ? "Enable" : "Disable") + ".");
}

// The grouped list as set_login_item reads it, and the item the key names in it.
struct StartupLookup {
  std::vector<StartupEntry> entries;
  std::vector<StartupItem> items;
  // Points into items, or is null if no item has the name. Moving the struct keeps it valid
  // because a moved vector keeps its storage, but a copy would still point into the original's
  // items.
  const StartupItem* item = nullptr;
};

// The key must be trimmed and lowercased by the caller, as it is compared with lowercased item
// names. Entries and items are filled from one collection so that the indexes in each item fit the
// entries beside them.
StartupLookup look_up_startup_app(const platform::Platform& windows, std::string_view key) {
  StartupLookup found;
  found.entries = collect_startup_entries(windows);
  found.items = group_startup_entries(found.entries, [&windows](const StartupEntry& entry) {
    return identify_startup_command(windows, entry);
  });
  for (const auto& item : found.items) {
    if (text::to_lowercase(item.name) == key) {
      found.item = &item;
      break;
    }
  }
  return found;
}

// Writes one entry's new state in the form its source uses: a binary StartupApproved record for
// the user's Run values and startup files, or the "State" number for a packaged task. Both end in
// write_startup_value, which works only under the current user's root.
std::expected<void, ToolError> write_startup_entry(platform::Registry& registry, const StartupEntry& entry, bool enabled) {
  switch (entry.source) {
    case StartupSource::UserRun:
    case StartupSource::UserStartupFolder: {
      // The time is stored only when an entry is switched off; startup_approved_record leaves
      // those bytes zero for an enabled one.
      const auto record = startup_approved_record(enabled, enabled ? 0 : file_time_now());
      const std::string path =
          approved_path(entry.source == StartupSource::UserRun ? "Run" : "StartupFolder");
      // The last argument allows a new value, because an entry that has never been switched may
      // have no record yet and counts as enabled without one.
      return write_startup_value(registry, path, entry.name, platform::ValueType::binary, record, true);
    }
    case StartupSource::PackagedTask: {
      const auto slash = entry.name.find('/');
      const std::string family = entry.name.substr(0, slash);
      const std::string task = slash == std::string::npos ? std::string() : entry.name.substr(slash + 1);
      // 2 is enabled and 1 is disabled by the user, matching how collect_packaged_tasks reads them
      // back. The DWORD is laid out little-endian, so the state goes into the first byte.
      const std::uint32_t state = enabled ? 2 : 1;
      const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(state), 0, 0, 0};
      return write_startup_value(registry, std::string(kSystemAppDataKey) + "\\" + family + "\\" + task, "State",
                                 platform::ValueType::dword, data, false);
    }
    case StartupSource::MachineRun:
    case StartupSource::MachineRun32:
    case StartupSource::CommonStartupFolder:
      break;
  }
  // The plan never holds an entry for all users.
  return std::unexpected(make_tool_error(kLoginItemWriteFailedCode, kWriteFailedMessage));
}

}  // namespace

// These sources are shared by everyone on the PC. plan_login_item_change refuses to switch their
// entries, which is why write_startup_entry has no way to write them.
bool startup_source_for_all_users(StartupSource source) noexcept {
  return source == StartupSource::MachineRun || source == StartupSource::MachineRun32 ||
         source == StartupSource::CommonStartupFolder;
}

std::vector<RegValue> read_startup_approved(const platform::Registry& registry, Hive root, std::string_view subkey) {
  auto key = registry.open_key(root, approved_path(subkey));
  if (!key || !*key) return {};
  return list_reg_values(**key);
}

// Entries are enabled unless a record says otherwise: a missing record, one that is not binary and
// one with no bytes all mean enabled. Otherwise the low bit of the first byte decides, so 2 is on
// and 3 is off. Names are compared without ASCII case, and the first match settles it.
bool startup_approved_enabled(std::span<const RegValue> approved, std::string_view name) {
  for (const RegValue& value : approved) {
    if (!text::equals_ignore_ascii_case(value.name, name)) continue;
    const auto* bytes = std::get_if<RegBytes>(&value.data);
    if (bytes == nullptr || bytes->bytes.empty()) return true;
    return (bytes->bytes[0] & 1) == 0;
  }
  return true;
}

// The order of the sources fixes the index of each entry and which spelling a merged item shows.
// Without a registry the Run keys and packaged tasks are left out, but the startup folders are
// still read.
std::vector<StartupEntry> collect_startup_entries(const platform::Platform& windows) {
  std::vector<StartupEntry> entries;
  if (windows.registry) {
    for (const RunSource& run : kRunSources) collect_run_entries(*windows.registry, run, entries);
  }
  collect_folder_entries(windows, platform::KnownFolder::startup, Hive::current_user,
                         StartupSource::UserStartupFolder, entries);
  collect_folder_entries(windows, platform::KnownFolder::common_startup, Hive::local_machine,
                         StartupSource::CommonStartupFolder, entries);
  if (windows.registry) collect_packaged_tasks(*windows.registry, entries);
  return entries;
}

// Merges entries by cleaned name, compared in lower case, so an app with both a Run value and a
// startup file shows up once. If the identified name cleans to nothing, the entry's own name
// without its extension is tried; if that is blank too, the entry is dropped and can be neither
// listed nor switched.
std::vector<StartupItem> group_startup_entries(std::span<const StartupEntry> entries, const StartupNaming& naming) {
  std::vector<StartupItem> items;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const StartupEntry& entry = entries[at];
    const StartupIdentity identity = naming(entry);
    std::string name = clean_startup_name(identity.name);
    if (name.empty()) name = clean_startup_name(without_extension(entry.name));
    if (name.empty()) continue;
    const bool all_users = startup_source_for_all_users(entry.source);
    if (auto found = find_item(items, text::to_lowercase(name))) {
      StartupItem& item = **found;
      // One enabled entry is enough for the app to start, so the item is on if any entry is, and
      // it reads as off only once they all are. It is a helper only if each entry is one, and for
      // all users if any entry is.
      item.enabled = item.enabled || entry.enabled;
      item.helper = item.helper && identity.helper;
      item.all_users = item.all_users || all_users;
      item.entries.push_back(at);
      continue;
    }
    items.push_back(StartupItem{.name = std::move(name),
                                .entries = {at},
                                .enabled = entry.enabled,
                                .helper = identity.helper,
                                .all_users = all_users});
  }
  // Sorting comes after grouping and moves only the items; the indexes inside them refer to the
  // entries, whose order does not change.
  std::ranges::stable_sort(items, [](const StartupItem& a, const StartupItem& b) {
    return text::to_lowercase(a.name) < text::to_lowercase(b.name);
  });
  return items;
}

std::string clean_startup_name(std::string_view input) {
  static const auto refused = startup_regex(kStartupNameRefused);
  std::string kept;
  for (std::size_t at = 0; at < input.size();) {
    const auto decoded = text::decode_utf8_char(input.substr(at));
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    if (decoded.value != U'\u00A9' && decoded.value != U'\u00AE' && decoded.value != U'\u2122') {
      kept.append(input.substr(at, length));
    }
    at += length;
  }
  // Without the pattern, or when its search fails, the answer is empty rather than text that was
  // not filtered.
  if (!refused) return {};
  auto matches = refused->find_all(kept);
  if (!matches) return {};
  std::string spaced;
  std::size_t at = 0;
  for (const auto& m : *matches) {
    spaced.append(kept, at, m.start - at);
    spaced.push_back(' ');
    at = m.end;
  }
  spaced.append(kept, at);
  const std::string collapsed = collapse_white_space(spaced);
  // The second trim is needed because the cut at 120 characters can fall just after a space.
  return std::string(text::trim_text(text::take_chars(collapsed, kStartupNameChars)));
}

json list_login_items(const platform::Platform& windows) {
  const auto entries = collect_startup_entries(windows);
  const auto items = group_startup_entries(
      entries, [&windows](const StartupEntry& entry) { return identify_startup_command(windows, entry); });
  json list = json::array();
  for (const StartupItem& item : items) {
    // "all_users" is added only when true, so a reader must take its absence as false.
    json object = {{"name", item.name}, {"enabled", item.enabled}, {"kind", item.helper ? "helper" : "app"}};
    if (item.all_users) object["all_users"] = true;
    list.push_back(std::move(object));
  }
  return json{{"items", std::move(list)}};
}

// Finds the program a command starts by testing each candidate as written and then with ".exe"
// added. A form with a backslash is tested as it stands; a bare name is tried in System32, then in
// the Windows folder. For "notepad /a" the candidate "notepad" leads to "notepad.exe" in System32
// if that is a file. Only trimming comes before expansion, so a quote or space that a variable
// brings in affects how the command is split.
std::optional<std::string> resolve_startup_program(std::string_view command, const StartupFileTest& is_file,
                                                   const StartupEnvLookup& lookup, std::string_view windows_folder) {
  const std::string expanded = expand_references(text::trim_text(command), lookup);
  const auto candidates = program_candidates(expanded);
  const std::string system32 = std::string(windows_folder) + "\\System32";
  for (const std::string& candidate : candidates) {
    std::vector<std::string> forms{candidate};
    if (!text::to_lowercase(candidate).ends_with(".exe")) forms.push_back(candidate + ".exe");
    for (const std::string& form : forms) {
      if (form.find('\\') != std::string::npos) {
        if (is_file(form)) return form;
        continue;
      }
      for (const std::string& folder : {system32, std::string(windows_folder)}) {
        std::string path = folder + "\\" + form;
        if (is_file(path)) return path;
      }
    }
  }
  // When nothing on disk matches, the first candidate is returned so that a name can still be
  // taken from a program that is gone. Only a blank candidate gives no answer.
  const std::string_view first = candidates.empty() ? std::string_view{} : text::trim_text(candidates.front());
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

bool path_is_file(const platform::Platform& windows, std::string_view path) {
  if (!windows.file_system) return false;
  const auto facts = windows.file_system->facts(path, platform::Follow::yes);
  return facts && !is_folder_or_link(*facts);
}

// A name with a NUL inside is refused, since environment names end at a NUL. A value that is not
// valid UTF-8 counts as unset, so expand_references leaves the reference in the command.
std::optional<std::string> env_var_text(const platform::Platform& windows, std::string_view name) {
  if (!windows.environment || name.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = windows.environment->get(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Reads the raw command and not the resolved program, because the program is the updater and the
// app is named only in its arguments: "\Update.exe --processStart Notes.exe" gives "Notes".
std::optional<std::string> updater_app_name(std::string_view command) {
  const auto program = first_group(squirrel_regex(), command);
  if (!program) return std::nullopt;
  std::string name(without_extension(file_name_of(*program)));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string startup_windows_folder(const platform::Platform& windows) {
  if (!windows.known_folders) return std::string(kDefaultWindowsFolder);
  auto folder = windows.known_folders->windows_folder();
  if (!folder) return std::string(kDefaultWindowsFolder);
  const std::size_t units = text::utf8_to_utf16(*folder).size();
  // The length is counted in UTF-16 units, as Windows does: 259 is the most that fits a 260-unit
  // path buffer with its terminator. An empty or longer path is replaced by the default folder.
  if (units < 1 || units > 259) return std::string(kDefaultWindowsFolder);
  return std::move(*folder);
}

// Startup files and packaged tasks are named from the entry alone. For a Run value the order of
// the tests matters: launcher hosts keep the value's name, then an updater gives the app it
// starts, then comes the description in the program's version information, and last its file name.
// The version information must come after the first two, or it would describe the host or the
// updater.
StartupIdentity identify_startup_command(const platform::Platform& windows, const StartupEntry& entry) {
  switch (entry.source) {
    case StartupSource::UserStartupFolder:
    case StartupSource::CommonStartupFolder:
      return {std::string(without_extension(entry.name)), false};
    case StartupSource::PackagedTask:
      return {packaged_task_name(windows, entry.name), false};
    case StartupSource::UserRun:
    case StartupSource::MachineRun:
    case StartupSource::MachineRun32:
      break;
  }
  if (!entry.command) return {entry.name, false};
  const std::string windows_folder = startup_windows_folder(windows);
  const auto program = resolve_startup_program(
      *entry.command, [&windows](std::string_view path) { return path_is_file(windows, path); },
      [&windows](std::string_view name) { return env_var_text(windows, name); }, windows_folder);
  if (!program) return {entry.name, false};
  const std::string_view file_name = file_name_of(*program);
  const std::string lowered_file = text::to_lowercase(file_name);
  if (std::ranges::find(kLauncherHosts, std::string_view(lowered_file)) != std::end(kLauncherHosts)) {
    return {entry.name, false};
  }
  if (auto app = updater_app_name(*entry.command)) return {std::move(*app), false};
  // The added backslash makes this a test for lying inside the folder: with "C:\Windows", the path
  // "C:\WindowsTools\a.exe" does not count. A program inside it is reported as a helper.
  const bool in_windows = text::to_lowercase(*program).starts_with(text::to_lowercase(windows_folder) + "\\");
  if (auto description = read_file_version_info(windows, *program)) return {std::move(*description), in_windows};
  return {std::string(without_extension(file_name)), in_windows};
}

// Goes from family to full package name, then to the install folder, its manifest and the display
// name there. Each step needs the one before it, and any failure falls back to the name taken from
// the family, so the caller gets a name even for a package that is no longer installed.
std::string packaged_task_name(const platform::Platform& windows, std::string_view entry_name) {
  const auto slash = entry_name.find('/');
  const std::string_view family = entry_name.substr(0, slash);
  const std::string_view task = slash == std::string_view::npos ? std::string_view{} : entry_name.substr(slash + 1);
  const std::string fallback = packaged_fallback_name(family);
  if (!windows.packages || !windows.file_system) return fallback;
  const auto full_name = first_package_full_name(*windows.packages, family);
  if (!full_name) return fallback;
  const auto path = windows.packages->package_path(*full_name, kPackagePathUnits);
  if (path.error != 0) return fallback;
  const std::string folder = text::utf16_to_utf8(units_to_nul(path.path));
  if (folder.empty()) return fallback;
  const auto manifest = windows.file_system->read_file(folder + "\\AppxManifest.xml", kManifestBytesMax);
  if (!manifest || !text::is_valid_utf8(*manifest)) return fallback;
  auto display_name = parse_startup_tasks(*manifest, task);
  if (!display_name) return fallback;
  // A plain display name is used as it stands; only a resource reference has to be looked up in
  // the package.
  if (!display_name->starts_with("ms-resource:")) return std::move(*display_name);
  return resolve_resource_name(*windows.packages, *full_name, *display_name).value_or(fallback);
}

// Prefers the DisplayName attribute of the StartupTask whose TaskId matches without ASCII case. A
// match that lacks the attribute does not end the search. If no name is found or it is blank, the
// first DisplayName element in the manifest is used, and a blank one there gives no value.
std::optional<std::string> parse_startup_tasks(std::string_view manifest, std::string_view task_id) {
  static const auto task_element = startup_regex(kStartupTaskPattern);
  static const auto display_element = startup_regex(kDisplayNamePattern);
  std::optional<std::string> display_name;
  if (task_element) {
    if (auto matches = task_element->find_all_groups(manifest)) {
      for (const auto& groups : *matches) {
        const std::string_view attributes = startup_group(manifest, groups, 1);
        const auto id = xml_attribute_value(attributes, "TaskId");
        if (!id || id->size() != task_id.size() || !text::equals_ignore_ascii_case(*id, task_id)) continue;
        if (auto name = xml_attribute_value(attributes, "DisplayName")) {
          display_name = std::move(name);
          break;
        }
      }
    }
  }
  if (display_name && !text::trim_text(*display_name).empty()) return display_name;
  const auto element = first_group(display_element, manifest);
  if (!element) return std::nullopt;
  std::string decoded = decode_xml_entities(*element);
  if (text::trim_text(decoded).empty()) return std::nullopt;
  return decoded;
}

// The patterns for the two names used here are compiled once; any other name is compiled on each
// call. The name goes into the pattern unescaped, so it must not contain characters with a meaning
// in a regex.
std::optional<std::string> xml_attribute_value(std::string_view tag, std::string_view name) {
  static const auto task_id = startup_regex(R"re(\bTaskId\s*=\s*"([^"]*)")re");
  static const auto display_name = startup_regex(R"re(\bDisplayName\s*=\s*"([^"]*)")re");
  core::redact::SharedRegex other;
  const core::redact::SharedRegex* pattern = &other;
  if (name == "TaskId") {
    pattern = &task_id;
  } else if (name == "DisplayName") {
    pattern = &display_name;
  } else {
    other = startup_regex("\\b" + std::string(name) + R"re(\s*=\s*"([^"]*)")re");
  }
  const auto value = first_group(*pattern, tag);
  if (!value) return std::nullopt;
  return decode_xml_entities(*value);
}

std::string decode_xml_entities(std::string_view input) {
  // "&amp;" must stay last. "&amp;lt;" stands for the text "&lt;", and decoding the ampersand
  // first would let a later pass turn it into "<".
  constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string out(input);
  for (const auto& [entity, character] : kEntities) {
    std::string next;
    std::size_t at = 0;
    for (auto found = out.find(entity); found != std::string::npos; found = out.find(entity, at)) {
      next.append(out, at, found - at);
      next += character;
      at = found + entity.size();
    }
    next.append(out, at);
    out = std::move(next);
  }
  return out;
}

std::vector<std::string> resource_name_candidates(std::string_view package, std::string_view display_name) {
  constexpr std::string_view kScheme = "ms-resource:";
  if (!display_name.starts_with(kScheme)) return {};
  // "ms-resource:" is 12 characters long, so a "//" right after it means that the reference
  // already names its package and is used unchanged. The size test keeps the substring in range.
  if (display_name.size() >= 14 && display_name.substr(12, 2) == "//") return {std::string(display_name)};
  std::string_view key = display_name.substr(kScheme.size());
  while (key.starts_with('/')) key.remove_prefix(1);
  const std::string prefix = "ms-resource://" + std::string(package) + "/";
  return {prefix + "Resources/" + std::string(key), prefix + std::string(key)};
}

// Byte 0 holds the state, bytes 1 to 3 stay zero, and bytes 4 to 11 hold the time of disabling,
// lowest byte first: a time of 0x0102 puts 0x02 in byte 4 and 0x01 in byte 5. The low bit of byte
// 0 is what startup_approved_enabled reads back.
std::array<std::uint8_t, 12> startup_approved_record(bool enabled, std::uint64_t file_time) noexcept {
  std::array<std::uint8_t, 12> record{};
  record[0] = enabled ? 2 : 3;
  if (!enabled) {
    for (int i = 0; i < 8; ++i) record[4 + i] = static_cast<std::uint8_t>(file_time >> (8 * i));
  }
  return record;
}

// Returns the indexes of the entries whose state differs from the wanted one; an empty plan means
// there is nothing to do. The refusals are decided here, before any write, so a refused change
// leaves all entries as they were. An entry for all users that is already in the wanted state does
// not block the rest.
std::expected<std::vector<std::size_t>, ToolError> plan_login_item_change(std::span<const StartupEntry> entries,
                                                                         const StartupItem& item, bool wanted) {
  std::vector<std::size_t> plan;
  for (const std::size_t at : item.entries) {
    if (at < entries.size() && entries[at].enabled != wanted) plan.push_back(at);
  }
  for (const std::size_t at : plan) {
    if (startup_source_for_all_users(entries[at].source)) return std::unexpected(all_users_error(wanted));
  }
  for (const std::size_t at : plan) {
    const auto state = entries[at].task_state;
    // States 3 and 4 are disabled and enabled by policy, which the user cannot override.
    if (state && (*state == 3 || *state == 4)) {
      return std::unexpected(make_tool_error(kLoginItemPolicyCode, kPolicyMessage));
    }
  }
  return plan;
}

std::expected<void, ToolError> write_startup_value(platform::Registry& registry, std::string_view path,
                                                   std::string_view value_name, platform::ValueType type,
                                                   std::span<const std::uint8_t> data, bool create) {
  const auto written = create ? registry.set_value(Hive::current_user, path, value_name, type, data)
                              : registry.set_existing_value(Hive::current_user, path, value_name, type, data);
  if (!written) return std::unexpected(make_tool_error(kLoginItemWriteFailedCode, kWriteFailedMessage));
  return {};
}

// The name is matched trimmed and in lower case, against the names that list_login_items shows.
// The plan's indexes belong to the collection in before, so the writes must take their entries
// from there and not from a later one.
ToolResult set_login_item(const platform::Platform& windows, std::string_view name, bool enabled,
                          const UndoNote& note) {
  const std::string key = text::to_lowercase(text::trim_text(name));
  const StartupLookup before = look_up_startup_app(windows, key);
  if (before.item == nullptr) return std::unexpected(make_tool_error(kLoginItemNotFoundCode, kNotFoundMessage));
  auto plan = plan_login_item_change(before.entries, *before.item, enabled);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The registry is required only when there is something to write; an app already in the wanted
  // state succeeds without it.
  if (!plan->empty() && !windows.registry) {
    return std::unexpected(make_tool_error(kLoginItemWriteFailedCode, kWriteFailedMessage));
  }
  // Kept before the first write, so that the note is already there if a later write fails partway
  // through.
  if (!plan->empty()) (void)note.keep(json{{"changed", true}});
  for (const std::size_t at : *plan) {
    if (auto written = write_startup_entry(*windows.registry, before.entries[at], enabled); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  // Success is judged by reading the state again and not by the writes alone. As an item is on
  // while any entry is, switching off passes only when each entry in the group reads as off.
  const StartupLookup after = look_up_startup_app(windows, key);
  if (after.item == nullptr || after.item->enabled != enabled) {
    return std::unexpected(make_tool_error(kLoginItemNotChangedCode, kNotChangedMessage));
  }
  return json{{"changed", !plan->empty()}, {"enabled", enabled}, {"name", after.item->name}};
}

ToolResult run_system_login_items(const platform::Platform& windows, const json& /*params*/) {
  return list_login_items(windows);
}

ToolResult run_system_set_login_item(const platform::Platform& windows, const json& params, const UndoNote& note) {
  const auto name = read_param<std::string>(params, "name");
  const auto enabled = read_param<bool>(params, "enabled");
  // Both parameters must be present and of the right type; there is no default state, so a call
  // without "enabled" changes nothing.
  if (!name || !enabled) return std::unexpected(make_tool_error("bad_params", kNoStartupAppMessage));
  return set_login_item(windows, *name, *enabled, note);
}

ToolResult undo_system_set_login_item(const platform::Platform& windows, const json& undo_data) {
  const auto name = read_saved<std::string>(undo_data, "/params/name");
  const auto enabled = read_saved<bool>(undo_data, "/params/enabled");
  if (!name || !enabled) return std::unexpected(make_tool_error("bad_params", kNoStartupAppMessage));
  // A change that found the app already in its state wrote nothing, so its undo writes nothing
  // either: asking for the opposite state would switch an app the user never changed.
  if (read_saved<bool>(undo_data, "/result/changed") == false) {
    // The name from the saved result keeps the spelling shown to the user; the requested name,
    // which may differ in case or outer spaces, stands in if it was not saved.
    const auto shown = read_saved<std::string>(undo_data, "/result/name");
    return json{{"changed", false}, {"enabled", *enabled}, {"name", shown.value_or(*name)}};
  }
  // Plans against the current state, so if the app has since been switched back by other means,
  // this writes nothing and reports no change.
  return set_login_item(windows, *name, !*enabled);
}

}  // namespace mendly::app::functions
