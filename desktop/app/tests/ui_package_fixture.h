#pragma once
// Signed front-end packages written into an application-data folder, and the mutations the
// package store must refuse. Keys come from a fixed seed; the signature is catalog-tool's own
// record, as the release tooling writes it. The benchmarks build their packages with it too.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/app/shell/ui_package.h"
#include "mendly/base/crypto.h"
#include "mendly/catalog_tool/document_signature.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::testing {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline const base::crypto::Ed25519KeyPair& package_key() {
  static const auto key = [] {
    const std::vector<std::uint8_t> seed(32, 0x5a);
    return base::crypto::Ed25519KeyPair::from_seed(seed).value();
  }();
  return key;
}

// The trusted-key text that accepts package_key() under the id "test".
inline std::string package_trusted_keys() {
  return nlohmann::json{{"test", base::crypto::base64_encode(package_key().public_key())}}.dump();
}

// One package: its files and manifest fields, changed by the mutators before write().
class UiPackageBuilder {
 public:
  explicit UiPackageBuilder(std::string version) : version_(version), manifest_version_(std::move(version)) {
    files_["index.html"] = "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script>";
    files_["assets/app.js"] = "document.body.dataset.ready = '1';";
  }

  UiPackageBuilder& file(std::string path, std::string bytes) {
    files_[std::move(path)] = std::move(bytes);
    return *this;
  }
  UiPackageBuilder& without(const std::string& path) {
    files_.erase(path);
    return *this;
  }
  UiPackageBuilder& format(std::uint64_t value) {
    format_ = value;
    return *this;
  }
  UiPackageBuilder& min_core(std::string value) {
    min_core_ = std::move(value);
    return *this;
  }
  // The version the manifest names (the folder keeps the builder's).
  UiPackageBuilder& manifest_version(std::string value) {
    manifest_version_ = std::move(value);
    return *this;
  }
  UiPackageBuilder& upper_case_hashes() {
    upper_case_ = true;
    return *this;
  }
  // A manifest entry for a path, with the hash of `bytes`, whose file is not written.
  UiPackageBuilder& listed_only(std::string path, std::string bytes) {
    listed_only_[std::move(path)] = std::move(bytes);
    return *this;
  }
  // Rewrites the manifest's JSON after it is built and before it is signed.
  UiPackageBuilder& edit_manifest(std::function<void(nlohmann::json&)> edit) {
    edit_ = std::move(edit);
    return *this;
  }
  // Keys other than package_key() sign it.
  UiPackageBuilder& signed_by(std::uint8_t seed_byte) {
    seed_byte_ = seed_byte;
    return *this;
  }

  [[nodiscard]] std::string manifest_text() const {
    nlohmann::json files = nlohmann::json::array();
    const auto entry = [this](const std::string& path, const std::string& bytes) {
      std::string hash = base::crypto::sha256_hex(bytes);
      if (upper_case_) {
        for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return nlohmann::json{{"path", path}, {"sha256", hash}, {"size", bytes.size()}};
    };
    for (const auto& [path, bytes] : files_) files.push_back(entry(path, bytes));
    for (const auto& [path, bytes] : listed_only_) files.push_back(entry(path, bytes));
    nlohmann::json manifest{
        {"format", format_}, {"version", manifest_version_}, {"min_core", min_core_}, {"files", files}};
    if (edit_) edit_(manifest);
    return manifest.dump(2);
  }

  // Writes ui-packages/<folder> (the version unless given) under `app_data_dir`; answers it.
  std::filesystem::path write(const std::filesystem::path& app_data_dir, std::string folder = {}) const {
    const std::filesystem::path dir =
        app_data_dir / shell::kUiPackagesFolder / (folder.empty() ? version_ : folder);
    const std::string manifest = manifest_text();
    write_bytes(dir / shell::kUiManifestFile, manifest);
    const std::vector<std::uint8_t> seed(32, seed_byte_);
    const auto key = base::crypto::Ed25519KeyPair::from_seed(seed).value();
    write_bytes(dir / shell::kUiManifestSignatureFile,
                catalog_tool::signature_record(manifest, key, "test",
                                               base::WallTime{std::chrono::seconds{1'750'000'000}}));
    for (const auto& [path, bytes] : files_) write_bytes(dir / path, bytes);
    return dir;
  }

  [[nodiscard]] const std::map<std::string, std::string>& files() const { return files_; }

 private:
  std::string version_;
  std::string manifest_version_;
  std::uint64_t format_ = 1;
  std::string min_core_ = "0.4.0";
  bool upper_case_ = false;
  std::uint8_t seed_byte_ = 0x5a;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> listed_only_;
  std::function<void(nlohmann::json&)> edit_;
};

}  // namespace mendly::app::testing
