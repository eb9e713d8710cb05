#pragma once
// Catalog updates: the background download of a newer signed catalog from the service, which the
// start-up takes at the next launch, and its bookkeeping (the offer's verdict, folder names,
// pruning, and the status the front end shows).
//
//   catalog-updates/<signed_at letters and digits>-<version>        a finished download
//   catalog-updates/<signed_at letters and digits>-<version>.tmp    being staged
//
// What callers rely on:
// - catalog_update_task tries each version at most once per run, whatever the outcome, and
//   keeps the outcome of a download or a failure for catalog_status; a skipped offer leaves it.
// - A download is checked completely (signature, versions, built-in tools, script hashes, the
//   loader's own load) before it gets its final name; what stays in the downloads folder after a
//   failure is the staging folder of a failed rename at most.
// - Every body is read only up to its limit, and the offer to 64 KiB. Files are written only
//   into a staging folder this attempt has created.
// - Pruning never removes the folder of the catalog in use, whose scripts the program and the
//   helper read while it runs.
// - Log lines use the target mendly_desktop_lib::core::catalog_updates.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/common/catalog.h"

namespace mendly::app::core {

struct Core;

inline constexpr std::string_view kCatalogUpdatesLog = "mendly_desktop_lib::core::catalog_updates";
inline constexpr std::string_view kCatalogDownloadsFolder = "catalog-updates";

struct Offer {
  std::string version;
  std::string signed_at;
  friend bool operator==(const Offer&, const Offer&) = default;
};

// The service's answer read strictly; other members are skipped, both fields required. A value
// of another shape names "struct Offer" as what was expected.
[[nodiscard]] std::expected<Offer, std::string> parse_offer(std::string_view bytes);

// None: download it. Otherwise the reason, tested in this order: "the offer is malformed", "it is
// the catalog in use", "it was signed at {}, not after the catalog in use ({})", "it is already
// downloaded and waits for the next launch". Current texts are empty when no catalog is loaded.
[[nodiscard]] std::optional<std::string> offer_verdict(const Offer& offer, std::string_view current_version,
                                                       std::string_view current_signed_at,
                                                       const std::filesystem::path& downloads);

// The ASCII letters and digits of `signed_at`, "-", and `version`.
[[nodiscard]] std::string catalog_update_dir_name(std::string_view signed_at, std::string_view version);

// Ids of the functions run as built-in tools on `platform` that `has_builtin` says this build
// lacks, in catalog order.
[[nodiscard]] std::vector<std::string> missing_builtins(
    const common::Catalog& catalog, common::Platform platform,
    const std::function<bool(std::string_view)>& has_builtin);

// Begins "functions/", no backslash, no empty, "." or ".." segment.
[[nodiscard]] bool is_safe_script_path(std::string_view path) noexcept;

// Removes the finished downloads after the `keep` highest names, except `spare` (the folder name
// of the catalog in use), then every folder whose name ends ".tmp". Answers the removals that
// succeeded; failures are passed over.
std::size_t prune_catalog_downloads(const std::filesystem::path& downloads, std::size_t keep,
                                    std::optional<std::string_view> spare = std::nullopt);

// The folder name of the downloaded catalog in use ("update:<name>" in its status), or none.
[[nodiscard]] std::optional<std::string> catalog_in_use_folder(const Core& core);

struct CatalogUpdateOutcome {
  enum class State { downloaded, refused, failed };
  State state = State::downloaded;
  std::string version;
  std::string reason;  // empty for downloaded
  friend bool operator==(const CatalogUpdateOutcome&, const CatalogUpdateOutcome&) = default;
};

// The process-wide slot of the last attempt of this run.
[[nodiscard]] std::optional<CatalogUpdateOutcome> last_catalog_update();
void set_last_catalog_update(std::optional<CatalogUpdateOutcome> outcome);

struct CatalogInfo {
  std::string version = "none";
  std::uint64_t functions = 0;
  std::string signed_by;
  std::string source = "none";  // "built-in", "downloaded" or "none"
  std::optional<std::string> pending;
  std::optional<CatalogUpdateOutcome> last;
  friend bool operator==(const CatalogInfo&, const CatalogInfo&) = default;
};

// The body of catalog_status. `app_data_dir` empty: the shell gave no folder, and nothing is
// pending (the current folder is not looked at).
[[nodiscard]] CatalogInfo read_catalog_status(const Core& core, const std::filesystem::path& app_data_dir);
// {"version","functions","signed_by","source","pending","last"} in that order.
[[nodiscard]] std::string write_catalog_info(const CatalogInfo& info);

struct CatalogDownloadLimits {
  std::size_t offer = 65'536;
  std::size_t catalog = 4'194'304;
  std::size_t signature = 16'384;
  std::size_t script = 262'144;
  std::size_t scripts = 400;
  std::chrono::milliseconds request_timeout{60'000};
};

struct CatalogDownloaded {
  std::string version;
};
struct CatalogSkipped {};
using CatalogCheck = std::variant<CatalogDownloaded, CatalogSkipped>;

// One attempt against the service at `server_url`, for the catalog in use given by its version
// and signing time (empty texts when none is loaded).
[[nodiscard]] std::expected<CatalogCheck, std::string> check_catalog_update(
    const std::filesystem::path& downloads, std::string_view server_url, std::string_view current_version,
    std::string_view current_signed_at, const Core& core, const CatalogDownloadLimits& limits = {});

// The task of one UpdateCatalog effect: once per version per run; logs and keeps the outcome.
void catalog_update_task(std::shared_ptr<Core> core, std::filesystem::path app_data_dir, std::string version,
                         const CatalogDownloadLimits& limits = {});

// Forgets the versions tried in this run and the last outcome (tests and a restarted program).
void reset_catalog_updates_for_tests();

}  // namespace mendly::app::core
