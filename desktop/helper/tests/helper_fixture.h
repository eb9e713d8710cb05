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
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/common/pipe_client.h"
#include "mendly/platform/pipe_end.h"
#include "mendly/platform/sim/sim_install.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::helper::testing {

using namespace std::chrono_literals;

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A child's output up to its first line feed, read on a detached thread that owns its share of
// the pipe, so a child that never writes fails the test instead of hanging it.
inline std::string read_line_of(std::shared_ptr<platform::PipeEnd> pipe, std::chrono::milliseconds within = 20s) {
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

// The build's development key pair (build/<preset>/catalog-keys/signing.key); none in a build
// that is given its own trusted keys, whose tests that need it are skipped.
inline std::optional<base::crypto::Ed25519KeyPair> dev_key() {
  const std::string text = read_file(std::filesystem::path(MENDLY_DEV_KEYS_DIR) / "signing.key");
  if (text.size() < 64) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  auto pair = base::crypto::Ed25519KeyPair::from_seed(seed);
  if (!pair) return std::nullopt;
  return std::move(*pair);
}

// A key from a fixed seed that no build trusts.
inline base::crypto::Ed25519KeyPair untrusted_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return base::crypto::Ed25519KeyPair::from_seed(seed).value();
}

// One function of a test catalog. Its script is a POSIX shell script for the simulated
// powershell.exe; without one the function is built into the desktop program.
struct TestFunction {
  std::string id;
  std::string kind = "action";
  std::vector<std::string> platforms{"windows"};
  bool needs_admin = true;
  std::optional<bool> needs_admin_windows;
  std::optional<std::string> script = "printf '{\"done\":true}'";
  bool without_impl = false;
  nlohmann::json params = nlohmann::json{{"type", "object"}};
  std::optional<nlohmann::json> undo;
  std::uint32_t timeout_sec = 20;
};

inline nlohmann::json function_record(const TestFunction& f, const std::filesystem::path& scripts) {
  nlohmann::json record = {{"id", f.id},       {"kind", f.kind},    {"title", "T"},        {"summary", "S"},
                           {"platforms", f.platforms}, {"risk", "low"}, {"needs_admin", f.needs_admin},
                           {"params", f.params}, {"returns", nlohmann::json::object()}, {"timeout_sec", f.timeout_sec}};
  if (f.needs_admin_windows) record["needs_admin_windows"] = *f.needs_admin_windows;
  if (f.undo) record["undo"] = *f.undo;
  if (f.without_impl) return record;
  if (!f.script) {
    record["impl"] = {{"windows", {{"type", "builtin"}}}};
    return record;
  }
  const std::string file = f.id + ".ps1";
  write_file(scripts / file, *f.script);
  record["impl"] = {{"windows", {{"type", "script"}, {"file", file}, {"sha256", base::crypto::sha256_hex(*f.script)}}}};
  return record;
}

// catalog.json, catalog.sig.json and the scripts in `dir`, which is also the scripts' base.
inline void write_catalog(const std::filesystem::path& dir, const std::vector<TestFunction>& functions,
                          const base::crypto::Ed25519KeyPair& key, std::string_view version = "1.0.0") {
  nlohmann::json records = nlohmann::json::array();
  for (const auto& f : functions) records.push_back(function_record(f, dir));
  const std::string document =
      base::json::write_compact({{"format", 1}, {"version", std::string(version)}, {"functions", records}});
  write_file(dir / "catalog.json", document);
  const std::string signature = base::json::write_compact(
      {{"algorithm", "ed25519"},
       {"key_id", "dev"},
       {"catalog_sha256", base::crypto::sha256_hex(document)},
       {"signature", base::crypto::base64_encode(key.sign(document))},
       {"signed_at", "2024-01-01T00:00:00Z"}});
  write_file(dir / "catalog.sig.json", signature);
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
      if (auto written = common::write_pipe_all(*connection, bytes, 5s); !written) return "write: " + written.error().text();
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
