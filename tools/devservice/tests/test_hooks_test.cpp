// The hooks' own state, without a socket: what the record of requests keeps.
#include <gtest/gtest.h>

#include <string>

#include "src/test_hooks.h"

namespace mendly::devservice {
namespace {

// Checks the limits of the request record on a TestHooks object of its own, fed with hand-built
// requests: how many entries stay, and how much of each body.
HttpRequest post_to(std::string target, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.target = std::move(target);
  request.body = std::move(body);
  return request;
}

TEST(TestHooksRecord, KeepsTheLatestThousandRequestsOldestFirst) {
  TestHooks hooks;
  // Requests n0 to n1004 go in, five more than fit, so n0 to n4 drop out and n5 becomes the
  // oldest.
  for (int i = 0; i < 1005; ++i) hooks.record(post_to("/api/n" + std::to_string(i), ""));
  const auto kept = hooks.requests();
  ASSERT_EQ(kept.size(), 1000U);
  EXPECT_EQ(kept.front().target, "/api/n5");
  EXPECT_EQ(kept.back().target, "/api/n1004");
  hooks.clear_requests();
  EXPECT_TRUE(hooks.requests().empty());
}

TEST(TestHooksRecord, CutsBodiesAt64KiB) {
  struct Case {
    const char* note;
    std::size_t size;
    std::size_t kept;
  };
  const Case cases[] = {
      {"one byte under the limit", 65535, 65535},
      {"exactly the limit", 65536, 65536},
      {"one byte over", 65537, 65536},
      {"a whole mebibyte", 1U << 20, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    TestHooks hooks;
    std::string body(c.size, 'x');
    // Marks the front of the body. Without it a record that kept the last 65536 bytes instead of
    // the first would look the same.
    body[0] = 'a';
    hooks.record(post_to("/api/auth/refresh", body));
    ASSERT_EQ(hooks.requests().size(), 1U);
    EXPECT_EQ(hooks.requests()[0].body, body.substr(0, c.kept));
  }
}

}  // namespace
}  // namespace mendly::devservice
