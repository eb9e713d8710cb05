#include "shell/webview_page.h"

#include "mendly/app/shell/scheme.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app::shell {

bool is_local_page_address(std::string_view address) noexcept {
  // WebKit hands addresses back normalised (scheme and host in lower case), so the comparison is
  // exact: "mendui://LOCALHOST" or "mendui://localhost:80" is not what it commits for our pages.
  if (!address.starts_with(kLocalPageOrigin)) return false;
  const std::string_view rest = address.substr(kLocalPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string webview_address(std::string_view configured) {
  const auto parsed = parse_scheme_url(configured);
  if (!parsed || parsed->scheme != kUiScheme ||
      !(configured.starts_with("http://") || configured.starts_with("https://"))) {
    return std::string(configured);
  }
  std::string address = std::string(kLocalPageOrigin) + parsed->path;
  if (!parsed->query.empty()) address += "?" + parsed->query;
  if (const auto hash = configured.find('#'); hash != std::string_view::npos) {
    address += configured.substr(hash);
  }
  return address;
}

PageOrigin webview_page_origin(std::string_view committed, std::string_view current) {
  if (!is_local_page_address(committed)) return PageOrigin::remote(std::string(committed));
  if (!is_local_page_address(current)) return PageOrigin::remote(std::string(current));
  return PageOrigin::local(std::string(committed));
}

}  // namespace mendly::app::shell
