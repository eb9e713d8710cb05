/*
 * Turns the "smbios" section of a profile into what the simulated PC's firmware reports.
 * read_smbios runs while the profile is read and leaves either raw bytes or a set of described
 * structures in the SimProfile; make_sim_firmware later passes that to build_smbios_table and
 * gives the finished bytes to SimFirmware. The profile must therefore be filled in before the
 * firmware is made. Reading stops at the first bad member, with an error that names its path.
 */
#include "sim_firmware.h"

#include <fmt/format.h>

#include <cstdio>

#include "profile_json.h"
#include "sim_backend.h"
#include "smbios_builder.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// A member that is absent counts as success and leaves target untouched, so the default of the
// record's field stands.
base::Result<void> read_byte(const json& part, std::string_view name, std::string_view where,
                             std::uint8_t& target) {
  const json* value = find_member(part, name);
  if (value == nullptr) return {};
  // The range is checked at 64 bits before narrowing, so 256 is refused instead of wrapping to 0.
  // Negative numbers, fractions and texts already fail the unsigned test.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 255) {
    return std::unexpected(profile_error(member_path(where, name), "must be 0 to 255"));
  }
  target = static_cast<std::uint8_t>(value->get<std::uint64_t>());
  return {};
}

// One structure of the table: an object of text members, each read into its field.
template <typename Record>
base::Result<std::optional<Record>> read_structure(
    const json& section, std::string_view name, std::string_view where,
    std::initializer_list<std::pair<std::string_view, std::string Record::*>> texts,
    std::initializer_list<std::pair<std::string_view, std::uint8_t Record::*>> bytes = {}) {
  const json* part = find_member(section, name);
  // An empty optional means the profile does not describe this structure. An empty object is
  // different: it yields a Record that holds its default values.
  if (part == nullptr) return std::optional<Record>{};
  const std::string at = member_path(where, name);
  if (!part->is_object()) return std::unexpected(profile_error(at, "must be an object"));
  // Names are checked against both lists before any value is read, so a misspelt member is
  // reported instead of silently leaving its field at the default.
  for (const auto& [member, value] : part->items()) {
    const bool known = std::ranges::find(texts, std::string_view(member),
                                         [](const auto& t) { return t.first; }) != texts.end() ||
                       std::ranges::find(bytes, std::string_view(member),
                                         [](const auto& b) { return b.first; }) != bytes.end();
    if (!known) return std::unexpected(profile_error(member_path(at, member), "is not a known member"));
  }
  Record record;
  // Each pair couples a JSON name with a pointer to member, and record.*field picks the field to
  // fill. Supporting another member only takes another pair in the caller's list.
  for (const auto& [member, field] : texts) MENDLY_TRY_VOID(read_text_into(*part, member, at, record.*field));
  for (const auto& [member, field] : bytes) MENDLY_TRY_VOID(read_byte(*part, member, at, record.*field));
  return std::optional<Record>{std::move(record)};
}

// The section has two exclusive forms: the whole table as hexadecimal text, or a version with up
// to four described structures. Both are gathered in a local SmbiosProfile that reaches out only
// on success.
base::Result<void> read_smbios(const json& section, std::string_view where, SimProfile& out) {
  SmbiosProfile smbios;
  if (const json* raw = find_member(section, "raw_hex")) {
    // Raw bytes must stand alone: a "bios" or "version" beside "raw_hex" is an error, since it
    // would otherwise be ignored.
    MENDLY_TRY_VOID(only_members(section, where, {"raw_hex"}));
    const std::string at = member_path(where, "raw_hex");
    if (!raw->is_string()) return std::unexpected(profile_error(at, "must be a text"));
    auto bytes = from_hex(raw->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(profile_error(at, "is not hexadecimal"));
    smbios.raw = std::move(*bytes);
    out.smbios = std::move(smbios);
    return {};
  }
  MENDLY_TRY_VOID(only_members(section, where, {"version", "bios", "system", "baseboard", "chassis"}));
  if (const json* version = find_member(section, "version")) {
    unsigned major = 0, minor = 0;
    // Both numbers must convert and fit a byte: "3.4" gives 3 and 4, "3" converts only one number
    // and is refused, and "300.1" converts but fails the range check.
    if (!version->is_string() ||
        std::sscanf(version->get_ref<const std::string&>().c_str(), "%u.%u", &major, &minor) != 2 ||
        major > 255 || minor > 255) {
      return std::unexpected(profile_error(member_path(where, "version"), "must be a text such as \"3.4\""));
    }
    smbios.major = static_cast<std::uint8_t>(major);
    smbios.minor = static_cast<std::uint8_t>(minor);
  }
  // Each of the four structures is optional on its own; one that is left out stays an empty
  // optional in smbios.
  MENDLY_TRY(smbios.bios, read_structure<SmbiosBios>(section, "bios", where,
                                                     {{"vendor", &SmbiosBios::vendor},
                                                      {"version", &SmbiosBios::version},
                                                      {"release_date", &SmbiosBios::release_date}},
                                                     {{"major_release", &SmbiosBios::major_release},
                                                      {"minor_release", &SmbiosBios::minor_release}}));
  MENDLY_TRY(smbios.system, read_structure<SmbiosSystem>(section, "system", where,
                                                         {{"manufacturer", &SmbiosSystem::manufacturer},
                                                          {"product", &SmbiosSystem::product},
                                                          {"version", &SmbiosSystem::version},
                                                          {"serial", &SmbiosSystem::serial},
                                                          {"sku", &SmbiosSystem::sku},
                                                          {"family", &SmbiosSystem::family},
                                                          {"uuid", &SmbiosSystem::uuid}}));
  MENDLY_TRY(smbios.baseboard,
             read_structure<SmbiosBaseboard>(section, "baseboard", where,
                                             {{"manufacturer", &SmbiosBaseboard::manufacturer},
                                              {"product", &SmbiosBaseboard::product},
                                              {"version", &SmbiosBaseboard::version},
                                              {"serial", &SmbiosBaseboard::serial},
                                              {"asset_tag", &SmbiosBaseboard::asset_tag}}));
  MENDLY_TRY(smbios.chassis, read_structure<SmbiosChassis>(section, "chassis", where,
                                                           {{"manufacturer", &SmbiosChassis::manufacturer},
                                                            {"version", &SmbiosChassis::version},
                                                            {"serial", &SmbiosChassis::serial},
                                                            {"asset_tag", &SmbiosChassis::asset_tag}},
                                                           {{"type", &SmbiosChassis::type}}));
  // Assigned last, so a section that fails halfway leaves out.smbios as it was.
  out.smbios = std::move(smbios);
  return {};
}

// The table has static storage, which keeps the span returned by sim_firmware_sections valid for
// the life of the program.
constexpr ProfileSection kFirmwareSections[] = {{"smbios", &read_smbios}};

}  // namespace

std::span<const ProfileSection> sim_firmware_sections() {
  return kFirmwareSections;
}

base::Result<std::shared_ptr<Firmware>> make_sim_firmware(SimBuild& build) {
  const SimProfile& p = build.profile;
  std::optional<std::vector<std::uint8_t>> smbios;
  // Without an "smbios" section the optional stays empty, and SimFirmware then answers
  // smbios_table with not_found instead of an empty table. A section that is present but has no
  // members still gets a table built.
  if (p.smbios) smbios = build_smbios_table(*p.smbios);
  return std::make_shared<SimFirmware>(std::move(smbios), p.installed_memory_kib);
}

}  // namespace mendly::platform::sim
