// The account API over the socket: e-mail codes, tokens and their expiry, the signed refresh,
// logout and account deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;

// Drives the account endpoints over real HTTP and checks the status codes, the error names and
// what the service still accepts after each step. Each test gets its own service from the base
// fixture, on a manual clock that the test advances itself, so expiry edges can be checked to the
// millisecond. The token and refresh tests first sign device_ in with a mailed code read straight
// from service_, then send the token as bearer or post a refresh signed with the device's key.
// That sign-in must come first: it gives the service the public key a refresh is checked against.
class AccountApiTest : public ApiTest {
 protected:
  // The refresh body the desktop program sends, signed over `signed_text` (by default the text
  // the program signs).
  nlohmann::json refresh_body(const TestDevice& signer, std::string_view device_id,
                              const std::string& issued_at, const std::string& nonce,
                              std::optional<std::string> signed_text = std::nullopt) {
    // The signed text is label, device id, time and nonce, joined by single line feeds with none
    // at the end. A given signed_text replaces only what is signed; the body below still carries
    // the arguments, so the signature no longer fits it.
    const std::string text =
        signed_text.value_or(fmt::format("mendly-refresh-v1\n{}\n{}\n{}", device_id, issued_at, nonce));
    return {{"device_id", device_id},
            {"issued_at", issued_at},
            {"nonce", nonce},
            {"signature", signer.sign(text)}};
  }

  // The fixed seed byte 7 gives the same key in every run; a device built from another seed byte
  // cannot sign for this one.
  TestDevice device_{"5b1f4b7e-0c0a-4f55-9a67-2a1c3c7d9e01", 7};
};

TEST_F(AccountApiTest, EmailCodeSignsInTheLowerCasedAccountOnce) {
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "  Ana@Example.COM "}}).status, 204);
  const auto code = service_->last_email_code("ana@example.com");
  ASSERT_TRUE(code.has_value());
  EXPECT_THAT(*code, ::testing::MatchesRegex("[0-9]{6}"));

  // Picks a guess that is sure to differ from the real code, whatever the service drew.
  const std::string wrong = *code == "000000" ? "000001" : "000000";
  const Answer refused = post("/api/auth/verify-code",
                              {{"code", wrong}, {"device", device_.record()}, {"email", "ana@example.com"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["error"], "code_invalid");

  // The address is matched however it is written; the code is trimmed like the program trims it.
  const Answer signed_in =
      post("/api/auth/verify-code",
           {{"code", " " + *code + " "}, {"device", device_.record()}, {"email", "ANA@example.com"}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
  EXPECT_EQ(signed_in.body["user"]["email"], "ana@example.com");
  EXPECT_FALSE(signed_in.body["token"].get<std::string>().empty());
  // Exact equality works because the manual clock has not moved since the token was issued: the
  // default lifetime is seven days from now.
  EXPECT_EQ(signed_in.body["expires_at"], wire_now(24h * 7));

  // The code, address and device are those that just succeeded, so only the earlier use can be the
  // reason for this refusal.
  const Answer again = post("/api/auth/verify-code",
                            {{"code", *code}, {"device", device_.record()}, {"email", "ana@example.com"}});
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body["error"], "code_invalid");
}

TEST_F(AccountApiTest, EmailCodeStopsWorkingAfterItsLifetimeOrTooManyGuesses) {
  const auto verify = [&](const std::string& code) {
    return post("/api/auth/verify-code",
                {{"code", code}, {"device", device_.record()}, {"email", "ana@example.com"}});
  };
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "ana@example.com"}}).status, 204);
  const std::string first = service_->last_email_code("ana@example.com").value();
  // Exactly ten minutes is already too late: the end of the lifetime is not part of it.
  clock_->advance(10min);
  EXPECT_EQ(verify(first).status, 401) << "a code lives 10 minutes";

  // The first code has expired, so the guessing half needs a new one, and the clock stays put from
  // here so that age plays no part.
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "ana@example.com"}}).status, 204);
  const std::string second = service_->last_email_code("ana@example.com").value();
  const std::string wrong = second == "123456" ? "654321" : "123456";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(wrong).status, 401);
  // This sixth try carries the right code and is refused all the same, with the status a wrong
  // code gets.
  EXPECT_EQ(verify(second).status, 401) << "five wrong guesses use the code up";
}

