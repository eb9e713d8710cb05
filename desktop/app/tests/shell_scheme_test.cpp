/*
 * Checks two functions with tables of cases: parse_scheme_url(), which splits an address into
 * scheme, path and query, and deliverable_response(), which lets an answer through or empties it.
 * Neither needs a shell, so a failing row points straight at the function, and its note names the
 * row.
 */
#include "mendly/app/shell/scheme.h"

#include <gtest/gtest.h>

namespace mendly::app::shell {
namespace {

TEST(ParseSchemeUrl, SchemeHostPathAndQuery) {
  struct Case {
    const char* note;
    const char* url;
    std::optional<SchemeUrl> want;
  };
  const Case cases[] = {
      {"custom scheme", "mendui://localhost/index.html", SchemeUrl{"mendui", "/index.html", ""}},
      {"plain http onto the scheme's host", "http://mendui.localhost/index.html",
       SchemeUrl{"mendui", "/index.html", ""}},
      {"https too, host in any case", "https://MENDUI.localhost/a", SchemeUrl{"mendui", "/a", ""}},
      {"no path is the root", "mendui://localhost", SchemeUrl{"mendui", "/", ""}},
      {"query without a path", "mendui://localhost?x=1", SchemeUrl{"mendui", "/", "x=1"}},
      {"fragment never arrives", "mendui://localhost/index.html#quick",
       SchemeUrl{"mendui", "/index.html", ""}},
      {"query kept, fragment dropped", "mendui://localhost/a%20b?q=1#f",
       SchemeUrl{"mendui", "/a%20b", "q=1"}},
      {"a bare localhost stays http", "http://localhost/x", SchemeUrl{"http", "/x", ""}},
      {"an outside host stays http", "http://example.com/x", SchemeUrl{"http", "/x", ""}},
      {"no scheme", "/index.html", std::nullopt},
      {"empty scheme", "://localhost/", std::nullopt},
      {"scheme starting with a digit", "1x://localhost/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_scheme_url(c.url), c.want);
  }
}

TEST(DeliverableResponse, HeadersHttpCannotCarryEmptyTheAnswer) {
  struct Case {
    const char* note;
    // The NUL row builds its string with an explicit length of 3, as a C string would end after
    // the a.
    std::pair<std::string, std::string> header;
    bool kept;
  };
  const Case cases[] = {
      {"ordinary", {"content-type", "text/html"}, true},
      {"horizontal tab is allowed", {"x-a", "a\tb"}, true},
      {"non-ASCII bytes are allowed", {"x-a", "caf\xc3\xa9"}, true},
      {"line feed", {"x-a", "a\nb"}, false},
      {"DEL", {"x-a", "a\x7f"}, false},
      {"NUL", {"x-a", std::string("a\0b", 3)}, false},
      {"space in the name", {"content type", "x"}, false},
      {"empty name", {"", "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The tested header follows a good one, so a single bad header is shown to empty the entire
    // answer, status and body included.
    const SchemeResponse answer{404, {{"cache-control", "no-cache"}, c.header}, {'x'}};
    EXPECT_EQ(deliverable_response(answer), c.kept ? answer : SchemeResponse{});
  }
}

}  // namespace
}  // namespace mendly::app::shell
