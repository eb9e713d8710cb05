// Timestamps to and from Unix milliseconds, and the web address checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/server_url.h"
#include "mendly/app/core/timestamp.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/web_url.h"

namespace mendly::app::core {
namespace {

constexpr std::int64_t kLeapNoon = 1'709'208'000'000;  // 2024-02-29T12:00:00Z

TEST(ParseTimestamp, Table) {
  struct Case {
    const char* note;
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"Z", "2024-02-29T12:00:00Z", kLeapNoon},
      {"+00:00", "2024-02-29T12:00:00+00:00", kLeapNoon},
      {"white space around", " \t2024-02-29T12:00:00Z\u00A0\n", kLeapNoon},
      {"another offset", "2024-02-29T12:00:00+01:00", std::nullopt},
      {"-00:00", "2024-02-29T12:00:00-00:00", std::nullopt},
      {"blank for T", "2024-02-29 12:00:00Z", std::nullopt},
      {"lower-case z", "2024-02-29T12:00:00z", std::nullopt},
      {"no zone", "2024-02-29T12:00:00", std::nullopt},
      {"half a second", "2024-02-29T12:00:00.5Z", kLeapNoon + 500},
      {"fraction cut, not rounded", "2024-02-29T12:00:00.123956Z", kLeapNoon + 123},
      {"point without digits", "2024-02-29T12:00:00.Z", kLeapNoon},
      {"fraction with a letter", "2024-02-29T12:00:00.5aZ", std::nullopt},
      {"no padding", "2024-2-9T1:2:3Z", 1'707'440'523'000},
      {"plus signs", "+2024-+02-+29T+12:+00:+00Z", kLeapNoon},
      {"no seconds", "2024-02-29T12:00Z", std::nullopt},
      {"four date pieces", "2024-02-29-01T00:00:00Z", std::nullopt},
      {"month 12", "2024-12-01T00:00:00Z", 1'733'011'200'000},
      {"month 13", "2024-13-01T00:00:00Z", std::nullopt},
      {"day 0", "2024-02-00T00:00:00Z", std::nullopt},
      {"day 31 of February is not checked", "2023-02-31T00:00:00Z", 1'677'801'600'000},
      {"day 32", "2024-01-32T00:00:00Z", std::nullopt},
      {"hour 23", "2024-02-29T23:00:00Z", kLeapNoon + 11 * 3'600'000},
      {"hour 24", "2024-02-29T24:00:00Z", std::nullopt},
      {"minute 60", "2024-02-29T12:60:00Z", std::nullopt},
      {"second 60 is the next minute", "2024-02-29T12:00:60Z", kLeapNoon + 60'000},
      {"second 61", "2024-02-29T12:00:61Z", std::nullopt},
      {"hour -1", "2024-02-29T-1:00:00Z", std::nullopt},
      {"epoch", "1970-01-01T00:00:00Z", 0},
      {"year 0", "0000-01-01T00:00:00Z", -62'167'219'200'000},
      {"empty", "", std::nullopt},
      // Years whose milliseconds no longer fit in 64 bits: the last one that fits, one past it,
      // and years that would overflow the day count itself.
      {"last representable year", "292278994-08-17T07:12:55.807Z", INT64_MAX},
      {"one millisecond past", "292278994-08-17T07:12:55.808Z", std::nullopt},
      {"year past the range", "292278995-01-01T00:00:00Z", std::nullopt},
      {"year overflowing the day count", "9223372036854775807-12-31T23:59:59Z", std::nullopt},
      {"year overflowing in February", "9223372036854775807-02-01T00:00:00Z", std::nullopt},
      {"year past 64 bits", "99999999999999999999-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_timestamp(c.text), c.want) << c.text;
  }
}

TEST(FormatTimestamp, TableAndRoundTrip) {
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_timestamp(kLeapNoon + 7), "2024-02-29T12:00:00.007Z");
  EXPECT_EQ(format_timestamp(-62'167'219'200'000), "0000-01-01T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(INT64_MAX), "292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(format_timestamp(INT64_MIN), "-292275055-05-16T16:47:04.192Z");
  // Years 0 to 9999, in steps that cross month ends, leap days and every time of day.
  const std::int64_t first = -62'167'219'200'000;
  const std::int64_t last = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
  for (std::int64_t t = first; t <= last; t += 86'400'000LL * 7 + 3'723'001) {
    ASSERT_EQ(parse_timestamp(format_timestamp(t)), t) << format_timestamp(t);
  }
  EXPECT_EQ(parse_timestamp(format_timestamp(last)), last);
}

TEST(DaysFromCivil, KnownDaysAndOverflow) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(INT64_MAX, 12, 31), std::nullopt);
  EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), std::nullopt);
}

