// The built-in front end: the table the build made from the front end, the lookup with its
// fallbacks, and the policy header of built-in pages.
#include "mendly/app/shell/builtin_assets.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "app_context_fixture.h"
#include "mendly/app/config/generated.h"
#include "mendly/base/crypto.h"

#ifndef MENDLY_WEB_DIST
#error "the build gives MENDLY_WEB_DIST"
#endif

namespace mendly::app::shell {
namespace {

// This policy names style-src but has no script-src, so a script hash forces the lookup to create
// that directive, while style-src can stay as it is. The adjacent literals join into one string,
// so the spaces at their ends count: the built page is searched for exactly this text.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' "
    "ipc: "
    "http://ipc.localhost";

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Binary mode keeps line endings unchanged on Windows, which the byte-for-byte comparison needs. A
// file that cannot be opened raises no error but gives an empty string, so it shows up as a
// mismatch against the decoded asset.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Compressed copies of fixture files; they live as long as the fixture, as the compiled table's
// bytes live as long as the program.
class CompressedFiles {
 public:
  // The returned span points into the stored vector, not into a copy. Whatever uses it must
  // therefore end before this object does, which is why the tests declare their CompressedFiles
  // ahead of the table and the lookup.
  std::span<const std::uint8_t> add(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Without the
    // resize below, the unused tail would be part of the span, and a stream with bytes after its
    // end does not decode.
    std::size_t size = out.size();
    EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
              BROTLI_TRUE);
    out.resize(size);
    files_.push_back(std::move(out));
    return files_.back();
  }

 private:
  // A deque, because push_back leaves its existing elements in place. Spans handed out earlier
  // stay valid while more files are added.
  std::deque<std::vector<std::uint8_t>> files_;
};

// Nonces that count up from 7, so headers can be compared exactly.
NonceSource counting_nonces() {
  // The counter sits behind a shared pointer, so copies of the returned function carry on one
  // count instead of each starting again at 7.
  auto next = std::make_shared<std::uint64_t>(7);
  return [next]() -> std::optional<std::uint64_t> { return (*next)++; };
}

TEST(BuiltinAssetsTest, TheTableHoldsTheFrontEndsBuildAndItsScriptHash) {
  const BuiltinAssets table = config::builtin_assets();
  std::vector<std::string> keys;
  for (const auto& [key, compressed] : table.assets) keys.push_back(key);
  // The four are the page, the script, its source map and the stylesheet. The assertion prints the
  // keys, so a front-end build with more or fewer files can be seen at once.
  ASSERT_EQ(keys.size(), 4u) << ::testing::PrintToString(keys);
  // Gives an empty string when no key has the suffix, so a missing file fails the expectations
  // below instead of dereferencing the end iterator. ".js" does not pick up the map, whose key
  // ends in ".js.map".
  const auto key_ending = [&keys](std::string_view suffix) {
    const auto it =
        std::ranges::find_if(keys, [suffix](const std::string& k) { return k.ends_with(suffix); });
    return it == keys.end() ? std::string() : *it;
  };
  const std::string script = key_ending(".js");
  EXPECT_TRUE(script.starts_with("/assets/index-")) << script;
  EXPECT_TRUE(key_ending(".css").starts_with("/assets/index-")) << key_ending(".css");
  EXPECT_EQ(key_ending(".js.map"), script + ".map");
  EXPECT_EQ(key_ending(".html"), "/index.html");

  // Each entry decompresses to the build's file, byte for byte.
  for (const auto& [key, compressed] : table.assets) {
    SCOPED_TRACE(key);
    const auto decoded = brotli_decode(compressed);
    ASSERT_TRUE(decoded.has_value());
    // The key's leading "/" is cut off because joining a path with a rooted one would drop the
    // build directory: "/index.html" must become "index.html" first.
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()),
              read_file(std::filesystem::path(MENDLY_WEB_DIST) / key.substr(1)));
  }
  const std::string script_bytes = read_file(std::filesystem::path(MENDLY_WEB_DIST) / script.substr(1));
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0].kind, PolicyHashKind::script);
  // The hash is worked out from the uncompressed file on disk, because a browser hashes the script
  // it receives, not the compressed copy in the table.
  EXPECT_EQ(table.global_hashes[0].source,
            policy_hash(PolicyHashKind::script, base::crypto::as_bytes(script_bytes)).source);
  // The page has an entry whose list is empty, which differs from having no entry. The assertion
  // comes first because at() throws on a missing key.
  ASSERT_TRUE(table.page_hashes.contains("/index.html"));
  EXPECT_TRUE(table.page_hashes.at("/index.html").empty());
}

