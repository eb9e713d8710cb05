// The mendui server: which file answers a request, with which content type and policy.
#include "mendly/app/shell/ui_serve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app_context_fixture.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/mime_type.h"
#include "mendly/app/shell/ui_updates.h"
#include "mendly/base/log.h"
#include "ui_package_fixture.h"

namespace mendly::app::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::package_trusted_keys;
using app::testing::UiPackageBuilder;
using app::testing::write_bytes;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fetches addresses from a headless shell and checks which front end answers. A request goes
// through the scheme handler to the run's UiServer, which serves the files listed by the chosen
// package; other paths fall to the built-in index.html, and to a 404 when nothing is built in. The
// choice of package is made once per shell, at start or at first use, so tests write their
// packages before that moment. The policy here is the configured one: a package's page carries it
// unchanged, while the built-in page has a script rule added.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' "
    "ipc: "
    "http://ipc.localhost";
// Differs from the built-in page, so the body shows which of the two front ends answered.
constexpr std::string_view kPackageIndex = "<!doctype html><title>package</title>";

std::string body(const SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

// An empty optional means the header is absent, which the tests need to tell apart from an empty
// value. Names are compared exactly, in lower case as the server writes them.
std::optional<std::string> header(const SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Tests that need a package write it under data() first and then make a shell over the same
// folder. Two shells made in one test share the disk but each has its own UiServer, which is how a
// second program start is imitated.
class UiServeTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "app.mendly.desktop"; }

  // A shell of the program's own context over `data()`, with the run's UiServer and the scheme.
  std::unique_ptr<HeadlessShell> make_shell(ShellConfig config = program_test_context()) {
    HeadlessOptions options{.config = std::move(config)};
    options.app_data_dir = data();
    auto shell = std::make_unique<HeadlessShell>(std::move(options));
    (void)shell->state().manage(std::make_shared<UiServer>(package_trusted_keys(), "0.4.4"));
    // EXPECT is used because this function returns a value, where a fatal assertion would not
    // compile. A failed registration is reported and the shell is still returned.
    EXPECT_TRUE(shell
                    ->register_scheme(kUiScheme,
                                      [](Shell& app, const SchemeRequest& request) {
                                        return serve_ui_request(app, request);
                                      })
                    .has_value());
    return shell;
  }

  // What the built-in front end answers for its own page; a fatal failure when the build has none,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void builtin_index(SchemeResponse& out) {
    const auto context = program_test_context();
    ASSERT_NE(context.assets, nullptr);
    const auto page = context.assets->get("/index.html");
    ASSERT_TRUE(page.has_value());
    // Made with ui_asset_response from the same asset data, so tests can compare the whole
    // response, headers included, and not just the body.
    out = ui_asset_response(200, page->mime_type, page->bytes, page->content_security_policy);
  }

  test_support::TempFolder dir_;
  base::log::CaptureSink log_;
};

