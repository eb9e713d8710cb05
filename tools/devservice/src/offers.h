#pragma once
// The download endpoints: the catalog on offer and its files.
#include <optional>
#include <string_view>

#include "http_message.h"
#include "mendly/devservice/devservice.h"

namespace mendly::devservice {

class Offers {
 public:
  void offer_catalog(std::optional<CatalogOffering> offering) { catalog_ = std::move(offering); }
  void offer_ui_package(std::optional<UiPackageOffering> offering) { ui_package_ = std::move(offering); }
  [[nodiscard]] std::optional<std::string> catalog_version() const {
    return catalog_ ? std::optional<std::string>(catalog_->version) : std::nullopt;
  }
  void offer_update(std::optional<UpdateOffering> offering) { update_ = std::move(offering); }

  // The answer for a request below /api that is a download, or none for any other.
  [[nodiscard]] std::optional<HttpResponse> handle(const HttpRequest& request,
                                                   std::string_view api_path) const;

 private:
  std::optional<CatalogOffering> catalog_;
  std::optional<UiPackageOffering> ui_package_;
  std::optional<UpdateOffering> update_;
};

}  // namespace mendly::devservice
