#pragma once
// What the helper's tests share: catalogs signed with the build's development key (the one the
// helper's built-in trusted keys hold) or with a key nobody trusts, a tiny simulated PC opened
// from a profile file (so the programs it starts open the same PC), and a client of its pipes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/common/pipe_client.h"
#include "mendly/platform/pipe_end.h"
#include "mendly/platform/sim/sim_install.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/signed_catalog.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::helper::testing {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TestFunction;
using test_support::untrusted_key;
using test_support::write_catalog;
using test_support::write_file;

// A child's output up to its first line feed, read on a detached thread that owns its share of
// the pipe, so a child that never writes fails the test instead of hanging it.
inline std::string read_line_of(std::shared_ptr<platform::PipeEnd> pipe,
                                std::chrono::milliseconds within = 20s) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto done = result->get_future();
  std::thread([pipe = std::move(pipe), result] {
    std::string text;
    std::byte buffer[4096];
    while (text.find('\n') == std::string::npos) {
      auto n = pipe->read(buffer);
      if (!n || *n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer), *n);
    }
    result->set_value(std::move(text));
  }).detach();
  if (done.wait_for(within) != std::future_status::ready) return "<no line in time>";
  return done.get();
}

// The build's development key; see signed_catalog.h.
inline std::optional<base::crypto::Ed25519KeyPair> dev_key() {
  return test_support::dev_key(MENDLY_DEV_KEYS_DIR);
}

// A profile file: the tiny PC with `environment` added.
inline std::filesystem::path write_profile(const std::filesystem::path& file,
                                           const std::map<std::string, std::string>& environment) {
  nlohmann::json profile = {{"format", 1},
                            {"computer", {{"netbios_name", "TINY"}, {"dns_host_name", "tiny"}}},
                            {"user", {{"name", "tester"}}},
                            {"environment", environment}};
  write_file(file, profile.dump());
  return file;
}

inline constexpr std::string_view kInstallFolder = "C:\\Program Files\\Mendly";
// The pipe the tests serve the helper on.
inline constexpr std::string_view kPipe = "\\\\.\\pipe\\mendly-helper-test";

inline constexpr std::string_view kCatalogFolder = "C:\\Program Files\\Mendly\\catalog";

class HelperPcTest : public ::testing::Test {
 protected:
  void open_pc(const std::map<std::string, std::string>& environment = {}) {
    profile_ = write_profile(folder_.path() / "profile.json", environment);
    auto pc = platform::sim::SimPc::open_file(profile_, folder_.path() / "pc");
    ASSERT_TRUE(pc) << pc.error().message;
    pc_ = *pc;
    windows_ = platform::sim::make_sim_platform(*pc_);
  }

  [[nodiscard]] std::filesystem::path real(std::string_view windows_path) const {
    return pc_->paths().to_real(windows_path).value();
  }

  // Signs `functions` with the development key into the PC's catalog folder.
  void write_dev_catalog(const std::vector<TestFunction>& functions, std::string_view version = "1.0.0") {
    const auto key = dev_key();
    if (!key) GTEST_SKIP() << "this build has no development key to sign with";
    write_catalog(real(kCatalogFolder), functions, *key, version);
  }

  // The real program, installed on the PC at `windows_path`.
  void install(const std::filesystem::path& program, std::string_view windows_path) {
    ASSERT_TRUE(platform::sim::install_into_pc(pc_->paths(), program, windows_path));
  }

  // Until a server serves the PC's pipe `name`, within 10 s.
  bool wait_served(std::string_view name) {
    for (int i = 0; i < 1000; ++i) {
      if (windows_.named_pipes->wait_for_room(name, 1ms)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // One exchange as a client of the PC's pipe `name`: `bytes` out, one line back.
  std::string exchange(std::string_view name, std::string_view bytes, std::chrono::milliseconds wait = 30s) {
    auto connection = common::connect_pipe(*windows_.named_pipes, name, 5s);
    if (!connection) return "connect: " + connection.error().text();
    if (!bytes.empty()) {
      if (auto written = common::write_pipe_all(*connection, bytes, 5s); !written)
        return "write: " + written.error().text();
    }
    auto line = common::read_pipe_line(*connection, common::kHelperReplyMaxBytes, wait);
    if (!line) return "read: " + line.error().text();
    return *line;
  }

  mendly::test_support::TempFolder folder_{"hlp"};
  std::filesystem::path profile_;
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
};

}  // namespace mendly::helper::testing
