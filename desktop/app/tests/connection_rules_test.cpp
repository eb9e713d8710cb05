// The connection's rules without a socket: failures to troubles, the waits, the crash guard's
// arithmetic and the socket's opening request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "mendly/app/core/ui_texts.h"
#include "src/core/connection/connection_rules.h"
#include "src/core/connection/socket_connection.h"

namespace mendly::app::core {

// GoogleTest finds this printer by argument-dependent lookup, which doesn't look into the unnamed
// namespace below, so it has to stand out here. With it, a failed comparison shows the kind's name
// and the quoted detail.
void PrintTo(const TroubleCause& cause, std::ostream* out) {
  *out << "{" << name_of(cause.kind) << ", \"" << cause.detail << "\"}";
}

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Each row compares a whole TroubleCause, so a right kind with a wrong detail fails too.
TEST(ConnectErrorTrouble, EachFailureOfTheConnectStepHasItsKind) {
  struct Case {
    const char* note;
    ConnectFailure failure;
    TroubleCause want;
  };
  // One fixed text for rows that differ only in their code: the kind must come from the code, and
  // the text must arrive unchanged as the detail.
  const auto io = [](error_code code) { return connect_failure_of(code, "the text"); };
  // For an HTTP status the detail is built from the number and its standard phrase, and the
  // failure's own text "declined" is dropped: 403 gives "HTTP 403 Forbidden", while 299 has no
  // phrase and ends after the number. The category of a code isn't enough to choose the kind:
  // stream_truncated and unspecified_system_error share Asio's TLS stream category, yet the first
  // is a dropped connection and the second a TLS trouble.
  const Case cases[] = {
      {"an HTTP status instead of switching protocols",
       {ConnectFailure::Kind::http_status, boost::beast::websocket::error::upgrade_declined, 403, "declined"},
       {TroubleKind::rejected, "the server answered HTTP 403 Forbidden"}},
      {"a status without a standard phrase: the number alone",
       {ConnectFailure::Kind::http_status, {}, 299, "declined"},
       {TroubleKind::rejected, "the server answered HTTP 299"}},
      {"the TLS layer",
       io(asio::ssl::error::make_error_code(asio::ssl::error::unspecified_system_error)),
       {TroubleKind::tls, "the text"}},
      {"a TLS failure of OpenSSL's own category",
       connect_failure_of(error_code(0x0A000086, asio::error::get_ssl_category()),
                          "certificate verify failed"),
       {TroubleKind::tls, "certificate verify failed"}},
      {"refused", io(asio::error::connection_refused), {TroubleKind::refused, "the text"}},
      {"reset", io(asio::error::connection_reset), {TroubleKind::dropped, "the text"}},
      {"aborted", io(asio::error::connection_aborted), {TroubleKind::dropped, "the text"}},
      {"broken pipe", io(asio::error::broken_pipe), {TroubleKind::dropped, "the text"}},
      {"end of data", io(asio::error::eof), {TroubleKind::dropped, "the text"}},
      {"end of data inside the upgrade answer",
       io(boost::beast::http::error::end_of_stream),
       {TroubleKind::dropped, "the text"}},
      {"TLS data that ends early",
       io(asio::ssl::error::stream_truncated),
       {TroubleKind::dropped, "the text"}},
      {"invalid data",
       io(boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence)),
       {TroubleKind::tls, "the text"}},
      {"no trusted root certificate",
       no_trusted_roots_failure(),
       {TroubleKind::tls, "no trusted root certificate could be loaded"}},
      {"timed out", io(asio::error::timed_out), {TroubleKind::timeout, "the text"}},
      {"a host name without an address",
       io(asio::error::host_not_found),
       {TroubleKind::unreachable, "the text"}},
      {"no route", io(asio::error::network_unreachable), {TroubleKind::unreachable, "the text"}},
      {"the WebSocket protocol",
       io(boost::beast::websocket::error::bad_http_version),
       {TroubleKind::rejected, "the text"}},
      {"the address",
       {ConnectFailure::Kind::other, {}, 0, "the socket address is not a valid URL"},
       {TroubleKind::rejected, "the socket address is not a valid URL"}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's output. EXPECT below lets the remaining rows run after one has
    // failed.
    SCOPED_TRACE(c.note);
    EXPECT_EQ(connect_error_trouble(c.failure), c.want);
  }
}

TEST(TokenErrorTrouble, ReachingTheServiceIsUnreachableOrTimeoutEverythingElseToken) {
  // The expected details are English sentences, some of them made by the program, so the language
  // is fixed before the errors are built and turned into text.
  set_ui_language(UiLanguage::en);
  struct Case {
    const char* note;
    auth::AuthError error;
    TroubleCause want;
    // Checked apart from the kind, because the kind doesn't settle it: answers of 503 and 401 are
    // both token troubles, but only the 503 is temporary.
    bool temporary_renewal;
  };
  // The rows at 499 and 500 pin the edge from which an answer counts as temporary. 429 lies below
  // that edge and is temporary all the same.
  const Case cases[] = {
      {"timed out",
       auth::AuthError::network(auth::kReasonTimedOut),
       {TroubleKind::timeout, "Can't reach the Mendly server (timed out)."},
       true},
      {"no connection",
       auth::AuthError::network(auth::kReasonNoConnection),
       {TroubleKind::unreachable, "Can't reach the Mendly server (no connection)."},
       true},
      {"request failed",
       auth::AuthError::network(auth::kReasonRequestFailed),
       {TroubleKind::unreachable, "Can't reach the Mendly server (request failed)."},
       true},
      {"an answer of 503",
       auth::AuthError::server("", "The server is busy.", 503),
       {TroubleKind::token, "The server is busy."},
       true},
      {"an answer of 500, the lowest server trouble",
       auth::AuthError::server("", "Broken.", 500),
       {TroubleKind::token, "Broken."},
       true},
      {"too many requests",
       auth::AuthError::server("rate_limited", "Slow down.", 429),
       {TroubleKind::token, "Slow down."},
       true},
      {"refused", auth::AuthError::server("unauthorized", "No.", 401), {TroubleKind::token, "No."}, false},
      {"an answer just below 500",
       auth::AuthError::server("", "Odd.", 499),
       {TroubleKind::token, "Odd."},
       false},
      {"the credential store",
       auth::AuthError::keychain("locked"),
       {TroubleKind::token, "Keychain error: locked"},
       false},
      {"nobody signed in",
       auth::AuthError::signed_out(),
       {TroubleKind::token, "Please sign in again."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(token_error_trouble(c.error), c.want);
    EXPECT_EQ(renewal_failure_is_temporary(c.error), c.temporary_renewal);
  }
}

TEST(ConnectionWaits, RetriesDoubleToTheCapAndCrashesWaitOneTwoFourEight) {
  using std::chrono::milliseconds;
  std::vector<long> retries;
  milliseconds delay{1'000};
  // The delay is recorded before it is doubled, so the list starts with the first wait itself.
  // After 16,000 the doubling would give 32,000, which the cap cuts to 30,000, and further calls
  // stay there.
  for (int i = 0; i < 8; ++i) {
    retries.push_back(static_cast<long>(delay.count()));
    delay = doubled_delay(delay, milliseconds{30'000});
  }
  EXPECT_THAT(retries, ::testing::ElementsAre(1'000, 2'000, 4'000, 8'000, 16'000, 30'000, 30'000, 30'000));

  std::vector<long> crashes;
  // Counts start at 1 for the first crash, which waits the base delay. Crash 5 waits 1,000 x 16
  // ms, and crash 6 would reach 32,000, so it gets the cap.
  for (std::uint32_t count = 1; count <= 6; ++count) {
    crashes.push_back(
        static_cast<long>(crash_delay(count, milliseconds{1'000}, milliseconds{30'000}).count()));
  }
  EXPECT_THAT(crashes, ::testing::ElementsAre(1'000, 2'000, 4'000, 8'000, 16'000, 30'000));
  // A large count must still end at the cap. Doubling 39 times goes far beyond 32 bits, so an
  // unguarded 32-bit shift or product would fail here.
  EXPECT_EQ(crash_delay(40, milliseconds{1'000}, milliseconds{30'000}), milliseconds{30'000});
}

TEST(ConnectionWaits, ACrashAfterAMinuteOfRunningCountsAsTheFirst) {
  using namespace std::chrono_literals;
  // The arguments are the crash count so far and how long the program ran before this crash.
  EXPECT_EQ(crash_count_after(0, 10s), 1u);
  EXPECT_EQ(crash_count_after(3, 10s), 4u);
  // The minute is inclusive: one millisecond less still adds to the count, 3 to 4, while exactly
  // 60 s starts again at 1.
  EXPECT_EQ(crash_count_after(3, 59'999ms), 4u);
  EXPECT_EQ(crash_count_after(3, 60s), 1u);
  EXPECT_EQ(crash_count_after(4, 2min), 1u);
  // Without a known running time the crash is treated like one after a short run, so 2 becomes 3.
  EXPECT_EQ(crash_count_after(2, std::nullopt), 3u);
}

TEST(ConnectionTexts, DurationsAreSecondsWithAnS) {
  using namespace std::chrono_literals;
  // Whole seconds carry no decimal point and aren't turned into minutes. Fractions lose their
  // trailing zeros but keep the leading ones, so 5 ms reads 0.005.
  EXPECT_EQ(seconds_text(10s), "10s");
  EXPECT_EQ(seconds_text(90s), "90s");
  EXPECT_EQ(seconds_text(1'500ms), "1.5s");
  EXPECT_EQ(seconds_text(250ms), "0.25s");
  EXPECT_EQ(seconds_text(5ms), "0.005s");
  EXPECT_EQ(seconds_text(0ms), "0s");
}

TEST(ConnectionTexts, ACrashIsTextWhateverWasThrown) {
  EXPECT_EQ(panic_text(std::make_exception_ptr(std::runtime_error("the store went away"))),
            "the store went away");
  EXPECT_EQ(panic_text(std::make_exception_ptr(std::string("a thrown text"))), "a thrown text");
  // make_exception_ptr takes its argument by value, so the literal is stored as a const char* and
  // needs handling of its own beside std::string and std::exception.
  EXPECT_EQ(panic_text(std::make_exception_ptr("a thrown literal")), "a thrown literal");
  EXPECT_EQ(panic_text(std::make_exception_ptr(42)), "an unknown panic");
  // Rethrowing a null exception_ptr is undefined behaviour, so null has to be told apart before
  // any rethrow.
  EXPECT_EQ(panic_text(nullptr), "an unknown panic");
}

TEST(SocketRequest, TheAddressGivesWhereTheSocketGoesAndTheProgramsUserAgent) {
  struct Case {
    const char* note;
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* host_header;
    // The query stays in the target, the fragment is dropped, and an address without a path asks
    // for "/".
    const char* target;
    bool loopback;
  };
  const Case cases[] = {
      {"devservice", "ws://127.0.0.1:47600/ws", false, "127.0.0.1", "47600", "127.0.0.1:47600", "/ws", true},
      {"the service, default port", "wss://api.mendly.example/ws", true, "api.mendly.example", "443",
       "api.mendly.example", "/ws", false},
      {"plain ws default port", "ws://localhost/ws", false, "localhost", "80", "localhost", "/ws", true},
      {"IPv6 loopback", "ws://[::1]:5/ws?x=1", false, "::1", "5", "[::1]:5", "/ws?x=1", true},
      {"host in capitals", "WSS://API.Mendly.Example:8443/ws#part", true, "api.mendly.example", "8443",
       "API.Mendly.Example:8443", "/ws", false},
      {"no path", "wss://mendly.example", true, "mendly.example", "443", "mendly.example", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto request = add_user_agent(c.url);
    // ASSERT, because the lines below dereference the request, which is undefined without a value.
    ASSERT_TRUE(request.has_value()) << request.error().text;
    EXPECT_EQ(request->tls, c.tls);
    EXPECT_EQ(request->host, c.host);
    EXPECT_EQ(request->port, c.port);
    EXPECT_EQ(request->host_header, c.host_header);
    EXPECT_EQ(request->target, c.target);
    EXPECT_EQ(request->loopback, c.loopback);
    EXPECT_EQ(request->user_agent, "mendly-desktop/0.4.4");
  }
}

TEST(SocketRequest, AnAddressThatIsNoSocketURLIsRejected) {
  // In order: empty, no scheme, a scheme other than ws or wss, no host, a user name and password,
  // port 0, and a port above 65535.
  for (const char* url :
       {"", "not a url", "https://mendly.example/ws", "ws:///ws", "ws://user:secret@mendly.example/ws",
        "ws://mendly.example:0/ws", "ws://mendly.example:99999/ws"}) {
    SCOPED_TRACE(url);
    const auto request = add_user_agent(url);
    ASSERT_FALSE(request.has_value());
    // The error goes through the same mapping as a failed connect, so a bad address reaches the
    // user's side as a rejected trouble.
    const auto trouble = connect_error_trouble(request.error());
    EXPECT_EQ(trouble.kind, TroubleKind::rejected);
    // The detail may not repeat the password that one of the addresses carries.
    EXPECT_THAT(trouble.detail, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

}  // namespace
}  // namespace mendly::app::core
