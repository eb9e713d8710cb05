// Browser sign-in end to end: the start with its proof key, the provider's return to a loopback
// callback (played by FakeBrowser), the device-signed redeem, e-mail needed, and linking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mendly/devservice/fake_browser.h"
#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

// The desktop program's loopback listener, reduced to what a test needs: it answers every
// request with 200 and keeps the request lines.
class CallbackListener {
 public:
  // Leaves the port at zero so that the kernel picks a free one, then reads it back with
  // getsockname. Tests running side by side therefore do not fight over a fixed port.
  CallbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, so other machines cannot reach the listener.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    // Started last: serve() uses fd_, which must be bound and listening by then.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag ends the loop, join waits for the thread to leave it, and only
  // then is the socket closed; closing earlier would leave serve() polling a descriptor that is
  // gone or reused. An idle listener notices the flag within about 50 ms.
  ~CallbackListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The running thread holds this object's address and the destructor closes fd_, so a copy would
  // share both.
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Returns a copy made under the lock, so the caller can read it while serve() goes on adding
  // lines.
  [[nodiscard]] std::vector<std::string> request_lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
      // The 50 ms limit lets the loop look at stop_ again when nobody connects. Zero is a timeout
      // and a negative value an error; both just go round again.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char chunk[1024];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. The 8192 limit stops a head that never ends; it is checked before each read,
      // so the text can run over by less than one chunk.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        const auto got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        head.append(chunk, static_cast<std::size_t>(got));
      }
      {
        // Stored before the answer is sent, so a client that has its reply will find its line in
        // request_lines(). Without any line break, find gives npos and the whole text is kept.
        const std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      // Content-Length must match the text after the blank line: "signed in" is 9 bytes.
      // MSG_NOSIGNAL below keeps a client that has already hung up from ending the test program
      // with SIGPIPE.
      constexpr std::string_view kAnswer =
          "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nsigned in";
      (void)::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the test's thread sets it while serve() reads it on its own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards lines_, the one container both threads touch; mutable so that the const request_lines()
  // can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Gives the first value under the key as it stands in the address, without percent-decoding, and
// an empty text when the key is absent. For key "code" in "/callback?state=state-1&code=abc" it
// passes over "state=state-1", then matches "code=abc" and returns "abc".
std::string query_value(std::string_view url, std::string_view key) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = url.substr(mark + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The "=" is part of the match, so "code" does not pick up "code_challenge=...".
    if (pair.starts_with(std::string{key} + "=")) return std::string{pair.substr(key.size() + 1)};
    // The last pair has no "&" after it. Skipping one more character there would start past the
    // end and make substr throw, so the query is emptied instead.
    query = pair.size() == query.size() ? std::string_view{} : query.substr(pair.size() + 1);
  }
  return {};
}

// The S256 method of PKCE: the start sends only this hash, and the redeem later proves itself by
// showing the verifier behind it.
std::string challenge_of(std::string_view verifier) {
  return crypto::base64url_encode(crypto::sha256(crypto::as_bytes(verifier)));
}

// Plays the desktop program's part: start() opens a sign-in, provider_code() takes it through the
// provider and returns the code, and redeem_body() builds the signed request that trades the code
// for a session. The verifier in Started has to travel from the first step to the last.
class BrowserSignInTest : public ApiTest {
 protected:
  struct Started {
    std::string url;
    std::string state;
    std::string verifier;
  };

  // What the program's start sends: a fresh verifier and state, this device, the listener's port.
  Started start(std::string_view provider, std::optional<std::string> bearer = std::nullopt) {
    // Members are initialized in order, so the state raises attempts_ first and the verifier uses
    // the new number. The verifier is filled with "a" on the left to 43 characters, the shortest
    // PKCE allows: "verifier1" has 9, so 34 are added.
    Started started{.url = {},
                    .state = fmt::format("state-{}", ++attempts_),
                    .verifier = fmt::format("{:a>43}", fmt::format("verifier{}", attempts_))};
    // With a bearer token the same request starts linking a provider to that account instead of a
    // sign-in.
    const Answer answer = post("/api/auth/oauth/start",
                               {{"code_challenge", challenge_of(started.verifier)},
                                {"device_id", device_.id()},
                                {"port", listener_.port()},
                                {"provider", provider},
                                {"state", started.state}},
                               std::move(bearer));
    EXPECT_EQ(answer.status, 200) << answer.raw.body;
    started.url = answer.body.value("url", "");
    return started;
  }

