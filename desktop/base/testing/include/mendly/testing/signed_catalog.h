#pragma once
// Catalog folders for tests of both programs, signed with the build's development key (which the
// programs' built-in trusted keys hold) or with a key nobody trusts. Functions carry POSIX shell
// scripts for the simulated PC's powershell.exe.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"

namespace mendly::test_support {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The build's development key pair from its folder (build/<preset>/catalog-keys, signing.key);
// none in a build that is given its own trusted keys, whose tests that need it are skipped.
inline std::optional<base::crypto::Ed25519KeyPair> dev_key(const std::filesystem::path& keys_folder) {
  const std::string text = read_file(keys_folder / "signing.key");
  if (text.size() < 64) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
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
  nlohmann::json record = {{"id", f.id},
                           {"kind", f.kind},
                           {"title", "T"},
                           {"summary", "S"},
                           {"platforms", f.platforms},
                           {"risk", "low"},
                           {"needs_admin", f.needs_admin},
                           {"params", f.params},
                           {"returns", nlohmann::json::object()},
                           {"timeout_sec", f.timeout_sec}};
  if (f.needs_admin_windows) record["needs_admin_windows"] = *f.needs_admin_windows;
  if (f.undo) record["undo"] = *f.undo;
  if (f.without_impl) return record;
  if (!f.script) {
    record["impl"] = {{"windows", {{"type", "builtin"}}}};
    return record;
  }
  const std::string file = f.id + ".ps1";
  write_file(scripts / file, *f.script);
  record["impl"] = {
      {"windows", {{"type", "script"}, {"file", file}, {"sha256", base::crypto::sha256_hex(*f.script)}}}};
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
  const std::string signature =
      base::json::write_compact({{"algorithm", "ed25519"},
                                 {"key_id", "dev"},
                                 {"catalog_sha256", base::crypto::sha256_hex(document)},
                                 {"signature", base::crypto::base64_encode(key.sign(document))},
                                 {"signed_at", "2024-01-01T00:00:00Z"}});
  write_file(dir / "catalog.sig.json", signature);
}

}  // namespace mendly::test_support