TEST_F(AccountApiTest, RefusesMalformedSignInRequests) {
  struct Case {
    const char* note;
    nlohmann::json body;
    std::uint16_t status;
    const char* error;
  };
  nlohmann::json short_key = device_.record();
  // An Ed25519 public key is 32 bytes. This one is valid base64 but decodes to 31, so the length
  // is what gets it refused.
  short_key["public_key"] = crypto::base64_encode(std::array<std::uint8_t, 31>{});
  const Case cases[] = {
      {"an address without @", {{"email", "ana.example.com"}}, 400, "invalid_email"},
      {"no address at all", nlohmann::json::object(), 400, "bad_request"},
      {"a body that is not an object", nlohmann::json::array(), 400, "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Answer answer = post("/api/auth/request-code", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body["error"], c.error);
  }
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "ana@example.com"}}).status, 204);
  const std::string code = service_->last_email_code().value();
  // The code and the address are good here, which leaves the short key as the only cause of the
  // 400.
  const Answer bad_key =
      post("/api/auth/verify-code", {{"code", code}, {"device", short_key}, {"email", "ana@example.com"}});
  EXPECT_EQ(bad_key.status, 400);
  EXPECT_EQ(bad_key.body["error"], "bad_device");

  // The body is written as raw text because a nlohmann::json object holds each key once, so post()
  // could not send the same member twice.
  const Answer duplicate =
      answer_of(http_post_json(url("/api/auth/request-code"), R"({"email":"a@b.c","email":"d@e.f"})"));
  EXPECT_EQ(duplicate.status, 400) << "a member given twice is refused";
}

TEST_F(AccountApiTest, TokenExpiresAfterItsSettableLifetime) {
  // Set before the sign-in, so that the token below is issued with the one-hour lifetime.
  service_->set_token_lifetime(1h);
  const std::string token = sign_in_by_email("ana@example.com", device_);
  EXPECT_EQ(get("/api/me/identities", token).status, 200);

  // The two steps land on either side of the edge: at 3,599,999 ms the token is good, at 3,600,000
  // ms it has expired.
  clock_->advance(1h - 1ms);
  EXPECT_EQ(get("/api/me/identities", token).status, 200);
  clock_->advance(1ms);
  const Answer expired = get("/api/me/identities", token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["error"], "token_expired");

  // The signed refresh still works for an expired token and gives one that is good again.
  const Answer refreshed =
      post("/api/auth/refresh", refresh_body(device_, device_.id(), wire_now(), std::string(32, 'a')));
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw.body;
  // The new lifetime counts from the refresh, not from the first sign-in: signed in at T and
  // refreshed at T + 1h, the token now runs to T + 2h.
  EXPECT_EQ(refreshed.body["expires_at"], wire_now(1h));
  EXPECT_EQ(get("/api/me/identities", refreshed.body["token"].get<std::string>()).status, 200);
}