TEST(BuiltinAssetsTest, TheBuiltInPageCarriesThePolicyWithItsScriptHash) {
  const ShellConfig context = program_test_context();
  const BuiltinAssets& table = context.assets->table();
  ASSERT_EQ(table.global_hashes.size(), 1u);

  const auto page = context.assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime_type, "text/html");
  // style-src stays as configured: the page has no style hash and no nonce placeholder.
  EXPECT_EQ(page->content_security_policy,
            std::string(kPolicy) + "; script-src 'self' " + table.global_hashes[0].source);
  // Two quotes, the 7 characters of "sha256-" and the 44 base64 characters of a 32-byte digest: 2
  // + 7 + 44 = 53.
  EXPECT_EQ(table.global_hashes[0].source.size(), 53u);
  // The page declares the same policy text itself.
  const std::string html(page->bytes.begin(), page->bytes.end());
  // The markup holds the configured text without the script hash. The hash is added to the policy
  // returned beside the page, not to the page's own declaration.
  EXPECT_NE(html.find(fmt::format("content=\"{}\"", kPolicy)), std::string::npos);

  for (const auto& [key, compressed] : table.assets) {
    if (key == "/index.html") continue;
    SCOPED_TRACE(key);
    const auto asset = context.assets->get(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_FALSE(asset->content_security_policy.has_value());
    // The last branch stands for the source map: its key ends in ".js.map", so neither earlier
    // test matches and JSON is expected.
    EXPECT_EQ(asset->mime_type, key.ends_with(".css")  ? "text/css"
                                : key.ends_with(".js") ? "text/javascript"
                                                       : "application/json");
  }
}

TEST(BuiltinAssetsTest, TheLookupFallsBackToPagesAndThenIndex) {
  CompressedFiles files;
  BuiltinAssets table;
  // The spans refer to memory owned by `files`, so moving the table into the lookup moves no file
  // contents. The escaped key is the UTF-8 form of an accented e, the two bytes that "%C3%A9"
  // decodes to.
  table.assets = {{"/index.html", files.add("<p>home</p>")},
                  {"/about.html", files.add("<p>about</p>")},
                  {"/docs/index.html", files.add("<p>docs</p>")},
                  {"/assets/app.js", files.add("run()")},
                  {"/a b.txt", files.add("spaced")},
                  {"/\xc3\xa9.txt", files.add("accent")}};
  const BuiltinAssetLookup lookup(std::move(table), std::string(kPolicy), true, counting_nonces());

  struct Case {
    std::string_view path;
    std::string_view body;
  };
  // "/docs" shows the fallbacks at work: the table has neither "/docs" nor "/docs.html", but it
  // has "/docs/index.html". A missing script also answers with the home page, so having a result
  // does not prove that the path asked for exists.
  const Case cases[] = {
      {"/", "<p>home</p>"},           {"", "<p>home</p>"},
      {"/index.html", "<p>home</p>"}, {"/about", "<p>about</p>"},  // with ".html" added
      {"/docs", "<p>docs</p>"},                                    // followed by "/index.html"
      {"/docs/", "<p>docs</p>"},                                   // one trailing "/" dropped
      {"/assets/app.js", "run()"},    {"/assets/app.js/", "run()"},
      {"/a%20b.txt", "spaced"},                                               // percent-decoded
      {"/%C3%A9.txt", "accent"},      {"/assets/missing.js", "<p>home</p>"},  // anything else: index.html
      {"//about", "<p>home</p>"},                                             // only one leading "/" goes
      {"/%zz", "<p>home</p>"},                                                // a bad escape stays as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asset = lookup.get(c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), c.body);
  }
  EXPECT_EQ(lookup.get("/assets/app.js")->mime_type, "text/javascript");
  EXPECT_FALSE(lookup.get("/assets/app.js")->content_security_policy.has_value());
  // The policy follows the file that was found, not the path: "/about" has no extension, yet it
  // resolves to a page. With no hashes and no placeholders, the configured text comes back
  // unchanged.
  EXPECT_EQ(lookup.get("/about")->content_security_policy, std::string(kPolicy));

  // Without an index.html a path that matches nothing is not found.
  CompressedFiles more;
  BuiltinAssets no_index;
  no_index.assets = {{"/about.html", more.add("about")}};
  const BuiltinAssetLookup bare(std::move(no_index), std::string(kPolicy));
  EXPECT_TRUE(bare.get("/about").has_value());
  EXPECT_FALSE(bare.get("/").has_value());
}

