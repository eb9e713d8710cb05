// Sign-in and account against devservice in-process, over the real libcurl transport and the
// real loopback listener, with devservice's fake browser playing the user at the provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth_fixture.h"
#include "mendly/app/core/auth/account.h"
#include "mendly/app/core/conversations.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/fake_browser.h"
#include "mendly/devservice/loopback_client.h"
#include "store_fixture.h"

namespace mendly::app::core::auth {
namespace {
using namespace mendly::app::core::auth::testing;
using devservice::DevService;
using devservice::FakeBrowser;
using devservice::ProviderAccount;

// Runs the client's sign-in and account commands over real HTTP against a service started in the
// same process, and checks the answer text, the requests the service recorded, and what is left in
// the stored credentials. SetUp starts the service before the client, which needs its address, and
// both run on one manual clock. In browser sign-ins the opener's callback hands the page address
// to the fake browser, and the outcome arrives later through the notifier, so tests wait for it
// there. A test whose browser visits a page calls make_browser first. Tests that read the log wait
// for background tasks to go idle where a sign-in may still be finishing.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole message texts, so the language has to be fixed before any command
    // runs.
    set_ui_language(UiLanguage::en);
    auto started = DevService::start(devservice::DevServiceOptions{.clock = clock_});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    // The extra slashes are deliberate: requests_to compares targets exactly, as in
    // "/api/auth/request-code", so a transport that joined the base address and path without
    // trimming would fail nearly every test that looks at requests.
    client_ = make_client(credentials_, new_http_transport(service_->base_url() + "//"), clock_,
                          AuthLimits{.browser_wait_limit = std::chrono::seconds{20},
                                     .request_read_limit = std::chrono::seconds{5}});
  }
  // The cancel comes first so that a sign-in still waiting for its browser ends instead of holding
  // up the wait for idle. That wait matters because opener_, session_ and notifier_ are declared
  // after client_ and so destroyed before it; a task still running could reach them too late.
  void TearDown() override {
    client_->cancel_pending_sign_in();
    EXPECT_TRUE(client_->tasks().wait_idle(std::chrono::seconds{20}));
    // The language is set for the whole process, so a test that switched to German would otherwise
    // change the texts seen by whatever runs next.
    set_ui_language(UiLanguage::en);
  }

  // Starts a browser sign-in whose page the fake browser visits as `account`.
  CommandAnswer start_browser(std::string_view provider, ProviderAccount account,
                              SignInPurpose purpose = SignInPurpose::sign_in) {
    // The callback stays in opener_ after this function returns, so it holds its own copy of the
    // account. A failed ASSERT in it leaves just the callback; the test itself goes on and usually
    // fails next on the missing outcome.
    opener_.on_open = [this, account](const std::string& url) {
      auto visit = browser_.sign_in(url, account);
      ASSERT_TRUE(visit.has_value()) << visit.error().message;
      visit_status_ = visit->status;
      callback_url_ = visit->callback_url;
    };
    return purpose == SignInPurpose::sign_in
               ? auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, provider)
               : identity_add(client_, notifier_, opener_, DeviceFacts{}, provider);
  }

  // Reads the code straight from the service in place of a mailbox. It leaves one
  // "start_connection" in session_.calls, which later checks of the call order must count. A
  // failed ASSERT returns from this helper and not from the calling test.
  void sign_in_by_email(std::string_view email) {
    ASSERT_EQ(auth_request_code(*client_, email), "null");
    const auto code = service_->last_email_code(email);
    ASSERT_TRUE(code.has_value());
    const auto answer = auth_verify_code(*client_, session_, DeviceFacts{}, email, *code);
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }

  // Returns copies in the order the service received the requests, so at(0) is the first and
  // back() the latest. With no match the list is empty and at(0) throws, which the test framework
  // reports as a failure.
  [[nodiscard]] std::vector<devservice::ReceivedRequest> requests_to(std::string_view target) const {
    std::vector<devservice::ReceivedRequest> found;
    for (auto& request : service_->requests()) {
      if (request.target == target) found.push_back(request);
    }
    return found;
  }

  // Shared by the service and the client so that both judge token expiry by the same time. No test
  // here moves it; the refresh test shortens the token lifetime instead.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::unique_ptr<DevService> service_;
  std::shared_ptr<FaultyCredentials> credentials_ = std::make_shared<FaultyCredentials>();
  std::shared_ptr<AuthClient> client_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  RecordingSession session_;
  ForwardingOpener opener_;
  FakeBrowser browser_{""};
  // Written, like callback_url_, by the callback that start_browser installs. Tests that set
  // opener_.on_open themselves leave both untouched, and 0 means no such visit has finished.
  std::uint16_t visit_status_ = 0;
  std::string callback_url_;

  void make_browser() { browser_ = FakeBrowser{service_->base_url()}; }
};