TEST_F(AccountApiTest, HugeLifetimesFromTheSettingsHookStillWork) {
  // The largest lifetime a test can set must not overflow "now + lifetime" into the past.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // All three lifetimes are set before the sign-in, so the mailed code, the token and the refresh
  // window each go through the sum with the largest value.
  ASSERT_EQ(post("/__test/settings", {{"email_code_lifetime_ms", kLargest},
                                      {"refresh_window_ms", kLargest},
                                      {"token_lifetime_ms", kLargest}})
                .status,
            204);
  const std::string token = sign_in_by_email("ana@example.com", device_);
  ASSERT_FALSE(token.empty()) << "the e-mail code was good";
  clock_->advance(24h * 365 * 50);
  EXPECT_EQ(get("/api/me/identities", token).status, 200) << "the token is good for decades";
  // The request claims to be a year old. Under the usual five-minute window it would be stale; the
  // huge window has to let it through.
  const Answer refreshed = post(
      "/api/auth/refresh", refresh_body(device_, device_.id(), wire_now(-24h * 365), std::string(32, 'b')));
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw.body;
  // Comparing the texts compares the times, because both are UTC in the same fixed-width form with
  // the year first. This holds as long as the year has four digits.
  EXPECT_GT(refreshed.body["expires_at"].get<std::string>(), wire_now())
      << "a time that can be written, in the future";
}

TEST_F(AccountApiTest, RefreshChecksLabelKeyAndFreshness) {
  // Never signs in during this test, so the service knows neither its id nor its key.
  const TestDevice stranger{"other", 9};
  ASSERT_FALSE(sign_in_by_email("ana@example.com", device_).empty());

  struct Case {
    const char* note;
    // Added to the clock's time to give the issued_at that the body carries and, without a
    // signed_text, the signature covers.
    std::chrono::milliseconds issued_offset;
    std::optional<std::string> signed_text;  // none: the program's text
    const TestDevice* signer;
    std::uint16_t status;
    const char* error;  // nullptr: success
  };
  const auto text = [&](std::string_view label, std::chrono::milliseconds offset, std::string_view nonce,
                        std::string_view tail = "") {
    return fmt::format("{}\n{}\n{}\n{}{}", label, device_.id(), wire_now(offset), nonce, tail);
  };
  // The window is five minutes each way with both edges inside it: an offset of 300,000 ms passes
  // and 300,001 ms is stale. The time rows are signed over the very time they send, so their
  // signatures are good and only the age can refuse them.
  const Case cases[] = {
      {"signed as the program signs", 0ms, std::nullopt, &device_, 200, nullptr},
      {"issued at the far edge of the window", -5min, std::nullopt, &device_, 200, nullptr},
      {"one millisecond before the window", -5min - 1ms, std::nullopt, &device_, 401, "stale_request"},
      {"issued at the future edge of the window", 5min, std::nullopt, &device_, 200, nullptr},
      {"one millisecond past the future edge", 5min + 1ms, std::nullopt, &device_, 401, "stale_request"},
      {"another label", 0ms, text("mendly-refresh-v2", 0ms, "n7"), &device_, 401, "bad_signature"},
      {"a line feed after the nonce", 0ms, text("mendly-refresh-v1", 0ms, "n8", "\n"), &device_, 401,
       "bad_signature"},
      {"signed with another device's key", 0ms, std::nullopt, &stranger, 401, "bad_signature"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A new nonce for each row, since one that an accepted row has used would be refused as
    // nonce_reused.
    const std::string nonce = fmt::format("n{}", row++);
    // The body names device_ whoever signs, so the stranger's signature is checked against
    // device_'s key.
    const Answer answer =
        post("/api/auth/refresh",
             refresh_body(*c.signer, device_.id(), wire_now(c.issued_offset), nonce, c.signed_text));
    EXPECT_EQ(answer.status, c.status) << answer.raw.body;
    if (c.error != nullptr) {
      EXPECT_EQ(answer.body["error"], c.error);
    }
  }

  // This body is signed correctly with the stranger's own key; it fails because that id never
  // signed in.
  const Answer unknown = post("/api/auth/refresh", refresh_body(stranger, "other", wire_now(), "n99"));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body["error"], "unknown_device");
  // A time that cannot be parsed is a malformed request, hence 400 and not the 401 of a stale one.
  const Answer bad_time = post("/api/auth/refresh", refresh_body(device_, device_.id(), "yesterday", "n98"));
  EXPECT_EQ(bad_time.status, 400);
}