TEST(WebUrl, HttpsCheckTable) {
  struct Case {
    const char* note;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"plain https", "https://mendly.app/help", true},
      {"capital scheme", "HTTPS://Mendly.App", true},
      {"with port and query", "https://example.com:8443/a?b=c#d", true},
      {"space in the path is encoded", "https://example.com/a b", true},
      {"http", "http://mendly.app", false},
      {"https: and nothing", "https:", false},
      {"https:// and no host", "https://", false},
      {"no scheme", "mendly.app", false},
      {"words", "not a url", false},
      {"mailto", "mailto:help@mendly.app", false},
      {"space in the host", "https://exa mple.com/", false},
      {"port past 65535", "https://example.com:65536/", false},
      {"empty port, as browsers allow", "https://example.com:/a", true},
      // A port that is not a number must not turn into part of another host name.
      {"port that names a host", "https://example.com:evil.com/", false},
      {"two colons", "https://a::/", false},
      // Boost.URL alone would end the host after a leading IPv4 address.
      {"a name that begins with an IPv4 address", "https://127.0.0.1.nip.io/", true},
      {"a name that continues an IPv4 address", "https://127.0.0.1x/", true},
      {"five numbers are no address and no name", "https://1.2.3.4.5/", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_https_url(c.text), c.want) << c.text;
  }
}

TEST(WebUrl, NormalizedParts) {
  auto url = parse_web_url("  HTTPS://User@EXAMPLE.com:443\t/A?x#y ");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href, "https://User@example.com/A?x#y");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_TRUE(url->has_credentials);

  auto bare = parse_web_url("https://example.com");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->href, "https://example.com/");
  EXPECT_FALSE(bare->has_credentials);

  auto query_only = parse_web_url("https://example.com?q=1");
  ASSERT_TRUE(query_only.has_value());
  EXPECT_EQ(query_only->href, "https://example.com/?q=1");

  auto ported = parse_web_url("https://example.com:8443");
  ASSERT_TRUE(ported.has_value());
  EXPECT_EQ(ported->port, 8443);

  auto ip_prefixed = parse_web_url("HTTP://127.0.0.1.NIP.IO:80/a?b#c");
  ASSERT_TRUE(ip_prefixed.has_value()) << ip_prefixed.error();
  EXPECT_EQ(ip_prefixed->href, "http://127.0.0.1.nip.io/a?b#c");
  EXPECT_EQ(ip_prefixed->host, "127.0.0.1.nip.io");
  EXPECT_EQ(ip_prefixed->port, std::nullopt);

  auto mail = parse_web_url("mailto:help@mendly.app");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->href, "mailto:help@mendly.app");
}

