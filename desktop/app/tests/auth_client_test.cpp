// The sign-in state over the simulated credentials and a scripted service: loading and saving the
// record, the device identity, the session token and its signed refresh, the pending browser
// sign-in, and account deletion's local clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "auth_fixture.h"
#include "mendly/app/core/auth/account.h"
#include "mendly/app/core/conversations.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/timestamp.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "store_fixture.h"

namespace mendly::app::core::auth {
namespace {
using namespace mendly::app::core::auth::testing;
namespace crypto = base::crypto;

// Exercises an AuthClient wired to simulated credentials, a scripted transport and a manual clock
// standing at kNow. A test usually plants a record straight in the credential store, calls the
// client or one of the auth commands, then compares what is stored, what was answered and which
// requests were sent. The client keeps its own copy of a record once it has loaded it, so planting
// must come before the first load. Tests of racing calls hold a request in the transport, change
// the state meanwhile, and then release it. The deletion tests add a conversation store and a
// recording session control.
constexpr std::int64_t kNow = 1'800'000'000'000;
// A seed of 32 bytes of 7, as stored.
const std::string kSecretKey = crypto::base64_encode(std::vector<std::uint8_t>(32, 7));
constexpr const char* kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

using TokenResult = AuthResult<std::optional<std::string>>;
// Wraps a token in both layers of the result: the outer one tells success from AuthError, the
// inner one tells a token from nobody being signed in.
TokenResult some_token(std::string token) {
  return std::optional<std::string>{std::move(token)};
}
// A success that carries no token, which is how valid_session_token reports that nobody is signed
// in; it does not equal a result holding AuthError::signed_out().
TokenResult no_token() {
  return std::optional<std::string>{};
}

// Gives each test an English UI, an empty credential store and a client of its own. The client
// owns the transport, so transport_ is only a view of it and dangles once client_ is replaced.
class AuthClientTest : public ::testing::Test {
 protected:
  // Also called in the middle of a test to start over, so it replaces the credentials, the refresh
  // count and the client together. The clock is left alone, and it still reads kNow as long as
  // nobody moves it.
  void SetUp() override {
    set_ui_language(UiLanguage::en);
    credentials_ = std::make_shared<FaultyCredentials>();
    refreshes_ = 0;
    auto transport =
        std::make_unique<ScriptedTransport>([this](const ApiRequest& request) { return answer(request); });
    // The pointer has to be taken before the move in the next statement, which leaves the local
    // unique_ptr empty.
    transport_ = transport.get();
    client_ = make_client(credentials_, std::move(transport), clock_);
  }

  // The service of these tests: a refresh gives token "t<n>", logout and deletion answer 204.
  AuthResult<ApiAnswer> answer(const ApiRequest& request) {
    if (request.path == "/auth/refresh") {
      // The transport calls its handler after unlocking its mutex, so answers may run on several
      // threads at once; the counter is atomic for that reason.
      const int n = ++refreshes_;
      // The new expiry is seven days ahead, 604,800,000 ms, well past the 24-hour refresh margin,
      // so a token from here is not due for another refresh while the clock stands still.
      return json_answer(
          200, {{"expires_at", format_timestamp(kNow + 7 * 86'400'000)}, {"token", fmt::format("t{}", n)}});
    }
    return json_answer(204, nullptr);
  }

