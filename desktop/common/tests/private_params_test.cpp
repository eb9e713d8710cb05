/*
 * Checks how names of networks and printers are kept behind aliases such as WIFI_3. A text is
 * first parsed as a token; the kind declared for the parameter then decides whether that token may
 * stand there. The resolver turns a token into the real name, while check_private_params goes the
 * other way: it tests real names against the platform's rules and puts placeholders in their
 * place. Most refusals here are outcomes whose message starts with the path of the value, so each
 * function is handed that path.
 */
#include "mendly/common/private_params.h"

#include <gtest/gtest.h>

#include "mendly/base/text.h"
#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using testing_support::error_code;
using testing_support::error_message;

// The number's length is limited, not its value: PRINTER_000012 passes with six digits and
// WIFI_1234567 fails with seven. The result is the kind alone, without the number.
TEST(AliasToken, OnlyWholeTextsOfAKnownKindAndOneToSixDigits) {
  struct Case {
    const char* text;
    std::optional<AliasKind> want;
  };
  const Case cases[] = {
      {"WIFI_0", AliasKind::wifi},
      {"PRINTER_123456", AliasKind::printer},  // six digits, the most
      {"PRINTER_000012", AliasKind::printer},  // leading zeros
      {"MAC_1", AliasKind::mac},
      {"USER_2", AliasKind::user},
      {"HOST_3", AliasKind::host},
      {"SERIAL_4", AliasKind::serial},
      {"WIFI_1234567", std::nullopt},  // seven digits
      {"WIFI_", std::nullopt},
      {"wifi_3", std::nullopt},  // kind in lower case
      {"WIFI_3 ", std::nullopt},
      {"use WIFI_3", std::nullopt},
      {"WIFI_3_4", std::nullopt},
      {"PHONE_1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_alias_token(c.text), c.want);
  }
}

// Each kind has two spellings, upper case in tokens and lower case in storage, and the stored one
// is matched exactly. Reading WIFI as a stored name must therefore fail. The list is written by
// hand, so a new kind has to be added to it to be covered.
TEST(AliasToken, StoredKindNamesAreLowerCaseAndReadBackExactly) {
  for (const AliasKind kind : {AliasKind::wifi, AliasKind::user, AliasKind::host, AliasKind::serial,
                               AliasKind::mac, AliasKind::printer}) {
    const std::string_view stored = alias_kind_stored_name(kind);
    SCOPED_TRACE(stored);
    EXPECT_EQ(stored, base::text::ascii_lowercase(alias_kind_name(kind)));
    EXPECT_EQ(alias_kind_from_stored_name(stored), kind);
    EXPECT_EQ(alias_kind_from_stored_name(alias_kind_name(kind)), std::nullopt)
        << "the token prefix is no stored kind";
  }
  EXPECT_EQ(alias_kind_from_stored_name("Wifi"), std::nullopt);
  EXPECT_EQ(alias_kind_from_stored_name("wifi "), std::nullopt);
  EXPECT_EQ(alias_kind_from_stored_name(""), std::nullopt);
}

TEST(DeclaredPrivateParams, ReadsKnownKindsInNameOrderAndRefusesOthers) {
  auto declared = declared_private_params({{"ssid", "wifi"}, {"printer", "printer"}}, "");
  ASSERT_TRUE(declared.has_value());
  EXPECT_EQ(*declared, (DeclaredPrivateParams{{"printer", PrivateParamKind::printer},
                                              {"ssid", PrivateParamKind::wifi}}));

  // One unknown kind refuses the whole declaration, although the entry for a is good. The
  // message's path is the prefix passed in plus the parameter's name: /result and b give
  // /result/b.
  auto refused = declared_private_params({{"a", "wifi"}, {"b", "Wifi"}}, "/result");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_code(refused.error()), "bad_params");
  EXPECT_EQ(error_message(refused.error()),
            "/result/b holds a kind of name (Wifi) this version of Mendly does not know");
}

