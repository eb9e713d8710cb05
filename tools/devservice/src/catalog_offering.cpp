/*
 * Builds two kinds of signed download held in memory, a map from file name to bytes: a catalog
 * with its scripts, and a package of UI files with a manifest. In both, a JSON text is produced
 * first, signed as it stands, and stored next to its signature record. The shared-catalog path
 * reads the signing key, the shared catalog and the update's functions from disk, merges them,
 * picks a signing time and ends in the same packing step that callers can use directly with a
 * catalog of their own. Failures come back as errors, before an offering exists.
 */
#include "mendly/devservice/catalog_offering.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "mendly/catalog_tool/document_signature.h"
#include "mendly/catalog_tool/signing_key.h"

namespace mendly::devservice {

// The functions and scripts that devservice's catalog update adds to the built-in catalog.
constexpr const char* kUpdateFunctionsFolder = MENDLY_DEVSERVICE_SCENARIOS "/update";

// The signature covers the exact characters of catalog_json, so that string is stored as it came
// and not written out again from the parsed document, which could differ in spacing or key order.
// The parsed copy serves only to find the version. The two catalog entries are set after the
// scripts, so they replace scripts of the same names.
base::Result<CatalogOffering> make_catalog_offering(std::string catalog_json,
                                                    std::map<std::string, std::string> scripts,
                                                    const base::crypto::Ed25519KeyPair& key,
                                                    std::string_view key_id, base::WallTime signed_at) {
  const auto document = nlohmann::json::parse(catalog_json, nullptr, false);
  // A text that fails to parse gives a discarded value, not an exception. That is no object, so
  // the test below stops before it looks at the iterator.
  const auto version = document.is_object() ? document.find("version") : document.end();
  if (!document.is_object() || version == document.end() || !version->is_string()) {
    return std::unexpected(base::Error{.code = "bad_catalog", .message = "catalog.json names no version"});
  }
  const std::string signature = catalog_tool::signature_record(catalog_json, key, key_id, signed_at);
  const auto record = nlohmann::json::parse(signature, nullptr, false);
  // The signing time is taken from the finished record, so the offering shows the same text as the
  // signature file it carries.
  CatalogOffering offering{.version = version->get<std::string>(),
                           .signed_at = record.value("signed_at", std::string()),
                           .files = std::move(scripts)};
  offering.files["catalog.json"] = std::move(catalog_json);
  offering.files["catalog.sig.json"] = signature;
  return offering;
}

namespace {

// Binary mode matters because these bytes are hashed and served: newline translation on Windows
// would change them. An empty file gives an empty string, while none means that the file could not
// be opened.
std::optional<std::string> read_offering_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "2026-12-18T02:04:16Z" as a time; none for any other form.
std::optional<base::WallTime> offering_signed_at(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
    return std::nullopt;
  using namespace std::chrono;
  // The scan checks only the shape, so a day such as 2026-02-30 gets this far and is turned away
  // by ok().
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return base::WallTime(sys_days(date)) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

// Makes an update from the shared catalog plus the update folder's functions, signed with the key
// in keys_dir. builtin_dir matters only for the signing time: without it, or when its signature
// record gives no readable time, the clock's time stands.
base::Result<CatalogOffering> newer_shared_catalog(const std::filesystem::path& keys_dir, base::WallTime now,
                                                   const std::optional<std::filesystem::path>& builtin_dir) {
  const auto key_text = read_offering_file(keys_dir / "signing.key");
  if (!key_text)
    return std::unexpected(base::Error{.code = "bad_key", .message = "the signing key cannot be read"});
  MENDLY_TRY(auto seed, catalog_tool::parse_signing_key(*key_text));
  MENDLY_TRY(auto key, base::crypto::Ed25519KeyPair::from_seed(seed.view()));
  const auto source =
      read_offering_file(std::filesystem::path(MENDLY_DEVSERVICE_SHARED_CATALOG) / "catalog.json");
  auto document = source ? nlohmann::json::parse(*source, nullptr, false) : nlohmann::json();
  if (!document.is_object() || !document.contains("version") || !document["version"].is_string() ||
      !document.contains("functions") || !document["functions"].is_array()) {
    return std::unexpected(
        base::Error{.code = "bad_catalog", .message = "shared/catalog/catalog.json names no version"});
  }
  // The suffix sets the update's version apart from the shared catalog's: "1.4" becomes "1.4.1".
  document["version"] = document["version"].get<std::string>() + ".1";

  // The update's own functions, each script's hash filled in from the script itself.
  const std::filesystem::path update = kUpdateFunctionsFolder;
  const auto listed = read_offering_file(update / "functions.json");
  const auto added = listed ? nlohmann::json::parse(*listed, nullptr, false) : nlohmann::json();
  if (!added.is_object() || !added.contains("functions") || !added["functions"].is_array()) {
    return std::unexpected(
        base::Error{.code = "bad_catalog", .message = "the catalog update's functions.json cannot be read"});
  }
  std::map<std::string, std::string> scripts;
  // Each function is a copy, as its hash is written into it before it moves into the document. One
  // bad entry fails the whole call, so no update with part of its functions is offered.
  for (nlohmann::json function : added["functions"]) {
    const auto file = function.is_object()
                          ? function.value(nlohmann::json::json_pointer("/impl/windows/file"), std::string())
                          : std::string();
    // The name serves both as a path below the update folder and as the key in the offering, so it
    // has to start with "functions/" and hold no "..". An entry that is no object or lacks the
    // path arrives here as an empty name and fails too.
    if (file.empty() || file.find("..") != std::string::npos || !file.starts_with("functions/")) {
      return std::unexpected(
          base::Error{.code = "bad_catalog", .message = "a function of the catalog update names no script"});
    }
    const auto script = read_offering_file(update / file);
    if (!script) {
      return std::unexpected(base::Error{
          .code = "bad_catalog", .message = "the catalog update's script " + file + " cannot be read"});
    }
    function["impl"]["windows"]["sha256"] = base::crypto::sha256_hex(*script);
    scripts[file] = *script;
    document["functions"].push_back(std::move(function));
  }

  // Signed after the built-in catalog whatever the clock says, so the program never passes the
  // update over as not newer (its choice compares the two signing times).
  base::WallTime signed_at = std::chrono::floor<std::chrono::seconds>(now);
  if (builtin_dir) {
    const auto signature = read_offering_file(*builtin_dir / "catalog.sig.json");
    const auto record = signature ? nlohmann::json::parse(*signature, nullptr, false) : nlohmann::json();
    if (record.is_object() && record.contains("signed_at") && record["signed_at"].is_string()) {
      // Equal times count as too old as well. With the clock at 10:00:00.7, floored to 10:00:00,
      // and a built-in catalog signed at 10:00:00, the update gets 10:00:01. A built-in time that
      // lies in the future is passed by one second in the same way.
      if (const auto builtin_at = offering_signed_at(record["signed_at"].get<std::string>());
          builtin_at && *builtin_at >= signed_at) {
        signed_at = *builtin_at + std::chrono::seconds{1};
      }
    }
  }
  return make_catalog_offering(document.dump(), std::move(scripts), key, "dev", signed_at);
}

// The manifest lists path, hash and size of each given file, but not itself or its signature. It
// is signed before its text is moved into the offering, and both entries are set last, so they
// replace given files of the same names.
UiPackageOffering make_ui_package_offering(std::string version, std::string min_core,
                                           const std::vector<std::pair<std::string, std::string>>& files,
                                           const base::crypto::Ed25519KeyPair& key, std::string_view key_id,
                                           base::WallTime signed_at) {
  // Starts as an array so that a package without files lists [] and not null.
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
