/*
 * Plays the user's browser in a sign-in through a provider, without contacting the provider. A
 * provider URL is checked and taken apart, its query is sent to the service's own test endpoint
 * along with the user or the error to report, and the redirect that comes back is the program's
 * callback address. Callers can stop there and keep the address, or have it opened in the same
 * call, which delivers the outcome to the program.
 */
#include "mendly/devservice/fake_browser.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "http_message.h"
#include "mendly/devservice/loopback_client.h"

namespace mendly::devservice {
namespace {

// The host is compared whole and by exact case, and the provider is the name the service knows it
// by.
struct ProviderHost {
  std::string_view host;
  std::string_view provider;
};
constexpr std::array<ProviderHost, 3> kProviderHosts = {{{"appleid.apple.com", "apple"},
                                                         {"accounts.google.com", "google"},
                                                         {"login.microsoftonline.com", "microsoft"}}};

base::Error not_a_provider_page(std::string_view url) {
  return base::Error{.code = "not_a_provider_page",
                     .message = fmt::format("Not a provider's sign-in page: {}", url)};
}

struct ProviderPage {
  std::string_view provider;
  std::string query;
};

// https://<one of the three hosts>/<path>?<query>, with no port, user name or fragment games.
base::Result<ProviderPage> read_provider_page(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // Browsers read a backslash in an https address as a slash, so such a URL could name another
  // host to them than to this parser.
  if (!url.starts_with(kScheme) || url.find('\\') != std::string_view::npos) {
    return std::unexpected(not_a_provider_page(url));
  }
  const std::string_view rest = url.substr(kScheme.size());
  // The authority is everything up to the path, query or fragment. A port or user name stays part
  // of it, so "accounts.google.com:443" matches no entry and is refused.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto known = std::find_if(kProviderHosts.begin(), kProviderHosts.end(),
                                  [&](const ProviderHost& entry) { return entry.host == authority; });
  if (known == kProviderHosts.end()) return std::unexpected(not_a_provider_page(url));
  const auto mark = rest.find('?');
  std::string_view query = mark == std::string_view::npos ? std::string_view{} : rest.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  // The state is what names the flow to the service, so a page without it could not lead back to a
  // sign-in.
  if (!parse_query(query).contains("state")) return std::unexpected(not_a_provider_page(url));
  return ProviderPage{.provider = known->provider, .query = std::string{query}};
}

}  // namespace

// The redirect is returned and not followed, so a test can look at the callback before opening it.
// Any answer but a 302 with a Location is an error that carries the service's status and body.
base::Result<std::string> FakeBrowser::visit_provider(std::string_view provider_url,
                                                      std::string_view extra) const {
  MENDLY_TRY(const auto page, read_provider_page(provider_url));
  // The page's query goes first and still encoded. As parse_query lets the last value win, the
  // provider found from the host and the values in extra then outrank pairs of the same name in
  // the page's own query.
  const std::string url = fmt::format("{}/__test/provider/authorize?{}&provider={}&{}", service_, page.query,
                                      page.provider, extra);
  MENDLY_TRY(const auto reply, http_get(url));
  const auto location = reply.header("Location");
  if (reply.status != 302 || !location) {
    return std::unexpected(base::Error{
        .code = "provider_refused",
        .message =
            fmt::format("The provider answered {} instead of a redirect: {}", reply.status, reply.body)});
  }
  return *location;
}

// The values are encoded because they become part of a query: a bare "+" would be read as a blank
// and a "&" would start a new pair. Address and relay flag are left out when not set.
base::Result<std::string> FakeBrowser::provider_redirect(std::string_view provider_url,
                                                         const ProviderAccount& account) const {
  std::string extra = "subject=" + url_encode(account.subject);
  if (account.email) extra += "&email=" + url_encode(*account.email);
  if (account.private_relay) extra += "&private_relay=true";
  return visit_provider(provider_url, extra);
}

base::Result<std::string> FakeBrowser::provider_error_redirect(std::string_view provider_url,
                                                               std::string_view error) const {
  return visit_provider(provider_url, "error=" + url_encode(error));
}

// A callback page with an error status is still a visit, with that status in the result; only a
// failed request is an error.
base::Result<BrowserVisit> FakeBrowser::open_callback(std::string callback_url) {
  MENDLY_TRY(const auto reply, http_get(callback_url));
  return BrowserVisit{.callback_url = std::move(callback_url), .status = reply.status, .page = reply.body};
}

base::Result<BrowserVisit> FakeBrowser::sign_in(std::string_view provider_url,
                                                const ProviderAccount& account) const {
  MENDLY_TRY(auto callback, provider_redirect(provider_url, account));
  return open_callback(std::move(callback));
}

// The counterpart of sign_in() for a user who declines: the callback is opened all the same, so
// the program learns of the error.
base::Result<BrowserVisit> FakeBrowser::refuse(std::string_view provider_url, std::string_view error) const {
  MENDLY_TRY(auto callback, provider_error_redirect(provider_url, error));
  return open_callback(std::move(callback));
}

}  // namespace mendly::devservice
