#pragma once
// Identity: the names of this PC and of the user who runs the program.
//
// What callers rely on: each call is one system call with the buffer the callers use (256 UTF-16
// units for a computer name, 257 for the user name, zeroed); the answer is the units up to the
// first NUL, converted to UTF-8 with unpaired surrogates as U+FFFD, not trimmed. A name that
// does not fit gives error 234 (computer names) or 122 (user name), as Windows does.
//
// Win32 backend: GetComputerNameExW(ComputerNamePhysicalNetBIOS | ...PhysicalDnsHostname |
// ...PhysicalDnsDomain, buffer, &size); GetUserNameW(buffer, &size).
#include <string>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

enum class ComputerNameKind {
  physical_netbios,       // ComputerNamePhysicalNetBIOS
  physical_dns_hostname,  // ComputerNamePhysicalDnsHostname
  physical_dns_domain,    // ComputerNamePhysicalDnsDomain ("" when the PC is in no domain)
};

inline constexpr std::size_t kComputerNameBufferUnits = 256;
inline constexpr std::size_t kUserNameBufferUnits = 257;  // UNLEN + 1

class Identity {
 public:
  virtual ~Identity() = default;

  [[nodiscard]] virtual OsResult<std::string> computer_name(ComputerNameKind kind) const = 0;
  [[nodiscard]] virtual OsResult<std::string> user_name() const = 0;
};

}  // namespace mendly::platform