  // Writes to the simulated store directly, past the failure switches and the writes counter, so a
  // test can plant a record even while the client's own reads or writes are set to fail.
  void store_session(std::string token, std::int64_t expires_ms) {
    credentials_->set_text(stored_auth_text(StoredAuth{
        kDeviceId, kSecretKey, Session{"ana@example.com", std::move(token), format_timestamp(expires_ms)}}));
  }
  // Reads the store and not the client's copy, which lets tests check the two separately. A
  // missing entry gives nullopt quietly; an unreadable one gives nullopt and also fails the test.
  [[nodiscard]] std::optional<StoredAuth> stored() const {
    const auto text = credentials_->text();
    if (!text) return std::nullopt;
    auto record = read_stored_auth(*text);
    EXPECT_TRUE(record.has_value());
    return record ? std::optional<StoredAuth>{*record} : std::nullopt;
  }
  // Includes requests that are still held, because the transport records a request before it makes
  // it wait.
  [[nodiscard]] int requests_to(std::string_view path) const {
    int count = 0;
    for (const auto& request : transport_->requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  std::shared_ptr<FaultyCredentials> credentials_ = std::make_shared<FaultyCredentials>();
  // With a clock that moves only when told to, expiry limits can be tested to the exact
  // millisecond.
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::WallTime{std::chrono::milliseconds{kNow}});
  ScriptedTransport* transport_ = nullptr;
  std::shared_ptr<AuthClient> client_;
  std::atomic<int> refreshes_ = 0;
};

// Asking for the state must stay a pure read: the device identity is made by
// ensure_device_identity, not as a side effect of looking.
TEST_F(AuthClientTest, NoEntryReadsSignedOutAndMakesNoIdentity) {
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
  EXPECT_EQ(credentials_->text(), std::nullopt);
  // Counts write attempts, including failed ones, so this rules out more than the empty store
  // above does.
  EXPECT_EQ(credentials_->writes, 0);
}

TEST_F(AuthClientTest, UnreadableEntryIsWarnedAboutWithoutItsTextAndReplacedAtTheNextSignIn) {
  // The key and the token share the prefix TOPSECRET, so the single substring check on the log
  // message covers a leak of either.
  credentials_->set_text(
      R"({"device_id":"old","secret_key":"TOPSECRETKEY","session":{"token":"TOPSECRETTOKEN"}})");
  base::log::CaptureSink capture;
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, base::log::Level::warn);
  EXPECT_EQ(records[0].target, "mendly_desktop_lib::core::auth");
  EXPECT_THAT(records[0].message, ::testing::StartsWith("ignoring an unreadable Keychain item: "));
  EXPECT_THAT(records[0].message, ::testing::Not(::testing::HasSubstr("TOPSECRET")));

  // The unreadable entry counts as no identity, so a new one is made and written over it; nothing
  // of the old device id is carried along.
  const auto identity = client_->ensure_device_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_NE(identity->device_id, "old");
  EXPECT_EQ(stored(), *identity);
}

// If the client remembered the failed read as "no record", the second load would succeed with an
// empty result. The inner has_value check on the second load is what catches that.
TEST_F(AuthClientTest, AFailedFirstReadIsTriedAgain) {
  credentials_->fail_reads = true;
  const auto failed = client_->load_stored_auth();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error_code(), "keychain");
  credentials_->fail_reads = false;
  store_session("t0", kNow);
  const auto loaded = client_->load_stored_auth();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->device_id, kDeviceId);
}

TEST_F(AuthClientTest, TheRecordIsFoundWhateverTheLetterCaseOfItsName) {
  // The Credential Manager compares target names without letter case.
  ASSERT_TRUE(credentials_
                  ->write(platform::GenericCredential{.target_name = "Device.App.Mendly.Desktop",
                                                      .user_name = "device",
                                                      .secret = platform::secret_from_text(stored_auth_text(
                                                          StoredAuth{kDeviceId, kSecretKey, std::nullopt}))})
                  .has_value());
  const auto loaded = client_->load_stored_auth();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->device_id, kDeviceId);
}

// Six threads ask for an identity while none is stored. Whoever comes first must create and save
// it, and the rest must receive that same one instead of overwriting it with their own.
TEST_F(AuthClientTest, FirstSignInsAtOnceEndWithOneIdentity) {
  // The slow write keeps the first save open for 20 ms, long enough for the other threads to
  // arrive before anything is stored.
  credentials_->write_delay = std::chrono::milliseconds{20};
  std::vector<std::string> ids(6);
  {
    // The enclosing block ends by joining all the threads, so ids is read only after the last of
    // them has written its element.
    std::vector<std::jthread> threads;
    for (auto& id : ids) {
      // Capturing id by reference binds to the vector's element and not to the loop variable, so
      // it stays valid after the iteration. Each thread writes a different element, which needs no
      // lock.
      threads.emplace_back([&] {
        auto identity = client_->ensure_device_identity();
        id = identity ? identity->device_id : "failed";
      });
    }
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1U);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->device_id, ids.front());
  EXPECT_EQ(credentials_->writes, 1);
  // A version-4 UUID, lower-case, hyphenated; a 32-byte seed in padded Base64.
  EXPECT_EQ(ids.front().size(), 36U);
  // The groups before it take 8 + 1 + 4 + 1 = 14 characters, so index 14 is the first digit of the
  // third group, where a UUID carries its version.
  EXPECT_EQ(ids.front()[14], '4');
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, hence
  // 44 characters including the padding.
  EXPECT_EQ(stored()->secret_key.size(), 44U);
}

