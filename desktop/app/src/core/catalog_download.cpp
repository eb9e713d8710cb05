// The download of a newer catalog offered by the service, checked completely before it gets the
// name under which the next start finds it.
#include <fmt/format.h>

#include <fmt/ranges.h>
#include <algorithm>

#include <mutex>

#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/download_files.h"
#include "mendly/app/core/tls/limited_get.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/catalog_signature.h"

namespace mendly::app::core {
namespace {

// Guards the list of versions already attempted. The list lasts as long as the process, so a
// restart allows a new attempt.
std::mutex g_tried_catalogs_mutex;
std::vector<std::string> g_tried_catalogs;

struct CatalogScript {
  std::string file;
  std::string sha256;
};

// Every script entry of the platform, in catalog order; a file shared by functions comes once
// per function.
std::vector<CatalogScript> collect_platform_scripts(const common::Catalog& catalog,
                                                    common::Platform platform) {
  std::vector<CatalogScript> scripts;
  for (const auto& function : catalog.functions) {
    const common::Impl* impl = common::impl_for(function, platform);
    if (impl == nullptr) continue;
    // Other kinds of implementation name no script file, so they add nothing to the download.
    if (const auto* script = std::get_if<common::ScriptImpl>(impl)) {
      scripts.push_back(CatalogScript{.file = script->file, .sha256 = script->sha256});
    }
  }
  return scripts;
}

// Fetches one file and returns its body, which limit bounds in size. A failed request gives the
// transport's text, and an answer outside 200 to 299 gives the address and status, so an error
// page is not taken for file content.
std::expected<std::string, std::string> catalog_http_get(const HttpClient& client, const std::string& url,
                                                         std::size_t limit,
                                                         const CatalogDownloadLimits& limits) {
  auto got = limited_get(
      client, LimitedGet{.url = url, .limit = limit, .headers = {}, .timeout = limits.request_timeout});
  if (!got) return std::unexpected(std::move(got).error().text);
  if (got->status < 200 || got->status > 299) {
    return std::unexpected(fmt::format("{}: status {}", url, http_status_text(got->status)));
  }
  return std::move(got->body);
}

// Steps a to c of the staging, and the folder's final name.
std::expected<void, std::string> stage_catalog(const HttpClient& client, const std::string& offer_url,
                                               const std::filesystem::path& staging,
                                               const std::vector<CatalogScript>& scripts,
                                               const std::string& catalog_bytes, const std::string& signature,
                                               const Core& core, const CatalogDownloadLimits& limits) {
  // The scripts come first and the two catalog files last, then the whole folder is loaded. A
  // failure returns at once and leaves the partly filled folder to the caller, which removes it.
  for (const auto& script : scripts) {
    // The path comes from the catalog and becomes part of both an address and a file name, so it
    // is checked before either is built.
    if (!is_safe_script_path(script.file))
      return std::unexpected(fmt::format("unsafe script path {}", script.file));
    MENDLY_TRY(auto body, catalog_http_get(client, fmt::format("{}/files/{}", offer_url, script.file),
                                           limits.script, limits));
    // The hash is compared before the write, so a wrong body does not reach the folder. A file
    // listed for two functions is fetched twice, and each entry's hash is checked.
    if (common::sha256_hex(body) != script.sha256) {
      return std::unexpected(fmt::format("{} does not match its hash", script.file));
    }
    MENDLY_TRY_VOID(write_download_file(staging, script.file, body));
  }
  MENDLY_TRY_VOID(write_download_file(staging, "catalog.json", catalog_bytes));
  MENDLY_TRY_VOID(write_download_file(staging, "catalog.sig.json", signature));
  // Loads the folder from disk with the trusted keys, which also covers what the checks in memory
  // cannot see, such as a file that was written wrongly.
  auto loaded = common::load_catalog_dir(common::catalog_location_same(staging), common::Platform::windows,
                                         core.trusted_keys);
  if (!loaded) return std::unexpected(loaded.error().text());
  return {};
}

}  // namespace

// Asks the server for its offer, then fetches and checks the catalog and its signature before any
// folder is made. The scripts are then staged in a temporary folder, which gets its final name
// only after it has loaded. An offer that is not wanted gives CatalogSkipped, which is a normal
// result; an error means that the attempt failed or the catalog was refused.
std::expected<CatalogCheck, std::string> check_catalog_update(
    const std::filesystem::path& downloads, std::string_view server_url, std::string_view current_version,
    std::string_view current_signed_at, const Core& core, const CatalogDownloadLimits& limits) {
  // The attempt's requests go one after the other, nearly all to one host: one kept connection
  // serves them all instead of a connection set up and torn down per file.
  const auto client = http_client(HttpClientSettings{.connect_timeout = std::nullopt, .idle_per_host = 1});
  if (!client) return std::unexpected(std::string("the HTTP client could not be set up"));
  const std::string offer_url = fmt::format("{}/api/catalog", trim_trailing_slashes(server_url));

  auto offer_answer = limited_get(
      *client,
      LimitedGet{.url = offer_url, .limit = limits.offer, .headers = {}, .timeout = limits.request_timeout});
  if (!offer_answer) {
    // The offer's body was reached: what went wrong from there is the offer's reading.
    const auto kind = offer_answer.error().kind;
    if (kind == LimitedGetError::Kind::too_large || kind == LimitedGetError::Kind::broken_body) {
      return std::unexpected(fmt::format("the offer is not readable: {}", offer_answer.error().text));
    }
    return std::unexpected(std::move(offer_answer).error().text);
  }
  if (offer_answer->status >= 400 && offer_answer->status <= 599) {
    return std::unexpected(fmt::format("{}: status {}", offer_url, http_status_text(offer_answer->status)));
  }
  auto offer = parse_offer(offer_answer->body);
  if (!offer) return std::unexpected(fmt::format("the offer is not readable: {}", offer.error()));

  // A returned reason means skip. The verdict comes before the catalog is fetched, so an unwanted
  // offer costs a single request.
  if (auto reason = offer_verdict(*offer, current_version, current_signed_at, downloads)) {
    base::log::info(kCatalogUpdatesLog, "catalog {} offered by the server: {}", offer->version, *reason);
    return CatalogSkipped{};
  }

  MENDLY_TRY(
      std::string catalog_bytes,
      catalog_http_get(*client, fmt::format("{}/files/catalog.json", offer_url), limits.catalog, limits));
  MENDLY_TRY(std::string signature,
             catalog_http_get(*client, fmt::format("{}/files/catalog.sig.json", offer_url), limits.signature,
                              limits));
  if (!base::text::is_valid_utf8(signature)) return std::unexpected(std::string("the signature is not text"));
  // The signature is checked over the exact bytes received, before they are parsed. The same bytes
  // are written to staging later, because a catalog written anew from its parsed form might not
  // match the signature.
  if (auto verified = common::verify_catalog_signature(catalog_bytes, signature, core.trusted_keys);
      !verified) {
    return std::unexpected(verified.error().text());
  }
  auto record = common::parse_catalog_signature(signature);
  if (!record) return std::unexpected(record.error().text());
  // The verdict and the folder name rest on the offer, which is not what the signature was checked
  // against. The signed time here and the catalog's version below must therefore agree with it.
  if (record->signed_at != offer->signed_at) {
    return std::unexpected(std::string("the signature's time differs from the offer"));
  }
  auto catalog = common::parse_catalog(catalog_bytes);
  if (!catalog) return std::unexpected(fmt::format("catalog.json: {}", catalog.error().to_text()));
  if (catalog->version != offer->version) {
    return std::unexpected(std::string("catalog.json's version differs from the offer"));
  }
  // Catches a catalog that names built-ins this app does not have, before any script is fetched.
  const auto missing = missing_builtins(*catalog, common::Platform::windows, [&](std::string_view id) {
    return core.runner.builtins.contains(id);
  });
  if (!missing.empty()) {
    // catalog_update_task searches for the words "needs a newer app" to tell a refusal from a
    // failure, so the two texts must change together.
    return std::unexpected(
        fmt::format("it needs a newer app (built-in {} missing)", fmt::join(missing, ", ")));
  }
  const auto scripts = collect_platform_scripts(*catalog, common::Platform::windows);
  // Counts entries, not distinct files: one script shared by ten functions counts ten times, and
  // would be fetched ten times.
  if (scripts.size() > limits.scripts) return std::unexpected(std::string("it names too many scripts"));

  const std::string name = catalog_update_dir_name(offer->signed_at, offer->version);
  // Staging lies beside the final folder, so the rename stays within one parent folder and needs
  // no copying. The ".tmp" ending keeps an unfinished download apart from the finished name.
  const std::filesystem::path staging = downloads / (name + ".tmp");
  MENDLY_TRY_VOID(make_fresh_folder(staging));
  if (auto staged =
          stage_catalog(*client, offer_url, staging, scripts, catalog_bytes, signature, core, limits);
      !staged) {
    remove_folder_quietly(staging);
    return std::unexpected(std::move(staged).error());
  }

  const std::filesystem::path final_folder = downloads / name;
  // A rename onto a folder that has content fails, so a leftover of the same name is removed
  // first.
  remove_folder_quietly(final_folder);
  std::error_code renamed;
  std::filesystem::rename(staging, final_folder, renamed);
  if (renamed) return std::unexpected(*io_error_text_opt(renamed));
  // The result of pruning is ignored: the new catalog is already in place, and a failed clean-up
  // does not undo the download. The folder in use is passed along with the call.
  const auto in_use = catalog_in_use_folder(core);
  (void)prune_catalog_downloads(downloads, 2,
                                in_use ? std::optional<std::string_view>(*in_use) : std::nullopt);
  return CatalogDownloaded{.version = offer->version};
}

// Makes one attempt per version and process and records how it ended. The version is entered
// before the attempt, so a failed download is not tried again until the app restarts.
void catalog_update_task(std::shared_ptr<Core> core, std::filesystem::path app_data_dir, std::string version,
                         const CatalogDownloadLimits& limits) {
  {
    // Search and insert share one lock, so of two calls with the same version only one goes on.
    // The lock ends with this block and is not held during the requests.
    const std::lock_guard lock(g_tried_catalogs_mutex);
    if (std::ranges::find(g_tried_catalogs, version) != g_tried_catalogs.end()) return;
    g_tried_catalogs.push_back(version);
  }
  // Without a loaded catalog both texts are empty, and the verdict is made against those.
  const std::string current_version = core->catalog ? core->catalog->catalog.version : std::string();
  const std::string current_signed_at = core->catalog ? core->catalog->signed_at : std::string();
  auto checked = check_catalog_update(app_data_dir / kCatalogDownloadsFolder, core->server_url,
                                      current_version, current_signed_at, *core, limits);
  if (checked) {
    // A skipped offer falls through to the return and leaves the last recorded outcome as it was.
    if (const auto* downloaded = std::get_if<CatalogDownloaded>(&*checked)) {
      base::log::info(kCatalogUpdatesLog, "downloaded catalog {}; it is used after the next restart",
                      downloaded->version);
      set_last_catalog_update(CatalogUpdateOutcome{
          .state = CatalogUpdateOutcome::State::downloaded, .version = downloaded->version, .reason = {}});
    }
    return;
  }
  // The error is plain text, so its wording decides the state: a catalog that needs built-ins
  // missing here is refused, and other errors count as failed.
  if (checked.error().find("needs a newer app") != std::string::npos) {
    base::log::warn(kCatalogUpdatesLog, "catalog {}: {}", version, checked.error());
    set_last_catalog_update(CatalogUpdateOutcome{
        .state = CatalogUpdateOutcome::State::refused, .version = version, .reason = checked.error()});
    return;
  }
  base::log::warn(kCatalogUpdatesLog, "catalog {} could not be downloaded: {}", version, checked.error());
  set_last_catalog_update(CatalogUpdateOutcome{
      .state = CatalogUpdateOutcome::State::failed, .version = version, .reason = checked.error()});
}

// Clears both things an attempt leaves in memory, the tried versions and the last outcome, so that
// a test can use the same version again. Downloaded folders are not touched.
void reset_catalog_updates_for_tests() {
  {
    const std::lock_guard lock(g_tried_catalogs_mutex);
    g_tried_catalogs.clear();
  }
  set_last_catalog_update(std::nullopt);
}

}  // namespace mendly::app::core
