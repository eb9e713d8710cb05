// What the test-side clients refuse before anything is sent: addresses that are not plain HTTP to
// loopback, and pages that are not a provider's sign-in page.
#include <gtest/gtest.h>

#include "mendly/devservice/fake_browser.h"
#include "mendly/devservice/loopback_client.h"

namespace mendly::devservice {
namespace {

TEST(LoopbackClientTest, SendsOnlyPlainHttpToLoopback) {
  struct Case {
    const char* note;
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"the usual address", "http://127.0.0.1:47600/api/me", true},
      {"anywhere in 127.0.0.0/8", "http://127.4.5.6:80/", true},
      {"the name localhost", "http://localhost:8080/x", true},
      {"IPv6 loopback", "http://[::1]:8080/x", true},
      {"TLS is not this client's business", "https://127.0.0.1/", false},
      {"a LAN address", "http://192.168.1.40:631/", false},
      {"a public host", "http://example.com/", false},
      {"a host that only begins like loopback", "http://127.0.0.1.example.com/", false},
      {"a user name in front of the host", "http://user@127.0.0.1/", false},
      {"not a URL", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_loopback_http_url(c.url), c.loopback);
  }
  const auto refused = http_get("http://192.0.2.1/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "not_loopback");

  // HTTPS goes out only to loopback and only with the one CA to trust.
  const HttpCall without_ca{.url = "https://127.0.0.1:1/"};
  EXPECT_EQ(http_send(without_ca).error().code, "not_loopback");
  const HttpCall elsewhere{.url = "https://192.0.2.1/", .ca_pem = std::string{"-----BEGIN CERTIFICATE-----"}};
  EXPECT_EQ(http_send(elsewhere).error().code, "not_loopback");
}

TEST(FakeBrowserTest, FollowsOnlyProviderSignInPages) {
  const FakeBrowser browser{"http://127.0.0.1:1"};
  const char* const refused[] = {
      "http://accounts.google.com/o?state=s",                 // not https
      "https://accounts.google.com:8443/o?state=s",           // a port
      "https://evil.example/o?state=s",                       // another host
      "https://www.accounts.google.com/o?state=s",            // a sub-domain
      "https://me@accounts.google.com/o?state=s",             // a user name
      "https://accounts.google.com/o",                        // no state to carry back
      "https://accounts.google.com\\@evil.example/?state=s",  // a backslash
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    const auto result = browser.provider_redirect(url, ProviderAccount{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "not_a_provider_page");
  }
}

}  // namespace
}  // namespace mendly::devservice
