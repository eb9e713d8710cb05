#pragma once
// The simulated user's process environment: the variables Windows gives a program the user
// starts (derived from the profile's user, computer and Windows folder), then the profile's own
// "environment" entries on top.
#include <string>
#include <utility>
#include <vector>

#include "mendly/platform/environment.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The user's profile folder (C:\Users\<name> unless the profile says otherwise).
std::string user_profile_folder(const SimProfile& profile);

Variables derive_environment(const SimProfile& profile);

class SimEnvironment final : public Environment {
 public:
  explicit SimEnvironment(Variables variables) : variables_(std::move(variables)) {}

  std::optional<std::string> get(std::string_view name) const override;
  std::vector<std::pair<std::string, std::string>> variables() const override { return variables_; }

 private:
  Variables variables_;
};

}  // namespace mendly::platform::sim