TEST_F(AuthClientTest, StoredKeyMustDecodeToThirtyTwoBytes) {
  // Seeds of 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot
  // tell them apart; only the decoded size can.
  for (const std::size_t size : {31U, 33U}) {
    const auto key = device_signing_key(
        StoredAuth{kDeviceId, crypto::base64_encode(std::vector<std::uint8_t>(size, 1)), std::nullopt});
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), AuthError::crypto("the stored key has the wrong length"));
  }
  // An exclamation mark is outside the Base64 alphabet, and replacing one character keeps the
  // length, so it is the decoding that has to fail here.
  const auto bad = device_signing_key(StoredAuth{kDeviceId, "!" + kSecretKey.substr(1), std::nullopt});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, AuthError::Kind::crypto);
  EXPECT_TRUE(device_signing_key(StoredAuth{kDeviceId, kSecretKey, std::nullopt}).has_value());
}

TEST_F(AuthClientTest, ARecordTooLongForTheCredentialManagerLeavesBothCopiesAsTheyWere) {
  store_session("t0", kNow);
  // Loading first gives the client a copy in memory, the second of the two copies that must
  // survive the failed save.
  ASSERT_TRUE(client_->load_stored_auth().has_value());
  const auto before = stored();
  StoredAuth huge = *before;
  huge.session->token = std::string(1300, 'x');
  const auto saved = client_->save_stored_auth(huge);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().error_code(), "keychain");
  EXPECT_EQ(stored(), before);
  // The client may take over a new record only after the store has accepted it; otherwise this
  // would return the huge token while the store still held the old one.
  EXPECT_EQ(client_->load_stored_auth().value(), before);
}

// The margin is inclusive: a token with exactly 24 hours left is refreshed, one with a millisecond
// more is used as it is.
TEST_F(AuthClientTest, TokenIsRefreshedWhenItExpiresWithinADay) {
  struct Case {
    const char* note;
    std::int64_t expires;
    bool refreshes;
  };
  const Case cases[] = {
      {"exactly 24 hours ahead", kNow + kRefreshMarginMs, true},
      {"one millisecond more", kNow + kRefreshMarginMs + 1, false},
      {"already expired", kNow - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Starts each case with a new client, since the previous one already holds a loaded record,
    // and sets the refresh count back to zero so that a refresh gives "t1" every time.
    SetUp();
    store_session("t0", c.expires);
    const auto token = client_->valid_session_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(**token, c.refreshes ? "t1" : "t0");
    EXPECT_EQ(requests_to("/auth/refresh"), c.refreshes ? 1 : 0);
  }
  // An expiry that is not a date-time always refreshes.
  SetUp();
  // With no readable expiry the client cannot tell how long the token lasts, so it treats the
  // token as due instead of using it or failing.
  credentials_->set_text(stored_auth_text(StoredAuth{kDeviceId, kSecretKey, Session{"a@b.c", "t0", "soon"}}));
  EXPECT_EQ(client_->valid_session_token(), some_token("t1"));
}

// Rebuilds the signed text from the request body and checks the signature with the public key that
// belongs to the stored seed.
TEST_F(AuthClientTest, RefreshIsSignedWithTheDeviceKeyAndKeepsTheAddress) {
  store_session("t0", kNow);
  ASSERT_EQ(client_->refresh_session(), "t1");
  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 1U);
  const ApiRequest& refresh = requests[0];
  EXPECT_EQ(refresh.method, ApiMethod::post);
  // The refresh carries no session token; the device signature in the body takes its place.
  EXPECT_EQ(refresh.token, std::nullopt);
  const nlohmann::json& body = *refresh.body;
  EXPECT_EQ(body["device_id"], kDeviceId);
  EXPECT_EQ(body["issued_at"], format_timestamp(kNow));
  const std::string nonce = body["nonce"];
  // Thirty-two lower-case hexadecimal digits, which encode 16 bytes.
  EXPECT_EQ(nonce.size(), 32U);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The signature covers these four lines joined by single line feeds, with none at the end. Any
  // change in the order, the separators or the time format makes the verification fail.
  const std::string signed_text =
      fmt::format("mendly-refresh-v1\n{}\n{}\n{}", kDeviceId, format_timestamp(kNow), nonce);
  const auto key = crypto::Ed25519KeyPair::from_seed(std::vector<std::uint8_t>(32, 7));
  const auto signature = crypto::base64_decode(body["signature"].get<std::string>());
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(crypto::ed25519_verify(key->public_key(), crypto::as_bytes(signed_text), *signature));
  // The refresh answer holds only a token and an expiry, so the address has to be carried over
  // from the old session.
  EXPECT_EQ(stored()->session->email, "ana@example.com");
  EXPECT_EQ(stored()->session->token, "t1");
}

