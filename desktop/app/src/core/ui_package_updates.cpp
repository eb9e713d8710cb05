// The download side of front-end packages: the feed, the manifest and its files, staged and
// verified before they get the version's folder.
#include "mendly/app/core/ui_package_updates.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/app/core/download_files.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/tls/limited_get.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/common/catalog_signature.h"

namespace mendly::app::core {
namespace {

// The three fields may come in any order and all are required. Unknown keys are skipped, so the
// feed can gain fields without breaking this reader, while a repeated known key is an error.
base::json::ReadResult<UiRelease> read_ui_release(base::json::Reader& r) {
  if (r.peek() != '{') return std::unexpected(r.invalid_type("struct UiRelease"));
  MENDLY_TRY(auto begun, r.begin_object());
  (void)begun;
  std::optional<std::string> fields[3];
  static constexpr std::string_view kNames[3] = {"version", "min_core", "base_url"};
  for (;;) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    MENDLY_TRY(auto colon, r.colon());
    (void)colon;
    const auto* name = std::ranges::find(kNames, *key);
    if (name == std::end(kNames)) {
      MENDLY_TRY(auto skipped, r.skip_value());
      (void)skipped;
      continue;
    }
    // The position in kNames is also the index of the slot: "min_core" is at 1 and fills
    // fields[1]. An empty string still fills its slot, so it counts as present.
    auto& slot = fields[name - std::begin(kNames)];
    if (slot) return std::unexpected(r.error(fmt::format("duplicate field `{}`", *key)));
    MENDLY_TRY(slot, r.read_string());
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!fields[i]) {
      return std::unexpected(
          r.locate_in_object(base::json::ReadError{.message = fmt::format("missing field `{}`", kNames[i])}));
    }
  }
  MENDLY_TRY(auto ended, r.end_object());
  (void)ended;
  return UiRelease{
      .version = std::move(*fields[0]), .min_core = std::move(*fields[1]), .base_url = std::move(*fields[2])};
}

// limited_get returns a status such as 404 as an answer with an empty body. Turning it into an
// error here keeps callers from taking that for an empty file.
std::expected<std::string, std::string> ui_http_get(const HttpClient& client, const std::string& url,
                                                    std::size_t limit, const UiUpdateLimits& limits) {
  auto got = limited_get(
      client, LimitedGet{.url = url, .limit = limit, .headers = {}, .timeout = limits.request_timeout});
  if (!got) return std::unexpected(std::move(got).error().text);
  if (got->status < 200 || got->status > 299) {
    return std::unexpected(fmt::format("{}: status {}", url, http_status_text(got->status)));
  }
  return std::move(got->body);
}

bool package_fits(const shell::UiManifest& manifest, const UiUpdateLimits& limits) {
  if (manifest.files.size() > limits.files) return false;
  // With a limit of 100 and 70 counted so far, a file of 40 is refused because 70 is more than 100
  // - 40. The subtraction cannot wrap, since a size above the limit is refused first.
  std::uint64_t total = 0;
  for (const auto& file : manifest.files) {
    // Declared sizes come from outside: a sum that would wrap is simply too large.
    if (file.size > limits.total || total > limits.total - file.size) return false;
    total += file.size;
    // The path is later joined both to the staging folder and to the download address, so it is
    // judged before either use.
    if (!shell::is_safe_package_path(file.path)) return false;
  }
  return true;
}

}  // namespace

std::expected<UiRelease, std::string> parse_ui_release(std::string_view bytes) {
  base::json::Reader r(bytes);
  auto release = read_ui_release(r);
  if (!release) return std::unexpected(release.error().to_text());
  if (auto done = r.finish(); !done) return std::unexpected(done.error().to_text());
  return std::move(*release);
}

