// The pure pieces of sign-in: URL join, answer text decoding, the failure texts, the stored
// record's text, the browser's return and the identity ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/core/auth/account.h"
#include "mendly/app/core/auth/sign_in_outcome.h"
#include "mendly/app/core/auth/sign_in_pages.h"
#include "mendly/app/core/auth/stored_auth.h"
#include "mendly/app/core/ui_texts.h"
#include "src/core/auth/answer_text.h"
#include "src/core/auth/callback_listener.h"
#include "src/core/auth/http_transport.h"

namespace mendly::app::core::auth {
namespace {

// The UI language is set through a free function and outlasts a single test, so it is put back to
// English at both ends. A test that switches to German halfway then cannot change the texts the
// next one compares, even when an ASSERT ends it early.
class EnglishTexts : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_language(UiLanguage::en); }
  void TearDown() override { set_ui_language(UiLanguage::en); }
};

// The join puts "/api" between base and path and relies on the path bringing its own leading
// slash. The base goes through trim_base_url first, so no slash is left over in front of "/api".
TEST(ApiUrl, JoinsTheTrimmedBaseWithApiAndThePath) {
  EXPECT_EQ(api_url(trim_base_url("https://mendly.example"), "/me"), "https://mendly.example/api/me");
  // Every trailing slash goes, one after the other; nothing else of the URL changes.
  EXPECT_EQ(trim_base_url("https://mendly.example/base///"), "https://mendly.example/base");
  // A base made only of slashes trims down to nothing, and the join below accepts an empty base
  // without complaint: the result is a path with no host. A caller that needs a host has to check
  // for the empty base itself.
  EXPECT_EQ(trim_base_url("///"), "");
  EXPECT_EQ(api_url(trim_base_url(""), "/auth/refresh"), "/api/auth/refresh");
}

