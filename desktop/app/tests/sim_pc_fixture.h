#pragma once
// Small simulated PCs built in a test, each in its own folder under one temporary folder, handed
// out as the Platform the program's code reads them through.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_profile.h"
#include "mendly/platform/sim/sim_platform.h"
#include "store_fixture.h"

namespace mendly::app::core::testing {

class SimPcTest : public ::testing::Test {
 protected:
  // The ports stay valid after the SimPc itself is gone.
  [[nodiscard]] platform::Platform open_pc(const platform::sim::SimPcBuilder& builder) {
    auto pc = open_sim(builder);
    return pc ? platform::sim::make_sim_platform(*pc) : platform::Platform{};
  }

  // The PC itself, for tests that steer its slow probes.
  [[nodiscard]] std::shared_ptr<platform::sim::SimPc> open_sim(const platform::sim::SimPcBuilder& builder) {
    auto pc = builder.open(dir_.path() / std::to_string(++count_));
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      return nullptr;
    }
    return *pc;
  }

  // A PC from a profile's JSON text, for tests that write the profile out.
  [[nodiscard]] platform::Platform open_profile(const std::string& text) {
    auto profile = platform::sim::parse_sim_profile(text);
    if (!profile) {
      ADD_FAILURE() << profile.error().message;
      return {};
    }
    auto pc = platform::sim::SimPc::open(std::move(*profile), dir_.path() / std::to_string(++count_));
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      return {};
    }
    return platform::sim::make_sim_platform(**pc);
  }

  // The default profile, the lived-in laptop of sim/profiles.
  [[nodiscard]] std::shared_ptr<platform::sim::SimPc> open_laptop() {
    auto pc = platform::sim::SimPc::open_file(
        std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json",
        dir_.path() / std::to_string(++count_));
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      return nullptr;
    }
    return *pc;
  }

 private:
  TempDir dir_;
  int count_ = 0;
};

}  // namespace mendly::app::core::testing
