// The build's generator of the compiled-in configuration: inline hashes of pages, the table's
// source, and the update key's form.
#include "../generate/config_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mendly/app/shell/builtin_assets.h"
#include "mendly/base/crypto.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::generate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Expected values come from the shell's own policy_hash, so a change in how hashes are written
// there shows up here as a mismatch with the generator.
InlineHash script(std::string_view body) {
  auto hash = shell::policy_hash(shell::PolicyHashKind::script, base::crypto::as_bytes(body));
  return {InlineHash::Kind::script, hash.source};
}
InlineHash style(std::string_view body) {
  auto hash = shell::policy_hash(shell::PolicyHashKind::style, base::crypto::as_bytes(body));
  return {InlineHash::Kind::style, hash.source};
}

TEST(ConfigGenTest, InlineScriptsAndStylesAreHashedInPageOrder) {
  struct Case {
    std::string_view note;
    std::string_view html;
    // Compared as a whole vector, so order and count matter; an empty list means the page must
    // yield no inline hash.
    std::vector<InlineHash> want;
  };
  // The style row lists p{} before go() because that is their order in the page. An empty script
  // still gives one entry, the hash of zero bytes, while an unclosed one gives none.
  const Case cases[] = {
      {"the shipped page's form",
       R"(<head><script type="module" src="/assets/i.js"></script>)"
       R"(<link rel="stylesheet" href="/assets/i.css"></head>)",
       {}},
      {"inline script and style", "<style>p{}</style><script>go()</script>", {style("p{}"), script("go()")}},
      {"tag names in any case, the body as written", "<SCRIPT type=module>Go()</Script>", {script("Go()")}},
      {"src after other attributes", R"(<script defer src="x.js"></script>)", {}},
      {"an attribute that only ends in src", R"(<script data-src="x">a</script>)", {script("a")}},
      {"not a script tag", "<scripts>a</scripts><styles>b</styles>", {}},
      {"an empty inline script", "<script></script>", {script("")}},
      {"an element left open", "<script>a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(inline_policy_hashes(c.html), c.want);
  }
}

TEST(ConfigGenTest, TheTableSourceNamesEveryFileOnce) {
  test_support::TempFolder dist;
  // Must come first: ofstream does not create missing folders. Each stream below is a temporary,
  // so its file is flushed and closed before the generator reads it.
  std::filesystem::create_directories(dist.path() / "assets");
  std::ofstream(dist.path() / "index.html") << "<script>inline()</script>";
  std::ofstream(dist.path() / "assets" / "app.js") << "run()";
  std::ofstream(dist.path() / "assets" / "app.css") << "p{}";

  const auto source = web_assets_source(dist.path());
  ASSERT_TRUE(source.has_value()) << source.error();
  // The kAsset numbers follow the sorted paths, not the order of writing: index.html was written
  // first but gets 2.
  EXPECT_THAT(*source, HasSubstr(R"(table.assets.emplace("/assets/app.css", bytes_of(kAsset0));)"));
  EXPECT_THAT(*source, HasSubstr(R"(table.assets.emplace("/assets/app.js", bytes_of(kAsset1));)"));
  EXPECT_THAT(*source, HasSubstr(R"(table.assets.emplace("/index.html", bytes_of(kAsset2));)"));
  // A script file's hash goes into the global list, an inline script's under its page's path.
  // Doubled braces are fmt's escape for single ones.
  EXPECT_THAT(*source, HasSubstr(fmt::format(
                           "table.global_hashes.push_back({{shell::PolicyHashKind::script, \"{}\"}});",
                           script("run()").source)));
  EXPECT_THAT(*source,
              HasSubstr(fmt::format("table.page_hashes[\"/index.html\"].push_back({{shell::PolicyHashKind::"
                                    "script, \"{}\"}});",
                                    script("inline()").source)));

  // A missing folder is no error: the result is valid source without asset rows.
  const auto empty = web_assets_source(dist.path() / "none");
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, ::testing::Not(HasSubstr("table.assets.emplace")));
}

TEST(ConfigGenTest, TheUpdateKeyMustBeAMinisignPublicKeyFile) {
  const auto encode = [](std::string_view text) {
    return base::crypto::base64_encode(base::crypto::as_bytes(text));
  };
  // Two algorithm letters and 40 bytes make the 42 bytes of a minisign key, 56 characters in
  // Base64. The cases then encode the whole file's text once more.
  const std::string key_line = encode(std::string("Ed") + std::string(40, '\x01'));
  struct Case {
    std::string_view note;
    std::string pubkey;
    bool accepted;
  };
  // The "ED" key has the full 42 bytes, so only its algorithm letters can reject it; "Ed1234" has
  // the right letters but just 6 bytes.
  const Case cases[] = {
      {"minisign's own form",
       encode("untrusted comment: minisign public key 0101010101010101\n" + key_line + "\n"), true},
      {"no final line break", encode("untrusted comment: k\n" + key_line), true},
      {"not Base64", "not base64!", false},
      {"no comment line", encode(key_line + "\n"), false},
      {"a key of another algorithm",
       encode("untrusted comment: k\n" + encode(std::string("ED") + std::string(40, 'a'))), false},
      {"a short key", encode("untrusted comment: k\n" + encode("Ed1234")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto source = update_key_source(c.pubkey);
    // The error is read only when there is no value, so a key accepted by mistake fails with an
    // empty message.
    EXPECT_EQ(source.has_value(), c.accepted) << (source ? "" : source.error());
    if (source) {
      // An accepted key is written out as given, still in its outer Base64.
      EXPECT_THAT(*source, HasSubstr("return \"" + c.pubkey + "\";"));
    }
  }
}

}  // namespace
}  // namespace mendly::app::generate