// The charset is settled in a fixed order: a byte-order mark first, then the first charset
// parameter of the content type, then UTF-8. Input that does not decode never fails the call; bad
// bytes turn into replacement characters.
TEST(AnswerText, DecodesByTheCharsetLabelAndTheByteOrderMark) {
  struct Case {
    const char* note;
    std::string body;
    std::optional<std::string_view> content_type;
    std::string want;
  };
  // Bodies that contain NUL bytes are built with an explicit length, because a plain literal would
  // end at the first NUL: FF FE 7B 00 7D 00 is six bytes. The malformed body is split into two
  // literals since the hex escape would otherwise take in the "b". Byte 0x80 tells windows-1252
  // (the euro sign, E2 82 AC) from strict ISO-8859-1, where it is a control character.
  const Case cases[] = {
      {"no header: UTF-8", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"latin1 is windows-1252 by the Encoding Standard", "\x80 caf\xE9", "application/json; charset=latin1",
       "\xE2\x82\xAC caf\xC3\xA9"},
      {"label in quotes and another case", "caf\xE9", "text/plain;CHARSET=\"ISO-8859-1\"", "caf\xC3\xA9"},
      {"first charset parameter wins", "caf\xE9", "text/plain; charset=latin1; charset=utf-8", "caf\xC3\xA9"},
      {"unknown label falls back to UTF-8", "caf\xC3\xA9", "text/plain; charset=klingon", "caf\xC3\xA9"},
      {"UTF-8 byte-order mark beats the label and is dropped", "\xEF\xBB\xBF{}", "text/plain; charset=latin1",
       "{}"},
      {"UTF-16LE byte-order mark", std::string("\xFF\xFE{\0}\0", 6), std::nullopt, "{}"},
      {"UTF-16BE by its label", std::string("\0{\0}", 4), "application/json; charset=utf-16be", "{}"},
      {"malformed UTF-8 becomes U+FFFD",
       "a\xFF"
       "b",
       "application/json",
       "a\xEF\xBF\xBD"
       "b"},
      {"a legacy code page through ICU", "\xC0", "text/plain; charset=koi8-r", "\xD1\x8E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(decode_answer_text(c.body, c.content_type), c.want);
  }
  // Labels are matched after trimming and without regard to case, but only as the standard spells
  // them, so the hyphen in "latin-1" makes it unknown. A bare "utf-16" means little-endian.
  EXPECT_EQ(encoding_for_label(" LATIN1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("latin-1"), std::nullopt);
}

// Code and message are taken from the body independently: a message of the wrong type is replaced
// by a status text while the code beside it is kept. A body that is no object, such as an array or
// null, leaves the code empty.
TEST_F(EnglishTexts, ApiErrorTextTakesTheBodysTextsOrAStatusText) {
  // The bodies are JSON texts, read in the loop: a table of json values makes GCC 12 at -O3 report
  // a false maybe-uninitialized in basic_json's destructor on the table's unwinding path.
  struct Case {
    const char* note;
    const char* body;
    std::uint16_t status;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"both texts", R"({"error":"x","message":"Nope."})", 400, "x", "Nope."},
      {"message not a text", R"({"error":"x","message":5})", 400, "x",
       "The server answered with status 400."},
      {"array body", "[1]", 403, "", "The server answered with status 403."},
      {"HTML page (null body) at 502", "null", 502, "", "The server had a problem. Try again in a minute."},
      {"499 is not yet server trouble", "null", 499, "", "The server answered with status 499."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const AuthError error = api_error_text({nlohmann::json::parse(c.body), c.status});
    EXPECT_EQ(error.kind, AuthError::Kind::server);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.status, c.status);
  }
  // With no code in the body the code field stays empty, and error_code() answers with the name of
  // the kind instead, so callers still get something to switch on.
  EXPECT_EQ(api_error_text({nullptr, 502}).error_code(), "server");
}

TEST_F(EnglishTexts, AnswerStringAtGivesTheTextOrBadResponse) {
  EXPECT_EQ(answer_string_at({{"user", {{"email", "a@b.c"}}}}, "/user/email"), "a@b.c");
  // JSON Pointer escapes: "~1" stands for a slash and "~0" for a tilde, so this walks the key
  // "a/b" and then the key "~".
  EXPECT_EQ(answer_string_at({{"a/b", {{"~", "x"}}}}, "/a~1b/~0"), "x");
  // Three ways to miss: a value that is a number, a pointer without its leading slash, which is
  // not valid pointer syntax, and a key the object does not have. They all end in the same
  // bad_response error instead of an exception.
  for (const char* pointer : {"/user/email", "user", "/user/0"}) {
    SCOPED_TRACE(pointer);
    const auto missing = answer_string_at({{"user", {{"email", 7}}}}, pointer);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(
        missing.error(),
        AuthError::server("bad_response", fmt::format("The server's answer is missing {}.", pointer), 200));
  }
}

// Connecting, resolving and the TLS handshake count as "no connection", a timeout has its own
// text, and the other two codes tried here, a receive error and a malformed URL, share "request
// failed".
TEST_F(EnglishTexts, TransportFailuresFallIntoThreeClasses) {
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_OPERATION_TIMEDOUT)), "timed out");
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_COULDNT_CONNECT)), "no connection");
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_COULDNT_RESOLVE_HOST)), "no connection");
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_SSL_CONNECT_ERROR)), "no connection");
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_RECV_ERROR)), "request failed");
  EXPECT_EQ(request_error_text(http_failure_from_curl(CURLE_URL_MALFORMAT)), "request failed");

  // A tab is allowed inside a header value. CR and LF are refused because they would end the
  // header and start another one, and DEL is refused as a control character.
  EXPECT_TRUE(is_header_value_text("abc\tdef"));
  EXPECT_FALSE(is_header_value_text("abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_header_value_text("abc\x7F"));
}

// An AuthError keeps its reason and builds the sentence only when localized_message() is called.
// The same object therefore reads English first and German after the switch below, while a reason
// it does not know, such as "odd", is shown as it is.
TEST_F(EnglishTexts, ErrorMessagesFollowTheLanguageInForceWhenShown) {
  const AuthError network = AuthError::network(kReasonTimedOut);
  EXPECT_EQ(network.localized_message(), "Can't reach the Mendly server (timed out).");
  EXPECT_EQ(AuthError::network("odd").localized_message(), "Can't reach the Mendly server (odd).");
  EXPECT_EQ(AuthError::keychain("denied").localized_message(), "Keychain error: denied");
  EXPECT_EQ(AuthError::crypto("bad").localized_message(),
            "Something is wrong with this PC's device key: bad");
  EXPECT_EQ(AuthError::signed_out().error_code(), "signed_out");
  set_ui_language(UiLanguage::de);
  EXPECT_EQ(network.localized_message(), "Der Mendly-Server ist nicht erreichbar (zu lange keine Antwort).");
  // The error code is for programs and stays the same in every language; only the message follows
  // the switch.
  EXPECT_EQ(network.error_code(), "network");
  const auto failed = std::get<outcome::Failed>(sign_in_failed_outcome(AuthError::signed_out()));
  EXPECT_EQ(failed.code, "signed_out");
  EXPECT_EQ(failed.message, "Bitte melden Sie sich erneut an.");
  EXPECT_EQ(
      provider_sign_in_failed_text("google"),
      "Die Anmeldung mit Google hat nicht funktioniert. Versuchen Sie es noch einmal, oder nutzen Sie Ihre "
      "E-Mail-Adresse.");
}

// The JSON is compared as text because comparing parsed values would not notice a changed order. A
// default nlohmann::json object sorts its keys and would write device_id and email ahead of
// outcome.
TEST(SignInOutcomeJson, PutsTheTagFirstAndKeepsTheFieldOrder) {
  EXPECT_EQ(write_sign_in_outcome(outcome::SignedIn{"a@b.c", "id-1"}),
            R"({"outcome":"signed_in","email":"a@b.c","device_id":"id-1"})");
  EXPECT_EQ(write_sign_in_outcome(outcome::EmailNeeded{"google", std::nullopt}),
            R"({"outcome":"email_needed","provider":"google","email":null})");
  EXPECT_EQ(write_sign_in_outcome(outcome::Failed{"network", "m"}),
            R"({"outcome":"failed","code":"network","message":"m"})");
  // The short text names the code only and leaves the message out.
  EXPECT_EQ(sign_in_outcome_text(outcome::Failed{"network", "m"}), "failed (network)");
  // Trimming also removes the no-break space U+00A0, which is two bytes in UTF-8, so a trim that
  // knows only ASCII blanks would leave it behind.
  EXPECT_EQ(trim_lowercase_opt(std::string{"  Ana@Example.COM\u00A0"}), "ana@example.com");
}

// A signed-out record writes "session" as null, and reading takes null and a missing key alike.
// The token holds a quotation mark so that the escaping is covered in both directions.
TEST(StoredAuthText, WritesFixedOrderAndReadsBack) {
  const StoredAuth signed_out{"d", "k", std::nullopt};
  const StoredAuth signed_in{"d", "k", Session{"a@b.c", "t\"1", "2030-01-01T00:00:00.000Z"}};
  EXPECT_EQ(stored_auth_text(signed_out), R"({"device_id":"d","secret_key":"k","session":null})");
  EXPECT_EQ(
      stored_auth_text(signed_in),
      R"({"device_id":"d","secret_key":"k","session":{"email":"a@b.c","token":"t\"1","expires_at":"2030-01-01T00:00:00.000Z"}})");
  for (const auto& record : {signed_out, signed_in})
    EXPECT_EQ(read_stored_auth(stored_auth_text(record)), record);
  // Any order, unknown keys ignored, "session" missing.
  EXPECT_EQ(read_stored_auth(R"( {"x":1,"secret_key":"k","device_id":"d"} )"), signed_out);
}