// A query member of the browser's return address, as written (the service's values need no
// decoding).
std::string query_value(std::string_view url, std::string_view name) {
  // The "=" is part of the key, so a name does not match a longer one that begins with it. For
  // "/callback?code=ab&state=xy" and "state", the search starts at the "?" (index 9), finds
  // "code=" at 10, moves to the "&" at 17 and matches at 18, giving "xy".
  const std::string key = fmt::format("{}=", name);
  std::size_t at = url.find('?');
  while (at != std::string_view::npos) {
    ++at;
    if (url.substr(at).starts_with(key)) {
      const auto value = url.substr(at + key.size());
      // For the last member find returns npos, and substr then takes everything that is left.
      return std::string{value.substr(0, value.find('&'))};
    }
    at = url.find('&', at);
  }
  // A missing member gives an empty string, which expect_no_secrets_logged turns into a failure of
  // its own.
  return {};
}

// The program's own log lines (devservice logs for itself) name none of the secrets.
void expect_no_secrets_logged(const base::log::CaptureSink& capture,
                              const std::vector<std::string>& secrets) {
  for (const auto& record : capture.records()) {
    if (!record.target.starts_with("mendly_desktop_lib")) continue;
    for (const auto& secret : secrets) {
      // An empty string is contained in every message, so a value that was never filled in would
      // look like a leak. This check names the real cause.
      ASSERT_FALSE(secret.empty());
      EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr(secret))) << record;
    }
  }
}

TEST_F(SignInTest, EmailCodeSignsInAndCarriesTheHeaders) {
  set_ui_language(UiLanguage::de);
  ASSERT_EQ(auth_request_code(*client_, "  ana@example.com "), "null");
  const auto code = service_->last_email_code("ana@example.com");
  ASSERT_TRUE(code.has_value());

  // A wrong code is an ordinary answer with "ok":false and not an error, so the caller can let the
  // user type again. It must not start the connection either, and the right code still works
  // afterwards.
  EXPECT_EQ(auth_verify_code(*client_, session_, DeviceFacts{}, "ana@example.com", "000000x"),
            R"({"error":"code_invalid","ok":false})");
  EXPECT_TRUE(session_.calls.empty());

  const auto answer = auth_verify_code(*client_, session_, DeviceFacts{.model = "Surface"}, "ana@example.com",
                                       " " + *code + " ");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto state = client_->read_auth_state();
  ASSERT_TRUE(state.has_value() && state->signed_in.has_value());
  EXPECT_EQ(*answer, fmt::format(R"({{"device_id":"{}","email":"ana@example.com","ok":true}})",
                                 state->signed_in->device_id));
  EXPECT_THAT(session_.calls, ::testing::ElementsAre("start_connection"));

  // The address was typed with spaces around it, and the body compared here shows that they are
  // removed before sending.
  const auto request_code = requests_to("/api/auth/request-code").at(0);
  EXPECT_EQ(request_code.body, R"({"email":"ana@example.com"})");
  EXPECT_EQ(request_code.header("Content-Type"), "application/json");
  EXPECT_EQ(request_code.header("Accept-Language"), "de");
  EXPECT_EQ(request_code.header("User-Agent"), "mendly-desktop/0.4.4");
  EXPECT_EQ(request_code.header("Authorization"), std::nullopt);
  // The wrong code was sent to the same target first, so back() is needed to get the successful
  // attempt. The code was passed with a space on each side and must arrive bare.
  const auto verify = nlohmann::json::parse(requests_to("/api/auth/verify-code").back().body);
  EXPECT_EQ(verify["code"], *code);
  EXPECT_EQ(verify["device"]["model"], "Surface");
  EXPECT_FALSE(verify.contains("signature"));

  // A request with a token and no body: Authorization and Accept-Language, no Content-Type.
  ASSERT_TRUE(identities_list(*client_).has_value());
  const auto listed = requests_to("/api/me/identities").at(0);
  EXPECT_THAT(listed.header("Authorization").value_or(""), ::testing::StartsWith("Bearer "));
  EXPECT_EQ(listed.header("Accept-Language"), "de");
  EXPECT_EQ(listed.header("Content-Type"), std::nullopt);
}