  // The browser's code for a user signing in at the provider.
  std::string provider_code(const Started& started, const ProviderAccount& account) {
    // The state must come back unchanged, since it is how the program tells that a callback
    // belongs to its own start.
    const auto callback = browser_.provider_redirect(started.url, account);
    EXPECT_TRUE(callback.has_value()) << callback.error().message;
    EXPECT_EQ(query_value(callback.value_or(""), "state"), started.state);
    return query_value(callback.value_or(""), "code");
  }

  // The signature covers label, code and device id, so it serves for one code on one device. The
  // label differs from the refresh one, which keeps a signature made for one purpose from passing
  // for the other.
  nlohmann::json redeem_body(const std::string& code, const std::string& verifier, const TestDevice& device,
                             std::string_view label = "mendly-sign-in-v1") {
    return {{"code", code},
            {"code_verifier", verifier},
            {"device", device.record()},
            {"signature", device.sign(fmt::format("{}\n{}\n{}", label, code, device.id()))}};
  }

  // The capitals in the address are deliberate: the account is expected under the lower-cased
  // form.
  ProviderAccount google_user{.subject = "google-sub-1", .email = "Ana@Example.com", .private_relay = false};
  TestDevice device_{"5b1f4b7e-0c0a-4f55-9a67-2a1c3c7d9e01", 7};
  CallbackListener listener_;
  // Built before the service has an address, so SetUp replaces it.
  FakeBrowser browser_{""};
  int attempts_ = 0;

  void SetUp() override {
    // Must run first, as it starts the service whose base_url() the browser needs.
    ApiTest::SetUp();
    browser_ = FakeBrowser{service_->base_url()};
  }
};

TEST_F(BrowserSignInTest, FakeBrowserFollowsTheProviderBackToTheLoopbackCallback) {
  for (const std::string_view provider : {"apple", "google", "microsoft"}) {
    SCOPED_TRACE(provider);
    const Started started = start(provider);
    const auto visit = browser_.sign_in(started.url, google_user);
    ASSERT_TRUE(visit.has_value()) << visit.error().message;
    EXPECT_EQ(visit->status, 200);
    EXPECT_EQ(visit->page, "signed in");
    EXPECT_THAT(visit->callback_url,
                ::testing::StartsWith(fmt::format(
                    "http://127.0.0.1:{}/callback?state={}&code=", listener_.port(), started.state)));
  }
  const Started refused = start("google");
  const auto visit = browser_.refuse(refused.url, "access_denied");
  ASSERT_TRUE(visit.has_value()) << visit.error().message;
  // A refusal brings back the state and an error but no code.
  EXPECT_EQ(listener_.request_lines().back(),
            fmt::format("GET /callback?state={}&error=access_denied HTTP/1.1", refused.state));
  // The provider's page is used up by the refusal.
  EXPECT_EQ(browser_.sign_in(refused.url, google_user).error().code, "provider_refused");
}

TEST_F(BrowserSignInTest, StartGivesAnHttpsPageOfTheProvider) {
  // These addresses are only compared, never opened.
  EXPECT_THAT(start("apple").url, ::testing::StartsWith("https://appleid.apple.com/"));
  EXPECT_THAT(start("google").url, ::testing::StartsWith("https://accounts.google.com/"));
  EXPECT_THAT(start("microsoft").url, ::testing::StartsWith("https://login.microsoftonline.com/"));

  struct Case {
    const char* note;
    const char* member;
    nlohmann::json value;
    const char* error;
  };
  const Case cases[] = {
      {"a provider name is matched exactly", "provider", "Google", "unknown_provider"},
      {"a plain challenge is not S256", "code_challenge", "short", "bad_request"},
      {"port 0", "port", 0, "bad_request"},
      {"the highest port is fine, one past is not", "port", 65536, "bad_request"},
      {"a port as text", "port", "8080", "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Rebuilt for each row and accepted once as it is, with the highest port 65535. The single
    // member changed afterwards is then the only possible cause of the 400.
    nlohmann::json body = {{"code_challenge", challenge_of(std::string(43, 'v'))},
                           {"device_id", device_.id()},
                           {"port", 65535},
                           {"provider", "google"},
                           {"state", "s"}};
    ASSERT_EQ(post("/api/auth/oauth/start", body).status, 200);
    body[c.member] = c.value;
    const Answer answer = post("/api/auth/oauth/start", body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], c.error);
  }
}

