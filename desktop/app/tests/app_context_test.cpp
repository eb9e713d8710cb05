// The generated application context: identity, package information, both windows with every
// setting, the security, build, bundle and updater records, and the default window icon.
#include "mendly/app/config/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app_context_fixture.h"
#include "mendly/app/shell/command_authority.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "sim_pc_fixture.h"

namespace mendly::app {
namespace {

using shell::WindowConfig;
using ::testing::ElementsAre;

// Compares the application context with the values the program is meant to ship, so a change in
// the configuration has to be made here as well. The text overloads turn flags, sizes and optional
// settings into strings, which lets one table describe both windows. The tests of fixed values
// take their context from program_test_context, without an icon source. The two icon tests call
// app_context themselves with a simulated PC's icons and capture the log, because a missing icon
// shows up as a warning and not as an error. The version parser is tested by itself at the end.
std::string text(bool value) {
  return value ? "true" : "false";
}
// Keeps an unset option apart from one set to false. Sizes and flags are written out, while other
// types give just "set", so for those a row checks presence and not the value.
template <typename T>
std::string text(const std::optional<T>& value) {
  if (!value) return "unset";
  // The branch has to be chosen at compile time, since the other setting types need not have a
  // width or height.
  if constexpr (std::is_same_v<T, shell::LogicalSize>)
    return fmt::format("{} x {}", value->width, value->height);
  // The bool argument picks the plain overload above, so this does not call itself.
  if constexpr (std::is_same_v<T, bool>) return text(*value);
  return "set";
}

TEST(AppContextTest, WindowsCarryEverySettingOfTheTable) {
  const shell::ShellConfig context = program_test_context();
  // Stops the test here if the count is wrong, because both windows are then taken by index, main
  // first.
  ASSERT_EQ(context.windows.size(), 2u);
  const WindowConfig& main = context.windows[0];
  const WindowConfig& quick = context.windows[1];

  struct Row {
    std::string_view setting;
    // Reads one setting from whichever window it is given, so a single row checks both.
    std::function<std::string(const WindowConfig&)> value;
    std::string main, quick;
  };
  // A setting that is not optional, such as the size, is wrapped in std::optional to reach the
  // overload that formats it.
  const Row rows[] = {
      {"label", [](const WindowConfig& w) { return w.label; }, "main", "quick"},
      {"url", [](const WindowConfig& w) { return w.url; }, "http://mendui.localhost/index.html",
       "http://mendui.localhost/index.html#quick"},
      {"title", [](const WindowConfig& w) { return w.title; }, "Mendly", "Mendly quick bar"},
      {"size", [](const WindowConfig& w) { return text(std::optional(w.size)); }, "760 x 560", "620 x 92"},
      {"min size", [](const WindowConfig& w) { return text(w.min_size); }, "560 x 420", "unset"},
      {"max size", [](const WindowConfig& w) { return text(w.max_size); }, "unset", "unset"},
      {"position", [](const WindowConfig& w) { return text(w.position); }, "unset", "unset"},
      {"center", [](const WindowConfig& w) { return text(w.center); }, "true", "true"},
      {"create", [](const WindowConfig& w) { return text(w.create); }, "true", "true"},
      {"visible", [](const WindowConfig& w) { return text(w.visible); }, "false", "false"},
      {"focus", [](const WindowConfig& w) { return text(w.focus); }, "true", "false"},
      {"focusable", [](const WindowConfig& w) { return text(w.focusable); }, "true", "true"},
      {"resizable", [](const WindowConfig& w) { return text(w.resizable); }, "true", "false"},
      // The stand-in this replaced made the quick bar neither; the table makes it both.
      {"maximizable", [](const WindowConfig& w) { return text(w.maximizable); }, "true", "true"},
      {"minimizable", [](const WindowConfig& w) { return text(w.minimizable); }, "true", "true"},
      {"closable", [](const WindowConfig& w) { return text(w.closable); }, "true", "true"},
      {"decorations", [](const WindowConfig& w) { return text(w.decorations); }, "true", "false"},
      {"always on top", [](const WindowConfig& w) { return text(w.always_on_top); }, "false", "true"},
      {"always on bottom", [](const WindowConfig& w) { return text(w.always_on_bottom); }, "false", "false"},
      {"skip taskbar", [](const WindowConfig& w) { return text(w.skip_taskbar); }, "false", "true"},
      // Files dropped on main reach the page; the quick bar keeps the shell's own handling.
      {"drag and drop", [](const WindowConfig& w) { return text(w.drag_drop_enabled); }, "false", "true"},
      {"transparent", [](const WindowConfig& w) { return text(w.transparent); }, "false", "false"},
      {"shadow", [](const WindowConfig& w) { return text(w.shadow); }, "true", "true"},
      {"fullscreen", [](const WindowConfig& w) { return text(w.fullscreen); }, "false", "false"},
      {"maximized", [](const WindowConfig& w) { return text(w.maximized); }, "false", "false"},
      {"content protected", [](const WindowConfig& w) { return text(w.content_protected); }, "false",
       "false"},
      {"all workspaces", [](const WindowConfig& w) { return text(w.visible_on_all_workspaces); }, "false",
       "false"},
      {"https scheme", [](const WindowConfig& w) { return text(w.use_https_scheme); }, "false", "false"},
      {"zoom hotkeys", [](const WindowConfig& w) { return text(w.zoom_hotkeys_enabled); }, "false", "false"},
      {"incognito", [](const WindowConfig& w) { return text(w.incognito); }, "false", "false"},
      {"extensions", [](const WindowConfig& w) { return text(w.browser_extensions_enabled); }, "false",
       "false"},
      {"javascript off", [](const WindowConfig& w) { return text(w.javascript_disabled); }, "false", "false"},
      {"devtools", [](const WindowConfig& w) { return text(w.devtools); }, "unset", "unset"},
      {"theme", [](const WindowConfig& w) { return text(w.theme); }, "unset", "unset"},
      {"background", [](const WindowConfig& w) { return text(w.background_color); }, "unset", "unset"},
      {"user agent", [](const WindowConfig& w) { return text(w.user_agent); }, "unset", "unset"},
  };
  for (const auto& row : rows) {
    // Names the setting in a failure message, which would otherwise show two bare strings such as
    // "true" and "false".
    SCOPED_TRACE(row.setting);
    EXPECT_EQ(row.value(main), row.main);
    EXPECT_EQ(row.value(quick), row.quick);
  }
}

TEST(AppContextTest, IdentityPackageAndRecordedSections) {
  const shell::ShellConfig context = program_test_context();
  EXPECT_EQ(context.identity.product_name, "Mendly");
  // The version is held twice, as text here and as parsed numbers in the package record. Both must
  // move together when it changes.
  EXPECT_EQ(context.identity.version, "0.4.4");
  EXPECT_EQ(context.identity.identifier, "app.mendly.desktop");

  EXPECT_EQ(context.package.name, "Mendly");
  EXPECT_EQ(context.package.version, (shell::SemVersion{.major = 0, .minor = 4, .patch = 4}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.package_name, "mendly-desktop");

  // The policy is compared as one exact string, so even a reordered source fails. Inline code is
  // allowed for styles alone; scripts fall under default-src 'self'.
  EXPECT_EQ(
      context.content_security_policy,
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' "
      "ipc: http://ipc.localhost");
  // Checks that no separate development policy is set at all, which is not the same as an empty
  // one.
  EXPECT_FALSE(context.security.dev_content_security_policy.has_value());
  EXPECT_FALSE(context.security.freeze_prototype);
  EXPECT_FALSE(context.security.disable_policy_additions);
  EXPECT_FALSE(context.security.asset_protocol_enabled);
  EXPECT_TRUE(context.security.asset_protocol_scope.empty());
  EXPECT_TRUE(context.security.inline_capabilities.empty());
  EXPECT_TRUE(context.security.extra_headers.empty());

  EXPECT_EQ(context.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  // ElementsAre compares the order as well as the names, so moving an icon in the list fails too.
  EXPECT_THAT(context.bundle.icons, ElementsAre("icons/32x32.png", "icons/128x128.png",
                                                "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"));
  EXPECT_THAT(context.bundle.external_bin, ElementsAre("binaries/mendly-helper"));

  // Both pointers are asserted, not just expected: the test dereferences the authority next, and a
  // null one has to end it here.
  ASSERT_NE(context.assets, nullptr);
  ASSERT_NE(context.authority, nullptr);
  // Adding or removing an allowed command entry changes this count, so the number has to be
  // updated together with the permission set.
  EXPECT_EQ(context.authority->allowed.size(), 94u);
}

TEST(AppContextTest, TheUpdaterHasOneEndpointAndAMinisignKey) {
  const shell::ShellConfig context = program_test_context();
  // The assertion also guards the front() call that follows, which needs a list that is not empty.
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  const std::string& endpoint = context.updater.endpoints.front();
  // The placeholders in double braces must still be there as literal text; the context holds the
  // template, not a finished address.
  EXPECT_TRUE(endpoint.ends_with("/api/updates/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
  // The base has no trailing "/" of its own, and it is one the build accepts.
  EXPECT_EQ(endpoint.find("//api/"), std::string::npos) << endpoint;
  // Plain http is accepted for this computer's own loopback addresses; an endpoint on another host
  // has to use https.
  EXPECT_TRUE(endpoint.starts_with("https://") || endpoint.starts_with("http://127.") ||
              endpoint.starts_with("http://localhost") || endpoint.starts_with("http://[::1]"))
      << endpoint;

  // The Base64 of a minisign public-key file: a comment line naming the key id, then the key.
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  // The key is stored as Base64 of the whole key file, so one decoding gives its text lines. 152
  // characters decode to at most 114 bytes.
  const auto file = base::crypto::base64_decode(context.updater.pubkey);
  ASSERT_TRUE(file.has_value());
  const std::string lines(file->begin(), file->end());
  EXPECT_TRUE(lines.starts_with("untrusted comment: minisign public key ")) << lines;
}

TEST(AppContextTest, WithoutTheIconResourceTheContextIsBuiltAndWarnsOnce) {
  core::testing::TempDir dir;
  // The builder is not asked for a program icon, so this simulated PC has no icon resource to
  // find.
  auto pc = platform::sim::SimPcBuilder().user("ana").open(dir.path() / "pc");
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  const platform::Platform windows = platform::sim::make_sim_platform(**pc);

  // The capture must exist before the context is built, or the warning would be logged without
  // being recorded.
  base::log::CaptureSink log;
  const auto context = app_context({}, windows.program_icons.get());
  // A missing icon must not stop the start-up: the context is still returned, with its default
  // window icon unset.
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_FALSE(context->default_window_icon.has_value());
  std::vector<std::string> warnings;
  // Keeps the warnings and ignores other levels, so additional information messages do not break
  // the comparison.
  for (const auto& record : log.records()) {
    if (record.level == base::log::Level::warn) warnings.push_back(record.message);
  }
  // One expected element means exactly one warning. The system's own message and code 1813 are
  // passed through, which tells a missing resource type from other failures.
  EXPECT_THAT(warnings,
              ElementsAre("failed to load the default window icon from the application icon resource: "
                          "The specified resource type cannot be found in the image file. (os error 1813)"));
}

TEST(AppContextTest, TheApplicationIconIsTheDefaultWindowIconWithoutAWarning) {
  core::testing::TempDir dir;
  // The only difference from the PC in the test before is the icon, so the two results can be
  // compared directly.
  auto pc = platform::sim::SimPcBuilder().user("ana").program_icon(true).open(dir.path() / "pc");
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  const platform::Platform windows = platform::sim::make_sim_platform(**pc);

  base::log::CaptureSink log;
  const auto context = app_context({}, windows.program_icons.get());
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_TRUE(context->default_window_icon.has_value());
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);
  // Finding the icon must leave no warning behind; the message of an unexpected one is printed
  // with the failure.
  for (const auto& record : log.records()) {
    EXPECT_NE(record.level, base::log::Level::warn) << record.message;
  }
  // Another icon id than the application's is not there.
  EXPECT_EQ(windows.program_icons->load(1, {32, 32}).error().code, 1814u);
}

TEST(AppContextTest, SemanticVersions) {
  struct Case {
    std::string_view text;
    // No value means that the text has to be refused.
    std::optional<shell::SemVersion> want;
  };
  // The accepted texts cover a plain version, one with both pre-release and build parts, and a
  // pre-release of a lone 0, which is not a leading zero. The last refused one is 2^64, one more
  // than a 64-bit number can hold, so it must fail instead of wrapping round to 0.
  const Case cases[] = {
      {"0.4.4", shell::SemVersion{0, 4, 4, "", ""}},
      {"1.2.3-beta.1+build.5", shell::SemVersion{1, 2, 3, "beta.1", "build.5"}},
      {"10.0.0-0", shell::SemVersion{10, 0, 0, "0", ""}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},    // no leading zeros
      {"1.2.3-01", std::nullopt},  // nor in numeric pre-release identifiers
      {"1.2.3-", std::nullopt},
      {"1.2.3+a..b", std::nullopt},
      {"1.2.x", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},  // past 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = config::parse_sem_version(c.text);
    if (c.want) {
      // Asserted because the value is dereferenced next; a refusal prints the parser's error
      // instead.
      ASSERT_TRUE(got.has_value()) << got.error();
      // The comparison takes in the pre-release and build texts, so "1.2.3-beta.1+build.5" must be
      // split at both signs.
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

}  // namespace
}  // namespace mendly::app
