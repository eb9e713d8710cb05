/*
 * Answers GET requests for a catalog, a UI package and an update, all held in memory and only read
 * here. handle tries the paths in turn and returns none for another method or an unknown path,
 * which keeps "not mine" apart from its own 404. With nothing loaded, the UI feed and a
 * well-formed update check answer 204, while the catalog and the downloads answer 404.
 */
#include "offers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json_body.h"

namespace mendly::devservice {
namespace {

HttpResponse file_answer(const std::string& bytes, std::string_view name) {
  const bool json = name.ends_with(".json");
  return HttpResponse{.status = 200,
                      .content_type = json ? "application/json" : "application/octet-stream",
                      .body = bytes,
                      .headers = {}};
}

HttpResponse nothing_offered() {
  return error_answer(404, "not_found", "Nothing is offered here.");
}

}  // namespace

std::optional<HttpResponse> Offers::handle(const HttpRequest& request, std::string_view api_path) const {
  constexpr std::string_view kCatalog = "/catalog";
  constexpr std::string_view kCatalogFiles = "/catalog/files/";
  if (request.method != "GET") return std::nullopt;
  if (api_path == kCatalog) {
    if (!catalog_) return nothing_offered();
    return json_answer(200,
                       nlohmann::json{{"signed_at", catalog_->signed_at}, {"version", catalog_->version}});
  }
  if (api_path.starts_with(kCatalogFiles)) {
    if (!catalog_) return nothing_offered();
    // The rest of the path is only a key into the loaded files, matched exactly; no file is opened
    // by that name.
    const auto file = catalog_->files.find(std::string(api_path.substr(kCatalogFiles.size())));
    if (file == catalog_->files.end()) return nothing_offered();
    return file_answer(file->second, file->first);
  }
  constexpr std::string_view kUiFeed = "/ui/latest";
  constexpr std::string_view kUiPackages = "/ui/packages/";
  if (api_path == kUiFeed) {
    if (!ui_package_) return empty_answer(204);
    const std::string host(request.header("Host").value_or("127.0.0.1"));
    return json_answer(
        200, nlohmann::json{{"base_url", "http://" + host + "/api/ui/packages/" + ui_package_->version},
                            {"min_core", ui_package_->min_core},
                            {"version", ui_package_->version}});
  }
  if (api_path.starts_with(kUiPackages)) {
    if (!ui_package_) return nothing_offered();
    const std::string_view rest = api_path.substr(kUiPackages.size());
    // The slash ends the version: with 1.2 loaded, "1.2/app.js" matches but "1.20/app.js" does
    // not.
    const std::string prefix = ui_package_->version + "/";
    if (!rest.starts_with(prefix)) return nothing_offered();
    const auto file = ui_package_->files.find(std::string(rest.substr(prefix.size())));
    if (file == ui_package_->files.end()) return nothing_offered();
    return file_answer(file->second, file->first);
  }
  constexpr std::string_view kUpdatePackage = "/updates/package/";
  constexpr std::string_view kUpdates = "/updates/";
  // Must be tested before kUpdates, which is a prefix of it: "/updates/package/1.2.0" would
  // otherwise be taken for an update check and, with one slash left, get a 404.
  if (api_path.starts_with(kUpdatePackage)) {
    if (!update_ || api_path.substr(kUpdatePackage.size()) != update_->version) return nothing_offered();
    return HttpResponse{
        .status = 200, .content_type = "application/octet-stream", .body = update_->package, .headers = {}};
  }
  if (api_path.starts_with(kUpdates)) {
    // {target}/{arch}/{current_version}
    const std::string_view rest = api_path.substr(kUpdates.size());
    // Only the shape is checked, so "linux/x86_64/1.0.0" passes with its two slashes. The three
    // parts are not compared with the update: every target and version gets the same offer.
    if (std::ranges::count(rest, '/') != 2) return nothing_offered();
    if (!update_) return empty_answer(204);
    const std::string host(request.header("Host").value_or("127.0.0.1"));
    // An unset date or note is sent as null, so the member is still present.
    const auto text_or_null = [](const std::optional<std::string>& text) {
      return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return json_answer(200,
                       nlohmann::json{{"date", text_or_null(update_->date)},
                                      {"notes", text_or_null(update_->notes)},
                                      {"signature", update_->signature},
                                      {"url", "http://" + host + "/api/updates/package/" + update_->version},
                                      {"version", update_->version}});
  }
  return std::nullopt;
}

}  // namespace mendly::devservice
