#include "sim_identity.h"

#include "utf16.h"

namespace mendly::platform::sim {
namespace {

// What the fixed buffer of the call gives: the name cut at its first NUL, or the error Windows
// reports when the name and its terminator do not fit.
OsResult<std::string> as_windows_gives(std::string_view call, const std::string& name,
                                       std::size_t buffer_units, std::uint32_t too_long) {
  std::u16string units = detail::utf8_to_utf16(name);
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  if (units.size() + 1 > buffer_units) return std::unexpected(os_error(call, too_long));
  return detail::utf16_to_utf8(units);
}

}  // namespace

OsResult<std::string> SimIdentity::computer_name(ComputerNameKind kind) const {
  const std::string* name = &netbios_;
  switch (kind) {
    case ComputerNameKind::physical_netbios: name = &netbios_; break;
    case ComputerNameKind::physical_dns_hostname: name = &dns_host_; break;
    case ComputerNameKind::physical_dns_domain: name = &dns_domain_; break;
  }
  return as_windows_gives("GetComputerNameExW", *name, kComputerNameBufferUnits,
                          win_error::more_data);
}

OsResult<std::string> SimIdentity::user_name() const {
  return as_windows_gives("GetUserNameW", user_, kUserNameBufferUnits,
                          win_error::insufficient_buffer);
}

}  // namespace mendly::platform::sim
