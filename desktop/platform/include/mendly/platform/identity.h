#pragma once
// Identity: the names of this PC and of the user who runs the program.
// full_name(account) is NetUserGetInfo(nullptr /*this computer*/, account, 10) and its
// usri10_full_name, the buffer freed with NetApiBufferFree: the text as Windows keeps it
// ("" when the account has none); the error carries NetUserGetInfo's number.
//
// What callers rely on: each call is one system call with the buffer the callers use (256 UTF-16
// units for a computer name, 257 for the user name, zeroed); the answer is the units up to the
// first NUL, converted to UTF-8 with unpaired surrogates as U+FFFD, not trimmed. A name that
// does not fit gives error 234 (computer names) or 122 (user name), as Windows does.
//
// Win32 backend: GetComputerNameExW(ComputerNamePhysicalNetBIOS | ...PhysicalDnsHostname |
// ...PhysicalDnsDomain | ComputerNameDnsHostname | ComputerNameDnsDomain, buffer, &size); GetUserNameW(buffer, &size);
// NetUserGetInfo, NetApiBufferFree (netapi32).
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

enum class ComputerNameKind {
  physical_netbios,       // ComputerNamePhysicalNetBIOS
  physical_dns_hostname,  // ComputerNamePhysicalDnsHostname
  physical_dns_domain,    // ComputerNamePhysicalDnsDomain ("" when the PC is in no domain)
  dns_hostname,           // ComputerNameDnsHostname: the cluster's virtual name on a cluster node
  dns_domain,             // ComputerNameDnsDomain (2): the cluster's domain on a cluster node
};

inline constexpr std::size_t kComputerNameBufferUnits = 256;
inline constexpr std::size_t kUserNameBufferUnits = 257;  // UNLEN + 1

class Identity {
 public:
  virtual ~Identity() = default;

  [[nodiscard]] virtual OsResult<std::string> computer_name(ComputerNameKind kind) const = 0;
  [[nodiscard]] virtual OsResult<std::string> user_name() const = 0;
  [[nodiscard]] virtual OsResult<std::string> full_name(std::string_view account) const = 0;
};

}  // namespace mendly::platform
