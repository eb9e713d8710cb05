#pragma once
// Platform: every port of the Windows facilities, built once at start (for Windows, or for a
// simulated PC) and passed down explicitly to whoever needs a port. There is no global instance.
// A member is never null in a Platform that a factory built; tests that build one by hand set
// only what the code under test uses. The members come from the list in ports.h.
#include <memory>

#include "mendly/platform/ports.h"

namespace mendly::platform {

struct Platform {
#define MENDLY_PLATFORM_MEMBER_(Type, member) std::shared_ptr<Type> member;
  MENDLY_PLATFORM_PORTS(MENDLY_PLATFORM_MEMBER_)
#undef MENDLY_PLATFORM_MEMBER_
};

}  // namespace mendly::platform