TEST_F(AuthClientTest, RefreshAnswersOtherThan200And401LeaveTheRecord) {
  store_session("t0", kNow);
  const auto before = stored();
  // Even 201 and 204 count as failures here, although the body looks like a usable answer; taking
  // any 2xx would store the token "x".
  for (const std::uint16_t status : {201, 204, 500}) {
    SCOPED_TRACE(status);
    transport_->set_handler([&](const ApiRequest&) {
      return json_answer(status, {{"token", "x"}, {"expires_at", "y"}});
    });
    const auto refreshed = client_->refresh_session();
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().status, status);
    EXPECT_EQ(stored(), before);
  }
  transport_->set_handler([](const ApiRequest&) {
    return AuthResult<ApiAnswer>{std::unexpect, AuthError::network(kReasonNoConnection)};
  });
  // The stored token expires at kNow and so needs a refresh. The network error is passed on to the
  // caller, neither hidden behind the old token nor reported as being signed out.
  EXPECT_EQ(client_->valid_session_token(),
            (TokenResult{std::unexpect, AuthError::network(kReasonNoConnection)}));
  EXPECT_EQ(stored(), before);
}

TEST_F(AuthClientTest, Refused401RemovesTheSessionAndKeepsTheIdentity) {
  store_session("t0", kNow);
  transport_->set_handler([](const ApiRequest&) { return json_answer(401, {{"error", "signed_out"}}); });
  EXPECT_EQ(client_->refresh_session(), (AuthResult<std::string>{std::unexpect, AuthError::signed_out()}));
  // Only the session is dropped. The device id and key stay, so the next sign-in can go on with
  // the same identity.
  EXPECT_EQ(stored(), (StoredAuth{kDeviceId, kSecretKey, std::nullopt}));
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
}

// The two calls report the same situation differently: valid_session_token succeeds without a
// token, while refresh_session, which needs a session to work on, fails with signed_out.
TEST_F(AuthClientTest, WithNobodySignedInNoRefreshIsSent) {
  EXPECT_EQ(client_->valid_session_token(), no_token());
  EXPECT_EQ(client_->refresh_session(), (AuthResult<std::string>{std::unexpect, AuthError::signed_out()}));
  EXPECT_TRUE(transport_->requests().empty());
}

