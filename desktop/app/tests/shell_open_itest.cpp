// Pages open through the platform's shell: on the simulated PC its record says what was opened.
#include <gtest/gtest.h>

#include "mendly/app/core/web_url.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_shell.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::core {
namespace {

TEST(ShellUrlOpener, OpensTheNormalizedAddressThroughThePlatformShell) {
  mendly::test_support::TempFolder folder;
  auto pc = platform::sim::SimPcBuilder().open(folder.path());
  ASSERT_TRUE(pc);
  auto opener = shell_url_opener((*pc)->shell());
  ASSERT_TRUE(open_in_browser(*opener, "HTTPS://Mendly.Example/help"));
  const auto log = platform::sim::read_shell_log((*pc)->root());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].verb, "open");
  EXPECT_EQ(log[0].target, "https://mendly.example/help");
}

}  // namespace
}  // namespace mendly::app::core