TEST_F(SignInTest, ServiceAnswersAreDecodedAndJudged) {
  // The body is Latin-1, where ü is the single byte FC, and the content type says so. The client
  // has to honour that charset: the expected message holds the same letter as the UTF-8 bytes C3
  // BC. It also shows that a message sent with a 400 reaches the user unchanged.
  service_->force_next({.method = "POST",
                        .path = "/api/auth/request-code",
                        .status = 400,
                        .content_type = "application/json; charset=latin1",
                        .body = "{\"error\":\"x\",\"message\":\"Adresse ung\xFCltig\"}"});
  EXPECT_EQ(auth_request_code(*client_, "a@b.c"), (CommandAnswer{std::unexpect, "Adresse ung\xC3\xBCltig"}));
  // An HTML error page has no message to pass on, so the user gets a fixed text for server trouble
  // and none of the page.
  service_->force_next({.method = "POST",
                        .path = "/api/auth/request-code",
                        .status = 502,
                        .content_type = "text/html",
                        .body = "<html>bad gateway</html>"});
  EXPECT_EQ(auth_request_code(*client_, "a@b.c"),
            (CommandAnswer{std::unexpect, "The server had a problem. Try again in a minute."}));
  service_->force_next({.method = "POST", .path = "/api/auth/request-code", .status = 202, .body = ""});
  EXPECT_EQ(auth_request_code(*client_, "a@b.c"), "null");
  // Only 200 signs in with a code.
  service_->force_next(
      {.method = "POST",
       .path = "/api/auth/verify-code",
       .status = 201,
       .body = R"({"user":{"email":"a@b.c"},"token":"t","expires_at":"2030-01-01T00:00:00Z"})"});
  // The body describes a complete sign-in, yet the status decides: 201 is refused here although
  // request-code accepted 202 above. The state check that follows makes sure the token in that
  // body was not stored.
  EXPECT_EQ(auth_verify_code(*client_, session_, DeviceFacts{}, "a@b.c", "1"),
            (CommandAnswer{std::unexpect, "The server answered with status 201."}));
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
}

TEST_F(SignInTest, AnAnswerOverOneMebibyteFailsTheRequest) {
  // The limit is inclusive: 1048576 bytes pass and 1048577 fail. The content is plain text that
  // request-code does not need to understand, so size is the one thing that differs between the
  // two cases.
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  const struct {
    const char* note;
    std::size_t size;
    CommandAnswer want;
  } cases[] = {
      {"at the limit", kMebibyte, "null"},
      {"one byte past it", kMebibyte + 1,
       CommandAnswer{std::unexpect, "Can't reach the Mendly server (request failed)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    service_->force_next({.method = "POST",
                          .path = "/api/auth/request-code",
                          .status = 202,
                          .content_type = "text/plain",
                          .body = std::string(c.size, 'x')});
    EXPECT_EQ(auth_request_code(*client_, "a@b.c"), c.want);
  }
}

TEST_F(SignInTest, UnreachableServiceIsANetworkError) {
  // The address is read while the service still runs; stopping it then leaves nothing listening
  // there. The text says "no connection", as distinct from the "request failed" given for an
  // oversized answer.
  const std::string url = service_->base_url();
  service_->stop();
  auto client = make_client(credentials_, new_http_transport(url), clock_);
  EXPECT_EQ(auth_providers(*client),
            (CommandAnswer{std::unexpect, "Can't reach the Mendly server (no connection)."}));
}

