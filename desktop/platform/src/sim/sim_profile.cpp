#include "mendly/platform/sim/sim_profile.h"

#include <fmt/format.h>

#include <cstdio>

#include "mendly/base/json_reader.h"
#include "mendly/platform/sim/sim_paths.h"
#include "profile_json.h"
#include "state_file.h"
#include "utf16.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using namespace std::literals;

const json* member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

base::Result<std::optional<std::string>> optional_text(const json& object, std::string_view name,
                                                       std::string_view where) {
  const json* value = member(object, name);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) {
    return std::unexpected(profile_error(fmt::format("{}.{}", where, name), "must be a text"));
  }
  return std::optional<std::string>{value->get<std::string>()};
}

base::Result<void> read_text_into(const json& object, std::string_view name, std::string_view where,
                                  std::string& out) {
  MENDLY_TRY(auto text, optional_text(object, name, where));
  if (text) out = std::move(*text);
  return {};
}

base::Result<std::string> checked_path(std::string_view path, std::string_view where) {
  auto normal = normalize_windows_path(path);
  if (!normal) return std::unexpected(profile_error(where, normal.error().message));
  return *normal;
}

base::Result<void> read_object(const json& document, std::string_view name) {
  const json* section = member(document, name);
  if (section != nullptr && !section->is_object()) {
    return std::unexpected(profile_error(name, "must be an object"));
  }
  return {};
}

base::Result<void> read_smbios(const json& section, SimProfile& out) {
  SmbiosProfile smbios;
  if (const json* raw = member(section, "raw_hex")) {
    if (!raw->is_string()) return std::unexpected(profile_error("smbios.raw_hex", "must be a text"));
    auto bytes = from_hex(raw->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(profile_error("smbios.raw_hex", "is not hexadecimal"));
    smbios.raw = std::move(*bytes);
    out.smbios = std::move(smbios);
    return {};
  }
  if (const json* version = member(section, "version")) {
    unsigned major = 0, minor = 0;
    if (!version->is_string() ||
        std::sscanf(version->get_ref<const std::string&>().c_str(), "%u.%u", &major, &minor) != 2 ||
        major > 255 || minor > 255) {
      return std::unexpected(profile_error("smbios.version", "must be a text such as \"3.4\""));
    }
    smbios.major = static_cast<std::uint8_t>(major);
    smbios.minor = static_cast<std::uint8_t>(minor);
  }
  auto sub = [&](std::string_view name) -> base::Result<const json*> {
    const json* part = member(section, name);
    if (part != nullptr && !part->is_object()) {
      return std::unexpected(profile_error(fmt::format("smbios.{}", name), "must be an object"));
    }
    return part;
  };
  auto byte_member = [&](const json& part, std::string_view name, std::string_view where,
                         std::uint8_t& target) -> base::Result<void> {
    const json* value = member(part, name);
    if (value == nullptr) return {};
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 255) {
      return std::unexpected(profile_error(fmt::format("{}.{}", where, name), "must be 0 to 255"));
    }
    target = static_cast<std::uint8_t>(value->get<std::uint64_t>());
    return {};
  };
  MENDLY_TRY(const json* bios, sub("bios"));
  if (bios != nullptr) {
    SmbiosBios b;
    MENDLY_TRY_VOID(read_text_into(*bios, "vendor", "smbios.bios", b.vendor));
    MENDLY_TRY_VOID(read_text_into(*bios, "version", "smbios.bios", b.version));
    MENDLY_TRY_VOID(read_text_into(*bios, "release_date", "smbios.bios", b.release_date));
    MENDLY_TRY_VOID(byte_member(*bios, "major_release", "smbios.bios", b.major_release));
    MENDLY_TRY_VOID(byte_member(*bios, "minor_release", "smbios.bios", b.minor_release));
    smbios.bios = std::move(b);
  }
  MENDLY_TRY(const json* system, sub("system"));
  if (system != nullptr) {
    SmbiosSystem s;
    for (auto [name, field] : {std::pair{"manufacturer", &s.manufacturer}, {"product", &s.product},
                               {"version", &s.version}, {"serial", &s.serial}, {"sku", &s.sku},
                               {"family", &s.family}, {"uuid", &s.uuid}}) {
      MENDLY_TRY_VOID(read_text_into(*system, name, "smbios.system", *field));
    }
    smbios.system = std::move(s);
  }
  MENDLY_TRY(const json* board, sub("baseboard"));
  if (board != nullptr) {
    SmbiosBaseboard b;
    for (auto [name, field] : {std::pair{"manufacturer", &b.manufacturer}, {"product", &b.product},
                               {"version", &b.version}, {"serial", &b.serial},
                               {"asset_tag", &b.asset_tag}}) {
      MENDLY_TRY_VOID(read_text_into(*board, name, "smbios.baseboard", *field));
    }
    smbios.baseboard = std::move(b);
  }
  MENDLY_TRY(const json* chassis, sub("chassis"));
  if (chassis != nullptr) {
    SmbiosChassis c;
    for (auto [name, field] : {std::pair{"manufacturer", &c.manufacturer}, {"version", &c.version},
                               {"serial", &c.serial}, {"asset_tag", &c.asset_tag}}) {
      MENDLY_TRY_VOID(read_text_into(*chassis, name, "smbios.chassis", *field));
    }
    MENDLY_TRY_VOID(byte_member(*chassis, "type", "smbios.chassis", c.type));
    smbios.chassis = std::move(c);
  }
  out.smbios = std::move(smbios);
  return {};
}