TEST(RejectAliasParams, TokensPassOnlyWholeAndOfTheDeclaredKind) {
  struct Case {
    const char* note;
    nlohmann::json value;
    // Empty when the parameter is not declared private; then a token is refused whatever its kind.
    std::optional<PrivateParamKind> declared;
    const char* want_message;  // nullptr: passes
  };
  // The declared kind covers the value itself and not what is nested in it: WIFI_1 inside an array
  // is refused even under a wifi parameter, and the path grows with each step down, as in /p/1 or
  // /p/k/n. A token within a longer text passes because only whole texts are parsed as tokens.
  const Case cases[] = {
      {"wifi token in a wifi parameter", "WIFI_2", PrivateParamKind::wifi, nullptr},
      {"printer token in a wifi parameter", "PRINTER_2", PrivateParamKind::wifi,
       "/p is PRINTER_2, an alias that does not name what it takes"},
      {"token of a kind no parameter takes", "MAC_1", PrivateParamKind::printer,
       "/p is MAC_1, an alias that does not name what it takes"},
      {"token in an undeclared parameter", "WIFI_2", std::nullopt,
       "/p is WIFI_2, an alias that does not name what it takes"},
      {"token inside an array of a declared parameter", nlohmann::json::array({"x", "WIFI_1"}),
       PrivateParamKind::wifi, "/p/1 is WIFI_1, an alias that does not name what it takes"},
      {"token inside an object", nlohmann::json{{"k", {{"n", "HOST_9"}}}}, std::nullopt,
       "/p/k/n is HOST_9, an alias that does not name what it takes"},
      {"text holding a token", "use WIFI_3", std::nullopt, nullptr},
      {"numbers, booleans and null", nlohmann::json::array({1, true, nullptr}), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto result = reject_alias_params(c.value, "/p", c.declared);
    if (c.want_message == nullptr) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(error_code(result.error()), "bad_params");
      EXPECT_EQ(error_message(result.error()), c.want_message);
    }
  }
}

TEST(AskAliasResolver, AsksWithTheDeclaredKindAndReplacesTheToken) {
  std::vector<std::pair<PrivateParamKind, std::string>> asked;
  // The return type must be spelled out, since the three returns have different types. They stand
  // for the three answers a resolver can give: a name, a failure with its reason, and a lookup
  // that worked but found nothing.
  const AliasResolver resolver = [&](PrivateParamKind kind, std::string_view token) -> AliasAnswer {
    asked.emplace_back(kind, std::string(token));
    if (token == "WIFI_7") return std::optional<std::string>("Home Net");
    if (token == "WIFI_8") return std::unexpected(std::string("the store is locked"));
    return std::optional<std::string>();
  };
  nlohmann::json value = "WIFI_7";
  ASSERT_TRUE(ask_alias_resolver(value, PrivateParamKind::wifi, "/ssid", resolver).has_value());
  // The value is replaced in place, so the caller's JSON now holds the real name.
  EXPECT_EQ(value, "Home Net");

  nlohmann::json plain = "Cafe";
  ASSERT_TRUE(ask_alias_resolver(plain, PrivateParamKind::wifi, "/ssid", resolver).has_value());
  EXPECT_EQ(asked.size(), 1u);  // a text that is no token is not looked up

  nlohmann::json failing = "WIFI_8";
  auto failed = ask_alias_resolver(failing, PrivateParamKind::wifi, "/ssid", resolver);
  ASSERT_FALSE(failed.has_value());
  // A failed lookup has its own code and passes on the resolver's text without the path, unlike a
  // token that is unknown.
  EXPECT_EQ(error_code(failed.error()), "alias_lookup_failed");
  EXPECT_EQ(error_message(failed.error()), "the store is locked");

  nlohmann::json unknown = "WIFI_9";
  auto none = ask_alias_resolver(unknown, PrivateParamKind::wifi, "/ssid", resolver);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(error_message(none.error()), "/ssid is WIFI_9, which names nothing this computer knows");
  // The resolver is handed the declared kind along with the token, so it does not have to work it
  // out from the prefix.
  EXPECT_EQ(asked.front().first, PrivateParamKind::wifi);
}