// A refresh in flight must not bring back a session that sign-out ended meanwhile.
TEST_F(AuthClientTest, LateRefreshAfterSignOutDoesNotSignBackIn) {
  store_session("t0", kNow);
  transport_->hold("/auth/refresh");
  AuthResult<std::optional<std::string>> token;
  std::jthread refresher{[&] { token = client_->valid_session_token(); }};
  // Makes sure the refresh has left with the old session before sign-out runs; without this the
  // sign-out could come first and no refresh would be sent at all.
  transport_->wait_for_held();
  // Sign-out has to finish while the refresh is still held, so it must not wait for the refresh to
  // end.
  ASSERT_TRUE(sign_out(*client_).has_value());
  // The service now answers 200 with "t1". The client has to notice that the session it asked for
  // is gone and drop that token.
  transport_->release();
  refresher.join();
  EXPECT_EQ(token, (TokenResult{std::unexpect, AuthError::signed_out()}));
  EXPECT_EQ(stored(), (StoredAuth{kDeviceId, kSecretKey, std::nullopt}));
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
}

// A late 401 for the old session must not wipe the session of a newer sign-in.
TEST_F(AuthClientTest, LateRefusalDoesNotEndANewerSession) {
  store_session("t0", kNow);
  transport_->set_handler([](const ApiRequest&) { return json_answer(401, {{"error", "signed_out"}}); });
  transport_->hold("/auth/refresh");
  AuthResult<std::string> token;
  std::jthread refresher{[&] { token = client_->refresh_session(); }};
  transport_->wait_for_held();
  const StoredAuth identity{kDeviceId, kSecretKey, std::nullopt};
  // Stores the session of a new sign-in on the same device identity while the old session's
  // refresh is still waiting for its answer.
  ASSERT_TRUE(
      parse_sign_in_answer(
          *client_, identity,
          {{"user", {{"email", "bo@example.com"}}}, {"token", "new"}, {"expires_at", "2031-01-01T00:00:00Z"}})
          .has_value());
  transport_->release();
  refresher.join();
  // The refusal concerned "t0", which is no longer the current token, so the caller is given the
  // newer session's token instead of signed_out.
  EXPECT_EQ(token, "new");
  EXPECT_EQ(stored()->session, (Session{"bo@example.com", "new", "2031-01-01T00:00:00Z"}));
}

TEST_F(AuthClientTest, CallersFindingAnExpiringTokenShareOneRefresh) {
  store_session("t0", kNow);
  transport_->hold("/auth/refresh");
  std::vector<AuthResult<std::optional<std::string>>> tokens(4);
  {
    std::vector<std::jthread> threads;
    for (auto& token : tokens) threads.emplace_back([&] { token = client_->valid_session_token(); });
    transport_->wait_for_held();
    // Only makes the overlap likely. A caller that arrives after the refresh finds "t1" with seven
    // days left and sends nothing, so the checks below hold for it too.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});  // let the others queue up behind it
    transport_->release();
  }
  for (const auto& token : tokens) EXPECT_EQ(token, some_token("t1"));
  EXPECT_EQ(requests_to("/auth/refresh"), 1);
}

// One slot holds the pending browser sign-in. Calls that name an attempt id act only when it
// matches the slot, so a replaced attempt cannot disturb its successor.
TEST_F(AuthClientTest, PendingSlotActsOnlyForItsOwnAttempt) {
  // Puts the sending end of a new cancel signal in the slot and hands the receiving end back, so
  // the test can watch what the waiting side would see.
  const auto install = [&](std::uint64_t id) {
    auto [sender, receiver] = make_cancel_signal();
    client_->replace_pending_sign_in(
        PendingSignIn{.attempt_id = id, .provider = "google", .cancel = std::move(sender)});
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(receiver);
  };
  const CancelReceiver first = install(1);
  EXPECT_EQ(client_->pending_sign_in_url(), std::nullopt);
  const CancelReceiver second = install(2);
  EXPECT_TRUE(first.cancelled());  // replaced: the old waiter is told
  EXPECT_FALSE(second.cancelled());
  EXPECT_FALSE(client_->keep_oauth_code(1, "old"));
  EXPECT_TRUE(client_->keep_oauth_code(2, "a"));
  // A second code for the same attempt is accepted and replaces the first.
  EXPECT_TRUE(client_->keep_oauth_code(2, "b"));
  EXPECT_EQ(client_->pending_kept_code()->code, "b");
  EXPECT_FALSE(client_->cancel_pending_attempt(1));
  EXPECT_TRUE(client_->take_pending_sign_in(2));
  // Taking empties the slot, so of two callers finishing the same attempt only one gets true.
  EXPECT_FALSE(client_->take_pending_sign_in(2));
  client_->cancel_pending_sign_in();  // nothing there: nothing happens
  EXPECT_EQ(client_->pending_kept_code(), std::nullopt);
}

