// The facts and the user's own names of the lived-in laptop profile, read the way start-up reads
// them.
#include <gtest/gtest.h>

#include "mendly/app/core/windows/device_facts.h"
#include "mendly/app/core/windows/own_names.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "store_fixture.h"

namespace mendly::app::core {
namespace {

class LaptopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pc = platform::sim::SimPc::open_file(
        std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json", dir_.path());
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    windows_ = platform::sim::make_sim_platform(**pc);
  }

  testing::TempDir dir_;
  platform::Platform windows_;
};

TEST_F(LaptopTest, DeviceFacts) {
  const DeviceFacts facts = device_facts(windows_);
  EXPECT_EQ(facts.memory_gb, 16u);
  EXPECT_EQ(facts.model, "Northwind Aero 14 Gen 3");
  EXPECT_EQ(facts.os_version, "10.0.22631.4317");
  EXPECT_EQ(facts.cpu, "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz");
  // sha256 of "mendly-hardware-id-v1\n" and the profile's MachineGuid.
  EXPECT_EQ(facts.hardware_id, "d01bf529216cb491f6ddee90e8488f19f4719f7181bad8bf2a62f3ccac835e1b");
}

TEST_F(LaptopTest, OwnNames) {
  const OwnNames names = local_private_names(windows_);
  EXPECT_EQ(names.user_name, "ana");
  EXPECT_EQ(names.profile_path, "C:\\Users\\ana");
  EXPECT_EQ(names.netbios_name, "ANA-LAPTOP");
  EXPECT_EQ(names.dns_name, std::nullopt) << "ana-laptop is the NetBIOS name in lower case";
  EXPECT_EQ(names.serial_number, "NW3K7QF2");
}

}  // namespace
}  // namespace mendly::app::core