// Host, port and href name the same address, split as a browser splits the authority.
TEST(WebUrl, AuthoritySplitTable) {
  struct Case {
    const char* note;
    const char* text;
    const char* href;  // nullptr: refused with `error`
    const char* host;
    std::optional<std::uint16_t> port;
    const char* error;
  };
  const Case cases[] = {
      {"a name that begins with an IPv4 address", "https://127.0.0.1.nip.io/", "https://127.0.0.1.nip.io/",
       "127.0.0.1.nip.io", std::nullopt, nullptr},
      {"the same with its default port", "http://127.0.0.1.nip.io:80/", "http://127.0.0.1.nip.io/",
       "127.0.0.1.nip.io", std::nullopt, nullptr},
      {"the same with another port and no path", "http://127.0.0.1.nip.io:8080",
       "http://127.0.0.1.nip.io:8080/", "127.0.0.1.nip.io", 8080, nullptr},
      {"a plain IPv4 address stays one", "http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p", "127.0.0.1",
       8080, nullptr},
      {"empty port", "https://example.com:/a", "https://example.com/a", "example.com", std::nullopt, nullptr},
      {"port 65535", "https://example.com:65535/", "https://example.com:65535/", "example.com", 65535,
       nullptr},
      {"port with leading zeros", "https://example.com:0443/", "https://example.com/", "example.com",
       std::nullopt, nullptr},
      {"port 65536", "https://example.com:65536/", nullptr, nullptr, std::nullopt,
       "invalid address: port out of range"},
      {"port that names a host", "https://example.com:evil.com/", nullptr, nullptr, std::nullopt,
       "invalid address: bad port"},
      {"port that names a host after an IPv4 name", "https://127.0.0.1.nip.io:evil.com/", nullptr, nullptr,
       std::nullopt, "invalid address: bad port"},
      {"a second colon", "https://a::/", nullptr, nullptr, std::nullopt, "invalid address: bad port"},
      {"IPv6 with port", "http://[::1]:8/", "http://[::1]:8/", "[::1]", 8, nullptr},
      {"text after an IPv6 literal", "http://[::1]x/", nullptr, nullptr, std::nullopt, "invalid address: "},
      // The host follows the last "@"; an earlier one belongs to the user name.
      {"two @", "https://a@b@127.0.0.1.nip.io/", "https://a%40b@127.0.0.1.nip.io/", "127.0.0.1.nip.io",
       std::nullopt, nullptr},
      {"user name before an IPv4 name", "https://u:p@127.0.0.1.nip.io:81/",
       "https://u:p@127.0.0.1.nip.io:81/", "127.0.0.1.nip.io", 81, nullptr},
      {"five numbers", "https://1.2.3.4.5/", nullptr, nullptr, std::nullopt,
       "invalid address: bad host name"},
      {"five numbers and a trailing dot", "https://1.2.3.4.5./", nullptr, nullptr, std::nullopt,
       "invalid address: bad host name"},
      {"hexadecimal last label", "https://1.2.3.4.0x5/", nullptr, nullptr, std::nullopt,
       "invalid address: bad host name"},
      {"forbidden character after an IPv4 address", "https://127.0.0.1|x/", nullptr, nullptr, std::nullopt,
       "invalid address: "},
      // No authority, and one character after the scheme that is no path character.
      {"a bracket alone after the scheme", "h:]", nullptr, nullptr, std::nullopt, "invalid address: leftover"},
      {"an empty query alone after the scheme", "p:?", "p:?", "", std::nullopt, nullptr},
      {"an empty fragment alone after the scheme", "pp:#", "pp:#", "", std::nullopt, nullptr},
      {"escapes that hide five numbers", "h://4.1%38.0.0..0,83.1", nullptr, nullptr, std::nullopt,
       "invalid address: bad host name"},
      {"escapes before a name", "h://4.1%38.0.0.nip.io/", "h://4.18.0.0.nip.io/", "4.18.0.0.nip.io",
       std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto url = parse_web_url(c.text);
    if (c.href == nullptr) {
      ASSERT_FALSE(url.has_value()) << c.text << " gave " << url->href;
      EXPECT_THAT(url.error(), ::testing::StartsWith(c.error));
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
    EXPECT_EQ(url->href, c.href);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    // The normalized text reads back as the same address.
    const auto again = parse_web_url(url->href);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href, url->href);
    EXPECT_EQ(again->host, url->host);
    EXPECT_EQ(again->port, url->port);
  }
}

TEST(ServerUrl, HttpsOrLoopbackOnly) {
  struct Case {
    const char* note;
    const char* text;
    const char* refusal;  // nullptr: accepted; else the reason, or its start for the parser's own
  };
  const Case cases[] = {
      {"https", "https://mendly.example", nullptr},
      {"https with a path and trailing slashes", "https://mendly.example/base///", nullptr},
      {"scheme in capitals", "HTTPS://Mendly.Example", nullptr},
      {"devservice's default", "http://127.0.0.1:47600", nullptr},
      {"anywhere in 127.0.0.0/8", "http://127.1.2.3", nullptr},
      {"top of 127.0.0.0/8", "http://127.255.255.255/", nullptr},
      {"IPv6 loopback", "http://[::1]:8", nullptr},
      {"IPv6 loopback written out", "http://[0:0:0:0:0:0:0:1]/", nullptr},
      {"localhost", "http://localhost", nullptr},
      {"localhost in capitals", "http://LOCALHOST:47600", nullptr},
      {"just past 127.0.0.0/8", "http://128.0.0.1", "plain http goes only to this PC, not to 128.0.0.1"},
      {"just below 127.0.0.0/8", "http://126.255.255.255",
       "plain http goes only to this PC, not to 126.255.255.255"},
      {"a name that begins with localhost", "http://localhost.evil.com",
       "plain http goes only to this PC, not to localhost.evil.com"},
      {"a name that begins with a loopback address", "http://127.0.0.1.nip.io",
       "plain http goes only to this PC, not to 127.0.0.1.nip.io"},
      {"the same with a port", "http://127.0.0.1.nip.io:47600",
       "plain http goes only to this PC, not to 127.0.0.1.nip.io"},
      {"short IPv4 form", "http://127.1", "plain http goes only to this PC, not to 127.1"},
      {"octal IPv4 form", "http://0177.0.0.1", "plain http goes only to this PC, not to 0177.0.0.1"},
      {"IPv4-mapped IPv6", "http://[::ffff:127.0.0.1]",
       "plain http goes only to this PC, not to [::ffff:127.0.0.1]"},
      {"unspecified address", "http://0.0.0.0", "plain http goes only to this PC, not to 0.0.0.0"},
      {"another host", "http://example.com", "plain http goes only to this PC, not to example.com"},
      {"loopback only in the user name", "http://127.0.0.1@example.com",
       "it carries a user name or password"},
      {"https with user and password", "https://user:password@mendly.example",
       "it carries a user name or password"},
      {"ftp", "ftp://127.0.0.1/", "ftp is neither https nor http"},
      {"wss", "wss://mendly.example", "wss is neither https nor http"},
      {"words", "not a url", "it holds spaces or control characters"},
      {"garbage", "%%%:", "invalid address: "},
      {"no scheme", "mendly.example", "invalid address: "},
      {"empty", "", "invalid address: "},
      {"a line break the parser would drop", "http://local\nhost", "it holds spaces or control characters"},
      {"a trailing space", "https://mendly.example ", "it holds spaces or control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto checked = check_server_url(c.text);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.text << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.text;
      EXPECT_THAT(checked.error(), ::testing::StartsWith(c.refusal));
      // The parser's reasons do not quote the text either.
      EXPECT_THAT(checked.error(), ::testing::Not(::testing::HasSubstr("mendly")));
    }
  }
}

class RecordingOpener : public UrlOpener {
 public:
  explicit RecordingOpener(std::int64_t answer) : answer_(answer) {}
  std::int64_t open(const std::string& url) override {
    opened.push_back(url);
    return answer_;
  }
  std::vector<std::string> opened;

 private:
  std::int64_t answer_;
};

TEST(OpenInBrowser, HandsOnTheNormalizedAddressAndReportsTheShell) {
  set_ui_language(UiLanguage::en);
  RecordingOpener works{42};
  ASSERT_TRUE(open_in_browser(works, "HTTPS://MENDLY.APP/Help").has_value());
  EXPECT_THAT(works.opened, ::testing::ElementsAre("https://mendly.app/Help"));

  RecordingOpener unused{42};
  auto no_url = open_in_browser(unused, "not a url");
  ASSERT_FALSE(no_url.has_value());
  EXPECT_FALSE(no_url.error().empty());
  EXPECT_TRUE(unused.opened.empty());

  // 32 is still a failure; 33 is the first success.
  RecordingOpener refuses{32};
  EXPECT_EQ(open_in_browser(refuses, "https://mendly.app"),
            (std::expected<void, std::string>{std::unexpect, "Windows could not open the browser (32)"}));
  RecordingOpener barely{33};
  EXPECT_TRUE(open_in_browser(barely, "https://mendly.app").has_value());
}

}  // namespace
}  // namespace mendly::app::core