TEST_F(AccountApiTest, RefreshNonceIsUsedOnce) {
  ASSERT_FALSE(sign_in_by_email("ana@example.com", device_).empty());
  // Kept in a variable so that the same time, nonce and signature go out all three times.
  const nlohmann::json body =
      refresh_body(device_, device_.id(), wire_now(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(post("/api/auth/refresh", body).status, 200);
  const Answer replay = post("/api/auth/refresh", body);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body["error"], "nonce_reused");
  // Once the window has passed, the replay is refused as stale rather than remembered forever.
  clock_->advance(5min + 1ms);
  // The issued_at is now 300,001 ms old, one past the window, so the answer changes from
  // nonce_reused to stale_request.
  EXPECT_EQ(post("/api/auth/refresh", body).body["error"], "stale_request");
}

TEST_F(AccountApiTest, LogoutEndsTheDeviceSession) {
  const std::string token = sign_in_by_email("ana@example.com", device_);
  // Gives the same device a second token, to show below that a logout with the first one ends
  // both.
  const Answer refreshed = post("/api/auth/refresh", refresh_body(device_, device_.id(), wire_now(), "n1"));
  ASSERT_EQ(refreshed.status, 200);

  // Built by hand because post() sends a JSON body each time, and this request goes without one.
  const Answer logout = answer_of(http_send(HttpCall{.method = "POST",
                                                     .url = url("/api/auth/logout"),
                                                     .headers = {{"Authorization", "Bearer " + token}},
                                                     .body = std::nullopt}));
  EXPECT_EQ(logout.status, 204);
  EXPECT_EQ(get("/api/me/identities", token).status, 401);
  EXPECT_EQ(get("/api/me/identities", refreshed.body["token"].get<std::string>()).status, 401)
      << "every token of the device's session ends";
  // The signature is good and the nonce unused, so the refusal comes from the logout alone. The
  // device is still known, which is why the error is signed_out and not unknown_device.
  const Answer refused = post("/api/auth/refresh", refresh_body(device_, device_.id(), wire_now(), "n2"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["error"], "signed_out");
}

TEST_F(AccountApiTest, DeletedAccountIsGoneAndTheAddressStartsAfresh) {
  const std::string token = sign_in_by_email("ana@example.com", device_);
  EXPECT_EQ(get("/api/me/identities", token).body["email"]["address"], "ana@example.com");

  EXPECT_EQ(remove("/api/me", token).status, 204);
  EXPECT_EQ(get("/api/me/identities", token).status, 401);
  // The request is fresh and correctly signed, yet the device can no longer get a token, since its
  // account is gone.
  EXPECT_EQ(post("/api/auth/refresh", refresh_body(device_, device_.id(), wire_now(), "n1")).status, 401);

  // The same address can sign up again; it is a new account.
  ASSERT_EQ(post("/api/auth/request-code", {{"email", "ana@example.com"}}).status, 204);
  const Answer again = post("/api/auth/verify-code", {{"code", service_->last_email_code().value()},
                                                      {"device", device_.record()},
                                                      {"email", "ana@example.com"}});
  ASSERT_EQ(again.status, 200);
  // Signing in by e-mail adds no provider identity, so a new account starts with an empty list.
  EXPECT_EQ(get("/api/me/identities", again.body["token"].get<std::string>()).body["identities"],
            nlohmann::json::array());
}

TEST_F(AccountApiTest, AnswersUnknownPathsAndMethods) {
  EXPECT_EQ(get("/api/nothing").status, 404);
  // The path exists but takes another method, so the answer is 405 with the accepted method in
  // Allow, where an unknown path gives 404.
  const Answer wrong_method = get("/api/auth/refresh");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.raw.header("Allow"), "POST");
  const Answer providers = get("/api/auth/providers");
  // Three plain strings in braces make a JSON array, and arrays compare in order, so the order of
  // the providers is checked too.
  EXPECT_EQ(providers.body["providers"], nlohmann::json({"apple", "google", "microsoft"}));
}

}  // namespace
}  // namespace mendly::devservice::testing
