/*
 * Answers the name queries of the simulated PC from texts in the profile, with the length limits
 * and error codes of the Windows calls. The "computer" and "user" readers fill the SimProfile, and
 * make_sim_identity then copies the names into a SimIdentity. Limits are applied at each query and
 * not while reading, so an overlong name loads and fails only when asked for.
 */
#include "sim_identity.h"

#include "mendly/base/text.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "utf16.h"

namespace mendly::platform::sim {
namespace {

// What the fixed buffer of the call gives: the name cut at its first NUL, or the error Windows
// reports when the name and its terminator do not fit.
OsResult<std::string> as_windows_gives(std::string_view call, const std::string& name,
                                       std::size_t buffer_units, std::uint32_t too_long) {
  // Lengths are counted in UTF-16 units, as the Windows buffers are: a character outside the basic
  // plane takes two units, whatever its length in UTF-8.
  std::u16string units = detail::utf8_to_utf16(name);
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  // The added unit is the terminator, so a buffer of 16 units holds a name of at most 15.
  if (units.size() + 1 > buffer_units) return std::unexpected(os_error(call, too_long));
  return detail::utf16_to_utf8(units);
}

}  // namespace

OsResult<std::string> SimIdentity::computer_name(ComputerNameKind kind) const {
  // Starting from the NetBIOS name keeps the pointer valid for a kind that the switch does not
  // list.
  const std::string* name = &netbios_;
  switch (kind) {
    case ComputerNameKind::physical_netbios:
      name = &netbios_;
      break;
    case ComputerNameKind::physical_dns_hostname:
    case ComputerNameKind::dns_hostname:  // the simulated PC is no cluster node
      name = &dns_host_;
      break;
    case ComputerNameKind::physical_dns_domain:
    case ComputerNameKind::dns_domain:
      name = &dns_domain_;
      break;
  }
  // A name that is too long gives more_data here but insufficient_buffer in user_name; callers
  // that tell the codes apart rely on this difference.
  return as_windows_gives("GetComputerNameExW", *name, kComputerNameBufferUnits, win_error::more_data);
}

OsResult<std::string> SimIdentity::user_name() const {
  return as_windows_gives("GetUserNameW", user_, kUserNameBufferUnits, win_error::insufficient_buffer);
}

OsResult<std::string> SimIdentity::full_name(std::string_view account) const {
  // Only ASCII letters are folded: "ANNA" finds "anna", while accented letters must match exactly.
  if (!base::text::equals_ignore_ascii_case(account, user_)) {
    return std::unexpected(os_error("NetUserGetInfo", 2221 /*NERR_UserNotFound*/));
  }
  return full_name_;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

// The names go straight into out, so those read before a failing member remain set when the error
// is returned.
base::Result<void> read_computer(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"netbios_name", "dns_host_name", "dns_domain"}));
  MENDLY_TRY_VOID(read_text_into(section, "netbios_name", where, out.netbios_name));
  MENDLY_TRY_VOID(read_text_into(section, "dns_host_name", where, out.dns_host_name));
  MENDLY_TRY_VOID(read_text_into(section, "dns_domain", where, out.dns_domain));
  return {};
}

// The user's profile folder is checked with the other paths by check_sim_profile.
base::Result<void> read_user(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"name", "full_name", "profile"}));
  MENDLY_TRY_VOID(read_text_into(section, "name", where, out.user_name));
  MENDLY_TRY_VOID(read_text_into(section, "full_name", where, out.user_full_name));
  MENDLY_TRY(auto profile, optional_text(section, "profile", where));
  // Without a "profile" member out.user_profile keeps its earlier value; a given one must pass
  // checked_path before it is stored.
  if (profile) {
    MENDLY_TRY(out.user_profile, checked_path(*profile, member_path(where, "profile")));
  }
  return {};
}

constexpr ProfileSection kIdentitySections[] = {{"computer", &read_computer}, {"user", &read_user}};

}  // namespace

std::span<const ProfileSection> sim_identity_sections() {
  return kIdentitySections;
}

base::Result<std::shared_ptr<Identity>> make_sim_identity(SimBuild& build) {
  const SimProfile& p = build.profile;
  return std::make_shared<SimIdentity>(p.netbios_name, p.dns_host_name, p.dns_domain, p.user_name,
                                       p.user_full_name);
}

}  // namespace mendly::platform::sim
