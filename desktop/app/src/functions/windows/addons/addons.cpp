// The add-ons tool: extensions from Chromium's settings and manifests and Firefox's
// extensions.json, the browsers' policy keys, and the ordered, trimmed result.
#include "mendly/app/functions/windows/addons/addons.h"

#include <algorithm>
#include <unordered_set>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/camera/managed_device.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;
namespace text = base::text;

// Add-ons beyond this many are only counted, in more_addons.
constexpr std::size_t kAddonsShown = 5;
// Counted in characters, not bytes, so a name in another script isn't cut inside a character.
constexpr std::size_t kAddonNameChars = 40;
// Allowed in names besides letters and digits. clean_addon_name relies on the space being the only
// white space here.
constexpr std::string_view kNameKept = " .-_()+&'!:,";

// The whole text must be one JSON value; anything after it fails the parse. When a key appears
// twice in an object, the last one counts.
std::optional<json> addons_parse(std::string_view bytes) {
  base::json::Reader reader(bytes);
  auto value = reader.read_value(base::json::DuplicateKeys::keep_last);
  if (!value || !reader.finish()) return std::nullopt;
  return std::move(*value);
}

// Manifests and message files may begin with byte-order marks.
std::string_view addons_without_boms(std::string_view bytes) {
  while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

// Gives null for a missing member and for a value that isn't an object, so lookups can be chained
// without checking types first. The pointer leads into value, which must stay alive and unchanged
// while it is used.
const json* addons_member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Signed and unsigned integers are stored as different types by the JSON library, so both are
// accepted. Negative numbers, fractions, strings and a null pointer give none.
std::optional<std::uint64_t> addons_non_negative(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// A number without a case here gives none, and read_chromium_extensions then leaves the add-on
// out. A new number must be added here before such add-ons can appear.
std::optional<AddonSource> chromium_location(const json* value) {
  const auto location = addons_non_negative(value);
  if (!location) return std::nullopt;
  switch (*location) {
    case 1: return AddonSource::store;
    case 2:
    case 3:
    case 6: return AddonSource::program;
    case 4:
    case 8: return AddonSource::folder;
    case 7:
    case 9: return AddonSource::policy;
    default: return std::nullopt;
  }
}

// Disable reasons come first and win over the state: [1] means off even when state is 1. They may
// be a list or a number; an empty list or 0 moves on to the state, and with no usable state the
// add-on counts as on.
bool chromium_addon_on(const json& entry) {
  if (const json* reasons = addons_member(entry, "disable_reasons")) {
    if (reasons->is_array() && !reasons->empty()) return false;
    if (auto value = addons_non_negative(reasons); value && *value != 0) return false;
  }
  if (auto state = addons_non_negative(addons_member(entry, "state"))) return *state != 0;
  return true;
}

// Marks a name that stands for an entry in the extension's message files. read_extension_manifest
// tries to replace it, and read_chromium_extensions drops the add-on if it is still there.
bool starts_with_msg(std::string_view name) { return name.size() >= 6 && name.starts_with("__MSG_"); }

// The key has no hive in front, because the policy checks look under both the machine and the
// user.
std::string addons_policy_key(Browser browser) {
  switch (browser) {
    case Browser::chrome: return "SOFTWARE\\Policies\\Google\\Chrome";
    case Browser::edge: return "SOFTWARE\\Policies\\Microsoft\\Edge";
    case Browser::brave: return "SOFTWARE\\Policies\\BraveSoftware\\Brave";
    case Browser::firefox: return "SOFTWARE\\Policies\\Mozilla\\Firefox";
  }
  return {};
}

// These sort first in build_addons_result, so the cut to kAddonsShown drops ordinary store add-ons
// before them.
bool addons_notable(const AddonRecord& record) {
  return record.from != AddonSource::store || !record.takes_over.empty();
}

// on is null when the browser's data doesn't say, which is different from false.
json addon_json(const AddonRecord& record) {
  return json{{"browser", browser_facts(record.browser).id},
              {"from", addon_source_text(record.from)},
              {"name", record.name},
              {"on", record.on ? json(*record.on) : json(nullptr)},
              {"takes_over", record.takes_over}};
}

}  // namespace

std::string_view addon_source_text(AddonSource source) noexcept {
  switch (source) {
    case AddonSource::store: return "store";
    case AddonSource::program: return "program";
    case AddonSource::policy: return "policy";
    case AddonSource::folder: return "folder";
  }
  return "store";
}

// The name comes from the add-on itself, so it is reduced to plain text before it is shown. A
// slash or backslash rejects it entirely; other unwanted characters are just dropped: "Ad*Block
// <b>Pro" becomes "AdBlock bPro". A name with nothing left gives none.
std::optional<std::string> clean_addon_name(std::string_view name) {
  if (name.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  std::string kept;
  for (std::size_t at = 0; at < name.size();) {
    const base::text::DecodedChar c = text::decode_utf8_char(name.substr(at));
    const std::string_view bytes = name.substr(at, c.length);
    // Advance before the checks, so that an invalid sequence is passed over and not decoded again
    // forever.
    at += c.length;
    if (!c.valid) continue;
    // The range test has to come before the cast to char. Without it U+2028, a line separator,
    // would be cut down to 0x28 and be kept as an opening bracket.
    const bool ascii_kept = c.value < 0x80 && kNameKept.find(static_cast<char>(c.value)) != std::string_view::npos;
    if (ascii_kept || text::is_alphabetic(c.value) || text::is_numeric(c.value)) kept += bytes;
  }
  // Only the space of the kept characters is white space: runs of it become one.
  std::string joined;
  // Runs are joined only after the filter, since a dropped character can bring two spaces
  // together: "A * B" is "A  B" by now.
  for (char c : kept) {
    if (c == ' ' && (joined.empty() || joined.back() == ' ')) continue;
    joined += c;
  }
  // The trim comes after the cut, because cutting can leave a space at the end.
  std::string out(text::trim_text(text::take_chars(joined, kAddonNameChars)));
  if (out.empty()) return std::nullopt;
  return out;
}

// Having the member is enough; its value isn't looked at. Start-up pages count as home_page, and
// the two together add it just once.
std::vector<std::string> addon_takes_over(const json& manifest) {
  std::vector<std::string> out;
  if (!manifest.is_object()) return out;
  if (const json* overrides = addons_member(manifest, "chrome_settings_overrides"); overrides && overrides->is_object()) {
    if (overrides->contains("search_provider")) out.emplace_back("search");
    if (overrides->contains("homepage") || overrides->contains("startup_pages")) out.emplace_back("home_page");
  }
  if (const json* urls = addons_member(manifest, "chrome_url_overrides"); urls && urls->is_object()) {
    if (urls->contains("newtab")) out.emplace_back("new_tab");
  }
  return out;
}

// Takes the key out of a placeholder: "__MSG_appName__" has 15 characters, and the 7 from position
// 6 are appName. Keys are compared without regard to case.
std::optional<std::string> extension_message(const json& messages, std::string_view name) {
  // The length test keeps size() - 8 from wrapping. "__MSG__" has only 7 characters, yet it passes
  // both the prefix and the suffix test because they share an underscore.
  if (name.size() < 8 || !name.starts_with("__MSG_") || !name.ends_with("__") || !messages.is_object()) {
    return std::nullopt;
  }
  const std::string_view key = name.substr(6, name.size() - 8);
  for (const auto& [member, value] : messages.items()) {
    if (!text::equals_ignore_ascii_case(member, key)) continue;
    const json* message = addons_member(value, "message");
    if (message != nullptr && message->is_string()) return message->get<std::string>();
    // The first key that matches decides, even if it has no usable text; later ones that differ
    // only in case aren't tried.
    return std::nullopt;
  }
  return std::nullopt;
}

// Tries the locales in the given order and returns the first message found. A missing file, one
// that doesn't parse, or one without the message just moves on to the next locale.
std::optional<std::string> localized_extension_name(const platform::FileSystem& files,
                                                    const std::vector<std::string>& candidates,
                                                    std::string_view version_folder, std::string_view name) {
  for (const std::string& locale : candidates) {
    // The locale can come from the manifest and becomes part of a path. Allowing only letters,
    // digits and underscores keeps something like ..\.. from leading out of _locales.
    const bool plain = !locale.empty() && std::ranges::all_of(locale, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plain) continue;
    auto bytes = read_browser_text(files, join_path(version_folder, "_locales\\" + locale + "\\messages.json"));
    if (!bytes) continue;
    auto messages = addons_parse(addons_without_boms(*bytes));
    if (!messages) continue;
    if (auto message = extension_message(*messages, name)) return message;
  }
  return std::nullopt;
}

// Reads the manifest of an installed extension from disk and puts the localized name in place of a
// placeholder. If no locale has the message, the manifest is still returned with its placeholder.
std::optional<json> read_extension_manifest(const platform::FileSystem& files, std::string_view profile_folder,
                                            std::string_view id) {
  // The id becomes a folder name in the path below, so anything but the letters a to z is refused.
  if (id.empty() || !std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
  const std::vector<std::string> versions =
      list_subfolders(files, join_path(join_path(profile_folder, "Extensions"), id));
  if (versions.empty()) return std::nullopt;
  const std::string& version_folder = versions.back();  // path order: 9.0_0 over 10.0_0, as Chromium's own
  auto bytes = read_browser_text(files, join_path(version_folder, "manifest.json"));
  if (!bytes) return std::nullopt;
  auto manifest = addons_parse(addons_without_boms(*bytes));
  if (!manifest) return std::nullopt;
  const json* name = addons_member(*manifest, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const std::string raw = name->get<std::string>();
  if (starts_with_msg(raw)) {
    std::vector<std::string> candidates;
    const json* locale = addons_member(*manifest, "default_locale");
    // The manifest's own default locale goes first, as that is where its messages should be
    // complete; the English ones are fallbacks.
    candidates.push_back(locale != nullptr && locale->is_string() ? locale->get<std::string>() : "en");
    candidates.emplace_back("en");
    candidates.emplace_back("en_US");
    if (auto localized = localized_extension_name(files, candidates, version_folder, raw)) {
      (*manifest)["name"] = std::move(*localized);
    }
  }
  return manifest;
}

// Goes through Secure Preferences before Preferences, and the first entry for an id is the one
// used. A file that doesn't parse or has no extensions.settings object is passed over, and the
// other still counts.
std::vector<AddonRecord> read_chromium_extensions(Browser browser, std::string_view secure_preferences,
                                                  std::string_view preferences, const ManifestReader& read_manifest) {
  std::vector<AddonRecord> out;
  // Looked up for every id of both files: a set, so that many add-ons cost linear time.
  std::unordered_set<std::string> seen;
  for (std::string_view source : {secure_preferences, preferences}) {
    auto parsed = addons_parse(source);
    if (!parsed) continue;
    const json* extensions = addons_member(*parsed, "extensions");
    const json* settings = extensions != nullptr ? addons_member(*extensions, "settings") : nullptr;
    if (settings == nullptr || !settings->is_object()) continue;
    for (const auto& [id, entry] : settings->items()) {  // the keys in byte order
      // The id is recorded before any other check. An entry left out for its location or name in
      // the first file therefore can't come back through the second.
      if (!seen.insert(id).second) continue;
      if (!entry.is_object()) continue;
      const auto from = chromium_location(addons_member(entry, "location"));
      if (!from) continue;
      // Only a true boolean leaves the add-on out; a missing member or another type keeps it.
      if (const json* by_default = addons_member(entry, "was_installed_by_default");
          by_default != nullptr && by_default->is_boolean() && by_default->get<bool>()) {
        continue;
      }
      std::optional<json> manifest;
      // The manifest inside the settings is preferred and saves reading the disk. The reader may
      // be an empty function, in which case an entry without its own manifest is left out.
      if (const json* inline_manifest = addons_member(entry, "manifest"); inline_manifest && inline_manifest->is_object()) {
        manifest = *inline_manifest;
      } else if (read_manifest) {
        manifest = read_manifest(id);
      }
      if (!manifest || !manifest->is_object()) continue;
      const json* name = addons_member(*manifest, "name");
      // Only manifests read from disk have had their placeholders replaced, so a placeholder in an
      // inline manifest ends here too.
      if (name == nullptr || !name->is_string() || starts_with_msg(name->get_ref<const std::string&>())) continue;
      auto cleaned = clean_addon_name(name->get_ref<const std::string&>());
      if (!cleaned) continue;
      out.push_back({.name = std::move(*cleaned),
                     .takes_over = addon_takes_over(*manifest),
                     .on = chromium_addon_on(entry),
                     .browser = browser,
                     .from = *from});
    }
  }
  return out;
}

// Turns one element of the addons list into a record, or gives none for other types, unknown
// locations and unusable names. takes_over isn't filled in, so a Firefox add-on is notable only
// through where it came from.
std::optional<AddonRecord> firefox_addon_entry(const json& element) {
  const json* type = addons_member(element, "type");
  // Comparing a JSON value with a string is simply false for other types, so no type check is
  // needed before it.
  if (type == nullptr || *type != "extension") return std::nullopt;
  const json* location = addons_member(element, "location");
  if (location == nullptr || !location->is_string()) return std::nullopt;
  const std::string& where = location->get_ref<const std::string&>();
  AddonSource from;
  if (where == "app-profile") {
    const json* info = addons_member(element, "installTelemetryInfo");
    const json* source = info != nullptr ? addons_member(*info, "source") : nullptr;
    // Add-ons put in by policy lie in the profile like those the user chose; only the recorded
    // install source tells them apart. Without that record the add-on counts as store.
    from = source != nullptr && *source == "enterprise-policy" ? AddonSource::policy : AddonSource::store;
  } else if (where == "app-global" || where == "app-system-user" || where == "app-system-local" ||
             where == "app-system-share") {
    from = AddonSource::program;
  } else if (where == "temporary-addon") {
    from = AddonSource::folder;
  } else {
    return std::nullopt;
  }
  const json* locale = addons_member(element, "defaultLocale");
  const json* name = locale != nullptr ? addons_member(*locale, "name") : nullptr;
  if (name == nullptr || !name->is_string()) return std::nullopt;
  auto cleaned = clean_addon_name(name->get_ref<const std::string&>());
  if (!cleaned) return std::nullopt;
  const json* active = addons_member(element, "active");
  // Without a boolean active member the state stays unknown, where Chromium entries fall back to
  // on.
  return AddonRecord{.name = std::move(*cleaned),
                     .on = active != nullptr && active->is_boolean() ? std::optional<bool>(active->get<bool>())
                                                                    : std::nullopt,
                     .browser = Browser::firefox,
                     .from = from};
}

// Keeps the order of the file. An element that can't be used is skipped and doesn't spoil the
// rest, while text without an addons list gives an empty result.
std::vector<AddonRecord> read_firefox_addons(std::string_view extensions_json) {
  std::vector<AddonRecord> out;
  auto parsed = addons_parse(extensions_json);
  if (!parsed || !parsed->is_object()) return out;
  const json* addons = addons_member(*parsed, "addons");
  if (addons == nullptr || !addons->is_array()) return out;
  for (const json& element : *addons) {
    if (auto record = firefox_addon_entry(element)) out.push_back(std::move(*record));
  }
  return out;
}

// True if either hive has the value with something other than white space in it. The suffix is
// appended as it is, so it must be empty or start with a backslash.
bool policy_value_set(const SystemView& view, std::string_view policy_key, std::string_view suffix,
                      std::string_view value_name) {
  const std::string key = std::string(policy_key) + std::string(suffix);
  for (Hive hive : {Hive::local_machine, Hive::current_user}) {
    if (auto value = view.reg_string(hive, key, value_name); value && !text::trim_text(*value).empty()) return true;
  }
  return false;
}

// The policy can be stored in two ways, and both are checked in both hives: as one text value
// holding JSON, or as a subkey per extension with its own installation_mode.
bool extension_settings_forced(const SystemView& view, std::string_view policy_key) {
  const std::string settings_key = std::string(policy_key) + "\\ExtensionSettings";
  for (Hive hive : {Hive::local_machine, Hive::current_user}) {
    // The JSON is searched as text and not parsed, so force_installed anywhere in it counts.
    if (auto value = view.reg_string(hive, policy_key, "ExtensionSettings");
        value && value->find("force_installed") != std::string::npos) {
      return true;
    }
    for (const std::string& sub : view.reg_subkeys(hive, settings_key)) {
      auto mode = view.reg_string(hive, settings_key + "\\" + sub, "installation_mode");
      if (mode && text::trim_text(*mode) == "force_installed") return true;
    }
  }
  return false;
}

// Lists which settings the browser's policies control, in a fixed order. Chromium browsers keep
// most of them as values directly under the policy key, Firefox in subkeys. For Firefox, new_tab
// and startup_pages are never reported.
std::vector<std::string> policy_sets(const SystemView& view, Browser browser) {
  const std::string key = addons_policy_key(browser);
  std::vector<std::string> sets;
  auto set = [&](std::string_view suffix, std::string_view name) { return policy_value_set(view, key, suffix, name); };
  if (is_chromium(browser)) {
    // List policies store their entries as values named 1, 2, 3 and so on, so finding the value 1
    // shows that the list isn't empty.
    if (set("\\ExtensionInstallForcelist", "1") || extension_settings_forced(view, key)) sets.emplace_back("extensions");
    if (set("", "HomepageLocation")) sets.emplace_back("home_page");
    if (set("", "DefaultSearchProviderSearchURL") || set("", "DefaultSearchProviderName")) sets.emplace_back("search");
    if (set("", "NewTabPageLocation")) sets.emplace_back("new_tab");
    if (set("\\RestoreOnStartupURLs", "1")) sets.emplace_back("startup_pages");
    return sets;
  }
  if (set("\\Extensions\\Install", "1") || extension_settings_forced(view, key)) sets.emplace_back("extensions");
  if (set("\\Homepage", "URL")) sets.emplace_back("home_page");
  // A search engine added by policy counts even if none is set as the default. Each engine is a
  // subkey of Add, so having a subkey in either hive is enough.
  if (set("\\SearchEngines", "Default") || !view.reg_subkeys(Hive::local_machine, key + "\\SearchEngines\\Add").empty() ||
      !view.reg_subkeys(Hive::current_user, key + "\\SearchEngines\\Add").empty()) {
    sets.emplace_back("search");
  }
  return sets;
}

// Sorts the records, merges repeats and cuts the list, in that order: the merge needs equal
// records side by side, and more_addons must not count repeats. Browsers without policies are left
// out of forced. The Safari members are always empty here.
json build_addons_result(const std::vector<Browser>& found, const std::vector<BrowserPolicies>& policies,
                         bool managed, std::vector<AddonRecord> records) {
  struct Keyed {
    // false sorts before true, so notable add-ons come first.
    bool plain;
    std::size_t browser;
    std::string name;
  };
  std::vector<std::pair<Keyed, AddonRecord>> keyed;
  keyed.reserve(records.size());
  for (AddonRecord& record : records) {
    // The key must be complete before the next line moves the record away. The lowercase name is
    // for sorting only; the record keeps its own spelling.
    Keyed key{!addons_notable(record), browser_index(record.browser), text::to_lowercase(record.name)};
    keyed.emplace_back(std::move(key), std::move(record));
  }
  // Stable, so records with equal keys stay in the order they were read, and that decides which of
  // two repeats is kept.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    return std::tie(a.first.plain, a.first.browser, a.first.name) < std::tie(b.first.plain, b.first.browser, b.first.name);
  });
  std::vector<AddonRecord> ordered;
  for (auto& [key, record] : keyed) {
    // The same add-on in two profiles of a browser gives two records. The first is kept with its
    // own on and takes_over, even if the second differs there. Only the record kept last is
    // compared.
    if (!ordered.empty() && ordered.back().browser == record.browser && ordered.back().name == record.name &&
        ordered.back().from == record.from) {
      continue;
    }
    ordered.push_back(std::move(record));
  }
  json addons = json::array();
  for (std::size_t i = 0; i < ordered.size() && i < kAddonsShown; ++i) addons.push_back(addon_json(ordered[i]));
  json browsers = json::array();
  for (Browser browser : found) browsers.push_back(browser_facts(browser).id);
  json forced = json::array();
  for (const BrowserPolicies& policy : policies) {
    if (!policy.sets.empty()) forced.push_back(json{{"browser", browser_facts(policy.browser).id}, {"sets", policy.sets}});
  }
  // With 7 add-ons left, 5 are shown and more_addons is 2. The test before the subtraction matters
  // because sizes are unsigned: 3 - 5 would wrap to a huge number.
  return json{{"addons", std::move(addons)},
              {"more_addons", ordered.size() > kAddonsShown ? ordered.size() - kAddonsShown : 0},
              {"browsers", std::move(browsers)},
              {"forced", std::move(forced)},
              {"managed", managed},
              {"safari", json::array()},
              {"more_safari", 0}};
}

// Fails only when one of the two app data folders is unknown. After that, a file that can't be
// read costs just its own add-ons, and the browser is still listed with its policies.
ToolResult list_browser_addons(const BrowserSystem& system, bool managed) {
  const auto local = system.view.local_app_data();
  const auto roaming = system.view.roaming_app_data();
  if (!local || !roaming) return std::unexpected(make_tool_error("unreadable", "Mendly couldn't read the browsers' settings."));
  std::vector<Browser> found;
  std::vector<BrowserPolicies> policies;
  std::vector<AddonRecord> records;
  for (Browser browser : kAllBrowsers) {
    const BrowserInstall install = find_browser(system, browser, *local, *roaming, std::nullopt);
    // Profiles left behind without a program still count as a browser found, and so does a program
    // that has no profile yet.
    if (!install.exe && install.profiles.empty()) continue;
    found.push_back(browser);
    policies.push_back({browser, policy_sets(system.view, browser)});
    for (const BrowserProfile& profile : install.profiles) {
      if (profile.kind == ProfileKind::firefox) {
        if (auto text = read_browser_text(system.files, join_path(profile.path, "extensions.json"))) {
          std::ranges::move(read_firefox_addons(*text), std::back_inserter(records));
        }
        continue;
      }
      // For Firefox the profile's path is a folder, but for Chromium browsers it is the
      // preferences file itself. Secure Preferences and Extensions lie next to that file, so its
      // parent is needed.
      const std::string folder = parent_path(profile.path).value_or(profile.path);
      const std::string secure = read_browser_text(system.files, join_path(folder, "Secure Preferences")).value_or("");
      const std::string preferences = read_browser_text(system.files, profile.path).value_or("");
      // Captures folder by reference, so the reader is for use within this pass of the loop only.
      const ManifestReader manifests = [&](std::string_view id) {
        return read_extension_manifest(system.files, folder, id);
      };
      std::ranges::move(read_chromium_extensions(browser, secure, preferences, manifests), std::back_inserter(records));
    }
  }
  return build_addons_result(found, policies, managed, std::move(records));
}

ToolResult run_browser_addons(const platform::Platform& windows, const json& /*params*/) {
  if (!windows.file_system) return std::unexpected(make_tool_error("unreadable", "Mendly couldn't read the browsers' settings."));
  // The device counts as managed only when both sources are there to ask; the order of the tests
  // keeps a null one from being dereferenced.
  const bool managed = windows.identity && windows.registry && managed_device_info(*windows.identity, *windows.registry);
  const StandardSystemView view(windows);
  return list_browser_addons({view, *windows.file_system}, managed);
}

}  // namespace mendly::app::functions
