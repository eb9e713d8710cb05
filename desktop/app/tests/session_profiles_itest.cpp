// Screen control is offered from the Windows build the simulated PCs report, read the way
// start-up reads it.
#include <gtest/gtest.h>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/app/core/windows/device_facts.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "store_fixture.h"

namespace mendly::app::core::testing {
namespace {

// Opens a core over each simulated PC and follows its Windows version from device_facts into
// core->device, and from there into the session's control_supported and the device info for the
// service. The device has to be filled in before new_session_state and build_device_info run,
// since both are given nothing but the core. A version of three parts is kept as it is, with no
// fourth part added. Each case has its own directory, so no store is shared between profiles.
TEST(SessionProfiles, ScreenControlFollowsTheProfilesWindowsBuild) {
  struct Case {
    const char* profile;
    const char* version;
    bool control;
  };
  const Case cases[] = {
      {"laptop.json", "10.0.22631.4317", true},
      {"tiny.json", "10.0.19045", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    TempDir dir;
    auto pc = platform::sim::SimPc::open_file(
        std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles" / c.profile, dir.path() / "pc");
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    const platform::Platform windows = platform::sim::make_sim_platform(**pc);
    auto core = open_core((dir.path() / "mendly.sqlite").string(), windows);
    ASSERT_TRUE(core.has_value());
    core->device = device_facts(windows);
    EXPECT_EQ(core->device.os_version, c.version);
    EXPECT_EQ(new_session_state(*core).control_supported, c.control);
    EXPECT_EQ(build_device_info(*core, "0.4.4").os_version, c.version);
  }
}

}  // namespace
}  // namespace mendly::app::core::testing