TEST_F(SignInTest, BrowserSignInThroughTheProvider) {
  make_browser();
  // Has to exist before the sign-in starts, or the early log lines would escape the checks at the
  // end.
  base::log::CaptureSink capture;
  ASSERT_EQ(start_browser("google", ProviderAccount{.subject = "g-1", .email = "Ana@Example.com"}), "null");
  const auto outcome = notifier_->wait_outcome();
  ASSERT_TRUE(outcome.has_value());
  const auto* signed_in = std::get_if<outcome::SignedIn>(&*outcome);
  ASSERT_NE(signed_in, nullptr) << write_sign_in_outcome(*outcome);
  EXPECT_EQ(signed_in->email, "ana@example.com");
  EXPECT_EQ(visit_status_, 200);
  EXPECT_EQ(notifier_->shown(), 1);
  EXPECT_EQ(client_->pending_sign_in_url(), std::nullopt);

  const auto start = nlohmann::json::parse(requests_to("/api/auth/oauth/start").at(0).body);
  EXPECT_EQ(start["provider"], "google");
  EXPECT_TRUE(start["port"].is_number_unsigned());
  // The challenge is a SHA-256 digest in base64url without padding, as PKCE defines it: 256 bits
  // at 6 bits a character need 43 characters.
  EXPECT_EQ(start["code_challenge"].get<std::string>().size(), 43U);
  EXPECT_EQ(start["device_id"], signed_in->device_id);
  // The attempt's port is closed once the browser has come back.
  EXPECT_FALSE(devservice::http_get(fmt::format("http://127.0.0.1:{}/callback", start["port"].get<int>()))
                   .has_value());

  // The outcome can be delivered while the task is still finishing, so the log is read once the
  // tasks are idle.
  ASSERT_TRUE(client_->tasks().wait_idle(std::chrono::seconds{10}));
  EXPECT_TRUE(capture.contains(base::log::Level::info, "mendly_desktop_lib::core::auth",
                               "sign-in with google: signed in"));
  // Unlike expect_no_secrets_logged this looks at every captured record, whatever its target.
  for (const auto& record : capture.records()) {
    EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr("ana@example.com")));
    EXPECT_THAT(record.message,
                ::testing::Not(::testing::HasSubstr(start["code_challenge"].get<std::string>())));
  }
}

TEST_F(SignInTest, EmailNeededContinuesWithTheKeptCode) {
  make_browser();
  base::log::CaptureSink capture;
  ASSERT_EQ(start_browser("apple", ProviderAccount{.subject = "a-1", .email = std::nullopt}), "null");
  const auto first = notifier_->wait_outcome();
  ASSERT_TRUE(first.has_value());
  // Without an address from the provider the attempt is not over: it is kept, and
  // auth_oauth_continue picks it up below without another trip through the browser.
  EXPECT_EQ(*first, (SignInOutcome{outcome::EmailNeeded{"apple", std::nullopt}}));

  // The address typed: the service sends an e-mail code and asks for it.
  auto asked = auth_oauth_continue(*client_, session_, std::string{"  Ana@Example.com "}, std::nullopt);
  ASSERT_TRUE(asked.has_value()) << asked.error();
  EXPECT_EQ(*asked, R"({"outcome":"email_needed","provider":"apple","email":"ana@example.com"})");
  // The first redeem was sent when the browser came back, so back() picks the one made by the
  // continue call. The typed address arrives trimmed but with its capitals, while the answer
  // carries it in lower case.
  const auto redeem = nlohmann::json::parse(requests_to("/api/auth/oauth/redeem").back().body);
  EXPECT_EQ(redeem["email"], "Ana@Example.com");
  EXPECT_FALSE(redeem.contains("email_code"));

  // A wrong code keeps the attempt alive, which is why the same call with the right code can still
  // succeed. After that success the attempt is gone and a further call is refused.
  EXPECT_EQ(auth_oauth_continue(*client_, session_, std::string{"ana@example.com"}, std::string{"999999x"}),
            R"({"outcome":"code_invalid"})");
  const auto code = service_->last_email_code("ana@example.com");
  ASSERT_TRUE(code.has_value());
  auto done = auth_oauth_continue(*client_, session_, std::string{"ana@example.com"}, *code);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_THAT(*done, ::testing::StartsWith(R"({"outcome":"signed_in","email":"ana@example.com")"));
  EXPECT_THAT(session_.calls, ::testing::ElementsAre("start_connection"));
  EXPECT_EQ(auth_oauth_continue(*client_, session_, std::nullopt, std::nullopt),
            (CommandAnswer{std::unexpect, "No sign-in is waiting. Start again."}));

  ASSERT_TRUE(client_->tasks().wait_idle(std::chrono::seconds{10}));
  const auto stored = read_stored_auth(credentials_->text().value());
  ASSERT_TRUE(stored.has_value() && stored->session.has_value());
  EXPECT_TRUE(capture.contains(base::log::Level::info, "mendly_desktop_lib::core::auth",
                               "sign-in with apple: signed in"));
  // The search is case-sensitive, so both spellings of the address are listed. The code and state
  // come from the return address that the callback in start_browser saved.
  expect_no_secrets_logged(capture,
                           {"ana@example.com", "Ana@Example.com", *code, query_value(callback_url_, "code"),
                            query_value(callback_url_, "state"), redeem["code_verifier"].get<std::string>(),
                            stored->session->token, stored->secret_key});
}