// The record holds the secret key, so an error text must never quote its input. The messages of
// nlohmann's parse errors contain the last text read, which is why they cannot simply be passed
// on.
TEST(StoredAuthText, UnreadableRecordsAreDescribedWithoutTheirText) {
  const char* cases[] = {
      R"({"device_id":"d","secret_key":"SECRET","session":{}})",           // session without its members
      R"({"device_id":"d","secret_key":"SECRET","secret_key":"SECRET"})",  // a key twice
      R"({"device_id":"d","secret_key":"SECRET"} x)",                      // trailing text
      R"({"device_id":"d","secret_key":7,"session":"SECRET"})",            // wrong types
      R"({"device_id":"d","secret_key":"SECRET","session":{"email":"e","token":1,"expires_at":"x"}})",
      R"({"device_id":"d","secret_key":"SECRET)",
      R"(["SECRET"])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto read = read_stored_auth(text);
    // This has to be an ASSERT: calling error() on an expected that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error(), ::testing::Not(::testing::HasSubstr("SECRET")));
    EXPECT_FALSE(read.error().empty());
  }
}

constexpr std::string_view kState = "S";

// Anything but a GET of exactly /callback gives 404. A callback with a wrong or missing state, or
// with neither code nor error, gives 400. Both leave the outcome at Nothing; only a matching state
// yields a Code or an Error, with status 200.
TEST_F(EnglishTexts, BrowserReturnIsReadIntoAPageAndAnOutcome) {
  struct Case {
    const char* note;
    std::string request;
    std::uint16_t status;
    CallbackOutcome outcome;
  };
  // Longer than the 256 bytes a value may have, so the parameter is skipped as if it were not
  // there. The earlier matching state then stands, although normally the last state wins.
  const std::string long_value(300, 'x');
  // An error is decoded, lowercased, stripped of other characters and cut to 32:
  // "Access+Denied%21" becomes "Access Denied!" and then "accessdenied". When nothing remains, as
  // with "%21%21", the outcome is "failed".
  const Case cases[] = {
      {"code with the right state", "GET /callback?code=abc&state=S HTTP/1.1\r\n\r\n", 200,
       callback::Code{"abc"}},
      {"another state", "GET /callback?code=abc&state=T HTTP/1.1\r\n\r\n", 400, callback::Nothing{}},
      {"no state", "GET /callback?code=abc HTTP/1.1\r\n\r\n", 400, callback::Nothing{}},
      {"POST", "POST /callback?code=abc&state=S HTTP/1.1\r\n\r\n", 404, callback::Nothing{}},
      {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404, callback::Nothing{}},
      {"trailing slash", "GET /callback/?code=abc&state=S HTTP/1.1\r\n\r\n", 404, callback::Nothing{}},
      {"one word", "GET\r\n\r\n", 404, callback::Nothing{}},
      {"dot segments resolve", "GET /x/../callback?code=abc&state=S HTTP/1.1\r\n\r\n", 200,
       callback::Code{"abc"}},
      {"empty code is a code", "GET /callback?code=&state=S HTTP/1.1\r\n\r\n", 200, callback::Code{""}},
      {"cancelled", "GET /callback?state=S&error=cancelled HTTP/1.1\r\n\r\n", 200,
       callback::Error{"cancelled"}},
      {"error reduced", "GET /callback?state=S&error=Access+Denied%21 HTTP/1.1\r\n\r\n", 200,
       callback::Error{"accessdenied"}},
      {"error of other characters", "GET /callback?state=S&error=%21%21 HTTP/1.1\r\n\r\n", 200,
       callback::Error{"failed"}},
      {"error of 40 letters keeps 32",
       "GET /callback?state=S&error=" + std::string(40, 'A') + " HTTP/1.1\r\n\r\n", 200,
       callback::Error{std::string(32, 'a')}},
      {"code beats error", "GET /callback?state=S&error=x&code=c HTTP/1.1\r\n\r\n", 200, callback::Code{"c"}},
      {"neither code nor error", "GET /callback?state=S HTTP/1.1\r\n\r\n", 400, callback::Nothing{}},
      {"last state wins", "GET /callback?state=T&state=S&code=c HTTP/1.1\r\n\r\n", 200, callback::Code{"c"}},
      {"256 bytes is still a value",
       "GET /callback?state=S&code=" + std::string(256, 'c') + " HTTP/1.1\r\n\r\n", 200,
       callback::Code{std::string(256, 'c')}},
      {"a 257-byte value is skipped",
       "GET /callback?state=S&code=" + std::string(257, 'c') + " HTTP/1.1\r\n\r\n", 400, callback::Nothing{}},
      {"a long state after the right one",
       "GET /callback?state=S&state=" + long_value + "&code=c HTTP/1.1\r\n\r\n", 200, callback::Code{"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const CallbackReply reply = sign_in_result_page(c.request, kState);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.outcome, c.outcome);
  }
  const CallbackReply signed_in =
      sign_in_result_page("GET /callback?code=abc&state=S HTTP/1.1\r\n\r\n", kState);
  EXPECT_EQ(signed_in.page,
            result_page_html("You're signed in", "You can close this tab and go back to Mendly."));
  EXPECT_THAT(signed_in.page,
              ::testing::StartsWith("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_THAT(signed_in.page,
              ::testing::EndsWith("<main><h1>You're signed in</h1><p>You can close this tab and go back to "
                                  "Mendly.</p></main></body></html>"));
  // Content-Length has to be the byte count of the page, since a browser reads exactly that much.
  // StartsWith leaves room for further headers after Cache-Control.
  EXPECT_THAT(
      callback_response(signed_in),
      ::testing::StartsWith(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                        "Content-Length: {}\r\nCache-Control: no-store\r\n",
                                        signed_in.page.size())));
}

// The host must equal one of the three as a whole, so neither a longer prefix nor a longer suffix
// passes. A backslash is refused outright because URL parsers disagree on it: some read it as a
// slash, others take what follows the "@" as the host.
TEST(SignInPage, OnlyHttpsPagesOfTheThreeHostsPass) {
  const std::pair<const char*, bool> cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?state=x", true},
      {"https://accounts.google.com:443/auth", true},  // the default port disappears
      {"https://appleid.apple.com/auth/authorize", true},
      {"https://login.microsoftonline.com/common/oauth2", true},
      {"http://accounts.google.com/auth", false},              // not https
      {"https://accounts.google.com:8443/auth", false},        // a port
      {"https://user@accounts.google.com/auth", false},        // a user name
      {"https://accounts.google.com\\@evil.example/", false},  // a backslash anywhere
      {"https://evil.accounts.google.com/auth", false},        // a sub-domain
      {"https://accounts.google.com.evil.example/", false},
      {"not a url", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_sign_in_page(text).has_value(), ok);
  }
  const auto token = random_url_token(32);
  ASSERT_TRUE(token.has_value());
  // 32 bytes are 256 bits, and at 6 bits a character that makes 43 characters without padding;
  // padded Base64 would have 44. The next check confirms the URL alphabet, which needs no escaping
  // in a query.
  EXPECT_EQ(token->size(), 43U);
  EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
}

TEST(IdentityId, AcceptsTheFourUuidFormsAndWritesTheHyphenatedOne) {
  const std::string want = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const char* text :
       {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E",
        "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_identity_id(text), want);
  }
  // Braces go only with the hyphenated form, and hyphens must sit in their exact places: the last
  // text has the right length of 36 but its first hyphen is one position late.
  for (const char* text :
       {"", "abc", "{0f8fad5bd9cb469fa16570867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950",
        "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5bd-9cb-469f-a165-70867728950e"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_identity_id(text), std::nullopt);
  }
}

}  // namespace
}  // namespace mendly::app::core::auth
