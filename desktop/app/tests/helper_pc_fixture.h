#pragma once
// A tiny simulated PC with Mendly installed for the helper client's tests: the real mendly-helper
// and a catalog signed with the build's development key in C:\Program Files\Mendly, a profile
// file the programs the PC starts open too, and this test process playing mendly-desktop.exe.
#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

#include "mendly/app/core/helper/helper_client.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/platform/processes.h"
#include "program_at.h"
#include "mendly/platform/sim/sim_install.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/sim/sim_services.h"
#include "mendly/testing/signed_catalog.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::core::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kDesktop = "C:\\Program Files\\Mendly\\mendly-desktop.exe";
inline constexpr std::string_view kHelper = "C:\\Program Files\\Mendly\\mendly-helper.exe";
inline constexpr std::string_view kCatalog = "C:\\Program Files\\Mendly\\catalog";


class HelperPcTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A service process the PC's SCM started for this test, by the id the SCM keeps.
    if (pc_) {
      if (auto entry = platform::sim::read_sim_service(pc_->root(), "MendlyHelper");
          entry && entry->process_id) {
        ::kill(static_cast<pid_t>(*entry->process_id), SIGKILL);
      }
    }
  }

  // The PC, with this process as the desktop program at `desktop` and, to other processes,
  // `seen_as`; Mendly's helper and catalog installed beside kDesktop.
  void open_pc(const std::map<std::string, std::string>& environment = {},
               std::optional<std::string> desktop = std::string(kDesktop),
               std::optional<std::string> seen_as = std::nullopt) {
    profile_ = folder_.path() / "profile.json";
    nlohmann::json profile = {{"format", 1},
                              {"computer", {{"netbios_name", "TINY"}, {"dns_host_name", "tiny"}}},
                              {"user", {{"name", "tester"}}},
                              {"environment", environment}};
    test_support::write_file(profile_, profile.dump());
    auto pc = platform::sim::SimPc::open_file(profile_, folder_.path() / "pc");
    ASSERT_TRUE(pc) << pc.error().message;
    pc_ = *pc;
    windows_ = platform::sim::make_sim_platform(*pc_);
    windows_.processes =
        std::make_shared<ProgramAt>(windows_.processes, std::move(desktop), std::move(seen_as));
    ASSERT_TRUE(platform::sim::install_into_pc(pc_->paths(), MENDLY_HELPER_PROGRAM, kHelper));
  }

  [[nodiscard]] std::filesystem::path real(std::string_view windows_path) const {
    return pc_->paths().to_real(windows_path).value();
  }

  // Signs `functions` into the installed catalog folder and gives it as the desktop loads it.
  std::optional<common::LoadedCatalog> install_catalog(
      const std::vector<test_support::TestFunction>& functions) {
    const auto key = test_support::dev_key(MENDLY_DEV_KEYS_DIR);
    if (!key) return std::nullopt;
    test_support::write_catalog(real(kCatalog), functions, *key);
    auto loaded = common::load_catalog_dir(
        common::catalog_location_same(real(kCatalog)), common::Platform::windows,
        test_support::read_file(std::filesystem::path(MENDLY_DEV_KEYS_DIR) / "trusted_keys.json"));
    EXPECT_TRUE(loaded) << loaded.error().text();
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
  }

  mendly::test_support::TempFolder folder_{"hpc"};
  std::filesystem::path profile_;
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
};

}  // namespace mendly::app::core::testing