TEST_F(UiServeTest, WithAPackageItsListedFilesAnswerAndEverythingElseIsBuiltIn) {
  // APP.JS is added beside the builder's own assets/app.js, to show that names are matched by
  // case. The two rows for them hold only on a file system that keeps both names apart.
  const fs::path package = UiPackageBuilder("0.5.0")
                               .file("index.html", std::string(kPackageIndex))
                               .file("assets/APP.JS", "upper()")
                               .file("fonts/a.woff2", "font")
                               .file("notes.", "a full stop")
                               .file("a%20b.txt", "percent")
                               .file("old.2/app", "no extension")
                               .write(data());
  const auto shell = make_shell();
  // The setup hook makes the choice while the program starts (here without a watchdog).
  ASSERT_TRUE(shell
                  ->start([](Shell& app) -> base::Result<void> {
                    // The package is verified and chosen here, during the start. Both writes after
                    // it thus happen behind the back of a choice already made.
                    start_ui(app, {});
                    return {};
                  })
                  .has_value());
  // Changed after the start: a file the manifest never listed, and a listed one.
  write_bytes(package / "late.js", "added()");
  // The manifest was verified with the hash of "font". The new bytes no longer match it, so the
  // file must be checked again when it is served and not only at the start.
  write_bytes(package / "fonts/a.woff2", "changed");

  SchemeResponse index;
  ASSERT_NO_FATAL_FAILURE(builtin_index(index));
  struct Case {
    std::string_view url;
    std::string_view type;  // empty: the built-in index.html answers
    std::string_view body;
    bool policy = false;  // the configured policy, unchanged
  };
  // Both address forms lead to the same files, and a query is ignored. An empty path means
  // index.html. A file without a known extension is still served, as plain bytes. In the rows
  // without a type the built-in page answers with status 200, so an unknown path gives the page
  // and not an error.
  const Case cases[] = {
      {"http://mendui.localhost/", "text/html", kPackageIndex, true},
      {"http://mendui.localhost/?from=tray", "text/html", kPackageIndex, true},
      {"http://mendui.localhost", "text/html", kPackageIndex, true},
      {"mendui://localhost/index.html", "text/html", kPackageIndex, true},
      {"http://mendui.localhost//index.html", "text/html", kPackageIndex, true},  // every leading "/" goes
      {"http://mendui.localhost/assets/app.js", "text/javascript", "document.body.dataset.ready = '1';"},
      {"http://mendui.localhost/assets/APP.JS", "text/javascript", "upper()"},
      {"http://mendui.localhost/notes.", "application/octet-stream", "a full stop"},
      {"http://mendui.localhost/old.2/app", "application/octet-stream", "no extension"},
      {"http://mendui.localhost/a%20b.txt", "text/plain", "percent"},  // not decoded
      // Refused paths never read outside the package: the built-in front end answers.
      {"http://mendui.localhost/assets/", "", ""},
      {"http://mendui.localhost/C:/Windows/win.ini", "", ""},
      {"http://mendui.localhost/../manifest.json", "", ""},
      {"http://mendui.localhost/assets/missing.js", "", ""},
      // Only what the verified manifest lists: not the manifest files themselves, not a file put
      // into the folder later, not a listed file whose bytes changed since the start.
      {"http://mendui.localhost/manifest.json", "", ""},
      {"http://mendui.localhost/manifest.sig.json", "", ""},
      {"http://mendui.localhost/late.js", "", ""},
      {"http://mendui.localhost/fonts/a.woff2", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = shell->fetch(c.url);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    if (c.type.empty()) {
      // Compares the status, the headers and the body at once, so nothing of the package can slip
      // into the built-in answer.
      EXPECT_EQ(*response, index);
      continue;
    }
    // The list is compared whole and in order. A policy on a script or a missing cache header
    // therefore fails the row as well.
    Headers want{{"content-type", std::string(c.type)}, {"cache-control", "no-cache"}};
    if (c.policy) want.emplace_back("content-security-policy", std::string(kPolicy));
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers, want);
    EXPECT_EQ(body(*response), c.body);
  }

  // A listed file that goes during the run is answered by the built-in front end as well.
  fs::remove(package / "assets/app.js");
  // The file was fine at the start, so this shows that files are read on request and not kept in
  // memory from the start.
  EXPECT_EQ(shell->fetch("http://mendui.localhost/assets/app.js").value(), index);
}

TEST_F(UiServeTest, WithoutAPackageTheBuiltInFrontEndAnswers) {
  const auto shell = make_shell();
  // No setup hook is given, so the choice is made by the first request below.
  ASSERT_TRUE(shell->start({}).has_value());
  const auto root = shell->fetch("http://mendui.localhost/");
  ASSERT_TRUE(root.has_value());
  SchemeResponse index;
  ASSERT_NO_FATAL_FAILURE(builtin_index(index));
  EXPECT_EQ(*root, index);
  const auto policy = header(*root, "content-security-policy");
  ASSERT_TRUE(policy.has_value());
  // The hash depends on the page that was built in, so only the text up to it is compared.
  EXPECT_TRUE(policy->starts_with(std::string(kPolicy) + "; script-src 'self' 'sha256-")) << *policy;

  // The context owns the table the loop walks, so it is kept for the whole loop.
  const auto context = program_test_context();
  for (const auto& [key, compressed] : context.assets->table().assets) {
    // Leaves out the page itself, which has its own policy and is checked above.
    if (!key.starts_with("/assets/")) continue;
    SCOPED_TRACE(key);
    const auto asset = shell->fetch("http://mendui.localhost" + key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->status, 200);
    EXPECT_EQ(header(*asset, "content-type"), std::string(mime_for_path(key)));
    // The policy belongs to the page; scripts, styles and other assets go out without one.
    EXPECT_EQ(header(*asset, "content-security-policy"), std::nullopt);
  }
  EXPECT_EQ(ui_status(*shell), (UiStatus{"built-in", std::nullopt}));
}

