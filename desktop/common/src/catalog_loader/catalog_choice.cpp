/*
 * Chooses the catalog a program works with and renders its status as JSON or as debug text. The
 * built-in catalog is loaded first and must load, for its signed_at is the mark an update has to
 * beat. The update folders are then tried in descending name order, and the first that loads, is
 * newer and is accepted wins. A failing update is logged and skipped.
 */
#include "mendly/common/catalog_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::common {

// The count takes in every function of the catalog, also those without an implementation for this
// platform, since loading does not remove them.
CatalogStatus catalog_status_loaded(const LoadedCatalog& catalog, std::string source) {
  return CatalogStatusLoaded{catalog.catalog.version, catalog.catalog.functions.size(), catalog.signed_by,
                             std::move(source)};
}

std::string catalog_status_json(const CatalogStatus& status) {
  base::json::ObjectWriter out;
  if (const auto* loaded = std::get_if<CatalogStatusLoaded>(&status)) {
    out.field("state", "loaded")
        .field("version", loaded->version)
        .field("functions", nlohmann::json(loaded->functions))
        .field("signed_by", loaded->signed_by)
        .field("source", loaded->source);
  } else if (const auto* rejected = std::get_if<CatalogStatusRejected>(&status)) {
    out.field("state", "rejected").field("reason", rejected->reason);
  } else {
    out.field("state", "not_loaded");
  }
  return std::move(out).finish();
}

std::string catalog_status_debug(const CatalogStatus& status) {
  if (const auto* loaded = std::get_if<CatalogStatusLoaded>(&status)) {
    return fmt::format("Loaded {{ version: {}, functions: {}, signed_by: {}, source: {} }}",
                       base::text::debug_quote(loaded->version), loaded->functions,
                       base::text::debug_quote(loaded->signed_by), base::text::debug_quote(loaded->source));
  }
  if (const auto* rejected = std::get_if<CatalogStatusRejected>(&status)) {
    return fmt::format("Rejected {{ reason: {} }}", base::text::debug_quote(rejected->reason));
  }
  return "NotLoaded";
}

std::vector<std::filesystem::path> list_catalog_dirs(const std::optional<std::filesystem::path>& dir) {
  std::vector<std::filesystem::path> out;
  if (!dir) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // A step that fails ends the listing, and the folders found so far are still returned.
    if (ec) break;
    const auto& path = it->path();
    // A separate error code, so that an entry that cannot be examined is skipped without looking
    // like a failure of the iterator.
    std::error_code status_ec;
    const auto status = std::filesystem::status(path, status_ec);  // follows links
    if (status_ec || !std::filesystem::is_directory(status)) continue;
    if (path.native().ends_with(".tmp")) continue;
    out.push_back(path);
  }
  // Names compare as text, not as numbers: 9 comes ahead of 10 in the descending result.
  std::sort(out.begin(), out.end());
  std::reverse(out.begin(), out.end());
  return out;
}

std::expected<BestCatalog, CatalogError> load_best_catalog(
    const CatalogLocation& builtin, const std::optional<std::filesystem::path>& updates_dir,
    Platform platform, std::string_view trusted_keys, const AcceptUpdate& accept_update) {
  auto built_in = load_catalog_dir(builtin, platform, trusted_keys);
  if (!built_in) return std::unexpected(std::move(built_in).error());

  // Candidates are compared with the built-in catalog, not with one another: once one passes, the
  // folders after it are not looked at, even if their signed_at is greater.
  for (const auto& dir : list_catalog_dirs(updates_dir)) {
    const std::string name = path_text(dir.filename());
    auto candidate = load_catalog_dir(catalog_location_same(dir), platform, trusted_keys);
    if (!candidate) {
      base::log::warn(kCatalogLogTarget, "catalog update {} is not valid: {}", name,
                      candidate.error().text());
      continue;
    }
    // Text order, not time order: signed_at is never parsed.
    if (!(candidate->signed_at > built_in->signed_at)) {
      base::log::info(kCatalogLogTarget, "catalog update {} is not newer than the built-in catalog; ignored",
                      name);
      continue;
    }
    // Asked last, so the callback sees only updates that loaded and are newer; an empty callback
    // accepts them.
    if (accept_update) {
      if (auto accepted = accept_update(*candidate); !accepted) {
        base::log::warn(kCatalogLogTarget, "catalog update {} refused: {}", name, accepted.error());
        continue;
      }
    }
    return BestCatalog{std::move(*candidate), "update:" + name};
  }
  return BestCatalog{std::move(*built_in), "builtin"};
}

}  // namespace mendly::common