// An error text means the attempt failed, an empty optional that there is nothing to install, and
// a version that this package now has its folder. Steps run from cheap to costly: the feed, the
// version comparison, the signed manifest, then the files. Nothing is written to the packages
// folder until the manifest has passed its checks.
std::expected<std::optional<std::string>, std::string> check_ui_update(
    const std::filesystem::path& app_data_dir, std::string_view app_version, std::string_view server_url,
    std::string_view trusted_keys, const std::optional<shell::UiPackage>& in_use,
    const UiUpdateLimits& limits) {
  // The attempt's requests go one after the other, nearly all to one host: one kept connection
  // serves them all instead of a connection set up and torn down per file.
  const auto client = http_client(HttpClientSettings{.connect_timeout = std::nullopt, .idle_per_host = 1});
  if (!client) return std::unexpected(std::string("the HTTP client could not be set up"));
  const std::string feed_url =
      fmt::format("{}/api/ui/latest?core={}", trim_trailing_slashes(server_url), app_version);
  auto feed = limited_get(
      *client,
      LimitedGet{.url = feed_url, .limit = limits.feed, .headers = {}, .timeout = limits.request_timeout});
  if (!feed) return std::unexpected(std::move(feed).error().text);
  // 204 lies within 200 to 299 but has no body, so it must be handled before the parser, which
  // would report an error.
  if (feed->status == 204) return std::optional<std::string>();
  if (feed->status < 200 || feed->status > 299) {
    return std::unexpected(fmt::format("feed answered {}", http_status_text(feed->status)));
  }
  auto release = parse_ui_release(feed->body);
  if (!release) return std::unexpected(std::move(release).error());

  const auto installed = shell::list_ui_packages(app_data_dir);
  // Relies on list_ui_packages putting the newest version first. The view points into installed,
  // which therefore has to stay alive through the comparison below.
  const std::optional<std::string_view> newest =
      installed.empty() ? std::nullopt : std::optional<std::string_view>(installed.front());
  if (!shell::version_newer(release->version, app_version, newest)) return std::optional<std::string>();

  const std::string base(trim_trailing_slashes(release->base_url));
  MENDLY_TRY(std::string manifest_bytes,
             ui_http_get(*client, base + "/manifest.json", limits.manifest, limits));
  MENDLY_TRY(std::string signature,
             ui_http_get(*client, base + "/manifest.sig.json", limits.signature, limits));
  if (!base::text::is_valid_utf8(signature)) return std::unexpected(std::string("signature is not text"));
  // The signature is checked over the bytes as received and before they are parsed, so no size,
  // path or hash from the manifest is used until it holds.
  if (auto verified = common::verify_catalog_signature(manifest_bytes, signature, trusted_keys); !verified) {
    return std::unexpected(verified.error().text());
  }
  auto manifest = shell::parse_ui_manifest(manifest_bytes);
  if (!manifest) return std::unexpected(manifest.error().to_text());
  // The test for a newer version used the feed's value, while the folder is named after the
  // manifest's. Requiring them to be equal makes that test count for what gets installed.
  if (manifest->version != release->version) {
    return std::unexpected(std::string("the manifest's version does not match the feed"));
  }
  if (!package_fits(*manifest, limits))
    return std::unexpected(std::string("the package is too large or has unsafe paths"));

  const std::filesystem::path packages = app_data_dir / shell::kUiPackagesFolder;
  // Staging is a sibling of the final folder, "1.2.0.tmp" beside "1.2.0", so the rename at the end
  // stays within one directory.
  const std::filesystem::path staging = packages / fmt::format("{}.tmp", manifest->version);
  // A download that fails below returns with the staging folder still there, so a later attempt at
  // the same version has to begin with a fresh one.
  MENDLY_TRY_VOID(make_fresh_folder(staging));
  // Manifest and signature are stored byte for byte, because a manifest written out anew might no
  // longer match its signature.
  MENDLY_TRY_VOID(write_download_file(staging, shell::kUiManifestFile, manifest_bytes));
  MENDLY_TRY_VOID(write_download_file(staging, shell::kUiManifestSignatureFile, signature));
  for (const auto& file : manifest->files) {
    MENDLY_TRY(std::string body,
               ui_http_get(*client, fmt::format("{}/{}", base, file.path), limits.file, limits));
    // The size is compared first, which spares the hash for a body of the wrong length. The hashes
    // come from the signed manifest, so its signature covers the files too.
    if (body.size() != file.size || common::sha256_hex(body) != file.sha256) {
      remove_folder_quietly(staging);
      return std::unexpected(fmt::format("{} does not match the manifest", file.path));
    }
    MENDLY_TRY_VOID(write_download_file(staging, file.path, body));
  }
  // This check works on the staged folder as a whole, after the files were checked one by one in
  // memory, and must precede the rename that gives the package its final name.
  if (auto verified = shell::verify_ui_package(staging, trusted_keys, app_version); !verified) {
    remove_folder_quietly(staging);
    return std::unexpected(verified.error().text());
  }
  const std::filesystem::path folder = packages / manifest->version;
  // A folder cannot be renamed onto one that has content, so an existing folder of this version
  // has to go first.
  remove_folder_quietly(folder);
  std::error_code renamed;
  std::filesystem::rename(staging, folder, renamed);
  if (renamed) return std::unexpected(*io_error_text_opt(renamed));
  (void)shell::prune_ui_packages(app_data_dir, 2, in_use);
  // The result of pruning is ignored: the new package is already in place, and its version is
  // reported either way.
  return std::optional<std::string>(manifest->version);
}

namespace {

// Runs one check and then asks for the next. Only a weak pointer travels between passes, so a
// waiting timer does not keep the shell alive, and once the shell is gone the chain ends because
// nothing is scheduled again.
void ui_update_pass(const std::weak_ptr<shell::Shell>& weak, const std::string& server_url,
                    const std::string& trusted_keys, const shell::DelayedTask& timer,
                    const UiUpdateLimits& limits) {
  const auto app = weak.lock();
  if (!app) return;
  // Without a data folder this pass checks nothing but still schedules the next one.
  if (auto folder = app->app_data_dir()) {
    std::optional<shell::UiPackage> in_use;
    // Read afresh in each pass and handed on to the pruning step, which is told which package is
    // in use.
    if (const auto server = shell::ui_server(*app)) in_use = server->state(*app);
    auto checked = check_ui_update(*folder, kProgramVersion, server_url, trusted_keys, in_use, limits);
    if (!checked) {
      base::log::warn(kUiUpdatesLog, "UI package check failed: {}", checked.error());
    } else if (*checked) {
      base::log::info(kUiUpdatesLog, "downloaded UI package {}; it is used after the next restart",
                      **checked);
    }
  }
  // Reached after a failed check as well, so one failure does not end the updates. Scheduling only
  // after the check has returned keeps the passes of this chain from overlapping. The lambda
  // copies the strings, since the references belong to the caller.
  timer(limits.every, [weak, server_url, trusted_keys, timer, limits] {
    ui_update_pass(weak, server_url, trusted_keys, timer, limits);
  });
}

}  // namespace

void ui_update_task(std::weak_ptr<shell::Shell> app, std::string server_url, std::string trusted_keys,
                    shell::DelayedTask timer, UiUpdateLimits limits) {
  // An empty timer turns the updates off: no first pass is scheduled, and so none follows.
  if (!timer) return;
  // The timer is copied into the lambda and not moved, because the same object is being called
  // here.
  timer(limits.first_wait,
        [app = std::move(app), server_url = std::move(server_url), trusted_keys = std::move(trusted_keys),
         timer, limits] { ui_update_pass(app, server_url, trusted_keys, timer, limits); });
}

}  // namespace mendly::app::core
