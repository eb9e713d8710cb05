#pragma once
// Names of the simulated PC and its user, from the profile.
#include <string>

#include "mendly/platform/identity.h"

namespace mendly::platform::sim {

class SimIdentity final : public Identity {
 public:
  SimIdentity(std::string netbios, std::string dns_host, std::string dns_domain, std::string user,
              std::string full_name)
      : netbios_(std::move(netbios)),
        dns_host_(std::move(dns_host)),
        dns_domain_(std::move(dns_domain)),
        user_(std::move(user)),
        full_name_(std::move(full_name)) {}

  OsResult<std::string> computer_name(ComputerNameKind kind) const override;
  OsResult<std::string> user_name() const override;
  // The profile's user.full_name for its own account; NERR_UserNotFound (2221) for any other.
  OsResult<std::string> full_name(std::string_view account) const override;

 private:
  std::string netbios_, dns_host_, dns_domain_, user_, full_name_;
};

}  // namespace mendly::platform::sim