base::Result<SimProfile> read_profile(const json& document) {
  if (!document.is_object()) return std::unexpected(profile_error("the top", "must be an object"));
  SimProfile out;
  if (const json* format = member(document, "format")) {
    if (!format->is_number_unsigned() || format->get<std::uint64_t>() != 1) {
      return std::unexpected(profile_error("format", "only format 1 is known"));
    }
  }
  for (const char* section : {"computer", "user", "known_folders", "environment", "memory", "smbios"}) {
    MENDLY_TRY_VOID(read_object(document, section));
  }
  if (const json* computer = member(document, "computer")) {
    MENDLY_TRY_VOID(read_text_into(*computer, "netbios_name", "computer", out.netbios_name));
    MENDLY_TRY_VOID(read_text_into(*computer, "dns_host_name", "computer", out.dns_host_name));
    MENDLY_TRY_VOID(read_text_into(*computer, "dns_domain", "computer", out.dns_domain));
  }
  if (const json* user = member(document, "user")) {
    MENDLY_TRY_VOID(read_text_into(*user, "name", "user", out.user_name));
    MENDLY_TRY(auto profile, optional_text(*user, "profile", "user"));
    if (profile) {
      MENDLY_TRY(out.user_profile, checked_path(*profile, "user.profile"));
    }
  }
  if (const json* windows = member(document, "windows_folder")) {
    if (!windows->is_string()) return std::unexpected(profile_error("windows_folder", "must be a text"));
    MENDLY_TRY(out.windows_folder, checked_path(windows->get_ref<const std::string&>(), "windows_folder"));
  }
  if (const json* folders = member(document, "known_folders")) {
    for (const auto& [name, value] : folders->items()) {
      const std::string at = "known_folders." + name;
      const auto folder = known_folder_from_name(name);
      if (!folder) return std::unexpected(profile_error(at, "is not a known folder"));
      if (value.is_null()) {
        out.known_folders[*folder] = std::nullopt;
      } else if (value.is_string()) {
        MENDLY_TRY(auto path, checked_path(value.get_ref<const std::string&>(), at));
        out.known_folders[*folder] = std::move(path);
      } else {
        return std::unexpected(profile_error(at, "must be a path or null"));
      }
    }
  }
  if (const json* environment = member(document, "environment")) {
    for (const auto& [name, value] : environment->items()) {
      if (name.empty() || name.find_first_of("=\0"sv) != std::string::npos) {
        return std::unexpected(profile_error("environment." + name, "is not a variable name"));
      }
      if (value.is_null()) {
        out.environment[name] = std::nullopt;
      } else if (value.is_string()) {
        out.environment[name] = value.get<std::string>();
      } else {
        return std::unexpected(profile_error("environment." + name, "must be a text or null"));
      }
    }
  }
  if (const json* languages = member(document, "ui_languages")) {
    if (!languages->is_array()) return std::unexpected(profile_error("ui_languages", "must be an array"));
    std::vector<std::string> names;
    for (const auto& name : *languages) {
      if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
        return std::unexpected(profile_error("ui_languages", "must hold non-empty texts"));
      }
      names.push_back(name.get<std::string>());
    }
    out.ui_languages_raw = ui_languages_multi_string(names);
  }
  if (const json* memory = member(document, "memory")) {
    if (const json* kib = member(*memory, "installed_kib")) {
      if (!kib->is_number_unsigned()) {
        return std::unexpected(profile_error("memory.installed_kib", "must be a number of 0 or more"));
      }
      out.installed_memory_kib = kib->get<std::uint64_t>();
    }
  }
  if (const json* smbios = member(document, "smbios")) MENDLY_TRY_VOID(read_smbios(*smbios, out));
  if (const json* registry = member(document, "registry")) {
    MENDLY_TRY(out.registry, registry_keys_from_json(*registry, "registry"));
  }
  if (const json* credentials = member(document, "credentials")) {
    if (!credentials->is_array()) return std::unexpected(profile_error("credentials", "must be an array"));
    for (std::size_t i = 0; i < credentials->size(); ++i) {
      const json& entry = (*credentials)[i];
      const std::string at = fmt::format("credentials[{}]", i);
      if (!entry.is_object()) return std::unexpected(profile_error(at, "must be an object"));
      SimCredential credential;
      MENDLY_TRY_VOID(read_text_into(entry, "target", at, credential.target));
      MENDLY_TRY_VOID(read_text_into(entry, "user", at, credential.user));
      MENDLY_TRY_VOID(read_text_into(entry, "secret", at, credential.secret));
      if (credential.target.empty()) return std::unexpected(profile_error(at, "\"target\" is missing"));
      out.credentials.push_back(std::move(credential));
    }
  }
  MENDLY_TRY_VOID(check_sim_profile(out));
  return out;
}

}  // namespace

