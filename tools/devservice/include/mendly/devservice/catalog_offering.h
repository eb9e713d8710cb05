#pragma once
// Signed catalogs for devservice to offer, made with catalog-tool's signing code.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"
#include "mendly/base/time.h"
#include "mendly/devservice/devservice.h"

namespace mendly::devservice {

// catalog.json as given, its signature under `key_id` at `signed_at` (RFC 3339 UTC to the
// second), and the scripts at their paths. The offer's version is the document's "version";
// error "bad_catalog" when the document has none.
[[nodiscard]] base::Result<CatalogOffering> make_catalog_offering(std::string catalog_json,
                                                                  std::map<std::string, std::string> scripts,
                                                                  const base::crypto::Ed25519KeyPair& key,
                                                                  std::string_view key_id,
                                                                  base::WallTime signed_at);

// The catalog update a service run by hand offers: the repository's shared/catalog, its version
// followed by ".1", with the functions of tools/devservice/scenarios/update (functions.json and
// their scripts, each script's sha256 filled in), signed with the signing key file in `keys_dir`
// (catalog-tool keygen's signing.key, key id "dev") at `now`, or one second after the built-in
// catalog's signature in `builtin_dir` when that is not earlier, so that the program's choice of
// the newer catalog never rests on the clock. Error "bad_catalog" or the key's own error.
[[nodiscard]] base::Result<CatalogOffering> newer_shared_catalog(
    const std::filesystem::path& keys_dir, base::WallTime now,
    const std::optional<std::filesystem::path>& builtin_dir = std::nullopt);

// manifest.json {"format":1,"version","min_core","files":[{"path","sha256","size"}]} listing
// `files` in their order, its signature, and the files.
[[nodiscard]] UiPackageOffering make_ui_package_offering(
    std::string version, std::string min_core, const std::vector<std::pair<std::string, std::string>>& files,
    const base::crypto::Ed25519KeyPair& key, std::string_view key_id, base::WallTime signed_at);

}  // namespace mendly::devservice
