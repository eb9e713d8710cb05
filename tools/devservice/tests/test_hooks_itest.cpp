// The hooks tests use to steer the service: forced answers, stalls, the record of requests, the
// last e-mail code and the settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;

// Steers a running service through its hooks, both over HTTP under /__test/ and by direct calls on
// service_, and checks what ordinary API requests then get back. A test installs a rule, sends
// requests that match it until its uses are spent, and then sends one more that must reach the
// real handler again. The rest checks the state both ways share: the record of requests, the last
// e-mail code and the settings, where what goes in over HTTP must show in-process and the other
// way round.
class TestHooksTest : public ApiTest {
 protected:
  // Installs one rule over HTTP. The ASSERT in here ends only this helper, not the calling test,
  // so after a refused rule the test runs on and its later checks fail as well.
  void force(const nlohmann::json& rule) {
    const Answer answer = post("/__test/force", rule);
    ASSERT_EQ(answer.status, 204) << answer.raw.body;
  }
};

// The rules carry no "times", and each must then serve exactly one request: the last request of
// the test, the seventh, is answered by the real handler. Bodies are compared as raw bytes, not as
// parsed JSON, so key order and spacing count too.
TEST_F(TestHooksTest, ForcedAnswerReplacesTheNextAnswersByteForByte) {
  struct Case {
    const char* note;
    nlohmann::json rule;  // without method and path
    std::uint16_t status;
    // No value means the header must be missing altogether, which is not the same as an empty one.
    std::optional<std::string> content_type;
    std::string body;
  };
  // The lone byte E9 cannot stand in a JSON text, which has to be UTF-8, so this body travels in
  // the rule as base64: the bytes 63 61 66 E9 become "Y2Fm6Q==".
  const std::string latin1 = "caf\xE9";  // "café" in windows-1252, not UTF-8
  // What the rows pin down about the type: "json" alone brings application/json, an empty
  // content_type sends no header, and no body at all sends none either. The JSON library sorts
  // keys, so the conflict row gives "error" first and still expects "email" first in the bytes.
  const Case cases[] = {
      {"an HTML error page",
       {{"status", 502}, {"body", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
       502,
       "text/html",
       "<html>bad gateway</html>"},
      {"raw bytes in a latin1 charset",
       {{"status", 400},
        {"body_base64", crypto::base64_encode(crypto::as_bytes(latin1))},
        {"content_type", "application/json; charset=latin1"}},
       400,
       "application/json; charset=latin1",
       latin1},
      {"a JSON value, written compactly",
       {{"status", 201}, {"json", {{"url", "https://accounts.google.com/x"}}}},
       201,
       "application/json",
       R"({"url":"https://accounts.google.com/x"})"},
      {"a conflict with its error code",
       {{"status", 409}, {"json", {{"error", "email_needed"}, {"email", "A@b.c"}}}},
       409,
       "application/json",
       R"({"email":"A@b.c","error":"email_needed"})"},
      {"too many requests, no body", {{"status", 429}}, 429, std::nullopt, ""},
      {"unavailable, text without a type",
       {{"status", 503}, {"body", "down"}, {"content_type", ""}},
       503,
       std::nullopt,
       "down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A copy, because the table is const and the method and path, the same for all rows, are added
    // here.
    nlohmann::json rule = c.rule;
    rule["method"] = "POST";
    rule["path"] = "/api/auth/request-code";
    force(rule);
    const Answer forced = post("/api/auth/request-code", {{"email", "ana@example.com"}});
    EXPECT_EQ(forced.status, c.status);
    EXPECT_EQ(forced.raw.header("Content-Type"), c.content_type);
    EXPECT_EQ(forced.raw.body, c.body);
  }
  // All six requests went to the path that sends a code, so a single one that slipped through to
  // the handler would have left a code behind.
  EXPECT_FALSE(service_->last_email_code().has_value()) << "the real handler never ran";
  EXPECT_EQ(post("/api/auth/request-code", {{"email", "ana@example.com"}}).status, 204);
}

// The trailing * stands for any rest of the path, so two different identities use up one rule with
// two uses.
TEST_F(TestHooksTest, ForcedAnswersCountDownAndMatchByMethodAndPath) {
  force({{"method", "DELETE"}, {"path", "/api/me/identities/*"}, {"status", 503}, {"times", 2}});
  // This request must not cost the rule a use either: both DELETEs after it still get 503.
  EXPECT_EQ(get("/api/me/identities").status, 401) << "another method and path are not forced";
  EXPECT_EQ(remove("/api/me/identities/abc").status, 503);
  EXPECT_EQ(remove("/api/me/identities/def").status, 503);
  // The third DELETE finds the rule spent and reaches the real handler, which answers 401 as the
  // request carries no token.
  EXPECT_EQ(remove("/api/me/identities/abc").status, 401);

  // In-process, the same; rules given first are used first.
  service_->force_next(ForcedAnswer{.method = "GET",
                                    .path = "/api/auth/providers",
                                    .status = 500,
                                    .content_type = "text/plain",
                                    .body = "first",
                                    .times = 1});
  // A second rule for the same method and path waits behind the first instead of replacing it.
  service_->force_next(ForcedAnswer{.method = "GET",
                                    .path = "/api/auth/providers",
                                    .status = 200,
                                    .content_type = "application/json",
                                    .body = R"({"providers":"google"})",
                                    .times = 1});
  EXPECT_EQ(get("/api/auth/providers").raw.body, "first");
  EXPECT_EQ(get("/api/auth/providers").raw.body, R"({"providers":"google"})");
  // The third request gets the real list. Had the forced answer stayed, "providers" would be a
  // text, whose size() in this JSON library is 1, not 3.
  EXPECT_EQ(get("/api/auth/providers").body["providers"].size(), 3U);
}

// Each row spoils one thing in a rule that is otherwise complete, so the 400 can only come from
// that one.
TEST_F(TestHooksTest, RefusesUnusableRules) {
  struct Case {
    const char* note;
    const char* hook;
    nlohmann::json rule;
  };
  // The statuses 99 and 600 lie just outside the accepted range of 100 to 599. In the row with two
  // bodies the "body" is empty: giving the key is what counts, not its content.
  const Case cases[] = {
      {"a status below 100", "/__test/force", {{"method", "GET"}, {"path", "/api/me"}, {"status", 99}}},
      {"a status above 599", "/__test/force", {{"method", "GET"}, {"path", "/api/me"}, {"status", 600}}},
      {"two bodies",
       "/__test/force",
       {{"method", "GET"}, {"path", "/api/me"}, {"status", 200}, {"body", ""}, {"json", 1}}},
      {"a path without its slash", "/__test/force", {{"method", "GET"}, {"path", "api/me"}, {"status", 200}}},
      {"times of 0",
       "/__test/stall",
       {{"method", "GET"}, {"path", "/api/me"}, {"delay_ms", 1}, {"times", 0}}},
      {"a negative delay", "/__test/stall", {{"method", "GET"}, {"path", "/api/me"}, {"delay_ms", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Answer answer = post(c.hook, c.rule);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], "bad_hook");
  }
}

TEST_F(TestHooksTest, StallHoldsTheAnswerBack) {
  // At 3000 ms the stall is far longer than the 200 ms the client below waits, so the client gives
  // up first even on a slow machine.
  ASSERT_EQ(
      post("/__test/stall", {{"method", "GET"}, {"path", "/api/auth/providers"}, {"delay_ms", 3000}}).status,
      204);
  HttpCall impatient;
  impatient.url = url("/api/auth/providers");
  impatient.timeout = 200ms;
  const auto gave_up = http_send(impatient);
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().code, "timed_out");
  // The stall was used up by that request; the next one is answered at once.
  EXPECT_EQ(http_send(impatient).value().status, 200);

  // A stall and a forced answer together: the forced answer comes, late.
  service_->stall_next(Stall{.method = "POST", .path = "/api/auth/refresh", .delay = 300ms, .times = 1});
  // Same method and path as the stall, so the one request below uses up both rules.
  service_->force_next(ForcedAnswer{.method = "POST",
                                    .path = "/api/auth/refresh",
                                    .status = 503,
                                    .content_type = "",
                                    .body = "",
                                    .times = 1});
  HttpCall slow;
  slow.method = "POST";
  slow.url = url("/api/auth/refresh");
  slow.body = "{}";
  // Read before sending, so the measured span covers the whole stall. Only a lower bound is
  // checked further down, as a busy machine may add any amount.
  const auto sent_at = std::chrono::steady_clock::now();
  const auto late = http_send(slow);
  ASSERT_TRUE(late.has_value()) << late.error().message;
  EXPECT_EQ(late->status, 503);
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 300ms);
}

TEST_F(TestHooksTest, RecordsRequestsWithHeadersAndRawBodies) {
  // The explicit length of 3 keeps the zero byte; without it the string would end there and hold
  // only the FF.
  const std::string raw_body = std::string{"\xFF\x00{", 3};
  HttpCall call;
  call.method = "POST";
  call.url = url("/api/auth/refresh?probe=1");
  call.headers = {{"Accept-Language", "de"}, {"Authorization", "Bearer t0k"}};
  call.body = raw_body;
  // The body is not JSON and gets a 400, yet the request must be in the record all the same.
  EXPECT_EQ(http_send(call).value().status, 400);
  // Also a probe: this hook request comes before the record is read, and the record must still
  // hold one entry.
  EXPECT_EQ(get("/__test/email-code").status, 404) << "no code sent yet";

  const auto received = service_->requests();
  ASSERT_EQ(received.size(), 1U) << "hooks are not recorded";
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/api/auth/refresh?probe=1");
  // Headers are found whatever the case of the name: the request was sent with "Accept-Language".
  EXPECT_EQ(received[0].header("accept-language"), "de");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer t0k");
  // A body sent without a type stays without one; neither the client nor the record adds a header.
  EXPECT_FALSE(received[0].header("Content-Type").has_value());
  EXPECT_EQ(received[0].body, raw_body);

  const Answer listed = get("/__test/requests");
  ASSERT_EQ(listed.body["requests"].size(), 1U);
  const auto& entry = listed.body["requests"][0];
  // Base64 again, as the byte FF cannot stand in a JSON text: FF 00 7B is listed as "/wB7".
  EXPECT_EQ(entry["body_base64"], crypto::base64_encode(crypto::as_bytes(raw_body)));
  // Headers are listed as pairs of name and value, the name spelled as it was sent. Contains
  // leaves room for headers the client adds itself.
  EXPECT_THAT(entry["headers"], ::testing::Contains(nlohmann::json::array({"Accept-Language", "de"})));

  EXPECT_EQ(remove("/__test/requests").status, 204);
  // The hook and the in-process call work on one record, so clearing it over HTTP empties it here
  // too.
  EXPECT_TRUE(service_->requests().empty());
}

// Addresses are kept in lower case and looked up without regard to case; %40 in the query is the
// @.
TEST_F(TestHooksTest, EmailCodeAndSettingsHooks) {
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "Ana@Example.com"}}).status, 204);
  const Answer code = get("/__test/email-code?email=ANA%40example.com");
  ASSERT_EQ(code.status, 200);
  EXPECT_EQ(code.body["email"], "ana@example.com");
  EXPECT_EQ(code.body["code"], service_->last_email_code().value());
  // An address that was sent no code gets 404, not the last code of somebody else.
  EXPECT_EQ(get("/__test/email-code?email=bo%40example.com").status, 404);

  ASSERT_EQ(post("/__test/settings", {{"providers", {"google"}}, {"token_lifetime_ms", 1500}}).status, 204);
  EXPECT_EQ(get("/api/auth/providers").body["providers"], nlohmann::json::array({"google"}));
  // The lifetime has to be set before this sign-in, as the token's end is worked out when the
  // token is given: 1500 ms from now.
  const Answer signed_in = post(
      "/api/auth/verify-code",
      {{"code", code.body["code"]}, {"device", TestDevice{"d", 1}.record()}, {"email", "ana@example.com"}});
  EXPECT_EQ(signed_in.body["expires_at"], wire_now(1500ms));
  // A value of the wrong type is refused, not skipped.
  EXPECT_EQ(post("/__test/settings", {{"token_lifetime_ms", "long"}}).status, 400);
}

}  // namespace
}  // namespace mendly::devservice::testing