TEST(BuiltinAssetsTest, PagePoliciesTakeNoncesThenHashes) {
  const PolicyHash script{PolicyHashKind::script, "'sha256-S'"};
  const PolicyHash style{PolicyHashKind::style, "'sha256-T'"};
  struct Case {
    std::string_view note;
    std::string_view policy;
    std::vector<PolicyHash> hashes;
    std::string page;
    std::string_view want_policy;
    std::string_view want_page;
  };
  // In the placeholder case the two script placeholders take 7 and 8 and the style placeholder
  // takes 9. Each directive lists 'self', then its nonces, then its hash. An existing directive
  // keeps its sources in front, so a missing 'self' lands after 'unsafe-inline'.
  const Case cases[] = {
      {"nothing to add", kPolicy, {}, "<p>", kPolicy, "<p>"},
      {"a script hash creates script-src",
       "default-src 'self'",
       {script},
       "<p>",
       "default-src 'self'; script-src 'self' 'sha256-S'",
       "<p>"},
      {"'self' is not added twice",
       "style-src 'self' 'unsafe-inline'",
       {style},
       "<p>",
       "style-src 'self' 'unsafe-inline' 'sha256-T'",
       "<p>"},
      {"'self' joins a directive that lacks it",
       "style-src 'unsafe-inline'",
       {style},
       "<p>",
       "style-src 'unsafe-inline' 'self' 'sha256-T'",
       "<p>"},
      {"each placeholder its own nonce, nonces before hashes",
       "default-src 'self'",
       {script, style},
       "<script nonce=\"__MENDLY_SCRIPT_NONCE__\"></script><script "
       "nonce=\"__MENDLY_SCRIPT_NONCE__\"></script>"
       "<style nonce=\"__MENDLY_STYLE_NONCE__\"></style>",
       "default-src 'self'; script-src 'self' 'nonce-7' 'nonce-8' 'sha256-S'; style-src 'self' 'nonce-9' "
       "'sha256-T'",
       "<script nonce=\"7\"></script><script nonce=\"8\"></script><style nonce=\"9\"></style>"},
      {"spacing is normalised",
       "  default-src   'self' ;;img-src data:  ",
       {script},
       "",
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-S'",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // page_policy writes the nonces into the page it is given, so each case works on a copy and
    // the altered text is checked afterwards.
    std::string page = c.page;
    // A new nonce source for each case restarts the count at 7, so no expected value depends on
    // the cases before it.
    EXPECT_EQ(page_policy(c.policy, c.hashes, page, counting_nonces()), c.want_policy);
    EXPECT_EQ(page, c.want_page);
  }
}

TEST(BuiltinAssetsTest, PagesGetTheirOwnHashesAndFreshNonces) {
  CompressedFiles files;
  BuiltinAssets table;
  table.assets = {{"/index.html", files.add("<script nonce=\"__MENDLY_SCRIPT_NONCE__\">go()</script>")},
                  {"/other.html", files.add("<p>")}};
  // Global hashes go to both pages, page hashes only to the page named. That is why "/other.html"
  // ends up with 'sha256-G' but without a style-src.
  table.global_hashes = {{PolicyHashKind::script, "'sha256-G'"}};
  table.page_hashes = {{"/index.html", {{PolicyHashKind::style, "'sha256-P'"}}}};
  const BuiltinAssetLookup lookup(std::move(table), std::string("default-src 'self'"), true,
                                  counting_nonces());

  const auto first = lookup.get("/");
  // The second lookup decodes the stored page again and draws the next nonce, 8. The replacement
  // for the first did not reach the stored copy, or there would be no placeholder left to fill.
  const auto second = lookup.get("/");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->content_security_policy,
            "default-src 'self'; script-src 'self' 'nonce-7' 'sha256-G'; style-src 'self' 'sha256-P'");
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.end()), "<script nonce=\"7\">go()</script>");
  EXPECT_EQ(std::string(second->bytes.begin(), second->bytes.end()), "<script nonce=\"8\">go()</script>");
  EXPECT_EQ(lookup.get("/other.html")->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-G'");

  // With additions switched off, every page gets the policy as configured, placeholders untouched.
  CompressedFiles plain_files;
  BuiltinAssets plain;
  plain.assets = {{"/index.html", plain_files.add("__MENDLY_SCRIPT_NONCE__")}};
  plain.global_hashes = {{PolicyHashKind::script, "'sha256-G'"}};
  // The `false` turns the additions off: the global hash is left out of the policy, and the
  // placeholder reaches the caller as written.
  const BuiltinAssetLookup unchanged(std::move(plain), std::string("default-src 'self'"), false);
  EXPECT_EQ(unchanged.get("/")->content_security_policy, "default-src 'self'");
  EXPECT_EQ(unchanged.get("/")->bytes, bytes("__MENDLY_SCRIPT_NONCE__"));
}

TEST(BuiltinAssetsTest, OnlyWholeBrotliStreamsDecode) {
  CompressedFiles files;
  // A long run of one character compresses to a tiny stream, so the decoder has to produce far
  // more output than it gets input.
  const std::string text(100'000, 'x');
  const auto whole = files.add(text);
  const auto decoded = brotli_decode(whole);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), text.size());

  // One byte short leaves the stream without its end. The decoder must report that as a failure,
  // not hand back the part it managed to decode.
  EXPECT_FALSE(brotli_decode(whole.first(whole.size() - 1)).has_value());
  std::vector<std::uint8_t> trailing(whole.begin(), whole.end());
  // The stream before this byte is complete, so the refusal comes from the leftover input alone.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing).has_value());
  EXPECT_FALSE(brotli_decode(bytes("not brotli at all")).has_value());
}

}  // namespace
}  // namespace mendly::app::shell