// The rules depend on kind and platform: Wi-Fi names are measured in bytes, Windows printer names
// in characters with a separate form for shared ones, and macOS queue names by what CUPS allows.
TEST(CheckAliasValue, NameRulesOfEachKindAndPlatform) {
  const std::string s32(32, 'a');
  const std::string s33(33, 'a');
  std::string three_byte_11;
  // Only 11 characters, so this would pass if the limit of 32 counted characters.
  for (int i = 0; i < 11; ++i) three_byte_11 += "€";  // 33 bytes
  const std::string p220(220, 'p');
  const std::string p221(221, 'p');
  const std::string q127(127, 'q');
  const std::string q128(128, 'q');
  constexpr auto wifi = PrivateParamKind::wifi;
  constexpr auto printer = PrivateParamKind::printer;
  constexpr auto win = Platform::windows;
  constexpr auto mac = Platform::macos;
  // These texts start with a verb because check_private_params puts the parameter's path in front,
  // as in "/ssid is not 1 to 32 bytes long".
  constexpr const char* kControl = "holds a control, separator or format character";
  constexpr const char* kWifiLength = "is not 1 to 32 bytes long, as a Wi-Fi network's name is";
  constexpr const char* kShared =
      "is not a shared printer's name as Windows writes one (\\\\computer\\printer)";
  constexpr const char* kWinName =
      "is not 1 to 220 characters without \\ or a comma, as a printer's name on Windows is";
  struct Case {
    const char* note;
    PrivateParamKind kind;
    Platform platform;
    std::string value;
    const char* want;  // nullptr: a valid name
  };
  // Where two rules are broken, the order of the checks shows: 33 letters and a tab report the
  // control character, not the length. A printer name that starts with two backslashes is judged
  // as a shared one, so a comma there gives the shared printer's message and not the local one.
  const Case cases[] = {
      {"empty wifi name", wifi, win, "", kWifiLength},
      {"32 bytes", wifi, win, s32, nullptr},
      {"33 bytes", wifi, win, s33, kWifiLength},
      {"11 three-byte characters are 33 bytes", wifi, win, three_byte_11, kWifiLength},
      {"zero-width joiner is allowed", wifi, win, "a\u200Db", nullptr},
      {"no-break space is allowed", wifi, win, "a\u00A0b", nullptr},
      {"zero-width space", wifi, win, "a\u200Bb", kControl},
      {"soft hyphen", wifi, win, "a\u00ADb", kControl},
      {"tab, even when also too long", wifi, win, s33 + "\t", kControl},
      {"tag character", wifi, win, "a\U000E0041", kControl},
      {"shared printer", printer, win, "\\\\server\\queue", nullptr},
      {"shared without printer part", printer, win, "\\\\server", kShared},
      {"shared without computer", printer, win, "\\\\\\queue", kShared},
      {"shared with a backslash in the printer", printer, win, "\\\\server\\a\\b", kShared},
      {"shared with empty printer", printer, win, "\\\\server\\", kShared},
      {"shared with a comma", printer, win, "\\\\se,rver\\q", kShared},
      {"comma in a local name", printer, win, "a,b", kWinName},
      {"backslash in a local name", printer, win, "a\\b", kWinName},
      {"220 characters", printer, win, p220, nullptr},
      {"221 characters", printer, win, p221, kWinName},
      {"empty printer name", printer, win, "", kWinName},
      {"queue starting with -", printer, mac, "-q", "starts with - or ., which no printer's queue name may"},
      {"queue starting with .", printer, mac, ".q", "starts with - or ., which no printer's queue name may"},
      {"queue with a space", printer, mac, "my queue", "holds a character CUPS never puts in a queue's name"},
      {"queue with a slash", printer, mac, "a/b", "holds a character CUPS never puts in a queue's name"},
      {"127 bytes", printer, mac, q127, nullptr},
      {"128 bytes", printer, mac, q128, "is not 1 to 127 bytes long, as a printer's queue name is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const auto broken = check_alias_value(c.kind, c.value, c.platform);
    if (c.want == nullptr) {
      EXPECT_EQ(broken, std::nullopt);
    } else {
      // If a bad name gets through, the failure shows <valid> against the expected text, and an
      // empty optional is not dereferenced.
      EXPECT_EQ(broken.value_or("<valid>"), c.want);
    }
  }
}

TEST(CheckPrivateParams, PutsPlaceholdersAndRefusesWhatIsNoName) {
  const DeclaredPrivateParams declared{{"printer", PrivateParamKind::printer},
                                       {"ssid", PrivateParamKind::wifi}};
  // Covers the three things left or changed in one call: a declared name becomes a placeholder of
  // its kind, a declared null stays null, and the undeclared count is untouched.
  nlohmann::json params{{"ssid", "Home Net"}, {"printer", nullptr}, {"count", 2}};
  ASSERT_TRUE(check_private_params(params, declared, "", Platform::windows).has_value());
  EXPECT_EQ(params, (nlohmann::json{{"ssid", "WIFI_1"}, {"printer", nullptr}, {"count", 2}}));

  // A declared value that is neither text nor null is refused before any name rule applies, even
  // when it is an empty array or object.
  for (const nlohmann::json& not_a_name :
       {nlohmann::json(5), nlohmann::json::array(), nlohmann::json::object()}) {
    nlohmann::json bad{{"printer", not_a_name}};
    auto refused = check_private_params(bad, declared, "/result", Platform::windows);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_message(refused.error()), "/result/printer is not a name");
  }

  // Empty text is not treated like null: it goes through the name rules and breaks the Wi-Fi
  // length of 1 to 32 bytes.
  nlohmann::json broken{{"ssid", ""}};
  auto refused = check_private_params(broken, declared, "", Platform::windows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_message(refused.error()), "/ssid is not 1 to 32 bytes long, as a Wi-Fi network's name is");

  // Undeclared parameters are still searched for tokens, so an alias cannot slip through under a
  // name the declaration lacks.
  nlohmann::json stray{{"other", "WIFI_3"}};
  auto stray_refused = check_private_params(stray, declared, "", Platform::windows);
  ASSERT_FALSE(stray_refused.has_value());
  EXPECT_EQ(error_message(stray_refused.error()),
            "/other is WIFI_3, an alias that does not name what it takes");
}

}  // namespace
}  // namespace mendly::common
