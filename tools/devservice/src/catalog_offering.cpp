#include "mendly/devservice/catalog_offering.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "mendly/catalog_tool/document_signature.h"
#include "mendly/catalog_tool/signing_key.h"

namespace mendly::devservice {

base::Result<CatalogOffering> make_catalog_offering(std::string catalog_json,
                                                    std::map<std::string, std::string> scripts,
                                                    const base::crypto::Ed25519KeyPair& key,
                                                    std::string_view key_id, base::WallTime signed_at) {
  const auto document = nlohmann::json::parse(catalog_json, nullptr, false);
  const auto version = document.is_object() ? document.find("version") : document.end();
  if (!document.is_object() || version == document.end() || !version->is_string()) {
    return std::unexpected(base::Error{.code = "bad_catalog", .message = "catalog.json names no version"});
  }
  const std::string signature = catalog_tool::signature_record(catalog_json, key, key_id, signed_at);
  const auto record = nlohmann::json::parse(signature, nullptr, false);
  CatalogOffering offering{.version = version->get<std::string>(),
                           .signed_at = record.value("signed_at", std::string()),
                           .files = std::move(scripts)};
  offering.files["catalog.json"] = std::move(catalog_json);
  offering.files["catalog.sig.json"] = signature;
  return offering;
}

base::Result<CatalogOffering> newer_shared_catalog(const std::filesystem::path& keys_dir,
                                                   base::WallTime now) {
  const auto read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto key_text = read(keys_dir / "signing.key");
  if (!key_text)
    return std::unexpected(base::Error{.code = "bad_key", .message = "the signing key cannot be read"});
  MENDLY_TRY(auto seed, catalog_tool::parse_signing_key(*key_text));
  MENDLY_TRY(auto key, base::crypto::Ed25519KeyPair::from_seed(seed.view()));
  const auto source = read(std::filesystem::path(MENDLY_DEVSERVICE_SHARED_CATALOG) / "catalog.json");
  auto document = source ? nlohmann::json::parse(*source, nullptr, false) : nlohmann::json();
  if (!document.is_object() || !document.contains("version") || !document["version"].is_string()) {
    return std::unexpected(
        base::Error{.code = "bad_catalog", .message = "shared/catalog/catalog.json names no version"});
  }
  document["version"] = document["version"].get<std::string>() + ".1";
  return make_catalog_offering(document.dump(), {}, key, "dev", now);
}

UiPackageOffering make_ui_package_offering(std::string version, std::string min_core,
                                           const std::vector<std::pair<std::string, std::string>>& files,
                                           const base::crypto::Ed25519KeyPair& key, std::string_view key_id,
                                           base::WallTime signed_at) {
  nlohmann::json listed = nlohmann::json::array();
  UiPackageOffering offering{.version = std::move(version), .min_core = std::move(min_core), .files = {}};
  for (const auto& [path, bytes] : files) {
    listed.push_back({{"path", path}, {"sha256", base::crypto::sha256_hex(bytes)}, {"size", bytes.size()}});
    offering.files[path] = bytes;
  }
  const nlohmann::json manifest{{"files", std::move(listed)},
                                {"format", 1},
                                {"min_core", offering.min_core},
                                {"version", offering.version}};
  std::string manifest_text = manifest.dump();
  offering.files["manifest.sig.json"] = catalog_tool::signature_record(manifest_text, key, key_id, signed_at);
  offering.files["manifest.json"] = std::move(manifest_text);
  return offering;
}

}  // namespace mendly::devservice