TEST_F(SignInTest, RedeemWhileTheServiceIsDownFailsAndForgetsTheAttempt) {
  make_browser();
  // The forced answer is tied to its method and path, so the start request passes normally and the
  // failure strikes once the browser has returned. Unlike a missing address, this failure drops
  // the attempt, and continuing is refused.
  service_->force_next({.method = "POST", .path = "/api/auth/oauth/redeem", .status = 503, .body = "{}"});
  ASSERT_EQ(start_browser("microsoft", ProviderAccount{.subject = "m-1", .email = "m@example.com"}), "null");
  const auto outcome = notifier_->wait_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome,
            (SignInOutcome{outcome::Failed{"server", "The server had a problem. Try again in a minute."}}));
  EXPECT_EQ(auth_oauth_continue(*client_, session_, std::nullopt, std::nullopt),
            (CommandAnswer{std::unexpect, "No sign-in is waiting. Start again."}));
}

TEST_F(SignInTest, ProviderCancelEndsTheAttemptAndCancelEndsTheWaitSilently) {
  make_browser();
  // Refusing at the provider still brings the browser back to the listener, so this cancel
  // produces an event. Cancelling from the program, further down, produces none.
  opener_.on_open = [this](const std::string& url) {
    auto visit = browser_.refuse(url, "cancelled");
    ASSERT_TRUE(visit.has_value());
    EXPECT_THAT(visit->page, ::testing::HasSubstr("Sign-in was cancelled"));
  };
  ASSERT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "google"), "null");
  EXPECT_EQ(notifier_->wait_outcome(), (SignInOutcome{outcome::Cancelled{}}));

  // A second attempt cancelled while it waits: no event, the port closes.
  std::string page;
  // The page address is recorded but not visited, which keeps the attempt waiting. The callback
  // refers to the local variable, so it must not be called after the test body ends.
  opener_.on_open = [&](const std::string& url) { page = url; };
  ASSERT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "google"), "null");
  auth_oauth_cancel(*client_);
  ASSERT_TRUE(client_->tasks().wait_idle(std::chrono::seconds{10}));
  EXPECT_EQ(auth_oauth_reopen(*client_, opener_),
            (CommandAnswer{std::unexpect, "No sign-in is waiting. Start again."}));
  // Builds the return address the provider would have sent, so the request below knocks on the
  // exact port of the cancelled attempt. It must fail, and the outcome count stays at the one
  // event from the first attempt.
  const auto callback = browser_.provider_redirect(page, ProviderAccount{});
  ASSERT_TRUE(callback.has_value());
  EXPECT_FALSE(devservice::http_get(*callback).has_value());
  EXPECT_EQ(notifier_->outcomes().size(), 1U);
}

TEST_F(SignInTest, ReopenedPageCompletesTheSignIn) {
  make_browser();
  // The first tab is closed unvisited; the reopened one is where the user signs in.
  opener_.on_open = [](const std::string&) {};
  ASSERT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "microsoft"), "null");
  ASSERT_EQ(opener_.opened.size(), 1U);
  // Replaced between the two openings, so that the second one alone leads to a sign-in.
  opener_.on_open = [this](const std::string& url) {
    auto visit = browser_.sign_in(url, ProviderAccount{.subject = "m-2", .email = "ana@example.com"});
    ASSERT_TRUE(visit.has_value()) << visit.error().message;
  };
  ASSERT_EQ(auth_oauth_reopen(*client_, opener_), "null");
  // Reopening shows the same page address again. Together with the single start request checked
  // below, this proves that the running attempt is reused and no second one is begun.
  EXPECT_THAT(opener_.opened, ::testing::ElementsAre(opener_.opened[0], opener_.opened[0]));
  const auto outcome = notifier_->wait_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<outcome::SignedIn>(*outcome)) << write_sign_in_outcome(*outcome);
  EXPECT_EQ(requests_to("/api/auth/oauth/start").size(), 1U);
  EXPECT_EQ(auth_oauth_reopen(*client_, opener_),
            (CommandAnswer{std::unexpect, "No sign-in is waiting. Start again."}));
}