TEST_F(UiServeTest, NothingBuiltInAnswersNotFound) {
  ShellConfig bare = program_test_context();
  // An empty asset table in place of the program's own, so there is not even an index.html to fall
  // back to.
  bare.assets = std::make_shared<const BuiltinAssetLookup>(BuiltinAssets{}, bare.content_security_policy);
  const auto shell = make_shell(std::move(bare));
  ASSERT_TRUE(shell->start({}).has_value());
  const auto response = shell->fetch("http://mendui.localhost/anything.js");
  ASSERT_TRUE(response.has_value());
  // The last resort is a short plain text. It is marked no-cache like the other answers and
  // carries no policy.
  EXPECT_EQ(*response,
            (SchemeResponse{.status = 404,
                            .headers = {{"content-type", "text/plain"}, {"cache-control", "no-cache"}},
                            .body = {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}}));
}

TEST_F(UiServeTest, TheChoiceIsMadeOnceByTheFirstUser) {
  UiPackageBuilder("0.5.0").write(data());
  const auto shell = make_shell();
  const auto server = ui_server(*shell);
  ASSERT_NE(server, nullptr);

  // Concurrent first users wait for the one build and see the same state.
  std::vector<const UiServerState*> seen(4);
  // All four slots exist before the first thread starts and the vector does not grow, so the
  // references stay valid and each thread writes only its own element.
  std::vector<std::thread> users;
  for (auto& slot : seen) users.emplace_back([&slot, &server, &shell] { slot = &server->state(*shell); });
  for (auto& user : users) user.join();
  // Comparing addresses, not contents, shows that all threads got the same object and not four
  // equal ones.
  for (const auto* state : seen) EXPECT_EQ(state, seen[0]);
  ASSERT_TRUE(seen[0]->has_value());
  EXPECT_EQ((*seen[0])->version, "0.5.0");
  EXPECT_TRUE(
      log_.contains(base::log::Level::info, "mendly_desktop_lib::shell::ui_serve", "web UI: package 0.5.0"));

  // A package installed later is used from the next start only.
  UiPackageBuilder("0.6.0").write(data());
  // The folder now holds a better package, but the state was already built and is not looked up
  // again.
  EXPECT_EQ(server->state(*shell)->version, "0.5.0");
  // Status does read the folder anew, which is why 0.6.0 appears as pending while 0.5.0 is still
  // served.
  EXPECT_EQ(ui_status(*shell), (UiStatus{"0.5.0", "0.6.0"}));
  // A new shell with a new UiServer over the same folder: what was pending becomes the active one.
  const auto next_start = make_shell();
  EXPECT_EQ(ui_status(*next_start), (UiStatus{"0.6.0", std::nullopt}));
}

TEST_F(UiServeTest, WithoutAnAppDataFolderTheBuiltInFrontEndIsUsedSilently) {
  // No app data folder is set here, unlike in the shells made by the fixture.
  HeadlessShell shell(HeadlessOptions{.config = program_test_context()});
  EXPECT_EQ(init_ui_server(shell, package_trusted_keys(), "0.4.4"), std::nullopt);
  // Must come before the second half, which does log a line for this target.
  for (const auto& record : log_.records()) EXPECT_NE(record.target, "mendly_desktop_lib::shell::ui_serve");
  UiPackageBuilder("0.5.0").write(data());
  HeadlessOptions options{.config = program_test_context()};
  // The folder has no packages of its own. The good 0.5.0 one level up must not be found, and now
  // the choice is logged.
  options.app_data_dir = data() / "elsewhere";
  EXPECT_EQ(init_ui_server(HeadlessShell(std::move(options)), package_trusted_keys(), "0.4.4"), std::nullopt);
  EXPECT_TRUE(
      log_.contains(base::log::Level::info, "mendly_desktop_lib::shell::ui_serve", "web UI: built in"));
}

TEST(UiMimeTypes, ByTheExtensionOfTheWholePath) {
  // The extension is what follows the last "." of the whole path, in any case. "m.js.map" is thus
  // a map, and "old.2/app" has the unknown extension "2/app". Without a dot the whole text counts,
  // which makes "css" a style sheet and "LICENSE" plain bytes. The extension must match in full,
  // so "j" and "woff22" are unknown.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},
      {"a.HTM", "text/html"},
      {"x.mjs", "text/javascript"},
      {"assets/APP.JS", "text/javascript"},
      {"s.css", "text/css"},
      {"css", "text/css"},
      {"m.js.map", "application/json"},
      {"d.json", "application/json"},
      {"w.wasm", "application/wasm"},
      {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},
      {"i.gif", "image/gif"},
      {"i.webp", "image/webp"},
      {"i.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"fonts/a.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"r.txt", "text/plain"},
      {"LICENSE", "application/octet-stream"},
      {"notes.", "application/octet-stream"},
      {"old.2/app", "application/octet-stream"},
      {"a.j", "application/octet-stream"},
      {"a.woff22", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mime_for_path(path), type);
  }
}

}  // namespace
}  // namespace mendly::app::shell