TEST_F(BrowserSignInTest, RedeemChecksProofKeyDeviceAndSignatureThenUsesTheCodeUp) {
  const Started started = start("google");
  const std::string code = provider_code(started, google_user);
  const TestDevice stranger{"5b1f4b7e-0c0a-4f55-9a67-2a1c3c7d9e01", 9};  // same id, another key
  // The same seed as device_, so the same key under another id. Its signature is good for its own
  // id, which leaves the id as the only thing wrong.
  const TestDevice elsewhere{"another-device", 7};

  struct Case {
    const char* note;
    nlohmann::json body;
    std::uint16_t status;
    const char* error;
  };
  // Each row spoils one thing and uses the same code. The successful redeem further down shows
  // that refused attempts do not use the code up.
  const Case cases[] = {
      {"a verifier that does not hash to the challenge", redeem_body(code, std::string(43, 'x'), device_),
       400, "code_verifier_mismatch"},
      {"the proof under another label", redeem_body(code, started.verifier, device_, "mendly-refresh-v1"),
       401, "bad_signature"},
      {"a device other than the one that started", redeem_body(code, started.verifier, elsewhere), 400,
       "device_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Answer answer = post("/api/auth/oauth/redeem", c.body);
    EXPECT_EQ(answer.status, c.status) << answer.raw.body;
    EXPECT_EQ(answer.body["error"], c.error);
  }
  // The device's record carries one key and the signature is made with another.
  nlohmann::json forged = redeem_body(code, started.verifier, stranger);
  // The stranger signed the same code and id with key 9; putting in the record that carries key 7
  // makes the signature fail against the key presented.
  forged["device"] = device_.record();
  const Answer forged_answer = post("/api/auth/oauth/redeem", forged);
  EXPECT_EQ(forged_answer.status, 401);
  EXPECT_EQ(forged_answer.body["error"], "bad_signature");

  const Answer signed_in = post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_));
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
  EXPECT_EQ(signed_in.body["user"]["email"], "ana@example.com");
  const std::string token = signed_in.body["token"];
  const Answer identities = get("/api/me/identities", token);
  ASSERT_EQ(identities.body["identities"].size(), 1U);
  EXPECT_EQ(identities.body["identities"][0]["provider"], "google");

  // The request that just succeeded, sent again: a code is good for one sign-in.
  const Answer reused = post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_));
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body["error"], "sign_in_code_invalid");
}

TEST_F(BrowserSignInTest, CodeExpiresWithItsSignIn) {
  const Started started = start("google");
  const std::string code = provider_code(started, google_user);
  // The clock stood still between the start and the code, so both are exactly ten minutes old, and
  // that is already too late.
  clock_->advance(std::chrono::minutes{10});
  EXPECT_EQ(post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_)).body["error"],
            "sign_in_code_invalid");
}

TEST_F(BrowserSignInTest, ProviderWithoutAddressNeedsAnEmailAndItsCode) {
  const Started started = start("apple");
  const std::string code =
      provider_code(started, ProviderAccount{.subject = "apple-sub", .email = std::nullopt});

  // The provider gave no address, so the service cannot name an account yet. It answers 409 and
  // the program has to ask the user for one.
  const Answer needed = post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_));
  EXPECT_EQ(needed.status, 409);
  EXPECT_EQ(needed.body["error"], "email_needed");
  EXPECT_FALSE(needed.body.contains("email"));

  nlohmann::json with_email = redeem_body(code, started.verifier, device_);
  with_email["email"] = " Bo@Example.com ";
  // The second round still ends in 409, but now the answer names the trimmed, lower-cased address
  // to which a code has gone.
  const Answer code_sent = post("/api/auth/oauth/redeem", with_email);
  EXPECT_EQ(code_sent.status, 409);
  EXPECT_EQ(code_sent.body["email"], "bo@example.com");
  const auto email_code = service_->last_email_code("bo@example.com");
  ASSERT_TRUE(email_code.has_value());

  // A guess that differs from the real code. It is refused, but neither the mailed code nor the
  // sign-in code is lost, as the next round shows.
  with_email["email_code"] = *email_code == "111111" ? "222222" : "111111";
  const Answer wrong = post("/api/auth/oauth/redeem", with_email);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body["error"], "email_code_invalid");

  with_email["email_code"] = *email_code;
  // The fourth redeem with the same sign-in code, after 409, 409 and 401; only this one completes
  // the sign-in.
  const Answer signed_in = post("/api/auth/oauth/redeem", with_email);
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
  EXPECT_EQ(signed_in.body["user"]["email"], "bo@example.com");
  const Answer identities = get("/api/me/identities", signed_in.body["token"].get<std::string>());
  // The identity keeps what the provider said, which was no address, while the account has the one
  // the user typed. A mailed code came back from it, hence codes_reach.
  EXPECT_EQ(identities.body["identities"][0]["email"], nullptr);
  EXPECT_EQ(identities.body["email"]["codes_reach"], true);
}

