#pragma once
// Which catalog the desktop program uses until it ends: the built-in one, or the first
// downloaded one (highest folder name first) that loads, was signed later and is accepted.
//
// What callers rely on:
// - When the built-in catalog fails, its error is the result and no download is looked at.
// - "Signed later" compares the signature files' signed_at as text. signed_at is not covered by
//   the signature, so precedence rests on a field that is not proven; every candidate still has
//   to carry a valid signature by a trusted key.
// - Log lines use the target mendly_common::catalog_loader. Nothing on disk is changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mendly/common/catalog_loader.h"

namespace mendly::common {

inline constexpr std::string_view kCatalogLogTarget = "mendly_common::catalog_loader";

struct CatalogStatusNotLoaded {
  friend bool operator==(const CatalogStatusNotLoaded&, const CatalogStatusNotLoaded&) = default;
};
struct CatalogStatusLoaded {
  std::string version;
  std::uint64_t functions = 0;  // all of them, with or without an implementation here
  std::string signed_by;
  std::string source;  // "builtin" or "update:" and the folder's name
  friend bool operator==(const CatalogStatusLoaded&, const CatalogStatusLoaded&) = default;
};
struct CatalogStatusRejected {
  std::string reason;  // the built-in catalog's CatalogError text
  friend bool operator==(const CatalogStatusRejected&, const CatalogStatusRejected&) = default;
};
using CatalogStatus = std::variant<CatalogStatusNotLoaded, CatalogStatusLoaded, CatalogStatusRejected>;

[[nodiscard]] CatalogStatus catalog_status_loaded(const LoadedCatalog& catalog, std::string source);
// {"state":"loaded","version":...,"functions":...,"signed_by":...,"source":...} and the like.
[[nodiscard]] std::string catalog_status_json(const CatalogStatus& status);
// The log form: NotLoaded, Loaded { version: "1", functions: 3, ... }, Rejected { reason: "..." }.
[[nodiscard]] std::string catalog_status_debug(const CatalogStatus& status);

// Sub-folders of `dir` that count as downloaded catalogs (directories, links followed, names not
// ending in ".tmp"), highest name first. No folder, or one that cannot be listed: empty.
[[nodiscard]] std::vector<std::filesystem::path> list_catalog_dirs(
    const std::optional<std::filesystem::path>& dir);

// The caller's check of a downloaded catalog that loaded and is newer: a value to accept it, or
// the refusal text.
using AcceptUpdate = std::function<std::expected<void, std::string>(const LoadedCatalog&)>;

struct BestCatalog {
  LoadedCatalog catalog;
  std::string source;
};

[[nodiscard]] std::expected<BestCatalog, CatalogError> load_best_catalog(
    const CatalogLocation& builtin, const std::optional<std::filesystem::path>& updates_dir,
    Platform platform, std::string_view trusted_keys, const AcceptUpdate& accept_update);

}  // namespace mendly::common
