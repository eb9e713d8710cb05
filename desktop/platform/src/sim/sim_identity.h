#pragma once
// Names of the simulated PC and its user, from the profile.
#include <string>

#include "mendly/platform/identity.h"

namespace mendly::platform::sim {

class SimIdentity final : public Identity {
 public:
  SimIdentity(std::string netbios, std::string dns_host, std::string dns_domain, std::string user)
      : netbios_(std::move(netbios)),
        dns_host_(std::move(dns_host)),
        dns_domain_(std::move(dns_domain)),
        user_(std::move(user)) {}

  OsResult<std::string> computer_name(ComputerNameKind kind) const override;
  OsResult<std::string> user_name() const override;

 private:
  std::string netbios_, dns_host_, dns_domain_, user_;
};

}  // namespace mendly::platform::sim