TEST_F(AuthClientTest, ReopenOpensThePendingPageOnlyOnceTheServiceNamedIt) {
  constexpr std::string_view kPage = "https://accounts.google.com/o/oauth2/auth?state=s";
  struct Case {
    const char* note;
    bool pending;
    std::optional<std::string> url;
    std::int64_t shell_answer;
    CommandAnswer want;
    std::vector<std::string> opened;
    const char* warning;  // the log line's cause, when one is written
  };
  const std::string browser_not_opened = "We couldn't open your browser. Try again.";
  const std::string nothing_waiting = "No sign-in is waiting. Start again.";
  const Case cases[] = {
      {"empty slot", false, std::nullopt, 42, std::unexpected(nothing_waiting), {}, nullptr},
      {"the service has not answered the start yet",
       true,
       std::nullopt,
       42,
       std::unexpected(nothing_waiting),
       {},
       nullptr},
      {"the page opens again", true, std::string{kPage}, 42, "null", {std::string{kPage}}, nullptr},
      {"shell answer 33, the lowest success",
       true,
       std::string{kPage},
       33,
       "null",
       {std::string{kPage}},
       nullptr},
      {"shell answer 32 is a failure",
       true,
       std::string{kPage},
       32,
       std::unexpected(browser_not_opened),
       {std::string{kPage}},
       "Windows could not open the browser (32)"},
      {"a page off the sign-in hosts is never opened",
       true,
       std::string{"https://example.com/login"},
       42,
       std::unexpected(browser_not_opened),
       {},
       "only the sign-in pages of Apple, Google and Microsoft can be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The client is shared by all the cases, so the attempt left waiting by the previous one has
    // to be cleared first.
    client_->cancel_pending_sign_in();
    // Declared outside the if so that it outlives the reopen call; whether the attempt was left
    // alone is checked at the end.
    std::optional<CancelReceiver> receiver;
    if (c.pending) {
      auto [sender, watched] = make_cancel_signal();
      receiver.emplace(std::move(watched));
      client_->replace_pending_sign_in(
          PendingSignIn{.attempt_id = 7, .provider = "google", .url = c.url, .cancel = std::move(sender)});
    }
    ForwardingOpener opener;
    opener.answer = c.shell_answer;
    base::log::CaptureSink capture;
    EXPECT_EQ(auth_oauth_reopen(*client_, opener), c.want);
    // Tells the two failures apart: with shell answer 32 the page was handed to the shell, while a
    // page on another host is turned down before the opener is called.
    EXPECT_EQ(opener.opened, c.opened);
    if (c.warning != nullptr) {
      EXPECT_THAT(capture.records(),
                  ::testing::ElementsAre(base::log::Record{
                      base::log::Level::warn, "mendly_desktop_lib",
                      fmt::format("could not open the browser for sign-in: {}", c.warning)}));
    } else {
      EXPECT_TRUE(capture.records().empty());
    }
    // Reopening, even when it fails, leaves the attempt waiting.
    if (receiver) {
      EXPECT_FALSE(receiver->cancelled());
    }
  }
}

TEST_F(AuthClientTest, CancelCommandEndsThePendingSignIn) {
  auth_oauth_cancel(*client_);  // nothing pending: nothing happens
  auto [sender, receiver] = make_cancel_signal();
  client_->replace_pending_sign_in(PendingSignIn{.attempt_id = 3,
                                                 .provider = "apple",
                                                 .url = "https://appleid.apple.com/auth",
                                                 .cancel = std::move(sender)});
  auth_oauth_cancel(*client_);
  EXPECT_TRUE(receiver.cancelled());
  EXPECT_FALSE(client_->take_pending_sign_in(3));
  // The message has to follow the language set at the time of the call, so a text fixed earlier
  // would still come out in English.
  set_ui_language(UiLanguage::de);
  ForwardingOpener opener;
  EXPECT_EQ(auth_oauth_reopen(*client_, opener),
            (CommandAnswer{std::unexpect, "Es wartet keine Anmeldung. Beginnen Sie noch einmal."}));
  EXPECT_TRUE(opener.opened.empty());
  set_ui_language(UiLanguage::en);
}

// Adds a local store with one conversation, which deletion must wipe, and a language setting,
// which it must keep. dir_ is declared before store_, so the store is destroyed before the folder
// its file lies in.
class DeletionTest : public AuthClientTest {
 protected:
  // The base SetUp has to run first, since it makes the client and resets the credentials these
  // tests work with.
  void SetUp() override {
    AuthClientTest::SetUp();
    dir_ = std::make_unique<core::testing::TempDir>();
    auto opened = open_store((dir_->path() / "mendly.sqlite").string(), clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::make_unique<Store>(std::move(*opened));
    ASSERT_TRUE(
        store_save_conversation(*store_, StoredConversation{.id = "c1", .started_at = 1, .updated_at = 2})
            .has_value());
    ASSERT_TRUE(set_setting_string(*store_, "language", "de").has_value());
  }
  [[nodiscard]] std::size_t conversations() {
    auto listed = store_list_conversations(*store_, 10);
    EXPECT_TRUE(listed.has_value());
    return listed ? listed->size() : 0;
  }
  std::unique_ptr<core::testing::TempDir> dir_;
  std::unique_ptr<Store> store_;
  RecordingSession session_;
};

TEST_F(DeletionTest, ConfirmedDeletionWipesHistoryEvenWhenTheCredentialStoreFails) {
  // Forty-eight hours ahead is beyond the refresh margin, so deletion can use the token as it is,
  // with no refresh and no credential write before the request.
  store_session("t0", kNow + 2 * kRefreshMarginMs);
  ASSERT_TRUE(client_->load_stored_auth().has_value());
  // Switched on only after the load, so the client already holds the session in memory and the
  // failure hits the clean-up after the service has confirmed.
  credentials_->fail_writes = true;
  const CommandAnswer answer = auth_delete_account(*client_, session_, *store_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), ::testing::StartsWith("Keychain error: "));
  EXPECT_THAT(session_.calls,
              ::testing::ElementsAre("end_current_problem", "stop_connection", "clear_session_state"));
  EXPECT_EQ(conversations(), 0U);
  EXPECT_EQ(get_setting_string(*store_, "language").value(), std::optional<std::string>{"de"});
  // The deleted account's token is no longer used by this run.
  EXPECT_EQ(auth_state(*client_), R"({"state":"signed_out"})");
  // The store still contains "t0" because the write failed, so this passes only if the client has
  // dropped its own copy regardless.
  EXPECT_EQ(client_->valid_session_token(), no_token());
}

TEST_F(DeletionTest, RefusedDeletionKeepsEverything) {
  store_session("t0", kNow + 2 * kRefreshMarginMs);
  transport_->set_handler([](const ApiRequest&) { return json_answer(403, {{"message", "Not allowed."}}); });
  EXPECT_EQ(auth_delete_account(*client_, session_, *store_), (CommandAnswer{std::unexpect, "Not allowed."}));
  // Ending the problem and stopping the connection come before the service is asked, so they
  // happen even on a refusal; clear_session_state and the wipe wait for its consent.
  EXPECT_THAT(session_.calls, ::testing::ElementsAre("end_current_problem", "stop_connection"));
  EXPECT_EQ(conversations(), 1U);
  EXPECT_EQ(stored()->session->token, "t0");
}

TEST_F(DeletionTest, DeletionWhileSignedOutAsksToSignIn) {
  EXPECT_EQ(auth_delete_account(*client_, session_, *store_),
            (CommandAnswer{std::unexpect, "Please sign in again."}));
  EXPECT_EQ(conversations(), 1U);
  // Without a session there is no token to send, so the command fails before it reaches the
  // service and the history stays.
  EXPECT_TRUE(transport_->requests().empty());
}

}  // namespace
}  // namespace mendly::app::core::auth
