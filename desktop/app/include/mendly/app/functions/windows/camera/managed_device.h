#pragma once
// Whether an organization manages this PC: a DNS domain, a cloud-directory join or an active
// device-management enrollment. Reads only; a fact Windows cannot give does not hold.
#include "mendly/platform/identity.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

[[nodiscard]] bool managed_device_info(const platform::Identity& identity, const platform::Registry& registry);

}  // namespace mendly::app::functions
