/*
 * Pins down how a webview's address decides whether its page counts as the program's own. One
 * function judges a single address, a second rewrites configured http and https addresses into the
 * mendui form, and a third combines two addresses of a view into a page origin. The pieces depend
 * on each other: a configured address is not local as written, and only its rewritten form passes
 * the first check. The tests hold no state and compare plain strings.
 */
#include "src/shell/webview_page.h"

#include <gtest/gtest.h>

namespace mendly::app::shell {
namespace {

TEST(WebviewPage, OnlyTheSchemesOwnHostIsLocal) {
  struct Case {
    const char* note;
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"the front end's page", "mendui://localhost/index.html", true},
      {"the quick bar's page", "mendui://localhost/index.html#quick", true},
      {"the bare origin", "mendui://localhost", true},
      {"a query at the root", "mendui://localhost?x=1", true},
      {"the http form reaches the loopback's port 80 here", "http://mendui.localhost/index.html", false},
      {"another host of the scheme", "mendui://other/index.html", false},
      {"a host that only begins like ours", "mendui://localhost.example/index.html", false},
      {"user info before another host", "mendui://localhost@example.com/", false},
      {"a port", "mendui://localhost:8080/", false},
      {"the blank page", "about:blank", false},
      {"a data page", "data:text/html,<p>hi</p>", false},
      {"a file", "file:///etc/passwd", false},
      {"a loopback server", "http://127.0.0.1:47600/", false},
      {"nothing committed yet", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_local_page_address(c.address), c.local);
  }
}

TEST(WebviewPage, ConfiguredAddressesMapOntoTheScheme) {
  struct Case {
    const char* note;
    const char* configured;
    const char* loaded;
  };
  // Path, query and fragment are carried over unchanged, and a missing path becomes "/". An
  // address already in the mendui form comes back as it was, so mapping it again does no harm.
  const Case cases[] = {
      {"the main window", "http://mendui.localhost/index.html", "mendui://localhost/index.html"},
      {"the quick bar keeps its fragment", "http://mendui.localhost/index.html#quick",
       "mendui://localhost/index.html#quick"},
      {"https and a query", "https://mendui.localhost/a?b=1#c", "mendui://localhost/a?b=1#c"},
      {"no path", "http://mendui.localhost", "mendui://localhost/"},
      {"already the scheme's own form", "mendui://localhost/index.html", "mendui://localhost/index.html"},
      {"another host is left alone", "http://example.com/index.html", "http://example.com/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(webview_address(c.configured), c.loaded);
  }
}

TEST(WebviewPage, AMessageIsLocalOnlyWhileTheViewShowsALocalPage) {
  EXPECT_EQ(webview_page_origin("mendui://localhost/index.html", "mendui://localhost/index.html#quick"),
            PageOrigin::local("mendui://localhost/index.html"));
  // Committed elsewhere, or on its way elsewhere: the address that is not ours names it.
  EXPECT_EQ(webview_page_origin("http://127.0.0.1:9/", "mendui://localhost/index.html"),
            PageOrigin::remote("http://127.0.0.1:9/"));
  EXPECT_EQ(webview_page_origin("mendui://localhost/index.html", "http://127.0.0.1:9/"),
            PageOrigin::remote("http://127.0.0.1:9/"));
  // With no address at all the origin is remote, in line with the empty address not being local.
  EXPECT_EQ(webview_page_origin("", ""), PageOrigin::remote(""));
}

}  // namespace
}  // namespace mendly::app::shell