TEST_F(BrowserSignInTest, LinkingAddsListsAndRemovesIdentities) {
  const std::string token = sign_in_by_email("ana@example.com", device_);
  const Started started = start("microsoft", token);
  const std::string code =
      provider_code(started, ProviderAccount{.subject = "ms-sub", .email = "ana@outlook.example"});

  // A linking code is not a sign-in code.
  EXPECT_EQ(post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_)).body["error"],
            "sign_in_code_invalid");
  // The wrong verifier does not spend the linking code, for the right one works with it straight
  // after.
  EXPECT_EQ(post("/api/me/identities", {{"code", code}, {"code_verifier", std::string(43, 'x')}}, token)
                .body["error"],
            "code_verifier_mismatch");
  // No device record or signature here: the bearer token already says which account gets the
  // identity.
  const Answer linked =
      post("/api/me/identities", {{"code", code}, {"code_verifier", started.verifier}}, token);
  ASSERT_EQ(linked.status, 200) << linked.raw.body;
  EXPECT_EQ(linked.body["provider"], "microsoft");
  EXPECT_EQ(linked.body["email"], "ana@outlook.example");
  EXPECT_EQ(linked.body["private_relay"], false);
  const std::string id = linked.body["id"];
  // The form of a random UUID: the third group starts with the version, 4, and the fourth with 8,
  // 9, a or b for the variant.
  EXPECT_THAT(id,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

  const Answer list = get("/api/me/identities", token);
  // The list must hold exactly the object that linking returned. The account's own address,
  // checked next, is not replaced by the provider's.
  EXPECT_EQ(list.body["identities"], nlohmann::json::array({linked.body}));
  EXPECT_EQ(
      list.body["email"],
      nlohmann::json({{"address", "ana@example.com"}, {"codes_reach", true}, {"private_relay", false}}));

  // Another account cannot take the same provider identity.
  const TestDevice other{"other-device", 3};
  const std::string other_token = sign_in_by_email("cy@example.com", other);
  Started taken = start("microsoft", other_token);
  // The same subject but no address, so the clash can only be found by the subject.
  const std::string taken_code =
      provider_code(taken, ProviderAccount{.subject = "ms-sub", .email = std::nullopt});
  EXPECT_EQ(post("/api/me/identities", {{"code", taken_code}, {"code_verifier", taken.verifier}}, other_token)
                .status,
            409);

  // Tried before the owner's removal, while the identity still exists; afterwards a 404 would
  // prove nothing. The other account gets the answer for an unknown id.
  EXPECT_EQ(remove("/api/me/identities/" + id, other_token).status, 404) << "only the owner removes it";
  EXPECT_EQ(remove("/api/me/identities/" + id, token).status, 204);
  // Removing the only identity is allowed here because this account signed in with a mailed code
  // and can do so again.
  EXPECT_EQ(get("/api/me/identities", token).body["identities"], nlohmann::json::array());
}

TEST_F(BrowserSignInTest, LastIdentityStaysWhenNoCodeEverReachedTheAddress) {
  const Started started = start("apple");
  const std::string code = provider_code(
      started,
      ProviderAccount{.subject = "apple-sub", .email = "x1@privaterelay.example", .private_relay = true});
  // The address comes from the provider and completes the sign-in at once, so no code was ever
  // mailed to it.
  const Answer signed_in = post("/api/auth/oauth/redeem", redeem_body(code, started.verifier, device_));
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
  const std::string token = signed_in.body["token"];
  const Answer list = get("/api/me/identities", token);
  EXPECT_EQ(list.body["email"]["private_relay"], true);
  EXPECT_EQ(list.body["email"]["codes_reach"], false);

  // Without this identity the user could not get back in, as codes are not known to reach the
  // address. The service therefore refuses with 409, where an account with codes_reach true may
  // remove its last one.
  const Answer refused =
      remove("/api/me/identities/" + list.body["identities"][0]["id"].get<std::string>(), token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "last_sign_in_way");
}

}  // namespace
}  // namespace mendly::devservice::testing