base::Result<void> check_sim_profile(SimProfile& profile) {
  // The user's name becomes a folder name under C:\Users.
  const std::string& user = profile.user_name;
  if (user.empty() || user == "." || user == ".." ||
      user.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return std::unexpected(profile_error("user.name", "is not a usable account name"));
  }
  MENDLY_TRY(profile.windows_folder, checked_path(profile.windows_folder, "windows_folder"));
  if (!profile.user_profile.empty()) {
    MENDLY_TRY(profile.user_profile, checked_path(profile.user_profile, "user.profile"));
  }
  for (auto& [folder, path] : profile.known_folders) {
    if (path) {
      MENDLY_TRY(*path, checked_path(*path, fmt::format("known_folders.{}", known_folder_name(folder))));
    }
  }
  return {};
}

std::u16string ui_languages_multi_string(const std::vector<std::string>& names) {
  std::u16string out;
  if (names.empty()) return out;
  for (const auto& name : names) {
    out += detail::utf8_to_utf16(name);
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  return out;
}

base::Result<SimProfile> parse_sim_profile(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document) return std::unexpected(profile_error("its text", document.error().to_text()));
  // The checks above use nlohmann's non-throwing accessors after testing each type; this edge
  // keeps a missed case from escaping as an exception.
  try {
    return read_profile(*document);
  } catch (const std::exception& e) {
    return std::unexpected(profile_error("its text", e.what()));
  }
}

base::Result<SimProfile> load_sim_profile(const std::filesystem::path& file) {
  auto bytes = read_state_file(file);
  if (!bytes) {
    return std::unexpected(base::Error{
        "sim_profile_unreadable",
        fmt::format("The simulated PC's profile {} cannot be read: {}.", file.string(),
                    bytes.error().rendered())});
  }
  if (!*bytes) {
    return std::unexpected(base::Error{
        "sim_profile_unreadable",
        fmt::format("The simulated PC's profile {} does not exist.", file.string())});
  }
  return parse_sim_profile(**bytes);
}

}  // namespace mendly::platform::sim