TEST_F(SignInTest, StartFailuresLeaveNoPendingSignIn) {
  // Provider names are matched exactly: "google" is accepted elsewhere, "Google" is not.
  EXPECT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "Google"),
            (CommandAnswer{std::unexpect, "That way to sign in is not available."}));
  // The status is 200, but the address fails the client's check. The error must come before
  // anything is opened, so the opener's list stays empty and no attempt is left pending.
  service_->force_next({.method = "POST",
                        .path = "/api/auth/oauth/start",
                        .status = 200,
                        .body = R"({"url":"http://accounts.google.com/auth?state=x"})"});
  EXPECT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "google"),
            (CommandAnswer{std::unexpect, "The server sent an address that is not a sign-in page."}));
  EXPECT_EQ(client_->pending_sign_in_url(), std::nullopt);
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(identity_add(client_, notifier_, opener_, DeviceFacts{}, "google"),
            (CommandAnswer{std::unexpect, "Please sign in again."}));
  // The browser cannot be opened: the attempt is cancelled and no event follows.
  opener_.answer = 2;
  EXPECT_EQ(auth_oauth_start(client_, notifier_, opener_, DeviceFacts{}, "google"),
            (CommandAnswer{std::unexpect, "We couldn't open your browser. Try again."}));
  // An event sent late by the cancelled attempt would be missed without this wait, and the empty
  // list of outcomes would prove nothing.
  ASSERT_TRUE(client_->tasks().wait_idle(std::chrono::seconds{10}));
  EXPECT_EQ(client_->pending_sign_in_url(), std::nullopt);
  EXPECT_TRUE(notifier_->outcomes().empty());
}

TEST_F(SignInTest, NearExpiryTheTokenIsRefreshedAndARefusalSignsOut) {
  // With the clock standing still, an hour is short enough for a new token to count as near expiry
  // at once. The very first call therefore refreshes, and so does the next one, which the forced
  // refusal below relies on.
  service_->set_token_lifetime(std::chrono::hours{1});
  base::log::CaptureSink capture;
  sign_in_by_email("ana@example.com");
  // Keeps the credentials as they were before the refresh, both to show that they were rewritten
  // and to look for the old token in the log later.
  const std::string first = credentials_->text().value();
  ASSERT_TRUE(identities_list(*client_).has_value());
  ASSERT_EQ(requests_to("/api/auth/refresh").size(), 1U);
  const auto identities = requests_to("/api/me/identities");
  // One request, carrying the new token, means the refresh happens ahead of the call and not as a
  // retry after a refusal.
  ASSERT_EQ(identities.size(), 1U);
  const auto after = read_stored_auth(credentials_->text().value());
  ASSERT_TRUE(after.has_value() && after->session.has_value());
  EXPECT_EQ(identities[0].header("Authorization"), "Bearer " + after->session->token);
  EXPECT_NE(credentials_->text(), first);

  service_->force_next(
      {.method = "POST", .path = "/api/auth/refresh", .status = 401, .body = R"({"error":"signed_out"})"});
  EXPECT_EQ(identities_list(*client_), (CommandAnswer{std::unexpect, "Please sign in again."}));
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
  // Losing the session does not lose the device: its id survives the forced sign-out.
  EXPECT_EQ(read_stored_auth(credentials_->text().value())->device_id, after->device_id);
  EXPECT_TRUE(capture.contains(base::log::Level::info, "mendly_desktop_lib::core::auth",
                               "the server no longer accepts this device's session; signed out"));
  expect_no_secrets_logged(capture, {"ana@example.com", read_stored_auth(first)->session->token,
                                     after->session->token, after->secret_key});
}

TEST_F(SignInTest, SignOutEndsTheSessionAndKeepsTheDevice) {
  sign_in_by_email("ana@example.com");
  const auto before = read_stored_auth(credentials_->text().value());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(auth_sign_out(*client_, session_), "null");
  EXPECT_THAT(session_.calls,
              ::testing::ElementsAre("start_connection", "end_current_problem", "stop_connection"));
  // The logout request needs the token, so the client has to send it with the session it is about
  // to drop. The stored text afterwards has the same device id and key but no session.
  EXPECT_EQ(requests_to("/api/auth/logout").at(0).header("Authorization"),
            "Bearer " + before->session->token);
  EXPECT_EQ(read_stored_auth(credentials_->text().value()),
            (StoredAuth{before->device_id, before->secret_key, std::nullopt}));
  EXPECT_EQ(identities_list(*client_), (CommandAnswer{std::unexpect, "Please sign in again."}));

  // Offline: the local sign-out still completes, with one warning.
  sign_in_by_email("ana@example.com");
  service_->stop();
  // Created after the sign-in and after the service has stopped, so their log lines are not
  // captured and the count of one below covers the sign-out alone.
  base::log::CaptureSink capture;
  EXPECT_EQ(auth_sign_out(*client_, session_), "null");
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
  ASSERT_EQ(capture.records().size(), 1U);
  EXPECT_THAT(capture.records()[0].message, ::testing::StartsWith("sign-out on the server failed: "));
}

TEST_F(SignInTest, DeletionWipesTheHistoryAndKeepsTheDevice) {
  core::testing::TempDir dir;
  auto store = open_store((dir.path() / "mendly.sqlite").string(), clock_);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(
      store_save_conversation(*store, StoredConversation{.id = "c1", .started_at = 1, .updated_at = 2})
          .has_value());
  sign_in_by_email("ana@example.com");
  // Read before the deletion so that the id found afterwards can be compared with it.
  const std::string device_id = read_stored_auth(credentials_->text().value())->device_id;
  EXPECT_EQ(auth_delete_account(*client_, session_, *store), "null");
  EXPECT_EQ(store_list_conversations(*store, 10)->size(), 0U);
  EXPECT_EQ(
      read_stored_auth(credentials_->text().value()),
      (StoredAuth{device_id, read_stored_auth(credentials_->text().value())->secret_key, std::nullopt}));
  // The same sequence as a sign-out, followed by "clear_session_state".
  EXPECT_THAT(session_.calls, ::testing::ElementsAre("start_connection", "end_current_problem",
                                                     "stop_connection", "clear_session_state"));
}

TEST_F(SignInTest, ProvidersAndLinkedIdentities) {
  make_browser();
  service_->force_next({.method = "GET",
                        .path = "/api/auth/providers",
                        .status = 200,
                        .body = R"({"providers":["google","Apple","apple","other",7,"google"]})"});
  // Entries that are not known names are dropped, here "Apple", "other" and the number 7. What
  // remains keeps its order and its duplicates, so "google" appears twice.
  EXPECT_EQ(auth_providers(*client_), R"(["google","apple","google"])");
  EXPECT_EQ(requests_to("/api/auth/providers").at(0).header("Authorization"), std::nullopt);
  // The forced answer was used up by the first call. Getting the service's own list now shows that
  // the client asks again and does not keep the earlier one.
  EXPECT_EQ(auth_providers(*client_), R"(["apple","google","microsoft"])");

  sign_in_by_email("ana@example.com");
  ASSERT_EQ(start_browser("google", ProviderAccount{.subject = "g-7", .email = "ana@gmail.example"},
                          SignInPurpose::link_identity),
            "null");
  const auto linked = notifier_->wait_outcome();
  ASSERT_TRUE(linked.has_value());
  const auto* identity = std::get_if<outcome::Linked>(&*linked);
  ASSERT_NE(identity, nullptr) << write_sign_in_outcome(*linked);
  EXPECT_EQ(identity->identity["provider"], "google");
  // Linking ends without a redeem request, unlike a sign-in, although both begin with the same
  // trip through the browser.
  EXPECT_TRUE(requests_to("/api/auth/oauth/redeem").empty());

  const auto list = identities_list(*client_);
  ASSERT_TRUE(list.has_value());
  const auto listed = nlohmann::json::parse(*list);
  ASSERT_EQ(listed["identities"].size(), 1U);
  std::string id = listed["identities"][0]["id"];
  // The id is given in capitals, in braces and with spaces around it; the request must still carry
  // it in the form the service listed.
  std::string written = "  {" + base::text::ascii_uppercase(id) + "} ";
  EXPECT_EQ(identity_remove(*client_, written), "null");
  EXPECT_EQ(service_->requests().back().target, "/api/me/identities/" + id);
  EXPECT_EQ(identity_remove(*client_, "abc"),
            (CommandAnswer{std::unexpect, "That way to sign in is unknown."}));
  // The last request is still the earlier removal, so the malformed id was refused without
  // contacting the service.
  EXPECT_EQ(service_->requests().back().target, "/api/me/identities/" + id);
}

}  // namespace
}  // namespace mendly::app::core::auth
